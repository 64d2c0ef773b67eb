#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/node.h"
#include "platform/core/signal.h"

class PacketTransport;

// The gateway's message format, apart from the listener, for the gateway and for whoever tests
// or fuzzes it.
namespace gateway_message {

// What becomes of one received message.
enum class Verdict {
  route,   // a known incoming kind with a usable inner record
  ignore,  // not a known incoming kind, or its inner value is not a record; the sender stays
  close,   // empty, too large or not a record at all; the sender's connection is closed
};
enum class Kind { none, admission, input, reliable_event, ping };

// Reads one message of at most max_bytes. On route, `kind` and `value` (the inner record, an
// empty record when its key is absent) are set.
Verdict read(std::string_view bytes, std::size_t max_bytes, Kind& kind, Json& value);
// The record {"type": type, key: value} encoded.
std::string encode(std::string_view type, std::string_view key, const Json& value);
// The subprotocol option as it is kept: letters, digits, ".", "_" and "-", at most 80.
std::string filter_subprotocol(std::string_view text);

}  // namespace gateway_message

// A WebSocket listener for realtime players that cannot use reliable UDP, on the loopback
// address unless told otherwise, so that only a local proxy reaches it. Every message is one
// record of plain values in the platform's binary encoding, named by its "type". The gateway
// decides nothing: it decodes what arrives into events and sends what the game's server logic
// hands it. Admission checks are the game's.
//
// Incoming kinds: "admission" {payload}, "input" {packet}, "reliable_event" {event},
// "ping" {payload}. Outgoing: "admission_result", "snapshot", "delta", "pong" {payload} and
// "reliable_event" {event}.
class QuovaWebSocketGateway : public Node {
 public:
  static constexpr std::string_view DEFAULT_SUBPROTOCOL = "vantrel-game-v1";
  static constexpr int64_t DEFAULT_MAX_PACKET_BYTES = 65536;
  static constexpr int64_t MIN_MAX_PACKET_BYTES = 4096;
  static constexpr int64_t MAX_MAX_PACKET_BYTES = 262144;
  static constexpr std::size_t MAX_SUBPROTOCOL_CHARS = 80;
  // Nesting a decoded message may have; deeper ones count as malformed.
  static constexpr int MAX_MESSAGE_DEPTH = 32;
  static constexpr std::string_view DEFAULT_BIND_ADDRESS = "127.0.0.1";
  // The listener's own bounds: open connections, and per peer the messages and bytes waiting in
  // either direction. A sender past them is held back by TCP, so a flood costs at most these.
  static constexpr int MAX_PEERS = 128;
  static constexpr int MAX_QUEUED_MESSAGES = 256;
  static constexpr std::size_t MAX_QUEUED_BYTES = 1 << 20;

  explicit QuovaWebSocketGateway(std::string name = "QuovaWebSocketGateway");
  ~QuovaWebSocketGateway() override;

  // Options: "subprotocol" (filtered to letters, digits, ".", "_" and "-", case kept, at most
  // 80 characters) and "max_packet_bytes" (clamped to 4096..262144); absent keys keep the
  // current values. Takes effect at the next start.
  void configure(const Json& options);

  // Listens through the tree's connector. Invalid parameter for a port outside 1..65535 or an
  // empty subprotocol; the connector's code when listening fails.
  Error start(int port);
  Error start(int port, std::string_view bind_address);
  void stop();

  bool is_started() const;
  // True when the id is above 0 and that peer's connection is open.
  bool has_peer(int peer_id) const;
  std::vector<int> peer_ids() const;
  // Closes that peer's connection normally; peer_closed follows in a later frame.
  void disconnect_peer(int peer_id);

  // Each wraps its record as its kind and returns whether the message was queued.
  bool send_admission_result(int peer_id, const Json& payload);
  bool send_snapshot(int peer_id, const Json& payload);
  bool send_delta(int peer_id, const Json& payload);
  bool send_reliable_event(int peer_id, const Json& event);
  bool send_pong(int peer_id, const Json& payload);

  const std::string& subprotocol() const { return _subprotocol; }
  int64_t max_packet_bytes() const { return _max_packet_bytes; }

  Signal<int> peer_opened;                    // peer_id
  Signal<int> peer_closed;                    // peer_id
  Signal<int, Json> admission_requested;      // peer_id, payload
  Signal<int, Json> input_received;           // peer_id, packet
  Signal<int, Json> reliable_event_received;  // peer_id, event
  Signal<int, Json> ping_received;            // peer_id, payload

  void process(double delta) override;
  void exit_tree() override;

 private:
  void _read_messages();
  void _handle_message(int peer_id, const std::string& bytes);
  bool _send(int peer_id, std::string_view type, std::string_view key, const Json& value,
             bool reliable);
  void _close(int peer_id);
  void _on_peer_connected(int peer_id);
  void _on_peer_disconnected(int peer_id);
  void _remove_flush();

  std::string _subprotocol{DEFAULT_SUBPROTOCOL};
  int64_t _max_packet_bytes = DEFAULT_MAX_PACKET_BYTES;
  bool _started = false;
  std::unique_ptr<PacketTransport> _server;
  std::set<int> _peers;
  // Closed by this end, their end not yet reported.
  std::set<int> _closing;
  uint64_t _flush_id = 0;
};
