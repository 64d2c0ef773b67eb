// The peer face of the dedicated server: the ENet listener, admission by website ticket, the
// peer calls between the players and the game's server logic, and the delayed drops.
#include <algorithm>
#include <map>
#include <set>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "platform/net/connector.h"
#include "platform/net/peer_calls.h"
#include "platform/net/plain_codec.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_server_admission_client.h"

namespace {

// The calls both ends declare, with the channel and delivery each keeps.
struct CallEntry {
  const char* name;
  int channel;
  Delivery delivery;
};
constexpr CallEntry CALLS[] = {
    {"server_admission", QuovaDedicatedServer::CHANNEL_RELIABLE, Delivery::reliable},
    {"server_input", QuovaDedicatedServer::CHANNEL_STATE, Delivery::unreliable_ordered},
    {"server_reliable_event", QuovaDedicatedServer::CHANNEL_RELIABLE, Delivery::reliable},
    {"server_ping", QuovaDedicatedServer::CHANNEL_DIAGNOSTICS, Delivery::unreliable_ordered},
    {"client_admission_result", QuovaDedicatedServer::CHANNEL_RELIABLE, Delivery::reliable},
    {"client_snapshot", QuovaDedicatedServer::CHANNEL_STATE, Delivery::reliable},
    {"client_delta", QuovaDedicatedServer::CHANNEL_STATE, Delivery::unreliable_ordered},
    {"client_reliable_event", QuovaDedicatedServer::CHANNEL_RELIABLE, Delivery::reliable},
    {"client_pong", QuovaDedicatedServer::CHANNEL_DIAGNOSTICS, Delivery::unreliable_ordered},
};

// Received calls handled in one frame; the rest wait in the transport's bounded queue.
constexpr int CALLS_PER_FRAME = 4096;
// Received packets and bytes a peer may have waiting before the transport drops it as a flood:
// many frames of inputs and events, but a bound all the same.
constexpr int QUEUED_PACKETS_PER_PEER = 512;
constexpr std::size_t MIN_QUEUED_BYTES_PER_PEER = 1 << 20;

// MessagePack may spend more bytes on a value than its JSON text does (a short float takes 9),
// so the wire limit leaves room for every record within the JSON limit.
std::size_t wire_limit(int64_t max_packet_bytes) {
  return static_cast<std::size_t>(max_packet_bytes) * 3 + 256;
}

// No MessagePack byte becomes more than six characters of JSON text (a control character in a
// text takes six as an escape; a number, literal or bracket, with its separator, stays within six
// per byte), so a record whose encoding is small enough is within the limit without writing its
// text.
constexpr std::size_t JSON_CHARS_PER_WIRE_BYTE = 6;

const CallEntry* find_call(std::string_view name) {
  for (const CallEntry& c : CALLS) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// A call as the peer-call table puts it on the wire, the MessagePack of [name, record], made
// from the record's own encoding so that one encoding serves every receiver.
std::string call_bytes(std::string_view name, const std::string& record_bytes) {
  std::string head = encode_plain(Json::array({std::string(name)}));
  head[0] = static_cast<char>(0x92);  // a list of two instead of one
  return head + record_bytes;
}

}  // namespace

struct QuovaDedicatedServer::PeerFace {
  explicit PeerFace(QuovaDedicatedServer& owner) : s(owner) {}

  QuovaDedicatedServer& s;
  std::unique_ptr<PacketTransport> transport;
  PeerCalls calls;
  std::map<int, Json> admitted;    // peer id → claims
  std::map<int, int64_t> pending;  // peer id → admission deadline (ms)
  std::set<int> in_flight;         // tickets with the website
  std::set<int> suppressed;        // departures not to report
  std::map<int, int64_t> drops;    // peer id → when to close (ms)

  int64_t now() const { return s.tree()->clock().ticks_msec(); }
  bool connected(int peer) const { return transport && transport->has_peer(peer); }
  bool leaving(int peer) const { return drops.count(peer) > 0; }

  void declare() {
    for (const CallEntry& c : CALLS) {
      // The table is fixed here; a refusal would be a programming error caught by the tests.
      (void)calls.declare(c.name, c.channel, c.delivery);
    }
    (void)calls.on("server_admission", [this](int p, const Json& r) { on_admission(p, r); });
    (void)calls.on("server_input", [this](int p, const Json& r) { on_input(p, r); });
    (void)calls.on("server_reliable_event", [this](int p, const Json& r) { on_event(p, r); });
    (void)calls.on("server_ping", [this](int p, const Json& r) { on_ping(p, r); });
  }

