/*
 * Runs the website requests behind online rooms, one at a time. A player's action passes
 * _player_action, which refuses it, holds it back until an account is linked, or hands it to
 * _send. From there it travels by native HTTP or through the web page, and both kinds of answer
 * meet in _complete. A created or joined lobby leads straight on to an allocation, and a usable
 * one is announced with admission_ready. The state object holds the current operation and the
 * wanted and cancelled flags, which the steps test before going on. ready must run before actions
 * have an effect, while configure may come before or after it.
 */
#include "sdk/quova_managed_lobby_session.h"

#include <algorithm>
#include <utility>

#include "platform/core/build_environment.h"
#include "platform/core/clock.h"
#include "platform/core/credential_store.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "platform/net/http_request.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_managed_lobby_session_state.h"
#include "sdk/quova_web_api.h"
#include "sdk/quova_web_session_transport.h"

using namespace lobby_session;

namespace {

constexpr std::string_view CODE_MISSING = "Enter the room code from your friend.";
constexpr std::string_view BUSY = "Leave the current room or finish the current request first.";
constexpr std::string_view BRIDGE_UNAVAILABLE =
    "Your website session is unavailable. Sign in and reload the game.";
constexpr std::string_view COULD_NOT_START = "The room request could not start. Please try again.";
constexpr std::string_view UNREACHABLE = "The room could not be reached. Please try again.";
constexpr std::string_view CHOOSE = "Choose a public room, create one, or enter a friend's code.";
constexpr std::string_view INCOMPLETE =
    "The website returned an incomplete room. Please try again.";
constexpr std::string_view CONNECTING = "Connecting to your room…";
constexpr std::string_view OTHER_PROTOCOL =
    "This room uses a different multiplayer protocol. Choose a compatible room or game build.";
constexpr std::string_view NO_TICKET =
    "The room did not provide a connection ticket. Please leave and rejoin the room.";
constexpr std::string_view TOO_LONG =
    "The website took too long. This request was cancelled; please try again.";

// encodeURIComponent's rule: letters, digits and -_.!~*'() stay, every other byte is %XX.
std::string uri_component(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are read unsigned, so the shifted value stays between 0 and 15 as an index. A space,
  // 0x20, becomes %20, and a two-byte é becomes %C3%A9.
  for (unsigned char c : text) {
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
    if (kept) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

std::string_view path_of(std::string_view action) {
  // RECOVER reads the same list as LIST, to look for a lobby whose creation or joining got no
  // answer.
  if (action == LIST || action == RECOVER) return web_api::PATH_ROOMS_LIST;
  if (action == CREATE) return web_api::PATH_ROOMS_CREATE;
  if (action == JOIN) return web_api::PATH_ROOMS_JOIN;
  if (action == ALLOCATE) return web_api::PATH_ALLOCATE;
  if (action == HEARTBEAT) return web_api::PATH_ROOMS_HEARTBEAT;
  if (action == LEAVE) return web_api::PATH_ROOMS_LEAVE;
  // The fallback for whatever is not named above, so a new action needs its own line or it would
  // be sent to the release path.
  return web_api::PATH_ALLOCATION_RELEASE;
}

// All must hold: a 2xx status, no transport error and "ok" true in the body. A 200 without "ok"
// counts as a failure.
bool answered_ok(int status, const Json& body, const std::string& error) {
  return status >= 200 && status <= 299 && error.empty() && json_bool(body, "ok", false);
}

}  // namespace

QuovaManagedLobbySession::QuovaManagedLobbySession(std::string name, WebPage* page)
    : Node(std::move(name)),
      website_base_url(BuildEnvironment::WEBSITE_BASE_URL),
      sandbox(BuildEnvironment::IS_SANDBOX),
      url_opener([](std::string_view url) { return os::open_url(url); }),
      _page(page),
      _s(std::make_unique<State>()) {}

// Placed here because the unique_ptr needs the complete State type to destroy it.
QuovaManagedLobbySession::~QuovaManagedLobbySession() = default;

bool QuovaManagedLobbySession::_in_page() const {
  return tree() && tree()->features().browser_page;
}

void QuovaManagedLobbySession::ready() {
  if (_started) return;  // moved in the tree: keeps its children and what it holds
  set_process_mode(ProcessMode::always);
  _request = emplace_child<HttpRequest>("HTTPRequest");
  _request->set_timeout(REQUEST_TIMEOUT);
  _request->set_body_size_limit(MAX_ANSWER_BYTES);
  _request->request_completed.connect(
      this, [this](Error result, int status, const std::vector<std::string>&,
                   const std::string& body) { _on_native_answer(result, status, body); });
  // The transport exists only in a page; elsewhere _web stays null and requests go through
  // _request.
  if (_in_page()) {
    _web = emplace_child<QuovaWebSessionTransport>("QuovaWebSessionTransport", _page);
    _web->response_received.connect(
        this, [this](int64_t id, int status, const Json& body, const std::string& error) {
          _on_browser_answer(id, status, body, error);
        });
  }
  _account = emplace_child<QuovaBrowserAccountClient>("QuovaBrowserAccountClient", _page);
  _connect_account();
  _started = true;
  // A configure call made before this point could only store its values, since the children did
  // not exist. It is repeated here to pass them on.
  if (!_game_key.empty()) configure(_game_key, _protocol, _max_players);
}

void QuovaManagedLobbySession::configure(std::string_view game_key, std::string_view protocol,
                                         int64_t capacity) {
  _game_key = std::string(game_key);
  _protocol = std::string(protocol);
  // Clamped at 64 bits before the cast, so a huge capacity ends at the upper limit and does not
  // wrap into a wrong int.
  _max_players = static_cast<int>(std::clamp<int64_t>(capacity, MIN_PLAYERS, MAX_PLAYERS));
  if (_web) _web->configure(BRIDGE_HEADER_NAME, _game_key);
  if (_account) _configure_account();
}

// True while there is anything left to finish, including an action waiting for the link and
// clean-ups still queued, not just while a lobby is held.
bool QuovaManagedLobbySession::active() const {
  return _s->wanted || _s->in_flight() || _s->deferred || _s->holds_lobby() ||
         _s->holds_allocation() || !_s->cleanup_queue.empty();
}

const Json& QuovaManagedLobbySession::current_lobby() const {
  return _s->current_lobby;
}
const Json& QuovaManagedLobbySession::allocation() const {
  return _s->allocation;
}
const std::string& QuovaManagedLobbySession::operation() const {
  return _s->operation;
}
std::size_t QuovaManagedLobbySession::queued_cleanups() const {
  return _s->cleanup_queue.size();
}
bool QuovaManagedLobbySession::waiting_for_link() const {
  return _s->deferred.has_value();
}
bool QuovaManagedLobbySession::link_outlives_run() const {
  // Also true outside the tree, where no credential store can be asked, so the panel gives no
  // keyring warning then.
  return _in_page() || !tree() || tree()->credentials().persistent();
}

void QuovaManagedLobbySession::_report(std::string_view text) {
  // Error texts from the website pass through here as well, so the length is bounded for whoever
  // shows them.
  status_changed.emit(std::string(utf8_prefix(text, STATUS_MAX_CHARS)));
}

// ---- player actions ----

void QuovaManagedLobbySession::list_lobbies() {
  _player_action(std::string(LIST), Json::object());
}

void QuovaManagedLobbySession::join_online() {
  list_lobbies();
}

void QuovaManagedLobbySession::create_lobby(std::string_view visibility) {
  // Only "code" makes a room for invited players; every other value, even an empty one, becomes
  // "public".
  Json body = {{"visibility", visibility == "code" ? "code" : "public"},
               {"max_players", _max_players}};
  _player_action(std::string(CREATE), body);
}

void QuovaManagedLobbySession::join_lobby(std::string_view room_code) {
  // " ab12 " is sent as "AB12". A code of blanks alone is reported without a request.
  std::string code = to_upper_ascii(trim(room_code));
  if (code.empty()) {
    _report(CODE_MISSING);
    return;
  }
  _player_action(std::string(JOIN), {{"room_code", code}});
}

void QuovaManagedLobbySession::_player_action(const std::string& action, const Json& body) {
  if (!_started) return;
  // A room list waiting for the link (the card asks for one when it opens) gives way to the
  // player's own create or join, which then waits for the same pairing.
  bool deferred_list = _s->deferred && _s->deferred->action == LIST && !_s->awaiting_stored_link;
  // Refused before any flag is touched, so the running action is undisturbed. If a list waits for
  // pairing, a create takes its place; a second create then finds the first one waiting and is
  // told to leave or finish.
  if (_s->in_flight() || _s->holds_lobby() || _s->holds_allocation() ||
      (_s->deferred && !deferred_list) || !_s->cleanup_queue.empty()) {
    _report(BUSY);
    return;
  }
  // Clears what an earlier failure or cancel left behind. If it stayed set, _on_lobby_answer would
  // stop before asking for an allocation.
  _s->cancelled = false;
  // A list leaves nothing to hold on the website, so it does not count as wanting a room.
  _s->wanted = action != LIST;
  // A page carries the site's own sign-in; natively the action waits for a linked account, and
  // in the first frames for the stored link to be read back, which may already be one.
  if (!_in_page() && !_account->link_is_loaded()) {
    _s->deferred = Action{action, body};
    _s->awaiting_stored_link = true;
    return;
  }
  // Only asked once the stored link has been read. Asked earlier, a player with a saved link would
  // be sent through pairing again.
  if (!_in_page() && !_account->is_linked()) {
    _s->deferred = Action{action, body};
    link_account();
    return;
  }
  _send(action, body);
}

// ---- sending ----

void QuovaManagedLobbySession::_send(const std::string& action, const Json& body) {
  // A second request is dropped without a word, so callers make sure the line is free first.
  if (_s->in_flight() || !_started) return;
  // Set before the request goes out. One that cannot start calls _complete from inside this
  // function, and _complete ignores calls when nothing is in flight.
  _s->operation = action;
  _s->operation_body = body;
  _s->request_clock = 0.0;
  _s->timeout_reported = false;

  std::string path(path_of(action));
  bool post = action != LIST && action != RECOVER;
  if (!post) {
    path += "?game_key=" + uri_component(_game_key);
    if (action == LIST) path += "&protocol_version=" + uri_component(_protocol);
  }
  // The key and protocol go into a copy, so operation_body still holds just what was asked when a
  // failure handler reads it.
  Json sent = post ? body : Json::object();
  if (post) {
    sent["game_key"] = _game_key;
    if (action == CREATE || action == JOIN) sent["protocol_version"] = _protocol;
  }
  if (_in_page()) {
    _send_browser(path, post, sent);
  } else {
    _send_native(path, post, sent);
  }
  activity_changed.emit();
}

void QuovaManagedLobbySession::_send_native(const std::string& path, bool post, const Json& body) {
  Error e =
      _request->request(web_api::url(website_base_url, path), _account->authorization_headers(),
                        post ? HttpMethod::post : HttpMethod::get, post ? json_text(body) : "");
  // Status 0 means that no answer came from the site. _complete_failed treats it differently from
  // a refusal.
  if (e != Error::ok) _complete(0, Json::object(), std::string(COULD_NOT_START));
}

void QuovaManagedLobbySession::_send_browser(const std::string& path, bool post, const Json& body) {
  std::string full = sandbox ? std::string(web_api::SANDBOX_PREFIX) + path : path;
  int64_t id =
      _web ? (post ? _web->request_json("POST", full, body) : _web->request_json("GET", full)) : -1;
  // An id of 0 or less means the request did not start, which includes having no transport at all.
  if (id <= 0) {
    _complete(0, Json::object(), std::string(BRIDGE_UNAVAILABLE));
    return;
  }
  _s->web_id = id;
}

// ---- answers ----

void QuovaManagedLobbySession::_on_native_answer(Error result, int status,
                                                 const std::string& body) {
  web_api::Answer answer = web_api::read_answer(result, status, body);
  // The error stays empty on this path; the status and body from read_answer carry the outcome.
  _complete(answer.status, answer.body(), "");
}

void QuovaManagedLobbySession::_on_browser_answer(int64_t id, int status, const Json& body,
                                                  const std::string& error) {
  // Requests already given up are checked first. Their answers no longer belong to the current
  // operation, but a success may mean that something now exists on the website and has to be dealt
  // with.
  auto late = _s->late_web_requests.find(id);
  if (late != _s->late_web_requests.end()) {
    // Copied out, because erasing the entry destroys it.
    std::string action = late->second.action;
    _s->late_web_requests.erase(late);
    if (answered_ok(status, body, error)) _late_result(action, body);
    _cleanup_step();
    return;
  }
  if (id <= 0 || id != _s->web_id) return;
  // Cleared before _complete, which may send the next request and store its id here. Clearing it
  // afterwards would lose that answer.
  _s->web_id = 0;
  _complete(status, body.is_object() ? body : Json::object(), error);
}

void QuovaManagedLobbySession::_complete(int status, const Json& body, const std::string& error) {
  // Ignores an answer for an operation that has already been closed.
  if (!_s->in_flight()) return;
  // The operation is moved out and cleared before its result is handled, so that a handler can
  // send the next step at once. _on_lobby_answer relies on this.
  std::string action = std::move(_s->operation);
  Json asked = std::move(_s->operation_body);
  _s->operation.clear();
  _s->operation_body = Json::object();
  if (!answered_ok(status, body, error)) {
    _complete_failed(action, asked, status, body, error);
    return;
  }
  // Dropped only after success. After a failure the task is still needed by _requeue_cleanup.
  if (is_cleanup(action)) _s->cleanup_task.reset();
  _complete_succeeded(action, asked, body);
  _cleanup_step();
  activity_changed.emit();
}

void QuovaManagedLobbySession::_complete_failed(const std::string& action, const Json& asked,
                                                int status, const Json& body,
                                                const std::string& error) {
  // The website's own words come first, then the transport's error, then a general line.
  std::string text = json_string(body, "error");
  if (text.empty()) text = error;
  if (text.empty()) text = UNREACHABLE;
  // The flag is used up only by a list; for other actions the exchange is not reached and the flag
  // stays for the list it was meant for.
  bool quiet = action == LIST && std::exchange(_s->quiet_list, false);
  if (!quiet) _report(text);
  if (action == CREATE || action == JOIN || action == ALLOCATE) _s->refresh_when_idle = true;
  // The site no longer accepts the link, so it is forgotten here. A clean-up with the same status
  // leaves it alone.
  if (status == 401 && !is_cleanup(action)) _account->unlink_local();
  // Covers a failed heartbeat too. Being cancelled also stops further heartbeats for that lobby.
  if (action != LIST && !is_cleanup(action)) {
    _s->wanted = false;
    _s->cancelled = true;
  }
  // A failed clean-up is queued again. Otherwise, a join of AB12 that ends with status 0 queues a
  // RECOVER carrying "join" and AB12, while one refused with 409 queues nothing, as the site did
  // answer.
  if (is_cleanup(action) && _s->cleanup_task) {
    _requeue_cleanup(status);
  } else if (status == 0 && (action == CREATE || action == JOIN)) {
    // The site may have made or joined the lobby even so: look for it and leave it.
    _queue_cleanup(std::string(RECOVER),
                   {{"original_action", action}, {"room_code", json_string(asked, "room_code")}});
  }
  _cleanup_step();
  activity_changed.emit();
}

void QuovaManagedLobbySession::_complete_succeeded(const std::string& action, const Json& asked,
                                                   const Json& body) {
  if (action == LIST) {
    bool quiet = std::exchange(_s->quiet_list, false);
    // A list cancelled on its way is swallowed, after its quiet flag has been used up so that it
    // cannot silence a later one.
    if (_s->cancelled) return;
    lobbies_received.emit(json_array(body, "lobbies"));
    if (!quiet) _report(CHOOSE);
  } else if (action == CREATE || action == JOIN) {
    _on_lobby_answer(body);
  } else if (action == ALLOCATE) {
    _on_allocation(body);
  } else if (action == HEARTBEAT) {
    Json lobby = json_object(body, "lobby");
    // An answer without a lobby keeps the one already held.
    if (lobby.empty()) return;
    _s->current_lobby = std::move(lobby);
    lobby_changed.emit(_s->current_lobby);
  } else if (action == RECOVER) {
    _on_recovered(asked, body);
  }
}

void QuovaManagedLobbySession::_on_lobby_answer(const Json& body) {
  Json lobby = json_object(body, "lobby");
  if (json_string(lobby, "lobby_id").empty()) {
    // Without an id there is nothing to leave, so nothing of it is held either.
    _s->current_lobby = Json::object();
    _s->wanted = false;
    _s->cancelled = true;
    _report(INCOMPLETE);
    return;
  }
  // Stored before the cancelled test, because the lobby exists on the website even if the player
  // has given up and must be known in order to be left.
  _s->current_lobby = std::move(lobby);
  lobby_changed.emit(_s->current_lobby);
  if (_s->cancelled) return;
  _report(CONNECTING);
  _send(std::string(ALLOCATE), {{"protocol_version", _protocol}, {"lobby_id", _s->lobby_id()}});
}

void QuovaManagedLobbySession::_on_allocation(const Json& body) {
  // Kept even when it turns out unusable below, so that it counts as held.
  _s->allocation = body;
  if (_s->cancelled) return;
  Json server = json_object(body, "server");
  if (json_string(server, "protocol_version") != _protocol) {
    _report(OTHER_PROTOCOL);
  } else if (json_string(json_object(body, "ticket"), "ticket").empty()) {
    _report(NO_TICKET);
  } else {
    admission_ready.emit(_s->allocation);
    return;
  }
  // Reached only by the two refusals above; an admission has already returned.
  _s->cancelled = true;
  _s->wanted = false;
}

// ---- every frame ----

void QuovaManagedLobbySession::process(double delta) {
  // The clock runs only during a request, and _send sets it back to zero.
  if (_s->in_flight()) {
    _s->request_clock += delta;
    if (_s->request_clock >= GIVE_UP_AFTER && !_s->timeout_reported) _give_up_in_flight();
  }
  _forget_late_requests();
  _heartbeat(delta);
}

void QuovaManagedLobbySession::_give_up_in_flight() {
  _s->timeout_reported = true;
  _s->cancelled = true;
  _s->wanted = false;
  if (_in_page()) {
    if (_s->web_id > 0) {
      // Taken down before web_id is cleared, with the time of giving up, so _on_browser_answer can
      // still recognise the answer. The native request is cancelled instead.
      _s->late_web_requests[_s->web_id] = {_s->operation, tree()->clock().ticks_msec()};
    }
    _s->web_id = 0;
  } else {
    _request->cancel_request();
  }
  // Closes the operation with status 0, so a create or join that took too long is followed by a
  // recovery.
  _complete(0, Json::object(), std::string(TOO_LONG));
}

void QuovaManagedLobbySession::_heartbeat(double delta) {
  // The clock runs all the time and only a heartbeat resets it.
  _s->heartbeat_clock += delta;
  // A heartbeat that falls due during another request is not lost: the clock stays past the period
  // and it goes out in the first free frame. For the same reason the first one for a new lobby may
  // follow early.
  if (_s->heartbeat_clock < HEARTBEAT_PERIOD || _s->in_flight() || !_s->holds_lobby() ||
      _s->cancelled) {
    return;
  }
  // Counted from the sending, not from the answer.
  _s->heartbeat_clock = 0.0;
  _send(std::string(HEARTBEAT), {{"lobby_id", _s->lobby_id()}});
}
