// The room server in a fleet: its calls to the scheduler's local sidecar, seen as exact requests
// on a fake HTTP transport, over the memory network on a manual clock. The website gets the same
// transport and never hears an answer; only calls to the sidecar's address are looked at.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/tree_services.h"
#include "platform/net/connector.h"
#include "platform/net/http_fake.h"
#include "platform/net/memory_transport.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_fleet_sidecar.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_room_server.h"
#include "sdk/quova_server_admission_client.h"
#include "tests/support/room_server_stand_ins.h"

namespace rp = room_protocol;

namespace {

constexpr double FRAME = 1.0 / 30.0;
constexpr int SIDECAR_PORT = 9358;
const std::string SIDECAR = "http://127.0.0.1:9358";
const std::string PROTOCOL = room_server_stand_ins::PROTOCOL;

managed_environment::Settings fleet_settings(int64_t sidecar_port = SIDECAR_PORT) {
  managed_environment::Settings s = room_server_stand_ins::valid_settings();
  s.fleet_sidecar_port = sidecar_port;
  return s;
}

// What the sidecar was asked, in order.
struct SidecarCall {
  uint64_t id;
  HttpMethod method;
  std::string path;
  Json body;
  bool open;  // neither answered nor cancelled
};

class FleetSidecar : public ::testing::Test {
 protected:
  void start(managed_environment::Settings settings = fleet_settings()) {
    server = static_cast<QuovaRoomServer*>(tree.root()->add_child(std::make_unique<QuovaRoomServer>(
        std::move(settings), managed_environment::BuildIdentity{"live", "http://site.invalid"})));
    ASSERT_TRUE(server->is_running());
    server->registry()->configure({{"heartbeat_enabled", false}});
  }

  void frame(int count = 1) {
    for (int i = 0; i < count; ++i) {
      clock.advance_seconds(FRAME);
      tree.step(FRAME);
      for (auto& link : players) {
        link->poll();
        while (link->take_packet()) {
        }
      }
    }
  }
  void seconds(double s) { frame(static_cast<int>(s / FRAME + 0.5)); }

  std::vector<SidecarCall> calls(const std::string& path = "") const {
    std::vector<SidecarCall> out;
    for (const auto& sent : http->calls()) {
      if (sent.call.url.rfind(SIDECAR, 0) != 0) continue;
      std::string p = sent.call.url.substr(SIDECAR.size());
      if (!path.empty() && p != path) continue;
      out.push_back({sent.id, sent.call.method, p,
                     Json::parse(sent.call.body.empty() ? "null" : sent.call.body),
                     !sent.answered && !sent.cancelled});
    }
    return out;
  }
  // Answers every open call to the sidecar with this status.
  void answer_sidecar(int status) {
    for (const auto& c : calls()) {
      if (c.open) http->answer(c.id, HttpReply{Error::ok, status, {}, "{}"});
    }
  }
  std::vector<std::string> label_values() const {
    std::vector<std::string> out;
    for (const auto& c : calls("/metadata/label")) out.push_back(json_string(c.body, "value"));
    return out;
  }

  // An admitted player of the lobby; returns its link to the server.
  PacketTransport& join(int64_t account) {
    Endpoint to = QuovaRoomServer::enet_endpoint(fleet_settings());
    players.push_back(std::move(connector->connect(to)).value());
    PacketTransport& link = *players.back();
    frame(3);
    EXPECT_EQ(
        link.send(SERVER_PEER_ID, rp::packet_text(rp::hello(PROTOCOL, "tkt", "alloc", "token"))),
        Error::ok);
    link.flush();
    frame();
    Json claims = {{"ok", true},
                   {"lobby_id", "lobby-a"},
                   {"account_id", account},
                   {"display_name", "Doctor"},
                   {"game_key", "ravelmoor"},
                   {"protocol_version", PROTOCOL},
                   {"allocation_id", "alloc_" + std::to_string(account)},
                   {"context", {{"host_account_id", 100}}}};
    server->admission()->admission_accepted.emit(++hellos, claims);
    frame();
    return link;
  }

  static TreeServices services(std::shared_ptr<FakeHttpTransport> http, MemoryNetwork& net) {
    TreeServices s;
    s.http = std::move(http);
    s.connector = std::make_shared<MemoryConnector>(net);
    return s;
  }

