// Interruptions of the realtime client on the in-memory network: a cut link, a server that
// restarts, resumptions the website refuses, and the back-off that bounds the attempts.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "tests/support/realtime_sim.h"

namespace {

using realtime_sim::Rig;
using MP = QuovaMultiplayer;

// The delay each "reconnecting" event scheduled, in order.
std::vector<int64_t> delays(const Rig& r) {
  std::vector<int64_t> out;
  for (const auto& e : r.connection_states("reconnecting")) out.push_back(e.next_at_ms - e.at_ms);
  return out;
}

TEST(MultiplayerReconnect, TheDelayDoublesFrom500ToACapOf15000) {
  const int64_t expected[] = {500, 1000, 2000, 4000, 8000, 15000, 15000, 15000, 15000, 15000};
  for (int attempt = 1; attempt <= 10; ++attempt) {
    EXPECT_EQ(MP::reconnect_delay_ms(attempt), expected[attempt - 1]) << attempt;
  }
  EXPECT_EQ(MP::reconnect_delay_ms(1000), 15000);
}

TEST(MultiplayerReconnect, ACutLinkReconnectsWithBackOffAndResumesTheSameAllocation) {
  Rig r(5, /*cut_timeout_ms=*/2000);
  ASSERT_TRUE(r.join());
  std::string id = json_string(r.client->allocation(), "allocation_id");
  std::string token = r.client->session_resume_token();
  r.step_seconds(3.0);
  ASSERT_GT(r.client->metrics.ping_received_packets, 0);

  r.network().cut(r.listen_name());
  // Dropped as timed out after 2 s; then each attempt's connection waits out its own handshake
  // time while the link stays cut.
  ASSERT_TRUE(r.step_until([&] { return r.connection_states("reconnecting").size() >= 3; }, 60));
  EXPECT_FALSE(r.client->is_ready_for_gameplay());
  r.network().restore(r.listen_name());
  ASSERT_TRUE(r.step_until([&] { return r.client->is_ready_for_gameplay(); }, 60));

  std::vector<int64_t> d = delays(r);
  ASSERT_GE(d.size(), 3u);
  for (std::size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i], MP::reconnect_delay_ms(i + 1)) << i;
  auto first = r.connection_states("reconnecting").front();
  EXPECT_EQ(first.detail, "server_disconnected // attempt 1");
  EXPECT_EQ(r.connection_states("reconnecting")[1].detail, "connection_failed // attempt 2");

  // Every attempt offered the held allocation; the server admitted it again.
  ASSERT_EQ(r.site->fresh, 1);
  EXPECT_GE(r.site->resumed, 3);
  for (std::size_t i = 1; i < r.site->allocate_bodies.size(); ++i) {
    EXPECT_EQ(json_string(r.site->allocate_bodies[i], "resume_allocation_id"), id);
    EXPECT_EQ(json_string(r.site->allocate_bodies[i], "resume_allocation_token"), token);
  }
  EXPECT_EQ(json_string(r.client->allocation(), "allocation_id"), id);
  ASSERT_EQ(r.game->admitted_allocations.size(), 2u);
  EXPECT_EQ(r.game->admitted_allocations[1], id);
  // The attempts are forgotten at admission; the reconnect count is not.
  EXPECT_EQ(r.client->reconnect_attempt, 0);
  EXPECT_EQ(r.client->reconnect_next_at_ms, 0);
  EXPECT_EQ(r.client->metrics.reconnects, static_cast<int64_t>(d.size()));
  EXPECT_EQ(r.client->metrics.ping_received_packets, 0);  // the rest starts afresh
  // Inputs go on, numbered on from before.
  int64_t before = r.client->input_sequence;
  EXPECT_EQ(r.client->send_input({{"k", 1}}), before + 1);
}

