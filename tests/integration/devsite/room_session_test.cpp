// Two games meet in the real room server, run in-process over real ENet on 127.0.0.1: each game
// links, creates or joins its lobby and gets its allocation and ticket from the real stand-in
// website through its own lobby session. Every tree runs on its own manual clock; frames that
// only wait for the network pass no time.
#include <sys/socket.h>

#include <chrono>

#include "devsite_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "platform/core/user_files.h"
#include "platform/net/connector.h"
#include "platform/net/http_transport.h"
#include "platform/ui/label.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_managed_lobby_panel.h"
#include "sdk/quova_managed_lobby_session.h"
#include "sdk/quova_room_server.h"
#include "sdk/quova_room_session.h"
#include "sdk/quova_web_api.h"
#include "tests/support/free_port.h"
#include "tests/support/room_server_stand_ins.h"
#include "tests/support/room_session_hooks.h"
#include "tests/support/wait_for.h"

namespace devsite_test {
namespace {

namespace rp = room_protocol;
using room_session_test::HookScene;
using test_support::free_port;

double now_unix() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One game: a tree with its room session, the real lobby panel, real HTTP to the site and the
// platform's ENet.
struct Game {
  Game(const std::string& base_url, const std::string& protocol)
      : tree(clock, Features{}, services(protocol)) {
    clock.set_unix_time(now_unix());
    tree.register_scene("res://main", [] { return std::make_unique<HookScene>(); });
    session = static_cast<QuovaRoomSession*>(tree.add_global(std::make_unique<QuovaRoomSession>(
        [] { return std::make_unique<QuovaManagedLobbyPanel>(); })));
    EXPECT_EQ(tree.start_main_scene("res://main"), Error::ok);
    scene = dynamic_cast<HookScene*>(tree.current_scene());
    panel = dynamic_cast<QuovaManagedLobbyPanel*>(session->panel());
    lobby = session->managed();
    // This site instead of the build's own; no browser opens.
    lobby->website_base_url = base_url;
    lobby->url_opener = [](std::string_view) { return Error::ok; };
    lobby->configure(GAME, protocol);
    lobby->status_changed.connect([this](const std::string& text) { statuses.push_back(text); });
    session->session_started.connect([this](bool host) { started.push_back(host); });
    session->session_ended.connect([this] { ++ended; });
  }
  TreeServices services(const std::string& protocol) {
    auto project = std::make_shared<ProjectSettings>();
    project->set(std::string(settings::GAME_KEY), GAME);
    project->set(std::string(settings::PROTOCOL), protocol);
    TreeServices s;
    s.settings = project;
    s.http = make_curl_http_transport();
    s.connector = make_platform_connector(clock);
    s.user_files = std::make_shared<UserFiles>(folder.path);
    return s;
  }
  void step(double delta) {
    clock.advance_seconds(delta);
    tree.step(delta);
  }
  std::string last_status() const { return statuses.empty() ? "" : statuses.back(); }

  // A user folder of its own, removed at the end.
  struct Folder {
    Folder() {
      char pattern[] = "/tmp/room-session-game-XXXXXX";
      path = mkdtemp(pattern) ? pattern : "";
    }
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::string path;
  };

  Folder folder;
  ManualClock clock;
  SceneTree tree;
  QuovaRoomSession* session = nullptr;
  QuovaManagedLobbySession* lobby = nullptr;
  HookScene* scene = nullptr;
  QuovaManagedLobbyPanel* panel = nullptr;
  std::vector<std::string> statuses;
  std::vector<bool> started;
  int ended = 0;
};

class RoomSessions : public Devsite {
 protected:
  RoomSessions() : udp_port(free_port(SOCK_DGRAM)) {}

  std::vector<std::string> extra_args() const override {
    return {"--room-server-endpoint", endpoint()};
  }
  std::string endpoint() const { return "enet://127.0.0.1:" + std::to_string(udp_port); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }

