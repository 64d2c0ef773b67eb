// The server's own calls to the website, made by the kit's admission client and registry
// reporter over real HTTP to the stand-in site. The tree runs on a manual clock: frames that
// only wait for an answer pass no time, and time-outs are reached by moving the clock.
#include <chrono>

#include "devsite_fixture.h"
#include "platform/core/tree_harness.h"
#include "platform/net/http_request.h"
#include "platform/net/http_transport.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_server_admission_client.h"
#include "sdk/quova_web_api.h"
#include "tests/support/http_test_server.h"
#include "tests/support/wait_for.h"

namespace devsite_test {
namespace {

const std::string SERVER_ID = "room-eu-1";

class ServerServices : public Devsite {
 protected:
  // Lets new_allocation() get a server although no heartbeat has registered one.
  std::vector<std::string> extra_args() const override {
    return {"--room-server-endpoint", DEFAULT_ENDPOINT};
  }

  void SetUp() override {
    Devsite::SetUp();
    TreeServices services;
    services.http = make_curl_http_transport();
    owned_harness = std::make_unique<TreeHarness>(Features{}, services);
    // Set before the clients exist, so that no request is signed with an unset clock.
    sync_clock();
    // The tree owns the node; admission is valid until the harness is reset.
    admission = static_cast<QuovaServerAdmissionClient*>(harness_ref().tree.root()->add_child(
        std::make_unique<QuovaServerAdmissionClient>("RoomAdmission")));
    admission->configure(admission_options(SECRET));
    admission->admission_accepted.connect(
        [this](int64_t peer, const Json& claims) { accepted.emplace_back(peer, claims); });
    // The peer id comes back with the verdict, which lets a test match it to its verify() call.
    admission->admission_rejected.connect(
        [this](int64_t peer, const std::string& why) { rejected.emplace_back(peer, why); });
    admission->disconnect_recorded.connect(
        [this](const std::string& id) { disconnected.push_back(id); });
  }

  // The tree goes first, so its HTTP connections are closed before the site stops.
  void TearDown() override {
    owned_harness.reset();
    Devsite::TearDown();
  }

