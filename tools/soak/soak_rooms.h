#pragma once

// The good players of the soak: rooms that keep the published pace over one transport each, and
// the figures they see (relay latency, deliveries, whether the room held).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/connector.h"
#include "platform/net/packet_transport.h"
#include "tools/soak/soak_site.h"

namespace soak {

int64_t now_ns();

// Where the room server listens, as a game reaches it.
struct ServerAddress {
  int udp_port = 0;
  int ws_port = 0;
  Endpoint endpoint(const std::string& transport) const;
};

// What one transport's good players saw in one period.
struct RelayFigures {
  std::vector<double> action_ms;  // guest's send to host's receipt
  std::vector<double> state_ms;   // host's send to a guest's receipt
  int64_t actions_sent = 0;
  int64_t states_sent = 0;
  void clear();
};

struct GoodPlayer {
  std::unique_ptr<PacketTransport> link;
  bool is_host = false;
  bool joined = false;
  std::string trouble;  // why it stopped: the server's error or end text, or the link's loss
  int64_t next_send_ns = 0;
  int64_t next_ping_ns = 0;
  int64_t last_heard_ns = 0;
};

// Runs everything else while one player waits; the soak keeps its other clients going.
using Pump = std::function<void()>;

// Connects, says hello and waits for "joined" (and, for a guest, the room's state) up to the
// deadline. False with the reason in `trouble`.
bool admit(GoodPlayer& p, Connector& connector, const Endpoint& to, const std::string& hello,
           int64_t deadline_ns, const Pump& pump);

class GoodRoom {
 public:
  GoodRoom(std::string transport, std::size_t state_bytes, int64_t action_every_ms)
      : _transport(std::move(transport)),
        _state_bytes(state_bytes),
        _action_every_ns(action_every_ms * 1'000'000) {}

  // A host account makes a lobby and the guests join it through the site, then everyone
  // connects and is admitted.
  bool open(Site& site, Connector& connector, const ServerAddress& server, const std::string& name,
            int guests, const Pump& pump);
  // Reads, times and sends on the cadence. A room that lost a player, or got "error" or
  // "ended", is broken from then on.
  void step(int64_t now, RelayFigures& figures);
  void close();

  const std::string& transport() const { return _transport; }
  bool broken() const { return !_trouble.empty(); }
  const std::string& trouble() const { return _trouble; }

 private:
  void _read(GoodPlayer& p, int64_t now, RelayFigures& figures);
  void _send(GoodPlayer& p, int64_t now, RelayFigures& figures);

  std::string _transport;
  std::size_t _state_bytes;
  int64_t _action_every_ns;
  std::vector<GoodPlayer> _players;  // the host first
  std::string _trouble;
  bool _open = false;  // every player admitted
  int64_t _tick = 0;
};

}  // namespace soak
