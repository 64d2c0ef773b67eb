/*
 * Exercises the in-memory transport under a manual clock: connecting, delay, loss, refusals,
 * limits, cut links, peer calls and connector endpoints. Most tests build a Pair, one listening
 * server and one client on the same network, and move both with step(), which advances the clock
 * and then polls the server before the client. Nothing arrives without a poll, and with a delay
 * set nothing arrives until the clock has moved far enough, so the size and number of steps are
 * part of each expectation. Signal handlers record ids and reasons in vectors that the tests
 * compare afterwards.
 */
#include <gtest/gtest.h>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/net/memory_transport.h"
#include "platform/net/peer_calls.h"

namespace {

using Reason = DisconnectReason;

// Both ends of a test have to agree on channels, so most tests change only the peer limit or set
// further fields on the returned options.
MemoryTransportOptions with_channels(int channels, int max_peers = 32) {
  MemoryTransportOptions options;
  options.channels = channels;
  options.max_peers = max_peers;
  return options;
}

// Member order matters: the network refers to the clock and the transports use the network, and
// destruction runs in reverse, so the transports go before what they rely on. The signal handlers
// capture this, so a Pair must stay where it was built.
struct Pair {
  ManualClock clock;
  MemoryNetwork net{clock, 42};
  std::unique_ptr<MemoryTransport> server, client;
  // Peer ids as they come, negative as they go, with the reasons of the departures.
  std::vector<int> server_events;
  // Client reasons come from two signals, a lost connection and a failed connect, so a test reads
  // one list whichever way the link ended.
  std::vector<Reason> server_reasons, client_reasons;

  explicit Pair(LinkConditions conditions = {},
                MemoryTransportOptions server_options = with_channels(3, 4),
                MemoryTransportOptions client_options = with_channels(3)) {
    // Conditions come before the connect, so the connect request itself already travels under the
    // delay.
    net.set_conditions(conditions);
    server = std::move(net.listen("room", server_options)).value();
    server->peer_connected.connect([this](int id) { server_events.push_back(id); });
    server->peer_disconnected.connect([this](int id, Reason why) {
      server_events.push_back(-id);
      server_reasons.push_back(why);
    });
    client = std::move(net.connect("room", client_options)).value();
    client->peer_disconnected.connect([this](int, Reason why) { client_reasons.push_back(why); });
    client->connection_failed.connect([this](Reason why) { client_reasons.push_back(why); });
  }
  // The clock jumps in one move and each end is polled once, server first. A client packet that is
  // due is therefore read by the server before the client runs, and with no delay the server's
  // answer can reach the client in the same step. With a delay, each leg of a round trip needs its
  // own step.
  void step(int ms) {
    clock.advance_msec(ms);
    server->poll();
    client->poll();
  }
  void connect() {
    // Gives up after 10 steps of 10 ms. With a 10 ms delay two steps are enough: one for the
    // request, one for the answer.
    for (int i = 0; i < 10 && client->status() != LinkStatus::connected; ++i) step(10);
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(client->status(), LinkStatus::connected);
  }
};

// The delay is one way. The request sent at 0 reaches the server at 50 ms and the answer reaches
// the client at 100 ms, so at 50 ms the server already counts the peer while the client is still
// connecting.
TEST(MemoryTransport, ConnectsOneRoundTripLaterAndSendsOnFlush) {
  Pair p({.delay_ms = 50});
  p.step(49);
  EXPECT_EQ(p.client->status(), LinkStatus::connecting);
  p.step(1);
  // The first client gets id 2, the id the other tests use for it too.
  EXPECT_EQ(p.server_events, std::vector<int>{2});
  EXPECT_EQ(p.client->status(), LinkStatus::connecting);
  p.step(50);
  EXPECT_EQ(p.client->status(), LinkStatus::connected);

  // A sent packet waits for the flush, as on a real host, and then takes the link's delay.
  ASSERT_EQ(p.client->send(SERVER_PEER_ID, "hi", 1), Error::ok);
  // In flight counts only what has left the sender, so a queued packet does not show until the
  // flush.
  EXPECT_EQ(p.net.in_flight(), 0);
  p.client->flush();
  EXPECT_EQ(p.net.in_flight(), 1);
  p.step(49);
  EXPECT_EQ(p.server->available_packets(), 0);
  p.step(1);
  auto packet = p.server->take_packet();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->peer_id, 2);
  EXPECT_EQ(packet->channel, 1);
  // Three channels are numbered 0 to 2, so 3 is the first one refused, and at the send rather than
  // on the way.
  EXPECT_EQ(p.client->send(SERVER_PEER_ID, "x", 3), Error::invalid_parameter);
}

