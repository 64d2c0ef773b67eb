// QuovaMultiplayer's traffic: the peer calls, the transport, admission, pings, inputs, state
// packets and interpolation.
#include <algorithm>

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/net/connector.h"
#include "sdk/quova_multiplayer_link.h"

namespace {

// One row of the call table: a call is identified by its name and tied to one channel and one
// delivery mode. Snapshots and deltas share a channel but differ in delivery: snapshots are
// reliable, while a delta may be lost.
struct CallSpec {
  const char* name;
  int channel;
  Delivery delivery;
};
// The table both ends declare.
constexpr CallSpec CALLS[] = {
    {"server_admission", QuovaMultiplayer::CHANNEL_RELIABLE, Delivery::reliable},
    {"server_input", QuovaMultiplayer::CHANNEL_STATE, Delivery::unreliable_ordered},
    {"server_reliable_event", QuovaMultiplayer::CHANNEL_RELIABLE, Delivery::reliable},
    {"server_ping", QuovaMultiplayer::CHANNEL_DIAGNOSTICS, Delivery::unreliable_ordered},
    {"client_admission_result", QuovaMultiplayer::CHANNEL_RELIABLE, Delivery::reliable},
    {"client_snapshot", QuovaMultiplayer::CHANNEL_STATE, Delivery::reliable},
    {"client_delta", QuovaMultiplayer::CHANNEL_STATE, Delivery::unreliable_ordered},
    {"client_reliable_event", QuovaMultiplayer::CHANNEL_RELIABLE, Delivery::reliable},
    {"client_pong", QuovaMultiplayer::CHANNEL_DIAGNOSTICS, Delivery::unreliable_ordered},
};

// MessagePack may spend more bytes on a value than its JSON text does, so the wire limit leaves
// room for every record within the JSON limit; the JSON limit is checked after decoding.
std::size_t wire_limit(int64_t max_packet_bytes) {
  // With the default limit of 65536 this gives 65536 * 3 + 256 = 196864 bytes.
  return static_cast<std::size_t>(max_packet_bytes) * 3 + 256;
}

}  // namespace

// Declares each row of CALLS first, then binds handlers to the client_ calls. The server_ calls
// are declared for sending only, so they get no handler here.
void QuovaMultiplayer::_declare_calls() {
  PeerCalls& calls = _link->calls;
  for (const CallSpec& c : CALLS) {
    // A fixed table; a refusal would be a programming error the tests catch.
    (void)calls.declare(c.name, c.channel, c.delivery);
  }
  // Calls to the client count only from the server.
  auto from_server = [this](void (QuovaMultiplayer::*handler)(const Json&)) {
    return [this, handler](int sender, const Json& record) {
      if (sender == SERVER_PEER_ID) (this->*handler)(record);
    };
  };
  (void)calls.on("client_admission_result", from_server(&QuovaMultiplayer::_on_admission_result));
  (void)calls.on("client_snapshot", from_server(&QuovaMultiplayer::_on_snapshot));
  (void)calls.on("client_delta", from_server(&QuovaMultiplayer::_on_delta));
  (void)calls.on("client_reliable_event", from_server(&QuovaMultiplayer::_on_event));
  (void)calls.on("client_pong", from_server(&QuovaMultiplayer::_on_pong));
}

// Builds the ENet endpoint, stores the opened transport in the link and routes its signals into
// the connection steps. Success means only that connecting has begun: admission waits for
// peer_connected from the server, and a later failure arrives as a signal that schedules a
// reconnect.
Error QuovaMultiplayer::_open_transport(const ServerAddress& address) {
  Connector* connector = tree() ? tree()->connector() : nullptr;
  if (!connector) return Error::unavailable;
  Endpoint e;
  e.kind = TransportKind::enet;
  e.host = address.host;
  e.port = address.port;
  e.channels = CHANNEL_COUNT;
  e.limits.max_packet_bytes = wire_limit(_config.max_packet_bytes);
  // Raises the queue limit to four full-size packets when the endpoint's own default is lower, and
  // never reduces it. At the default packet limit that floor is 4 * 196864 = 787456 bytes.
  e.limits.max_queued_bytes =
      std::max<std::size_t>(e.limits.max_queued_bytes, 4 * wire_limit(_config.max_packet_bytes));
  auto opened = connector->connect(e);
  // A failed result that still carries Error::ok becomes Error::failed, so the caller can't take
  // ok for an open transport.
  if (!opened.ok()) return opened.error() == Error::ok ? Error::failed : opened.error();
  _link->transport = std::move(opened).value();
  PacketTransport& t = *_link->transport;
  t.peer_connected.connect(this, [this](int peer) {
    if (peer == SERVER_PEER_ID) _on_transport_connected();
  });
  t.connection_failed.connect(
      this, [this](DisconnectReason) { _schedule_reconnect("connection_failed"); });
  t.peer_disconnected.connect(
      this, [this](int, DisconnectReason) { _schedule_reconnect("server_disconnected"); });
  _link->calls.set_max_packet_bytes(wire_limit(_config.max_packet_bytes));
  _link->calls.set_transport(&t);
  return Error::ok;
}