  // The site checks signed time stamps against its own clock.
  void sync_clock() {
    double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // After this the manual clock moves by steps alone and stands still while pump_until() waits.
    harness_ref().clock.set_unix_time(now + static_cast<double>(clock_offset));
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

  Json admission_options(const std::string& secret) const {
    return {{"registry_api_base_url", base_url()},
            {"server_id", SERVER_ID},
            {"server_auth_secret", secret}};
  }

  // Steps frames with no time passing until the condition holds; the wall-clock bound only
  // stops a hang.
  bool pump_until(const std::function<bool()>& condition, int max_ms = 15000) {
    return test_support::wait_for(
        condition, max_ms, [&] { harness_ref().step(0.0); }, 2);
  }

  // A failed ASSERT leaves this helper only: the test is marked failed but carries on without its
  // fault.
  void add_fault(const Json& fault) { ASSERT_EQ(post("/dev/faults", fault).status, 200); }

  // A linked host with an open lobby and a fresh allocation on the site's default server.
  Json new_allocation(const std::string& username) {
    // The display name is Alice whatever the username. host_id and lobby_id are overwritten on
    // every call and describe the latest allocation.
    Player host = link_account(username, "Alice");
    host_id = host.id;
    Answer made = post("/api/games/rooms/create",
                       {{"visibility", "code"},
                        {"max_players", 4},
                        {"game_key", GAME},
                        {"protocol_version", PROTOCOL}},
                       host.token);
    lobby_id = json_string(json_object(made.body, "lobby"), "lobby_id");
    Answer a = post("/api/games/realtime/allocate",
                    {{"game_key", GAME}, {"protocol_version", PROTOCOL}, {"lobby_id", lobby_id}},
                    host.token);
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body;
  }

  // Flattens the site's answer into what verify() takes: the ticket string lies one level down,
  // the id and token at the top.
  static Json hello_payload(const Json& allocation) {
    return {{"ticket", json_string(json_object(allocation, "ticket"), "ticket")},
            {"allocation_id", json_string(allocation, "allocation_id")},
            {"allocation_token", json_string(allocation, "allocation_token")}};
  }

  std::string rejection_after_verify(int64_t peer) {
    // Cleared so that the wait ends on this call's verdict and not on an earlier one. The payload
    // is made up, which is enough for the callers: their answer comes from a bad signature, a
    // fault or a substitute server. If nothing arrives, the empty string matches no expected
    // reason.
    rejected.clear();
    Json payload = {{"ticket", "tkt"}, {"allocation_id", "al"}, {"allocation_token", "tok"}};
    EXPECT_EQ(admission->verify(peer, payload), Error::ok);
    EXPECT_TRUE(pump_until([&] { return !rejected.empty(); }));
    return rejected.empty() ? "" : rejected.back().second;
  }

  std::unique_ptr<TreeHarness> owned_harness;
  TreeHarness& harness_ref() { return *owned_harness; }
  QuovaServerAdmissionClient* admission = nullptr;
  std::vector<std::pair<int64_t, Json>> accepted;
  std::vector<std::pair<int64_t, std::string>> rejected;
  std::vector<std::string> disconnected;
  int64_t host_id = 0;
  std::string lobby_id;
};

TEST_F(ServerServices, TicketIsConsumedOnceAndTheSessionEndIsRecorded) {
  Json allocation = new_allocation("alice");
  Json payload = hello_payload(allocation);
  ASSERT_EQ(admission->verify(11, payload), Error::ok);
  // Waiting for either verdict lets a refusal fail at once with its reason instead of running into
  // the time bound.
  ASSERT_TRUE(pump_until([&] { return !accepted.empty() || !rejected.empty(); }));
  ASSERT_EQ(accepted.size(), 1u) << (rejected.empty() ? "" : rejected[0].second);
  EXPECT_EQ(accepted[0].first, 11);
  const Json& claims = accepted[0].second;
  // The payload held no account, name or lobby, so these claims come from the site's record of the
  // ticket.
  EXPECT_EQ(json_int(claims, "account_id"), host_id);
  EXPECT_EQ(json_string(claims, "display_name"), "Alice");
  EXPECT_EQ(json_string(claims, "lobby_id"), lobby_id);
  EXPECT_EQ(json_string(claims, "allocation_id"), json_string(allocation, "allocation_id"));
  EXPECT_EQ(json_int(json_object(claims, "context"), "host_account_id"), host_id);

  // The same payload under another peer id: the ticket is spent, and the refusal must name peer
  // 12, not 11.
  ASSERT_EQ(admission->verify(12, payload), Error::ok);
  ASSERT_TRUE(pump_until([&] { return !rejected.empty(); }));
  EXPECT_EQ(rejected[0], std::make_pair(int64_t{12}, std::string("ticket_already_used")));

  std::string allocation_id = json_string(allocation, "allocation_id");
  ASSERT_EQ(admission->notify_disconnected(allocation_id), Error::ok);
  ASSERT_TRUE(pump_until([&] { return !disconnected.empty(); }));
  EXPECT_EQ(disconnected[0], allocation_id);
  // Two verifications and one disconnect report have been answered, so the count is back at zero.
  EXPECT_EQ(admission->requests_in_flight(), 0);
}

TEST_F(ServerServices, ResumeTokenStandsInForAMissingAllocationToken) {
  Json payload = hello_payload(new_allocation("alice"));
  // The value is moved, not copied: with allocation_token erased, the admission can succeed
  // through resume_token alone.
  payload["resume_token"] = payload["allocation_token"];
  payload.erase("allocation_token");
  ASSERT_EQ(admission->verify(5, payload), Error::ok);
  ASSERT_TRUE(pump_until([&] { return !accepted.empty() || !rejected.empty(); }));
  EXPECT_EQ(accepted.size(), 1u);

  // With both, the allocation token wins: a wrong resume token does not matter.
  Json both = hello_payload(new_allocation("bob"));
  both["resume_token"] = "wrong";
  ASSERT_EQ(admission->verify(6, both), Error::ok);
  // accepted still holds peer 5's verdict, so the wait asks for a second one.
  ASSERT_TRUE(pump_until([&] { return accepted.size() == 2 || !rejected.empty(); }));
  EXPECT_EQ(accepted.size(), 2u);
}

TEST_F(ServerServices, AWrongSecretIsRefusedByTheSite) {
  // Only the secret is given; the address and server id from SetUp stay in force, as the site's
  // own answer below shows.
  admission->configure({{"server_auth_secret", SECRET + "x"}});
  // The client cannot tell that the secret is wrong, so it counts as ready and the refusal has to
  // come from the site.
  ASSERT_TRUE(admission->ready_for_admission());
  EXPECT_EQ(rejection_after_verify(1), "signature_invalid");
}

TEST_F(ServerServices, BrokenAnswersGiveTheirReasons) {
  // The cases show how a reason is chosen. An error text in the body wins, even with status 500.
  // Without one, a failed status or an unreadable body gives the status number, and a readable 200
  // that lacks ok being true gives admission_rejected.
  const std::string path = std::string(web_api::PATH_ADMISSION_CONSUME);
  add_fault({{"path", path}, {"status", 500}, {"body", {{"ok", false}, {"error", "db_down"}}}});
  EXPECT_EQ(rejection_after_verify(1), "db_down");
  add_fault({{"path", path}, {"status", 403}, {"body", {{"ok", false}}}});
  EXPECT_EQ(rejection_after_verify(2), "admission_http_403");
  add_fault({{"path", path}, {"status", 200}, {"body", "<html>"}});
  EXPECT_EQ(rejection_after_verify(3), "admission_http_200");
  add_fault({{"path", path}, {"status", 200}, {"body", {{"ok", false}}}});
  EXPECT_EQ(rejection_after_verify(4), "admission_rejected");
  add_fault({{"path", path},
             {"status", 200},
             {"body", {{"ok", false}, {"error", std::string(300, 'e')}}}});
  // The site's text is cut: of 300 characters, 160 are kept.
  EXPECT_EQ(rejection_after_verify(5), std::string(160, 'e'));
}

// The site's faults cannot carry an answer this large, so a small server of the test's own
// sends it.
TEST_F(ServerServices, AnOversizedAnswerIsNotRead) {
  httplib::Server huge;
  huge.Post(std::string(web_api::PATH_ADMISSION_CONSUME),
            [](const httplib::Request&, httplib::Response& res) {
              // The body is valid JSON with ok set to true, so its size is the only ground for
              // refusing it.
              res.set_content(R"({"ok":true,"pad":")" + std::string(300000, 'x') + R"("})",
                              "application/json");
            });
  // Declared after huge and so destroyed before it, while the server it runs still exists.
  test_support::HttpTestServer serving(huge);
  ASSERT_GT(serving.port(), 0) << "the test server did not come up";
  // Replaces the site's address for this client; the secret and server id are kept.
  admission->configure({{"api_base_url", "http://127.0.0.1:" + std::to_string(serving.port())}});
  EXPECT_EQ(rejection_after_verify(6), "admission_response_too_large");
}

// On a fresh connection: a reused one that dies is tried again by the HTTP client.
TEST_F(ServerServices, ADroppedConnectionGivesStatusZero) {
  add_fault({{"path", std::string(web_api::PATH_ADMISSION_CONSUME)}, {"drop", true}});
  // No status line ever arrives, so the reason carries 0 in its place, the same text a time-out
  // gives.
  EXPECT_EQ(rejection_after_verify(7), "admission_http_0");
}

TEST_F(ServerServices, ASiteThatNeverAnswersTimesOutOnTheTreeClock) {
  add_fault({{"path", std::string(web_api::PATH_ADMISSION_CONSUME)}, {"delay_ms", 20000}});
  Json payload = {{"ticket", "tkt"}, {"allocation_id", "al"}, {"allocation_token", "tok"}};
  ASSERT_EQ(admission->verify(9, payload), Error::ok);
  // The fault's 20 s are real time, but the limit runs on the tree's clock. These frames let the
  // request start without using any of it. After 9.9 s nothing has happened; two more frames make
  // 10.1 s and bring the rejection.
  harness_ref().step_frames(5, 0.0);
  EXPECT_TRUE(rejected.empty());
  harness_ref().step_seconds(9.9, 0.1);
  EXPECT_TRUE(rejected.empty());
  harness_ref().step_frames(2, 0.1);
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].second, "admission_http_0");
}

TEST_F(ServerServices, LongAllocationIdsAreCutTo64) {
  // No allocation has this made-up id, so the fault supplies the success. Its body names no id, so
  // the one in the signal is the client's own cut version.
  add_fault({{"path", "/api/games/realtime/server/session/disconnected"},
             {"status", 200},
             {"body", {{"ok", true}}}});
  std::string id(80, 'a');
  ASSERT_EQ(admission->notify_disconnected(id), Error::ok);
  ASSERT_TRUE(pump_until([&] { return !disconnected.empty(); }));
  EXPECT_EQ(disconnected[0], std::string(64, 'a'));
}

// Adds the registry reporter to the tree of the base class. The admission client stays there too,
// but none of these tests calls it.
class RegistryReporter : public ServerServices {
 protected:
  void SetUp() override {
    // The base class comes first: it makes the tree that the reporter joins and the site whose
    // address options() uses.
    ServerServices::SetUp();
    registry = static_cast<QuovaDedicatedServer*>(harness_ref().tree.root()->add_child(
        std::make_unique<QuovaDedicatedServer>("ServerRegistry")));
    registry->configure(options());
    registry->registry_heartbeat_succeeded.connect([this](const Json&) { ++successes; });
    registry->registry_heartbeat_failed.connect(
        [this](const std::string& reason, int) { failures.push_back(reason); });
  }