  ManualClock clock;
  MemoryNetwork net{clock};
  std::shared_ptr<FakeHttpTransport> http = std::make_shared<FakeHttpTransport>();
  SceneTree tree{clock, Features{}, services(http, net)};
  std::shared_ptr<Connector> connector = std::make_shared<MemoryConnector>(net);
  std::vector<std::unique_ptr<PacketTransport>> players;
  QuovaRoomServer* server = nullptr;
  int64_t hellos = 0;
};

TEST_F(FleetSidecar, ReadyOnceOnlineThenHealthEveryTwoSecondsOnTheTreeClock) {
  start();
  ASSERT_NE(server->fleet_sidecar(), nullptr);
  auto first = calls();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].path, "/ready");
  EXPECT_EQ(first[0].method, HttpMethod::post);
  EXPECT_EQ(first[0].body, Json::object());
  EXPECT_EQ(first[1].path, "/health");
  answer_sidecar(200);
  frame();
  EXPECT_TRUE(server->fleet_sidecar()->ready_acknowledged());

  // Just short of the interval, no new ping; then one per interval, never a second ready.
  seconds(1.9);
  EXPECT_EQ(calls("/health").size(), 1u);
  for (int ping = 2; ping <= 6; ++ping) {
    seconds(2.0);
    answer_sidecar(200);
    EXPECT_EQ(calls("/health").size(), static_cast<std::size_t>(ping));
  }
  EXPECT_EQ(calls("/ready").size(), 1u);
  for (const auto& c : calls("/health")) EXPECT_EQ(c.method, HttpMethod::post);
}

TEST_F(FleetSidecar, TheLabelAndTheAllocationFollowAdmissionsAndDepartures) {
  start();
  answer_sidecar(200);
  frame();
  // The empty server labels itself too, so a fleet never shows a stale count.
  ASSERT_EQ(label_values(), std::vector<std::string>{"0"});
  auto label = calls("/metadata/label").back();
  EXPECT_EQ(label.method, HttpMethod::put);
  EXPECT_EQ(json_string(label.body, "key"), std::string(QuovaFleetSidecar::PLAYERS_LABEL));
  answer_sidecar(200);

  PacketTransport& host = join(100);
  // A second admission while the first label call is open goes after it, with the latest count.
  join(200);
  join(300);
  EXPECT_EQ(label_values(), (std::vector<std::string>{"0", "1"}));
  answer_sidecar(200);
  frame(2);
  EXPECT_EQ(label_values(), (std::vector<std::string>{"0", "1", "3"}));
  answer_sidecar(200);
  frame(2);
  // Occupied, the server is allocated, so the fleet neither scales it away nor counts it spare.
  EXPECT_TRUE(server->fleet_sidecar()->allocated());
  EXPECT_EQ(calls("/allocate").size(), 1u);

  ASSERT_EQ(host.send(SERVER_PEER_ID, rp::packet_text(rp::leave())), Error::ok);
  host.flush();
  seconds(1.0);
  answer_sidecar(200);
  seconds(1.0);
  EXPECT_EQ(label_values().back(), "0") << "the host's leaving ends the room for everyone";
  EXPECT_EQ(server->session_count(), 0);
  EXPECT_EQ(calls("/ready").size(), 2u) << "ready again, and spare, once empty";
  EXPECT_FALSE(server->fleet_sidecar()->allocated());
  EXPECT_EQ(calls("/allocate").size(), 1u);
}

