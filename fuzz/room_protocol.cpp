// A room packet as either end reads it: the packet check, its type, and for each type the fields
// the reader takes (game state and action through the value limits, the roster's names and ids,
// the end message). A packet that passes is sent on again, so its text must parse to a packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/json_full.h"
#include "sdk/quova_room_protocol.h"

namespace rp = room_protocol;

namespace {

void read_roster(const Json& packet) {
  auto players = packet.find("players");
  if (players == packet.end() || !players->is_array()) return;
  for (const auto& entry : *players) {
    if (!entry.is_object()) continue;
    (void)rp::player_id_text(entry.contains("id") ? entry["id"] : Json());
    (void)rp::roster_name(json_string(entry, "name"));
  }
}

void relay(const Json& packet) {
  std::string text = rp::packet_text(packet);
  auto again = rp::parse_packet(text);
  if (!again || rp::packet_type(*again) != rp::packet_type(packet)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.size() > rp::MAX_PACKET_BYTES) return 0;
  auto packet = rp::parse_packet(text);
  if (!packet) return 0;
  std::string type = rp::packet_type(*packet);
  if (type == "state" || type == "action") {
    const Json& value = (*packet).contains(type) ? (*packet)[type] : Json();
    if (!rp::passes_value_limits(value)) return 0;
    // The host gets a guest's action with the sender added; a state goes on as it is.
    relay(type == "action" ? rp::action_for_host(value, 2) : rp::state(value));
  } else if (type == "joined" || type == "roster") {
    read_roster(*packet);
    (void)rp::player_id_text(packet->contains("host_id") ? (*packet)["host_id"] : Json());
    (void)rp::player_id_text(packet->contains("player_id") ? (*packet)["player_id"] : Json());
  } else if (type == "error" || type == "ended") {
    (void)rp::end_message(*packet);
  } else if (type == "hello") {
    (void)rp::roster_name(json_string(*packet, "display_name"));
  }
  // Every packet is a value the limits judge without failing.
  (void)rp::passes_value_limits(*packet);
  return 0;
}
