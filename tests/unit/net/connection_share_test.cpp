#include <gtest/gtest.h>

#include <vector>

#include "platform/net/connection_share.h"

namespace {

using Stage = ConnectionShare::Stage;

ConnectionShareLimits limits(int peers, int unadmitted, int per_address) {
  ConnectionShareLimits l;
  l.max_peers = peers;
  l.max_unadmitted = unadmitted;
  l.max_unadmitted_per_address = per_address;
  l.max_pending = 4;
  l.max_pending_per_address = 2;
  l.grace_ms = 2000;
  return l;
}

TEST(ConnectionShare, StrangersCannotTakeThePlayersPlaces) {
  ConnectionShare s(limits(4, 2, 0));
  s.open(2, "a", 0);
  s.open(3, "b", 0);
  s.admit(2);
  s.open(4, "c", 0);
  s.hear(3);
  s.hear(4);
  // The share is full of strangers who just said their hellos: a newcomer waits its turn.
  EXPECT_FALSE(s.on_open(5, "d", 100).accept);
  // Once they have had their time, the oldest stranger gives way; the admitted player never does.
  auto v = s.on_open(5, "d", 2100);
  EXPECT_TRUE(v.accept);
  EXPECT_EQ(v.evict, 3);
  s.remove(3);
  s.open(5, "d", 2100);
  s.admit(4);
  s.admit(5);
  // The server full: the one stranger gives way, never a player.
  s.open(6, "e", 2100);
  s.hear(6);
  EXPECT_EQ(s.open_count(), 4);
  auto full = s.on_open(7, "f", 99999);
  EXPECT_TRUE(full.accept);
  EXPECT_EQ(full.evict, 6);
  s.admit(6);
  EXPECT_FALSE(s.on_open(7, "f", 99999).accept);
}

TEST(ConnectionShare, OneAddressGivesWayOnlyToItself) {
  ConnectionShare s(limits(32, 8, 2));
  s.open(2, "attacker", 0);
  s.open(3, "attacker", 10);
  s.hear(2);
  s.hear(3);
  EXPECT_TRUE(s.on_open(4, "player", 20).accept);
  EXPECT_FALSE(s.on_open(4, "attacker", 20).accept);
  auto v = s.on_open(4, "attacker", 5000);
  EXPECT_TRUE(v.accept);
  EXPECT_EQ(v.evict, 2);
  // An admitted player from that address does not count against it.
  s.admit(2);
  s.admit(3);
  EXPECT_EQ(s.count(Stage::unadmitted, "attacker"), 0);
  EXPECT_TRUE(s.on_open(4, "attacker", 5000).accept);
  EXPECT_EQ(s.on_open(4, "attacker", 5000).evict, 0);
}

// Strangers that reconnect the moment they are closed must not keep every place too young to
// give way: a silent newcomer takes no place until its grace is over; then the oldest silent one
// gives way first, ahead of those whose hellos are being checked; players never give way.
TEST(ConnectionShare, SilentNewcomersTakeNoPlaceUntilTheirGraceIsOver) {
  ConnectionShare s(limits(6, 2, 2));
  s.open(2, "here", 0);
  s.admit(2);
  s.open(3, "here", 0);
  s.open(4, "here", 10);
  auto v = s.on_open(5, "here", 100);
  EXPECT_TRUE(v.accept);
  EXPECT_EQ(v.evict, 0);
  s.open(5, "here", 100);
  s.hear(5);
  s.open(6, "here", 1000);
  s.hear(6);
  // Two that spoke hold the address's places, all within their grace: the newcomer waits.
  EXPECT_FALSE(s.on_open(7, "here", 1500).accept);
  // Past its grace the oldest silent one counts, and goes first.
  EXPECT_EQ(s.on_open(7, "here", 2000).evict, 3);
  s.remove(3);
  s.open(7, "here", 2000);
  EXPECT_EQ(s.on_open(8, "here", 2010).evict, 4);
  s.remove(4);
  s.open(8, "here", 2010);
  EXPECT_EQ(s.on_open(9, "here", 2100).evict, 5);
  s.remove(5);
  // Players never give way.
  for (int id : {6, 7, 8}) s.admit(id);
  s.open(9, "there", 2100);
  s.open(10, "there", 2100);
  s.hear(9);
  s.hear(10);
  EXPECT_FALSE(s.on_open(11, "there", 3000).accept);
  EXPECT_EQ(s.on_open(11, "there", 99999).evict, 9);
  s.admit(9);
  s.admit(10);
  EXPECT_FALSE(s.on_open(11, "there", 99999).accept);
}

// Churn: strangers come back at once when they have no place. A player who says its
// hello as soon as it is in still gets in and stays.
TEST(ConnectionShare, ReturningStrangersDoNotShutPlayersOut) {
  ConnectionShare s(limits(40, 8, 8));
  int next = 2;
  std::vector<int> holders;
  auto arrive = [&](int64_t now) {
    int id = next++;
    auto v = s.on_open(id, "127.0.0.1", now);
    if (!v.accept) return 0;
    if (v.evict) {
      s.remove(v.evict);
      std::erase(holders, v.evict);
    }
    s.open(id, "127.0.0.1", now);
    return id;
  };
  for (int64_t now = 0; now < 10000; now += 10) {
    // Twelve holders: each without a place tries again.
    for (int tries = 0; tries < 4 && holders.size() < 12; ++tries) {
      if (int id = arrive(now)) holders.push_back(id);
    }
    if (now % 1000 == 500) {
      int player = arrive(now);
      ASSERT_NE(player, 0) << "at " << now;
      s.hear(player);
      for (int i = 0; i < 16; ++i) {
        if (int id = arrive(now + 5)) holders.push_back(id);
      }
      EXPECT_TRUE(s.has(player)) << "at " << now;
      s.admit(player);
    }
  }
  EXPECT_EQ(s.count(Stage::admitted), 10);
}

TEST(ConnectionShare, SlowHandshakesAreCappedPerAddressAndGiveWayInTime) {
  ConnectionShare s(limits(32, 8, 0));
  s.add_pending(2, "slow", 0);
  s.add_pending(3, "slow", 0);
  EXPECT_FALSE(s.on_arrival("slow", 100).accept);
  EXPECT_TRUE(s.on_arrival("other", 100).accept);
  s.add_pending(4, "other", 100);
  s.add_pending(5, "third", 100);
  // All four places taken: the oldest handshake past its grace makes way for anyone.
  EXPECT_FALSE(s.on_arrival("fourth", 200).accept);
  auto v = s.on_arrival("fourth", 2050);
  EXPECT_TRUE(v.accept);
  EXPECT_EQ(v.evict, 2);
}

TEST(ConnectionShare, WithoutAShareEveryOpenPeerIsAPlayer) {
  ConnectionShare s(limits(2, 0, 0));
  s.open(2, "a", 0);
  EXPECT_EQ(s.stage(2), Stage::admitted);
  s.open(3, "a", 0);
  auto v = s.on_open(4, "a", 99999);
  EXPECT_FALSE(v.accept);
  EXPECT_EQ(v.evict, 0);
}

}  // namespace
