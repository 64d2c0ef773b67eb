#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/error.h"
#include "platform/net/connector.h"
#include "platform/net/packet_transport.h"

class Clock;

// What a link does to packets. Loss and duplication touch only unreliable packets, as on a real
// reliable-UDP link; reliable packets are only delayed, and stay in order per channel.
struct LinkConditions {
  double loss = 0.0;         // share of unreliable packets that never arrive
  double duplication = 0.0;  // share of unreliable packets that arrive twice
  int delay_ms = 0;          // every packet and every connect or disconnect
  int jitter_ms = 0;         // extra random delay for unreliable packets, which may reorder them
};

// The bounds of one end, as the ENet host keeps them.
struct MemoryTransportOptions {
  int channels = 1;
  int max_peers = 32;  // a server's
  // Larger packets are neither sent nor accepted.
  std::size_t max_packet_bytes = 1 << 20;
  // Per peer: packets sent and not yet taken in at the other end (send() fails past it), and
  // received packets not yet taken (a peer past it is dropped as over the limit).
  int max_queued_packets = 1024;
  // Per peer, bytes received and not yet taken; a peer past it is dropped as over the limit.
  std::size_t max_queued_bytes = 4 << 20;
  // Measured on the Clock; a client's connection fails when it is not up by then.
  int connect_timeout_ms = 10000;
  // A link cut for this long is dropped at both ends as timed out; 0: a cut link stays up,
  // silent, until it is restored.
  int cut_timeout_ms = 0;
  // A server's peers not admitted yet (mark_admitted()), as the ENet host keeps them: 0, no
  // separate share; otherwise a newcomer past it or past max_peers takes the place of the oldest
  // such peer connected for unadmitted_grace_ms, silent ones first, or is refused; a silent peer
  // takes no place in the share until then.
  int max_unadmitted_peers = 0;
  int unadmitted_grace_ms = 2000;
};

class MemoryTransport;

// A network inside the process, for deterministic tests of what runs over a PacketTransport:
// servers listen on a name, clients connect to it, and the Clock decides when a packet arrives.
// Randomness comes from the seed alone. The network must outlive its transports.
class MemoryNetwork {
 public:
  explicit MemoryNetwork(const Clock& clock, uint32_t seed = 1);
  ~MemoryNetwork();
  MemoryNetwork(const MemoryNetwork&) = delete;
  MemoryNetwork& operator=(const MemoryNetwork&) = delete;

  void set_conditions(const LinkConditions& conditions);
  // already_in_use when the name is taken.
  Result<std::unique_ptr<MemoryTransport>> listen(const std::string& name,
                                                  const MemoryTransportOptions& options = {});
  // The connection comes up (or is refused, for an unknown name or a full server) one round
  // trip later.
  Result<std::unique_ptr<MemoryTransport>> connect(const std::string& name,
                                                   const MemoryTransportOptions& options = {});
  bool has_listener(const std::string& name) const;

  // Cuts every link to the server listening on the name, and every connection made to it later,
  // until restore(): unreliable packets are lost, everything else waits for the link to return.
  void cut(const std::string& name);
  void restore(const std::string& name);

  // Packets (and connects, disconnects) on their way.
  int in_flight() const;

  struct State;

 private:
  std::shared_ptr<State> _state;
};

class MemoryTransport final : public PacketTransport {
 public:
  ~MemoryTransport() override;

  // Cuts or restores the link to one peer, as MemoryNetwork::cut() does for a whole server.
  void cut_link(int peer_id);
  void restore_link(int peer_id);

  void poll() override;
  void flush() override;
  bool is_server() const override;
  LinkStatus status() const override;
  int channel_count() const override;
  int available_packets() const override;
  std::optional<Packet> take_packet() override;
  Error send(int peer_id, std::string_view data, int channel = 0,
             Delivery delivery = Delivery::reliable) override;
  void mark_admitted(int peer_id) override;
  bool has_peer(int peer_id) const override;
  std::vector<int> peer_ids() const override;
  void disconnect_peer(int peer_id, bool now = false) override;
  void close() override;

  struct Impl;

 private:
  friend class MemoryNetwork;
  explicit MemoryTransport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> _impl;
};

// Opens endpoints of every kind on a MemoryNetwork, so code that connects by endpoint runs
// unchanged in tests. A listener takes the name memory_listen_name() gives; a connection goes to
// the first of memory_connect_names() that has a listener.
class MemoryConnector final : public Connector {
 public:
  // cut_timeout_ms: as in MemoryTransportOptions, for every transport it opens.
  explicit MemoryConnector(MemoryNetwork& network, int cut_timeout_ms = 0)
      : _network(network), _cut_timeout_ms(cut_timeout_ms) {}

  Result<std::unique_ptr<PacketTransport>> connect(const Endpoint& endpoint) override;
  Result<std::unique_ptr<PacketTransport>> listen(const Endpoint& endpoint) override;

 private:
  MemoryNetwork& _network;
  int _cut_timeout_ms;
};
