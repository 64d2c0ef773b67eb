#pragma once

// The floor of the relay benchmarks: plain libenet, called directly (not through the project's
// wrapper), doing the room server's relaying with none of its checks: a guest's packet goes to
// its room's host, a host's packet to the room's guests as one shared ENet packet. Peers are
// placed in rooms in the order they connect. The send window is pinned on connect (the
// throttle's deceleration 0), which a bare relay needs for large states: a floor at its best.
#include <enet/enet.h>

#include <cstdint>
#include <vector>

class PlainEnetRelay {
 public:
  PlainEnetRelay(int room_size) : _room_size(room_size) {}
  ~PlainEnetRelay() {
    if (_host) enet_host_destroy(_host);
  }
  PlainEnetRelay(const PlainEnetRelay&) = delete;
  PlainEnetRelay& operator=(const PlainEnetRelay&) = delete;

  bool open(int port, int max_peers) {
    static const bool initialised = enet_initialize() == 0;
    if (!initialised) return false;
    ENetAddress address{};
    enet_address_set_host(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(port);
    _host = enet_host_create(&address, static_cast<size_t>(max_peers), 1, 0, 0);
    return _host != nullptr;
  }

  // Handles every event that is ready, waiting up to `wait_ms` for the first; then flushes.
  // Answers how many packets it relayed.
  int service(enet_uint32 wait_ms) {
    ENetEvent event;
    int relayed = 0;
    while (enet_host_service(_host, &event, wait_ms) > 0) {
      wait_ms = 0;
      if (event.type == ENET_EVENT_TYPE_CONNECT) {
        event.peer->data = reinterpret_cast<void*>(static_cast<intptr_t>(_peers.size()));
        _peers.push_back(event.peer);
        enet_peer_throttle_configure(event.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                     ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
      } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
        relay(event.peer, event.packet);
        ++relayed;
      }
    }
    enet_host_flush(_host);
    return relayed;
  }

  std::size_t peers() const { return _peers.size(); }

 private:
  void relay(ENetPeer* from, ENetPacket* packet) {
    auto index = static_cast<std::size_t>(reinterpret_cast<intptr_t>(from->data));
    std::size_t first = index - index % static_cast<std::size_t>(_room_size);
    if (index == first) {
      for (std::size_t g = first + 1; g < first + _room_size && g < _peers.size(); ++g) {
        enet_peer_send(_peers[g], 0, packet);
      }
    } else {
      enet_peer_send(_peers[first], 0, packet);
    }
    // Sent nowhere (a host alone): nobody else holds it.
    if (packet->referenceCount == 0) enet_packet_destroy(packet);
  }

  int _room_size;
  ENetHost* _host = nullptr;
  std::vector<ENetPeer*> _peers;
};
