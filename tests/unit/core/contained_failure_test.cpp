/*
 * Makes nodes, a signal handler and a deferred call throw on purpose, runs the tree for two
 * frames, and checks that the rest of the work still happens. One node class covers every hook:
 * the string it is given picks the hook that throws. The whole run sits inside one stderr capture,
 * because the test also checks the log line that each failure leaves.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/json_full.h"

#include "platform/core/tree_harness.h"

namespace {

// Throws from the hook named by `when`.
class Thrower : public Node {
 public:
  Thrower(std::string name, std::string when) : Node(std::move(name)), _when(std::move(when)) {
    register_method("hook", [this](const Json&) -> Json {
      if (_when == "method") throw std::runtime_error(this->name() + " method failed");
      return "answer";
    });
  }
  void ready() override {
    if (_when == "ready") throw std::runtime_error(name() + " ready failed");
  }
  void process(double) override {
    // Counted before the throw, so a process call that fails still shows up as one that ran.
    ++processed;
    if (_when == "process") throw std::runtime_error(name() + " process failed");
  }
  void exit_tree() override {
    if (_when == "exit") throw std::logic_error(name() + " exit failed");
  }
  int processed = 0;

 private:
  // One of "method", "ready", "process" or "exit"; any other text, such as the "" given to After,
  // makes a node that never throws.
  std::string _when;
};

TEST(ContainedFailure, AThrowingHookIsLoggedAndTheFrameLoopGoesOn) {
  TreeHarness h;
  ::testing::internal::CaptureStderr();
  auto* in_ready = h.tree.root()->emplace_child<Thrower>("InReady", "ready");
  auto* in_process = h.tree.root()->emplace_child<Thrower>("InProcess", "process");
  auto* in_method = h.tree.root()->emplace_child<Thrower>("InMethod", "method");
  auto* in_exit = h.tree.root()->emplace_child<Thrower>("InExit", "exit");
  auto* after = h.tree.root()->emplace_child<Thrower>("After", "");
  Signal<int> signal;
  std::vector<int> handled;
  signal.connect([](int) { throw std::runtime_error("handler failed"); });
  signal.connect([&](int v) { handled.push_back(v); });
  std::vector<std::string> deferred;
  h.tree.call_deferred([] { throw std::runtime_error("deferred call failed"); });
  h.tree.call_deferred([&] { deferred.push_back("second"); });
  // Queued before the first step. The node is gone after that, so in_exit must not be used again;
  // the check below looks it up by name.
  in_exit->queue_free();

  h.step();
  signal.emit(7);
  // The caller of a method that throws gets a null Json, not the exception.
  EXPECT_TRUE(in_method->call("hook").is_null());
  EXPECT_EQ(after->call("hook"), "answer");
  h.step();
  std::string log = ::testing::internal::GetCapturedStderr();

  // Nodes after the throwing one still ran, every frame; the other handler and deferred call ran;
  // the free with a throwing exit handler happened.
  EXPECT_EQ(in_process->processed, 2);
  EXPECT_EQ(after->processed, 2);
  // A throw from ready does not take the node out of the frame loop: it is still processed in both
  // frames.
  EXPECT_EQ(in_ready->processed, 2);
  EXPECT_EQ(handled, std::vector<int>{7});
  EXPECT_EQ(deferred, std::vector<std::string>{"second"});
  EXPECT_EQ(h.tree.root()->get_node("InExit"), nullptr);
  EXPECT_EQ(h.tree.frame_count(), 2u);
  // Five of these failures happen once and the process one twice, which makes the 7 log lines
  // counted below.
  for (const char* line :
       {"ready of InReady threw: InReady ready failed",
        "process of InProcess threw: InProcess process failed",
        "hook of InMethod threw: InMethod method failed", "exit_tree of InExit threw",
        "signal handler threw: handler failed", "deferred call threw: deferred call failed"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // Each failure is one line; the process hook failed in both frames.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 7) << log;
}

}  // namespace
