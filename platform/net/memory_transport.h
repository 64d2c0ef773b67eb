#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/error.h"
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
  Result<std::unique_ptr<MemoryTransport>> listen(const std::string& name, int max_peers = 32,
                                                  int channels = 1);
  // The connection comes up (or fails, for an unknown name or a full server) one round trip
  // later.
  Result<std::unique_ptr<MemoryTransport>> connect(const std::string& name, int channels = 1);

  // Packets (and connects, disconnects) on their way.
  int in_flight() const;

  struct State;

 private:
  std::shared_ptr<State> _state;
};

class MemoryTransport final : public PacketTransport {
 public:
  ~MemoryTransport() override;

  void poll() override;
  bool is_server() const override;
  LinkStatus status() const override;
  int channel_count() const override;
  int available_packets() const override;
  std::optional<Packet> take_packet() override;
  Error send(int peer_id, std::string_view data, int channel = 0,
             Delivery delivery = Delivery::reliable) override;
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
