#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/signal.h"

// How a packet travels. Stream transports (WebSocket) deliver everything reliably and in order.
enum class Delivery { reliable, unreliable_ordered, unreliable };

enum class LinkStatus { disconnected, connecting, connected };

// Why a connection never came up, or why it ended.
enum class DisconnectReason {
  timed_out,       // no answer in time: the handshake, or a link that went silent
  refused,         // the other end turned the connection down (full, wrong protocol, no listener)
  closed_by_peer,  // the other end closed it
  closed_locally,  // this end closed it (disconnect_peer)
  over_limit,      // one end went past a packet-size or queue limit and was dropped
  resolve_failed,  // the host name could not be looked up
  network_error,   // anything else the network reported (reset, TLS failure, ...)
};
std::string_view disconnect_reason_name(DisconnectReason reason);

struct Packet {
  int peer_id = 0;
  int channel = 0;
  std::string data;
};

// On a client the server is always this peer.
inline constexpr int SERVER_PEER_ID = 1;
// send() to this id reaches every connected peer.
inline constexpr int ALL_PEERS = 0;

// A packet host: a server with many peers, or a client whose one peer is the server.
//
// Nothing runs in the background. The owner calls poll() once per frame; poll() does the network
// work, measures time-outs on the Clock given at creation, and is the only place where events are
// raised. Received packets wait in a bounded queue until taken. What send() queues goes out at
// the next flush() or poll(); the frame loop flushes after the nodes have run, so a packet sent
// during a frame leaves in that frame. A handler may close() the transport, or destroy it: the
// signal and the event queue stop their rounds when their owner is gone, and every transport
// raises its events as the last step of poll(), touching nothing of itself afterwards. A new
// transport must keep that order for destroying from a handler to stay safe.
class PacketTransport {
 public:
  virtual ~PacketTransport() = default;

  virtual void poll() = 0;
  // Hands what send() queued to the network now. Raises no events.
  virtual void flush() = 0;
  virtual bool is_server() const = 0;
  // A server is connected while it listens; a client while its link to the server is up.
  virtual LinkStatus status() const = 0;
  // Channels that keep their own order. A stream transport has one and ignores the channel of
  // a send.
  virtual int channel_count() const = 0;

  virtual int available_packets() const = 0;
  virtual std::optional<Packet> take_packet() = 0;

  // Queues one packet. Fails (without queuing) for an unknown peer, a bad channel, a packet
  // larger than the transport's limit or a peer whose outgoing queue is full.
  virtual Error send(int peer_id, std::string_view data, int channel = 0,
                     Delivery delivery = Delivery::reliable) = 0;
  // Queues the same packet for each of the peers, as send() does one by one, but a transport
  // that can shares one copy of it among them. Returns the last failure; the other peers still
  // get it. failed, when given, receives the peers it could not be queued for.
  virtual Error send_many(const std::vector<int>& peer_ids, std::string_view data, int channel = 0,
                          Delivery delivery = Delivery::reliable,
                          std::vector<int>* failed = nullptr) {
    Error result = Error::ok;
    for (int id : peer_ids) {
      Error e = send(id, data, channel, delivery);
      if (e == Error::ok) continue;
      result = e;
      if (failed) failed->push_back(id);
    }
    return result;
  }

  // The owner has accepted the peer's hello. A server that keeps a separate, small share of
  // places for connections not admitted yet (see its options) counts the peer as a player from
  // now on: it is never pushed out for a newcomer. Other transports have nothing to do.
  virtual void mark_admitted(int peer_id) { (void)peer_id; }

  // The descriptors that turn readable when traffic for this transport arrives, for a frame
  // loop that waits on them instead of sleeping (SceneTree::add_traffic_pump). A transport
  // without any adds none.
  virtual void wait_handles(std::vector<int>& handles) const { (void)handles; }

  virtual bool has_peer(int peer_id) const = 0;
  virtual std::vector<int> peer_ids() const = 0;
  // now: the peer is dropped at once; otherwise once what is queued for it has been sent.
  // has_peer() is false from this call on; peer_disconnected (closed_locally) follows in a later
  // poll().
  virtual void disconnect_peer(int peer_id, bool now = false) = 0;
  // Drops every peer and stops listening or connecting. No events follow.
  virtual void close() = 0;

  Signal<int> peer_connected;
  Signal<int, DisconnectReason> peer_disconnected;
  // A client whose connection never came up.
  Signal<DisconnectReason> connection_failed;
};
