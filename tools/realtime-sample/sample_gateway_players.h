#pragma once

// The sample's players that come through the loopback WebSocket gateway (browsers behind a
// local proxy). The gateway decides nothing, so this is where they are admitted: by website
// ticket through an admission client of their own, with the dedicated server's rules (a drain,
// a second admission, an oversized request and the 15 s deadline refuse; a refused peer is let go
// 0.15 s later). Admitted players reach the server logic under negative keys, so that they never
// meet an ENet peer id.
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/node.h"
#include "platform/core/signal.h"

class QuovaDedicatedServer;
class QuovaServerAdmissionClient;
class QuovaWebSocketGateway;

class SampleGatewayPlayers : public Node {
 public:
  // The dedicated server gives the configuration, the packet limit and the drain.
  explicit SampleGatewayPlayers(QuovaDedicatedServer& server);
  ~SampleGatewayPlayers() override;

  Error start(int port, const std::string& bind_address);
  static int key_of(int gateway_peer) { return -gateway_peer; }
  static bool is_gateway_key(int key) { return key < 0; }

  bool send_snapshot(int key, const Json& snapshot);
  bool send_delta(int key, const Json& delta);
  bool send_reliable_event(int key, const Json& event);
  void disconnect(int key, const std::string& reason);
  int admitted_count() const { return static_cast<int>(_admitted.size()); }
  QuovaWebSocketGateway* gateway() const { return _gateway; }

  Signal<int, Json> player_admitted;  // key, claims
  Signal<int> player_left;            // key
  Signal<int, Json> input_received;   // key, input packet
  Signal<int, Json> event_received;   // key, event

  void ready() override;
  void process(double delta) override;

 private:
  void _on_admission(int peer, const Json& payload);
  void _on_verified(int64_t peer, const Json& claims);
  void _refuse(int peer, const std::string& reason);
  void _on_closed(int peer);
  int64_t _now() const;

  QuovaDedicatedServer& _server;
  QuovaWebSocketGateway* _gateway = nullptr;
  QuovaServerAdmissionClient* _admission = nullptr;
  std::map<int, int64_t> _pending;  // gateway peer → admission deadline (ms)
  std::set<int> _in_flight;
  std::map<int, Json> _admitted;  // gateway peer → claims
  std::map<int, int64_t> _drops;  // gateway peer → when to close (ms)
};
