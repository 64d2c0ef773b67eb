/*
 * Exercises signals whose handlers change the world while an emit is under way: they free
 * receivers, disconnect and connect handlers, or destroy the signal itself. Handlers append to a
 * local vector, so its final content shows which ones ran and in what order. The last test checks
 * the weak object reference, which goes empty when its node is destroyed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/node.h"
#include "platform/core/object.h"
#include "platform/core/signal.h"

namespace {

class Receiver : public Node {
 public:
  explicit Receiver(std::vector<std::string>* log) : Node("Receiver"), _log(log) {}
  void on_status(const std::string& text) { _log->push_back(name() + ":" + text); }

 private:
  // Borrowed, so the log must outlive the signal calls. Null is fine as long as on_status is not
  // called, as in the ObjectRef test.
  std::vector<std::string>* _log;
};

TEST(Signal, HandlersRunInConnectionOrderAndNeverOnAFreedReceiver) {
  Signal<std::string> status_changed;
  std::vector<std::string> log;
  auto receiver = std::make_unique<Receiver>(&log);
  status_changed.connect([&](const std::string& t) { log.push_back("plain:" + t); });
  status_changed.connect(receiver.get(), &Receiver::on_status);
  status_changed.emit("one");
  EXPECT_EQ(log, (std::vector<std::string>{"plain:one", "Receiver:one"}));

  receiver.reset();
  log.clear();
  status_changed.emit("two");
  EXPECT_EQ(log, (std::vector<std::string>{"plain:two"}));
  // Two handlers were connected; the one bound to the freed receiver no longer counts.
  EXPECT_EQ(status_changed.connection_count(), 1u);
}

TEST(Signal, AHandlerThatFreesTheNextReceiverStopsItFromRunning) {
  Signal<> fired;
  std::vector<std::string> log;
  auto second = std::make_unique<Receiver>(&log);
  fired.connect([&] { second.reset(); });
  // The raw pointer dangles once the first handler has run, so this body must be skipped, not just
  // find an empty owner.
  fired.connect(second.get(), [&, raw = second.get()] { log.push_back(raw->name()); });
  fired.emit();
  EXPECT_TRUE(log.empty());
}

TEST(Signal, DisconnectDuringEmitAndConnectDuringEmit) {
  Signal<int> s;
  std::vector<int> seen;
  // Declared ahead of the first handler, which captures it by reference, because the id exists
  // only after the second connect.
  ConnectionId second = 0;
  s.connect([&](int v) {
    seen.push_back(v);
    s.disconnect(second);
    s.connect([&](int w) { seen.push_back(100 + w); });
  });
  second = s.connect([&](int v) { seen.push_back(-v); });
  s.emit(1);
  // The disconnected handler would have added -1 and the newly connected one 101; neither takes
  // part in the round already running.
  EXPECT_EQ(seen, (std::vector<int>{1}));
}

// The owner of a signal (a transport, say) destroyed by one of the signal's own handlers. Under
// AddressSanitizer any read of the freed signal or of the freed argument after that fails.
struct SignalOwner {
  Signal<std::string> fired;
  std::string text = "owned text";
};

TEST(Signal, AHandlerMayDestroyTheSignalsOwner) {
  auto owner = std::make_unique<SignalOwner>();
  std::vector<std::string> seen;
  owner->fired.connect([&](const std::string& t) { seen.push_back("first:" + t); });
  // Frees both the signal being emitted and the string passed to it by reference, so the round has
  // to stop here without touching either.
  owner->fired.connect([&](const std::string&) { owner.reset(); });
  owner->fired.connect([&](const std::string& t) { seen.push_back("after:" + t); });
  owner->fired.emit(owner->text);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"first:owned text"}));
}

TEST(Signal, DestroyingACopyDoesNotEndTheOriginalsRound) {
  Signal<int> original;
  std::vector<int> seen;
  auto copy = std::make_unique<Signal<int>>();
  original.connect([&](int v) {
    seen.push_back(v);
    copy.reset();
  });
  original.connect([&](int v) { seen.push_back(-v); });
  *copy = original;
  original.emit(3);
  // The -3 proves that the second handler still ran after the copy was destroyed in the middle of
  // the round.
  EXPECT_EQ(seen, (std::vector<int>{3, -3}));
}

TEST(ObjectRef, IsEmptyOnceTheObjectIsGone) {
  auto node = std::make_unique<Receiver>(nullptr);
  ObjectRef<Receiver> ref(node.get());
  ObjectRef<Node> as_node(node.get());
  EXPECT_EQ(ref.get(), node.get());
  EXPECT_EQ(as_node.get(), node.get());
  node.reset();
  EXPECT_FALSE(ref);
  EXPECT_EQ(as_node.get(), nullptr);
}

}  // namespace
