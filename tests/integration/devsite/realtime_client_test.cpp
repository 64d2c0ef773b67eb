// The realtime client against the stand-in website and the sample server over real ENet on
// 127.0.0.1: allocation, admission by a real ticket, inputs and snapshots, an allocation that
// expires while the player is away, every refusal of a resumption, and the release.
#include <ostream>
#include <string>
#include <vector>

#include "platform/core/json_full.h"

#include "realtime_server_rig.h"
#include "sample_client.h"
#include "sample_server.h"
#include "sdk/quova_multiplayer.h"

namespace devsite_test {
namespace {

class RealtimeClient : public RealtimeServerRig {
 protected:
  void SetUp() override {
    RealtimeServerRig::SetUp();
    Json options = server_options();
    options["tick_rate"] = 60;
    options["snapshot_rate"] = 20;
    RealtimeSampleServer::Options o;
    o.server = std::make_shared<const Json>(options);
    o.port = udp_port;
    o.bind_address = "127.0.0.1";
    o.exit_on_start_failure = false;
    sample = static_cast<RealtimeSampleServer*>(
        harness->tree.root()->add_child(std::make_unique<RealtimeSampleServer>(o)));
    ASSERT_EQ(sample->start_result(), Error::ok);
    server = sample->server();
    ASSERT_TRUE(pump([&] { return server->heartbeat_succeeded_once(); }));

    player = link_account("hana", "Hana");
    Answer made = create_code_lobby(player);
    lobby = json_string(json_object(made.body, "lobby"), "lobby_id");
    room_code = json_string(json_object(made.body, "lobby"), "room_code");
    ASSERT_FALSE(lobby.empty()) << made.text;

    client = static_cast<QuovaMultiplayer*>(
        harness->tree.root()->add_child(std::make_unique<QuovaMultiplayer>()));
    client->configure({{"game_key", GAME},
                       {"protocol_version", PROTOCOL},
                       {"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
                       {"account_token", player.token},
                       {"preferred_region", "eu"}});
    client->connection_state_changed.connect(
        [this](const std::string& s, const std::string& d) { states.push_back(s + " " + d); });
    client->authoritative_snapshot_received.connect(
        [this](const Json& s) { snapshots.push_back(s); });
    client->authoritative_delta_received.connect([this](const Json&) { ++deltas; });
  }

  // Frames of 1/60 s with real packets arriving between them.
  void run_frames(int frames) {
    for (int i = 0; i < frames; ++i) {
      harness->step(1.0 / 60.0);
      pump([] { return false; }, 2);
    }
  }
  bool frames_until(const std::function<bool()>& done, int max_frames = 120) {
    for (int i = 0; i < max_frames && !done(); ++i) run_frames(1);
    return done();
  }
  bool ready() {
    return pump([&] { return client->is_ready_for_gameplay(); });
  }
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& s : states) n += s.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  RealtimeSampleServer* sample = nullptr;
  QuovaMultiplayer* client = nullptr;
  Player player;
  std::string lobby;
  std::string room_code;
  std::vector<std::string> states;
  std::vector<Json> snapshots;
  int deltas = 0;
};

TEST_F(RealtimeClient, AllocatesConnectsIsAdmittedAndPlays) {
  ASSERT_EQ(client->allocate_and_connect(lobby), Error::ok);
  ASSERT_TRUE(ready()) << (states.empty() ? "" : states.back());
  EXPECT_EQ(states, (std::vector<std::string>{"allocating eu", "connecting eu",
                                              "transport_connected " + lobby, "ready " + lobby}));
  std::string id = json_string(client->allocation(), "allocation_id");
  ASSERT_EQ(server->admitted_peer_ids().size(), 1u);
  EXPECT_EQ(json_string(server->claims_of(server->admitted_peer_ids()[0]), "allocation_id"), id);

  // Full stick to the right for a second.
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(client->send_input({{"x", 1}, {"y", 0}}), i + 1);
    run_frames(1);
  }
  ASSERT_TRUE(frames_until([&] {
    return !snapshots.empty() && json_int(snapshots.back(), "ack_input_sequence") == 60;
  }));
  EXPECT_GE(snapshots.size(), 15u);
  EXPECT_GE(deltas, 20);
  Json players = json_array(snapshots.back(), "players");
  ASSERT_EQ(players.size(), 1u);
  double x_first = json_number(json_array(snapshots.front(), "players")[0], "x");
  EXPECT_GT(json_number(players[0], "x"), x_first);
  // A pong came back over the diagnostics channel.
  run_frames(10);
  ASSERT_TRUE(frames_until([&] { return client->metrics.ping_received_packets >= 1; }));
  EXPECT_GE(client->metrics.ping_ms, 0.0);
  // Interpolation works on what the server sent.
  int64_t newest = json_int(snapshots.back(), "server_time_ms");
  Json pair = client->interpolation_pair(newest, 25);
  EXPECT_LT(json_int(pair["older"], "server_time_ms"), json_int(pair["newer"], "server_time_ms"));