  Endpoint endpoint(int port, std::string_view bind_address) const {
    const Config& c = s._config;
    Endpoint e;
    e.kind = TransportKind::enet;
    e.host = std::string(bind_address.empty() ? std::string_view("*") : bind_address);
    e.port = port;
    e.channels = CHANNEL_COUNT;
    e.limits.max_peers = static_cast<int>(c.capacity);
    e.limits.max_packet_bytes = wire_limit(c.max_packet_bytes);
    e.limits.max_queued_packets = QUEUED_PACKETS_PER_PEER;
    e.limits.max_queued_bytes =
        std::max(MIN_QUEUED_BYTES_PER_PEER, 4 * wire_limit(c.max_packet_bytes));
    return e;
  }

  void install(std::unique_ptr<PacketTransport> opened) {
    transport = std::move(opened);
    calls.set_max_packet_bytes(wire_limit(s._config.max_packet_bytes));
    calls.set_transport(transport.get());
    transport->peer_connected.connect(&s, [this](int peer) { on_connected(peer); });
    transport->peer_disconnected.connect(&s,
                                         [this](int peer, DisconnectReason) { on_departed(peer); });
    s.tree()->add_frame_flush(&s, [this] {
      if (transport) transport->flush();
    });
  }

  // Transport events.

  void on_connected(int peer) { pending[peer] = now() + ADMISSION_TIMEOUT_MS; }

  void on_departed(int peer) {
    pending.erase(peer);
    in_flight.erase(peer);
    drops.erase(peer);
    bool quiet = suppressed.erase(peer) > 0;
    auto it = admitted.find(peer);
    if (it == admitted.end()) return;
    Json claims = std::move(it->second);
    admitted.erase(it);
    std::string allocation = json_string(claims, "allocation_id");
    if (!quiet && !allocation.empty() && s._admission) {
      // A report that cannot start changes nothing for the players here.
      (void)s._admission->notify_disconnected(allocation);
    }
    s.peer_session_disconnected.emit(peer, claims);
  }

  // Incoming calls.

  void on_admission(int peer, const Json& payload) {
    // A refused peer is on its way out; what it sends meanwhile changes nothing.
    if (leaving(peer)) return;
    if (s._draining) return s.reject_admission(peer, "server_draining");
    if (admitted.count(peer)) return s.reject_admission(peer, "duplicate_admission");
    if (in_flight.count(peer)) return;
    if (!s.within_packet_limit(payload)) {
      return s.reject_admission(peer, "admission_payload_too_large");
    }
    if (s._admission && s._admission->ready_for_admission()) {
      in_flight.insert(peer);
      Error started = s._admission->verify(peer, payload);
      if (started != Error::ok && in_flight.count(peer)) {
        s.reject_admission(peer, "admission_request_" + std::to_string(error_number(started)));
      }
      return;
    }
    s.admission_requested.emit(peer, payload);
  }

  // Every call carries one record; anything else in its place is dropped.
  void on_input(int peer, const Json& packet) {
    if (admitted.count(peer) && packet.is_object() && s.within_packet_limit(packet)) {
      s.input_received.emit(peer, packet);
    }
  }

  void on_event(int peer, const Json& event) {
    if (admitted.count(peer) && event.is_object() && s.within_packet_limit(event)) {
      s.reliable_event_received.emit(peer, event);
    }
  }

  void on_ping(int peer, const Json& ping) {
    // The pong answers the sender alone, so its size is the sender's own business.
    if (admitted.count(peer) && ping.is_object()) (void)calls.call(peer, "client_pong", ping);
  }

  // The admission client's answers; the request number is the peer id.

  void on_verified(int64_t request, const Json& claims) {
    int peer = static_cast<int>(request);
    in_flight.erase(peer);
    if (s._config.defer_admission_acceptance) {
      s.admission_verified.emit(peer, claims);
    } else {
      s.accept_admission(peer, claims);
    }
  }

  void on_refused(int64_t request, const std::string& reason) {
    int peer = static_cast<int>(request);
    in_flight.erase(peer);
    s.reject_admission(peer, reason);
  }

  // Per frame: calls in, then the admission deadlines, then the drops that are due.