  // A complete set of settings, so that a test can copy it and change a single entry.
  Json options() const {
    return {{"server_id", SERVER_ID},
            {"environment", "live"},
            {"game_key", GAME},
            {"protocol_version", PROTOCOL},
            {"region_id", "eu"},
            {"endpoint", "enet://127.0.0.1:47001"},
            {"registry_api_base_url", base_url()},
            {"server_auth_secret", SECRET},
            {"capacity", 8},
            {"tick_rate", 30},
            {"snapshot_rate", 10},
            {"build_version", "0.1.6"},
            {"heartbeat_enabled", true},
            {"heartbeat_fail_closed", true}};
  }

  // Reads the public listing, so a test sees what the site stored and not what the reporter
  // believes. A server that is not listed gives an empty object.
  Json listed_server() {
    Answer list = get("/api/games/realtime/servers?game_key=ravelmoor");
    for (const Json& s : json_array(list.body, "servers")) {
      if (json_string(s, "server_id") == SERVER_ID) return s;
    }
    return Json::object();
  }

  // Moves the clock on a frame at a time until the next heartbeat goes out, then waits for
  // its answer.
  void next_heartbeat_answered() {
    // Successes and failures are counted together, so either kind of answer ends the wait.
    int answered = successes + static_cast<int>(failures.size());
    int attempts = registry->heartbeat_attempts();
    // 16 * 30 frames of 1/30 s make 16 s, just over the 15 s between heartbeats. After a failure
    // the next one is due sooner and the loop stops early.
    for (int i = 0; i < 16 * 30 && registry->heartbeat_attempts() == attempts; ++i) {
      harness_ref().step(1.0 / 30.0);
    }
    ASSERT_GT(registry->heartbeat_attempts(), attempts);
    ASSERT_TRUE(
        pump_until([&] { return successes + static_cast<int>(failures.size()) > answered; }));
  }

