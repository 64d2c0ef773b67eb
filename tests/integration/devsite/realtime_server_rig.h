#pragma once

// A dedicated realtime server in a tree on a manual clock, listening on real ENet on 127.0.0.1,
// reporting to and verifying tickets with the stand-in site over real HTTP; and players that
// reach it through allocations made on that site.
#include <sys/socket.h>

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>

#include "devsite_fixture.h"
#include "platform/core/tree_harness.h"
#include "platform/net/connector.h"
#include "platform/net/http_transport.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_server_admission_client.h"
#include "tests/support/free_port.h"
#include "tests/support/late_connector.h"
#include "tests/support/realtime_test_client.h"
#include "tests/support/wait_for.h"

namespace devsite_test {

using test_support::free_port;
using test_support::LateConnector;

class RealtimeServerRig : public Devsite {
 protected:
  static constexpr const char* SERVER_ID = "rt-eu-1";

  // A file, so that a test can read what the site stored from a heartbeat.
  std::string db_path() const override { return dir + "/site.db"; }

  // The admitted and pending counts the site keeps for this server from its last heartbeat;
  // {-1, -1} when it has none.
  std::pair<int64_t, int64_t> stored_counts() const {
    std::pair<int64_t, int64_t> counts{-1, -1};
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* stmt = nullptr;
      const char* sql =
          "SELECT current_sessions, pending_admissions FROM servers WHERE server_id = ?";
      if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, SERVER_ID, -1, SQLITE_STATIC);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
          counts = {sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1)};
        }
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return counts;
  }

  void SetUp() override {
    Devsite::SetUp();
    connector = std::make_shared<LateConnector>();
    TreeServices services;
    services.http = make_curl_http_transport();
    services.connector = connector;
    harness = std::make_unique<TreeHarness>(Features{}, services);
    connector->clock = &harness->clock;
    double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    harness->clock.set_unix_time(now);
    udp_port = free_port(SOCK_DGRAM);
    ASSERT_GT(udp_port, 0);
  }

  // Players and the tree go first, so their sockets are closed before the site stops.
  void TearDown() override {
    players.clear();
    harness.reset();
    Devsite::TearDown();
  }

  Json server_options() const {
    return {{"server_id", SERVER_ID},
            {"game_key", GAME},
            {"protocol_version", PROTOCOL},
            {"region_id", "eu"},
            {"endpoint", "enet://127.0.0.1:" + std::to_string(udp_port)},
            {"registry_api_base_url", "http://127.0.0.1:" + std::to_string(port) + "/"},
            {"server_auth_secret", SECRET},
            {"capacity", 8},
            {"build_version", "0.1.6"}};
  }

  // Starts the server under the root and waits until the site has its first heartbeat.
  QuovaDedicatedServer* start_server(const Json& extra = Json::object()) {
    auto* s = static_cast<QuovaDedicatedServer*>(
        harness->tree.root()->add_child(std::make_unique<QuovaDedicatedServer>()));
    Json options = server_options();
    for (auto& [k, v] : extra.items()) options[k] = v;
    s->configure(options);
    EXPECT_EQ(s->start(udp_port, "127.0.0.1"), Error::ok);
    EXPECT_TRUE(pump([&] { return s->heartbeat_succeeded_once(); }));
    server = s;
    return s;
  }

  // Frames pass no time while real packets and HTTP are in flight; the wall-clock bound only
  // stops a hang.
  bool pump(const std::function<bool()>& done, int max_ms = 15000) {
    return test_support::wait_for(
        done, max_ms,
        [&] {
          harness->step(0.0);
          for (auto& p : players) p->poll();
        },
        1);
  }
  // A few rounds for packets that should not come, with real time to arrive in.
  void settle(int rounds = 40) {
    pump([] { return false; }, rounds * 2);
  }

  realtime_test::TestClient& connect_player() {
    auto link = connector->connect(realtime_test::TestClient::endpoint(udp_port));
    EXPECT_TRUE(link.ok());
    players.push_back(std::make_unique<realtime_test::TestClient>(std::move(link).value()));
    realtime_test::TestClient& p = *players.back();
    // Up at both ends: the server has it as a pending admission.
    int64_t before = pending_count();
    EXPECT_TRUE(pump([&] { return p.up() && pending_count() > before; }));
    return p;
  }

  int64_t pending_count() const {
    return server
               ? json_int(json_object(server->heartbeat_body(), "metadata"), "pending_admissions")
               : 0;
  }

  // A linked account's lobby and its allocation on the registered server.
  struct Seat {
    Player account;
    std::string lobby_id;
    Json allocation;
  };
  Seat seat(const std::string& username) {
    Seat s;
    s.account = link_account(username, username);
    Answer made = post("/api/games/rooms/create",
                       {{"visibility", "code"},
                        {"max_players", 4},
                        {"game_key", GAME},
                        {"protocol_version", PROTOCOL}},
                       s.account.token);
    s.lobby_id = json_string(json_object(made.body, "lobby"), "lobby_id");
    Answer a = post("/api/games/realtime/allocate",
                    {{"game_key", GAME},
                     {"protocol_version", PROTOCOL},
                     {"lobby_id", s.lobby_id},
                     {"preferred_region", "eu"}},
                    s.account.token);
    EXPECT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(json_string(json_object(a.body, "server"), "server_id"), SERVER_ID) << a.text;
    s.allocation = a.body;
    return s;
  }
  Json admission_for(const Seat& s) const {
    return realtime_test::admission_request(s.allocation, GAME, PROTOCOL);
  }

  // The site's listing entry of this server.
  Json listed_server() {
    Answer listing = get("/api/games/realtime/servers?game_key=" + GAME);
    for (const Json& s : json_array(listing.body, "servers")) {
      if (json_string(s, "server_id") == SERVER_ID) return s;
    }
    return Json::object();
  }

  QuovaDedicatedServer* server = nullptr;
  std::shared_ptr<LateConnector> connector;
  std::unique_ptr<TreeHarness> harness;
  std::vector<std::unique_ptr<realtime_test::TestClient>> players;
  int udp_port = 0;
};

}  // namespace devsite_test
