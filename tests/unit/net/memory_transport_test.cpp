#include <gtest/gtest.h>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/net/memory_transport.h"
#include "platform/net/peer_calls.h"

namespace {

struct Pair {
  ManualClock clock;
  MemoryNetwork net{clock, 42};
  std::unique_ptr<MemoryTransport> server, client;
  std::vector<int> server_events;

  explicit Pair(LinkConditions conditions = {}, int max_peers = 4) {
    net.set_conditions(conditions);
    server = std::move(net.listen("room", max_peers, 3)).value();
    server->peer_connected.connect([this](int id) { server_events.push_back(id); });
    server->peer_disconnected.connect([this](int id) { server_events.push_back(-id); });
    client = std::move(net.connect("room", 3)).value();
  }
  void step(int ms) {
    clock.advance_msec(ms);
    server->poll();
    client->poll();
  }
};

TEST(MemoryTransport, ConnectsOneRoundTripLaterOnTheClock) {
  Pair p({.delay_ms = 50});
  p.step(49);
  EXPECT_EQ(p.client->status(), LinkStatus::connecting);
  p.step(1);
  EXPECT_EQ(p.server_events, std::vector<int>{2});
  EXPECT_EQ(p.client->status(), LinkStatus::connecting);
  p.step(50);
  EXPECT_EQ(p.client->status(), LinkStatus::connected);

  ASSERT_EQ(p.client->send(SERVER_PEER_ID, "hi", 1), Error::ok);
  p.step(49);
  EXPECT_EQ(p.server->available_packets(), 0);
  p.step(1);
  auto packet = p.server->take_packet();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->peer_id, 2);
  EXPECT_EQ(packet->channel, 1);
  EXPECT_EQ(p.client->send(SERVER_PEER_ID, "x", 3), Error::invalid_parameter);
}

TEST(MemoryTransport, LossDuplicationAndJitterSpareReliablePackets) {
  Pair p({.loss = 0.3, .duplication = 0.2, .delay_ms = 10, .jitter_ms = 40});
  p.step(10);
  p.step(10);
  ASSERT_EQ(p.client->status(), LinkStatus::connected);
  for (int i = 0; i < 200; ++i) {
    p.client->send(SERVER_PEER_ID, "r" + std::to_string(i), 0, Delivery::reliable);
    p.client->send(SERVER_PEER_ID, std::to_string(i), 1, Delivery::unreliable_ordered);
    p.client->send(SERVER_PEER_ID, std::to_string(i), 2, Delivery::unreliable);
  }
  p.step(100);
  std::vector<int> reliable, ordered, loose;
  while (auto packet = p.server->take_packet()) {
    if (packet->channel == 0) reliable.push_back(std::stoi(packet->data.substr(1)));
    if (packet->channel == 1) ordered.push_back(std::stoi(packet->data));
    if (packet->channel == 2) loose.push_back(std::stoi(packet->data));
  }
  ASSERT_EQ(reliable.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(reliable[i], i);
  EXPECT_LT(ordered.size(), 200u);
  EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end()));
  EXPECT_EQ(std::adjacent_find(ordered.begin(), ordered.end()), ordered.end());  // no repeats
  EXPECT_FALSE(std::is_sorted(loose.begin(), loose.end()));
  std::sort(loose.begin(), loose.end());
  EXPECT_NE(std::adjacent_find(loose.begin(), loose.end()), loose.end());  // some came twice
  EXPECT_LT(loose.size(), 200u * 1.05);
}

TEST(MemoryTransport, FullServerUnknownNameAndDisconnects) {
  Pair p({.delay_ms = 5}, 1);
  auto extra = std::move(p.net.connect("room", 3)).value();
  auto nowhere = std::move(p.net.connect("elsewhere", 3)).value();
  int failed = 0;
  extra->connection_failed.connect([&] { ++failed; });
  nowhere->connection_failed.connect([&] { ++failed; });
  for (int i = 0; i < 3; ++i) {
    p.step(5);
    extra->poll();
    nowhere->poll();
  }
  EXPECT_EQ(failed, 2);
  ASSERT_EQ(p.client->status(), LinkStatus::connected);

  // Leaving after the queue: the last packet arrives before the departure.
  p.client->send(SERVER_PEER_ID, "last");
  p.client->disconnect_peer(SERVER_PEER_ID);
  p.step(5);
  EXPECT_EQ(p.server->take_packet()->data, "last");
  EXPECT_EQ(p.server_events, (std::vector<int>{2, -2}));

  // A transport that goes away is seen as a departure by the other side.
  auto again = std::move(p.net.connect("room", 3)).value();
  for (int i = 0; i < 2; ++i) {
    p.step(5);
    again->poll();
  }
  ASSERT_EQ(again->status(), LinkStatus::connected);
  again.reset();
  p.step(5);
  EXPECT_EQ(p.server_events.back(), -3);
  EXPECT_EQ(p.net.in_flight(), 0);
}

TEST(MemoryTransport, CarriesPeerCallsOnTheirChannels) {
  Pair p;
  p.step(0);
  p.step(0);
  PeerCalls server_calls, client_calls;
  for (PeerCalls* calls : {&server_calls, &client_calls}) {
    calls->declare("server_input", 1, Delivery::unreliable_ordered);
    calls->declare("client_pong", 2, Delivery::unreliable_ordered);
  }
  server_calls.set_transport(p.server.get());
  client_calls.set_transport(p.client.get());
  Json got;
  int from = 0;
  server_calls.on("server_input", [&](int sender, const Json& record) {
    from = sender;
    got = record;
    server_calls.call(sender, "client_pong", record);
  });
  Json pong;
  client_calls.on("client_pong", [&](int, const Json& record) { pong = record; });
  ASSERT_EQ(client_calls.call(SERVER_PEER_ID, "server_input", {{"sequence", 3}}), Error::ok);
  server_calls.poll();
  client_calls.poll();
  EXPECT_EQ(from, 2);
  EXPECT_EQ(got["sequence"], 3);
  EXPECT_EQ(pong["sequence"], 3);
}

}  // namespace
