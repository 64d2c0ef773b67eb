#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/core/error.h"
#include "platform/net/packet_transport.h"

class Clock;

struct WebSocketServerOptions {
  std::string bind_address = "127.0.0.1";
  int port = 0;  // 0: a free port, see WebSocketServer::port()
  // The one subprotocol accepted; a client that does not offer it is refused at the handshake.
  std::string subprotocol;
  // Largest message accepted (a larger one closes that peer's connection); also the bytes of a
  // peer's received messages waiting to be taken past which reading from it pauses.
  std::size_t inbound_buffer_bytes = 1 << 20;
  // Bytes per peer waiting to be written; send() fails past it.
  std::size_t outbound_buffer_bytes = 1 << 20;
  // Per peer, messages waiting to be written (send() fails past it), and received messages not
  // yet taken (reading from that peer pauses until some are taken). TCP then holds the sender
  // back, so a fast sender costs at most these bounds.
  int max_queued_packets = 128;
  // From the TCP accept to the end of the upgrade, and for a close to complete.
  int handshake_timeout_ms = 10000;
  int max_peers = 1024;
  // Connections accepted but not yet upgraded, in all and from one address (0: no cap per
  // address; behind the local proxy every handshake comes from 127.0.0.1). A newcomer past either
  // takes the place of the oldest such handshake (of its address, when that cap is the one
  // reached) that has waited unadmitted_grace_ms, or is closed at once; so slow handshakes hold
  // their places for the grace only.
  int max_pending_handshakes = 64;
  int max_pending_per_address = 0;
  // Open connections not admitted yet (mark_admitted()), and of those from one address (0: no
  // cap). 0: no separate share, every connection counts as admitted once open. With a share, a
  // newcomer past it, or past max_peers, takes the place of the oldest connection not admitted
  // yet open for at least unadmitted_grace_ms, silent ones first, or is refused at the upgrade
  // (503); a silent one takes no place in the share until then; admitted peers never give way.
  int max_unadmitted_peers = 0;
  int max_unadmitted_per_address = 0;
  int unadmitted_grace_ms = 2000;
  // A connection from this address (the local TLS proxy) is counted under the last address of
  // its X-Forwarded-For header, which the proxy appends; from anywhere else the header is
  // ignored. Empty: never.
  std::string trusted_proxy = "127.0.0.1";
  // Outgoing messages are text frames instead of binary.
  bool text_messages = false;
};

// A WebSocket listener on TCP. Peer ids start at 2 and are never reused by one server. One
// message is one packet, on channel 0.
class WebSocketServer final : public PacketTransport {
 public:
  static Result<std::unique_ptr<WebSocketServer>> listen(const Clock& clock,
                                                         const WebSocketServerOptions& options);
  ~WebSocketServer() override;

  int port() const;
  // Connections accepted whose handshake has not finished.
  int pending_handshakes() const;

  void poll() override;
  void flush() override;
  bool is_server() const override { return true; }
  LinkStatus status() const override;
  int channel_count() const override { return 1; }
  int available_packets() const override;
  std::optional<Packet> take_packet() override;
  Error send(int peer_id, std::string_view data, int channel = 0,
             Delivery delivery = Delivery::reliable) override;
  // One buffer, shared by every peer's queue.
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
  explicit WebSocketServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> _impl;
};

struct WebSocketClientOptions {
  // ws://host[:port]/path or wss://host[:port]/path; an IPv6 host is written in brackets.
  std::string url;
  // Offered as the one subprotocol; the connection fails unless the server selects it.
  std::string subprotocol;
  // As for the server.
  std::size_t inbound_buffer_bytes = 1 << 20;
  std::size_t outbound_buffer_bytes = 1 << 20;
  int max_queued_packets = 64;
  // From the start of connecting to the open connection, and for a close to complete.
  int handshake_timeout_ms = 10000;
  bool text_messages = false;
  // wss: PEM file trusted besides the system's certificates.
  std::string extra_ca_file;
};

enum class WebSocketState { connecting, open, closing, closed };

// A WebSocket connection to a server, which is peer SERVER_PEER_ID.
class WebSocketClient final : public PacketTransport {
 public:
  static Result<std::unique_ptr<WebSocketClient>> connect(const Clock& clock,
                                                          const WebSocketClientOptions& options);
  ~WebSocketClient() override;

  WebSocketState state() const;

  void poll() override;
  void flush() override;
  bool is_server() const override { return false; }
  LinkStatus status() const override;
  int channel_count() const override { return 1; }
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
  explicit WebSocketClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> _impl;
};