TEST(MultiplayerReconnect, ALinkThatNeverReturnsFailsAfterEightAttemptsAndReleases) {
  Rig r(9, 2000);
  ASSERT_TRUE(r.join());
  std::string id = json_string(r.client->allocation(), "allocation_id");
  r.site->release_refusal = {{500, "Release failed."}};
  r.network().cut(r.listen_name());
  ASSERT_TRUE(r.step_until([&] { return !r.connection_states("failed").empty(); }, 400));
  EXPECT_EQ(delays(r), (std::vector<int64_t>{500, 1000, 2000, 4000, 8000, 15000, 15000, 15000}));
  auto failed = r.connection_states("failed");
  ASSERT_GE(failed.size(), 1u);
  EXPECT_EQ(failed[0].detail, "connection_failed");
  EXPECT_TRUE(r.client->allocation().empty());
  EXPECT_EQ(r.client->session_resume_token(), "");
  ASSERT_TRUE(r.step_until([&] { return !r.site->release_bodies.empty(); }, 1));
  EXPECT_EQ(json_string(r.site->release_bodies[0], "allocation_id"), id);
  // The release failed, and says so through the same path: a second "failed".
  ASSERT_TRUE(r.step_until([&] { return r.connection_states("failed").size() == 2; }, 1));
  EXPECT_EQ(r.connection_states("failed")[1].detail, "Release failed.");

  // No ninth attempt, however long it waits.
  std::size_t allocations = r.site->allocate_bodies.size();
  EXPECT_EQ(allocations, 9u);
  r.step_seconds(120.0);
  EXPECT_EQ(r.site->allocate_bodies.size(), allocations);
  EXPECT_EQ(r.client->reconnect_attempt, 10);

  // The counter stays past the limit: an allocation that fails now fails at once.
  r.site->allocate_refusal = {{503, "No realtime server is available."}};
  ASSERT_EQ(r.client->allocate_and_connect(), Error::ok);  // the remembered lobby
  r.step();
  failed = r.connection_states("failed");
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(failed[2].detail, "No realtime server is available.");
  // Nothing held, so nothing more to release.
  EXPECT_EQ(r.site->release_bodies.size(), 1u);

  // A later admission starts the count again.
  r.network().restore(r.listen_name());
  ASSERT_EQ(r.client->allocate_and_connect(), Error::ok);
  ASSERT_TRUE(r.step_until([&] { return r.client->is_ready_for_gameplay(); }, 5));
  EXPECT_EQ(r.client->reconnect_attempt, 0);
  EXPECT_EQ(r.client->metrics.reconnects, 11);
}

TEST(MultiplayerReconnect, ARestartedServerAdmitsTheResumedAllocation) {
  Rig r(13);
  ASSERT_TRUE(r.join());
  std::string id = json_string(r.client->allocation(), "allocation_id");
  r.step_seconds(1.5);
  // The process goes away and a new one listens on the same port.
  r.game->queue_free();
  r.step();
  r.game = r.harness.tree.root()->emplace_child<realtime_sim::SimGame>();
  ASSERT_EQ(r.game->start_result, Error::ok);
  ASSERT_TRUE(r.step_until([&] { return !r.client->is_ready_for_gameplay(); }, 1));
  ASSERT_TRUE(r.step_until([&] { return r.client->is_ready_for_gameplay(); }, 10));
  auto again = r.connection_states("reconnecting");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].detail, "server_disconnected // attempt 1");
  EXPECT_EQ(r.game->admitted_allocations, std::vector<std::string>{id});
  EXPECT_EQ(r.site->resumed, 1);
  // Snapshots of the new server flow again; the freshness counter began afresh.
  ASSERT_TRUE(r.step_until([&] { return r.client->snapshot_count() > 0; }, 1));
}

TEST(MultiplayerReconnect, EachRefusalThatEndsTheAllocationMakesTheNextAttemptFresh) {
  struct Case {
    std::string text;
    bool keeps_allocation;
  };
  const Case cases[] = {
      {"The resume proof was rejected.", false},
      {"This allocation can no longer be resumed.", false},
      {"The room server is no longer available for reconnect.", false},
      {"The LOBBY/server binding changed.", false},
      {"The Allocation EXPIRED.", false},
      {"Multiplayer allocation request failed.", true},
      {"Too many requests.", true},
  };
  for (const Case& c : cases) {
    Rig r(17, 2000);
    ASSERT_TRUE(r.join());
    std::string id = json_string(r.client->allocation(), "allocation_id");
    r.site->resume_refusal = {{409, c.text}};
    r.network().cut(r.listen_name());
    ASSERT_TRUE(r.step_until([&] { return r.connection_states("reconnecting").size() >= 2; }, 10))
        << c.text;
    auto second = r.connection_states("reconnecting")[1];
    EXPECT_EQ(second.detail, c.text + " // attempt 2");
    EXPECT_EQ(r.client->allocation().empty(), !c.keeps_allocation) << c.text;
    EXPECT_EQ(r.admission_states().back(), "interrupted " + c.text);
    r.network().restore(r.listen_name());
    ASSERT_TRUE(r.step_until([&] { return r.client->is_ready_for_gameplay(); }, 10)) << c.text;
    const Json& next = r.site->allocate_bodies.back();
    if (c.keeps_allocation) {
      EXPECT_EQ(json_string(next, "resume_allocation_id"), id) << c.text;
      EXPECT_EQ(json_string(r.client->allocation(), "allocation_id"), id);
    } else {
      EXPECT_EQ(json_string(next, "resume_allocation_id"), "") << c.text;
      EXPECT_EQ(json_string(next, "resume_allocation_token"), "") << c.text;
      EXPECT_NE(json_string(r.client->allocation(), "allocation_id"), id) << c.text;
      EXPECT_EQ(r.site->fresh, 2) << c.text;
    }
  }
}