  void SetUp() override {
    Devsite::SetUp();
    server_clock.set_unix_time(now_unix());
    TreeServices s;
    s.http = make_curl_http_transport();
    s.connector = make_platform_connector(server_clock);
    server_tree = std::make_unique<SceneTree>(server_clock, Features{}, s);
    managed_environment::Settings settings = room_server_stand_ins::valid_settings();
    settings.protocol = PROTOCOL;
    settings.native_port = udp_port;
    settings.web_port = free_port(SOCK_STREAM);
    settings.api_base_url = base_url();
    settings.secret = SECRET;
    settings.server_id = "room-local-1";
    settings.public_endpoint = endpoint();
    server = static_cast<QuovaRoomServer*>(
        server_tree->root()->add_child(std::make_unique<QuovaRoomServer>(
            settings, managed_environment::BuildIdentity{"live", base_url()})));
    ASSERT_TRUE(server->is_running());
    // Unregistered, the site hands out its default endpoint: this server.
    server->registry()->configure({{"heartbeat_enabled", false}});
  }

  void TearDown() override {
    games.clear();
    server_tree.reset();
    Devsite::TearDown();
  }

  Game& game(const std::string& protocol = PROTOCOL) {
    games.push_back(std::make_unique<Game>(base_url(), protocol));
    return *games.back();
  }

  // The first room action waits for the account link; the player approves the code on the site
  // and the next poll links the account and sends the action.
  void approve_link(Game& g, const std::string& username, const std::string& display_name) {
    ASSERT_TRUE(pump_until([&] { return !g.lobby->account()->pair_code.empty(); }))
        << g.last_status();
    ASSERT_EQ(post("/dev/pair/approve", {{"pair_code", g.lobby->account()->pair_code},
                                         {"username", username},
                                         {"display_name", display_name}})
                  .status,
              200);
    g.step(QuovaAccountClient::POLL_PERIOD);
    ASSERT_TRUE(pump_until([&] { return g.lobby->account()->is_linked(); })) << g.last_status();
  }

  // Every tree takes one frame of the given length.
  void frame(double delta) {
    server_clock.advance_seconds(delta);
    server_tree->step(delta);
    for (auto& g : games) g->step(delta);
  }
  // Frames that pass no time until the condition holds; the wall-clock bound only stops a hang.
  bool pump_until(const std::function<bool()>& condition, int max_ms = 15000) {
    return test_support::wait_for(
        condition, max_ms, [&] { frame(0.0); }, 1);
  }

  // Alice hosts, Bob joins by code; both are in the room when this returns.
  void meet() {
    host = &game();
    host->lobby->create_lobby("code");
    approve_link(*host, "alice", "Alice");
    ASSERT_TRUE(pump_until([&] { return host->session->is_active(); })) << host->last_status();
    std::string code = json_string(host->lobby->current_lobby(), "room_code");
    ASSERT_FALSE(code.empty());
    guest = &game();
    guest->lobby->join_lobby(" " + to_lower_ascii(code) + " ");
    approve_link(*guest, "bob", "Bob");
    ASSERT_TRUE(pump_until([&] {
      return guest->session->is_active() && host->session->get_players().size() == 2;
    })) << guest->last_status();
  }

  // The player's own open lobbies as the site records them.
  Json own_lobbies(Game& g) {
    Answer a = get("/api/games/rooms/list?game_key=" + GAME, g.lobby->account()->access_token);
    EXPECT_EQ(a.status, 200) << a.text;
    return json_array(a.body, "lobbies");
  }

