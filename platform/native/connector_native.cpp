/*
 * Opens network links of two kinds, ENet and WebSocket, behind one PacketTransport interface.
 * connect() makes the client end and listen() the server end; each branches on the endpoint's
 * kind, copies its fields and limits into that library's options and passes the outcome through
 * opened(). No state is kept between calls except the clock reference.
 */
#include "platform/net/connector.h"
#include "platform/net/enet_host.h"
#include "platform/net/websocket.h"

namespace {

// ENet for the native room and realtime links, WebSocket for the browser-facing ones.
class NativeConnector final : public Connector {
 public:
  explicit NativeConnector(const Clock& clock) : _clock(clock) {}

  // Success means the attempt has begun, not that the link is up: an ENet client comes back still
  // connecting, and a later refusal or time-out arrives as an event from its poll().
  Result<std::unique_ptr<PacketTransport>> connect(const Endpoint& endpoint) override {
    const TransportLimits& limits = endpoint.limits;
    if (endpoint.kind == TransportKind::enet) {
      EnetClientOptions options;
      options.host = endpoint.host;
      options.port = endpoint.port;
      options.channels = endpoint.channels;
      options.max_packet_bytes = limits.max_packet_bytes;
      options.max_queued_packets = limits.max_queued_packets;
      options.max_queued_bytes = limits.max_queued_bytes;
      // Counted from creation, so looking up a host name uses up part of this time too.
      options.connect_timeout_ms = limits.handshake_timeout_ms;
      return opened(EnetHost::create_client(_clock, options));
    }
    if (endpoint.kind == TransportKind::websocket) {
      WebSocketClientOptions options;
      options.url = endpoint.url;
      options.subprotocol = endpoint.subprotocol;
      options.inbound_buffer_bytes = limits.max_packet_bytes;
      options.outbound_buffer_bytes = limits.max_queued_bytes;
      options.max_queued_packets = limits.max_queued_packets;
      options.handshake_timeout_ms = limits.handshake_timeout_ms;
      return opened(WebSocketClient::connect(_clock, options));
    }
    return Error::unavailable;
  }

  Result<std::unique_ptr<PacketTransport>> listen(const Endpoint& endpoint) override {
    const TransportLimits& limits = endpoint.limits;
    if (endpoint.kind == TransportKind::enet) {
      EnetServerOptions options;
      // An empty host listens on every interface; create_server reads "*" as ENET_HOST_ANY.
      options.bind_address = endpoint.host.empty() ? "*" : endpoint.host;
      options.port = endpoint.port;
      options.max_peers = limits.max_peers;
      options.channels = endpoint.channels;
      options.max_packet_bytes = limits.max_packet_bytes;
      options.max_queued_packets = limits.max_queued_packets;
      options.max_queued_bytes = limits.max_queued_bytes;
      options.handshake_timeout_ms = limits.handshake_timeout_ms;
      // When positive, this adds ENet slots beyond max_peers, so newcomers can still be answered
      // on a full server.
      options.max_unadmitted_peers = limits.max_unadmitted_peers;
      options.max_unadmitted_per_address = limits.max_unadmitted_per_address;
      return opened(EnetHost::create_server(_clock, options));
    }
    if (endpoint.kind == TransportKind::websocket) {
      WebSocketServerOptions options;
      // With no host given, the options keep their own default address.
      if (!endpoint.host.empty()) options.bind_address = endpoint.host;
      options.port = endpoint.port;
      options.subprotocol = endpoint.subprotocol;
      options.inbound_buffer_bytes = limits.max_packet_bytes;
      options.outbound_buffer_bytes = limits.max_queued_bytes;
      options.max_queued_packets = limits.max_queued_packets;
      options.handshake_timeout_ms = limits.handshake_timeout_ms;
      options.max_peers = limits.max_peers;
      options.max_unadmitted_peers = limits.max_unadmitted_peers;
      options.max_unadmitted_per_address = limits.max_unadmitted_per_address;
      return opened(WebSocketServer::listen(_clock, options));
    }
    return Error::unavailable;
  }

 private:
  // Results of different pointer types are distinct, so the error is copied across or ownership
  // moved into a base pointer by hand.
  template <class T>
  static Result<std::unique_ptr<PacketTransport>> opened(Result<std::unique_ptr<T>> made) {
    if (!made) return made.error();
    return std::unique_ptr<PacketTransport>(std::move(made).value());
  }

  // Not owned: ENet hosts keep this same reference, so the clock must outlive them as well as the
  // connector.
  const Clock& _clock;
};

}  // namespace

std::unique_ptr<Connector> make_platform_connector(const Clock& clock) {
  return std::make_unique<NativeConnector>(clock);
}
