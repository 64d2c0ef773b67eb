/*
 * Plays one lobby member from sign-in to exit, without a user. A chain of web requests pairs the
 * account, opens or joins a lobby and asks for a host; each answer's callback sends the next
 * request. The ENet link then takes over: hello, welcome, three ready clicks, a late copy of the
 * first click, a rename and a stay. _step records how far the script has come, and the host's
 * answers move it on. Success, failure and timeout all end in _finish, which sets the exit code.
 */
#include "authority_member.h"

#include <cstdlib>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/termination.h"
#include "platform/core/tree_services.h"
#include "platform/net/connector.h"
#include "platform/net/http_request.h"
#include "platform/net/packet_transport.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_web_api.h"

namespace {

constexpr const char* TAG = "AUTHORITY_MEMBER | ";
constexpr double HTTP_TIMEOUT_SECONDS = 15.0;
constexpr int64_t MAX_ANSWER_BYTES = 256 * 1024;
constexpr std::size_t MAX_PACKET_BYTES = 65536;

const char* yes_no(bool value) {
  return value ? "yes" : "no";
}

}  // namespace

AuthorityMember::AuthorityMember(Options options)
    : Node("AuthorityMember"), _options(std::move(options)) {}

AuthorityMember::~AuthorityMember() = default;

// Keeps every line in _lines as well as logging it, so the course of a run can be read back in
// order.
void AuthorityMember::_say(const std::string& line, bool error) {
  _lines.push_back(line);
  if (error) {
    os::log_error(TAG + line);
  } else {
    os::log_info(TAG + line);
  }
}

void AuthorityMember::ready() {
  _http = emplace_child<HttpRequest>("MemberHttp");
  _http->set_timeout(HTTP_TIMEOUT_SECONDS);
  _http->set_body_size_limit(MAX_ANSWER_BYTES);
  // One handler serves every request; what to do with the answer is whatever _post left in _then.
  _http->request_completed.connect(
      this,
      [this](Error result, int status, const std::vector<std::string>&, const std::string& body) {
        web_api::Answer a = web_api::read_answer(result, status, body);
        // The callback is moved out and the slot cleared before it runs, because it usually calls
        // _post again. Clearing afterwards would wipe the callback of that next request.
        Then then = std::move(_then);
        _then = nullptr;
        if (then) then(a.ok, a.body());
      });
  // _link stays null until _connect has succeeded, so the early frames have nothing to flush.
  _flush_id = tree()->add_frame_flush(this, [this] {
    if (_link) _link->flush();
  });
  _pair();
}

void AuthorityMember::exit_tree() {
  if (_flush_id) tree()->remove_frame_flush(_flush_id);
  _flush_id = 0;
  if (_link) _link->close();
}

// There is a single _then slot, so only one request may be under way at a time. The chain keeps to
// this by posting again only from an answer's callback.
void AuthorityMember::_post(const std::string& path, const Json& body, Then then) {
  std::vector<std::string> headers = web_api::headers(true);
  // The pairing requests go out without this header, since _token is filled only by the last of
  // them.
  if (!_token.empty()) headers.push_back(web_api::bearer_header(_token));
  _then = std::move(then);
  if (_http->request(web_api::url(_options.site, path), headers, HttpMethod::post,
                     json_text(body)) != Error::ok) {
    // No answer will come for a request that did not start, so its callback is dropped before the
    // run fails.
    _then = nullptr;
    _finish(FAILED_EXIT_CODE, path + " did not start");
  }
}