void QuovaMultiplayer::_on_transport_connected() {
  _transport_connected = true;
  connection_state_changed.emit("transport_connected", json_string(_link->allocation, "lobby_id"));
  _send_admission();
}

// Needs the ticket, the allocation id and the resume token together; if one is empty, nothing is
// sent and a reconnect is scheduled. The resume token fills both allocation_token and
// resume_token.
void QuovaMultiplayer::_send_admission() {
  if (_pending_ticket.empty() || _pending_allocation_id.empty() || _resume_token.empty()) {
    return _schedule_reconnect("admission_missing_credentials");
  }
  admission_state_changed.emit("verifying", _pending_allocation_id);
  Json request = {{"ticket", _pending_ticket},         {"allocation_id", _pending_allocation_id},
                  {"allocation_token", _resume_token}, {"resume_token", _resume_token},
                  {"game", _config.game_key},          {"protocol", _config.protocol_version},
                  {"environment", _config.environment}};
  // A reliable send that cannot queue leaves the server to time the admission out.
  (void)_link->calls.call(SERVER_PEER_ID, "server_admission", request);
}

// Acceptance opens the _admitted gate that the snapshot, delta, event and pong handlers test, and
// clears the back-off, so the next interruption counts attempts from the start. A refusal goes to
// the reconnect path with its reason, for example "admission_rejected:unknown" when the server
// gives none.
void QuovaMultiplayer::_on_admission_result(const Json& result) {
  if (!json_bool(result, "ok")) {
    std::string reason = json_string(result, "reason");
    return _schedule_reconnect("admission_rejected:" + (reason.empty() ? "unknown" : reason));
  }
  _admitted = true;
  reconnect_attempt = 0;
  reconnect_next_at_ms = 0;
  // The reset wipes all the metrics, so the reconnect count is carried across it by hand and
  // outlives each admission.
  int64_t reconnects = metrics.reconnects;
  metrics.reset();
  metrics.reconnects = reconnects;
  // An accepted ticket is dropped, so another admission needs a new one; without it
  // _send_admission schedules a reconnect. The allocation id stays, as the fallback for the signal
  // below.
  _pending_ticket.clear();
  std::string id = json_string(result, "allocation_id");
  admission_state_changed.emit("accepted", id.empty() ? _pending_allocation_id : id);
  connection_state_changed.emit("ready", json_string(_link->allocation, "lobby_id"));
}

void QuovaMultiplayer::_send_ping() {
  ++_ping_counter;
  int64_t now = _now_ms();
  // The send time is kept locally, so _on_pong measures the round trip on this clock alone and
  // ignores any time the server echoes.
  _link->pings.emplace_back(_ping_counter, now);
  metrics.record_ping_sent();
  // Unreliable: a ping that cannot queue is as good as lost, and counts as lost.
  (void)_link->calls.call(SERVER_PEER_ID, "server_ping",
                          {{"sequence", _ping_counter}, {"client_time_ms", now}});
  while (_link->pings.size() > MAX_PINGS_IN_FLIGHT) _link->pings.pop_front();
}

void QuovaMultiplayer::_on_pong(const Json& pong) {
  if (!_admitted) return;
  int64_t sequence = json_int(pong, "sequence", -1);
  auto& pings = _link->pings;
  auto it = std::find_if(pings.begin(), pings.end(),
                         [sequence](const auto& p) { return p.first == sequence; });
  // Unknown sequences end here: a pong without one reads as -1, a second pong finds its entry
  // already erased, and a ping pushed out of the full queue stays counted as lost.
  if (it == pings.end()) return;
  int64_t round_trip = _now_ms() - it->second;
  pings.erase(it);
  metrics.record_pong(static_cast<double>(round_trip), sequence);
  _emit_metrics();
}

std::size_t QuovaMultiplayer::pings_in_flight() const {
  return _link->pings.size();
}

int64_t QuovaMultiplayer::send_input(const Json& input) {
  if (!is_ready_for_gameplay()) return -1;
  // Numbers are taken before the size check, so a skipped input leaves a gap in the sequence the
  // server sees.
  ++input_sequence;
  metrics.record_sent();
  Json packet = {{"sequence", input_sequence},
                 {"tick", local_tick},
                 {"input", input},
                 {"resume", _resume_token}};
  if (_within_limit(packet)) {
    // Unreliable: an input that cannot queue is lost like one the network drops.
    (void)_link->calls.call(SERVER_PEER_ID, "server_input", packet);
  }
  return input_sequence;
}