TEST_F(FleetSidecar, ADrainEndsWithShutdownAndOnlyItsAnswerEndsTheRun) {
  start();
  answer_sidecar(200);
  frame();
  join(100);
  answer_sidecar(200);
  frame(2);
  ASSERT_TRUE(server->fleet_sidecar()->allocated());
  server->begin_drain();
  // The rooms end by eight seconds; then a second of goodbye.
  for (int i = 0; i < 9; ++i) {
    seconds(1.0);
    answer_sidecar(200);
  }
  EXPECT_EQ(server->session_count(), 0);
  EXPECT_EQ(calls("/ready").size(), 1u) << "a draining server is never offered as spare";
  EXPECT_EQ(label_values().back(), "0");
  seconds(1.0);
  EXPECT_FALSE(server->is_running());
  auto shutdown = calls("/shutdown");
  ASSERT_EQ(shutdown.size(), 1u);
  EXPECT_EQ(shutdown[0].method, HttpMethod::post);
  EXPECT_FALSE(tree.quit_requested()) << "the exit waits for the sidecar";
  std::size_t health_before = calls("/health").size();

  answer_sidecar(200);
  frame();
  EXPECT_TRUE(tree.quit_requested());
  EXPECT_EQ(tree.exit_code(), 0);
  seconds(5.0);
  EXPECT_EQ(calls("/health").size(), health_before) << "no pings once the server has gone";
}

// A sidecar that answers 500, or never answers, changes nothing for the players: they are
// admitted and served, the calls go on at their pace, and a drain still ends with exit 0.
class FailingSidecar : public FleetSidecar, public ::testing::WithParamInterface<int> {
 protected:
  // 0 stands for a sidecar that never answers.
  void answer_like_the_sidecar() {
    if (GetParam() != 0) answer_sidecar(GetParam());
  }
};

TEST_P(FailingSidecar, NeverStopsTheServerAndIsTriedAgainAtItsPace) {
  start();
  for (int i = 0; i < 10; ++i) {
    answer_like_the_sidecar();
    seconds(1.0);
  }
  EXPECT_TRUE(server->is_running());
  EXPECT_FALSE(tree.quit_requested());
  EXPECT_FALSE(server->fleet_sidecar()->ready_acknowledged());
  // Ten seconds: a ping every two, and ready again after each failure (or time-out) and pause.
  EXPECT_GE(calls("/health").size(), 5u);
  EXPECT_LE(calls("/health").size(), 6u);
  EXPECT_GE(calls("/ready").size(), 2u);
  EXPECT_LE(calls("/ready").size(), 4u);

  join(100);
  EXPECT_EQ(server->session_count(), 1);
  answer_like_the_sidecar();
  seconds(3.0);
  answer_like_the_sidecar();
  seconds(3.0);
  EXPECT_EQ(label_values().back(), "1") << "the label is tried again with the latest count";

  server->begin_drain();
  seconds(9.5);
  answer_like_the_sidecar();
  seconds(2.0);  // a silent sidecar's shutdown call times out
  EXPECT_TRUE(tree.quit_requested());
  EXPECT_EQ(tree.exit_code(), 0);
  EXPECT_EQ(calls("/shutdown").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, FailingSidecar, ::testing::Values(500, 0), [](const auto& info) {
  return info.param ? "Status" + std::to_string(info.param) : "Silent";
});

TEST_F(FleetSidecar, OutsideAFleetNothingIsCalled) {
  for (int64_t port : {int64_t{0}, int64_t{70000}, int64_t{-1}}) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(QuovaFleetSidecar::usable_port(port));
  }
  start(fleet_settings(0));
  seconds(5.0);
  EXPECT_EQ(server->fleet_sidecar(), nullptr);
  for (const auto& sent : http->calls()) {
    EXPECT_EQ(sent.call.url.find("127.0.0.1"), std::string::npos) << sent.call.url;
  }
  EXPECT_FALSE(http->calls().empty()) << "the registry's first heartbeat still goes out";
  server->begin_drain();
  seconds(1.1);
  EXPECT_TRUE(tree.quit_requested()) << "without a sidecar the drain exits as before";
}

TEST(FleetSidecarSettings, ThePortComesFromTheSchedulersVariable) {
  ProjectSettings project;
  struct Case {
    std::optional<std::string> text;
    int64_t port;
  };
  for (const Case& k :
       {Case{"9358", 9358}, Case{" 9358 ", 9358}, Case{"nine", 0}, Case{std::nullopt, 0}}) {
    auto env = [&](const std::string& name) -> std::optional<std::string> {
      return name == QuovaFleetSidecar::PORT_VARIABLE ? k.text : std::nullopt;
    };
    EXPECT_EQ(managed_environment::read(project, env).fleet_sidecar_port, k.port)
        << k.text.value_or("(unset)");
  }
}

}  // namespace