  void process() {
    if (!transport) return;
    calls.poll(CALLS_PER_FRAME);
    if (!transport) return;
    expire_pending();
    run_drops();
  }

  void expire_pending() {
    int64_t t = now();
    std::map<int, int64_t> walk = pending;
    for (const auto& [peer, deadline] : walk) {
      if (!admitted.count(peer) && pending.count(peer) && t >= deadline) {
        s.reject_admission(peer, "admission_timeout");
      }
    }
  }

  void run_drops() {
    int64_t t = now();
    std::vector<int> due;
    for (const auto& [peer, at] : drops) {
      if (t >= at) due.push_back(peer);
    }
    for (int peer : due) {
      drops.erase(peer);
      if (connected(peer)) transport->disconnect_peer(peer, true);
    }
  }

  void schedule_drop(int peer, int64_t delay_ms) {
    if (!connected(peer)) return;
    int64_t at = now() + delay_ms;
    auto [it, fresh] = drops.emplace(peer, at);
    if (!fresh) it->second = std::min(it->second, at);
  }

  // Sending. A record is encoded once, checked against the limit and sent to every receiver.

  struct Outgoing {
    const CallEntry* call = nullptr;
    std::string bytes;  // empty: over the limit
  };

  Outgoing prepare(const char* call, const Json& record) const {
    Outgoing out;
    out.call = find_call(call);
    std::string encoded = encode_plain(record);
    if (!out.call || encoded.empty()) return out;
    auto limit = static_cast<std::size_t>(s._config.max_packet_bytes);
    bool within =
        encoded.size() * JSON_CHARS_PER_WIRE_BYTE <= limit || s.within_packet_limit(record);
    if (within) out.bytes = call_bytes(call, encoded);
    return out;
  }

  Error deliver(int peer, const Outgoing& out) {
    return transport->send(peer, out.bytes, out.call->channel, out.call->delivery);
  }

  bool send(int peer, const char* call, const Json& record) {
    if (!admitted.count(peer) || !transport) return false;
    Outgoing out = prepare(call, record);
    return !out.bytes.empty() && deliver(peer, out) == Error::ok;
  }

