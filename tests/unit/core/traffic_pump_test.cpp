#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "platform/core/scene_tree.h"
#include "platform/core/tree_harness.h"

namespace {

// A pipe stands in for a transport's socket: a byte written is traffic that has arrived.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void arrive() { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
  void drain() {
    char c;
    EXPECT_EQ(::read(fds[0], &c, 1), 1);
  }
  int fds[2] = {-1, -1};
};

TEST(TrafficPump, TrafficThatArrivesRunsThePumpOnlyThen) {
  TreeHarness h;
  Pipe pipe;
  Node* owner = h.tree.root()->emplace_child<Node>("Server");
  int pumped = 0;
  h.tree.add_traffic_pump(
      owner, [&](std::vector<int>& handles) { handles.push_back(pipe.fds[0]); },
      [&] {
        pipe.drain();
        ++pumped;
      });
  // Nothing waiting: the wait times out without a pump.
  EXPECT_TRUE(h.tree.wait_for_traffic(0));
  EXPECT_EQ(pumped, 0);
  // Arrived: the pump runs without waiting out the time given.
  pipe.arrive();
  EXPECT_TRUE(h.tree.wait_for_traffic(60'000'000));
  EXPECT_EQ(pumped, 1);
  // A pump whose owner is gone is dropped, and with it the only handle to wait on.
  owner->queue_free();
  h.step();
  pipe.arrive();
  EXPECT_FALSE(h.tree.wait_for_traffic(0));
  EXPECT_EQ(pumped, 1);
}

// A frame-capped tree on the manual clock runs its frames without sleeping or waiting: the clock
// only moves when the test moves it.
class QuitAfter : public Node {
 public:
  explicit QuitAfter(int frames) : Node("QuitAfter"), _frames(frames) {}
  void process(double) override {
    if (--_frames == 0) tree()->quit(5);
  }

 private:
  int _frames;
};

TEST(TrafficPump, AManualClockTreeNeverWaits) {
  TreeHarness h;
  Pipe pipe;
  h.tree.set_max_fps(1);
  Node* owner = h.tree.root()->emplace_child<QuitAfter>(3);
  int pumped = 0;
  h.tree.add_traffic_pump(
      owner, [&](std::vector<int>& handles) { handles.push_back(pipe.fds[0]); }, [&] { ++pumped; });
  EXPECT_EQ(h.tree.run(), 5);
  EXPECT_EQ(pumped, 0);
}

}  // namespace