bool QuovaMultiplayer::send_reliable_event(const Json& event) {
  if (!is_ready_for_gameplay() || !_within_limit(event)) return false;
  return _link->calls.call(SERVER_PEER_ID, "server_reliable_event", event) == Error::ok;
}

// Measures the JSON text, not the encoded bytes, and applies to outgoing and incoming records
// alike. A record of exactly max_packet_bytes passes.
bool QuovaMultiplayer::_within_limit(const Json& record) const {
  return json_text(record).size() <= static_cast<std::size_t>(_config.max_packet_bytes);
}

// Snapshots and deltas share one high-water mark. After 10, a packet with 9 is refused, while
// another 10 passes, so a snapshot and a delta of the same state both get through. A packet
// without a sequence passes and leaves the mark alone.
bool QuovaMultiplayer::_is_fresh(const Json& state_packet) {
  int64_t sequence = json_int(state_packet, "state_sequence", -1);
  if (sequence < 0) return true;
  if (sequence < _last_state_sequence) return false;
  _last_state_sequence = std::max(_last_state_sequence, sequence);
  return true;
}

// Snapshots, deltas and events are records: anything but an object is refused with the rest.
void QuovaMultiplayer::_on_snapshot(const Json& snapshot) {
  // _is_fresh comes last because it moves the mark: a packet refused by an earlier test must not
  // make later ones look stale.
  if (!_admitted || !snapshot.is_object() || !_within_limit(snapshot) || !_is_fresh(snapshot)) {
    return;
  }
  // Stored before the signals go out, so a listener that calls interpolation_pair already finds
  // it.
  _link->snapshots.push_back(snapshot);
  while (_link->snapshots.size() > MAX_SNAPSHOTS) _link->snapshots.pop_front();
  authoritative_snapshot_received.emit(snapshot);
  // An acknowledgement of 0 still asks for reconciliation; only a missing or negative one doesn't.
  int64_t ack = json_int(snapshot, "ack_input_sequence", -1);
  if (ack >= 0) reconciliation_requested.emit(snapshot, ack);
}

void QuovaMultiplayer::_on_delta(const Json& delta) {
  if (!_admitted || !delta.is_object() || !_within_limit(delta) || !_is_fresh(delta)) return;
  // packet_sequence feeds the loss figure and is separate from the state_sequence that decides
  // freshness. Deltas aren't buffered, so interpolation works on snapshots alone.
  metrics.record_state_packet(json_int(delta, "packet_sequence", -1));
  _emit_metrics();
  authoritative_delta_received.emit(delta);
}

void QuovaMultiplayer::_on_event(const Json& event) {
  if (!_admitted || !event.is_object() || !_within_limit(event)) return;
  reliable_event_received.emit(event);
}

std::size_t QuovaMultiplayer::snapshot_count() const {
  return _link->snapshots.size();
}

const Json& QuovaMultiplayer::snapshot_at(std::size_t index) const {
  return _link->snapshots.at(index);
}

// Takes the last snapshot before the first one later than the target, and that later one. With
// snapshots at 1000, 1050 and 1100, a render time of 1170 and a delay of 100, the target is 1070:
// the pair is 1050 and 1100, and alpha is 20 / 50 = 0.4.
Json QuovaMultiplayer::interpolation_pair(int64_t render_time_ms, int64_t delay_ms) const {
  const auto& buffer = _link->snapshots;
  int64_t target = render_time_ms - delay_ms;
  const Json* older = nullptr;
  const Json* newer = nullptr;
  for (const Json& s : buffer) {
    if (json_int(s, "server_time_ms", 0) <= target) {
      older = &s;
    } else {
      newer = &s;
      break;
    }
  }
  // Outside the buffered range both ends become the same snapshot, the first or the last, so alpha
  // stays 0 and nothing is extrapolated. An empty buffer gives two empty objects.
  if (!older && !buffer.empty()) older = &buffer.front();
  if (!newer && !buffer.empty()) newer = &buffer.back();
  auto has_time = [](const Json* s) {
    return s && s->contains("server_time_ms") && json_is_number((*s)["server_time_ms"]);
  };
  // In floating point: times from the server may lie anywhere in the integer range.
  double t = static_cast<double>(target);
  // A missing time on either side also ends in alpha 0: an untimed older one takes the target
  // itself, an untimed newer one takes the older time.
  double older_time = has_time(older) ? static_cast<double>(json_int(*older, "server_time_ms")) : t;
  double newer_time =
      has_time(newer) ? static_cast<double>(json_int(*newer, "server_time_ms")) : older_time;
  double alpha = 0.0;
  if (newer_time > older_time) {
    alpha = std::clamp((t - older_time) / (newer_time - older_time), 0.0, 1.0);
  }
  return {{"older", older ? *older : Json::object()},
          {"newer", newer ? *newer : Json::object()},
          {"alpha", alpha}};
}
