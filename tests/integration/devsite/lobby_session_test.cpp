// The lobby session against the stand-in website over real HTTP. Players link through the real
// pairing calls (the test approves the code as the player would). Frames of zero seconds while
// a call is on the wire; the manual clock is moved for heartbeats and time-outs. After every
// fault the site's own records are read back: no lobby of the player may be left open and no
// allocation unreleased.
#include <functional>
#include <memory>

#include "devsite_fixture.h"
#include "platform/core/text.h"
#include "platform/core/tree_harness.h"
#include "platform/net/http_transport.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_managed_lobby_session.h"
#include "tests/support/wait_for.h"

namespace devsite_test {
namespace {

const char* UNREACHABLE = "The room could not be reached. Please try again.";

// One game program: its own tree, user folder, HTTP client and lobby session.
struct Game {
  // Without a display, so the cloud save does not attach and call the site too.
  explicit Game(int port)
      : http(make_curl_http_transport()),
        harness(Features{.headless = true}, TreeServices{.http = http}),
        session(harness.tree.root()->emplace_child<QuovaManagedLobbySession>()) {
    session->website_base_url = "http://127.0.0.1:" + std::to_string(port);
    session->url_opener = [](std::string_view) { return Error::ok; };
    session->configure(GAME, PROTOCOL);
    session->status_changed.connect([this](const std::string& t) { statuses.push_back(t); });
    session->admission_ready.connect([this](const Json& a) { admissions.push_back(a); });
    session->lobbies_received.connect([this](const Json& l) { lists.push_back(l); });
    session->lobby_changed.connect([this](const Json& l) { lobbies.push_back(l); });
  }

  // Frames of zero seconds until the condition holds; the bound only stops a hang.
  bool pump(const std::function<bool()>& done) {
    return done() || test_support::wait_for(
                         done, 20000, [&] { harness.step(0); }, 1);
  }
  bool idle() {
    return pump([&] { return !session->active(); });
  }
  std::string last_status() const { return statuses.empty() ? "" : statuses.back(); }

  std::shared_ptr<HttpTransport> http;
  TreeHarness harness;
  QuovaManagedLobbySession* session;
  std::vector<std::string> statuses;
  std::vector<Json> admissions;
  std::vector<Json> lists;
  std::vector<Json> lobbies;
};

class LobbySession : public Devsite {
 protected:
  std::vector<std::string> extra_args() const override {
    return {"--room-server-endpoint", DEFAULT_ENDPOINT};
  }

  std::unique_ptr<Game> game() { return std::make_unique<Game>(port); }

  // The player's first action waits for the account link; the player approves the code on the
  // site, and the next poll links the account and sends the action.
  void approve_link(Game& g, const std::string& username) {
    ASSERT_TRUE(g.session->waiting_for_link());
    ASSERT_TRUE(g.pump([&] { return !g.session->account()->pair_code.empty(); }));
    EXPECT_EQ(g.last_status(), "Link code: " + g.session->account()->pair_code +
                                   ". Choose Open account link and approve it on VANTREL.");
    ASSERT_EQ(post("/dev/pair/approve",
                   {{"pair_code", g.session->account()->pair_code}, {"username", username}})
                  .status,
              200);
    g.harness.step(QuovaAccountClient::POLL_PERIOD);
    ASSERT_TRUE(g.pump([&] { return g.session->account()->is_linked(); }));
    EXPECT_FALSE(g.session->waiting_for_link());
  }
  // A linked game with nothing held.
  std::unique_ptr<Game> linked_game(const std::string& username) {
    auto g = game();
    g->session->list_lobbies();
    approve_link(*g, username);
    EXPECT_TRUE(g->idle());
    return g;
  }
  // Creates a room and waits for its admission.
  void enter(Game& g, const std::string& visibility) {
    g.session->create_lobby(visibility);
    ASSERT_TRUE(g.pump([&] { return !g.admissions.empty() || !g.session->active(); }));
    ASSERT_EQ(g.admissions.size(), 1u) << g.last_status();
  }

  void fault(const Json& f) { ASSERT_EQ(post("/dev/faults", f).status, 200); }

