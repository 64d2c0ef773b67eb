#include <gtest/gtest.h>

#include "platform/core/tree_harness.h"
#include "platform/net/memory_transport.h"

namespace {

// A node that owns a server transport, takes what arrives and answers in process(), as a
// component does; the frame flushes its transport.
class Echo : public Node {
 public:
  explicit Echo(std::unique_ptr<PacketTransport> transport)
      : Node("Echo"), transport(std::move(transport)) {}
  void ready() override {
    tree()->add_frame_flush(this, [this] { transport->flush(); });
  }
  void process(double) override {
    transport->poll();
    while (auto packet = transport->take_packet()) {
      EXPECT_EQ(transport->send(packet->peer_id, "re:" + packet->data), Error::ok);
      // A reply deferred to the end of the frame leaves in the frame too.
      int peer = packet->peer_id;
      tree()->call_deferred(
          this, [this, peer] { EXPECT_EQ(transport->send(peer, "deferred"), Error::ok); });
    }
    if (leave_after_reply) queue_free();
  }
  std::unique_ptr<PacketTransport> transport;
  bool leave_after_reply = false;
};

struct FlushRig {
  TreeHarness harness;
  MemoryNetwork net{harness.clock};
  Echo* echo = nullptr;
  std::unique_ptr<MemoryTransport> client;

  FlushRig() {
    echo = harness.tree.root()->emplace_child<Echo>(std::move(net.listen("echo")).value());
    client = std::move(net.connect("echo")).value();
    client->poll();
    harness.step();
    client->poll();
  }
  std::vector<std::string> received() {
    std::vector<std::string> got;
    while (auto p = client->take_packet()) got.push_back(p->data);
    return got;
  }
};

TEST(FrameFlush, WhatANodeSendsDuringAFrameLeavesInThatFrame) {
  FlushRig rig;
  ASSERT_EQ(rig.client->status(), LinkStatus::connected);
  ASSERT_EQ(rig.client->send(SERVER_PEER_ID, "ping"), Error::ok);
  rig.client->flush();
  rig.harness.step();
  // Only the receiving end polls: the server's replies left in its frame.
  rig.client->poll();
  EXPECT_EQ(rig.received(), (std::vector<std::string>{"re:ping", "deferred"}));
}

TEST(FrameFlush, ANodeFreedInTheFrameStillFlushesThenItsFlushIsDropped) {
  FlushRig rig;
  int runs = 0;
  Node* owner = rig.harness.tree.root()->emplace_child<Node>("Owner");
  uint64_t removed = rig.harness.tree.add_frame_flush(owner, [&] { runs += 100; });
  rig.harness.tree.remove_frame_flush(removed);
  rig.harness.tree.add_frame_flush(owner, [&] { ++runs; });
  rig.harness.step();
  EXPECT_EQ(runs, 1);

  // Freed at the end of this frame: its flush runs before the free, then never again.
  ASSERT_EQ(rig.client->send(SERVER_PEER_ID, "last words"), Error::ok);
  rig.client->flush();
  rig.echo->leave_after_reply = true;
  owner->queue_free();
  rig.harness.step();
  EXPECT_EQ(runs, 2);
  rig.client->poll();
  EXPECT_EQ(rig.received(), (std::vector<std::string>{"re:last words", "deferred"}));
  rig.harness.step();
  EXPECT_EQ(runs, 2);
}

}  // namespace
