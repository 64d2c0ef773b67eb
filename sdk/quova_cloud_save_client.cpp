/*
 * Turns account events into a save identity, made of game key, owner and API base, and shows the
 * outcome through a status, a button label and a dialog. A link event or a new binding queues one
 * deferred check. That check waits while the sign-in is uncertain; once a different identity is
 * settled, it resets the sync state, loads the stored record and either starts a download or
 * leaves a guest on the device's files. ready() has to run first, because the check does nothing
 * without the store made there.
 */
#include "sdk/quova_cloud_save_client.h"

#include <algorithm>

#include "platform/core/clock.h"
#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "platform/net/http_request.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_cloud_save_bundle.h"
#include "sdk/quova_cloud_save_client_face.h"
#include "sdk/quova_cloud_save_store.h"
#include "sdk/quova_managed_lobby_session.h"
#include "sdk/quova_room_session.h"
#include "sdk/quova_web_session_transport.h"

namespace {

constexpr std::string_view API_SUFFIX = "/api";

// The account id of a summary: "id", else "account_id", else "user_id"; 0 when none.
int64_t account_id_of(const Json& summary) {
  // The first key present decides, even when its value is 0: {"id": 0, "account_id": 7} gives 0,
  // which _check_identity treats as not yet verified.
  for (std::string_view key : {"id", "account_id", "user_id"}) {
    if (json_has(summary, key)) return json_int(summary, key, 0);
  }
  return 0;
}

bool contains(const std::string& text, std::string_view word) {
  return text.find(word) != std::string::npos;
}

}  // namespace

QuovaCloudSaveClient::QuovaCloudSaveClient(std::string name, WebPage* page)
    : Node(std::move(name)),
      _page(page),
      _bundle(std::make_unique<QuovaCloudSaveBundle>()),
      _request_bundle(std::make_unique<Json>(Json::object())),
      _remote(std::make_unique<Json>(Json::object())) {}

QuovaCloudSaveClient::~QuovaCloudSaveClient() = default;

void QuovaCloudSaveClient::ready() {
  if (_started) return;
  _started = true;
  set_process_mode(ProcessMode::always);
  // User files and clock come from the tree, so the store cannot be made in the constructor.
  _store = std::make_unique<QuovaCloudSaveStore>(tree()->user_files(), tree()->clock(), *_bundle);
  _http = emplace_child<HttpRequest>("HTTPRequest");
  _http->set_timeout(HTTP_TIMEOUT_SECONDS);
  _http->set_body_size_limit(HTTP_BODY_LIMIT);
  _http->request_completed.connect(
      this, [this](Error result, int status, const std::vector<std::string>&,
                   const std::string& body) { _on_http_completed(result, status, body); });
  if (_in_page()) {
    _bridge = emplace_child<QuovaWebSessionTransport>("QuovaWebSessionTransport", _page);
    _bridge->configure(QuovaBrowserAccountClient::BRIDGE_HEADER_NAME,
                       QuovaBrowserAccountClient::BRIDGE_HEADER_VALUE);
    _bridge->response_received.connect(
        this, [this](int64_t id, int status, const Json& payload, const std::string& error) {
          _on_bridge_answer(id, status, payload, error);
        });
  }
  // A face given through set_face() before this point wins over the maker's.
  if (!_face) {
    auto* maker =
        tree()->root()->get_node_as<QuovaCloudSaveFaceMaker>(QuovaCloudSaveFaceMaker::NODE_NAME);
    if (maker) set_face(maker->make());
  }
  _refresh_button();
}

// Hands the face to the tree as a child and keeps a plain pointer to it. An earlier face is
// removed first, so only one is shown; null leaves the present one in place.
void QuovaCloudSaveClient::set_face(std::unique_ptr<QuovaCloudSaveFace> face) {
  if (!face) return;
  if (_face) remove_child(_face);
  _face = static_cast<QuovaCloudSaveFace*>(add_child(std::move(face)));
  _face->pressed.connect(this, [this](const std::string& action) { _on_face_pressed(action); });
  _refresh_button();
}

