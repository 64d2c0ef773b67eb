#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/net/packet_transport.h"

class Clock;

enum class TransportKind { enet, websocket, memory };

// The bounds a transport keeps, whatever its kind; each backend maps them onto its own options.
struct TransportLimits {
  // Largest packet sent or accepted (a WebSocket's largest message).
  std::size_t max_packet_bytes = 1 << 20;
  // Per peer: packets waiting to go out (send() fails past it) and received packets not yet
  // taken.
  int max_queued_packets = 1024;
  // Per peer: received bytes not yet taken, and for a WebSocket also bytes waiting to go out.
  std::size_t max_queued_bytes = 4 << 20;
  // A connection that is not up by then fails (a client) or is dropped (a server).
  int handshake_timeout_ms = 10000;
  // The peers a server admits.
  int max_peers = 32;
  // A server's connections not admitted yet (PacketTransport::mark_admitted), and of those from
  // one address; 0: no separate share (every peer counts as admitted) and no cap per address.
  // With a share a newcomer takes the place of the oldest stranger rather than being refused.
  int max_unadmitted_peers = 0;
  int max_unadmitted_per_address = 0;
};

// Where a connection goes, or where a server listens.
// Every member has a default, so a designated initializer names only what it sets.
struct Endpoint {
  TransportKind kind = TransportKind::enet;
  // ENet: the address or name to reach, or the address to bind ("" or "*": every local IPv4
  // address). WebSocket server: the address to bind ("": 127.0.0.1). Memory: the network name.
  std::string host{};
  int port = 0;
  // WebSocket client: ws://host[:port]/path or wss://host[:port]/path.
  std::string url{};
  // WebSocket: the one subprotocol offered or accepted.
  std::string subprotocol{};
  int channels = 1;
  TransportLimits limits{};
};

// Opens packet transports from endpoints, so that a component that connects or listens runs
// over real sockets in the product and over an in-memory network in tests.
class Connector {
 public:
  virtual ~Connector() = default;
  // A client transport, connecting; its events tell how that ends.
  virtual Result<std::unique_ptr<PacketTransport>> connect(const Endpoint& endpoint) = 0;
  // A server transport, listening.
  virtual Result<std::unique_ptr<PacketTransport>> listen(const Endpoint& endpoint) = 0;
};

// The platform's own: ENet and WebSocket natively. A memory endpoint is unavailable there.
std::unique_ptr<Connector> make_platform_connector(const Clock& clock);

// Names of endpoints on an in-memory network: a listener takes "enet://HOST:PORT" or
// "ws://HOST:PORT" (HOST "*" for every address), a memory endpoint its host. A connection tries
// the exact address, then the same port on "*".
std::string memory_listen_name(const Endpoint& endpoint);
std::vector<std::string> memory_connect_names(const Endpoint& endpoint);
