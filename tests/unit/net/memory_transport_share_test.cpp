/*
 * Checks how a memory server shares its places between admitted players and strangers, on a clock
 * moved by hand. Each join adds a client and polls both ends; the server's and clients' events are
 * collected in lists that are compared afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/core/clock.h"
#include "platform/net/memory_transport.h"

namespace {

using Reason = DisconnectReason;

// The memory server keeps the ENet host's share for strangers, so the room server's tests see
// the same players-first rule.
TEST(MemoryTransportShare, StrangersGiveWayToNewcomersAndPlayersNever) {
  ManualClock clock;
  MemoryNetwork net(clock);
  MemoryTransportOptions options;
  // Two places, of which one may be held by a stranger: one player and one stranger fill the
  // server.
  options.max_peers = 2;
  options.max_unadmitted_peers = 1;
  options.unadmitted_grace_ms = 2000;
  auto server = std::move(net.listen("room", options)).value();
  std::vector<int> connected;
  std::vector<std::pair<int, Reason>> gone;
  server->peer_connected.connect([&](int id) { connected.push_back(id); });
  server->peer_disconnected.connect([&](int id, Reason why) { gone.emplace_back(id, why); });
  std::vector<std::unique_ptr<MemoryTransport>> clients;
  std::vector<std::vector<Reason>> ended;
  auto join = [&] {
    clients.push_back(std::move(net.connect("room")).value());
    ended.emplace_back();
    // The handlers keep an index, since a reference to the element would dangle once the outer
    // vector grows.
    std::size_t at = ended.size() - 1;
    clients.back()->peer_disconnected.connect(
        [&, at](int, Reason why) { ended[at].push_back(why); });
    clients.back()->connection_failed.connect([&, at](Reason why) { ended[at].push_back(why); });
    // Connecting takes an exchange between both ends, so they are polled in turn.
    for (int i = 0; i < 4; ++i) {
      server->poll();
      for (auto& c : clients) c->poll();
    }
    return clients.back()->status();
  };
  ASSERT_EQ(join(), LinkStatus::connected);
  server->mark_admitted(connected[0]);
  ASSERT_EQ(join(), LinkStatus::connected);
  // The one stranger has just said its hello: a third is refused.
  ASSERT_EQ(clients[1]->send(SERVER_PEER_ID, "hello"), Error::ok);
  clients[1]->flush();
  server->poll();
  EXPECT_EQ(join(), LinkStatus::disconnected);
  EXPECT_EQ(ended[2], std::vector<Reason>{Reason::refused});
  // Exactly the grace time is enough for the stranger to give way.
  clock.advance_msec(2000);
  ASSERT_EQ(join(), LinkStatus::connected);
  // The two ends see different reasons for one eviction. The refused third client left no entry
  // here.
  EXPECT_EQ(gone, (std::vector<std::pair<int, Reason>>{{connected[1], Reason::closed_locally}}));
  EXPECT_EQ(ended[1], std::vector<Reason>{Reason::refused});
  EXPECT_TRUE(server->has_peer(connected[0]));
  EXPECT_TRUE(ended[0].empty());
}

}  // namespace
