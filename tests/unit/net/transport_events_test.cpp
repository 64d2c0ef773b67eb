#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/net/memory_transport.h"

namespace {

// Two clients whose connects reach the server in the same poll, so one poll raises two events.
struct TwoArrivals {
  ManualClock clock;
  MemoryNetwork net{clock};
  std::unique_ptr<MemoryTransport> server = std::move(net.listen("room")).value();
  std::unique_ptr<MemoryTransport> a = std::move(net.connect("room")).value();
  std::unique_ptr<MemoryTransport> b = std::move(net.connect("room")).value();
  int handled = 0;
};

TEST(TransportEvents, AHandlerThatClosesTheTransportEndsTheDelivery) {
  TwoArrivals t;
  t.server->peer_connected.connect([&](int) {
    ++t.handled;
    t.server->close();
  });
  t.server->poll();
  EXPECT_EQ(t.handled, 1);
  t.server->poll();
  EXPECT_EQ(t.handled, 1);
}

TEST(TransportEvents, EventsQueuedByAHandlerWaitForTheNextPoll) {
  TwoArrivals t;
  std::vector<int> seen;
  t.server->peer_connected.connect([&](int id) {
    seen.push_back(id);
    if (id == 2) t.server->disconnect_peer(2);
  });
  t.server->peer_disconnected.connect([&](int id, DisconnectReason why) {
    EXPECT_EQ(why, DisconnectReason::closed_locally);
    seen.push_back(-id);
  });
  t.server->poll();
  EXPECT_EQ(seen, (std::vector<int>{2, 3}));
  t.server->poll();
  EXPECT_EQ(seen, (std::vector<int>{2, 3, -2}));
}

// The owner drops the transport from its own handler; under AddressSanitizer any later read of
// the freed transport, its signals or its event queue in poll() fails.
TEST(TransportEvents, AHandlerMayDestroyTheTransport) {
  TwoArrivals t;
  std::vector<std::string> seen;
  t.server->peer_connected.connect([&](int id) {
    seen.push_back("dropped at " + std::to_string(id));
    t.server.reset();
  });
  t.server->peer_connected.connect([&](int id) { seen.push_back("late " + std::to_string(id)); });
  t.server->poll();
  EXPECT_EQ(t.server, nullptr);
  EXPECT_EQ(seen, std::vector<std::string>{"dropped at 2"});
  // The clients still poll over the network the server left.
  t.clock.advance_msec(5000);
  t.a->poll();
  t.b->poll();
}

}  // namespace
