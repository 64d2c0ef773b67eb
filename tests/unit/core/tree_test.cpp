/*
 * Drives a scene tree frame by frame and checks the order of what happens in it: ready and process
 * calls, pausing, deferred calls, frees, scene changes, quitting and timers. Probe nodes write
 * each callback to a shared log, which tests often clear after setup so that it holds just the
 * frames of interest. Frees and scene changes requested during a frame take effect at its end, so
 * tests look both before and after the step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/json_full.h"

#include "platform/core/scene_tree.h"
#include "platform/core/timer.h"
#include "platform/core/tree_harness.h"

namespace {

// Records what happens to it in a shared log.
class Probe : public Node {
 public:
  Probe(std::string name, std::vector<std::string>* log) : Node(std::move(name)), _log(log) {}
  void ready() override { _log->push_back("ready " + name()); }
  void process(double) override { _log->push_back("process " + name()); }
  void exit_tree() override { _log->push_back("exit " + name()); }

 private:
  std::vector<std::string>* _log;
};

TEST(SceneTree, ProcessRunsInTreeOrderAndReadyRunsChildrenFirst) {
  std::vector<std::string> log;  // outlives the tree, whose nodes write to it
  TreeHarness h;
  auto a = std::make_unique<Probe>("a", &log);
  a->emplace_child<Probe>("a1", &log);
  h.tree.root()->add_child(std::move(a));
  h.tree.root()->emplace_child<Probe>("b", &log);
  // Node a already holds a1 when it enters the tree, and children become ready first. Processing
  // goes the other way, parent before child.
  EXPECT_EQ(log, (std::vector<std::string>{"ready a1", "ready a", "ready b"}));
  log.clear();
  h.step();
  EXPECT_EQ(log, (std::vector<std::string>{"process a", "process a1", "process b"}));
}

TEST(SceneTree, PauseStopsPausableNodesAndKeepsAlwaysNodesWithTheirChildren) {
  std::vector<std::string> log;  // outlives the tree, whose nodes write to it
  TreeHarness h;
  h.tree.root()->emplace_child<Probe>("game", &log);
  auto* overlay = h.tree.root()->emplace_child<Probe>("overlay", &log);
  overlay->set_process_mode(ProcessMode::always);
  overlay->emplace_child<Probe>("button", &log);
  // The button has no mode of its own and follows the overlay, while this node's explicit pausable
  // mode overrides the parent's always.
  auto* frozen = overlay->emplace_child<Probe>("frozen", &log);
  frozen->set_process_mode(ProcessMode::pausable);
  log.clear();
  h.tree.set_paused(true);
  h.step();
  EXPECT_EQ(log, (std::vector<std::string>{"process overlay", "process button"}));
  h.tree.set_paused(false);
  log.clear();
  h.step();
  // Once unpaused, game, overlay, button and frozen each process once.
  EXPECT_EQ(log.size(), 4u);
}

TEST(SceneTree, DeferredCallsAndFreesHappenAtTheEndOfTheFrame) {
  std::vector<std::string> log;  // outlives the tree, whose nodes write to it
  TreeHarness h;
  auto* a = h.tree.root()->emplace_child<Probe>("a", &log);
  h.tree.root()->emplace_child<Probe>("b", &log);
  log.clear();
  h.tree.call_deferred([&] {
    log.push_back("deferred");
    // A call deferred from within a deferred call still runs in the same frame, ahead of the
    // frees.
    h.tree.call_deferred([&] { log.push_back("deferred again"); });
  });
  a->queue_free();
  EXPECT_NE(h.tree.root()->get_node("a"), nullptr);  // still there until the frame ends
  h.step();
  // A node queued for freeing no longer processes; its exit comes after the deferred calls.
  EXPECT_EQ(log, (std::vector<std::string>{"process b", "deferred", "deferred again", "exit a"}));
  EXPECT_EQ(h.tree.root()->get_node("a"), nullptr);
}

TEST(SceneTree, DeferredCallOnAFreedTargetIsSkipped) {
  TreeHarness h;
  auto* a = h.tree.root()->emplace_child<Node>("a");
  bool ran = false;
  // The target ties the call to the node's life: once the node is destroyed the call is dropped,
  // though the lambda itself does not use the node.
  h.tree.call_deferred(a, [&] { ran = true; });
  h.tree.root()->remove_child(a);  // destroyed now
  h.step();
  EXPECT_FALSE(ran);
}

TEST(SceneTree, SceneChangeAndReloadReplaceTheMainSceneAtTheEndOfTheFrame) {
  std::vector<std::string> log;  // outlives the tree, whose nodes write to it
  TreeHarness h;
  int made = 0;
  h.tree.register_scene("res://main", [&] {
    ++made;
    return std::make_unique<Probe>("Main", &log);
  });
  h.tree.register_scene("res://other", [&] { return std::make_unique<Probe>("Other", &log); });
  h.tree.add_global(std::make_unique<Probe>("Global", &log));
  ASSERT_EQ(h.tree.start_main_scene("res://main"), Error::ok);
  Node* first = h.tree.current_scene();
  log.clear();

  ASSERT_EQ(h.tree.reload_current_scene(), Error::ok);
  // The pointer is compared before the step only; the reload then destroys that scene, and it must
  // not be used again.
  EXPECT_EQ(h.tree.current_scene(), first);  // not yet
  h.step();
  // One instance came from the start and one from the reload.
  EXPECT_EQ(made, 2);
  EXPECT_EQ(
      log, (std::vector<std::string>{"process Global", "process Main", "exit Main", "ready Main"}));
  EXPECT_EQ(h.tree.current_scene_name(), "res://main");

  // An unregistered name is refused at the call itself, and the current scene stays.
  EXPECT_EQ(h.tree.change_scene("res://missing"), Error::invalid_parameter);
  ASSERT_EQ(h.tree.change_scene("res://other"), Error::ok);
  h.step();
  EXPECT_EQ(h.tree.current_scene()->name(), "Other");
  // Globals added later still come before the main scene.
  h.tree.add_global(std::make_unique<Node>("Late"));
  EXPECT_EQ(h.tree.root()->children().back()->name(), "Other");
}

// Asks the tree to quit with a code in its third frame.
class Quitter : public Node {
 public:
  Quitter() : Node("Quitter") {}
  void process(double) override {
    // Quitting does not cut the frame short: the third frame is completed and counted, so run()
    // returns after exactly three.
    if (++frames == 3) tree()->quit(78);
  }
  int frames = 0;
};

TEST(SceneTree, RunEndsWithTheFrameThatQuitsAndReturnsItsExitCode) {
  TreeHarness h;
  auto* quitter = h.tree.root()->emplace_child<Quitter>();
  EXPECT_EQ(h.tree.run(), 78);
  EXPECT_EQ(quitter->frames, 3);
  EXPECT_EQ(h.tree.frame_count(), 3u);
}

TEST(Node, GetNodeFollowsPathsAndMethodsAreOfferedByName) {
  TreeHarness h;
  auto* a = h.tree.root()->emplace_child<Node>("A");
  auto* b = a->emplace_child<Node>("B");
  EXPECT_EQ(h.tree.root()->get_node("A/B"), b);
  // From B the path climbs to A and comes back down to B, so the node finds itself.
  EXPECT_EQ(b->get_node("../B"), b);
  EXPECT_EQ(h.tree.root()->get_node("A/C"), nullptr);

  EXPECT_FALSE(b->has_method("quova_online_capture"));
  // Calling a name that was never registered yields a null value, not an error.
  EXPECT_TRUE(b->call("quova_online_capture").is_null());
  b->register_method("double_it", [](const Json& args) { return Json(args.at(0).get<int>() * 2); });
  EXPECT_TRUE(b->has_method("double_it"));
  // Arguments travel as a JSON array: the handler reads element 0, which is 21, and returns 42.
  EXPECT_EQ(b->call("double_it", Json::array({21})), 42);
}

TEST(Timer, RepeatsAndOneShotsFollowTheClockAndStandStillWhilePaused) {
  int repeats = 0, ones = 0;
  TreeHarness h;
  auto* repeating = h.tree.root()->emplace_child<Timer>("R", 0.5, false);
  auto* once = h.tree.root()->emplace_child<Timer>("O", 1.0, true);
  repeating->timeout.connect([&] { ++repeats; });
  once->timeout.connect([&] { ++ones; });
  repeating->start();
  once->start();
  // Two seconds in steps of 0.1 cover four periods of 0.5, so the repeating timer fires four
  // times; the one-shot fires once at 1.0 and stops.
  h.step_seconds(2.0, 0.1);
  EXPECT_EQ(repeats, 4);
  EXPECT_EQ(ones, 1);
  EXPECT_TRUE(once->is_stopped());

  h.tree.set_paused(true);
  h.step_seconds(5.0, 0.1);
  EXPECT_EQ(repeats, 4);
  // The tree stays paused, but in this mode the timer runs again. One second adds two periods,
  // taking the count from 4 to 6, and the five paused seconds are not made up.
  repeating->set_process_mode(ProcessMode::always);
  h.step_seconds(1.0, 0.1);
  EXPECT_EQ(repeats, 6);
}

}  // namespace
