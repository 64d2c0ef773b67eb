#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/json.h"

class ProjectSettings;

// The packets that a room session and a room server exchange, their limits and the texts the
// server sends. Every packet is one JSON object with a text "type"; receivers ignore fields they
// do not know. Both ends build and read packets only through here, so they cannot drift apart.
namespace room_protocol {

// Sizes in bytes of the packet's compact JSON text.
inline constexpr std::size_t MAX_PACKET_BYTES = 262144;
inline constexpr std::size_t MAX_ACTION_PACKET_BYTES = 4096;
inline constexpr std::size_t MAX_PACKET_BYTES_BEFORE_ADMISSION = 16384;
// One rate window of the server.
inline constexpr int64_t RATE_WINDOW_MS = 1000;
inline constexpr int RATE_MAX_PACKETS = 90;
inline constexpr std::size_t RATE_MAX_BYTES = 20 * MAX_PACKET_BYTES;
// The server ignores a state or action that follows the last accepted one sooner than this.
inline constexpr int64_t STATE_PACE_MS = 66;
inline constexpr int64_t ACTION_PACE_MS = 25;
// Client cadence.
inline constexpr int64_t PING_INTERVAL_MS = 3000;
inline constexpr int64_t STATE_INTERVAL_MS = 100;
inline constexpr int CLIENT_PACKETS_PER_FRAME = 64;
inline constexpr int SERVER_PACKETS_PER_FRAME = 128;
inline constexpr int64_t CLIENT_JOIN_TIMEOUT_MS = 25000;
inline constexpr int64_t CLIENT_SILENCE_TIMEOUT_MS = 20000;
inline constexpr int64_t SERVER_ADMISSION_TIMEOUT_MS = 15000;
inline constexpr int64_t SERVER_SILENCE_TIMEOUT_MS = 45000;
// How long the server waits after "error" or "ended" before closing.
inline constexpr int64_t CLOSE_DELAY_MS = 250;
inline constexpr std::size_t MAX_NAME_CHARS = 40;
inline constexpr std::size_t MAX_LOBBY_ID_CHARS = 96;

// Limits on every game state and game action. The top object has depth 0.
inline constexpr int MAX_VALUE_DEPTH = 12;
inline constexpr std::size_t MAX_OBJECT_ENTRIES = 2048;
inline constexpr std::size_t MAX_KEY_CHARS = 128;
inline constexpr std::size_t MAX_ARRAY_ITEMS = 4096;
inline constexpr std::size_t MAX_TEXT_CHARS = 8192;

inline constexpr std::string_view PROTOCOL_SUFFIX = "-rooms-v1";

// Texts the server sends, and the client's own.
inline constexpr std::string_view TEXT_BUSY = "The game server is busy. Please try again shortly.";
inline constexpr std::string_view TEXT_INVALID_UPDATE =
    "The game sent an invalid update. Please rejoin.";
inline constexpr std::string_view TEXT_TOO_QUICK =
    "The connection is sending updates too quickly. Please rejoin.";
inline constexpr std::string_view TEXT_NEEDS_UPDATE =
    "Your game needs an update before joining this lobby.";
inline constexpr std::string_view TEXT_ADMISSION_REJECTED =
    "Website admission was rejected. Join with your linked VANTREL account.";
inline constexpr std::string_view TEXT_HOST_CONNECTING =
    "The host is still connecting. Please wait a moment, then join again.";
inline constexpr std::string_view TEXT_ADMISSION_UNAVAILABLE =
    "This lobby admission is no longer available. Please join again.";
inline constexpr std::string_view TEXT_TIMED_OUT =
    "Connection timed out. Please join your lobby again.";
inline constexpr std::string_view TEXT_INTERRUPTED =
    "Your connection was interrupted. Please join your lobby again.";
inline constexpr std::string_view TEXT_HOST_LEFT =
    "The host left. Create or join another lobby to keep playing.";
inline constexpr std::string_view TEXT_UPDATING_ENDED =
    "This game is updating. Please rejoin in a moment.";
inline constexpr std::string_view TEXT_UPDATING_NOTICE =
    "This game is updating. Please finish and rejoin in a moment.";
inline constexpr std::string_view TEXT_ROOM_ENDED = "The room ended. Open Rooms to play again.";
inline constexpr std::string_view TEXT_STATE_TOO_LARGE =
    "This room's game state is too large to send. Please rejoin a new room.";

// The game key: the setting quova/online/game_key with white space trimmed at both ends, ""
// when the setting is missing (a build without one stays offline).
std::string game_key(const ProjectSettings& project);
// The protocol string: the setting quova/online/protocol exactly as written (an empty setting
// stays empty), or, when it is missing, the game key followed by "-rooms-v1".
std::string protocol_string(const ProjectSettings& project);

// Whether a game state or game action stays within the value limits.
bool passes_value_limits(const Json& value);

// The packet a text holds: a JSON object, or nothing.
std::optional<Json> parse_packet(std::string_view text);

// What a receiver needs to know of an incoming packet before it builds any record of it.
struct PacketReading {
  bool is_object = false;       // false: the text is not a JSON object
  std::string type;             // the packet's text "type", "" when it has none
  bool payload_passes = false;  // a "state" or "action" whose field of that name is an object
                                // within the value limits
};

// Reads incoming packets in one fast pass over the bytes, with the verdicts of parse_packet,
// packet_type and passes_value_limits, and builds the Json only when asked. One reader per
// receiver; it keeps its buffers between packets.
class PacketReader {
 public:
  PacketReader();
  ~PacketReader();
  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  PacketReading read(std::string_view text);
  // Records of the packet last read: the whole packet, or its "state" / "action" field when
  // that passed. Nothing after a text that was not an object.
  std::optional<Json> packet() const;
  std::optional<Json> payload() const;
  // Whether the packet last read holds only its "type" and then its payload field, so that its
  // own bytes say what the record of it would say: a relay can send them as they are.
  bool is_bare() const;
  // The payload's own bytes, when the packet last read is bare; they live as long as the text.
  std::optional<std::string_view> bare_payload_text() const;
  // The text last read; it lives as long as the caller's.
  std::string_view text() const;