// Devsite's shortcut: start a pairing, approve it for the named account, read the token.
void AuthorityMember::_pair() {
  // Copied into the callback, which runs long after this method has returned.
  std::string name = _options.dev_account;
  _post(std::string(web_api::PATH_PAIR_START),
        {{"game_key", _options.game_key},
         {"client_version", "authority-sample"},
         {"device_id", "authority_" + name}},
        [this, name](bool ok, const Json& started) {
          if (!ok) return _finish(FAILED_EXIT_CODE, "pairing did not start");
          std::string code = json_string(started, "pair_code");
          std::string secret = json_string(started, "pair_secret");
          // The approval needs only the code; the secret is carried along for the status request,
          // which needs both.
          _post("/dev/pair/approve",
                {{"pair_code", code}, {"username", name}, {"display_name", name}},
                [this, code, secret](bool approved, const Json&) {
                  if (!approved) return _finish(FAILED_EXIT_CODE, "devsite did not approve");
                  _post(std::string(web_api::PATH_PAIR_STATUS),
                        {{"pair_code", code}, {"pair_secret", secret}},
                        [this](bool linked, const Json& answer) {
                          // An answer that succeeds but holds no token counts as a failure, since
                          // the later requests rely on it.
                          _token = json_string(answer, "access_token");
                          if (!linked || _token.empty()) {
                            return _finish(FAILED_EXIT_CODE, "the pairing gave no token");
                          }
                          _say("signed_in | " + _options.dev_account);
                          _open_lobby();
                        });
                });
        });
}

void AuthorityMember::_open_lobby() {
  // Without a join code this member opens a lobby for 4 and logs its room code, which a second
  // member can be given with --join.
  bool create = _options.join_code.empty();
  Json body = {{"game_key", _options.game_key}, {"protocol_version", _options.protocol}};
  if (create) {
    body["visibility"] = "code";
    body["max_players"] = 4;
  } else {
    body["room_code"] = _options.join_code;
  }
  _post(std::string(create ? web_api::PATH_ROOMS_CREATE : web_api::PATH_ROOMS_JOIN), body,
        [this](bool ok, const Json& answer) {
          // The id is checked as well as the status, because _allocate sends it on.
          Json lobby = json_object(answer, "lobby");
          _lobby_id = json_string(lobby, "lobby_id");
          if (!ok || _lobby_id.empty()) {
            return _finish(FAILED_EXIT_CODE, "no lobby: " + json_string(answer, "error"));
          }
          _say("lobby | code=" + json_string(lobby, "room_code") + " | lobby=" + _lobby_id);
          _allocate();
        });
}

// The website picks the host registered for this protocol and writes a ticket for it.
void AuthorityMember::_allocate() {
  _step = Step::allocating;
  _post(std::string(web_api::PATH_ALLOCATE),
        {{"game_key", _options.game_key},
         {"protocol_version", _options.protocol},
         {"lobby_id", _lobby_id}},
        [this](bool ok, const Json& answer) {
          if (!ok)
            return _finish(FAILED_EXIT_CODE, "no allocation: " + json_string(answer, "error"));
          _connect(answer);
        });
}

void AuthorityMember::_connect(const Json& allocation) {
  // The endpoint is read and checked before a link is opened. The hello is built here, while the
  // allocation is at hand, and kept in _hello until the connection stands.
  _step = Step::connecting;
  std::string endpoint = json_string(json_object(allocation, "server"), "endpoint");
  room_protocol::EndpointReading where = room_protocol::read_enet_endpoint(endpoint);
  if (!where.ok()) return _finish(FAILED_EXIT_CODE, std::string(where.failure));
  _hello = json_text({{"type", "hello"},
                      {"ticket", json_string(json_object(allocation, "ticket"), "ticket")},
                      {"allocation_id", json_string(allocation, "allocation_id")},
                      {"allocation_token", json_string(allocation, "allocation_token")}});
  Endpoint to{
      .kind = TransportKind::enet, .host = where.endpoint.host, .port = where.endpoint.port};
  to.limits.max_packet_bytes = MAX_PACKET_BYTES;
  Connector* connector = tree()->connector();
  if (!connector) return _finish(FAILED_EXIT_CODE, "no network");
  Result<std::unique_ptr<PacketTransport>> made = connector->connect(to);
  if (!made) return _finish(FAILED_EXIT_CODE, "cannot connect to " + endpoint);
  _link = std::move(made).value();
  // The handlers are attached right after connecting, before process() polls the link for the
  // first time.
  _link->peer_connected.connect(this, [this](int) {
    _say("connected | saying hello");
    (void)_link->send(SERVER_PEER_ID, _hello, 0);
  });
  // Also fires for a disconnect this side asked for; _finish ignores it then, because the run has
  // already ended.
  _link->peer_disconnected.connect(this, [this](int, DisconnectReason why) {
    _finish(FAILED_EXIT_CODE,
            "the host closed the connection (" + std::string(disconnect_reason_name(why)) + ")");
  });
  _link->connection_failed.connect(this, [this](DisconnectReason why) {
    _finish(FAILED_EXIT_CODE, "no host (" + std::string(disconnect_reason_name(why)) + ")");
  });
}