bool QuovaCloudSaveClient::_in_page() const {
  return tree() && tree()->features().browser_page;
}

int64_t QuovaCloudSaveClient::_now_ms() const {
  return tree() ? tree()->clock().ticks_msec() : 0;
}

// ---- configuration ----

void QuovaCloudSaveClient::configure_restore(std::string_view,
                                             const std::vector<std::string>& global_nodes) {
  // Reloading the main scene is the only way a restore is applied, whatever the strategy's name.
  _global_nodes = global_nodes;
}

void QuovaCloudSaveClient::bind_account(QuovaAccountClient* client) {
  if (!client) return;
  _account = client;
  // Binding restarts the grace wait, also for a client bound before.
  _bound_ms = _now_ms();
  uint64_t id = client->object_id();
  // Remembering the id keeps a second binding of the same client from connecting twice and
  // handling each link event twice.
  if (std::find(_connected_clients.begin(), _connected_clients.end(), id) ==
      _connected_clients.end()) {
    _connected_clients.push_back(id);
    // A client bound earlier stays connected.
    client->link_state_changed.connect(
        this, [this](const std::string& state, const Json&) { _on_link_state(state); });
  }
  _schedule_identity_check();
}

void QuovaCloudSaveClient::sync_now() {
  _retry_at_ms = 0;
  _next_scan_ms = 0;
  if (!_choice.empty()) {
    open_dialog();
    return;
  }
  // Marks the comparison with the cloud as still to be done. A guest has none to make, and a
  // request under way is left alone.
  if (_owner != "guest" && !_busy) _initialized = false;
}

// ---- identity ----

void QuovaCloudSaveClient::_on_link_state(const std::string& state) {
  // These states settle that nobody is signed in, so _check_identity may take the guest identity
  // at once instead of probing or waiting.
  if (state == "unlinked" || state == "session_required" || state == "revoked" ||
      state == "expired") {
    _explicit_guest = true;
  } else if (state == "linked") {
    _explicit_guest = false;
    _link_requested = false;
  }
  if (state == "pending" && _link_requested) {
    _set_status("Account link: approve the code on the website");
    _open_dialog_deferred(true);
  }
  _schedule_identity_check();
}

void QuovaCloudSaveClient::_schedule_identity_check() {
  // Several events before the deferred call runs share one check. The flag is cleared before the
  // check starts, so an event raised during it can queue another.
  if (!tree() || _identity_check_queued) return;
  _identity_check_queued = true;
  tree()->call_deferred(this, [this] {
    _identity_check_queued = false;
    _check_identity();
  });
}

std::string QuovaCloudSaveClient::_website_base() const {
  // The website's own base: the API base without one trailing "/api".
  std::string base = _api_base;
  // Compared in lower case but cut from the original text: "host/API" loses four characters and
  // becomes "host".
  if (to_lower_ascii(base).ends_with(API_SUFFIX)) base.resize(base.size() - API_SUFFIX.size());
  return base;
}

void QuovaCloudSaveClient::_check_identity() {
  QuovaAccountClient* client = _account.get();
  if (!client || !_has_files() || !_store) return;
  std::string game = _safe_key(client->game_key);
  std::string base = client->api_base_url;
  // One trailing slash is dropped, so both spellings of a base count as the same identity.
  if (base.ends_with('/')) base.pop_back();
  if (game.empty() || base.empty()) return;

  std::string identity = "guest";
  if (client->is_linked()) {
    int64_t id = account_id_of(client->account());
    // Linked but without a usable id: the former identity stays in force until a later check finds
    // one.
    if (id <= 0) {
      _set_status("Cloud save: verifying account");
      return;
    }
    identity = std::to_string(id);
  } else if (!_explicit_guest && _in_page()) {
    // In a page, waiting alone never makes a guest; that takes an explicit signed-out state.
    // Meanwhile the browser session is asked again at most once per SIGN_IN_PROBE_MS: after a
    // probe at 5000 ms the next may go at 25000 ms.
    _set_status("Device save available · checking account connection");
    auto* browser = dynamic_cast<QuovaBrowserAccountClient*>(client);
    if (browser && _now_ms() >= _next_identity_probe_ms) {
      _next_identity_probe_ms = _now_ms() + SIGN_IN_PROBE_MS;
      browser->refresh_browser_session();
    }
    return;
  } else if (!_explicit_guest && _now_ms() - _bound_ms < IDENTITY_GRACE_MS) {
    // Outside a page the grace time ends the wait: bound at 10000 ms, a check at 14499 returns
    // here and one at 14500 goes on as guest.
    return;
  }
  // Repeated events for an unchanged identity stop here; going on would cancel a running request
  // and forget the sync state.
  if (game == _game_key && identity == _owner && base == _api_base) return;
  _change_identity(game, identity, base);
}