 private:
  struct Document;
  std::unique_ptr<Document> _doc;
};
// The packet's "type", "" when it has none.
std::string packet_type(const Json& packet);
// Compact text of a packet, as it goes on the wire.
std::string packet_text(const Json& packet);

// Client to server.
Json hello(std::string_view protocol, std::string_view ticket, std::string_view allocation_id,
           std::string_view allocation_token);
Json ping();
Json state(const Json& game_state);
// The wire text of state(game_state), written without copying the state.
std::string state_text(const Json& game_state);
Json action(const Json& game_action);
Json leave();

// Server to client.
Json joined(int64_t player_id, bool is_host, const Json& roster, int64_t host_id,
            std::string_view lobby_id);
Json roster(const Json& players, int64_t host_id);
Json action_for_host(const Json& game_action, int64_t sender_id);
// The wire text of action_for_host() around an action's own text, as a relay passes it on.
std::string action_for_host_text(std::string_view game_action_text, int64_t sender_id);
Json pong();
Json error(std::string_view message);
Json ended(std::string_view message);
Json notice(std::string_view text);

// One roster entry; the name is trimmed, its line breaks become spaces, it is cut to 40
// characters, and it is "Player" when nothing is left.
Json roster_entry(int64_t player_id, std::string_view display_name);
std::string roster_name(std::string_view display_name);

// The one text form of a player id on the client: the decimal digits of a positive whole
// number, "" for anything else.
std::string player_id_text(const Json& id);

// The message of an "error" or "ended" packet, or the default text when it carries none.
std::string end_message(const Json& packet);

// Why an allocation's ENet endpoint cannot be used, as the player reads it.
inline constexpr std::string_view TEXT_INVALID_ADDRESS =
    "The room returned an invalid game address.";
inline constexpr std::string_view TEXT_INCOMPLETE_ADDRESS =
    "The room returned an incomplete game address.";
inline constexpr std::string_view TEXT_INVALID_PORT = "The room returned an invalid game port.";

// An ENet endpoint, written "enet://host:port" or "udp://host:port"; a bracketed IPv6 host
// ("enet://[::1]:7777") loses its brackets.
struct Endpoint {
  std::string host;
  uint16_t port = 0;
};
// The endpoint, or the failure text that says why it cannot be used (one of the three above).
struct EndpointReading {
  Endpoint endpoint;
  std::string_view failure;  // "" when the endpoint is usable
  bool ok() const { return failure.empty(); }
};
EndpointReading read_enet_endpoint(std::string_view endpoint);

}  // namespace room_protocol
