#pragma once

// The soak's strangers: clients with no account or a forged one that flood, send garbage, hold
// connections without a hello, or open WebSocket connections and never finish the handshake.
// Each reconnects when the server closes it, so the pressure lasts the whole run.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/connector.h"
#include "tools/soak/soak_rooms.h"

namespace soak {

// How many of each kind run.
struct HostileMix {
  int flood = 0;         // ENet, packets as fast as the link takes them, reconnecting every 5 s
  int garbage = 0;       // both transports: bytes that are not JSON, again and again
  int forged = 0;        // both transports: hellos with made-up tickets
  int held_enet = 0;     // ENet connections that never say hello
  int held_ws = 0;       // WebSocket connections, handshake done, that never say hello
  int half_open_ws = 0;  // TCP connections to the WebSocket port that send nothing
  int slowloris = 0;     // WebSocket handshakes sent a byte a second

  // "flood=2,garbage=4": unknown names or numbers below 0 make it false.
  bool parse(const std::string& text);
  std::string describe() const;
};

class Stranger {
 public:
  virtual ~Stranger() = default;
  virtual void step(int64_t now) = 0;
};

class Strangers {
 public:
  Strangers(const HostileMix& mix, Connector& connector, const ServerAddress& server);
  ~Strangers();
  void step(int64_t now);
  // "error" texts the strangers were sent, by text, since the last call.
  std::map<std::string, int64_t> take_refusals();
  int64_t take_packets_sent();

 private:
  std::vector<std::unique_ptr<Stranger>> _all;
  std::map<std::string, int64_t> _refusals;
  int64_t _packets_sent = 0;
};

}  // namespace soak
