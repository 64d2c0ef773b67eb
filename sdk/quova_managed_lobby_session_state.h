#pragma once

// What the lobby session keeps between frames; shared by its source files only.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/core/json_full.h"
#include "sdk/quova_managed_lobby_session.h"

namespace lobby_session {

inline constexpr std::string_view LIST = "list";
inline constexpr std::string_view CREATE = "create";
inline constexpr std::string_view JOIN = "join";
inline constexpr std::string_view ALLOCATE = "allocate";
inline constexpr std::string_view HEARTBEAT = "heartbeat";
inline constexpr std::string_view LEAVE = "leave";
inline constexpr std::string_view RELEASE = "release";
inline constexpr std::string_view RECOVER = "recover";

// Releases, leaves and recoveries: the requests that tidy up after the player.
inline bool is_cleanup(std::string_view action) {
  return action == RELEASE || action == LEAVE || action == RECOVER;
}

struct Action {
  std::string action;
  Json body = Json::object();
};

struct CleanupEntry {
  std::string action;
  Json body = Json::object();
  int attempts = 0;

  // Equal entries have equal keys.
  std::string key() const { return action + "\n" + json_text(body); }
};

struct LateRequest {
  std::string action;
  int64_t started_ms = 0;
};

}  // namespace lobby_session

struct QuovaManagedLobbySession::State {
  Json current_lobby = Json::object();
  Json allocation = Json::object();
  std::string operation;                 // "" when nothing is in flight
  Json operation_body = Json::object();  // as asked for, before the common fields
  int64_t web_id = 0;
  std::map<int64_t, lobby_session::LateRequest> late_web_requests;
  std::deque<lobby_session::CleanupEntry> cleanup_queue;
  // How many queued entries have each key, so a long answer full of lobbies queues in linear time.
  std::unordered_map<std::string, int> queued_keys;
  std::optional<lobby_session::CleanupEntry> cleanup_task;
  bool wanted = false;
  bool cancelled = false;
  std::optional<lobby_session::Action> deferred;
  // The deferred action waits for the account client to read its stored link, not for pairing.
  bool awaiting_stored_link = false;
  double heartbeat_clock = 0.0;
  double request_clock = 0.0;
  bool timeout_reported = false;
  // A create, join or allocation failed: the room list is fetched again once all is tidied up,
  // quietly, so the failure's text stays on the card.
  bool refresh_when_idle = false;
  bool quiet_list = false;  // the list in flight is that refresh

  bool holds_lobby() const { return !current_lobby.empty(); }
  bool holds_allocation() const { return !allocation.empty(); }
  bool in_flight() const { return !operation.empty(); }
  std::string lobby_id() const { return json_string(current_lobby, "lobby_id"); }
  std::string allocation_id() const { return json_string(allocation, "allocation_id"); }
};