  // Leaving releases the allocation: it can no longer be resumed.
  std::string token = client->session_resume_token();
  client->disconnect_from_server();
  ASSERT_TRUE(pump([&] { return server->admitted_peer_ids().empty(); }));
  settle();
  Answer again = post("/api/games/realtime/allocate",
                      {{"game_key", GAME},
                       {"protocol_version", PROTOCOL},
                       {"lobby_id", lobby},
                       {"resume_allocation_id", id},
                       {"resume_allocation_token", token}},
                      player.token);
  EXPECT_EQ(json_string(again.body, "error"), "This allocation can no longer be resumed.");
  EXPECT_EQ(states.back(), "disconnected client_request");
}

TEST_F(RealtimeClient, ADroppedPlayerResumesAndAfterExpiryStartsAfresh) {
  ASSERT_EQ(client->allocate_and_connect(lobby), Error::ok);
  ASSERT_TRUE(ready());
  std::string id = json_string(client->allocation(), "allocation_id");

  // The server lets the player go; the client comes back on the same allocation.
  server->disconnect_peer(server->admitted_peer_ids()[0], "test_kick");
  run_frames(10);
  ASSERT_EQ(count("reconnecting"), 1u);
  run_frames(30);  // the first retry is due after 500 ms
  ASSERT_TRUE(ready()) << states.back();
  EXPECT_EQ(json_string(client->allocation(), "allocation_id"), id);

  // Away for over two minutes, the lobby kept alive: the resumption is refused as expired and
  // the next attempt asks for a fresh allocation.
  server->disconnect_peer(server->admitted_peer_ids()[0], "test_kick");
  run_frames(10);
  ASSERT_EQ(count("reconnecting"), 2u);
  shift_clock(60);
  ASSERT_EQ(
      post("/api/games/rooms/heartbeat", {{"lobby_id", lobby}, {"game_key", GAME}}, player.token)
          .status,
      200);
  shift_clock(61);
  int beats = server->heartbeat_attempts();
  server->send_heartbeat();
  ASSERT_TRUE(pump([&] { return server->heartbeat_attempts() > beats && !server->is_draining(); }));
  settle();
  run_frames(31);
  ASSERT_TRUE(pump([&] { return count("reconnecting") >= 3; })) << states.back();
  EXPECT_EQ(states.back(), "reconnecting The allocation expired. // attempt 2");
  EXPECT_TRUE(client->allocation().empty());
  run_frames(61);
  ASSERT_TRUE(ready()) << states.back();
  EXPECT_NE(json_string(client->allocation(), "allocation_id"), id);
  EXPECT_EQ(client->reconnect_attempt, 0);
}

// The sample program's player mode, two of them in one lobby, as the folder's README runs them.
TEST_F(RealtimeClient, TwoSamplePlayersShareALobby) {
  auto player_node = [&](const std::string& account, const std::string& code) {
    RealtimeSampleClient::Options o;
    o.site = "http://127.0.0.1:" + std::to_string(port);
    o.dev_account = account;
    o.join_code = code;
    o.game_key = GAME;
    o.protocol = PROTOCOL;
    o.seconds = 3.0;
    o.quit_tree_when_done = false;
    return static_cast<RealtimeSampleClient*>(
        harness->tree.root()->add_child(std::make_unique<RealtimeSampleClient>(o)));
  };
  using Phase = RealtimeSampleClient::Phase;
  RealtimeSampleClient* first = player_node("ada", "");
  ASSERT_TRUE(pump([&] { return !first->room_code().empty() || first->phase() == Phase::failed; }));
  ASSERT_EQ(first->phase(), Phase::playing) << first->lines().back();
  RealtimeSampleClient* second = player_node("bob", first->room_code());
  ASSERT_TRUE(pump([&] {
    return first->multiplayer()->is_ready_for_gameplay() &&
           second->multiplayer()->is_ready_for_gameplay();
  })) << second->lines().back();
  EXPECT_EQ(second->lobby_id(), first->lobby_id());
  std::vector<Json> seen;
  second->multiplayer()->authoritative_snapshot_received.connect(
      [&](const Json& s) { seen.push_back(s); });
  ASSERT_TRUE(frames_until([&] { return first->phase() == Phase::done; }, 400));
  ASSERT_TRUE(frames_until([&] { return second->phase() == Phase::done; }, 10));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(json_array(seen.back(), "players").size(), 2u);
  // Both steered: their inputs were applied.
  EXPECT_GT(json_int(seen.back(), "ack_input_sequence"), 60);
  // Each predicted its own dot and put it right by the snapshots that acknowledged its inputs.
  for (RealtimeSampleClient* p : {first, second}) {
    EXPECT_TRUE(p->predictor().placed);
    EXPECT_GT(p->multiplayer()->metrics.reconciliations, 10);
  }
  // Both left and gave their places back.
  ASSERT_TRUE(pump([&] { return server->admitted_peer_ids().empty(); }));
  EXPECT_EQ(first->lines().back(), "done | time is up");
}

// What happens while the player is away that makes the site refuse the resumption.
enum class Away {
  another_account_signs_in,
  account_plays_elsewhere,
  game_moves_to_another_lobby,
  past_the_resume_window,
  server_stops_reporting,
  server_drains,
};

struct ResumeRefusal {
  const char* name;
  Away away;
  const char* text;  // the site's refusal of the resumption
  // "": the next attempt's fresh allocation admits the player again. Else every fresh attempt
  // is refused with this text until the client gives up.
  const char* fresh_refusal;
};

const ResumeRefusal RESUME_REFUSALS[] = {
    {"AnotherAccountSignsIn", Away::another_account_signs_in, "The resume proof was rejected.", ""},
    {"TheAccountPlaysElsewhere", Away::account_plays_elsewhere,
     "This allocation can no longer be resumed.", ""},
    {"TheGameMovesToAnotherLobby", Away::game_moves_to_another_lobby,
     "The lobby/server binding changed.", ""},
    {"AwayPastTheResumeWindow", Away::past_the_resume_window, "The allocation expired.", ""},
    {"TheServerStopsReporting", Away::server_stops_reporting,
     "The room server is no longer available for reconnect.", ""},
    {"TheServerDrains", Away::server_drains,
     "The room server is no longer available for reconnect.",
     "No room server is available right now."},
};

// Names the row in gtest's messages.
void PrintTo(const ResumeRefusal& r, std::ostream* out) {
  *out << r.name;
}

class RealtimeClientResumeRefused : public RealtimeClient,
                                    public ::testing::WithParamInterface<ResumeRefusal> {
 protected:
  void SetUp() override {
    RealtimeClient::SetUp();
    lobby_after = lobby;
    account = player.id;
  }

  // Frames of 0.1 s, for waits of many seconds on the manual clock.
  bool seconds_until(const std::function<bool()>& done, double max_seconds) {
    for (int i = 0; i < static_cast<int>(max_seconds * 10) && !done(); ++i) {
      harness->step(0.1);
      pump([] { return false; }, 2);
    }
    return done();
  }
  // In the site's listing: online, with a fresh report.
  bool server_healthy() { return json_bool(listed_server(), "healthy"); }
  void report_server_alive() {
    server->send_heartbeat();
    ASSERT_TRUE(pump([&] { return server_healthy(); }));
  }

  void while_away(Away away) {
    switch (away) {
      case Away::another_account_signs_in: {
        // Another member of the lobby signs in on this device; the allocation is not theirs.
        Player kai = link_account("kai", "Kai");
        Answer joined =
            post("/api/games/rooms/join",
                 {{"game_key", GAME}, {"protocol_version", PROTOCOL}, {"room_code", room_code}},
                 kai.token);
        ASSERT_EQ(joined.status, 200) << joined.text;
        client->update_account_token(kai.token);
        account = kai.id;
        break;
      }
      case Away::account_plays_elsewhere: {
        // The same account takes a place in the lobby from another device, replacing this one.
        Answer other = post("/api/games/realtime/allocate",
                            {{"game_key", GAME},
                             {"protocol_version", PROTOCOL},
                             {"lobby_id", lobby},
                             {"preferred_region", "eu"}},
                            player.token);
        ASSERT_EQ(other.status, 200) << other.text;
        break;
      }
      case Away::game_moves_to_another_lobby: {
        // The player opens another lobby and the game asks for it at once: the held allocation
        // is offered there.
        Answer made = create_code_lobby(player);
        lobby_after = json_string(json_object(made.body, "lobby"), "lobby_id");
        ASSERT_FALSE(lobby_after.empty()) << made.text;
        ASSERT_EQ(client->allocate_and_connect(lobby_after), Error::ok);
        // No time passes while it is in flight, so the answer comes before the retry is due.
        ASSERT_TRUE(pump([&] { return count("reconnecting") >= 2; }));
        break;
      }
      case Away::past_the_resume_window:
        // Over two minutes, the lobby kept alive and the server reporting.
        shift_clock(60);
        ASSERT_EQ(post("/api/games/rooms/heartbeat", {{"lobby_id", lobby}, {"game_key", GAME}},
                       player.token)
                      .status,
                  200);
        shift_clock(61);
        report_server_alive();
        break;
      case Away::server_stops_reporting:
        // The server's reports stop reaching the site for longer than the site waits for them.
        shift_clock(46);
        ASSERT_FALSE(server_healthy());
        break;
      case Away::server_drains:
        server->begin_drain();
        ASSERT_TRUE(pump([&] { return json_string(listed_server(), "status") == "draining"; }));
        break;
    }
  }
  // After the refusal, before the next attempt: the silent server reports again.
  void once_refused(Away away) {
    if (away == Away::server_stops_reporting) report_server_alive();
  }

  std::string lobby_after;  // the lobby the player ends up in
  int64_t account = 0;      // the account the player ends up admitted as
};

TEST_P(RealtimeClientResumeRefused, TheNextAttemptIsFreshAndIsAdmittedOrGivesUp) {
  const ResumeRefusal& r = GetParam();
  std::vector<std::string> admissions;
  std::vector<std::string> allocations;
  client->admission_state_changed.connect(
      [&](const std::string& s, const std::string& d) { admissions.push_back(s + " " + d); });
  client->allocation_received.connect(
      [&](const Json& a) { allocations.push_back(json_string(a, "allocation_id")); });
  ASSERT_EQ(client->allocate_and_connect(lobby), Error::ok);
  ASSERT_TRUE(ready()) << states.back();
  std::string id = json_string(client->allocation(), "allocation_id");

  states.clear();
  server->disconnect_peer(server->admitted_peer_ids()[0], "test_kick");
  run_frames(10);
  ASSERT_EQ(count("reconnecting"), 1u);
  ASSERT_NO_FATAL_FAILURE(while_away(r.away));
  run_frames(31);  // the first retry is due after 500 ms
  ASSERT_TRUE(pump([&] { return count("reconnecting") >= 2; })) << states.back();
  std::string refusal = r.text;
  EXPECT_EQ(admissions.back(), "interrupted " + refusal);
  EXPECT_TRUE(client->allocation().empty());
  ASSERT_NO_FATAL_FAILURE(once_refused(r.away));

  std::vector<std::string> expected = {"reconnecting server_disconnected // attempt 1",
                                       "allocating eu",
                                       "reconnecting " + refusal + " // attempt 2"};
  std::string again = r.fresh_refusal;
  if (again.empty()) {
    run_frames(61);  // the second retry is due after 1000 ms
    ASSERT_TRUE(ready()) << states.back();
    for (const std::string& s : {std::string("allocating eu"), std::string("connecting eu"),
                                 "transport_connected " + lobby_after, "ready " + lobby_after}) {
      expected.push_back(s);
    }
    EXPECT_EQ(states, expected);
    // A new allocation, not the refused one, and the server admitted the player by it.
    ASSERT_EQ(allocations.size(), 2u);
    EXPECT_EQ(allocations[0], id);
    EXPECT_NE(allocations[1], id);
    EXPECT_EQ(admissions.back(), "accepted " + allocations[1]);
    ASSERT_EQ(server->admitted_peer_ids().size(), 1u);
    Json claims = server->claims_of(server->admitted_peer_ids()[0]);
    EXPECT_EQ(json_string(claims, "allocation_id"), allocations[1]);
    EXPECT_EQ(json_int(claims, "account_id"), account);
    EXPECT_EQ(client->reconnect_attempt, 0);
  } else {
    // No fresh attempt finds a server; the ninth interruption in a row gives up.
    ASSERT_TRUE(seconds_until([&] { return count("failed") > 0; }, 90)) << states.back();
    for (int attempt = 3; attempt <= 8; ++attempt) {
      expected.push_back("allocating eu");
      expected.push_back("reconnecting " + again + " // attempt " + std::to_string(attempt));
    }
    expected.push_back("allocating eu");
    expected.push_back("failed " + again);
    EXPECT_EQ(states, expected);
    EXPECT_EQ(allocations, std::vector<std::string>{id});
    EXPECT_FALSE(client->is_ready_for_gameplay());
    EXPECT_TRUE(server->admitted_peer_ids().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRefusal, RealtimeClientResumeRefused,
                         ::testing::ValuesIn(RESUME_REFUSALS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace devsite_test
