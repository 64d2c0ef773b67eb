// The room session's own rules over the memory network on a manual clock: the test plays the
// room server's end of the link, so every packet, silence and time-out is the case's choice.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "platform/core/build_environment.h"
#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/text.h"
#include "platform/core/tree_services.h"
#include "platform/net/connector.h"
#include "platform/net/memory_transport.h"
#include "sdk/quova_managed_lobby_session.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_room_session.h"
#include "tests/support/room_session_hooks.h"

namespace rp = room_protocol;
using room_session_test::HookScene;

namespace {

// One step of a 60 Hz game in seconds, so frame(60) moves the clock by one second and the tests
// can write time-outs as frame counts.
constexpr double FRAME = 1.0 / 60.0;
const std::string PROTOCOL = "ravelmoor-rooms-v1";
const std::string SERVER_NAME = "enet://127.0.0.1:7777";

// Connects over the memory network and remembers every endpoint it was asked for.
class RecordingConnector final : public Connector {
 public:
  explicit RecordingConnector(MemoryNetwork& net) : _memory(net) {}
  Result<std::unique_ptr<PacketTransport>> connect(const Endpoint& endpoint) override {
    // Noted before the attempt, so an address counts as asked for even when the connection behind
    // it fails. An empty list means the session refused the address itself.
    asked.push_back(endpoint);
    return _memory.connect(endpoint);
  }
  Result<std::unique_ptr<PacketTransport>> listen(const Endpoint& endpoint) override {
    return _memory.listen(endpoint);
  }
  std::vector<Endpoint> asked;

 private:
  MemoryConnector _memory;
};

// The panel as the room session sees it.
class RecordingPanel final : public QuovaLobbyPanelFace {
 public:
  // Keeps a plain pointer for comparison and owns nothing.
  void configure(QuovaManagedLobbySession* session) override { configured = session; }
  void show_panel() override {
    shown = true;
    ++shows;
  }
  // Emits closed on every call, including when the panel was already hidden.
  void hide_panel() override {
    shown = false;
    closed.emit();
  }
  bool is_panel_shown() const override { return shown; }
  void set_room(const Json& room) override { rooms.push_back(room); }
  void set_unavailable(const std::string& line) override { unavailable = line; }
  std::string unavailable;
  std::vector<Json> rooms;
  QuovaManagedLobbySession* configured = nullptr;
  bool shown = false;
  int shows = 0;
};

// One game with its session, panel and scene, plus the far end of the link, which the test drives
// by hand. The signals it connects append to plain lists, so a test acts, runs frames and then
// reads what was collected. Its callbacks capture this, so a Rig has to stay where it was built.
struct Rig {
  explicit Rig(Features features = {}, std::string game_key = "ravelmoor",
               std::string main_scene = "res://main", std::optional<int64_t> max_players = {})
      : tree(clock, features, services(game_key, main_scene, max_players)) {
    tree.register_scene("res://main", [] { return std::make_unique<HookScene>(); });
    session =
        static_cast<QuovaRoomSession*>(tree.add_global(std::make_unique<QuovaRoomSession>([this] {
          auto made = std::make_unique<RecordingPanel>();
          panel = made.get();
          return made;
        })));
    EXPECT_EQ(tree.start_main_scene("res://main"), Error::ok);
    scene = dynamic_cast<HookScene*>(tree.current_scene());
    // A session that stands down has no managed part, so there is no status signal to connect to.
    if (session->managed()) {
      session->managed()->status_changed.connect(
          [this](const std::string& text) { statuses.push_back(text); });
    }
    session->session_started.connect([this](bool host) { started.push_back(host); });
    session->session_ended.connect([this] { ++ended; });
    session->roster_changed.connect([this](const Json& players) { rosters.push_back(players); });
  }

  TreeServices services(const std::string& game_key, const std::string& main_scene,
                        std::optional<int64_t> max_players) {
    auto project = std::make_shared<ProjectSettings>();
    // An empty key is left out of the settings altogether, which is how a test gets a game without
    // one.
    if (!game_key.empty()) project->set(std::string(settings::GAME_KEY), game_key);
    project->set(std::string(settings::MAIN_SCENE), main_scene);
    if (max_players) project->set(std::string(settings::MAX_PLAYERS), std::to_string(*max_players));
    TreeServices s;
    s.settings = project;
    auto c = std::make_shared<RecordingConnector>(net);
    // Runs while tree is being initialised, so it may touch only members declared before tree: net
    // and connector here.
    connector = c.get();
    s.connector = c;
    return s;
  }

