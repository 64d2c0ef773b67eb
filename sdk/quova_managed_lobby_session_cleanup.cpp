// The cleanup queue and late results: whatever the player's attempts left on the website (a lobby,
// an allocation, a lobby a lost answer may have made) is released or left, one request at a time.
#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_managed_lobby_session.h"
#include "sdk/quova_managed_lobby_session_state.h"

using namespace lobby_session;

void QuovaManagedLobbySession::_cleanup_step() {
  for (;;) {
    // The step runs again when the request in flight completes.
    if (_s->in_flight()) return;
    if (_s->cancelled && _s->holds_allocation()) {
      Json body = {{"allocation_id", _s->allocation_id()},
                   {"allocation_token", json_string(_s->allocation, "allocation_token")}};
      _s->allocation = Json::object();
      // An allocation without an id cannot be named to the site, so there is nothing to send.
      if (!json_string(body, "allocation_id").empty()) _queue_cleanup(std::string(RELEASE), body);
    }
    if (_s->cancelled && _s->holds_lobby()) {
      Json body = {{"lobby_id", _s->lobby_id()}};
      _s->current_lobby = Json::object();
      lobby_changed.emit(Json::object());
      _queue_cleanup(std::string(LEAVE), body);
    }
    if (!_s->cleanup_queue.empty()) {
      CleanupEntry entry = _take_first_cleanup();
      // Not cancelled: the entry would undo what the player holds now, so it is stale.
      bool held_now =
          !_s->cancelled && ((entry.action == RELEASE && _s->holds_allocation() &&
                              json_string(entry.body, "allocation_id") == _s->allocation_id()) ||
                             (entry.action == LEAVE && _s->holds_lobby() &&
                              json_string(entry.body, "lobby_id") == _s->lobby_id()));
      if (held_now) continue;
      _s->cleanup_task = entry;
      _send(entry.action, entry.body);
    } else {
      _refresh_after_failure();
    }
    activity_changed.emit();
    return;
  }
}

void QuovaManagedLobbySession::_refresh_after_failure() {
  // The list still shows what the failed attempt saw, perhaps the player's own lobby, gone now.
  if (!_s->refresh_when_idle || _s->in_flight() || _s->holds_lobby() || _s->holds_allocation() ||
      _s->deferred || _s->wanted) {
    return;
  }
  _s->refresh_when_idle = false;
  // Natively a list needs the link; one dropped by the failure (a 401) waits for the player.
  if (!_in_page() && !_account->is_linked()) return;
  _s->cancelled = false;
  _s->quiet_list = true;
  _send(std::string(LIST), Json::object());
}

void QuovaManagedLobbySession::_queue_cleanup(const std::string& action, const Json& body) {
  CleanupEntry entry{action, body, 0};
  if (_s->queued_keys.contains(entry.key())) return;
  _push_cleanup(std::move(entry));
}

void QuovaManagedLobbySession::_push_cleanup(CleanupEntry entry) {
  ++_s->queued_keys[entry.key()];
  _s->cleanup_queue.push_back(std::move(entry));
}

CleanupEntry QuovaManagedLobbySession::_take_first_cleanup() {
  CleanupEntry entry = std::move(_s->cleanup_queue.front());
  _s->cleanup_queue.pop_front();
  auto counted = _s->queued_keys.find(entry.key());
  if (counted != _s->queued_keys.end() && --counted->second <= 0) _s->queued_keys.erase(counted);
  return entry;
}

void QuovaManagedLobbySession::_requeue_cleanup(int status) {
  CleanupEntry entry = std::move(*_s->cleanup_task);
  _s->cleanup_task.reset();
  // No answer or a server error may pass; anything else will not change when sent again.
  bool transient = status == 0 || status >= 500;
  if (!transient || entry.attempts >= CLEANUP_RETRIES) return;
  ++entry.attempts;
  _push_cleanup(std::move(entry));
}

void QuovaManagedLobbySession::_late_result(const std::string& action, const Json& answer) {
  if (action == ALLOCATE) {
    std::string id = json_string(answer, "allocation_id");
    if (id.empty() || id == _s->allocation_id()) return;
    _queue_cleanup(
        std::string(RELEASE),
        {{"allocation_id", id}, {"allocation_token", json_string(answer, "allocation_token")}});
  } else if (action == CREATE || action == JOIN) {
    Json lobby = json_object(answer, "lobby");
    std::string id = json_string(lobby, "lobby_id");
    if (id.empty() || id == _s->lobby_id()) return;
    // A join in flight for the same room will hold this lobby itself.
    if (_s->operation == JOIN &&
        json_string(_s->operation_body, "room_code") == json_string(lobby, "room_code")) {
      return;
    }
    _queue_cleanup(std::string(LEAVE), {{"lobby_id", id}});
  }
}

void QuovaManagedLobbySession::_on_recovered(const Json& asked, const Json& body) {
  std::string original = json_string(asked, "original_action");
  std::string code = json_string(asked, "room_code");
  for (const Json& lobby : json_array(body, "lobbies")) {
    if (!lobby.is_object()) continue;
    bool made = original == CREATE && json_bool(lobby, "is_host", false);
    bool joined = original == JOIN && json_string(lobby, "room_code") == code;
    if (made || joined) _late_result(original, {{"lobby", lobby}});
  }
}

void QuovaManagedLobbySession::_forget_late_requests() {
  if (_s->late_web_requests.empty()) return;
  int64_t now = tree()->clock().ticks_msec();
  std::erase_if(_s->late_web_requests, [now](const auto& item) {
    return now - item.second.started_ms > LATE_ANSWER_WINDOW_MS;
  });
}
