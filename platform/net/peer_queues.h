#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/net/packet_transport.h"

// Received packets held per peer and handed out one peer at a time, in turn, so a peer that
// sends a lot delays only its own packets. Each peer's share is bounded; a peer's storage goes
// with it. Plain bookkeeping without sockets, so the receive path's limits can be tested and
// fuzzed alone.
class PeerQueues {
 public:
  enum class Push { kept, unknown_peer, over_limit };

  PeerQueues(int max_packets_per_peer, std::size_t max_bytes_per_peer)
      : _max_packets(max_packets_per_peer), _max_bytes(max_bytes_per_peer) {}

  void add_peer(int peer_id);
  // Forgets the peer and drops what it sent that was not taken yet.
  void remove_peer(int peer_id);
  // A peer that said goodbye: what it sent before stays to be taken (then it is forgotten),
  // nothing more is kept from it. Only the latest MAX_RETIRED such peers keep their packets, so
  // a sender that keeps coming back and leaving cannot pile them up.
  void retire_peer(int peer_id);
  static constexpr std::size_t MAX_RETIRED = 64;
  bool has_peer(int peer_id) const { return _peers.count(peer_id) > 0; }
  // A packet past the peer's share is not kept: the caller treats the peer as a flood.
  Push push(int peer_id, int channel, std::string data);
  // The next peer in turn gives its oldest packet.
  std::optional<Packet> take();
  void clear();

  int size() const { return _packets; }
  std::size_t bytes() const { return _bytes; }
  int queued(int peer_id) const;
  std::size_t peer_count() const { return _peers.size(); }
  // Peers with packets waiting, in the order they will be read.
  std::size_t waiting_peers() const { return _turns.size(); }

 private:
  struct Queue {
    std::deque<Packet> packets;
    std::size_t bytes = 0;
    bool retired = false;
  };

  int _max_packets;
  std::size_t _max_bytes;
  std::unordered_map<int, Queue> _peers;
  // Each peer with packets waiting appears here once.
  std::deque<int> _turns;
  std::deque<int> _retired;  // oldest first
  int _packets = 0;
  std::size_t _bytes = 0;
};
