/*
 * Drives a dedicated server node and an admission client inside a TreeHarness, whose simulated
 * clock lets a minute of heartbeats run without waiting. Tests configure a node, call it or step
 * frames, then compare return codes, stored settings and emitted signals. Reporter bundles
 * harness, server and a log of heartbeat failures for the server tests; the admission test builds
 * its own harness. Configuration comes first in these cases because it decides which calls are
 * refused.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "platform/core/json.h"
#include "platform/core/tree_harness.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_server_admission_client.h"

namespace {

// 48 characters is the shortest length accepted: the tests below cut it to 47 and expect both the
// server and the client to refuse.
const std::string SECRET(48, 'k');

// The tree owns the server node, so the raw pointer is valid only while the harness lives. The
// signal handler captures this, so a Reporter must stay where it was built.
struct Reporter {
  Reporter() {
    server = static_cast<QuovaDedicatedServer*>(
        harness.tree.root()->add_child(std::make_unique<QuovaDedicatedServer>("ServerRegistry")));
    server->registry_heartbeat_failed.connect([this](const std::string& reason, int count) {
      failures.push_back({reason, count, harness.clock.ticks_msec()});
    });
  }
  struct Failure {
    std::string reason;
    int count;
    // Simulated milliseconds, which let a test measure the spacing between failures.
    int64_t at_ms;
  };
  TreeHarness harness;
  QuovaDedicatedServer* server;
  std::vector<Failure> failures;
};

TEST(DedicatedServerConfig, ClampsAndWhatAnAbsentOptionMeans) {
  Reporter r;
  QuovaDedicatedServer& s = *r.server;
  s.configure({{"server_id", " room/eu 1 "},
               {"environment", "LIVE"},
               {"game_key", "RavelMoor!"},
               {"protocol_version", "Ravel-Rooms-V1"},
               {"region_id", "EU West"},
               {"endpoint", "  enet://1.2.3.4:7777 \n"},
               {"registry_api_base_url", "http://site//"},
               {"shared_secret", "  " + SECRET + "  "},
               {"capacity", 5000},
               {"tick_rate", 5},
               {"snapshot_rate", 99},
               {"build_version", std::string(100, 'v')},
               {"max_packet_bytes", 10},
               {"startup_heartbeat_failure_limit", 9},
               {"runtime_heartbeat_failure_limit", 2}});
  // A reference to the live settings, not a copy: the expectations after each later configure call
  // read the new values through it.
  const auto& c = s.config();
  // Identifiers lose spaces and slashes, and some are lowercased too, while protocol_version keeps
  // its capitals.
  EXPECT_EQ(c.server_id, "roomeu1");
  EXPECT_EQ(c.environment, "live");
  EXPECT_EQ(c.game_key, "ravelmoor");
  EXPECT_EQ(c.protocol_version, "Ravel-Rooms-V1");
  EXPECT_EQ(c.region_id, "euwest");
  EXPECT_EQ(c.endpoint, "enet://1.2.3.4:7777");
  // One trailing slash is removed, not all of them.
  EXPECT_EQ(c.registry_api_base_url, "http://site/");
  EXPECT_EQ(c.server_auth_secret, SECRET);
  EXPECT_EQ(c.capacity, 1000);
  EXPECT_EQ(c.tick_rate, 10);
  // The requested 99 ends at 10, the same value the tick rate was raised to from 5.
  EXPECT_EQ(c.snapshot_rate, 10);
  EXPECT_EQ(c.build_version.size(), 80u);
  EXPECT_EQ(c.max_packet_bytes, 4096);
  EXPECT_EQ(c.startup_heartbeat_failure_limit, 9);
  EXPECT_EQ(c.runtime_heartbeat_failure_limit, 9);  // raised to the start-up limit

  // Fixed fields fall back to their initial values; kept ones stay.
  s.configure({{"region_id", ""}, {"heartbeat_fail_closed", true}});
  EXPECT_EQ(c.server_id, "");
  EXPECT_EQ(c.environment, "sandbox");
  EXPECT_EQ(c.region_id, "");
  // Leaving the secret out clears it, so a partial configure call must pass it again if signing is
  // still wanted.
  EXPECT_EQ(c.server_auth_secret, "");
  EXPECT_EQ(c.capacity, 1000);
  EXPECT_EQ(c.tick_rate, 10);
  EXPECT_EQ(c.max_packet_bytes, 4096);
  EXPECT_TRUE(c.heartbeat_fail_closed);
  s.configure(Json::object());
  // An absent region becomes "default", whereas the explicit empty string above stayed empty.
  EXPECT_EQ(c.region_id, "default");
  EXPECT_TRUE(c.heartbeat_fail_closed);
  // server_auth_secret wins over shared_secret.
  s.configure({{"server_auth_secret", "a"}, {"shared_secret", SECRET}});
  // The one-character secret is stored as given; its length is judged later, when a request is to
  // be signed.
  EXPECT_EQ(c.server_auth_secret, "a");
}

TEST(DedicatedServerConfig, SessionsNeverExceedCapacityAndTheInstanceIsFresh) {
  Reporter a, b;
  a.server->configure({{"capacity", 4}});
  a.server->set_external_session_count(9);
  // The count is held between 0 and capacity: 9 becomes 4 here, and -3 becomes 0 below.
  EXPECT_EQ(a.server->heartbeat_body()["current_sessions"], 4);
  a.server->set_external_session_count(-3);
  EXPECT_EQ(a.server->heartbeat_body()["current_sessions"], 0);
  const std::string& id = a.server->runtime_instance_id();
  // The 32 characters include the 8 of the "runtime_" prefix, leaving 24 that tell instances
  // apart, even two in one process.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.rfind("runtime_", 0), 0u);
  EXPECT_NE(id, b.server->runtime_instance_id());
  Json body = a.server->heartbeat_body();
  EXPECT_EQ(body["transport"], "enet_udp");
  EXPECT_EQ(body["status"], "online");
  EXPECT_EQ(body["metadata"]["process_started_unix"], a.harness.clock.unix_seconds());
  EXPECT_FALSE(body.contains("websocket_endpoint"));
}

TEST(DedicatedServerConfig, ABrowserAddressIsAnnouncedOnlyWhenConfigured) {
  Reporter r;
  r.server->configure({{"endpoint", "enet://1.2.3.4:7777"},
                       {"websocket_endpoint", " wss://rooms.example/ravelmoor/ws\n"}});
  Json body = r.server->heartbeat_body();
  EXPECT_EQ(body["websocket_endpoint"], "wss://rooms.example/ravelmoor/ws");
  EXPECT_EQ(body["endpoint"], "enet://1.2.3.4:7777");
  // Like the other addresses, an absent option falls back to none.
  r.server->configure({{"endpoint", "enet://1.2.3.4:7777"}});
  EXPECT_FALSE(r.server->heartbeat_body().contains("websocket_endpoint"));
}

TEST(DedicatedServerHeartbeat, MissingRegistryFailsClosedAfterFourFailuresThreeSecondsApart) {
  Reporter r;
  // The secret is valid, so the missing registry address is the reason reported.
  r.server->configure({{"server_auth_secret", SECRET}, {"heartbeat_fail_closed", true}});
  r.server->send_heartbeat();
  // At most 1800 frames of 1/30 s, or 60 simulated seconds, so a server that never quits ends the
  // loop instead of hanging the test.
  r.harness.step_until([&] { return r.harness.tree.quit_requested(); }, 30 * 60, 1.0 / 30.0);
  ASSERT_EQ(r.failures.size(), 4u);
  for (std::size_t i = 0; i < r.failures.size(); ++i) {
    EXPECT_EQ(r.failures[i].reason, "registry_api_base_url_missing");
    EXPECT_EQ(r.failures[i].count, static_cast<int>(i) + 1);
    if (i > 0) {
      // A frame lasts about 33 ms, so 40 ms allows the timer to fire one frame off.
      EXPECT_NEAR(r.failures[i].at_ms - r.failures[i - 1].at_ms, 3000, 40);
    }
  }
  EXPECT_TRUE(r.server->shutdown_scheduled());
  EXPECT_EQ(r.harness.tree.exit_code(), 78);
  // About 9 s: the owner's heartbeat at once, then one every 3 s (a few frames of rounding).
  EXPECT_NEAR(r.harness.clock.ticks_msec(), 9000, 170);
}

TEST(DedicatedServerHeartbeat, DisabledOrOpenHeartbeatsNeverEndTheProcess) {
  Reporter off;
  off.server->configure({{"heartbeat_enabled", false}, {"heartbeat_fail_closed", true}});
  // Even an explicit call makes no attempt while heartbeats are disabled.
  off.server->send_heartbeat();
  off.harness.step_seconds(60, 1.0 / 30.0);
  EXPECT_TRUE(off.failures.empty());
  EXPECT_EQ(off.server->heartbeat_attempts(), 0);
  EXPECT_FALSE(off.harness.tree.quit_requested());

  Reporter open;  // fail-closed off: failures are only counted
  open.server->configure({{"registry_api_base_url", "http://127.0.0.1:9"}});
  // Nothing calls send_heartbeat here; stepping the tree alone triggers it. 40 s is well past the
  // 9 s or so after which a fail-closed server quits.
  open.harness.step_seconds(40, 1.0 / 30.0);
  // Must stop the test when empty, since front() on an empty vector is undefined.
  ASSERT_FALSE(open.failures.empty());
  EXPECT_EQ(open.failures.front().reason, "server_auth_secret_missing_or_too_short");
  EXPECT_FALSE(open.harness.tree.quit_requested());
}

TEST(DedicatedServerResults, OnlyAllowedPathsWithAUsableSecret) {
  Reporter r;
  r.server->configure({{"registry_api_base_url", "http://127.0.0.1:9"},
                       {"server_auth_secret", SECRET},
                       {"max_packet_bytes", 4096}});
  int events = 0;
  r.server->signed_request_completed.connect(
      [&](const std::string&, bool, const Json&) { ++events; });
  // The secret is good, so this refusal comes from the path not being on the allowed list.
  EXPECT_EQ(r.server->post_signed("/api/games/ravelmoor/server/result", {{"a", 1}}),
            Error::unauthorized);
  std::string allowed(QuovaDedicatedServer::SIGNED_GAME_POST_PATHS[0]);
  // A 5000-character blob cannot fit the 4096-byte packet limit.
  EXPECT_EQ(r.server->post_signed(allowed, {{"blob", std::string(5000, 'x')}}),
            Error::invalid_data);
  // The address is repeated because an absent one would fall back to none and could hide the
  // effect of the 47-character secret.
  r.server->configure(
      {{"registry_api_base_url", "http://127.0.0.1:9"}, {"server_auth_secret", SECRET.substr(1)}});
  EXPECT_EQ(r.server->post_signed(allowed, {{"a", 1}}), Error::unauthorized);
  // Frames are stepped so that a deferred completion would show up; refusals are told through the
  // return value alone.
  r.harness.step_frames(3);
  EXPECT_EQ(events, 0);
}

TEST(ServerAdmissionClient, RefusesBeforeSendingWhenUnconfiguredOrIncomplete) {
  TreeHarness harness;
  auto* client = static_cast<QuovaServerAdmissionClient*>(harness.tree.root()->add_child(
      std::make_unique<QuovaServerAdmissionClient>("RoomAdmission")));
  std::vector<std::pair<int64_t, std::string>> rejected;
  client->admission_rejected.connect(
      [&](int64_t peer, const std::string& reason) { rejected.emplace_back(peer, reason); });
  Json payload = {{"ticket", "t"}, {"allocation_id", "a"}, {"allocation_token", "k"}};

  client->configure({{"registry_api_base_url", "http://127.0.0.1:9/"},
                     {"server_id", "room-1"},
                     {"server_auth_secret", std::string(47, 'k')},
                     {"request_timeout_seconds", 99}});
  EXPECT_EQ(client->api_base_url(), "http://127.0.0.1:9");
  EXPECT_EQ(client->request_timeout_seconds(), 30.0);
  EXPECT_FALSE(client->ready_for_admission());
  EXPECT_EQ(client->verify(3, payload), Error::unconfigured);
  // Refused with a different code than verify, and without emitting admission_rejected.
  EXPECT_EQ(client->notify_disconnected("a"), Error::invalid_parameter);

  // Only the secret and timeout are passed, yet the client becomes ready: unlike the server, it
  // needs no repeat of the earlier options.
  client->configure({{"server_auth_secret", SECRET}, {"request_timeout_seconds", 0.5}});
  EXPECT_EQ(client->request_timeout_seconds(), 2.0);
  EXPECT_TRUE(client->ready_for_admission());
  Json no_ticket = payload;
  // An empty credential and an erased one are refused alike.
  no_ticket["ticket"] = "";
  EXPECT_EQ(client->verify(4, no_ticket), Error::invalid_parameter);
  Json no_token = payload;
  no_token.erase("allocation_token");
  EXPECT_EQ(client->verify(5, no_token), Error::invalid_parameter);
  // An id of only spaces and slashes counts as missing.
  EXPECT_EQ(client->notify_disconnected(" /// "), Error::invalid_parameter);
  EXPECT_EQ(client->requests_in_flight(), 0);

  // One rejection per refused verify, in call order and with its peer id.
  std::vector<std::pair<int64_t, std::string>> want = {{3, "admission_service_unconfigured"},
                                                       {4, "admission_credentials_incomplete"},
                                                       {5, "admission_credentials_incomplete"}};
  EXPECT_EQ(rejected, want);
}

}  // namespace
