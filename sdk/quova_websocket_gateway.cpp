/*
 * Runs a WebSocket listener for game clients, raising their messages as signals and sending
 * replies back. start() opens the listener with the configured limits; process() then polls it and
 * passes waiting messages through gateway_message::read, which decides whether to raise, ignore or
 * close. Replies go through _send and are flushed at the frame's end. _peers holds connections
 * that were announced and have not ended, and _closing those among them that were told to go but
 * whose end is still to be reported. stop() empties both and may be called repeatedly.
 */
#include "sdk/quova_websocket_gateway.h"

#include <algorithm>
#include <utility>

#include "platform/core/json_full.h"

#include "platform/core/scene_tree.h"
#include "platform/net/connector.h"
#include "platform/net/packet_transport.h"
#include "platform/net/plain_codec.h"

namespace gateway_message {

namespace {

// Ties a message's type to the key its content sits under and the kind it is routed as.
struct Incoming {
  std::string_view type;
  std::string_view key;
  Kind kind;
};
// An input arrives under "packet"; every other kind under "payload" or "event".
constexpr Incoming INCOMING[] = {
    {"admission", "payload", Kind::admission},
    {"input", "packet", Kind::input},
    {"reliable_event", "event", Kind::reliable_event},
    {"ping", "payload", Kind::ping},
};

bool subprotocol_char(char c) {
  char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

// Bytes that are empty, too long or do not decode to an object close the connection; an object
// with an unknown type or a content that is no object is merely ignored. A missing content key
// still routes, with {}: {"type":"ping"} gives Kind::ping, and an input sent under "payload"
// instead of "packet" arrives empty. kind stays none unless the verdict is route.
Verdict read(std::string_view bytes, std::size_t max_bytes, Kind& kind, Json& value) {
  kind = Kind::none;
  if (bytes.empty() || bytes.size() > max_bytes) return Verdict::close;
  std::optional<Json> record = decode_plain(bytes, QuovaWebSocketGateway::MAX_MESSAGE_DEPTH);
  if (!record || !record->is_object()) return Verdict::close;
  auto type = record->find("type");
  if (type == record->end() || !type->is_string()) return Verdict::ignore;
  const std::string& name = type->get_ref<const std::string&>();
  for (const Incoming& in : INCOMING) {
    if (name != in.type) continue;
    auto inner = record->find(in.key);
    if (inner == record->end()) {
      value = Json::object();
    } else if (inner->is_object()) {
      value = std::move(*inner);
    } else {
      return Verdict::ignore;
    }
    kind = in.kind;
    return Verdict::route;
  }
  return Verdict::ignore;
}

std::string encode(std::string_view type, std::string_view key, const Json& value) {
  Json record = Json::object();
  record["type"] = std::string(type);
  record[std::string(key)] = value;
  return encode_plain(record);
}

// Drops unfitting characters and keeps the rest: "my game/v1.2" becomes "mygamev1.2". The result
// may be empty, which start() refuses.
std::string filter_subprotocol(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (kept.size() >= QuovaWebSocketGateway::MAX_SUBPROTOCOL_CHARS) break;
    if (subprotocol_char(c)) kept.push_back(c);
  }
  return kept;
}

}  // namespace gateway_message

QuovaWebSocketGateway::QuovaWebSocketGateway(std::string name) : Node(std::move(name)) {}

QuovaWebSocketGateway::~QuovaWebSocketGateway() {
  stop();
}

// A new subprotocol takes effect at the next start(). A new size limit applies at once to reading
// and sending here, while a running listener keeps the limit it was opened with.
void QuovaWebSocketGateway::configure(const Json& options) {
  if (!options.is_object()) return;
  auto subprotocol = options.find("subprotocol");
  if (subprotocol != options.end() && subprotocol->is_string()) {
    _subprotocol = gateway_message::filter_subprotocol(subprotocol->get_ref<const std::string&>());
  }
  auto max_bytes = options.find("max_packet_bytes");
  if (max_bytes != options.end() && json_is_number(*max_bytes)) {
    _max_packet_bytes =
        std::clamp(json_whole(*max_bytes), MIN_MAX_PACKET_BYTES, MAX_MAX_PACKET_BYTES);
  }
}

Error QuovaWebSocketGateway::start(int port) {
  return start(port, DEFAULT_BIND_ADDRESS);
}

Error QuovaWebSocketGateway::start(int port, std::string_view bind_address) {
  if (port < 1 || port > 65535 || _subprotocol.empty()) return Error::invalid_parameter;
  if (!is_inside_tree()) return Error::unconfigured;
  Connector* connector = tree()->connector();
  if (!connector) return Error::unavailable;
  // Comes after the checks, so a start refused by them leaves a running listener alone. If
  // listen() then fails, the old one is already gone and the gateway stays stopped.
  stop();
  Endpoint endpoint;
  endpoint.kind = TransportKind::websocket;
  endpoint.host = std::string(bind_address);
  endpoint.port = port;
  endpoint.subprotocol = _subprotocol;
  // A message larger than this closes its sender in the transport already, before it is kept.
  endpoint.limits.max_packet_bytes = static_cast<std::size_t>(_max_packet_bytes);
  endpoint.limits.max_queued_bytes = MAX_QUEUED_BYTES;
  endpoint.limits.max_queued_packets = MAX_QUEUED_MESSAGES;
  endpoint.limits.max_peers = MAX_PEERS;
  auto listening = connector->listen(endpoint);
  if (!listening) return listening.error();
  _server = std::move(listening).value();
  _server->peer_connected.connect(this, &QuovaWebSocketGateway::_on_peer_connected);
  _server->peer_disconnected.connect(
      this, [this](int peer, DisconnectReason) { _on_peer_disconnected(peer); });
  // What the frame's handlers send leaves in the same frame.
  _flush_id = tree()->add_frame_flush(this, [this] {
    if (_server) _server->flush();
  });
  _started = true;
  return Error::ok;
}

void QuovaWebSocketGateway::stop() {
  _started = false;
  // Cleared before the server closes, so an end reported during close() finds no peer and raises
  // no peer_closed. Listeners must drop their own peer records when they stop the gateway.
  _peers.clear();
  _closing.clear();
  _remove_flush();
  if (_server) _server->close();
  _server.reset();
}

void QuovaWebSocketGateway::_remove_flush() {
  // The flush callback captures this, so it has to be removed before the gateway goes away. An id
  // of 0 means none is registered.
  if (_flush_id != 0 && tree()) tree()->remove_frame_flush(_flush_id);
  _flush_id = 0;
}

void QuovaWebSocketGateway::exit_tree() {
  stop();
}

bool QuovaWebSocketGateway::is_started() const {
  return _started && _server != nullptr;
}

// Asks both the gateway's own record and the transport, since a connection may have ended in one
// before the other has heard of it.
bool QuovaWebSocketGateway::has_peer(int peer_id) const {
  return peer_id > 0 && _server && _peers.count(peer_id) > 0 && _server->has_peer(peer_id);
}

std::vector<int> QuovaWebSocketGateway::peer_ids() const {
  std::vector<int> ids;
  for (int id : _peers) {
    if (has_peer(id)) ids.push_back(id);
  }
  return ids;
}

void QuovaWebSocketGateway::disconnect_peer(int peer_id) {
  if (!has_peer(peer_id)) return;
  _close(peer_id);
}

void QuovaWebSocketGateway::_close(int peer_id) {
  // Asks the transport alone, unlike has_peer(), so a connection missing from _peers can be closed
  // as well.
  if (!_server || !_server->has_peer(peer_id)) return;
  // Kept until the transport reports the end, which it always does in a later poll.
  if (_peers.count(peer_id) > 0) _closing.insert(peer_id);
  _server->disconnect_peer(peer_id);
}

void QuovaWebSocketGateway::process(double) {
  if (!_server) return;
  // Polling first lets messages that arrive in this poll be handled in the same frame.
  _server->poll();
  _read_messages();
}

void QuovaWebSocketGateway::_read_messages() {
  // Each peer's waiting messages are bounded by the transport, so this round is too. A handler
  // may stop the gateway, which ends it.
  while (_server && _server->available_packets() > 0) {
    std::optional<Packet> packet = _server->take_packet();
    if (!packet) break;
    _handle_message(packet->peer_id, packet->data);
  }
}

void QuovaWebSocketGateway::_handle_message(int peer_id, const std::string& bytes) {
  using gateway_message::Kind;
  using gateway_message::Verdict;
  // What a closed connection still had on its way is not heard.
  if (_closing.count(peer_id) > 0) return;
  Kind kind = Kind::none;
  Json value;
  // The size is checked here too because configure() may have lowered the limit since the listener
  // was opened.
  switch (gateway_message::read(bytes, static_cast<std::size_t>(_max_packet_bytes), kind, value)) {
    case Verdict::close:
      _close(peer_id);
      return;
    case Verdict::ignore:
      return;
    case Verdict::route:
      break;
  }
  // No record of admission is kept here: input is raised whether or not the peer was admitted, so
  // the listener decides what to honour.
  switch (kind) {
    case Kind::admission:
      admission_requested.emit(peer_id, value);
      break;
    case Kind::input:
      input_received.emit(peer_id, value);
      break;
    case Kind::reliable_event:
      reliable_event_received.emit(peer_id, value);
      break;
    case Kind::ping:
      ping_received.emit(peer_id, value);
      break;
    case Kind::none:
      break;
  }
}

// False means the peer is unknown, the encoded message is empty or above the size limit, or the
// transport refused it. True means the transport took it, not that it arrived.
bool QuovaWebSocketGateway::_send(int peer_id, std::string_view type, std::string_view key,
                                  const Json& value, bool reliable) {
  if (!_server || !has_peer(peer_id)) return false;
  std::string bytes = gateway_message::encode(type, key, value);
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(_max_packet_bytes)) return false;
  Delivery delivery = reliable ? Delivery::reliable : Delivery::unreliable_ordered;
  return _server->send(peer_id, bytes, 0, delivery) == Error::ok;
}