// Two clocks run here. _elapsed covers the whole run and fails it past GIVE_UP_SECONDS, except
// while staying; _stayed starts at the staying step and ends the run with code 0. A stay may
// therefore last longer than the give-up time.
void AuthorityMember::process(double delta) {
  if (termination::requested()) _finish(0, "stopped");
  _elapsed += delta;
  if (_elapsed > GIVE_UP_SECONDS && _step != Step::staying) _finish(FAILED_EXIT_CODE, "timed out");
  if (_link) {
    _link->poll();
    _read_packets();
  }
  if (_step == Step::staying) {
    _stayed += delta;
    if (_stayed >= _options.stay_seconds) _finish(0, "the lobby has what the member chose");
  }
}

// Empties the queue each frame; unlike the host, it sets no limit on the number. Packets that are
// not JSON objects are skipped.
void AuthorityMember::_read_packets() {
  while (_link) {
    std::optional<Packet> p = _link->take_packet();
    if (!p) break;
    std::optional<Json> packet = parse_json_object(p->data);
    if (packet) _on_packet(*packet);
  }
}

void AuthorityMember::_on_packet(const Json& packet) {
  std::string type = json_string(packet, "type");
  if (type == "refused")
    return _finish(FAILED_EXIT_CODE, "refused: " + json_string(packet, "reason"));
  if (type == "welcome") {
    // _on_member needs this number to tell the member's own echoes from news about others, so it
    // is stored before the first click goes out.
    _peer = json_int(packet, "peer");
    _say("welcome | peer=" + std::to_string(_peer) +
         " | lobby=" + json_text(json_object(packet, "lobby")));
    return _click_ready_three_times();
  }
  if (type == "member") _on_member(packet);
}

// Three quick clicks: ready, not ready, ready. All three are in flight before the host answers
// the first.
void AuthorityMember::_click_ready_three_times() {
  _step = Step::clicking;
  for (int i = 0; i < 3; ++i) {
    // Each toggle flips the guard's desired_ready and gives a new id, so the packet must be built
    // after the call to carry the matching value.
    std::string id = _guard.toggle_ready();
    Json action = {
        {"type", "action"}, {"kind", "ready"}, {"action_id", id}, {"ready", _guard.desired_ready}};
    // The first click is kept as sent, text and id, to be sent again unchanged once the three
    // clicks have settled.
    if (i == 0) {
      _first_click = json_text(action);
      _first_click_id = id;
    }
    _say(std::string("click | ready=") + yes_no(_guard.desired_ready) + " | " + id);
    _send_action(action);
  }
}

void AuthorityMember::_send_action(const Json& action) {
  if (_link) (void)_link->send(SERVER_PEER_ID, json_text(action), 0);
}

