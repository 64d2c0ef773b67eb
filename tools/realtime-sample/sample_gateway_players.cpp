/*
 * Takes WebSocket peers from connection to departure and passes on the traffic of those admitted.
 * An opened peer waits in _pending with a deadline, is in _in_flight while its ticket is checked,
 * and then moves to _admitted; _drops holds peers to be closed a little later. process must run
 * regularly, since it enforces both kinds of deadline and reports the player count to the
 * dedicated server. The maps use the gateway's own peer ids, while the signals and send methods
 * use negated keys.
 */
#include "sample_gateway_players.h"

#include <vector>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_server_admission_client.h"
#include "sdk/quova_websocket_gateway.h"

SampleGatewayPlayers::SampleGatewayPlayers(QuovaDedicatedServer& server)
    : Node("GatewayPlayers"), _server(server) {}

SampleGatewayPlayers::~SampleGatewayPlayers() = default;

int64_t SampleGatewayPlayers::_now() const {
  return tree()->clock().ticks_msec();
}

void SampleGatewayPlayers::ready() {
  const auto& c = _server.config();
  _admission = emplace_child<QuovaServerAdmissionClient>("GatewayAdmission");
  Json admission = Json::object();
  admission["api_base_url"] = c.registry_api_base_url;
  admission["server_id"] = c.server_id;
  admission["server_auth_secret"] = c.server_auth_secret;
  _admission->configure(admission);
  _admission->admission_accepted.connect(
      this, [this](int64_t peer, const Json& claims) { _on_verified(peer, claims); });
  _admission->admission_rejected.connect(this, [this](int64_t peer, const std::string& why) {
    _in_flight.erase(static_cast<int>(peer));
    _refuse(static_cast<int>(peer), why);
  });

  _gateway = emplace_child<QuovaWebSocketGateway>("Gateway");
  Json limits = Json::object();
  limits["max_packet_bytes"] = c.max_packet_bytes;
  _gateway->configure(limits);
  _gateway->peer_opened.connect(
      this, [this](int peer) { _pending[peer] = _now() + _server.ADMISSION_TIMEOUT_MS; });
  _gateway->peer_closed.connect(this, [this](int peer) { _on_closed(peer); });
  _gateway->admission_requested.connect(
      this, [this](int peer, const Json& payload) { _on_admission(peer, payload); });
  _gateway->input_received.connect(this, [this](int peer, const Json& packet) {
    // Packets from a peer not yet admitted, or above the limit, are dropped without an answer and
    // do not affect its admission.
    if (_admitted.count(peer) && _server.within_packet_limit(packet)) {
      input_received.emit(key_of(peer), packet);
    }
  });
  _gateway->reliable_event_received.connect(this, [this](int peer, const Json& event) {
    if (_admitted.count(peer) && _server.within_packet_limit(event)) {
      event_received.emit(key_of(peer), event);
    }
  });
  _gateway->ping_received.connect(this, [this](int peer, const Json& ping) {
    if (_admitted.count(peer)) (void)_gateway->send_pong(peer, ping);
  });
}

Error SampleGatewayPlayers::start(int port, const std::string& bind_address) {
  // The gateway is created in ready, so this node must have entered the tree before it can listen.
  if (!_gateway) return Error::unconfigured;
  return _gateway->start(port, bind_address);
}

void SampleGatewayPlayers::_on_admission(int peer, const Json& payload) {
  // This peer has already had its refusal or notice and is only waiting to be closed.
  if (_drops.count(peer)) return;
  if (_server.is_draining()) return _refuse(peer, "server_draining");
  // Refusing an admitted peer also removes it from play: _refuse erases its claims and raises
  // player_left.
  if (_admitted.count(peer)) return _refuse(peer, "duplicate_admission");
  // A repeated request is ignored while the first is being checked; the first one's result
  // decides.
  if (_in_flight.count(peer)) return;
  if (!_server.within_packet_limit(payload)) return _refuse(peer, "admission_payload_too_large");
  _in_flight.insert(peer);
  Error started = _admission->verify(peer, payload);
  // If the rejection signal was raised inside verify, the peer has been refused and its mark is
  // gone, so it is not refused twice.
  if (started != Error::ok && _in_flight.count(peer)) {
    _in_flight.erase(peer);
    _refuse(peer, "admission_request_" + std::to_string(error_number(started)));
  }
}