TEST(MultiplayerReconnect, AnAdmissionRefusalIsARejectionAndIsRetried) {
  Rig r(19);
  // The server's own check fails: the site has no such ticket any more.
  r.site->endpoint = "enet://127.0.0.1:" + std::to_string(realtime_sim::PORT);
  ASSERT_EQ(r.client->allocate_and_connect(realtime_sim::LOBBY), Error::ok);
  // Spend the ticket before the server asks.
  ASSERT_TRUE(r.step_until([&] { return !r.client->allocation().empty(); }, 1));
  for (auto& [key, a] : r.site->allocations) a.ticket_used = true;
  ASSERT_TRUE(r.step_until([&] { return !r.connection_states("reconnecting").empty(); }, 20));
  auto first = r.connection_states("reconnecting")[0];
  EXPECT_EQ(first.detail, "admission_rejected:ticket_invalid // attempt 1");
  std::vector<std::string> admission = r.admission_states();
  ASSERT_GE(admission.size(), 2u);
  EXPECT_EQ(admission[1], "rejected admission_rejected:ticket_invalid");
  // The retry resumes with a new ticket and gets in.
  ASSERT_TRUE(r.step_until([&] { return r.client->is_ready_for_gameplay(); }, 10));
  EXPECT_EQ(r.site->resumed, 1);
}

TEST(MultiplayerReconnect, WithReconnectingOffAnInterruptionDisconnects) {
  Rig r(23, 2000);
  ASSERT_TRUE(r.join());
  r.client->configure({{"game_key", realtime_sim::GAME},
                       {"protocol_version", realtime_sim::PROTOCOL},
                       {"api_base_url", realtime_sim::SITE},
                       {"account_token", "tok_player"},
                       {"reconnect_enabled", false}});
  r.network().cut(r.listen_name());
  ASSERT_TRUE(r.step_until([&] { return !r.connection_states("disconnected").empty(); }, 10));
  EXPECT_EQ(r.connection_states("disconnected")[0].detail, "server_disconnected");
  EXPECT_EQ(r.client->reconnect_attempt, 0);
  r.step_seconds(30);
  EXPECT_EQ(r.site->allocate_bodies.size(), 1u);
}

TEST(MultiplayerReconnect, DisconnectingReleasesAndAFailedReleaseSaysSoAgain) {
  Rig r(29);
  ASSERT_TRUE(r.join());
  std::string id = json_string(r.client->allocation(), "allocation_id");
  r.site->release_refusal = {{403, "This is not your allocation."}};
  r.client->disconnect_from_server();
  EXPECT_FALSE(r.client->is_ready_for_gameplay());
  EXPECT_TRUE(r.client->allocation().empty());
  ASSERT_TRUE(r.step_until([&] { return r.connection_states("disconnected").size() >= 2; }, 1));
  auto gone = r.connection_states("disconnected");
  EXPECT_EQ(gone[0].detail, "client_request");
  EXPECT_EQ(gone[1].detail, "This is not your allocation.");
  ASSERT_EQ(r.site->release_bodies.size(), 1u);
  EXPECT_EQ(json_string(r.site->release_bodies[0], "allocation_id"), id);
  // The server sees the player leave; no reconnect follows.
  r.step_seconds(20);
  EXPECT_TRUE(r.game->last_input.empty());
  EXPECT_EQ(r.site->allocate_bodies.size(), 1u);
  EXPECT_TRUE(r.connection_states("reconnecting").empty());

  // Without release nothing goes to the site.
  ASSERT_TRUE(r.join());
  r.client->disconnect_from_server(false);
  r.step();
  EXPECT_EQ(r.site->release_bodies.size(), 1u);
}

}  // namespace
