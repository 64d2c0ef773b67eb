// The realtime client and the dedicated server over the in-memory network on the manual clock,
// with seeded loss, duplication, delay and jitter. Every run of a seed is the same run.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "sdk/quova_realtime_ticket_client.h"
#include "tests/support/realtime_sim.h"

namespace {

using realtime_sim::Rig;
using MP = QuovaMultiplayer;

TEST(MultiplayerSim, AllocatesConnectsAndIsAdmitted) {
  Rig r;
  ASSERT_EQ(r.game->start_result, Error::ok);
  ASSERT_TRUE(r.join());
  std::vector<std::string> connection;
  for (const auto& e : r.states) {
    if (e.kind == "connection") connection.push_back(e.state + " " + e.detail);
  }
  EXPECT_EQ(connection,
            (std::vector<std::string>{"allocating eu", "connecting eu",
                                      "transport_connected lby_sim_1", "ready lby_sim_1"}));
  std::string id = json_string(r.client->allocation(), "allocation_id");
  EXPECT_EQ(r.admission_states(), (std::vector<std::string>{"verifying " + id, "accepted " + id}));
  EXPECT_EQ(r.game->admitted_allocations, std::vector<std::string>{id});
  EXPECT_EQ(r.client->session_resume_token(),
            json_string(r.client->allocation(), "allocation_token"));

  // The first allocation asks without resume values, with the four headers in order.
  ASSERT_EQ(r.site->allocate_bodies.size(), 1u);
  EXPECT_EQ(r.site->allocate_bodies[0], Json({{"game_key", realtime_sim::GAME},
                                              {"protocol_version", realtime_sim::PROTOCOL},
                                              {"preferred_region", "eu"},
                                              {"lobby_id", realtime_sim::LOBBY},
                                              {"resume_allocation_id", ""},
                                              {"resume_allocation_token", ""}}));
  EXPECT_EQ(
      r.site->allocate_headers[0],
      (std::vector<std::string>{"Accept: application/json", "Content-Type: application/json",
                                "Authorization: Bearer tok_player", "Cache-Control: no-store"}));
}

TEST(MultiplayerSim, InputsArriveInOrderAndOnce) {
  Rig r(7);
  ASSERT_TRUE(r.join());
  r.network().set_conditions({.loss = 0.1, .duplication = 0.3, .delay_ms = 30, .jitter_ms = 45});
  int64_t last_tick = -1;
  for (int frame = 0; frame < 1200; ++frame) {
    int64_t seq = r.client->send_input({{"move", frame % 3}});
    ASSERT_EQ(seq, frame + 1);
    EXPECT_GE(r.client->local_tick, last_tick);
    last_tick = r.client->local_tick;
    r.step();
  }
  r.network().set_conditions({});
  r.step(30);
  const auto& got = r.game->inputs[r.client->session_resume_token()];
  ASSERT_FALSE(got.empty());
  // Strictly increasing: nothing twice, nothing out of order, despite duplicates and jitter.
  for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << i;
  // Loss and reordering take their share, the rest arrives: about 90 % minus what jitter
  // overtakes (the ordered channel drops a packet that arrives after a newer one).
  EXPECT_GT(got.size(), 600u);
  EXPECT_LE(got.size(), 1200u);
  EXPECT_EQ(r.client->metrics.sent_packets - r.client->metrics.ping_sent_packets, 1200);
}

TEST(MultiplayerSim, InterpolationStaysBetweenTheSnapshotsAroundTheRenderTime) {
  Rig r(11);
  ASSERT_TRUE(r.join());
  r.network().set_conditions({.loss = 0.15, .duplication = 0.1, .delay_ms = 35, .jitter_ms = 25});
  int checked = 0;
  for (int frame = 0; frame < 1800; ++frame) {
    r.step();
    ASSERT_LE(r.client->snapshot_count(), MP::MAX_SNAPSHOTS);
    if (r.client->snapshot_count() < 2) continue;
    int64_t render = r.now_ms();
    int64_t target = render - 100;
    int64_t oldest = json_int(r.client->snapshot_at(0), "server_time_ms");
    int64_t newest =
        json_int(r.client->snapshot_at(r.client->snapshot_count() - 1), "server_time_ms");
    Json pair = r.client->interpolation_pair(render, 100);
    double alpha = pair["alpha"].get<double>();
    ASSERT_GE(alpha, 0.0);
    ASSERT_LE(alpha, 1.0);
    int64_t t0 = json_int(pair["older"], "server_time_ms");
    int64_t t1 = json_int(pair["newer"], "server_time_ms");
    if (target < oldest || target >= newest) continue;  // nothing on both sides yet
    ++checked;
    ASSERT_LE(t0, target) << frame;
    ASSERT_GT(t1, target) << frame;
    // The two are neighbours in the buffer: the tightest pair around the render time.
    ASSERT_LE(t1 - t0, 2 * realtime_sim::SimGame::SNAPSHOT_INTERVAL_MS) << frame;
    // The value moves linearly, so the interpolated one is exact.
    double x = json_number(pair["older"], "x") +
               alpha * (json_number(pair["newer"], "x") - json_number(pair["older"], "x"));
    ASSERT_NEAR(x, realtime_sim::SimGame::value_at(target), 1e-9) << frame;
  }
  EXPECT_GT(checked, 1500);
}

TEST(MultiplayerSim, LossFiguresMatchTheInjectedLoss) {
  Rig r(3);
  ASSERT_TRUE(r.join());
  const double loss = 0.2;
  r.network().set_conditions({.loss = loss, .duplication = 0.1, .delay_ms = 25, .jitter_ms = 0});
  r.step_seconds(400.0);
  const QuovaNetworkMetrics& m = r.client->metrics;
  // About 400 pings: a pong comes back when neither leg is lost, (1 - 0.2)^2 = 64 %. Binomial
  // spread at n = 400 is 2.4 points; the bound is three of those.
  double expected_ping_loss = 100.0 * (1.0 - (1.0 - loss) * (1.0 - loss));
  EXPECT_GE(m.ping_sent_packets, 395);
  EXPECT_NEAR(m.ping_loss_percent, expected_ping_loss, 7.5);
  // About 16,000 deltas, each lost with 20 %: the spread is 0.3 points; the bound is 1.5.
  EXPECT_GT(m.state_packets_received + m.state_packets_missing, 15000);
  EXPECT_NEAR(m.packet_loss_percent, 100.0 * loss, 1.5);
  // Round trip: two legs of 25 ms, plus up to a frame at each end before the packet is read.
  EXPECT_GE(m.ping_ms, 50.0);
  EXPECT_LE(m.ping_ms, 50.0 + 2 * 1000.0 * Rig::FRAME + 1.0);
  // The game heard of every figure that a pong or a delta changed.
  EXPECT_EQ(json_int(r.last_metrics, "state_packets_received"), m.state_packets_received);
  EXPECT_EQ(json_int(r.last_metrics, "ping_received_packets"), m.ping_received_packets);
}

}  // namespace
