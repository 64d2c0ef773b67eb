// The host-authority gate against the stand-in website over real HTTP: real allocations and
// tickets, the registry listing, the drain. The tree runs on a manual clock: frames that only
// wait for an answer pass no time, and heartbeats fall due by moving the clock.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devsite_fixture.h"
#include "platform/core/tree_harness.h"
#include "platform/net/http_transport.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_managed_authority.h"
#include "sdk/quova_server_admission_client.h"
#include "tests/support/wait_for.h"

namespace devsite_test {
namespace {

using Gate = QuovaManagedAuthority;
const std::string SERVER_ID = "authority-eu-1";

// The game's authority node; its listeners are its own business, here they always come up.
class Authority : public Node {
 public:
  Authority() : Node("Authority") {
    register_method("start_server", [](const Json&) { return Json(true); });
  }
};

class GateOnTheSite : public Devsite {
 protected:
  void SetUp() override {
    Devsite::SetUp();
    TreeServices services;
    services.http = make_curl_http_transport();
    harness = std::make_unique<TreeHarness>(Features{.dedicated_server = true}, services);
    double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    harness->clock.set_unix_time(now);
    base_url = "http://127.0.0.1:" + std::to_string(port);
    env = {{"GAME_SERVER_ENVIRONMENT", "sandbox"},
           {"GAME_SERVER_PORT", "47010"},
           {"GAME_SERVER_WEB_PORT", "47011"},
           {"GAME_SERVER_API_BASE_URL", base_url},
           {"GAME_REALTIME_SERVER_AUTH_SECRET", SECRET},
           {"GAME_SERVER_WEBSOCKET_BIND", "127.0.0.1"},
           {"GAME_SERVER_ID", SERVER_ID},
           {"GAME_SERVER_REGION", "eu"},
           {"GAME_SERVER_PUBLIC_ENDPOINT", "enet://127.0.0.1:47010"},
           {"GAME_SERVER_DRAIN_FILE", dir + "/drain"}};
  }

  // The tree goes first, so its HTTP connections are closed before the site stops.
  void TearDown() override {
    harness.reset();
    Devsite::TearDown();
  }