  // The room server's end: listening, then the one peer that connects.
  void listen(const std::string& name = SERVER_NAME) {
    // value() needs the listen to succeed, so a name can be taken once per network. Call this
    // before the session connects, or the attempt finds nobody there.
    server = std::move(net.listen(name)).value();
    server->peer_connected.connect([this](int peer) { server_peer = peer; });
  }
  void frame(int count = 1, double delta = FRAME) {
    for (int i = 0; i < count; ++i) {
      // The clock moves first so that the tree's step sees the new time. The server end is polled
      // after the step, which lets it collect what the session sent in this same frame. With no
      // listener just the game side runs.
      clock.advance_seconds(delta);
      tree.step(delta);
      if (!server) continue;
      server->poll();
      while (auto p = server->take_packet()) {
        // Bytes that do not parse as a packet are left out of received, but their size is still
        // noted.
        if (auto parsed = rp::parse_packet(p->data)) received.push_back(*parsed);
        received_bytes.push_back(p->data.size());
      }
    }
  }
  void send(const Json& packet) { send_raw(rp::packet_text(packet)); }
  void send_raw(const std::string& text) {
    // Needs a connected peer, so listen() and some frames must come first. The packet is flushed
    // here, but the session reads it during a later step, so a frame() has to follow before
    // checking the outcome.
    ASSERT_EQ(server->send(server_peer, text), Error::ok);
    server->flush();
  }
  // Filters everything received since the list was last cleared, so tests that count packets over
  // a stretch of time clear received first.
  std::vector<Json> of_type(const std::string& type) const {
    std::vector<Json> out;
    for (const Json& p : received) {
      if (rp::packet_type(p) == type) out.push_back(p);
    }
    return out;
  }

  // The ticket is an object within the record, and hello is expected to carry its inner text,
  // "ticket-1". Static, so that a test can build and alter a record before handing it to admit().
  static Json allocation(const std::string& endpoint = SERVER_NAME) {
    return {{"allocation_id", "alloc-1"},
            {"allocation_token", "token-1"},
            {"ticket", {{"ticket", "ticket-1"}}},
            {"server", {{"protocol_version", PROTOCOL}, {"endpoint", endpoint}}}};
  }
  void admit(const Json& allocation_record = allocation()) {
    // Emits the managed session's own signal in place of a real lobby request. The session must
    // not be standing down, as managed() would be null.
    session->managed()->admission_ready.emit(allocation_record);
  }
  // Connected and hello received; then "joined" as host or guest with a roster of two.
  void join(bool host) {
    listen();
    admit();
    // Three frames cover the connection opening and the hello going out. A failed ASSERT here
    // returns from join() alone and not from the calling test, which then carries on.
    frame(3);
    ASSERT_EQ(of_type("hello").size(), 1u);
    Json roster = Json::array({rp::roster_entry(1, "Alice"), rp::roster_entry(2, "Bob")});
    // The host is player 1 in both cases; a guest rig takes the part of player 2, "Bob".
    send(rp::joined(host ? 1 : 2, host, roster, 1, "lobby-1"));
    frame();
    ASSERT_TRUE(session->is_active());
  }
  std::string last_status() const { return statuses.empty() ? "" : statuses.back(); }