// Each channel carries one delivery kind, so the arrivals can be sorted by channel and each kind
// held to its own promise.
TEST(MemoryTransport, LossDuplicationAndJitterSpareReliablePackets) {
  Pair p({.loss = 0.3, .duplication = 0.2, .delay_ms = 10, .jitter_ms = 40});
  // Two steps of 10 ms must be enough to connect: the handshake is expected to take the plain
  // delay even with loss and 40 ms of jitter set.
  p.step(10);
  p.step(10);
  ASSERT_EQ(p.client->status(), LinkStatus::connected);
  for (int i = 0; i < 200; ++i) {
    // Loss happens on the way: every send is accepted.
    ASSERT_EQ(p.client->send(SERVER_PEER_ID, "r" + std::to_string(i), 0, Delivery::reliable),
              Error::ok);
    ASSERT_EQ(p.client->send(SERVER_PEER_ID, std::to_string(i), 1, Delivery::unreliable_ordered),
              Error::ok);
    ASSERT_EQ(p.client->send(SERVER_PEER_ID, std::to_string(i), 2, Delivery::unreliable),
              Error::ok);
  }
  p.client->flush();
  // Longer than the slowest trip, 10 ms of delay plus 40 ms of jitter, so whatever will arrive has
  // arrived.
  p.step(100);
  std::vector<int> reliable, ordered, loose;
  while (auto packet = p.server->take_packet()) {
    // Reliable texts carry a leading r, so "r17" is read as 17.
    if (packet->channel == 0) reliable.push_back(std::stoi(packet->data.substr(1)));
    if (packet->channel == 1) ordered.push_back(std::stoi(packet->data));
    if (packet->channel == 2) loose.push_back(std::stoi(packet->data));
  }
  ASSERT_EQ(reliable.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(reliable[i], i);
  EXPECT_LT(ordered.size(), 200u);
  // Ordered delivery may leave gaps but never goes back. Sorted together with no equal neighbours
  // means strictly rising, so a late packet or a second copy is dropped.
  EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end()));
  EXPECT_EQ(std::adjacent_find(ordered.begin(), ordered.end()), ordered.end());  // no repeats
  EXPECT_FALSE(std::is_sorted(loose.begin(), loose.end()));
  // Sorting puts equal numbers side by side, which adjacent_find needs in order to see duplicates.
  // It has to follow the check above that the arrival order was mixed.
  std::sort(loose.begin(), loose.end());
  EXPECT_NE(std::adjacent_find(loose.begin(), loose.end()), loose.end());  // some came twice
  // With 30% lost and 20% doubled, about 200 * 0.7 * 1.2 = 168 arrive. Duplication without loss
  // would give about 240, so the bound of 210 tells the two apart.
  EXPECT_LT(loose.size(), 200u * 1.05);
}