  // Starts the gate and waits for its first heartbeat to be answered, so that the site hands out
  // allocations on this server.
  void start_gate(int64_t maximum) {
    auto lookup = [values = env](const std::string& name) -> std::optional<std::string> {
      auto it = values.find(name);
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
    gate = harness->tree.root()->emplace_child<Gate>(
        lookup, managed_environment::BuildIdentity{"sandbox", base_url});
    gate->accepted.connect([this](const std::string& peer, const Json& claims, const Json&) {
      accepted.emplace_back(peer, claims);
    });
    gate->rejected.connect([this](const std::string& peer, const std::string& reason) {
      rejected.emplace_back(peer, reason);
    });
    auto* authority = harness->tree.root()->emplace_child<Authority>();
    ASSERT_TRUE(gate->start(authority, GAME, PROTOCOL, maximum));
    gate->reporter()->registry_heartbeat_succeeded.connect([this](const Json&) { ++beats; });
    gate->reporter()->registry_heartbeat_failed.connect(
        [this](const std::string& why, int) { beat_failures.push_back(why); });
    gate->admission()->disconnect_recorded.connect(
        [this](const std::string& id) { ended.push_back(id); });
    ASSERT_TRUE(pump_until([&] { return beats + beat_failures.size() > 0; }));
    ASSERT_EQ(beats, 1) << beat_failures[0];
  }

  // Steps frames with no time passing until the condition holds; the wall-clock bound only
  // stops a hang.
  bool pump_until(const std::function<bool()>& condition, int max_ms = 15000) {
    return test_support::wait_for(
        condition, max_ms, [&] { harness->step(0.0); }, 2);
  }

  // A fresh lobby of this player and an allocation in it; the hello the player's client sends.
  Json allocation_hello(const Player& player) {
    Answer made = create_code_lobby(player);
    EXPECT_EQ(made.status, 200) << made.text;
    std::string lobby = json_string(json_object(made.body, "lobby"), "lobby_id");
    Answer a = post("/api/games/realtime/allocate",
                    {{"game_key", GAME}, {"protocol_version", PROTOCOL}, {"lobby_id", lobby}},
                    player.token);
    EXPECT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(json_string(json_object(a.body, "server"), "server_id"), SERVER_ID);
    return {{"type", "hello"},
            {"ticket", json_string(json_object(a.body, "ticket"), "ticket")},
            {"allocation_id", json_string(a.body, "allocation_id")},
            {"allocation_token", json_string(a.body, "allocation_token")}};
  }

  // Verifies and waits for the gate's answer for that peer.
  void verify(const std::string& peer, const Json& hello) {
    std::size_t answers = accepted.size() + rejected.size();
    gate->verify(peer, hello);
    ASSERT_TRUE(pump_until([&] { return accepted.size() + rejected.size() > answers; }));
  }

  Json listed_server() {
    Answer list = get("/api/games/realtime/servers?game_key=" + GAME);
    for (const Json& s : json_array(list.body, "servers")) {
      if (json_string(s, "server_id") == SERVER_ID) return s;
    }
    return Json::object();
  }

  // Moves the clock on a frame at a time until the next heartbeat goes out, then waits for its
  // answer.
  void next_heartbeat_answered() {
    int answered = beats + static_cast<int>(beat_failures.size());
    int attempts = gate->reporter()->heartbeat_attempts();
    for (int i = 0; i < 16 * 30 && gate->reporter()->heartbeat_attempts() == attempts; ++i) {
      harness->step(1.0 / 30.0);
    }
    ASSERT_GT(gate->reporter()->heartbeat_attempts(), attempts);
    ASSERT_TRUE(
        pump_until([&] { return beats + static_cast<int>(beat_failures.size()) > answered; }));
    ASSERT_TRUE(beat_failures.empty()) << beat_failures[0];
  }

  std::unique_ptr<TreeHarness> harness;
  std::string base_url;
  std::map<std::string, std::string> env;
  Gate* gate = nullptr;
  std::vector<std::pair<std::string, Json>> accepted;
  std::vector<std::pair<std::string, std::string>> rejected;
  std::vector<std::string> ended;
  int beats = 0;
  std::vector<std::string> beat_failures;
};

TEST_F(GateOnTheSite, ARealTicketIsAcceptedOnceAndAnUnknownOneRefused) {
  start_gate(4);
  Player alice = link_account("alice", "Alice");
  Json hello = allocation_hello(alice);
  verify("enet:2", hello);
  ASSERT_EQ(accepted.size(), 1u) << (rejected.empty() ? "" : rejected[0].second);
  EXPECT_EQ(accepted[0].first, "enet:2");
  EXPECT_EQ(json_int(accepted[0].second, "account_id"), alice.id);
  EXPECT_EQ(json_string(accepted[0].second, "display_name"), "Alice");
  EXPECT_EQ(json_string(accepted[0].second, "allocation_id"), json_string(hello, "allocation_id"));
  EXPECT_TRUE(gate->is_admitted("enet:2"));

  // The same ticket again on another connection: spent. The site's reason stays on the server.
  verify("ws:3", hello);
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0], std::make_pair(std::string("ws:3"), std::string(Gate::TEXT_REJECTED)));
  Json forged = hello;
  forged["ticket"] = "tkt_forged";
  verify("ws:4", forged);
  ASSERT_EQ(rejected.size(), 2u);
  EXPECT_EQ(rejected[1].second, Gate::TEXT_REJECTED);

