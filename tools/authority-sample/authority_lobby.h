#pragma once

// The host's lobby in the host-authority sample: who is in it, their names and ready marks, and
// the order of each member's actions. Plain functions over one record, so the host node around
// them is only about the network. Every member action carries the lobby action guard's id
// ("session:kind:serial"); an action older than the newest one applied for that member is
// refused, so a late retry cannot undo a newer click.
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/json.h"

namespace authority_lobby {

inline constexpr std::size_t MAX_NAME_CHARS = 24;

// members: peer key → {"name", "ready", "ready_action_id", "profile_action_id",
// "action_session", "action_serial"}.
class Lobby {
 public:
  Lobby();
  ~Lobby();
  Json& members() { return *_members; }
  const Json& members() const { return *_members; }

 private:
  std::unique_ptr<Json> _members;
};

void admit(Lobby& lobby, const std::string& peer, std::string_view display_name);
void remove(Lobby& lobby, const std::string& peer);
// A copy of one member's record; {} when the peer is not a member.
Json member(const Lobby& lobby, const std::string& peer);

// What became of one action.
enum class Verdict { applied, stale, invalid };
std::string_view verdict_name(Verdict verdict);

// A member's action packet: {"type": "action", "kind": "ready", "action_id": ID, "ready": bool}
// or {"type": "action", "kind": "profile", "action_id": ID, "name": TEXT}.
Verdict apply_action(Lobby& lobby, const std::string& peer, const Json& packet);

}  // namespace authority_lobby