void SampleGatewayPlayers::_on_verified(int64_t request, const Json& claims) {
  int peer = static_cast<int>(request);
  _in_flight.erase(peer);
  _pending.erase(peer);
  // Asked again because a drain may have begun while the ticket was being checked.
  if (_server.is_draining()) return _refuse(peer, "server_draining");
  // The peer may have left or passed its deadline in the meantime; a late acceptance does not
  // bring it back.
  if (!_gateway->has_peer(peer) || _drops.count(peer)) return;
  // Entered before player_admitted is raised, because the send methods return false for peers not
  // in this map and a listener may send at once.
  _admitted[peer] = claims;
  Json result = Json::object();
  result["ok"] = true;
  result["allocation_id"] = json_string(claims, "allocation_id");
  result["account_id"] = json_int(claims, "account_id");
  result["lobby_id"] = json_string(claims, "lobby_id");
  result["server_id"] = _server.config().server_id;
  result["protocol_version"] = _server.config().protocol_version;
  (void)_gateway->send_admission_result(peer, result);
  player_admitted.emit(key_of(peer), claims);
}

void SampleGatewayPlayers::_refuse(int peer, const std::string& reason) {
  _pending.erase(peer);
  _in_flight.erase(peer);
  // Noted before the claims are gone, so player_left is raised only for peers that player_admitted
  // had announced.
  bool was_admitted = _admitted.erase(peer) > 0;
  Json result = Json::object();
  result["ok"] = false;
  result["reason"] =
      std::string(utf8_prefix(reason, QuovaDedicatedServer::MAX_REFUSAL_REASON_CHARS));
  if (_gateway->has_peer(peer)) {
    (void)_gateway->send_admission_result(peer, result);
    // The closing is delayed so that the refusal just sent can reach the player first.
    _drops[peer] = _now() + QuovaDedicatedServer::REFUSAL_DROP_DELAY_MS;
  }
  if (was_admitted) player_left.emit(key_of(peer));
}

void SampleGatewayPlayers::_on_closed(int peer) {
  _pending.erase(peer);
  _in_flight.erase(peer);
  _drops.erase(peer);
  auto it = _admitted.find(peer);
  // Peers that were never admitted, or that _refuse already removed, end here, so player_left is
  // not raised a second time.
  if (it == _admitted.end()) return;
  // Copied out first, since erasing the entry destroys the claims it is read from.
  std::string allocation = json_string(it->second, "allocation_id");
  _admitted.erase(it);
  // A report that cannot start changes nothing for the players here.
  if (!allocation.empty()) (void)_admission->notify_disconnected(allocation);
  player_left.emit(key_of(peer));
}

void SampleGatewayPlayers::process(double) {
  int64_t now = _now();
  // Collected first, because _refuse erases from _pending and would invalidate the iterator of a
  // loop over it.
  std::vector<int> expired;
  for (const auto& [peer, deadline] : _pending) {
    if (now >= deadline) expired.push_back(peer);
  }
  for (int peer : expired) _refuse(peer, "admission_timeout");
  std::vector<int> due;
  for (const auto& [peer, at] : _drops) {
    if (now >= at) due.push_back(peer);
  }
  for (int peer : due) {
    // Erased before the disconnect, which may lead to _on_closed and its own changes to _drops.
    _drops.erase(peer);
    _gateway->disconnect_peer(peer);
  }
  _server.set_external_session_count(admitted_count());
}

bool SampleGatewayPlayers::send_snapshot(int key, const Json& snapshot) {
  // Undoes key_of: key -7 is gateway peer 7. The checks run left to right, so nothing is sent to a
  // peer that is not admitted or in a packet above the limit.
  int peer = -key;
  return _admitted.count(peer) && _server.within_packet_limit(snapshot) &&
         _gateway->send_snapshot(peer, snapshot);
}

bool SampleGatewayPlayers::send_delta(int key, const Json& delta) {
  int peer = -key;
  return _admitted.count(peer) && _server.within_packet_limit(delta) &&
         _gateway->send_delta(peer, delta);
}

bool SampleGatewayPlayers::send_reliable_event(int key, const Json& event) {
  int peer = -key;
  return _admitted.count(peer) && _server.within_packet_limit(event) &&
         _gateway->send_reliable_event(peer, event);
}

void SampleGatewayPlayers::disconnect(int key, const std::string& reason) {
  int peer = -key;
  if (!_admitted.count(peer)) return;
  Json notice = Json::object();
  notice["type"] = "disconnect_notice";
  notice["reason"] =
      std::string(utf8_prefix(reason, QuovaDedicatedServer::MAX_NOTICE_REASON_CHARS));
  (void)_gateway->send_reliable_event(peer, notice);
  // The peer stays in _admitted during the delay; its removal, the report and player_left follow
  // in _on_closed.
  _drops[peer] = _now() + QuovaDedicatedServer::DISCONNECT_DROP_DELAY_MS;
}
