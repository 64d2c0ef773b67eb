#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/json.h"

class Clock;

// Keeps one lobby member's ready and profile changes in order between the member's client and
// the lobby authority. Each change carries an action id "session:kind:serial"; the member keeps
// the wanted ready state until the authority's record echoes its newest action, so a late answer
// about an older action cannot flip the controls back, and the authority applies an action only
// when its serial is newer than the last one applied for that member in the same session.
// A plain object: member-side operations on an instance, authority-side ones static.
class QuovaLobbyActionGuard {
 public:
  static constexpr std::size_t MAX_SESSION_CHARS = 32;
  static constexpr std::size_t MAX_KIND_CHARS = 16;
  static constexpr std::size_t MAX_TOKEN_CHARS = 96;
  static constexpr int64_t SERIAL_ROLLOVER = 2000000000;

  // clock: where a new session id takes its tick bits; null uses the system's.
  explicit QuovaLobbyActionGuard(std::string_view session_hint = "", const Clock* clock = nullptr);

  // Lower-cased letters, digits, '.', '_' and '-' of the trimmed text, at most max_length.
  static std::string filter(std::string_view text, std::size_t max_length);

  // Member side.
  void reset(std::string_view session_hint = "");
  // "" for a kind other than profile, ready, settings or start.
  std::string next_action(std::string_view kind);
  std::string begin_profile_change();
  std::string request_ready(bool desired);
  std::string toggle_ready();
  bool has_pending_action() const;
  bool controls_settled() const;
  // "ready_changed", "profile_acknowledged", "ready_acknowledged", "settled".
  Json apply_authoritative_member(const Json& member);

  // Authority side. A parse record: "valid", "accepted", and for a valid token "legacy",
  // "session" and "serial".
  static Json parse_action_id(std::string_view token, std::string_view expected_kind);
  static Json accept_member_action(const Json& member, std::string_view token,
                                   std::string_view expected_kind);
  static void apply_member_action_order(Json& member, const Json& parsed);

  std::string session_id;
  int64_t serial = 0;
  bool authoritative_ready = false;
  bool desired_ready = false;
  bool authoritative_received = false;
  std::string pending_profile_action;
  std::string pending_ready_action;

 private:
  std::string _new_session_id() const;

  const Clock* _clock;
};
