#include <gtest/gtest.h>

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
  // The share is full of strangers who just came: a newcomer waits its turn.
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