TEST(MemoryTransport, RefusalsAndDeparturesCarryTheirReasons) {
  // Room for one peer only. The Pair's own client connected first and takes it, which leaves the
  // next client to be refused.
  Pair p({.delay_ms = 5}, with_channels(3, 1));
  auto extra = std::move(p.net.connect("room", with_channels(3))).value();
  // No one listens under this name, and that is reported as a refusal too, not as a time-out.
  auto nowhere = std::move(p.net.connect("elsewhere", with_channels(3))).value();
  std::vector<Reason> failed;
  extra->connection_failed.connect([&](Reason why) { failed.push_back(why); });
  nowhere->connection_failed.connect([&](Reason why) { failed.push_back(why); });
  // The request takes one 5 ms step and the answer a second; the third is spare. The two extra
  // clients are not part of step(), so they are polled by hand.
  for (int i = 0; i < 3; ++i) {
    p.step(5);
    extra->poll();
    nowhere->poll();
  }
  EXPECT_EQ(failed, (std::vector<Reason>{Reason::refused, Reason::refused}));
  ASSERT_EQ(p.client->status(), LinkStatus::connected);

  // Leaving after the queue: the last packet arrives before the departure.
  ASSERT_EQ(p.client->send(SERVER_PEER_ID, "last"), Error::ok);
  // There was no flush before this: the disconnect itself sends what is queued and then the
  // departure, so one 5 ms step brings both.
  p.client->disconnect_peer(SERVER_PEER_ID);
  p.step(5);
  // The departure has already been signalled in that poll, yet the packet can still be read.
  EXPECT_EQ(p.server->take_packet()->data, "last");
  // The refused client never shows up among the server's events.
  EXPECT_EQ(p.server_events, (std::vector<int>{2, -2}));
  EXPECT_EQ(p.server_reasons, std::vector<Reason>{Reason::closed_by_peer});
  // The side that leaves hears of it as well, with its own reason.
  EXPECT_EQ(p.client_reasons, std::vector<Reason>{Reason::closed_locally});

  // A transport that goes away is seen as a departure by the other side.
  auto again = std::move(p.net.connect("room", with_channels(3))).value();
  for (int i = 0; i < 2; ++i) {
    p.step(5);
    again->poll();
  }
  ASSERT_EQ(again->status(), LinkStatus::connected);
  // Destroyed without a disconnect call; the departure still takes the 5 ms trip to the server.
  again.reset();
  p.step(5);
  // The id is 3: the refused client used up no id, and 2 is not given out again.
  EXPECT_EQ(p.server_events.back(), -3);
  EXPECT_EQ(p.net.in_flight(), 0);
}

// The two ends get different limits so each can be hit alone: the server sends at most 100 bytes a
// packet and keeps 8 unread packets, the client queues 5 outgoing ones.
TEST(MemoryTransport, KeepsThePacketAndQueueLimitsOfARealHost) {
  MemoryTransportOptions server_options = with_channels(1, 4);
  server_options.max_packet_bytes = 100;
  server_options.max_queued_packets = 8;
  MemoryTransportOptions client_options = with_channels(1);
  client_options.max_queued_packets = 5;
  Pair p({.delay_ms = 1}, server_options, client_options);
  p.connect();

  EXPECT_EQ(p.server->send(2, std::string(101, 'x')), Error::invalid_parameter);
  ASSERT_EQ(p.server->send(2, std::string(100, 'x')), Error::ok);
  // The client's outgoing queue holds what the server has not taken in yet, flushed or not.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(p.client->send(SERVER_PEER_ID, "q"), Error::ok);
  // Flushing frees no room: 3 flushed and 2 waiting make 5, so the sixth send is busy.
  p.client->flush();
  for (int i = 0; i < 2; ++i) ASSERT_EQ(p.client->send(SERVER_PEER_ID, "q"), Error::ok);
  EXPECT_EQ(p.client->send(SERVER_PEER_ID, "q"), Error::busy);

  // The server takes in past its bound of unread packets: the sender is dropped, both ends
  // hearing why.
  p.step(1);  // five arrive, none taken
  p.step(1);
  // These sends are accepted because the server has taken in the first five, which emptied the
  // client's queue. On the server 5 unread plus 5 more pass the bound of 8 at the ninth.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(p.client->send(SERVER_PEER_ID, "more"), Error::ok);
  // No flush is called, so the packets leave in the client's poll, which comes last in a step. The
  // next step lets the server read them and drop the peer, and the one after brings the news to
  // the client.
  p.step(1);
  p.step(1);
  p.step(1);
  EXPECT_EQ(p.server_reasons, std::vector<Reason>{Reason::over_limit});
  EXPECT_EQ(p.client_reasons, std::vector<Reason>{Reason::over_limit});
  EXPECT_EQ(p.client->status(), LinkStatus::disconnected);
  EXPECT_LE(p.server->available_packets(), 8);
}

