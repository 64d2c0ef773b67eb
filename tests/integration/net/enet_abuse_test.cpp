// The ENet host under abuse: floods, strangers holding places, one address taking many.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net_test_util.h"
#include "platform/core/clock.h"
#include "platform/net/enet_host.h"

namespace {

using Reason = DisconnectReason;

struct Client {
  std::unique_ptr<EnetHost> host;
  std::vector<Reason> ended;
};

struct Server {
  ManualClock clock;
  std::unique_ptr<EnetHost> host;
  std::vector<int> connected;
  std::vector<std::pair<int, Reason>> gone;
  std::vector<std::unique_ptr<Client>> clients;

  explicit Server(EnetServerOptions options = {}) {
    options.bind_address = "127.0.0.1";
    host = std::move(EnetHost::create_server(clock, options)).value();
    host->peer_connected.connect([this](int id) { connected.push_back(id); });
    host->peer_disconnected.connect([this](int id, Reason why) { gone.emplace_back(id, why); });
  }
  Client* add(const std::string& from = "") {
    EnetClientOptions options{"127.0.0.1", host->port(), 1};
    options.bind_address = from;
    auto c = std::make_unique<Client>();
    c->host = std::move(EnetHost::create_client(clock, options)).value();
    Client* raw = c.get();
    c->host->peer_disconnected.connect([raw](int, Reason why) { raw->ended.push_back(why); });
    c->host->connection_failed.connect([raw](Reason why) { raw->ended.push_back(why); });
    clients.push_back(std::move(c));
    return raw;
  }
  void poll() {
    host->poll();
    for (auto& c : clients) c->host->poll();
  }
  bool pump(const std::function<bool()>& done) {
    return pump_until([this] { poll(); }, done);
  }
  // Connects a client and returns the server's peer id for it (0 when it never showed).
  int join(Client* c) {
    std::size_t before = connected.size();
    if (!pump([&] {
          return connected.size() > before && c->host->status() == LinkStatus::connected;
        }))
      return 0;
    return connected.back();
  }
  // The client sends a packet and the server has read it.
  bool speak(Client* c) {
    if (c->host->send(SERVER_PEER_ID, "hello") != Error::ok) return false;
    bool got = pump([&] { return host->available_packets() > 0; });
    while (host->take_packet()) {
    }
    return got;
  }
  // A client the server turned down hears why, and the server never showed it.
  bool refused(Client* c) {
    std::size_t before = connected.size();
    bool told = pump([&] { return !c->ended.empty(); });
    return told && c->ended.back() == Reason::refused && connected.size() == before;
  }
};

TEST(EnetAbuse, AFloodIsReadInTurnAndGoesWithTheFlooder) {
  Server s;
  Client* good = s.add();
  int good_id = s.join(good);
  Client* flooder = s.add();
  int flood_id = s.join(flooder);
  ASSERT_NE(good_id, 0);
  ASSERT_NE(flood_id, 0);

  // Just under the share: kept, but it must not hold up the other peer's hello.
  for (int i = 0; i < 90; ++i) ASSERT_EQ(flooder->host->send(SERVER_PEER_ID, "flood"), Error::ok);
  flooder->host->flush();
  ASSERT_TRUE(s.pump([&] { return s.host->available_packets() >= 90; }));
  ASSERT_EQ(good->host->send(SERVER_PEER_ID, "hello"), Error::ok);
  ASSERT_TRUE(s.pump([&] { return s.host->available_packets() == 91; }));
  std::vector<int> first;
  for (int i = 0; i < 2; ++i) first.push_back(s.host->take_packet()->peer_id);
  EXPECT_NE(std::find(first.begin(), first.end(), good_id), first.end());

  // Past the share the flooder is dropped, and what it had queued goes with it.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(flooder->host->send(SERVER_PEER_ID, "more"), Error::ok);
  ASSERT_TRUE(s.pump([&] { return !s.gone.empty(); }));
  EXPECT_EQ(s.gone[0], std::make_pair(flood_id, Reason::over_limit));
  EXPECT_EQ(s.host->available_packets(), 0);
  EXPECT_FALSE(s.host->take_packet());

  // The good peer is read as before.
  ASSERT_EQ(good->host->send(SERVER_PEER_ID, "after"), Error::ok);
  ASSERT_TRUE(s.pump([&] { return s.host->available_packets() == 1; }));
  auto p = s.host->take_packet();
  EXPECT_EQ(p->peer_id, good_id);
  EXPECT_EQ(p->data, "after");
}

TEST(EnetAbuse, StrangersHaveTheirOwnShareAndGiveWayToNewcomers) {
  EnetServerOptions options;
  options.max_peers = 3;
  options.max_unadmitted_peers = 1;
  options.unadmitted_grace_ms = 2000;
  Server s(options);
  Client* player = s.add();
  int player_id = s.join(player);
  ASSERT_NE(player_id, 0);
  s.host->mark_admitted(player_id);
  Client* stranger = s.add();
  int stranger_id = s.join(stranger);
  ASSERT_NE(stranger_id, 0);
  ASSERT_TRUE(s.speak(stranger));

  // The share holds one stranger who has just said something: the next one is turned down, and
  // told so.
  EXPECT_TRUE(s.refused(s.add()));

  // Once the stranger has had its time, a newcomer takes its place; the player stays.
  s.clock.advance_msec(2000);
  Client* newcomer = s.add();
  int newcomer_id = s.join(newcomer);
  ASSERT_NE(newcomer_id, 0);
  ASSERT_TRUE(s.pump([&] { return !stranger->ended.empty(); }));
  EXPECT_EQ(stranger->ended.back(), Reason::refused);
  ASSERT_EQ(s.gone.size(), 1u);
  EXPECT_EQ(s.gone[0], std::make_pair(stranger_id, Reason::closed_locally));
  EXPECT_TRUE(s.host->has_peer(player_id));
  EXPECT_TRUE(player->ended.empty());

  // Admitted, the newcomer is a player too; the host is full of players and refuses the rest.
  s.host->mark_admitted(newcomer_id);
  Client* third = s.add();
  int third_id = s.join(third);
  ASSERT_NE(third_id, 0);
  s.host->mark_admitted(third_id);
  s.clock.advance_msec(10000);
  EXPECT_TRUE(s.refused(s.add()));
  EXPECT_EQ(s.host->peer_ids(), (std::vector<int>{player_id, newcomer_id, third_id}));
}

TEST(EnetAbuse, OneAddressHoldsOnlyItsShareOfStrangers) {
  EnetServerOptions options;
  options.max_unadmitted_peers = 8;
  options.max_unadmitted_per_address = 2;
  Server s(options);
  // Linux answers every 127/8 address on the loopback, so the test can come from two.
  Client* first = s.add("127.0.0.2");
  ASSERT_NE(s.join(first), 0);
  ASSERT_TRUE(s.speak(first));
  Client* other = s.add("127.0.0.2");
  int second = s.join(other);
  ASSERT_NE(second, 0);
  ASSERT_TRUE(s.speak(other));
  EXPECT_TRUE(s.refused(s.add("127.0.0.2")));
  EXPECT_NE(s.join(s.add("127.0.0.1")), 0);
  // An admitted player no longer counts against its address.
  s.host->mark_admitted(second);
  EXPECT_NE(s.join(s.add("127.0.0.2")), 0);
}

// A held connection that has sent nothing takes no place until its grace is over, so held
// connections that come back the moment they are closed cannot keep the newcomers out; then it
// is the first to give way.
TEST(EnetAbuse, ASilentStrangerTakesNoPlaceWithinItsGrace) {
  EnetServerOptions options;
  options.max_unadmitted_peers = 1;
  options.max_unadmitted_per_address = 1;
  options.unadmitted_grace_ms = 2000;
  Server s(options);
  Client* holder = s.add();
  int holder_id = s.join(holder);
  ASSERT_NE(holder_id, 0);
  Client* newcomer = s.add();
  ASSERT_NE(s.join(newcomer), 0);
  ASSERT_TRUE(s.speak(newcomer));
  EXPECT_TRUE(s.gone.empty());
  s.clock.advance_msec(2000);
  ASSERT_NE(s.join(s.add()), 0);
  ASSERT_TRUE(s.pump([&] { return !holder->ended.empty(); }));
  EXPECT_EQ(holder->ended.back(), Reason::refused);
  EXPECT_EQ(s.gone, (std::vector<std::pair<int, Reason>>{{holder_id, Reason::closed_locally}}));
  EXPECT_TRUE(newcomer->ended.empty());
}

TEST(EnetAbuse, SendManyReachesEveryPeerAndReportsTheUnknown) {
  Server s;
  std::vector<Client*> clients;
  std::vector<int> ids;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(s.add());
    ids.push_back(s.join(clients.back()));
    ASSERT_NE(ids.back(), 0);
  }
  std::vector<int> targets = ids;
  targets.push_back(999);
  EXPECT_EQ(s.host->send_many(targets, "state"), Error::unavailable);
  EXPECT_EQ(s.host->send_many(ids, std::string(70000, 's')), Error::ok);
  std::vector<std::vector<std::string>> got(3);
  ASSERT_TRUE(s.pump([&] {
    for (int i = 0; i < 3; ++i) {
      while (auto p = clients[i]->host->take_packet()) got[i].push_back(p->data);
    }
    return got[0].size() == 2 && got[1].size() == 2 && got[2].size() == 2;
  }));
  for (const auto& one : got) {
    EXPECT_EQ(one[0], "state");
    EXPECT_EQ(one[1], std::string(70000, 's'));
  }
}

}  // namespace