// Moves the script on from the host's answers. Clicking ends when the guard reports the clicks
// settled, retrying ends when the late copy is refused as stale, and renaming ends when the guard
// sees the new profile acknowledged. Packets about other peers are only logged.
void AuthorityMember::_on_member(const Json& packet) {
  int64_t peer = json_int(packet, "peer");
  Json m = json_object(packet, "member");
  if (peer != _peer) {
    _say("lobby | peer=" + std::to_string(peer) + " | " + json_text(m));
    return;
  }
  std::string action = json_string(packet, "action_id");
  if (json_string(packet, "verdict") == "stale") {
    _say("refused_by_host | " + action + " | older than the newest applied click");
    // A stale verdict is the expected answer to the late copy. In any other step it is logged and
    // changes nothing.
    if (_step == Step::retrying) {
      _step = Step::renaming;
      // The rename takes its id from the same guard as the clicks. Without --name, the account
      // "tester" becomes "Dr. tester".
      std::string id = _guard.begin_profile_change();
      std::string name =
          _options.new_name.empty() ? "Dr. " + _options.dev_account : _options.new_name;
      _say("rename | " + name + " | " + id);
      _send_action({{"type", "action"}, {"kind", "profile"}, {"action_id", id}, {"name", name}});
    }
    return;
  }
  // The guard compares the host's record with what was clicked. Echoes that arrive while clicks
  // are still open are logged but leave the step alone. A packet without an action id is the one
  // sent on joining, shown as "join".
  Json seen = _guard.apply_authoritative_member(m);
  _say("echo | " + (action.empty() ? std::string("join") : action) + " | host ready=" +
       yes_no(json_bool(m, "ready")) + " | button ready=" + yes_no(_guard.desired_ready) +
       " | settled=" + yes_no(json_bool(seen, "settled")));
  if (_step == Step::clicking && json_bool(seen, "settled")) {
    _say(std::string("settled | ready=") + yes_no(_guard.authoritative_ready));
    // A late copy of the first click, as a retry after a lost answer would arrive.
    _step = Step::retrying;
    _say("late_copy | " + _first_click_id);
    if (_link) (void)_link->send(SERVER_PEER_ID, _first_click, 0);
  } else if (_step == Step::renaming && json_bool(seen, "profile_acknowledged")) {
    _say("renamed | " + json_string(m, "name") + " | ready=" + yes_no(json_bool(m, "ready")));
    _step = Step::staying;
  }
}

// The first call decides the exit code. Later ones return at once, such as the timeout check
// repeating each frame or the disconnect that follows from the goodbye below.
void AuthorityMember::_finish(int code, const std::string& why) {
  if (_finished) return;
  _finished = true;
  _step = Step::done;
  _say(std::string(code == 0 ? "done | " : "failed | ") + why, code != 0);
  if (_link) _link->disconnect_peer(SERVER_PEER_ID);
  // A frame later, so the goodbye leaves before the program ends.
  if (tree()) tree()->call_deferred([tree = tree(), code] { tree->quit(code); });
}

// Reads the flags, then runs the member as the main scene of its own tree. Bad arguments return
// the usage code before anything is started.
int run_authority_member(const std::vector<std::string>& args) {
  AuthorityMember::Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // As the last argument, --stay has no value; it then falls through to the lookup below, which
    // refuses it.
    if (flag == "--stay" && i + 1 < args.size()) {
      char* end = nullptr;
      o.stay_seconds = std::strtod(args[++i].c_str(), &end);
      // The whole text must be a number from 0 to 3600: "12s" is refused because reading stops at
      // the "s".
      if (*end == '\0' && o.stay_seconds >= 0.0 && o.stay_seconds <= 3600.0) continue;
      os::log_error(std::string(TAG) + "usage | --stay needs seconds");
      return AuthorityMember::USAGE_EXIT_CODE;
    }
    // Picks the option that the next argument fills. A flag given twice keeps its last value.
    std::string* into = flag == "--site"          ? &o.site
                        : flag == "--dev-account" ? &o.dev_account
                        : flag == "--join"        ? &o.join_code
                        : flag == "--game-key"    ? &o.game_key
                        : flag == "--protocol"    ? &o.protocol
                        : flag == "--name"        ? &o.new_name
                                                  : nullptr;
    if (!into || i + 1 >= args.size()) {
      os::log_error(std::string(TAG) + "usage | bad or incomplete argument " + flag);
      return AuthorityMember::USAGE_EXIT_CODE;
    }
    *into = args[++i];
  }
  if (o.dev_account.empty()) {
    os::log_error(std::string(TAG) + "usage | --dev-account NAME is needed (devsite only)");
    return AuthorityMember::USAGE_EXIT_CODE;
  }
  // From here a stop signal is seen by process(), which ends the run with code 0.
  termination::watch_signals();
  // The clock is declared before the tree that uses it, so it is destroyed after it.
  SystemClock clock;
  Features features;
  features.headless = true;
  SceneTree tree(clock, features, make_default_tree_services(false, clock));
  tree.set_max_fps(60);
  // The options are copied into the factory, which creates the member when the scene is started.
  tree.register_scene("res://authority_member",
                      [o] { return std::make_unique<AuthorityMember>(o); });
  if (tree.start_main_scene("res://authority_member") != Error::ok) {
    return AuthorityMember::FAILED_EXIT_CODE;
  }
  return tree.run();
}