  // The player's own open lobbies as the site records them.
  Json own_lobbies(Game& g) {
    Answer a = get("/api/games/rooms/list?game_key=" + GAME, g.session->account()->access_token);
    EXPECT_EQ(a.status, 200) << a.text;
    return json_array(a.body, "lobbies");
  }
  // Releasing an allocation the site has already released answers "released" false.
  void expect_released(Game& g, const Json& allocation) {
    Answer a = post("/api/games/realtime/allocation/release",
                    {{"allocation_id", json_string(allocation, "allocation_id")},
                     {"allocation_token", json_string(allocation, "allocation_token")},
                     {"game_key", GAME}},
                    g.session->account()->access_token);
    EXPECT_EQ(a.status, 200) << a.text;
    EXPECT_EQ(a.body["released"], false) << "the allocation was still held";
  }
  void expect_nothing_left(Game& g) {
    EXPECT_FALSE(g.session->active());
    EXPECT_EQ(own_lobbies(g), Json::array()) << "a lobby of the player is still open";
    EXPECT_EQ(g.session->current_lobby(), Json::object());
    EXPECT_EQ(g.session->allocation(), Json::object());
  }
};

TEST_F(LobbySession, CreatesListsJoinsByCodeBeatsAndLeaves) {
  // Alice's first press of "Create room" links her account and then creates the room.
  auto alice = game();
  alice->session->create_lobby("public");
  approve_link(*alice, "alice");
  ASSERT_TRUE(alice->pump([&] { return !alice->admissions.empty(); })) << alice->last_status();
  Json alice_lobby = alice->session->current_lobby();
  const Json& admission = alice->admissions[0];
  EXPECT_EQ(admission["lobby_id"], alice_lobby["lobby_id"]);
  EXPECT_EQ(admission["server"]["protocol_version"], PROTOCOL);
  EXPECT_EQ(admission["server"]["endpoint"], DEFAULT_ENDPOINT);
  EXPECT_FALSE(json_string(admission["ticket"], "ticket").empty());
  EXPECT_EQ(alice->last_status(), "Connecting to your room…");

  // Carol's room is reachable by code only.
  auto carol = linked_game("carol");
  enter(*carol, "code");
  std::string carol_code = json_string(carol->session->current_lobby(), "room_code");
  ASSERT_EQ(carol_code.size(), 6u);

  // Bob sees Alice's public room and not Carol's.
  auto bob = game();
  bob->session->list_lobbies();
  approve_link(*bob, "bob");
  ASSERT_TRUE(bob->idle());
  ASSERT_EQ(bob->lists.size(), 1u);
  ASSERT_EQ(bob->lists[0].size(), 1u);
  EXPECT_EQ(bob->lists[0][0]["room_code"], alice_lobby["room_code"]);
  EXPECT_EQ(bob->last_status(), "Choose a public room, create one, or enter a friend's code.");

  // He types Carol's code loosely.
  bob->session->join_lobby("  " + to_lower_ascii(carol_code) + " ");
  ASSERT_TRUE(bob->pump([&] { return !bob->admissions.empty() || !bob->session->active(); }));
  ASSERT_EQ(bob->admissions.size(), 1u) << bob->last_status();
  EXPECT_EQ(bob->session->current_lobby()["lobby_id"], carol->session->current_lobby()["lobby_id"]);
  EXPECT_EQ(bob->session->current_lobby()["is_host"], false);

  // Carol's next heartbeat brings the lobby with Bob in it; none goes out before 30 s.
  carol->lobbies.clear();
  // Heartbeats are counted by their answers: on a busy machine one can go out and come back
  // within a single frame.
  ASSERT_TRUE(carol->harness.step_until(
      [&] { return carol->session->operation() == "heartbeat" || !carol->lobbies.empty(); },
      static_cast<int>(QuovaManagedLobbySession::HEARTBEAT_PERIOD) + 1, 1.0));
  ASSERT_TRUE(carol->pump([&] { return carol->session->operation().empty(); }));
  ASSERT_EQ(carol->lobbies.size(), 1u);
  EXPECT_EQ(carol->lobbies[0]["player_count"], 2);
  EXPECT_EQ(carol->lobbies[0]["players"][1]["name"], "bob");
  carol->harness.step(QuovaManagedLobbySession::HEARTBEAT_PERIOD - 1.0);
  ASSERT_TRUE(carol->pump([&] { return carol->session->operation().empty(); }));
  EXPECT_EQ(carol->lobbies.size(), 1u);
  carol->harness.step(1.0);
  ASSERT_TRUE(carol->pump([&] { return carol->lobbies.size() == 2u; }));
  EXPECT_EQ(carol->session->operation(), "");

  // Bob leaves: his place and allocation go; Carol's room stays.
  Json bob_allocation = bob->session->allocation();
  bob->session->cancel();
  ASSERT_TRUE(bob->idle());
  EXPECT_EQ(bob->lobbies.back(), Json::object());
  expect_nothing_left(*bob);
  expect_released(*bob, bob_allocation);
  Json carol_own = own_lobbies(*carol);
  ASSERT_EQ(carol_own.size(), 1u);
  EXPECT_EQ(carol_own[0]["player_count"], 1);

  for (Game* host : {alice.get(), carol.get()}) {
    Json held = host->session->allocation();
    host->session->cancel();
    ASSERT_TRUE(host->idle());
    expect_nothing_left(*host);
    expect_released(*host, held);
  }
}

TEST_F(LobbySession, ADroppedCreateAnswerIsRecoveredAndNothingIsLeft) {
  auto alice = linked_game("alice");
  // Twice: the HTTP client sends a request again once when a kept-alive connection dies
  // before any answer, so the one dropped on a fresh connection may be the second.
  fault({{"path", "/api/games/rooms/create"}, {"drop", true}, {"count", 2}});
  alice->session->create_lobby("code");
  ASSERT_TRUE(alice->pump([&] { return alice->session->operation() == "recover"; }));
  EXPECT_EQ(alice->last_status(), UNREACHABLE);
  ASSERT_TRUE(alice->idle());
  EXPECT_TRUE(alice->admissions.empty());
  expect_nothing_left(*alice);
  ASSERT_EQ(post("/dev/faults/clear", Json::object()).status, 200);
}

TEST_F(LobbySession, ACreateThatAnswersAfterTheTimeOutIsFoundAndLeft) {
  auto alice = linked_game("alice");
  // The site makes the lobby after the game has given up; the recovery arrives after that.
  fault({{"path", "/api/games/rooms/create"}, {"delay_ms", 300}});
  fault({{"path", "/api/games/rooms/list"}, {"delay_ms", 1500}});
  alice->session->create_lobby("public");
  alice->harness.step(QuovaManagedLobbySession::REQUEST_TIMEOUT + 0.5);
  EXPECT_EQ(alice->last_status(), UNREACHABLE);
  EXPECT_EQ(alice->session->operation(), "recover");
  ASSERT_TRUE(alice->pump([&] { return alice->session->operation() == "leave"; }));
  ASSERT_TRUE(alice->idle());
  EXPECT_TRUE(alice->lobbies.empty()) << "the lost lobby was never the player's";
  expect_nothing_left(*alice);
}

TEST_F(LobbySession, AJoinAnswered500LeavesTheGuestOutside) {
  auto alice = linked_game("alice");
  enter(*alice, "code");
  auto bob = linked_game("bob");
  fault({{"path", "/api/games/rooms/join"},
         {"status", 500},
         {"body", {{"ok", false}, {"error", "The lobby service is down."}}}});
  bob->session->join_lobby(json_string(alice->session->current_lobby(), "room_code"));
  ASSERT_TRUE(bob->idle());
  EXPECT_EQ(bob->last_status(), "The lobby service is down.");
  EXPECT_TRUE(bob->admissions.empty());
  expect_nothing_left(*bob);
  EXPECT_EQ(own_lobbies(*alice)[0]["player_count"], 1);

  Json held = alice->session->allocation();
  alice->session->cancel();
  ASSERT_TRUE(alice->idle());
  expect_nothing_left(*alice);
  expect_released(*alice, held);
}

TEST_F(LobbySession, AnswersThatAreNotJsonLeaveNothingOpen) {
  auto alice = linked_game("alice");
  // A create answered with a page: no lobby was made, and none is held.
  fault({{"path", "/api/games/rooms/create"}, {"status", 200}, {"body", "<html>oops</html>"}});
  alice->session->create_lobby("public");
  ASSERT_TRUE(alice->idle());
  EXPECT_EQ(alice->last_status(), UNREACHABLE);
  expect_nothing_left(*alice);

  // The lobby is made, but its allocation comes back as a page: the lobby is left.
  fault({{"path", "/api/games/realtime/allocate"}, {"status", 200}, {"body", "not json {"}});
  alice->session->create_lobby("public");
  ASSERT_TRUE(alice->idle());
  EXPECT_EQ(alice->last_status(), UNREACHABLE);
  ASSERT_GE(alice->lobbies.size(), 2u);
  EXPECT_EQ(alice->lobbies.back(), Json::object());
  EXPECT_TRUE(alice->admissions.empty());
  expect_nothing_left(*alice);
}

TEST_F(LobbySession, AFailedHeartbeatGivesTheRoomUp) {
  auto alice = linked_game("alice");
  enter(*alice, "public");
  Json held = alice->session->allocation();
  fault({{"path", "/api/games/rooms/heartbeat"}, {"status", 503}});
  alice->harness.step(QuovaManagedLobbySession::HEARTBEAT_PERIOD);
  EXPECT_EQ(alice->session->operation(), "heartbeat");
  ASSERT_TRUE(alice->idle());
  EXPECT_EQ(alice->last_status(), "Injected fault.");
  expect_nothing_left(*alice);
  expect_released(*alice, held);
}

TEST_F(LobbySession, ACleanupTheSiteFailsIsSentAgainUntilItPasses) {
  auto alice = linked_game("alice");
  enter(*alice, "public");
  Json held = alice->session->allocation();
  fault({{"path", "/api/games/rooms/leave"}, {"count", 2}, {"status", 500}});
  alice->session->cancel();
  ASSERT_TRUE(alice->idle());
  EXPECT_EQ(alice->last_status(), "Injected fault.");
  Answer pending = get("/dev/faults");
  EXPECT_EQ(json_array(pending.body, "faults"), Json::array()) << pending.text;
  expect_nothing_left(*alice);
  expect_released(*alice, held);
}

}  // namespace
}  // namespace devsite_test