  ManualClock clock;
  MemoryNetwork net{clock};
  // Must stay declared above tree: services() fills it in during tree's initialisation, and a
  // later declaration would reset it to null afterwards.
  RecordingConnector* connector = nullptr;
  SceneTree tree;
  QuovaRoomSession* session = nullptr;
  RecordingPanel* panel = nullptr;
  HookScene* scene = nullptr;
  std::unique_ptr<MemoryTransport> server;
  int server_peer = 0;
  std::vector<Json> received;
  std::vector<std::size_t> received_bytes;
  std::vector<std::string> statuses;
  std::vector<bool> started;
  int ended = 0;
  std::vector<Json> rosters;
};

TEST(RoomSession, StandsDownInTheServerRoleOrWithoutAGameKey) {
  Features server;
  server.dedicated_server = true;
  Rig as_server(server);
  Rig no_key(Features{}, "");
  Rig server_scene(Features{}, "ravelmoor", "res://room_server");
  for (Rig* rig : {&as_server, &no_key, &server_scene}) {
    EXPECT_TRUE(rig->session->is_standing_down());
    EXPECT_EQ(rig->session->child_count(), 0);
    EXPECT_EQ(rig->session->managed(), nullptr);
    EXPECT_EQ(rig->panel, nullptr);
  }
  Rig game;
  EXPECT_FALSE(game.session->is_standing_down());
  ASSERT_NE(game.session->managed(), nullptr);
  ASSERT_NE(game.panel, nullptr);
  EXPECT_EQ(game.panel->configured, game.session->managed());
  EXPECT_EQ(game.session->protocol(), PROTOCOL);
  EXPECT_EQ(game.session->managed()->protocol(), PROTOCOL);
  // The session has to keep its link going while the game is paused, so it runs in every state of
  // the tree.
  EXPECT_EQ(game.session->process_mode(), ProcessMode::always);
  EXPECT_TRUE(game.session->has_method("leave_room"));
}

TEST(RoomSession, ThePlayerLimitSettingIsKeptWithinTwoToThirtyTwo) {
  // The value has to be limited while it is still 64 bits wide: 4294967298 is 2^32 + 2, and
  // cutting it to 32 bits first would give 2 instead of 32. With no setting the limit is 4.
  const std::pair<std::optional<int64_t>, int> cases[] = {
      {std::nullopt, 4}, {6, 6}, {1, 2}, {-5, 2}, {33, 32}, {4294967298, 32}, {INT64_MAX, 32}};
  for (const auto& [setting, expected] : cases) {
    Rig rig(Features{}, "ravelmoor", "res://main", setting);
    ASSERT_NE(rig.session->managed(), nullptr);
    EXPECT_EQ(rig.session->managed()->max_players(), expected) << setting.value_or(0);
  }
}

TEST(RoomSession, NativeEndpointsAreReadOrRefusedWithTheirText) {
  struct Case {
    std::string endpoint;
    std::string failure;  // "" when it connects
    std::string host;
    int port;
  };
  // Covers which text belongs to which fault. A port that is absent or not a number makes the
  // address incomplete, a number outside 1 to 65535 is an invalid port, and an unknown scheme is
  // an invalid address. The brackets of an IPv6 host are removed, and a plus sign before the port
  // is accepted.
  const Case cases[] = {
      {"enet://127.0.0.1:7777", "", "127.0.0.1", 7777},
      {"udp://127.0.0.1:7777", "", "127.0.0.1", 7777},
      {"enet://[::1]:7777", "", "::1", 7777},
      {"enet://127.0.0.1:+7777", "", "127.0.0.1", 7777},
      {"enet://127.0.0.1", std::string(rp::TEXT_INCOMPLETE_ADDRESS), "", 0},
      {"enet://:7777", std::string(rp::TEXT_INCOMPLETE_ADDRESS), "", 0},
      {"enet://127.0.0.1:77a", std::string(rp::TEXT_INCOMPLETE_ADDRESS), "", 0},
      {"enet://127.0.0.1:0", std::string(rp::TEXT_INVALID_PORT), "", 0},
      {"enet://127.0.0.1:65536", std::string(rp::TEXT_INVALID_PORT), "", 0},
      {"ws://127.0.0.1:7777", std::string(rp::TEXT_INVALID_ADDRESS), "", 0},
      {"", std::string(rp::TEXT_INVALID_ADDRESS), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    Rig rig;
    // No frame runs after this, so the checks show that the address is read, and the connection
    // asked for or refused, within the signal itself.
    rig.admit(Rig::allocation(c.endpoint));
    if (c.failure.empty()) {
      ASSERT_EQ(rig.connector->asked.size(), 1u);
      EXPECT_EQ(rig.connector->asked[0].kind, TransportKind::enet);
      EXPECT_EQ(rig.connector->asked[0].host, c.host);
      EXPECT_EQ(rig.connector->asked[0].port, c.port);
      EXPECT_TRUE(rig.session->has_connection());
      EXPECT_EQ(rig.panel->shows, 0);
    } else {
      EXPECT_TRUE(rig.connector->asked.empty());
      EXPECT_FALSE(rig.session->has_connection());
      EXPECT_EQ(rig.last_status(), c.failure);
      EXPECT_EQ(rig.panel->shows, 1);
    }
  }
}

TEST(RoomSession, BrowserPagesConnectByWebSocketToTheChosenAddress) {
  Features page;
  page.browser_page = true;
  const std::string good = "wss://rooms.example/ravelmoor/ws";
  const std::string build_address(BuildEnvironment::MULTIPLAYER_WS_URL);
  struct Case {
    Json server;
    std::string url;  // "" when it fails
  };
  // The first key present decides, even when its value is empty: an empty websocket_endpoint fails
  // although web_endpoint holds a good address. The address built into the game serves when
  // neither key is there, and a plain ws address is refused.
  const Case cases[] = {
      {Json{{"websocket_endpoint", good}, {"web_endpoint", "wss://other.example/x"}}, good},
      {Json{{"web_endpoint", good}}, good},
      {Json::object(), build_address},
      {Json{{"websocket_endpoint", ""}, {"web_endpoint", good}}, ""},
      {Json{{"websocket_endpoint", "ws://rooms.example/ravelmoor/ws"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server.dump());
    Rig rig(page);
    Json allocation = Rig::allocation();
    allocation["server"] = c.server;
    rig.admit(allocation);
    // Also taken by the build address case when that address is empty, since its expected url is
    // then empty too.
    if (c.url.empty()) {
      EXPECT_TRUE(rig.connector->asked.empty());
      EXPECT_EQ(rig.last_status(),
                "The browser room address is missing. Rebuild this game through Loomwright.");
      continue;
    }
    ASSERT_EQ(rig.connector->asked.size(), 1u);
    const Endpoint& e = rig.connector->asked[0];
    EXPECT_EQ(e.kind, TransportKind::websocket);
    EXPECT_EQ(e.url, c.url);
    EXPECT_EQ(e.subprotocol, PROTOCOL);
    EXPECT_EQ(e.limits.max_queued_bytes, 1048576u);
    EXPECT_EQ(e.limits.max_packet_bytes, 1048576u);
    EXPECT_EQ(e.limits.max_queued_packets, 64);
  }
}

TEST(RoomSession, ABrowserPageJoinsAndPlaysOverItsWebSocket) {
  Features page;
  page.browser_page = true;
  Rig rig(page);
  // The address given below names no port, and 443 is the default for wss, so the listener has to
  // be named with 443 for the two to meet.
  Endpoint ws{.kind = TransportKind::websocket, .host = "rooms.example", .port = 443};
  rig.listen(memory_listen_name(ws));
  Json allocation = Rig::allocation();
  allocation["server"] = {{"protocol_version", PROTOCOL},
                          {"websocket_endpoint", "wss://rooms.example/ravelmoor/ws"}};
  rig.admit(allocation);
  rig.frame(3);
  ASSERT_EQ(rig.of_type("hello").size(), 1u);
  rig.send(rp::joined(2, false, Json::array({rp::roster_entry(1, "Ada")}), 1, "lobby-1"));
  rig.frame();
  EXPECT_EQ(rig.started, std::vector<bool>{false});
  // The guest's action and the server's state cross within one frame, which checks both directions
  // over the same link.
  rig.session->send_action({{"give", "tonic"}});
  rig.send(rp::state({{"revision", 3}}));
  rig.frame();
  EXPECT_EQ(rig.of_type("action").size(), 1u);
  ASSERT_EQ(rig.scene->applied.size(), 1u);
  EXPECT_EQ(rig.scene->applied[0], Json({{"revision", 3}}));
}

TEST(RoomSession, HelloCarriesTheAllocationThenJoinedStartsTheSession) {
  Rig rig;
  rig.listen();
  rig.admit();
  rig.frame(3);
  auto hellos = rig.of_type("hello");
  ASSERT_EQ(hellos.size(), 1u);
  EXPECT_EQ(json_string(hellos[0], "protocol_version"), PROTOCOL);
  EXPECT_EQ(json_string(hellos[0], "ticket"), "ticket-1");
  EXPECT_EQ(json_string(hellos[0], "allocation_id"), "alloc-1");
  EXPECT_EQ(json_string(hellos[0], "allocation_token"), "token-1");
  // More frames without an answer show that hello is not repeated while the session waits for
  // joined.
  rig.frame(3);
  EXPECT_EQ(rig.of_type("hello").size(), 1u);  // once per connection
  EXPECT_FALSE(rig.session->is_active());
  EXPECT_EQ(rig.session->local_player_id(), "");

  // Set by hand so that the check below proves joining as a guest closes an open panel.
  rig.panel->shown = true;
  // Mixes usable and broken entries: the bare text is dropped, the entry without a name becomes
  // "Player", and both number and text ids end up as text.
  Json roster = Json::array(
      {rp::roster_entry(1, "Alice"), "junk", Json{{"id", 2}}, Json{{"id", "7"}, {"name", "Cleo"}}});
  rig.send(rp::joined(2, false, roster, 1, "lobby-1"));
  rig.frame();
  EXPECT_TRUE(rig.session->is_active());
  EXPECT_FALSE(rig.session->is_host());
  EXPECT_EQ(rig.session->local_player_id(), "2");
  EXPECT_EQ(rig.started, std::vector<bool>{false});
  Json expected =
      Json::array({Json{{"id", "1"}, {"name", "Alice"}}, Json{{"id", "2"}, {"name", "Player"}},
                   Json{{"id", "7"}, {"name", "Cleo"}}});
  EXPECT_EQ(rig.session->get_players(), expected);
  ASSERT_EQ(rig.rosters.size(), 1u);
  EXPECT_EQ(rig.rosters[0], expected);
  EXPECT_FALSE(rig.panel->shown);
  EXPECT_EQ(rig.last_status(), "Connected. Share your room code to invite friends.");

  // A roster packet replaces the whole list and does not merge: three players become one.
  rig.send(rp::roster(Json::array({rp::roster_entry(1, "Alice")}), 1));
  rig.frame();
  ASSERT_EQ(rig.rosters.size(), 2u);
  EXPECT_EQ(rig.session->get_players().size(), 1u);
  // A copy: changing it changes nothing inside.
  Json copy = rig.session->get_players();
  copy.clear();
  EXPECT_EQ(rig.session->get_players().size(), 1u);
}

TEST(RoomSession, TheHostActsOnItsOwnAndIgnoresStateAGuestIgnoresActions) {
  Rig host;
  host.join(true);
  EXPECT_TRUE(host.session->is_host());
  EXPECT_EQ(host.started, std::vector<bool>{true});
  // A host has no one to ask, so its action goes straight to its own scene with its own id, "1",
  // and no action packet leaves.
  host.session->send_action({{"give", "tonic"}});
  host.frame();
  ASSERT_EQ(host.scene->actions.size(), 1u);
  EXPECT_EQ(host.scene->actions[0], Json::array({Json{{"give", "tonic"}}, "1"}));
  EXPECT_TRUE(host.of_type("action").empty());
  host.send(rp::state({{"revision", 9}}));
  host.send(rp::action_for_host({{"walk", "left"}}, 2));
  // An action that is not an object is dropped, so the count below is two: the host's own action
  // and the walk of player 2.
  host.send(Json{{"type", "action"}, {"action", "not an object"}, {"player_id", 2}});
  host.frame();
  EXPECT_TRUE(host.scene->applied.empty());
  ASSERT_EQ(host.scene->actions.size(), 2u);
  EXPECT_EQ(host.scene->actions[1], Json::array({Json{{"walk", "left"}}, "2"}));

  Rig guest;
  guest.join(false);
  // The same two packet kinds as for the host with the roles turned round: now the action is
  // ignored and the state applied.
  guest.send(rp::action_for_host({{"walk", "left"}}, 1));
  guest.send(rp::state({{"revision", 9}}));
  // A state has to be an object; this array must not reach the scene, which leaves one applied
  // state.
  guest.send(Json{{"type", "state"}, {"state", Json::array()}});
  guest.frame();
  EXPECT_TRUE(guest.scene->actions.empty());
  ASSERT_EQ(guest.scene->applied.size(), 1u);
  EXPECT_EQ(guest.scene->applied[0], Json({{"revision", 9}}));
  guest.session->send_action({{"give", "tonic"}});
  guest.frame();
  auto sent = guest.of_type("action");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["action"], Json({{"give", "tonic"}}));
  EXPECT_EQ(guest.scene->captures, 0);  // only a host captures
}

TEST(RoomSession, CallsWhileNotJoinedAreIgnored) {
  Rig rig;
  rig.listen();
  rig.admit();
  rig.frame(3);
  rig.session->send_action({{"give", "tonic"}});
  // Half a second, in which a joined host would have captured five times.
  rig.frame(30);
  EXPECT_TRUE(rig.of_type("action").empty());
  EXPECT_TRUE(rig.scene->actions.empty());
  EXPECT_EQ(rig.scene->captures, 0);
  EXPECT_TRUE(rig.of_type("ping").empty());
}

TEST(RoomSession, TheHostCapturesEveryTenthOfASecondAndPingsEveryThreeSeconds) {
  Rig rig;
  rig.join(true);
  // Drops what arrived while joining, so that the counts below cover just the frames run from
  // here.
  rig.received.clear();
  // At 60 frames a second a tenth of a second is six frames, so 60 frames give 10 captures.
  rig.frame(60);  // one second
  EXPECT_EQ(rig.scene->captures, 10);
  EXPECT_EQ(rig.of_type("state").size(), 10u);
  EXPECT_EQ(rig.of_type("state").back()["state"], Json({{"revision", 1}}));
  // Capturing goes on at the same pace when the answer cannot be sent: captures reach 20 while the
  // sent states stay at 10.
  rig.scene->capture_answer = Json::array({1, 2});  // not an object: not sent
  rig.frame(60);
  EXPECT_EQ(rig.scene->captures, 20);
  EXPECT_EQ(rig.of_type("state").size(), 10u);
  rig.frame(60);  // three seconds joined
  EXPECT_EQ(rig.of_type("ping").size(), 1u);
  // Another 180 frames are three more seconds, which is one more ping.
  rig.frame(180);
  EXPECT_EQ(rig.of_type("ping").size(), 2u);
}

TEST(RoomSession, AnUnansweredHelloFailsAfter25Seconds) {
  Rig rig;
  rig.listen();
  rig.admit();
  // 1490 frames are about 24.8 seconds, just inside the limit of 25; the 20 further frames bring
  // it to about 25.2.
  rig.frame(24 * 60 + 50);
  EXPECT_TRUE(rig.session->has_connection());
  EXPECT_TRUE(rig.statuses.empty());
  rig.frame(20);
  EXPECT_FALSE(rig.session->has_connection());
  EXPECT_EQ(rig.last_status(), "The room stopped responding. Open Rooms and try again.");
  EXPECT_EQ(rig.panel->shows, 1);
  EXPECT_EQ(rig.ended, 0);  // it was never joined
}

TEST(RoomSession, AConnectionThatNeverOpensFailsAtTheJoinLimitWithItsText) {
  Rig rig;
  rig.listen();
  // The listener exists but stays silent, unlike an address where nobody listens, which fails
  // within a few frames. The session counts as having a connection while it waits, and the wait
  // falls under the same 25 seconds as an unanswered hello.
  rig.net.cut(SERVER_NAME);  // the server never answers the handshake
  rig.admit();
  rig.frame(24 * 60 + 50);
  EXPECT_TRUE(rig.session->has_connection());
  EXPECT_TRUE(rig.statuses.empty()) << rig.last_status();
  rig.frame(20);
  EXPECT_FALSE(rig.session->has_connection());
  EXPECT_EQ(rig.last_status(), "The room stopped responding. Open Rooms and try again.");
  EXPECT_EQ(rig.ended, 0);
}

TEST(RoomSession, JoinedSilenceFailsAfter20SecondsAndPongsKeepItAlive) {
  Rig rig;
  rig.join(false);
  // A minute is three times the silence limit, so the session lasts through it thanks to the pongs
  // alone. Clearing received after each pong keeps one ping from being answered again in every
  // later second.
  for (int second = 0; second < 60; ++second) {
    rig.frame(60);
    if (!rig.of_type("ping").empty()) {
      rig.send(rp::pong());
      rig.received.clear();
    }
  }
  EXPECT_TRUE(rig.session->is_active());
  // Pings fall every three seconds, so the loop's last pass sends a pong that is read at the start
  // of this run. After that 19.5 seconds pass in silence and the session holds; 60 more frames
  // make 20.5 and end it.
  rig.frame(19 * 60 + 30);
  EXPECT_TRUE(rig.session->is_active());
  rig.frame(60);
  EXPECT_FALSE(rig.session->is_active());
  EXPECT_EQ(rig.ended, 1);
  EXPECT_EQ(rig.last_status(), "The room stopped responding. Open Rooms and try again.");
}

TEST(RoomSession, ActionsPastTheirLimitFailWhileAStateOfTheSameSizeIsSent) {
  // 5000 characters are well within the 8192 allowed for one text, so it is the size of the whole
  // action that fails, not a value limit.
  Json big = {{"notes", std::string(5000, 'a')}};
  Rig guest;
  guest.join(false);
  // Too large an action is not merely skipped: it ends the guest's session, with the text also
  // used for states.
  guest.session->send_action(big);
  guest.frame();
  EXPECT_TRUE(guest.of_type("action").empty());
  EXPECT_FALSE(guest.session->is_active());
  EXPECT_EQ(guest.ended, 1);
  EXPECT_EQ(guest.last_status(), std::string(rp::TEXT_STATE_TOO_LARGE));

  Rig host;
  host.join(true);
  host.scene->capture_answer = big;
  // Seven frames are one more than the six between captures, so at least one capture falls within
  // them.
  host.frame(7);
  auto states = host.of_type("state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back()["state"], big);
  EXPECT_TRUE(host.session->is_active());

  // Past the packet limit even a state is not sent.
  host.scene->capture_answer = {{"notes", std::string(262144, 'a')}};
  // Without this the earlier states would still be in the list and hide whether the oversized one
  // was sent.
  host.received.clear();
  host.frame(7);
  EXPECT_TRUE(host.of_type("state").empty());
  EXPECT_FALSE(host.session->is_active());
  EXPECT_EQ(host.last_status(), std::string(rp::TEXT_STATE_TOO_LARGE));
}

TEST(RoomSession, ServerTextsEndOrInformAndAnErrorStopsTheFramesReading) {
  Rig rig;
  rig.join(false);
  rig.send(rp::notice("The game is updating soon."));
  rig.frame();
  EXPECT_EQ(rig.last_status(), "The game is updating soon.");
  EXPECT_TRUE(rig.session->is_active());

  // The three packets are sent before a single frame, so they wait together. Reading has to stop
  // at the error: going on would replace its text with the notice and apply a state to a session
  // that has ended.
  rig.send(rp::error("Your game needs an update before joining this lobby."));
  rig.send(rp::notice("read after the error"));
  rig.send(rp::state({{"revision", 2}}));
  rig.frame();
  EXPECT_FALSE(rig.session->is_active());
  EXPECT_EQ(rig.ended, 1);
  EXPECT_EQ(rig.last_status(), "Your game needs an update before joining this lobby.");
  EXPECT_TRUE(rig.scene->applied.empty());
  EXPECT_EQ(rig.panel->shows, 1);

  Rig plain;
  plain.join(false);
  // An ended packet without a message falls back to the standard text.
  plain.send(Json{{"type", "ended"}});
  plain.frame();
  EXPECT_EQ(plain.last_status(), "The room ended. Open Rooms to play again.");
  EXPECT_EQ(plain.ended, 1);
}

TEST(RoomSession, GarbageAndOversizedPacketsAreDroppedWithoutResettingSilence) {
  Rig rig;
  rig.join(false);
  // Adds up to the silence limit of 20 seconds: 10 here, 9 in the loop and 70 frames, about 1.2
  // seconds, after it. If the dropped packets counted as a sign of life, the session would still
  // be active at the end.
  rig.frame(10 * 60);
  for (int second = 0; second < 9; ++second) {
    rig.send_raw("not json");
    rig.send_raw("[1,2,3]");
    // Its text alone is 262144 characters, so the packet with its wrapping is larger than that.
    rig.send_raw("{\"type\":\"state\",\"state\":{\"x\":\"" + std::string(262144, 'a') + "\"}}");
    rig.frame(60);
  }
  EXPECT_TRUE(rig.session->is_active());
  rig.frame(70);
  EXPECT_TRUE(rig.scene->applied.empty());
  EXPECT_FALSE(rig.session->is_active());
  EXPECT_EQ(rig.last_status(), "The room stopped responding. Open Rooms and try again.");
}

TEST(RoomSession, ADroppedLinkEndsTheSession) {
  Rig rig;
  rig.join(false);
  rig.server->disconnect_peer(rig.server_peer, true);
  rig.frame(3);
  EXPECT_FALSE(rig.session->has_connection());
  EXPECT_EQ(rig.ended, 1);
  EXPECT_EQ(rig.last_status(), "The room connection ended. Open Rooms to rejoin.");

  // A connection that never came about gives the same text, but session_ended stays silent because
  // no session had started.
  Rig refused;  // nobody listens
  refused.admit();
  refused.frame(3);
  EXPECT_FALSE(refused.session->has_connection());
  EXPECT_EQ(refused.last_status(), "The room connection ended. Open Rooms to rejoin.");
  EXPECT_EQ(refused.ended, 0);
}

TEST(RoomSession, LeavingAnEmptyLobbyOrRemovalCloseTheConnection) {
  Rig by_name;
  by_name.join(false);
  (void)by_name.session->call("leave_room");
  // Checked without running a frame: the call itself closes the link and clears the players and
  // the local id.
  EXPECT_FALSE(by_name.session->has_connection());
  EXPECT_EQ(by_name.ended, 1);
  EXPECT_TRUE(by_name.session->get_players().empty());
  EXPECT_EQ(by_name.session->local_player_id(), "");

  Rig lobby_gone;
  lobby_gone.join(true);
  // A lobby record with an id leaves the room alone; the empty object sent next means the player
  // is in no lobby any more and closes the link.
  lobby_gone.session->managed()->lobby_changed.emit(Json{{"lobby_id", "lobby-1"}});
  EXPECT_TRUE(lobby_gone.session->is_active());
  lobby_gone.session->managed()->lobby_changed.emit(Json::object());
  EXPECT_FALSE(lobby_gone.session->has_connection());
  EXPECT_EQ(lobby_gone.ended, 1);
  EXPECT_TRUE(lobby_gone.statuses.size() == 1u);  // only "Connected…": no failure text

  Rig removed;
  removed.join(false);
  // The returned pointer owns the session and keeps it alive to the end of the test, so the link
  // is closed by the removal and not by the destructor. Removal does not announce session_ended.
  std::unique_ptr<Node> node = removed.tree.root()->remove_child(removed.session);
  EXPECT_EQ(removed.ended, 0);
  removed.frame(3);
  // The server end sees the link go.
  EXPECT_FALSE(removed.server->has_peer(removed.server_peer));
}

TEST(RoomSession, ANewAllocationStartsAFreshConnection) {
  Rig rig;
  rig.join(true);
  // Clears the first connection's hello, so that the one counted below can come only from the
  // second.
  rig.received.clear();
  // A new allocation while joined ends the running session at once, before any frame, and then
  // connects again. The rig asks for two endpoints in all, one for each admission.
  rig.admit();
  EXPECT_EQ(rig.ended, 1);
  EXPECT_FALSE(rig.session->is_active());
  rig.frame(3);
  EXPECT_EQ(rig.of_type("hello").size(), 1u);
  EXPECT_EQ(rig.connector->asked.size(), 2u);
}

}  // namespace

// The room server reads what arrived once per frame of its own (30 a second), all at one instant,
// and drops an action that follows the same player's last accepted one within the pace.
TEST(RoomSession, AGuestsActsAllPassTheServersPaceWhileWalkRecordsAreCoalesced) {
  Rig guest;
  guest.join(false);
  guest.received.clear();
  std::vector<Json> accepted;
  // Far enough in the past that the first action is accepted even when the clock starts at zero.
  int64_t last_accepted = -1000000;
  int dropped = 0;
  // Reads the whole batch at a single time, so of two actions in one batch the second is zero
  // milliseconds after the first and is dropped. The guest therefore has to space its sending
  // itself for dropped to stay at zero.
  auto server_frame = [&] {
    int64_t now = guest.clock.ticks_msec();
    for (const Json& p : guest.received) {
      if (rp::packet_type(p) != "action") continue;
      if (now - last_accepted < rp::ACTION_PACE_MS) {
        ++dropped;
        continue;
      }
      last_accepted = now;
      accepted.push_back(p["action"]);
    }
    guest.received.clear();
  };
  auto walk = [](int x) { return Json{{"kind", "walk"}, {"x", x}, {"y", 600}}; };
  using Kind = QuovaRoomSession::ActionKind;
  // Walks every sixth frame as the town does; acts pressed right after a walk, two in one frame,
  // and a burst of five.
  int act = 0;
  // Four seconds of play with 40 walks, at x = 0, 6 and so on up to 234, and 14 acts: four treats
  // and two bursts of five upgrades. Frame 30 is the hardest, with a walk, a treat and a burst at
  // once and another treat one frame later.
  for (int f = 0; f < 240; ++f) {
    if (f % 6 == 0) guest.session->send_action(walk(f), Kind::latest_only);
    if (f == 12 || f == 30 || f == 31 || f == 90) {
      guest.session->send_action({{"kind", "treat"}, {"n", act++}});
    }
    if (f == 30 || f == 150) {
      for (int i = 0; i < 5; ++i) guest.session->send_action({{"kind", "upgrade"}, {"n", act++}});
    }
    guest.frame();
    // Every second frame at 60 a second gives the server its 30 reads a second.
    if (f % 2 == 1) server_frame();
  }
  // One more second lets whatever still waits go out. It is all read as one batch, so more than
  // one action left over here would count as dropped.
  guest.frame(60);
  server_frame();
  EXPECT_EQ(dropped, 0);
  std::vector<int64_t> acts;
  for (const Json& a : accepted) {
    if (json_string(a, "kind") != "walk") acts.push_back(json_int(a, "n", -1));
  }
  // The acts were numbered in the order pressed, so the accepted numbers have to be 0 to 13
  // without a gap, repeat or swap.
  std::vector<int64_t> expected(static_cast<std::size_t>(act));
  for (int i = 0; i < act; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(acts, expected) << "every act, in the order pressed";
  ASSERT_FALSE(accepted.empty());
  // Walks waited behind the acts and only the newest of them went out; the last one arrived.
  Json last_walk;
  int walks = 0;
  for (const Json& a : accepted) {
    if (json_string(a, "kind") == "walk") {
      last_walk = a;
      ++walks;
    }
  }
  // 234 is the last multiple of six below 240, the final walk sent. An older position here would
  // leave the player standing in the wrong place on the server.
  EXPECT_EQ(json_int(last_walk, "x", -1), 234);
  EXPECT_LT(walks, 40) << "walk records that waited were replaced, not queued";
  // The lower bound makes sure that walks still flow between the acts and are not held back
  // throughout.
  EXPECT_GT(walks, 20);
  EXPECT_TRUE(guest.session->is_active());
}

TEST(RoomSession, TheHostsCardOpensOnTheRoomItMadeAGuestsCloses) {
  Rig host;
  host.join(true);
  EXPECT_TRUE(host.panel->shown) << "the host sees the room it made";
  ASSERT_FALSE(host.panel->rooms.empty());
  EXPECT_EQ(host.panel->rooms.back()["host_id"], "1");
  EXPECT_EQ(host.panel->rooms.back()["local_id"], "1");
  Rig guest;
  // A guest's panel starts open here, so the check shows that joining closes it; the host's starts
  // hidden and is opened by joining.
  guest.panel->shown = true;
  guest.join(false);
  EXPECT_FALSE(guest.panel->shown);
}

TEST(RoomSession, ThePanelShowsTheRoomFromTheRosterWithItsHostAndCapacity) {
  Rig guest;
  guest.join(false);
  ASSERT_FALSE(guest.panel->rooms.empty());
  Json shown = guest.panel->rooms.back();
  EXPECT_EQ(shown["players"],
            Json::array({{{"id", "1"}, {"name", "Alice"}}, {{"id", "2"}, {"name", "Bob"}}}));
  EXPECT_EQ(shown["host_id"], "1");
  EXPECT_EQ(shown["local_id"], "2");
  // The record used for admission names no limit, so the default of 4 shows, the same as with no
  // player limit in the settings.
  EXPECT_EQ(shown["max_players"], 4) << "the lobby's own limit when it names none";
  // A third player joins.
  guest.send(rp::roster(Json::array({rp::roster_entry(1, "Alice"), rp::roster_entry(2, "Bob"),
                                     rp::roster_entry(3, "Cy")}),
                        1));
  // The panel is given the room again when the roster changes, so its latest record has the third
  // player.
  guest.frame();
  EXPECT_EQ(guest.panel->rooms.back()["players"].size(), 3u);
  // Leaving hands the panel an empty object within the call, without a frame in between.
  guest.session->leave_room();
  EXPECT_EQ(guest.panel->rooms.back(), Json::object()) << "out of the room, nothing to show";
}

TEST(RoomSession, APageWithoutTheSecureSiteOffersNoRoomsAndSaysHowToPlayOnline) {
  Features page;
  page.browser_page = true;
  Rig in_page(page);
  Rig native;
  EXPECT_TRUE(native.panel->unavailable.empty());
  // The site address is fixed at build time, so a given build runs one of the two branches. The
  // native game is told nothing in either case.
  if (starts_with(BuildEnvironment::WEBSITE_BASE_URL, "https://")) {
    EXPECT_TRUE(in_page.panel->unavailable.empty()) << "a page of the secure site has rooms";
  } else {
    EXPECT_EQ(in_page.panel->unavailable,
              "Online rooms are off in this page. To play online on this computer, run "
              "scripts/play --web --online.");
  }
}