  bool broadcast(const char* call, const Json& record, std::string_view lobby_id) {
    Outgoing out = prepare(call, record);
    if (out.bytes.empty()) return false;
    if (!transport) return true;
    for (const auto& [peer, claims] : admitted) {
      if (!lobby_id.empty() && json_string(claims, "lobby_id") != lobby_id) continue;
      // A peer whose queue is full misses this one; the others still get it.
      (void)deliver(peer, out);
    }
    return true;
  }
};

void QuovaDedicatedServer::PeerFaceDeleter::operator()(PeerFace* face) const {
  delete face;
}

void QuovaDedicatedServer::_ready_peers() {
  _peers.reset(new PeerFace(*this));
  _peers->declare();
  _admission->admission_accepted.connect(
      this, [this](int64_t request, const Json& claims) { _peers->on_verified(request, claims); });
  _admission->admission_rejected.connect(
      this, [this](int64_t request, const std::string& why) { _peers->on_refused(request, why); });
}

void QuovaDedicatedServer::_process_peers() {
  if (_peers) _peers->process();
}

int64_t QuovaDedicatedServer::_admitted_peer_count() const {
  return _peers ? static_cast<int64_t>(_peers->admitted.size()) : 0;
}

int64_t QuovaDedicatedServer::_pending_admission_count() const {
  return _peers ? static_cast<int64_t>(_peers->pending.size()) : 0;
}

Error QuovaDedicatedServer::start(int port, std::string_view bind_address) {
  if (_config.server_id.empty() || _config.game_key.empty() || _config.protocol_version.empty()) {
    return Error::unconfigured;
  }
  if (!_peers || !tree()) return Error::unconfigured;
  if (!_admission->ready_for_admission()) return Error::unauthorized;
  if (_peers->transport) return Error::busy;
  Connector* connector = tree()->connector();
  if (!connector) return Error::unavailable;
  auto opened = connector->listen(_peers->endpoint(port, bind_address));
  if (!opened) return opened.error();
  _peers->install(std::move(opened).value());
  server_started.emit(port);
  send_heartbeat();
  return Error::ok;
}

bool QuovaDedicatedServer::is_started() const {
  return _peers && _peers->transport;
}

void QuovaDedicatedServer::accept_admission(int peer_id, const Json& claims) {
  if (!_peers) return;
  PeerFace& f = *_peers;
  f.pending.erase(peer_id);
  f.in_flight.erase(peer_id);
  if (_draining) return reject_admission(peer_id, "server_draining");
  // A peer already refused is as good as gone: its drop is due.
  if (!f.connected(peer_id) || f.leaving(peer_id)) return;
  Json kept = claims;  // the caller's record may change after this returns
  f.admitted[peer_id] = kept;
  Json result = Json::object();
  result["ok"] = true;
  result["allocation_id"] = json_string(kept, "allocation_id");
  result["account_id"] = json_int(kept, "account_id");
  result["lobby_id"] = json_string(kept, "lobby_id");
  result["server_id"] = _config.server_id;
  result["protocol_version"] = _config.protocol_version;
  (void)f.calls.call(peer_id, "client_admission_result", result);
  admission_accepted.emit(peer_id, kept);
}

void QuovaDedicatedServer::reject_admission(int peer_id, std::string_view reason) {
  if (!_peers) return;
  PeerFace& f = *_peers;
  f.pending.erase(peer_id);
  f.in_flight.erase(peer_id);
  f.admitted.erase(peer_id);
  std::string cut(utf8_prefix(reason, MAX_REFUSAL_REASON_CHARS));
  Json result = Json::object();
  result["ok"] = false;
  result["reason"] = cut;
  // A peer that is already gone simply misses the answer.
  if (f.connected(peer_id)) (void)f.calls.call(peer_id, "client_admission_result", result);
  admission_rejected.emit(peer_id, cut);
  if (_peers) _peers->schedule_drop(peer_id, REFUSAL_DROP_DELAY_MS);
}

bool QuovaDedicatedServer::send_snapshot(int peer_id, const Json& snapshot) {
  return _peers && _peers->send(peer_id, "client_snapshot", snapshot);
}

bool QuovaDedicatedServer::broadcast_snapshot(const Json& snapshot) {
  return _peers && _peers->broadcast("client_snapshot", snapshot, "");
}

bool QuovaDedicatedServer::send_delta(int peer_id, const Json& delta) {
  return _peers && _peers->send(peer_id, "client_delta", delta);
}

bool QuovaDedicatedServer::broadcast_delta(const Json& delta) {
  return _peers && _peers->broadcast("client_delta", delta, "");
}

bool QuovaDedicatedServer::send_reliable_event(int peer_id, const Json& event) {
  return _peers && _peers->send(peer_id, "client_reliable_event", event);
}

bool QuovaDedicatedServer::broadcast_reliable_event(const Json& event, std::string_view lobby_id) {
  return _peers && _peers->broadcast("client_reliable_event", event, lobby_id);
}

void QuovaDedicatedServer::disconnect_peer(int peer_id, std::string_view reason,
                                           bool notify_registry) {
  if (!_peers || !_peers->connected(peer_id)) return;
  PeerFace& f = *_peers;
  if (!notify_registry) f.suppressed.insert(peer_id);
  if (f.admitted.count(peer_id)) {
    Json notice = Json::object();
    notice["type"] = "disconnect_notice";
    notice["reason"] = std::string(utf8_prefix(reason, MAX_NOTICE_REASON_CHARS));
    (void)f.calls.call(peer_id, "client_reliable_event", notice);
  }
  f.schedule_drop(peer_id, DISCONNECT_DROP_DELAY_MS);
}

bool QuovaDedicatedServer::is_admitted(int peer_id) const {
  return _peers && _peers->admitted.count(peer_id) > 0;
}

bool QuovaDedicatedServer::is_pending(int peer_id) const {
  return _peers && _peers->pending.count(peer_id) > 0;
}

std::vector<int> QuovaDedicatedServer::admitted_peer_ids() const {
  std::vector<int> ids;
  if (!_peers) return ids;
  for (const auto& [peer, claims] : _peers->admitted) ids.push_back(peer);
  return ids;
}

Json QuovaDedicatedServer::claims_of(int peer_id) const {
  if (!_peers) return Json::object();
  auto it = _peers->admitted.find(peer_id);
  return it == _peers->admitted.end() ? Json::object() : it->second;
}

bool QuovaDedicatedServer::within_packet_limit(const Json& record) const {
  return static_cast<int64_t>(json_text(record).size()) <= _config.max_packet_bytes;
}
