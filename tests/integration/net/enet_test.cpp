/*
 * Real EnetHost servers and clients talk over loopback UDP while the test decides who gets polled
 * and when. Packets and events move only as hosts are polled or flushed, so leaving one host
 * unpolled is how a test stages a peer that has stalled. Connect and handshake limits run on a
 * ManualClock that is advanced by hand, which lets a test stand just before a deadline and then on
 * it. Handlers record what the hosts signal, and the assertions read those records once a bounded
 * wait has ended. The last test hosts the server in a scene node, to check sending at the end of a
 * frame.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net_test_util.h"
#include "platform/core/clock.h"
#include "platform/net/enet_host.h"

namespace {

using Reason = DisconnectReason;

// One server and its clients on a shared clock. The hosts see later advances of the clock, so it
// is declared first and destroyed last. The server's handlers capture this, so a Link must stay
// where it was built.
struct Link {
  ManualClock clock;
  std::unique_ptr<EnetHost> server;
  std::vector<std::unique_ptr<EnetHost>> clients;
  std::vector<int> server_connected, server_disconnected;
  std::vector<Reason> server_reasons;

  explicit Link(EnetServerOptions options = {}) {
    options.bind_address = "127.0.0.1";
    // A count of 1 is raised to 3 to match the default of add_client, so channels 0 to 2 work and
    // 3 is the first bad one. A test that needs a single channel has to build its own server.
    if (options.channels == 1) options.channels = 3;
    auto made = EnetHost::create_server(clock, options);
    EXPECT_TRUE(made.ok());
    server = std::move(made).value();
    server->peer_connected.connect([this](int id) { server_connected.push_back(id); });
    // Both vectors grow together, so the same index in each describes one departure.
    server->peer_disconnected.connect([this](int id, Reason why) {
      server_disconnected.push_back(id);
      server_reasons.push_back(why);
    });
  }
  // The Link owns the client. The returned pointer stays good when more clients are added, because
  // the vector moves the unique_ptr and not the host.
  EnetHost* add_client(int channels = 3) {
    auto made = EnetHost::create_client(clock, {"127.0.0.1", server->port(), channels});
    EXPECT_TRUE(made.ok());
    clients.push_back(std::move(made).value());
    return clients.back().get();
  }
  void poll() {
    server->poll();
    for (auto& c : clients) c->poll();
  }
  // Polling never moves the clock, so however long this waits, no limit on the clock can expire
  // unless the test advances it.
  bool pump(const std::function<bool()>& done) {
    return pump_until([this] { poll(); }, done);
  }
};

TEST(Enet, EchoKeepsChannelsAndOrder) {
  Link link;
  EnetHost* client = link.add_client();
  ASSERT_EQ(client->status(), LinkStatus::connecting);
  ASSERT_TRUE(link.pump([&] { return client->status() == LinkStatus::connected; }));
  ASSERT_TRUE(link.pump([&] { return link.server_connected.size() == 1; }));
  int peer = link.server_connected[0];
  EXPECT_GE(peer, 2);
  EXPECT_EQ(client->peer_ids(), std::vector<int>{SERVER_PEER_ID});

  // Thirty messages go round the three channels, ten on each: channel 0 carries m0, m3 up to m27,
  // channel 1 carries m1 up to m28, and channel 2 carries m2, m5 up to m29.
  for (int i = 0; i < 30; ++i) {
    int channel = i % 3;
    Delivery mode = channel == 0 ? Delivery::reliable : Delivery::unreliable_ordered;
    ASSERT_EQ(client->send(SERVER_PEER_ID, "m" + std::to_string(i), channel, mode), Error::ok);
  }
  std::vector<Packet> got;
  ASSERT_TRUE(link.pump([&] {
    while (auto p = link.server->take_packet()) {
      EXPECT_EQ(link.server->send(p->peer_id, "echo " + p->data, p->channel), Error::ok);
    }
    while (auto p = client->take_packet()) got.push_back(*p);
    return got.size() == 30;
  }));
  // Order is promised within a channel and not between them, so the echoes are sorted by channel
  // before their places are checked. The second entry on channel 2 is therefore m5.
  std::map<int, std::vector<std::string>> by_channel;
  for (const auto& p : got) {
    EXPECT_EQ(p.peer_id, SERVER_PEER_ID);
    by_channel[p.channel].push_back(p.data);
  }
  ASSERT_EQ(by_channel.size(), 3u);
  EXPECT_EQ(by_channel[1].front(), "echo m1");
  EXPECT_EQ(by_channel[1].back(), "echo m28");
  EXPECT_EQ(by_channel[2][1], "echo m5");
}

TEST(Enet, RefusesBadSendsAndBadOptions) {
  Link link;
  EnetHost* client = link.add_client();
  EXPECT_EQ(client->send(SERVER_PEER_ID, "early"), Error::unavailable);  // not up yet
  ASSERT_TRUE(link.pump([&] { return link.server_connected.size() == 1; }));
  // Link gives the server channels 0 to 2, so 3 is one past the end.
  EXPECT_EQ(link.server->send(link.server_connected[0], "x", 3), Error::invalid_parameter);
  EXPECT_EQ(link.server->send(999, "x"), Error::unavailable);
  // This is one byte over 1 MiB, 1048577 in all, and it is refused at the call, not cut short or
  // split.
  EXPECT_EQ(link.server->send(link.server_connected[0], std::string((1 << 20) + 1, 'x')),
            Error::invalid_parameter);

  ManualClock clock;
  // Port 0 names no remote port to connect to, so the client is refused before there is a host.
  EXPECT_EQ(EnetHost::create_client(clock, {"127.0.0.1", 0, 1}).error(), Error::invalid_parameter);
  EXPECT_EQ(EnetHost::create_server(clock, {"not an address", 0}).error(),
            Error::invalid_parameter);
  // The running server holds this address and port, so a second bind must report the clash.
  EnetServerOptions same_port;
  same_port.bind_address = "127.0.0.1";
  same_port.port = link.server->port();
  EXPECT_EQ(EnetHost::create_server(clock, same_port).error(), Error::already_in_use);
}

TEST(Enet, PeerLimitLeavesTheExtraClientToTimeOutOnTheClock) {
  EnetServerOptions options;
  options.max_peers = 2;
  Link link(options);
  link.add_client();
  link.add_client();
  ASSERT_TRUE(link.pump([&] { return link.server_connected.size() == 2; }));
  EnetHost* third = link.add_client();
  std::vector<Reason> failed;
  // The handler is in place before the first poll of the third client, so no failure can slip by
  // unrecorded.
  third->connection_failed.connect([&](Reason why) { failed.push_back(why); });
  // Given the real time in which the first two connected, the third still gets no answer...
  EXPECT_FALSE(pump_until(
      [&] { link.poll(); },
      [&] { return third->status() != LinkStatus::connecting || link.server_connected.size() > 2; },
      200));
  // ...and gives up when the clock says it took too long.
  link.clock.advance_msec(9999);
  // The clock stood still during the wait above, so the attempt is now 9999 ms old and must still
  // be alive. One more millisecond makes 10000, and the next poll ends it.
  link.poll();
  EXPECT_EQ(third->status(), LinkStatus::connecting);
  link.clock.advance_msec(1);
  link.poll();
  EXPECT_EQ(third->status(), LinkStatus::disconnected);
  EXPECT_EQ(failed, std::vector<Reason>{Reason::timed_out});
  EXPECT_EQ(link.server->peer_ids().size(), 2u);
}

TEST(Enet, DisconnectsAreSeenOnTheOtherSide) {
  Link link;
  EnetHost* leaver = link.add_client();
  EnetHost* dropped = link.add_client();
  ASSERT_TRUE(link.pump([&] { return link.server_connected.size() == 2; }));
  ASSERT_TRUE(link.pump([&] { return dropped->status() == LinkStatus::connected; }));
  int dropped_events = 0;
  dropped->peer_disconnected.connect([&](int id, Reason why) {
    EXPECT_EQ(id, SERVER_PEER_ID);
    EXPECT_EQ(why, Reason::closed_by_peer);
    ++dropped_events;
  });
  std::vector<Reason> leaver_reasons;
  leaver->peer_disconnected.connect([&](int, Reason why) { leaver_reasons.push_back(why); });

  // A client leaving after its last packet: the packet arrives, then the departure.
  ASSERT_EQ(leaver->send(SERVER_PEER_ID, "bye"), Error::ok);
  // Without the second argument the disconnect lets queued packets go out first, which is what
  // carries "bye" across. Locally the link counts as down at once, before the server has heard.
  leaver->disconnect_peer(SERVER_PEER_ID);
  EXPECT_EQ(leaver->status(), LinkStatus::disconnected);
  ASSERT_TRUE(link.pump([&] { return link.server_disconnected.size() == 1; }));
  // The departure has already been signalled here, yet the packet can still be read: a peer that
  // leaves in good order does not take its unread data with it.
  auto last = link.server->take_packet();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->data, "bye");
  EXPECT_EQ(link.server_reasons, std::vector<Reason>{Reason::closed_by_peer});
  EXPECT_EQ(leaver_reasons, std::vector<Reason>{Reason::closed_locally});

  // The server dropping a client at once.
  int victim = -1;
  // The leaver is gone, so one id remains and the loop ends up with it.
  for (int id : link.server->peer_ids()) victim = id;
  // Passing true drops the peer within the call: has_peer is false on the very next line, with no
  // poll between.
  link.server->disconnect_peer(victim, true);
  EXPECT_FALSE(link.server->has_peer(victim));
  ASSERT_TRUE(link.pump([&] { return dropped_events == 1; }));
  EXPECT_EQ(dropped->status(), LinkStatus::disconnected);
  // The server's own drop is signalled to its handlers as well, as closed_locally, while the
  // client sees closed_by_peer.
  EXPECT_EQ(link.server_disconnected.size(), 2u);
  EXPECT_EQ(link.server_reasons.back(), Reason::closed_locally);
  EXPECT_TRUE(link.server->peer_ids().empty());
}

TEST(Enet, FloodingPeerIsDroppedAndStalledPeerStopsTakingSends) {
  EnetServerOptions options;
  options.max_queued_packets = 16;
  Link link(options);
  EnetHost* client = link.add_client();
  ASSERT_TRUE(link.pump([&] { return link.server_connected.size() == 1; }));
  int peer = link.server_connected[0];

  // The server keeps sending to a peer that never acknowledges (its client is not polled).
  Error last = Error::ok;
  // The loop stops at the first send that is not ok. If all 100 were taken, last would stay ok and
  // the check below would fail.
  for (int i = 0; i < 100 && last == Error::ok; ++i) last = link.server->send(peer, "data");
  EXPECT_EQ(last, Error::busy);

  // The client sends far more than the server will hold unread; both ends learn why it ended.
  std::vector<Reason> client_reasons;
  client->peer_disconnected.connect([&](int, Reason why) { client_reasons.push_back(why); });
  // The client takes all 64, four times what the server will hold: the limit of 16 belongs to the
  // receiving side. Nothing here calls take_packet, so the unread packets pile up.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(client->send(SERVER_PEER_ID, "spam"), Error::ok);
  ASSERT_TRUE(link.pump([&] { return link.server_disconnected.size() == 1; }));
  EXPECT_LE(link.server->available_packets(), 16);
  EXPECT_EQ(link.server_reasons, std::vector<Reason>{Reason::over_limit});
  // The reason travels with the disconnect, so the client reads over_limit and not just
  // closed_by_peer.
  ASSERT_TRUE(link.pump([&] { return !client_reasons.empty(); }));
  EXPECT_EQ(client_reasons, std::vector<Reason>{Reason::over_limit});
}

TEST(Enet, HalfMadeConnectionsAndGarbageDoNotHoldTheServer) {
  EnetServerOptions options;
  options.max_peers = 1;
  options.handshake_timeout_ms = 5000;
  Link link(options);

  // Datagrams that are not ENet at all.
  int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(link.server->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A fixed seed gives the same junk on every run, so a failure can be repeated. Sizes run from 1
  // to 1400 bytes.
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    std::string junk(1 + random() % 1400, '\0');
    for (char& c : junk) c = static_cast<char>(random());
    ::sendto(udp, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ::close(udp);

  // A client that sends its connect and then never answers again holds the only slot...
  auto stalled =
      std::move(EnetHost::create_client(link.clock, {"127.0.0.1", link.server->port(), 3})).value();
  // This single poll sends the connect. The host is never polled again, so the handshake stays
  // half done.
  stalled->poll();
  ASSERT_TRUE(pump_until([&] { link.server->poll(); },
                         [&] { return link.server->pending_handshakes() == 1; }));
  EXPECT_TRUE(link.server_connected.empty());
  // ...until the clock says it took too long.
  link.clock.advance_msec(5000);
  // The clock now stands exactly on handshake_timeout_ms, and one poll is enough to free the slot.
  // With max_peers at 1, the client below can connect only because of that.
  link.server->poll();
  EXPECT_EQ(link.server->pending_handshakes(), 0);
  EnetHost* client = link.add_client();
  ASSERT_TRUE(link.pump([&] {
    return client->status() == LinkStatus::connected && link.server_connected.size() == 1;
  }));
}

TEST(Enet, CloseAndDestroyMidSessionAreClean) {
  Link link;
  EnetHost* client = link.add_client();
  ASSERT_TRUE(link.pump([&] { return link.server_connected.size() == 1; }));
  int events = 0;
  client->peer_disconnected.connect([&](int, Reason) { ++events; });
  ASSERT_EQ(client->send(SERVER_PEER_ID, "pending"), Error::ok);
  // Unlike disconnect_peer, close raises no event on the side that calls it. The server still has
  // to hear of it, which the last wait of this part checks.
  client->close();
  link.poll();
  EXPECT_EQ(events, 0);
  EXPECT_EQ(client->send(SERVER_PEER_ID, "x"), Error::unavailable);
  ASSERT_TRUE(link.pump([&] { return link.server_disconnected.size() == 1; }));

  // A server shutting down tells its clients.
  EnetHost* other = link.add_client();
  ASSERT_TRUE(link.pump([&] { return other->status() == LinkStatus::connected; }));
  int gone = 0;
  other->peer_disconnected.connect([&](int, Reason why) {
    EXPECT_EQ(why, Reason::closed_by_peer);
    ++gone;
  });
  // The pumping below goes on polling the closed server and the closed first client, so poll must
  // be harmless on a closed host.
  link.server->close();
  EXPECT_EQ(link.server->status(), LinkStatus::disconnected);
  ASSERT_TRUE(link.pump([&] { return gone == 1; }));
}

// The owner drops the host from inside its own handler; under AddressSanitizer a later read of
// the freed host in poll() fails.
TEST(Enet, AHandlerMayDestroyItsHost) {
  Link link;
  auto client =
      std::move(EnetHost::create_client(link.clock, {"127.0.0.1", link.server->port(), 3})).value();
  int late = 0;
  // The first handler destroys the host while the signal is still going round. The second must
  // then not run, so late has to stay 0.
  client->peer_connected.connect([&](int) { client.reset(); });
  client->peer_connected.connect([&](int) { ++late; });
  ASSERT_TRUE(pump_until(
      [&] {
        link.server->poll();
        // The handler runs inside this call and may leave client null, so any later round has to
        // check before polling.
        if (client) client->poll();
      },
      [&] { return client == nullptr; }));
  EXPECT_EQ(late, 0);
}

TEST(Enet, HostNamesAreLookedUpWithoutHoldingTheFrame) {
  Link link;
  EnetClientOptions by_name{"localhost", link.server->port(), 3};
  auto named = std::move(EnetHost::create_client(link.clock, by_name)).value();
  // create_client came back at once; the lookup finishes in later polls.
  EXPECT_EQ(named->status(), LinkStatus::connecting);
  ASSERT_TRUE(link.pump([&] {
    // This client does not belong to the Link, so link.pump does not poll it and the condition has
    // to.
    named->poll();
    return named->status() == LinkStatus::connected && link.server_connected.size() == 1;
  }));

  // RFC 6761 keeps ".invalid" from ever resolving.
  EnetClientOptions unknown{"no-such-host.invalid", link.server->port(), 3};
  auto lost = std::move(EnetHost::create_client(link.clock, unknown)).value();
  std::vector<Reason> failed;
  lost->connection_failed.connect([&](Reason why) { failed.push_back(why); });
  // The system resolver answers in its own time, so this wait gets a far larger limit. The clock
  // does not move, so the failure cannot be a time-out in disguise.
  ASSERT_TRUE(pump_until([&] { lost->poll(); }, [&] { return !failed.empty(); }, 30000));
  EXPECT_EQ(failed, std::vector<Reason>{Reason::resolve_failed});
  EXPECT_EQ(lost->status(), LinkStatus::disconnected);

  // Closing while a lookup is out ends it quietly.
  auto closed = std::move(EnetHost::create_client(link.clock, unknown)).value();
  int events = 0;
  closed->connection_failed.connect([&](Reason) { ++events; });
  closed->close();
  // Whether or not the lookup comes back during these polls, a closed host must not report it.
  for (int i = 0; i < 20; ++i) closed->poll();
  EXPECT_EQ(events, 0);
}

// A node that answers in process() and never polls twice a frame: the frame's flush sends it.
class EnetEcho : public Node {
 public:
  explicit EnetEcho(std::unique_ptr<EnetHost> host) : Node("EnetEcho"), host(std::move(host)) {}
  void ready() override {
    // Replies are queued after this frame's poll, so without the flush they would wait for the
    // poll of the next frame.
    tree()->add_frame_flush(this, [this] { host->flush(); });
  }
  void process(double) override {
    host->poll();
    while (auto p = host->take_packet()) {
      EXPECT_EQ(host->send(p->peer_id, "re:" + p->data), Error::ok);
      ++answered;
    }
  }
  std::unique_ptr<EnetHost> host;
  int answered = 0;
};

TEST(Enet, ANodesReplyLeavesInTheFrameItWasSent) {
  TreeHarness harness;
  EnetServerOptions options;
  options.bind_address = "127.0.0.1";
  // The tree owns the node, and the node owns the server. The raw pointer is only for looking in.
  auto* echo = harness.tree.root()->emplace_child<EnetEcho>(
      std::move(EnetHost::create_server(harness.clock, options)).value());
  auto client =
      std::move(EnetHost::create_client(harness.clock, {"127.0.0.1", echo->host->port(), 1}))
          .value();
  ASSERT_TRUE(pump_until(
      [&] {
        harness.tree.step(0);
        client->poll();
      },
      [&] {
        return client->status() == LinkStatus::connected && !echo->host->peer_ids().empty();
      }));

  ASSERT_EQ(client->send(SERVER_PEER_ID, "ping"), Error::ok);
  // The flush sends the ping without polling, so nothing is received on the client yet.
  client->flush();
  // Server frames run until the frame that answers; after it the server is not polled again.
  ASSERT_TRUE(pump_until([&] { harness.tree.step(0); }, [&] { return echo->answered == 1; }));
  std::optional<Packet> reply;
  // The server is no longer stepped, so a reply can arrive only if the answering frame sent it.
  // The condition stores the packet as it tests for it, since taking it removes it from the queue.
  ASSERT_TRUE(pump_until([&] { client->poll(); },
                         [&] { return (reply = client->take_packet()).has_value(); }));
  EXPECT_EQ(reply->data, "re:ping");
}

}  // namespace
