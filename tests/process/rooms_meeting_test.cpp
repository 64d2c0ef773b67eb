// Two games on one machine meet: the stand-in website on the build's own address, the real
// ravelmoor-server, and two real ravelmoor programs under automation, each with its own user
// folder. The players link their accounts by approving the shown codes on the site, one creates
// an invite-only room and the other joins it by its code, as a player would through the panel.
#include <httplib.h>

#include <cstdlib>

#include "platform/core/json_full.h"

#include "platform/core/build_environment.h"
#include "platform/core/json.h"
#include "process_fixture.h"
#include "tests/e2e/game/game_process.h"

namespace process_test {
namespace {

// Every visible text, for failure messages.
std::string all_texts(GameProcess& game) {
  std::string out;
  for (const auto& text : GameProcess::texts(game.dump())) out += text + " | ";
  return out;
}

// The text of the first visible control that begins with the prefix, "" when none does.
std::string text_starting(GameProcess& game, const std::string& prefix) {
  for (const auto& text : GameProcess::texts(game.dump())) {
    if (text.rfind(prefix, 0) == 0) return text;
  }
  return {};
}

class RoomsMeeting : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/secret") << SECRET << "\n";
    int udp_port = free_port(SOCK_DGRAM);
    int ws_port = free_port(SOCK_STREAM);
    std::string endpoint = "enet://127.0.0.1:" + std::to_string(udp_port);
    ASSERT_TRUE(start_site_on_website_port(
        site,
        {DEVSITE_PATH, "--port", std::to_string(website_port()), "--db",
         ":memory:", "--server-secret-file", dir + "/secret", "--room-server-endpoint", endpoint},
        dir));
    web = std::make_unique<httplib::Client>("127.0.0.1", website_port());
    web->set_read_timeout(10, 0);
    std::map<std::string, std::string> env = {
        {"GAME_SERVER_ENVIRONMENT", "live"},
        {"GAME_SERVER_PORT", std::to_string(udp_port)},
        {"GAME_SERVER_WEB_PORT", std::to_string(ws_port)},
        {"GAME_SERVER_API_BASE_URL", std::string(BuildEnvironment::WEBSITE_BASE_URL)},
        {"GAME_REALTIME_SERVER_AUTH_SECRET_FILE", dir + "/secret"},
        {"GAME_SERVER_WEBSOCKET_BIND", "127.0.0.1"},
        {"GAME_SERVER_ID", "rooms-meeting-1"},
        {"GAME_SERVER_REGION", "default"},
        {"GAME_SERVER_PUBLIC_ENDPOINT", endpoint},
        {"RAVELMOOR_MEMORY_CREDENTIALS", "1"}};
    ASSERT_TRUE(server.start({SERVER_PATH}, env, dir + "/server.out", dir + "/server.err"));
    ASSERT_TRUE(wait_for(
        [&] { return server.out().find("QUOVA_ROOM_SERVER | online") != std::string::npos; },
        20000))
        << server.err();
  }

