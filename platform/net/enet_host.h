#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/core/error.h"
#include "platform/net/packet_transport.h"

class Clock;

struct EnetServerOptions {
  // "*" for every local IPv4 address, or a dotted address.
  std::string bind_address = "*";
  int port = 0;  // 0: a free port, see EnetHost::port()
  int max_peers = 32;
  int channels = 1;
  // Larger packets are neither sent nor accepted.
  std::size_t max_packet_bytes = 1 << 20;
  // Per peer: received packets not yet taken (a peer past it is dropped as a flood) and packets
  // waiting to go out (send() fails past it, so a peer that stops reading cannot grow memory).
  int max_queued_packets = 1024;
  // Per peer, bytes received and not yet taken; a peer past it is dropped as a flood.
  std::size_t max_queued_bytes = 4 << 20;
  // Per peer, received packets not yet taken, when lower than max_queued_packets: about what a
  // second of the room server's rate window (90 packets) lets through, so a flooder is dropped
  // after a handful of frames instead of filling the queue for everyone.
  int max_received_packets = 96;
  // Connected peers not admitted yet (mark_admitted()), and of those from one address (0: no
  // cap). 0: no separate share, every peer counts as admitted once connected. With a share, a
  // newcomer past it, or past max_peers, takes the place of the oldest peer not admitted yet
  // connected for at least unadmitted_grace_ms, silent ones first, or is refused; a silent
  // peer takes no place in the share until then; admitted peers never give way.
  int max_unadmitted_peers = 0;
  int max_unadmitted_per_address = 0;
  int unadmitted_grace_ms = 2000;
  // A connection attempt that has not completed by then is dropped, freeing its slot.
  int handshake_timeout_ms = 5000;
  // A peer asked to leave after its queue is given this long before it is dropped outright.
  int disconnect_timeout_ms = 3000;
  // The UDP socket's kernel buffers: a 30 fps server must hold a frame's worth of large states.
  int socket_buffer_bytes = 4 << 20;
};

struct EnetClientOptions {
  // An IPv4 address, or a name looked up during the first polls (IPv4 answers only). A lookup
  // that fails raises connection_failed with resolve_failed; the connect time-out covers it.
  std::string host;
  int port = 0;
  int channels = 1;
  std::size_t max_packet_bytes = 1 << 20;
  int max_queued_packets = 1024;
  std::size_t max_queued_bytes = 4 << 20;
  // Measured on the Clock; the connection fails when it is not up by then.
  int connect_timeout_ms = 10000;
  int disconnect_timeout_ms = 3000;
  // The local IPv4 address to send from; empty: any.
  std::string bind_address{};
};

// Reliable UDP over ENet. Peer ids on a server start at 2 and are never reused by that host; on a
// client the server is SERVER_PEER_ID. Channels are 0 .. channels-1. Without a share for peers
// not admitted yet ENet has no refusal: a client of a full server times out; with one, the server
// keeps spare slots and a refused client hears `refused`.
//
// Received packets wait per peer and are taken one peer at a time in turn. On a server, what a
// peer sent and was not taken goes with the peer when it leaves; on a client the server's last
// packets stay to be taken. The packet throttle is held open: ENet would otherwise narrow the
// send window on the jitter of a frame-paced server and stall large states.
class EnetHost final : public PacketTransport {
 public:
  static Result<std::unique_ptr<EnetHost>> create_server(const Clock& clock,
                                                         const EnetServerOptions& options);
  static Result<std::unique_ptr<EnetHost>> create_client(const Clock& clock,
                                                         const EnetClientOptions& options);
  ~EnetHost() override;

  // The local port the host is bound to.
  int port() const;
  // Connection attempts the server has answered that have not completed yet.
  int pending_handshakes() const;
  // Round-trip time to a peer in milliseconds as ENet measures it; -1 for an unknown peer.
  int round_trip_ms(int peer_id) const;

  void poll() override;
  void flush() override;
  bool is_server() const override;
  LinkStatus status() const override;
  int channel_count() const override;
  int available_packets() const override;
  std::optional<Packet> take_packet() override;
  Error send(int peer_id, std::string_view data, int channel = 0,
             Delivery delivery = Delivery::reliable) override;
  // One ENet packet, counted by reference, goes to every peer.
  Error send_many(const std::vector<int>& peer_ids, std::string_view data, int channel = 0,
                  Delivery delivery = Delivery::reliable,
                  std::vector<int>* failed = nullptr) override;
  void mark_admitted(int peer_id) override;
  void wait_handles(std::vector<int>& handles) const override;
  bool has_peer(int peer_id) const override;
  std::vector<int> peer_ids() const override;
  void disconnect_peer(int peer_id, bool now = false) override;
  void close() override;

  struct Impl;

 private:
  explicit EnetHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> _impl;
};