bool QuovaWebSocketGateway::send_admission_result(int peer_id, const Json& payload) {
  return _send(peer_id, "admission_result", "payload", payload, true);
}

bool QuovaWebSocketGateway::send_snapshot(int peer_id, const Json& payload) {
  return _send(peer_id, "snapshot", "payload", payload, false);
}

bool QuovaWebSocketGateway::send_delta(int peer_id, const Json& payload) {
  return _send(peer_id, "delta", "payload", payload, false);
}

bool QuovaWebSocketGateway::send_reliable_event(int peer_id, const Json& event) {
  return _send(peer_id, "reliable_event", "event", event, true);
}

bool QuovaWebSocketGateway::send_pong(int peer_id, const Json& payload) {
  return _send(peer_id, "pong", "payload", payload, false);
}

void QuovaWebSocketGateway::_on_peer_connected(int peer_id) {
  // Recorded before the signal, so a handler of peer_opened can already reply to the peer.
  _peers.insert(peer_id);
  peer_opened.emit(peer_id);
}

void QuovaWebSocketGateway::_on_peer_disconnected(int peer_id) {
  // Forgotten first, so that a later connection given the same id is heard again.
  _closing.erase(peer_id);
  // Raises peer_closed just for a peer still on record, and after removing it, so a handler no
  // longer finds it through has_peer().
  if (_peers.erase(peer_id) == 0) return;
  peer_closed.emit(peer_id);
}