TEST(MemoryTransport, ACutLinkLosesUnreliablePacketsAndHoldsTheRest) {
  Pair p({.delay_ms = 10});
  p.connect();
  p.net.cut("room");
  // A cut link still takes packets; it loses or holds them on the way.
  ASSERT_EQ(p.client->send(SERVER_PEER_ID, "kept", 0, Delivery::reliable), Error::ok);
  ASSERT_EQ(p.client->send(SERVER_PEER_ID, "lost", 1, Delivery::unreliable_ordered), Error::ok);
  // This step's client poll sends both packets. The long step after it goes far past the delay, so
  // silence on the server is due to the cut and not to the clock.
  p.step(10);
  p.step(1000);
  EXPECT_EQ(p.server->available_packets(), 0);
  EXPECT_TRUE(p.server_reasons.empty());  // without a cut time-out the link stays up, silent
  EXPECT_EQ(p.client->status(), LinkStatus::connected);

  p.net.restore("room");
  // Polls without moving the clock: the held packet was due long ago and is read as soon as the
  // link is back.
  p.step(0);
  ASSERT_EQ(p.server->available_packets(), 1);
  EXPECT_EQ(p.server->take_packet()->data, "kept");

  // One link cut from the server's side; another client is not touched.
  auto other = std::move(p.net.connect("room", with_channels(3))).value();
  for (int i = 0; i < 3; ++i) {
    p.step(10);
    other->poll();
  }
  ASSERT_EQ(other->status(), LinkStatus::connected);
  p.server->cut_link(2);
  // A send to all peers is accepted even though one of the links is cut; only the peer behind the
  // cut misses the packet.
  ASSERT_EQ(p.server->send(ALL_PEERS, "news", 1, Delivery::unreliable), Error::ok);
  p.server->flush();
  p.step(10);
  other->poll();
  EXPECT_EQ(p.client->available_packets(), 0);
  EXPECT_EQ(other->available_packets(), 1);
}

// Both ends set the cut time-out, so each drops the link by itself and neither needs a message
// from the other, which could not arrive anyway.
TEST(MemoryTransport, ALinkCutPastItsTimeOutDropsBothEndsAndAReconnectWorks) {
  MemoryTransportOptions server_options = with_channels(3, 4);
  server_options.cut_timeout_ms = 5000;
  MemoryTransportOptions client_options = with_channels(3);
  client_options.cut_timeout_ms = 5000;
  client_options.connect_timeout_ms = 3000;
  Pair p({.delay_ms = 10}, server_options, client_options);
  p.connect();

  p.net.cut("room");
  // One millisecond short of the 5000 nothing has happened yet; the next step reaches the bound
  // exactly and that is enough.
  p.step(4999);
  EXPECT_EQ(p.client->status(), LinkStatus::connected);
  p.step(1);
  EXPECT_EQ(p.server_reasons, std::vector<Reason>{Reason::timed_out});
  EXPECT_EQ(p.client_reasons, std::vector<Reason>{Reason::timed_out});

  // Connecting while the link is down times out on the clock.
  auto retry = std::move(p.net.connect("room", client_options)).value();
  std::vector<Reason> failed;
  retry->connection_failed.connect([&](Reason why) { failed.push_back(why); });
  // The connect time-out runs from the connect call, so a single jump of 3000 ms ends the attempt.
  p.step(3000);
  retry->poll();
  EXPECT_EQ(failed, std::vector<Reason>{Reason::timed_out});
  retry.reset();

  p.net.restore("room");
  auto back = std::move(p.net.connect("room", client_options)).value();
  for (int i = 0; i < 3; ++i) {
    p.step(10);
    back->poll();
  }
  EXPECT_EQ(back->status(), LinkStatus::connected);
  // The timed-out client no longer counts as a peer, so only the new connection is left.
  EXPECT_EQ(p.server->peer_ids().size(), 1u);
}