  // The end of the admitted connection reaches the site.
  gate->forget("enet:2");
  ASSERT_TRUE(pump_until([&] { return !ended.empty(); }));
  EXPECT_EQ(ended, std::vector<std::string>{json_string(hello, "allocation_id")});
  EXPECT_EQ(gate->admitted_count(), 0);
}

TEST_F(GateOnTheSite, ASecondConnectionOfOneAccountIsRefusedAndItsAllocationEnded) {
  start_gate(4);
  Player alice = link_account("alice");
  verify("enet:2", allocation_hello(alice));
  ASSERT_EQ(accepted.size(), 1u) << (rejected.empty() ? "" : rejected[0].second);
  // A lobby of her own elsewhere gives her a second valid ticket.
  Json second = allocation_hello(alice);
  verify("ws:5", second);
  EXPECT_EQ(accepted.size(), 1u);
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0],
            std::make_pair(std::string("ws:5"), std::string(Gate::TEXT_NO_LONGER_AVAILABLE)));
  ASSERT_TRUE(pump_until([&] { return !ended.empty(); }));
  EXPECT_EQ(ended, std::vector<std::string>{json_string(second, "allocation_id")});
  EXPECT_TRUE(gate->is_admitted("enet:2"));
  EXPECT_FALSE(gate->is_admitted("ws:5"));
}

TEST_F(GateOnTheSite, AFullGateRefusesWithoutAskingTheSite) {
  start_gate(1);
  Player alice = link_account("alice");
  verify("enet:2", allocation_hello(alice));
  ASSERT_EQ(accepted.size(), 1u) << (rejected.empty() ? "" : rejected[0].second);
  Json hello = {{"ticket", "tkt_x"}, {"allocation_id", "alc_x"}, {"allocation_token", "atk_x"}};
  gate->verify("enet:3", hello);
  // At once, and no request went out.
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0], std::make_pair(std::string("enet:3"), std::string(Gate::TEXT_FULL)));
  EXPECT_EQ(gate->admission()->requests_in_flight(), 0);
  EXPECT_EQ(gate->pending_count(), 0);
}

TEST_F(GateOnTheSite, TheListingCountsAdmittedPlayersAndShowsTheDrain) {
  start_gate(4);
  Json listed = listed_server();
  EXPECT_EQ(json_string(listed, "status"), "online");
  EXPECT_EQ(json_int(listed, "capacity"), 4);
  EXPECT_EQ(json_int(listed, "current_sessions"), 0);
  EXPECT_EQ(json_string(listed, "endpoint"), "enet://127.0.0.1:47010");

  verify("enet:2", allocation_hello(link_account("alice")));
  verify("enet:3", allocation_hello(link_account("bob")));
  ASSERT_EQ(accepted.size(), 2u) << (rejected.empty() ? "" : rejected[0].second);
  next_heartbeat_answered();
  EXPECT_EQ(json_int(listed_server(), "current_sessions"), 2);

  // The drain file: each admitted peer is told once, the listing shows the drain, and the last
  // forget ends the process.
  std::ofstream(dir + "/drain") << "drain\n";
  harness->step(1.0 / 30.0);
  ASSERT_EQ(rejected.size(), 2u);
  for (const auto& [peer, reason] : rejected) EXPECT_EQ(reason, Gate::TEXT_UPDATING) << peer;
  EXPECT_TRUE(gate->is_draining());
  ASSERT_TRUE(pump_until([&] { return json_string(listed_server(), "status") == "draining"; }));
  EXPECT_EQ(json_int(listed_server(), "current_sessions"), 2);

  gate->forget("enet:2");
  harness->step(1.0 / 30.0);
  EXPECT_FALSE(harness->tree.quit_requested());
  gate->forget("enet:3");
  harness->step(1.0 / 30.0);
  EXPECT_TRUE(harness->tree.quit_requested());
  EXPECT_EQ(harness->tree.exit_code(), 0);
  ASSERT_TRUE(pump_until([&] { return ended.size() == 2; }));
  EXPECT_EQ(rejected.size(), 2u);
}

}  // namespace
}  // namespace devsite_test
