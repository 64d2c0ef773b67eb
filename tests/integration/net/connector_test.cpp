/*
 * Has the platform connector open a server and a client from endpoint descriptions, over ENet and
 * over WebSockets, and checks that the settings in them take effect. Both ends sit in one struct
 * and run on one thread, so every wait polls the two in turn. A test listens first, reads the port
 * back from the server, connects to it and waits until both ends see the link before it sends.
 */
#include <gtest/gtest.h>

#include "net_test_util.h"
#include "platform/core/clock.h"
#include "platform/net/connector.h"
#include "platform/net/enet_host.h"
#include "platform/net/websocket.h"

namespace {

constexpr const char* PROTOCOL = "ravelmoor-rooms-v1";

struct Opened {
  std::unique_ptr<PacketTransport> server, client;
  bool pump(const std::function<bool()>& done) {
    return pump_until(
        [&] {
          server->poll();
          client->poll();
        },
        done);
  }
  bool up() {
    return pump([&] {
      return client->status() == LinkStatus::connected && server->peer_ids().size() == 1;
    });
  }
};

TEST(PlatformConnector, OpensEnetFromEndpoints) {
  ManualClock clock;
  auto connector = make_platform_connector(clock);
  Opened link;
  link.server = std::move(connector->listen(
                              {.kind = TransportKind::enet, .host = "127.0.0.1", .channels = 3}))
                    .value();
  // The endpoint named no port, so the real one is asked of the host. The cast throws if the
  // connector made another kind of transport.
  int port = dynamic_cast<EnetHost&>(*link.server).port();
  link.client =
      std::move(
          connector->connect(
              {.kind = TransportKind::enet, .host = "localhost", .port = port, .channels = 3}))
          .value();
  ASSERT_TRUE(link.up());
  EXPECT_EQ(link.client->channel_count(), 3);
  ASSERT_EQ(link.client->send(SERVER_PEER_ID, "on two", 2), Error::ok);
  link.client->flush();
  ASSERT_TRUE(link.pump([&] { return link.server->available_packets() == 1; }));
  // Three channels are numbered 0 to 2, so this is the highest one.
  EXPECT_EQ(link.server->take_packet()->channel, 2);
}

TEST(PlatformConnector, OpensWebSocketsWithTheEndpointsLimits) {
  ManualClock clock;
  auto connector = make_platform_connector(clock);
  Endpoint listen{.kind = TransportKind::websocket, .subprotocol = PROTOCOL};
  listen.limits.max_packet_bytes = 1024;
  Opened link;
  link.server = std::move(connector->listen(listen)).value();
  int port = dynamic_cast<WebSocketServer&>(*link.server).port();
  Endpoint to{.kind = TransportKind::websocket,
              .url = "ws://127.0.0.1:" + std::to_string(port) + "/room",
              .subprotocol = PROTOCOL};
  to.limits.max_queued_packets = 2;
  link.client = std::move(connector->connect(to)).value();
  ASSERT_TRUE(link.up());

  // The client's queue bound, then the server's message bound, as the endpoints said.
  EXPECT_EQ(link.client->send(SERVER_PEER_ID, std::string(1025, 'x')), Error::ok);
  EXPECT_EQ(link.client->send(SERVER_PEER_ID, "second"), Error::ok);
  EXPECT_EQ(link.client->send(SERVER_PEER_ID, "third"), Error::busy);
  std::vector<DisconnectReason> why;
  link.server->peer_disconnected.connect([&](int, DisconnectReason r) { why.push_back(r); });
  ASSERT_TRUE(link.pump([&] { return !why.empty(); }));
  EXPECT_EQ(why, std::vector<DisconnectReason>{DisconnectReason::over_limit});

  EXPECT_EQ(connector->connect({.kind = TransportKind::memory, .host = "room"}).error(),
            Error::unavailable);
  EXPECT_EQ(connector->listen({.kind = TransportKind::websocket}).error(),
            Error::invalid_parameter);
}

}  // namespace
