#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/signal.h"
#include "platform/net/packet_transport.h"

// Named calls between the two ends of a packet transport. Both ends declare the same table
// (name, channel, delivery); a call carries one record and runs only on the receiving side, where
// its handler learns the sender's peer id. A packet is the MessagePack of [name, record]; it is
// decoded into plain values only, and a packet that does not decode, names an undeclared call,
// arrives on another channel than the call's or is over the size limit is dropped and reported
// through refused_packet.
class PeerCalls {
 public:
  using Handler = std::function<void(int sender, const Json& record)>;

  PeerCalls() = default;
  PeerCalls(const PeerCalls&) = delete;
  PeerCalls& operator=(const PeerCalls&) = delete;

  Error declare(std::string name, int channel, Delivery delivery);
  // Sets the handler of a declared call; a call without a handler is received and ignored.
  Error on(std::string_view name, Handler handler);
  bool is_declared(std::string_view name) const;

  // The transport is not owned. Null detaches it.
  void set_transport(PacketTransport* transport) { _transport = transport; }
  PacketTransport* transport() const { return _transport; }
  void set_max_packet_bytes(std::size_t bytes) { _max_packet_bytes = bytes; }

  // Sends a declared call to one peer, or to every peer with ALL_PEERS.
  Error call(int peer_id, std::string_view name, const Json& record);

  // Polls the transport, then runs the handlers of at most max_packets received calls. Stops
  // early when a handler detaches or replaces the transport. What the handlers send leaves at
  // the transport's next flush.
  void poll(int max_packets = 1 << 30);

  Signal<int> refused_packet;

 private:
  struct Entry {
    int channel = 0;
    Delivery delivery = Delivery::reliable;
    Handler handler;
  };
  void _dispatch(const Packet& packet);

  std::map<std::string, Entry, std::less<>> _calls;
  PacketTransport* _transport = nullptr;
  std::size_t _max_packet_bytes = 1 << 20;
};