// A request and an answer go through PeerCalls on a link without delay, so no clock moves. Each
// direction takes a flush by the sender and then a poll by the receiver, in that order.
TEST(MemoryTransport, CarriesPeerCallsOnTheirChannels) {
  Pair p;
  p.connect();
  PeerCalls server_calls, client_calls;
  // Both ends declare the same names with the same channel and delivery, as each call is sent by
  // one side and received by the other.
  for (PeerCalls* calls : {&server_calls, &client_calls}) {
    ASSERT_EQ(calls->declare("server_input", 1, Delivery::unreliable_ordered), Error::ok);
    ASSERT_EQ(calls->declare("client_pong", 2, Delivery::unreliable_ordered), Error::ok);
  }
  server_calls.set_transport(p.server.get());
  client_calls.set_transport(p.client.get());
  Json got;
  int from = 0;
  ASSERT_EQ(server_calls.on("server_input",
                            [&](int sender, const Json& record) {
                              from = sender;
                              got = record;
                              // The answer is sent from inside the server's own poll and stays
                              // queued until the flush that follows it.
                              EXPECT_EQ(server_calls.call(sender, "client_pong", record),
                                        Error::ok);
                            }),
            Error::ok);
  Json pong;
  ASSERT_EQ(client_calls.on("client_pong", [&](int, const Json& record) { pong = record; }),
            Error::ok);
  ASSERT_EQ(client_calls.call(SERVER_PEER_ID, "server_input", {{"sequence", 3}}), Error::ok);
  p.client->flush();
  server_calls.poll();
  p.server->flush();
  client_calls.poll();
  EXPECT_EQ(from, 2);
  EXPECT_EQ(got["sequence"], 3);
  EXPECT_EQ(pong["sequence"], 3);
}

// Maps both endpoint kinds to names on one memory network. The table gives for each endpoint the
// server it must reach, with null for one that must be refused.
TEST(MemoryConnector, OpensEveryEndpointKindOnTheNetwork) {
  ManualClock clock;
  MemoryNetwork net(clock);
  MemoryConnector connector(net);
  Endpoint enet_server{.kind = TransportKind::enet, .host = "*", .port = 7777, .channels = 3};
  Endpoint ws_server{.kind = TransportKind::websocket, .port = 9000, .subprotocol = "p"};
  auto udp = std::move(connector.listen(enet_server)).value();
  auto ws = std::move(connector.listen(ws_server)).value();
  // An endpoint that is already being listened on is an error of the call itself, with no
  // transport made.
  EXPECT_EQ(connector.listen(enet_server).error(), Error::already_in_use);
  EXPECT_TRUE(net.has_listener("enet://*:7777"));
  // The websocket endpoint names no host and is listed under the loopback address.
  EXPECT_TRUE(net.has_listener("ws://127.0.0.1:9000"));

  struct Case {
    Endpoint endpoint;
    PacketTransport* reaches;
  };
  // The first case connects to a concrete host and still reaches the server listening on "*". The
  // last differs in its port, 7778, so it finds no listener.
  std::vector<Case> cases = {
      {{.kind = TransportKind::enet, .host = "10.1.2.3", .port = 7777, .channels = 3}, udp.get()},
      {{.kind = TransportKind::websocket, .url = "ws://127.0.0.1:9000/room", .subprotocol = "p"},
       ws.get()},
      {{.kind = TransportKind::enet, .host = "10.1.2.3", .port = 7778}, nullptr},
  };
  for (const auto& c : cases) {
    auto client = std::move(connector.connect(c.endpoint)).value();
    // Counted before the polls below, so the server has not yet seen this client and the count
    // must rise by exactly one.
    int before = c.reaches ? static_cast<int>(c.reaches->peer_ids().size()) : 0;
    for (int i = 0; i < 3; ++i) {
      udp->poll();
      ws->poll();
      client->poll();
    }
    if (c.reaches) {
      EXPECT_EQ(client->status(), LinkStatus::connected) << memory_connect_names(c.endpoint)[0];
      EXPECT_EQ(static_cast<int>(c.reaches->peer_ids().size()), before + 1);
      EXPECT_EQ(client->channel_count(), c.endpoint.channels);
    } else {
      EXPECT_EQ(client->status(), LinkStatus::disconnected);
    }
  }
  // A websocket endpoint with an http address is refused at the call, not later through a failed
  // connection.
  EXPECT_EQ(connector.connect({.kind = TransportKind::websocket, .url = "http://x/"}).error(),
            Error::invalid_parameter);
}

}  // namespace