  int udp_port;
  ManualClock server_clock;
  std::unique_ptr<SceneTree> server_tree;
  QuovaRoomServer* server = nullptr;
  std::vector<std::unique_ptr<Game>> games;
  Game* host = nullptr;
  Game* guest = nullptr;
};

TEST_F(RoomSessions, HostAndGuestJoinWithTheSameRosterAndCarryActionsAndState) {
  meet();
  EXPECT_EQ(host->started, std::vector<bool>{true});
  EXPECT_EQ(guest->started, std::vector<bool>{false});
  EXPECT_TRUE(host->session->is_host());
  EXPECT_FALSE(guest->session->is_host());
  Json roster = host->session->get_players();
  EXPECT_EQ(roster, guest->session->get_players());
  ASSERT_EQ(roster.size(), 2u);
  EXPECT_EQ(roster[0]["name"], "Alice");
  EXPECT_EQ(roster[1]["name"], "Bob");
  EXPECT_EQ(roster[0]["id"], host->session->local_player_id());
  EXPECT_EQ(roster[1]["id"], guest->session->local_player_id());
  EXPECT_NE(host->session->local_player_id(), guest->session->local_player_id());
  EXPECT_EQ(host->last_status(), "Connected. Share your room code to invite friends.");
  EXPECT_TRUE(host->panel->is_panel_shown()) << "the host's card shows the room it made";
  EXPECT_FALSE(guest->panel->is_panel_shown());

  // A guest's action reaches the host's hook with the guest's id.
  guest->session->send_action({{"give", "tonic"}});
  ASSERT_TRUE(pump_until([&] { return !host->scene->actions.empty(); }));
  EXPECT_EQ(host->scene->actions[0],
            Json::array({Json{{"give", "tonic"}}, guest->session->local_player_id()}));
  EXPECT_TRUE(guest->scene->actions.empty());

  // The host's captures reach the guest, ten a second.
  host->scene->capture_answer = {{"revision", 5}, {"notes", std::string(5000, 'n')}};
  for (int i = 0; i < 60; ++i) frame(1.0 / 60.0);
  EXPECT_EQ(host->scene->captures, 10);
  ASSERT_TRUE(pump_until([&] { return guest->scene->applied.size() >= 10; }))
      << guest->scene->applied.size();
  EXPECT_EQ(guest->scene->applied.back(), host->scene->capture_answer);
  EXPECT_EQ(guest->scene->captures, 0);
  EXPECT_TRUE(host->scene->applied.empty());
}

TEST_F(RoomSessions, TheHostLeavingEndsTheGuestsSession) {
  meet();
  host->session->leave_room();
  EXPECT_EQ(host->ended, 1);
  ASSERT_TRUE(pump_until([&] { return guest->ended == 1; })) << guest->last_status();
  EXPECT_FALSE(guest->session->is_active());
  EXPECT_EQ(guest->last_status(), std::string(rp::TEXT_HOST_LEFT));
  EXPECT_EQ(guest->panel->status_label()->text(), std::string(rp::TEXT_HOST_LEFT));
  EXPECT_TRUE(guest->panel->is_panel_shown());
  ASSERT_TRUE(pump_until([&] { return !host->lobby->active() && !guest->lobby->active(); }));
  EXPECT_EQ(own_lobbies(*host), Json::array());
  EXPECT_EQ(own_lobbies(*guest), Json::array());
}

TEST_F(RoomSessions, AServerErrorReachesTheStatusLine) {
  // Alice's room exists on the site, but her game never comes: the room server turns Bob away.
  Player alice = link_account("alice", "Alice");
  Answer created = post(std::string(web_api::PATH_ROOMS_CREATE),
                        {{"visibility", "code"},
                         {"max_players", 4},
                         {"game_key", GAME},
                         {"protocol_version", PROTOCOL}},
                        alice.token);
  ASSERT_EQ(created.status, 200) << created.text;
  Game& bob = game();
  bob.lobby->join_lobby(json_string(json_object(created.body, "lobby"), "room_code"));
  approve_link(bob, "bob", "Bob");
  ASSERT_TRUE(pump_until([&] { return bob.last_status() == rp::TEXT_HOST_CONNECTING; }))
      << bob.last_status();
  EXPECT_EQ(bob.panel->status_label()->text(), std::string(rp::TEXT_HOST_CONNECTING));
  EXPECT_TRUE(bob.panel->is_panel_shown());
  EXPECT_FALSE(bob.session->has_connection());
  EXPECT_TRUE(bob.started.empty());
  // Bob's hold on the lobby is given up, and the text stays for him to read.
  ASSERT_TRUE(pump_until([&] { return !bob.lobby->active(); }));
  EXPECT_EQ(own_lobbies(bob), Json::array());
  EXPECT_EQ(bob.panel->status_label()->text(), std::string(rp::TEXT_HOST_CONNECTING));
}

TEST_F(RoomSessions, AnOversizedActionEndsOnlyTheSendersSession) {
  meet();
  guest->session->send_action({{"notes", std::string(5000, 'a')}});
  EXPECT_FALSE(guest->session->is_active());
  EXPECT_EQ(guest->last_status(), std::string(rp::TEXT_STATE_TOO_LARGE));
  ASSERT_TRUE(pump_until([&] { return host->session->get_players().size() == 1; }));
  EXPECT_TRUE(host->session->is_active());
  EXPECT_TRUE(host->scene->actions.empty());
  ASSERT_TRUE(pump_until([&] { return !guest->lobby->active(); }));
  EXPECT_EQ(own_lobbies(*guest), Json::array());
}

}  // namespace
}  // namespace devsite_test
