/*
 * Keeps the lobby as one JSON object, with a record for each peer key. admit creates a record,
 * apply_action checks and changes it, and remove erases it. The action guard decides whether an
 * action is new enough; this code checks the packet's shape and writes the values.
 */
#include "authority_lobby.h"

#include "platform/core/json_full.h"
#include "platform/core/text.h"
#include "sdk/quova_lobby_action_guard.h"

namespace authority_lobby {
namespace {

// Trims first, then cuts to MAX_NAME_CHARS, so leading spaces don't use up the limit. A name of
// spaces alone becomes "Member".
std::string clean_name(std::string_view text) {
  std::string name(utf8_prefix(trim(text), MAX_NAME_CHARS));
  return name.empty() ? "Member" : name;
}

}  // namespace

Lobby::Lobby() : _members(std::make_unique<Json>(Json::object())) {}

Lobby::~Lobby() = default;

// Admitting a key that is already present replaces its record, ready mark and action ids included.
void admit(Lobby& lobby, const std::string& peer, std::string_view display_name) {
  lobby.members()[peer] = {{"name", clean_name(display_name)},
                           {"ready", false},
                           {"ready_action_id", ""},
                           {"profile_action_id", ""}};
}

void remove(Lobby& lobby, const std::string& peer) {
  lobby.members().erase(peer);
}

Json member(const Lobby& lobby, const std::string& peer) {
  auto it = lobby.members().find(peer);
  return it == lobby.members().end() ? Json::object() : *it;
}

std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::applied:
      return "applied";
    case Verdict::stale:
      return "stale";
    case Verdict::invalid:
      break;
  }
  return "invalid";
}

// The name, ready mark and ids are written only after every check has passed.
Verdict apply_action(Lobby& lobby, const std::string& peer, const Json& packet) {
  auto it = lobby.members().find(peer);
  if (it == lobby.members().end() || !packet.is_object()) return Verdict::invalid;
  std::string kind = json_string(packet, "kind");
  // The value must have the right JSON type: "ready": 1 is invalid, not true.
  bool ready = kind == "ready" && packet.contains("ready") && packet["ready"].is_boolean();
  bool profile = kind == "profile" && packet.contains("name") && packet["name"].is_string();
  if (!ready && !profile) return Verdict::invalid;
  Json& m = *it;
  std::string token = json_string(packet, "action_id");
  Json parsed = QuovaLobbyActionGuard::accept_member_action(m, token, kind);
  // The sample's members always send ids; an empty one (an older client's) is not taken here.
  if (!json_bool(parsed, "valid") || json_bool(parsed, "legacy")) return Verdict::invalid;
  if (!json_bool(parsed, "accepted")) return Verdict::stale;
  if (ready) {
    m["ready"] = packet["ready"].get<bool>();
    m["ready_action_id"] = token;
  } else {
    m["name"] = clean_name(packet["name"].get<std::string>());
    m["profile_action_id"] = token;
    // A new profile takes the ready mark back, as the member's guard expects.
    m["ready"] = false;
  }
  // Hands the guard the id it parsed above; stale and invalid actions have returned before this.
  QuovaLobbyActionGuard::apply_member_action_order(m, parsed);
  return Verdict::applied;
}

}  // namespace authority_lobby
