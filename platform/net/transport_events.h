#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/net/packet_transport.h"

// The events of one transport, queued where the network work finds them and raised together
// from poll(), so that no handler runs inside the transport's own bookkeeping.
//
// Delivery stops at once when a handler closes the transport (clear()), so no handler runs for a
// transport that was told to be quiet, nor for one whose queue is gone with it.
class TransportEvents {
 public:
  void connected(int peer_id) { _queue.push_back({Kind::connected, peer_id, {}}); }
  void disconnected(int peer_id, DisconnectReason reason) {
    _queue.push_back({Kind::disconnected, peer_id, reason});
  }
  void failed(DisconnectReason reason) { _queue.push_back({Kind::failed, 0, reason}); }

  // Forgets what is queued and ends a delivery in progress.
  void clear();
  bool empty() const { return _queue.empty(); }

  // Raises the queued events on the transport's signals, in the order they were queued. Events
  // queued by the handlers wait for the next call.
  void deliver(PacketTransport& transport);

 private:
  enum class Kind { connected, disconnected, failed };
  struct Event {
    Kind kind;
    int peer_id;
    DisconnectReason reason;
  };

  std::vector<Event> _queue;
  // Lives as long as the queue; its value changes on every clear().
  std::shared_ptr<uint64_t> _generation = std::make_shared<uint64_t>(0);
};