void QuovaCloudSaveClient::_change_identity(const std::string& game, const std::string& identity,
                                            const std::string& base) {
  ++_generation;
  _cancel_flight();
  _game_key = game;
  _api_base = base;
  _owner = identity;
  _initialized = false;
  *_remote = Json::object();
  _has_remote = false;
  _choice.clear();
  _revision = 0;
  _synced_hash.clear();
  _observed_hash.clear();
  _dirty_first_ms = -1;
  _retry_at_ms = 0;
  _failures = 0;

  // Needs the new key, base and owner set above, since they select the stored record. It also
  // fills in the revision and synced hash just cleared.
  _load_owner_and_state();

  // The owner of the files on disk decides the pause. A guest over account 7's files is paused and
  // asked; account 42 over account 7's files is paused and downloads; account 42 over its own or a
  // guest's files downloads with play released.
  if (_owner == "guest") {
    if (_disk_owner != "guest") {
      // Set before the status, because _set_status redraws the button and its label reads _choice.
      _choice = "switch_guest";
      _set_status("Device save belongs to another account");
      _pause_for_ownership();
      _open_dialog_deferred();
    } else {
      _release_ownership_pause();
      _set_status("Device save · sign in for cloud backup");
    }
    return;
  }
  if (_disk_owner != _owner && _disk_owner != "guest") {
    _pause_for_ownership();
  } else {
    // The device holds this account's or a guest's progress: nothing to wait for, even when a
    // signed-out moment before had paused play.
    _release_ownership_pause();
  }
  _set_status("Cloud save: checking your backup");
  _start_download();
}

bool QuovaCloudSaveClient::_room_in_use() const {
  SceneTree* t = tree();
  if (!t) return false;
  auto* room = t->root()->get_node_as<QuovaRoomSession>(QuovaRoomSession::NODE_NAME);
  if (!room) return false;
  return room->is_active() || room->has_connection() ||
         (room->managed() && room->managed()->active());
}

// ---- status and button ----

void QuovaCloudSaveClient::_set_status(const std::string& message) {
  // A scan that meets the same trouble every second says it once.
  if (message == _status) return;
  // Stored first, because the button's label and tooltip are built from it. Listeners are told
  // last, when the face has already been refreshed.
  _status = message;
  _refresh_button();
  // An open dialog follows the situation instead of showing an old one.
  if (dialog_visible()) open_dialog();
  status_changed.emit(message);
}

std::string QuovaCloudSaveClient::button_label() const {
  // A choice that waits for the room to end says so whatever the status reads.
  if (_dialog_waiting) return "Cloud: choose";
  std::string label = "Cloud save";
  if (!_choice.empty()) {
    label = "Cloud: choose";
  } else if (_owner == "guest") {
    label = "Cloud: sign in";
  }
  // The status wording overrides the label picked above, even a pending choice, so rewording a
  // status can change the button. Case matters: "Connection" reads as offline, while "checking
  // account connection" does not.
  if (contains(_status, "up to date") || contains(_status, "backed up")) {
    label = "Cloud: saved";
  } else if (contains(_status, "unavailable") || contains(_status, "Connection") ||
             contains(_status, "timed out")) {
    label = "Cloud: offline";
  } else if (contains(_status, "backing up")) {
    label = "Cloud: saving";
  }
  return label;
}

void QuovaCloudSaveClient::_refresh_button() {
  if (_face) _face->set_button(button_label(), _status);
}