  void TearDown() override {
    games.clear();
    server.stop();
    site.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  GameProcess& game(const std::string& name) {
    games.push_back(std::make_unique<GameProcess>(dir + "/" + name));
    return *games.back();
  }
  Json room(GameProcess& g) { return g.ok("state QuovaRoomSession").value("state", Json()); }

  // Every game takes a frame, until the condition holds; the wall-clock bound only stops a hang.
  bool pump_until(const std::function<bool()>& condition, int max_ms = 30000) {
    return wait_for(condition, max_ms, [&] {
      for (auto& g : games) g->ok("frames 1");
    });
  }

  // The game's press on "Rooms" waits for the account link: the player approves the shown code.
  void link(GameProcess& g, const std::string& username) {
    g.press("Rooms");
    std::string shown;
    ASSERT_TRUE(pump_until([&] { return !(shown = text_starting(g, "Link code: ")).empty(); }))
        << all_texts(g);
    std::string code = shown.substr(11, shown.find('.') - 11);
    auto approved = web->Post(
        "/dev/pair/approve",
        json_text(Json{{"pair_code", code}, {"username", username}, {"display_name", username}}),
        "application/json");
    ASSERT_TRUE(approved && approved->status == 200) << code;
    ASSERT_TRUE(pump_until([&] {
      return g.shows("Choose a public room, create one, or enter a friend's code.");
    })) << shown;
  }

  std::string dir;
  Child site, server;
  std::unique_ptr<httplib::Client> web;
  std::vector<std::unique_ptr<GameProcess>> games;
};

TEST_F(RoomsMeeting, TwoGamesLinkAndMeetInAnInviteOnlyRoom) {
  GameProcess& host = game("host");
  GameProcess& guest = game("guest");
  ASSERT_NO_FATAL_FAILURE(link(host, "alice"));
  host.press("Invite only");
  host.press("Create room");
  ASSERT_TRUE(pump_until([&] { return room(host).value("active", false); }))
      << all_texts(host) << server.err();
  Json host_room = room(host);
  EXPECT_TRUE(host_room["host"].get<bool>());
  std::string code = host_room.value("room_code", std::string());
  ASSERT_EQ(code.size(), 6u);
  EXPECT_TRUE(host.shows("Room " + code));
  // Joined, the host's card shows the room it made, with no lobby actions left.
  EXPECT_TRUE(host.shows("Room code: " + code)) << all_texts(host);
  EXPECT_TRUE(host.shows("1 of 4 players")) << all_texts(host);
  EXPECT_FALSE(host.shows("Create room"));
  host.press("Close");

  ASSERT_NO_FATAL_FAILURE(link(guest, "bob"));
  guest.press("Room code");
  guest.ok("type " + code);
  guest.ok("key enter");
  ASSERT_TRUE(pump_until([&] {
    return room(guest).value("active", false) && room(host)["players"].size() == 2;
  })) << all_texts(guest)
      << "\nhost: " << all_texts(host) << "\n"
      << site.out() << server.out() << server.err();
  Json guest_room = room(guest);
  host_room = room(host);
  EXPECT_FALSE(guest_room["host"].get<bool>());
  EXPECT_EQ(guest_room["players"], host_room["players"]);
  ASSERT_EQ(host_room["players"].size(), 2u);
  EXPECT_EQ(host_room["players"][0]["name"], "alice");
  EXPECT_EQ(host_room["players"][1]["name"], "bob");
  EXPECT_EQ(host_room["players"][0]["id"], host_room["player_id"]);
  EXPECT_EQ(host_room["players"][1]["id"], guest_room["player_id"]);
  EXPECT_EQ(guest_room["room_code"], code);
}

// The shared practice over the real programs: the guest's treatment reaches the host's practice
// and comes back, each town shows the other's named doctor, the host's night takes the guest to
// the street, and the host quitting returns the guest to the title.
TEST_F(RoomsMeeting, TwoGamesShareOnePractice) {
  GameProcess& host = game("host");
  GameProcess& guest = game("guest");
  ASSERT_NO_FATAL_FAILURE(link(host, "alice"));
  host.press("Invite only");
  host.press("Create room");
  ASSERT_TRUE(pump_until([&] { return room(host).value("active", false); })) << all_texts(host);
  EXPECT_EQ(host.screen(), "town");
  std::string code = room(host).value("room_code", std::string());
  // The host's card stays open on its room: the code to share, and who comes in.
  EXPECT_TRUE(host.shows("Room code: " + code)) << all_texts(host);
  ASSERT_NO_FATAL_FAILURE(link(guest, "bob"));
  guest.press("Room code");
  guest.ok("type " + code);
  guest.ok("key enter");
  ASSERT_TRUE(pump_until([&] { return guest.screen() == "town"; })) << all_texts(guest);
  EXPECT_TRUE(guest.shows("Share the house calls with your crew. The host ends each day."))
      << all_texts(guest);
  guest.press("CLOSE");

  // A guest's END DAY is refused at the first press, with no confirmation before it.
  guest.press("END DAY");
  EXPECT_TRUE(guest.shows("The host ends the shared day after your crew finishes its house calls."))
      << all_texts(guest);
  EXPECT_FALSE(guest.shows("END THE DAY EARLY?"));
  guest.press("CLOSE");

  // The room card shows the room to both: its code, who is in it, the host marked.
  const char* keep = std::getenv("RAVELMOOR_SHOT_DIR");
  // Kept in the build folder (or RAVELMOOR_SHOT_DIR) to be looked at.
  std::string shots = keep ? std::string(keep) : std::string(RAVELMOOR_BINARY_DIR);
  ASSERT_TRUE(pump_until([&] { return room(host)["players"].size() == 2; }));
  EXPECT_TRUE(host.shows("Room code: " + code)) << all_texts(host);
  EXPECT_TRUE(host.shows("2 of 4 players")) << all_texts(host);
  EXPECT_TRUE(host.shows("alice \u00b7 host (you)")) << all_texts(host);
  EXPECT_TRUE(host.shows("bob")) << all_texts(host);
  EXPECT_TRUE(host.shows("Copy room code"));
  EXPECT_FALSE(host.shows("Create room"));
  host.ok("screenshot " + shots + "/process_room_card_host.png");
  host.press("Close");

  // The guest walks to Briar Lane and treats Mara Bell; the host's practice takes it.
  guest.hold("move_up", 0.5);
  guest.hold("move_left", 1.3);
  ASSERT_EQ(guest.scene()["nearby_house"], 0) << guest.scene()["doctor"].dump();
  guest.ok("action interact tap");
  ASSERT_EQ(guest.screen(), "patient");
  guest.press("Black Swell");
  guest.press("Willow Tonic");
  // A few frames of wall time past the room server's pace between a player's actions.
  int rounds = 0;
  pump_until([&] { return ++rounds > 10; });
  guest.press("GIVE TREATMENT");
  ASSERT_TRUE(pump_until([&] {
    return host.scene()["practice"]["patients"][0].value("resolved_today", false);
  })) << server.err();
  EXPECT_EQ(host.scene()["practice"]["patients"][0]["diagnosis"], "Black Swell");
  // The family pays the fee of 14 or, by the host's draw, half of it up front.
  Json mara = host.scene()["practice"]["patients"][0];
  EXPECT_TRUE(mara["paid_today"] == 14 || mara["paid_today"] == 7) << mara.dump();
  EXPECT_EQ(host.scene()["practice"]["coins"], 28 + mara.value("paid_today", 0));
  EXPECT_TRUE(host.shows("TREATED TODAY")) << all_texts(host);
  EXPECT_TRUE(host.shows("bob")) << all_texts(host);
  ASSERT_TRUE(pump_until([&] { return guest.shows("TODAY'S DECISION IS RECORDED"); }))
      << all_texts(guest);
  EXPECT_EQ(guest.scene()["practice"]["coins"], host.scene()["practice"]["coins"]);

  guest.press("BACK TO TOWN");
  ASSERT_TRUE(pump_until([&] { return guest.shows("alice"); })) << all_texts(guest);
  EXPECT_TRUE(guest.shows("TREATED TODAY"));
  // Standing in the street the guest sends its position; the host's town shows it there.
  std::string guest_id = room(guest).value("player_id", std::string());
  ASSERT_TRUE(pump_until([&] {
    return host.scene()["online"]["doctors"].value(guest_id, Json()) == guest.scene()["doctor"];
  })) << host.scene()["online"].dump()
      << " " << guest.scene()["doctor"].dump();
  host.ok("screenshot " + shots + "/process_town_host.png");
  guest.ok("screenshot " + shots + "/process_town_guest.png");

  // The host's night: its morning report, and the guest in the street with the new day.
  host.press("END DAY");
  host.press("END DAY ANYWAY");
  EXPECT_EQ(host.screen(), "report");
  ASSERT_TRUE(pump_until([&] { return guest.scene()["practice"].value("day", 0) == 2; }));
  // The guest reads the host's morning report, then the new day's notice in the street.
  EXPECT_EQ(guest.screen(), "report");
  EXPECT_TRUE(guest.shows("MORNING REPORT \u2014 DAY 2")) << all_texts(guest);
  guest.ok("screenshot " + shots + "/process_report_guest.png");
  guest.press("BEGIN ROUNDS");
  EXPECT_EQ(guest.screen(), "town");
  EXPECT_TRUE(
      guest.shows("A new day: check the latest outcomes and revisit patients who still need care."))
      << all_texts(guest);

  // The host quits: the guest's room ends and it is back at the title with no practice.
  host.ok("quit");
  ASSERT_TRUE(
      wait_for([&] { return guest.screen() == "title"; }, 30000, [&] { guest.ok("frames 1"); }))
      << all_texts(guest);
  EXPECT_FALSE(guest.scene().value("has_practice", true));
  EXPECT_FALSE(std::filesystem::exists(dir + "/host/ravelmoor_save.json"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/guest/ravelmoor_save.json"));
}
}  // namespace
}  // namespace process_test