  QuovaDedicatedServer* registry = nullptr;
  int successes = 0;
  std::vector<std::string> failures;
};

TEST_F(RegistryReporter, HeartbeatsShowInTheListingAndTheDrainToo) {
  // Set before sending, since the heartbeat carries the count that the listing shows below.
  registry->set_external_session_count(3);
  registry->send_heartbeat();
  ASSERT_TRUE(pump_until([&] { return successes + failures.size() > 0; }));
  ASSERT_EQ(successes, 1) << (failures.empty() ? "" : failures[0]);
  Json listed = listed_server();
  EXPECT_EQ(json_string(listed, "status"), "online");
  EXPECT_EQ(json_int(listed, "current_sessions"), 3);
  EXPECT_EQ(json_int(listed, "capacity"), 8);
  EXPECT_EQ(json_string(listed, "endpoint"), "enet://127.0.0.1:47001");

  int drains = 0;
  registry->drain_started.connect([&] { ++drains; });
  registry->begin_drain();
  // The signal fires inside begin_drain(): no frame has run in between.
  EXPECT_EQ(drains, 1);
  // Waits for the reporter's request node to go idle, which means the drain notice has been
  // answered and the listing can be read.
  ASSERT_TRUE(pump_until([&] {
    return registry->get_node_as<HttpRequest>("RegistryRequest")->status() ==
           HttpRequest::Status::idle;
  }));
  EXPECT_EQ(json_string(listed_server(), "status"), "draining");
  // Later heartbeats say draining as well, so they do not put the server back online.
  EXPECT_EQ(registry->heartbeat_body()["status"], "draining");
}

TEST_F(RegistryReporter, OneSuccessThenElevenFailuresKeepTheProcessRunning) {
  registry->send_heartbeat();
  ASSERT_TRUE(pump_until([&] { return successes == 1; }));
  // The count of 11 covers exactly the loop below; the twelfth heartbeat meets the real site
  // again.
  add_fault({{"path", "/api/games/realtime/server/heartbeat"},
             {"count", 11},
             {"status", 500},
             {"body", {{"ok", false}, {"error", "registry_down"}}}});
  for (int i = 0; i < 11; ++i) next_heartbeat_answered();
  ASSERT_EQ(failures.size(), 11u);
  // result=0 goes with an exchange that completed; the failure lies in the HTTP status and the
  // body's error.
  EXPECT_EQ(failures.back(), "result=0 http=500 error=registry_down");
  EXPECT_EQ(registry->consecutive_failures(), 11);
  // A request to quit would show only once another frame has begun, so the check needs this step
  // to mean anything.
  harness_ref().step(0.0);
  EXPECT_FALSE(harness_ref().tree.quit_requested());
  next_heartbeat_answered();  // the fault is spent: the site answers again
  EXPECT_EQ(successes, 2);
  EXPECT_EQ(registry->consecutive_failures(), 0);
  // One success is enough to clear the failure count and bring back the full interval.
  EXPECT_EQ(registry->heartbeat_interval(), QuovaDedicatedServer::HEARTBEAT_INTERVAL_SECONDS);
}

TEST_F(RegistryReporter, AHeartbeatDueDuringTheDrainNoticeIsSkippedNotFailed) {
  registry->send_heartbeat();
  ASSERT_TRUE(pump_until([&] { return successes == 1; }));
  harness_ref().step_seconds(10.0, 0.1);
  // The 3 s delay is real time, so the notice stays in flight while the simulated seconds below
  // run through quickly.
  add_fault({{"path", "/api/games/realtime/server/drain"}, {"delay_ms", 3000}});
  registry->begin_drain();
  int attempts = registry->heartbeat_attempts();
  // The heartbeat falls due at 15 s, while the notice is in flight (it would time out at 20 s).
  harness_ref().step_seconds(5.1, 0.1);
  // The skipped heartbeat still counts as an attempt, but it raises no failure and shortens the
  // wait to the retry interval.
  EXPECT_GT(registry->heartbeat_attempts(), attempts);
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(registry->heartbeat_interval(), QuovaDedicatedServer::HEARTBEAT_RETRY_SECONDS);
  ASSERT_TRUE(pump_until([&] {
    return registry->get_node_as<HttpRequest>("RegistryRequest")->status() ==
           HttpRequest::Status::idle;
  }));
  int before = successes;
  // 3.1 s pass the retry interval of 3 s, so the postponed heartbeat goes out now that the request
  // node is free.
  harness_ref().step_seconds(3.1, 0.1);
  ASSERT_TRUE(pump_until([&] { return successes > before; }));
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(json_string(listed_server(), "status"), "draining");
}

// Here no heartbeat has ever succeeded, and the fourth failure in a row ends the process; after
// one success, eleven failures did not.
TEST_F(RegistryReporter, AnUnreachableRegistryEndsTheProcessWith78) {
  // A port that was free a moment ago: nobody listens there.
  int closed_port = port;
  stop();
  Json unreachable = options();
  unreachable["registry_api_base_url"] = "http://127.0.0.1:" + std::to_string(closed_port);
  registry->configure(unreachable);
  registry->send_heartbeat();
  std::vector<int64_t> at;
  // Records the tree's clock at each failure, so that the spacing of the retries can be checked
  // below.
  registry->registry_heartbeat_failed.connect(
      [&](const std::string&, int) { at.push_back(harness_ref().clock.ticks_msec()); });
  for (std::size_t round = 0; round < 4; ++round) {
    ASSERT_TRUE(pump_until([&] { return failures.size() > round; }));
    // The wait ends on the frame that brings the fourth failure. Stepping further would begin the
    // next frame and spoil the check that quitting has not been requested yet.
    if (round == 3) break;
    int attempts = registry->heartbeat_attempts();
    // 4 * 30 frames make 4 s, enough for a retry that is due after 3 s.
    for (int i = 0; i < 4 * 30 && registry->heartbeat_attempts() == attempts; ++i) {
      harness_ref().step(1.0 / 30.0);
    }
  }
  EXPECT_FALSE(harness_ref().tree.quit_requested());  // not before the next frame begins
  harness_ref().step(0.0);
  ASSERT_EQ(failures.size(), 4u);
  EXPECT_EQ(failures[0].rfind("result=", 0), 0u) << failures[0];
  EXPECT_NE(failures[0].find("http=0"), std::string::npos) << failures[0];
  // A heartbeat goes out on a frame boundary, so a gap may be off by one frame of about 33 ms; 40
  // ms allows for that.
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_NEAR(at[i] - at[i - 1], 3000, 40);
  EXPECT_TRUE(harness_ref().tree.quit_requested());
  EXPECT_EQ(harness_ref().tree.exit_code(), 78);
}

}  // namespace
}  // namespace devsite_test
