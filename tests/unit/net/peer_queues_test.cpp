/*
 * Checks the queues that hold received packets per peer until they are read. Packets are pushed
 * for a known peer and taken back in turn across peers, while the totals for packets, bytes and
 * peers must keep step. A peer that is removed takes its packets with it; one that is retired
 * accepts nothing more but can still be read until its queue is empty.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/peer_queues.h"

namespace {

// Empties the queues, keeping only the sender of each packet, so the turn order can be compared.
std::vector<int> order_taken(PeerQueues& q) {
  std::vector<int> order;
  while (auto p = q.take()) order.push_back(p->peer_id);
  return order;
}

// One packet is taken from each waiting peer per round: 2, 3, 4, then 2 and 4 because peer 3 is
// empty, and from there on only the flood of peer 2.
TEST(PeerQueues, PeersAreReadInTurnSoAFloodDelaysOnlyItself) {
  PeerQueues q(96, 1 << 20);
  q.add_peer(2);
  q.add_peer(3);
  q.add_peer(4);
  for (int i = 0; i < 90; ++i) ASSERT_EQ(q.push(2, 0, "flood"), PeerQueues::Push::kept);
  ASSERT_EQ(q.push(3, 0, "hello"), PeerQueues::Push::kept);
  ASSERT_EQ(q.push(4, 0, "a1"), PeerQueues::Push::kept);
  ASSERT_EQ(q.push(4, 1, "a2"), PeerQueues::Push::kept);
  EXPECT_EQ(q.size(), 93);
  std::vector<int> order = order_taken(q);
  ASSERT_EQ(order.size(), 93u);
  // The hello and the other peer's packets come within the first turns, not after the flood.
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 5), (std::vector<int>{2, 3, 4, 2, 4}));
  EXPECT_EQ(q.size(), 0);
  EXPECT_EQ(q.bytes(), 0u);
}

// The channel is only a label on the packet: two channels interleaved by one peer come out in push
// order.
TEST(PeerQueues, EachPeerKeepsOrderAndChannel) {
  PeerQueues q(8, 1 << 20);
  q.add_peer(5);
  for (int i = 0; i < 5; ++i) q.push(5, i % 2, "m" + std::to_string(i));
  for (int i = 0; i < 5; ++i) {
    auto p = q.take();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->data, "m" + std::to_string(i));
    EXPECT_EQ(p->channel, i % 2);
  }
  EXPECT_FALSE(q.take());
}

// The bounds of 3 packets and 10 bytes apply to each peer. Peer 2 stops at its fourth packet,
// while peer 3 may fill exactly 10 bytes and is refused the next one.
TEST(PeerQueues, ASharePastItsBoundIsRefusedByCountAndBytes) {
  PeerQueues q(3, 10);
  q.add_peer(2);
  q.add_peer(3);
  EXPECT_EQ(q.push(2, 0, "a"), PeerQueues::Push::kept);
  EXPECT_EQ(q.push(2, 0, "b"), PeerQueues::Push::kept);
  EXPECT_EQ(q.push(2, 0, "c"), PeerQueues::Push::kept);
  EXPECT_EQ(q.push(2, 0, "d"), PeerQueues::Push::over_limit);
  EXPECT_EQ(q.push(3, 0, "0123456789"), PeerQueues::Push::kept);
  EXPECT_EQ(q.push(3, 0, "x"), PeerQueues::Push::over_limit);
  EXPECT_EQ(q.push(9, 0, "x"), PeerQueues::Push::unknown_peer);
  EXPECT_EQ(q.queued(2), 3);
  // 3 bytes of peer 2 plus 10 of peer 3. The total may pass 10 because the bound is per peer, and
  // refused packets are not counted.
  EXPECT_EQ(q.bytes(), 13u);
}

// Every round uses a new id, so a total not lowered on removal would pile up over 50 rounds and
// show in the counts below.
TEST(PeerQueues, ALostPeersPacketsGoWithIt) {
  PeerQueues q(96, 1 << 20);
  // A flooder that comes back again and again leaves nothing behind each time.
  for (int round = 0; round < 50; ++round) {
    int id = 10 + round;
    q.add_peer(id);
    for (int i = 0; i < 96; ++i) q.push(id, 0, std::string(100, 'x'));
    q.remove_peer(id);
  }
  q.add_peer(2);
  q.push(2, 0, "hello");
  EXPECT_EQ(q.size(), 1);
  EXPECT_EQ(q.bytes(), 5u);
  EXPECT_EQ(q.peer_count(), 1u);
  EXPECT_EQ(q.waiting_peers(), 1u);
  auto p = q.take();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->peer_id, 2);
  EXPECT_FALSE(q.take());
}

TEST(PeerQueues, AGoodbyesLastPacketsStayButLeaversCannotPileThemUp) {
  PeerQueues q(96, 1 << 20);
  q.add_peer(2);
  q.push(2, 0, "leave");
  q.retire_peer(2);
  // A retired peer is treated as unknown for new packets although its old one still waits.
  EXPECT_EQ(q.push(2, 0, "late"), PeerQueues::Push::unknown_peer);
  auto last = q.take();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->data, "leave");
  // Taking the last packet of a retired peer forgets the peer.
  EXPECT_EQ(q.peer_count(), 0u);

  // Many senders that fill their share and say goodbye keep only the latest few queues.
  for (int id = 10; id < 10 + 500; ++id) {
    q.add_peer(id);
    for (int i = 0; i < 96; ++i) q.push(id, 0, "x");
    q.retire_peer(id);
  }
  EXPECT_EQ(q.peer_count(), PeerQueues::MAX_RETIRED);
  EXPECT_EQ(q.size(), static_cast<int>(96 * PeerQueues::MAX_RETIRED));
  EXPECT_EQ(q.waiting_peers(), PeerQueues::MAX_RETIRED);
  while (q.take()) {
  }
  EXPECT_EQ(q.peer_count(), 0u);
  EXPECT_EQ(q.bytes(), 0u);
}

}  // namespace
