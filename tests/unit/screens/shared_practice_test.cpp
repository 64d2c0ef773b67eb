// Two games sharing one practice: each a main scene under its own room session, joined through
// the real room server over the in-memory network, all three trees on one manual clock. The
// website's verdict on each hello is given by raising the admission client's events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/json_full.h"

#include "game/main.h"
#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/tree_services.h"
#include "platform/core/user_files.h"
#include "platform/net/memory_transport.h"
#include "platform/ui/button.h"
#include "platform/ui/label.h"
#include "platform/ui/painter.h"
#include "platform/ui/picture.h"
#include "platform/ui/viewport.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_managed_lobby_session.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_room_server.h"
#include "sdk/quova_room_session.h"
#include "sdk/quova_server_admission_client.h"
#include "tests/support/room_server_stand_ins.h"
#include "unit/game/scripted_random.h"

using namespace room_server_stand_ins;

namespace {

// Serves both as the clock's advance and as the delta handed to each tree, so step(60) is one
// second of game time and a limit of 600 frames is ten.
constexpr double FRAME = 1.0 / 60.0;

// The process id keeps test programs running side by side out of each other's folders. Within one
// process the same name gives the same folder in test after test, so Player empties it at both
// ends of its life.
std::string folder(const std::string& who) {
  return (std::filesystem::temp_directory_path() /
          ("ravelmoor-shared-" + std::to_string(::getpid()) + "-" + who))
      .string();
}

// One player's game: its own tree, room session, main scene and user folder.
struct Player {
  // Order matters here: the services must be complete before the tree is built from them, and the
  // room session is added before the main scene starts, so it is already in the tree when Main is
  // created.
  Player(ManualClock& clock, MemoryNetwork& net, const std::string& who) : dir(folder(who)) {
    // A run that was cut short may have left a save behind, and a leftover ledger would change
    // what the title screen offers.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    TreeServices s;
    // Rooted in this player's own folder, so host and guest can each have a ledger, or none,
    // without seeing the other's.
    s.user_files = std::make_shared<UserFiles>(dir);
    s.http = std::make_shared<SilentWebsite>();
    // The same network object goes to both players and to the room server; that is all that
    // connects the three trees.
    s.connector = std::make_shared<MemoryConnector>(net);
    auto project = std::make_shared<ProjectSettings>();
    project->set(std::string(settings::GAME_KEY), GAME);
    s.settings = project;
    tree = std::make_unique<SceneTree>(clock, Features{}, s);
    // The tree owns the session. The pointer kept in room is borrowed and ends with tree.reset().
    room = static_cast<QuovaRoomSession*>(tree->add_global(std::make_unique<QuovaRoomSession>()));
    painter = make_cairo_painter();
    viewport = std::make_unique<Viewport>(*tree, *painter);
    // Runs each time the scene is made by its name, so main is refreshed to point at the newest
    // scene rather than at a replaced one.
    tree->register_scene("res://main", [this] {
      auto scene = std::make_unique<Main>(std::make_unique<ScriptedRandom>());
      main = scene.get();
      return scene;
    });
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function with a value,
    // which a constructor cannot do.
    EXPECT_EQ(tree->start_main_scene("res://main"), Error::ok);
  }
  // The viewport refers to the tree, so it goes first. Both are reset by hand because members are
  // destroyed after this body: without the resets the folder would be deleted while the game using
  // it was still alive.
  ~Player() {
    viewport.reset();
    tree.reset();
    std::filesystem::remove_all(dir);
  }

  std::filesystem::path save_path() const {
    return std::filesystem::path(dir) / "ravelmoor_save.json";
  }
  // A missing file gives an empty string, the same as an empty file. Tests that need to tell them
  // apart ask std::filesystem::exists instead.
  std::string save_text() const {
    std::ifstream in(save_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  const std::string& screen() const { return main->current_screen(); }
  const Practice& practice() const { return main->practice(); }

  // Searches from the end of the drawing order, so with two buttons of the same text the one drawn
  // last wins, or null if there is none. A redraw can replace the buttons, so look the button up
  // again instead of keeping the pointer across a step.
  Button* button(const std::string& text) const {
    auto entries = viewport->visible_controls();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      auto* b = dynamic_cast<Button*>(it->control);
      if (b && b->text() == text) return b;
    }
    return nullptr;
  }
  // Compares the whole text of a control, so a part of a longer line does not count.
  bool shows(const std::string& text) const {
    for (const auto& e : viewport->visible_controls()) {
      if (e.control->display_text() == text) return true;
    }
    return false;
  }
  std::string all_texts() const {
    std::string out;
    for (const auto& e : viewport->visible_controls()) {
      if (!e.control->display_text().empty()) out += "[" + e.control->display_text() + "] ";
    }
    return out;
  }
  // The pale-blue doctors on the canvas, with the name under each.
  std::vector<std::pair<Picture*, std::string>> remote_doctors() const {
    std::vector<std::pair<Picture*, std::string>> out;
    for (const auto& e : viewport->visible_controls()) {
      auto* p = dynamic_cast<Picture*>(e.control);
      if (!p || p->path().find("doctor_") == std::string::npos) continue;
      // Own and remote doctors share the "doctor_" pictures and differ by tint: an untinted
      // picture has a red factor of 1.0, a remote one 0.72, and 0.99 separates the two.
      if (p->picture_style().tint.r >= 0.99) continue;  // the player's own doctor
      std::string name;
      // A picture without a tag is still listed, with an empty name, so a lost tag shows up as a
      // failed name comparison.
      if (auto* tag = p->get_node_as<Label>("NameTag")) name = tag->text();
      out.emplace_back(p, name);
    }
    return out;
  }

  std::string dir;
  std::unique_ptr<SceneTree> tree;
  QuovaRoomSession* room = nullptr;
  std::unique_ptr<Painter> painter;
  std::unique_ptr<Viewport> viewport;
  // Borrowed from the tree, like room, and set by the scene factory in the constructor.
  Main* main = nullptr;
};

// Nothing moves until a test calls step(). A guest's act has to travel to the server, to the host
// and back as a snapshot, which takes several frames, so tests wait with step_until for the effect
// instead of checking right after a click.
class SharedPractice : public ::testing::Test {
 protected:
  // The server is up before either player exists, so its endpoint is there to connect to. If an
  // assertion fails here the test body is skipped but TearDown still runs; its resets are harmless
  // on pointers that were never filled.
  void SetUp() override {
    server_tree = std::make_unique<SceneTree>(clock, Features{}, server_services());
    server = static_cast<QuovaRoomServer*>(
        server_tree->root()->add_child(std::make_unique<QuovaRoomServer>(
            valid_settings(), managed_environment::BuildIdentity{"live", "http://site.invalid"})));
    ASSERT_TRUE(server->is_running());
    server->registry()->configure({{"heartbeat_enabled", false}});
    host = std::make_unique<Player>(clock, net, "host");
    guest = std::make_unique<Player>(clock, net, "guest");
    step();
  }
  // Players go before the server they are connected to. The clock and the network are members
  // declared earlier, so they outlive all three trees.
  void TearDown() override {
    guest.reset();
    host.reset();
    server_tree.reset();
  }

  // Uses the fixture's own website object, unlike the players, who each make one. That is what
  // lets join() watch website->checks for the server's admission requests.
  TreeServices server_services() {
    TreeServices s;
    s.http = website;
    s.connector = std::make_shared<MemoryConnector>(net);
    return s;
  }

  // The clock moves first, then server, host and guest, in a fixed order that keeps runs
  // repeatable. What the guest sends during its own step cannot be handled by the server before
  // the next frame.
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      clock.advance_seconds(FRAME);
      server_tree->step(FRAME);
      host->tree->step(FRAME);
      guest->tree->step(FRAME);
    }
  }
  // Goes through the viewport by position, so a button covered by a panel is not pressed by
  // mistake. It includes one frame for the click to take effect.
  void click(Player& p, const std::string& text) {
    Button* b = p.button(text);
    // A fatal assertion in a helper returns from the helper alone. The test is marked failed but
    // carries on, so later failures may merely follow from this one.
    ASSERT_NE(b, nullptr) << "no button \"" << text << "\" on " << p.screen() << ": "
                          << p.all_texts();
    Vec2 at = b->global_rect().center();
    p.viewport->push_event(InputEvent::mouse_motion_event(at));
    p.viewport->push_event(InputEvent::mouse_button_event(at, MouseButton::left, true));
    p.viewport->push_event(InputEvent::mouse_button_event(at, MouseButton::left, false));
    step();
  }
  // Holds a key down for some frames.
  void hold(Player& p, Key k, int frames) {
    p.viewport->push_event(InputEvent::key_event(k, true));
    step(frames);
    // The release gets a frame of its own, so the next input starts with the key up. With frames
    // at 1 the whole call is a tap, as used for E at a door.
    p.viewport->push_event(InputEvent::key_event(k, false));
    step();
  }

  // The player's room session gets an allocation, says hello, and the website admits it.
  void join(Player& p, int64_t account, const std::string& name) {
    // The ids and tokens are built from the name, so the two players' values differ. The endpoint
    // has to be the one the room server listens on.
    Json allocation = {{"server", {{"endpoint", "enet://127.0.0.1:7777"}}},
                       {"ticket", {{"ticket", "tkt-" + name}}},
                       {"allocation_id", "alloc-" + name},
                       {"allocation_token", "token-" + name}};
    p.room->managed()->admission_ready.emit(allocation);
    // Requests are numbered from 1 in the order of the hellos, so the first join answers request 1
    // and the second request 2. A hello made outside join() would put this count out of step with
    // the server's.
    int64_t request = ++hellos;
    ASSERT_TRUE(step_until([&] { return website->checks >= request; }, 120))
        << name << " never said hello";
    // The context names account 100 as host for everyone, so the player joined with 100 becomes
    // the host and one joined with 200 a guest. The allocation id repeats the one handed to the
    // player's session above.
    Json claims = {{"ok", true},
                   {"lobby_id", "lobby-a"},
                   {"account_id", account},
                   {"display_name", name},
                   {"game_key", GAME},
                   {"protocol_version", PROTOCOL},
                   {"allocation_id", "alloc-" + name},
                   {"context", {{"host_account_id", 100}}}};
    server->admission()->admission_accepted.emit(request, claims);
    // An active session does not yet mean a shared town: the guest still waits for the host's
    // first snapshot, so callers go on to wait for the "town" screen.
    ASSERT_TRUE(step_until([&] { return p.room->is_active(); }, 120)) << name << " never joined";
  }
  // Tests the condition before each step, so one that already holds costs no frame, and once more
  // at the end, so the last frame counts. The condition runs again after it has come true and must
  // therefore bear repeated calls.
  bool step_until(const std::function<bool()>& done, int frames) {
    for (int i = 0; i < frames && !done(); ++i) step();
    return done();
  }
  // Both in the shared town: the host's snapshot has reached the guest, whose notice is closed.
  void open_room() {
    // The host joins first and lands in the street without a notice, so there is one notice to
    // close, the guest's. The screen checks also stop this helper when a join has failed, since a
    // failed assertion inside join() does not.
    join(*host, 100, "Ada");
    ASSERT_EQ(host->screen(), "town");
    join(*guest, 200, "Bram");
    ASSERT_TRUE(step_until([&] { return guest->screen() == "town"; }, 60)) << guest->screen();
    click(*guest, "CLOSE");
  }

  ManualClock clock;
  MemoryNetwork net{clock};
  std::shared_ptr<SilentWebsite> website = std::make_shared<SilentWebsite>();
  std::unique_ptr<SceneTree> server_tree;
  QuovaRoomServer* server = nullptr;
  std::unique_ptr<Player> host;
  std::unique_ptr<Player> guest;
  // Counts the hellos answered so far; join() uses it as the request number.
  int64_t hellos = 0;
};

}  // namespace

namespace {

// Day and crowns are parameters so that a test can pick values unlike a new practice's day 1 and
// 28 crowns, which shows at once which of the two is open. Both tutorial steps are marked as seen.
Json ledger(int64_t day, int64_t coins) {
  ScriptedRandom draws;
  Json record = practice_to_json(new_practice(draws));
  record["day"] = day;
  record["coins"] = coins;
  record["tutorial_intro_seen"] = true;
  record["tutorial_patient_seen"] = true;
  return record;
}

// The practice as the snapshot shares it: without the player's own street position.
std::string shared_part(const Practice& p) {
  // Every player stands somewhere else, so leaving the position in would make equal practices
  // compare as different.
  Json record = practice_to_json(p);
  record.erase("doctor_position");
  return json_text(record);
}

// The saved ledger has day 5 and 77 crowns against the room's day 1 and 28, so each check tells
// the two practices apart. The file's text is compared again after play and after leaving, and the
// ledger is then continued from it.
TEST_F(SharedPractice, TheRoomStartsDayOneForEveryoneAndLeavesTheLedgerOnDisk) {
  // The host had its own ledger open; the guest joins from the title.
  std::ofstream(host->save_path()) << ledger(5, 77).dump();
  const std::string saved = host->save_text();
  host->main->_continue_game();
  step();
  ASSERT_EQ(host->practice().state.day, 5);

  join(*host, 100, "Ada");
  EXPECT_EQ(host->screen(), "town");
  EXPECT_EQ(host->practice().state.day, 1);
  EXPECT_EQ(host->practice().state.coins, 28);
  EXPECT_TRUE(host->practice().state.tutorial_intro_seen);
  EXPECT_TRUE(host->practice().state.tutorial_patient_seen);
  EXPECT_TRUE(host->shows("\u25bc GUIDED FIRST PATIENT"));
  EXPECT_EQ(host->button("CLOSE"), nullptr) << host->all_texts();

  std::string guest_screen_at_start;
  bool guest_shows_wait = false;
  // Reads the screen at the moment the session starts. After join() returns it could be too late,
  // because the host's snapshot may already have replaced the waiting page with the town.
  guest->room->session_started.connect([&](bool) {
    guest_screen_at_start = guest->screen();
    guest_shows_wait = guest->shows("Your crew is opening the town\u2026");
  });
  join(*guest, 200, "Bram");
  EXPECT_EQ(guest_screen_at_start, "online_wait");
  EXPECT_TRUE(guest_shows_wait);
  ASSERT_TRUE(step_until([&] { return guest->screen() == "town"; }, 60)) << guest->screen();
  EXPECT_TRUE(guest->shows("Share the house calls with your crew. The host ends each day."))
      << guest->all_texts();
  EXPECT_EQ(shared_part(guest->practice()), shared_part(host->practice()));

  // Play goes on for a while: walks and an upgrade, and nothing reaches either disk.
  click(*guest, "CLOSE");
  hold(*guest, Key::d, 30);
  click(*host, "LAB");
  click(*host, "UPGRADE\n20 crowns");
  // The upgrade is made so that the shared practice differs from the saved one; the last line of
  // the test finds lens at 0 again in the continued ledger.
  EXPECT_EQ(host->practice().state.research.lens, 1);
  EXPECT_EQ(host->save_text(), saved);
  EXPECT_FALSE(std::filesystem::exists(guest->save_path()));

  host->room->leave_room();
  // The host's leaving closes the room for the guest as well, who is sent back to the title
  // without pressing anything.
  ASSERT_TRUE(step_until([&] { return guest->screen() == "title"; }, 120)) << guest->screen();
  EXPECT_EQ(host->screen(), "title");
  EXPECT_FALSE(host->practice().active);
  EXPECT_FALSE(guest->practice().active);
  EXPECT_TRUE(host->main->online_doctor_positions().empty());
  EXPECT_EQ(host->save_text(), saved);
  // The guest never had a save, so the title has nothing to continue; a button here would mean the
  // shared practice had been written to disk.
  EXPECT_EQ(guest->button("CONTINUE LEDGER"), nullptr);
  click(*host, "CONTINUE LEDGER");
  EXPECT_EQ(host->practice().state.day, 5);
  EXPECT_EQ(host->practice().state.coins, 77);
  EXPECT_EQ(host->practice().state.research.lens, 0);
}

// The counterpart of joining from the title, where the guest reads the crew notice. Here a
// practice is already open when the first snapshot arrives, and the new-day text is shown even
// though the day goes from 9 back to 1.
TEST_F(SharedPractice, AGuestWithAPracticeOpenGetsTheNewDayNotice) {
  std::ofstream(guest->save_path()) << ledger(9, 5).dump();
  guest->main->_continue_game();
  step();
  join(*host, 100, "Ada");
  join(*guest, 200, "Bram");
  ASSERT_TRUE(step_until([&] { return guest->screen() == "town"; }, 60)) << guest->screen();
  EXPECT_TRUE(guest->shows(
      "A new day: check the latest outcomes and revisit patients who still need care."))
      << guest->all_texts();
  EXPECT_EQ(guest->practice().state.day, 1);
}

// Follows one act all the way round: the guest sends it, the host applies it and raises its
// revision by one, and the next snapshot brings the result to the guest. Neither player is moved
// to another screen or shown a notice on the way.
TEST_F(SharedPractice, AGuestsTreatmentReachesTheHostAndComesBack) {
  open_room();
  // Walk up to Mara Bell's door and go in.
  hold(*guest, Key::w, 40);
  guest->viewport->push_event(InputEvent::key_event(Key::a, true));
  // The key is held by hand because the number of frames to the door is not known beforehand; the
  // walk stops when house 0 is in reach, or fails after 600 frames.
  ASSERT_TRUE(step_until([&] { return guest->main->nearby_house() == 0; }, 600));
  guest->viewport->push_event(InputEvent::key_event(Key::a, false));
  step();
  hold(*guest, Key::e, 1);
  ASSERT_EQ(guest->screen(), "patient");
  click(*guest, "Black Swell");
  click(*guest, "Willow Tonic");
  // Taken before the press, so the later check for revision + 1 shows that the treatment counted
  // as exactly one change.
  const int64_t revision = host->main->online_revision_count();
  click(*guest, "GIVE TREATMENT");
  // Sent, not done: the guest's own records wait for the host.
  EXPECT_FALSE(guest->practice().patients[0].resolved_today);

  ASSERT_TRUE(step_until([&] { return host->practice().patients[0].resolved_today; }, 60));
  EXPECT_EQ(host->practice().patients[0].diagnosis, "Black Swell");
  EXPECT_EQ(host->practice().patients[0].treatment, "Willow Tonic");
  EXPECT_EQ(host->practice().state.coins, 28 + 14);
  EXPECT_EQ(host->main->online_revision_count(), revision + 1);
  // The host's copy changed under it, yet it stays on the screen it was on.
  EXPECT_EQ(host->screen(), "town");

  ASSERT_TRUE(step_until([&] { return guest->practice().patients[0].resolved_today; }, 60));
  EXPECT_EQ(guest->screen(), "patient");
  EXPECT_TRUE(guest->shows("TODAY'S DECISION IS RECORDED")) << guest->all_texts();
  EXPECT_EQ(guest->practice().state.coins, 42);
  EXPECT_EQ(host->button("CLOSE"), nullptr);
  EXPECT_EQ(guest->button("CLOSE"), nullptr);

  // Each town shows the other's doctor, pale blue and named.
  auto on_host = host->remote_doctors();
  ASSERT_EQ(on_host.size(), 1u);
  EXPECT_EQ(on_host[0].second, "Bram");
  click(*guest, "BACK TO TOWN");
  // Remote doctors are looked for in the guest's street, so the guest has to be back there, with a
  // few frames for the host's position to arrive.
  step(10);
  auto on_guest = guest->remote_doctors();
  ASSERT_EQ(on_guest.size(), 1u);
  EXPECT_EQ(on_guest[0].second, "Ada");
  // No frame is stepped between here and the end of the test, so this pointer stays good through
  // the drawing below.
  Picture* ada = on_guest[0].first;
  Color tint = ada->picture_style().tint;
  EXPECT_DOUBLE_EQ(tint.r, 0.72);
  EXPECT_DOUBLE_EQ(tint.g, 0.92);
  EXPECT_DOUBLE_EQ(tint.b, 1.0);
  EXPECT_EQ(ada->rect().w, street::DOCTOR_WIDTH);
  EXPECT_EQ(ada->rect().h, street::DOCTOR_HEIGHT);
  street::Point feet = host->main->doctor_position();
  // A doctor's position is the point at the feet; the picture starts 45 to the left of it and 118
  // above.
  EXPECT_NEAR(ada->rect().x, feet.x - 45, 1e-9);
  EXPECT_NEAR(ada->rect().y, feet.y - 118, 1e-9);
  Label* tag = ada->get_node_as<Label>("NameTag");
  ASSERT_NE(tag, nullptr);
  // Measured from the picture's corner. The tag is 160 wide from -35, so its middle is at -35 + 80
  // = 45, right over the feet, and it ends 2 above the picture's top edge.
  EXPECT_EQ(tag->rect(), (Rect{-35, -22, 160, 20}));
  EXPECT_EQ(tag->text_style().size, 14);

  // Both towns as their players see them, kept in the build folder (or RAVELMOOR_SHOT_DIR) to be
  // looked at.
  const char* keep = std::getenv("RAVELMOOR_SHOT_DIR");
  // The variable is tested for null first, because building a std::string from a null pointer is
  // undefined.
  const std::string shots = keep ? std::string(keep) : std::string(RAVELMOOR_BINARY_DIR);
  for (auto [player, name] : {std::pair{host.get(), "host"}, std::pair{guest.get(), "guest"}}) {
    std::string path = shots + "/shared_town_" + name + ".png";
    // step() advances the trees without painting, so the canvas has to be drawn before it is
    // saved.
    player->viewport->draw(true);
    ASSERT_EQ(player->painter->save_png(path), Error::ok) << path;
    auto image = load_png(path);
    ASSERT_TRUE(image.ok()) << path;
  }

  // The tint shows on the canvas: drawn once more untinted, the picture's own pixels are the
  // tinted ones divided by the factors, and its light parts (the beak) read bluer.
  std::string tinted_path = guest->dir + "/tinted.png";
  std::string plain_path = guest->dir + "/plain.png";
  guest->viewport->draw(true);
  ASSERT_EQ(guest->painter->save_png(tinted_path), Error::ok);
  // White multiplies each colour by 1, which gives the picture's own colours for comparison.
  ada->set_tint(Color::white());
  guest->viewport->draw(true);
  ASSERT_EQ(guest->painter->save_png(plain_path), Error::ok);
  auto tinted = load_png(tinted_path);
  auto plain = load_png(plain_path);
  ASSERT_TRUE(tinted.ok() && plain.ok());
  int bluer = 0;
  Rect box = ada->rect();
  for (int y = static_cast<int>(box.y); y < static_cast<int>(box.y + box.h); ++y) {
    for (int x = static_cast<int>(box.x); x < static_cast<int>(box.x + box.w); ++x) {
      Color t = tinted.value().pixel(x, y);
      Color o = plain.value().pixel(x, y);
      // Counts light pixels whose red fell while blue held. With red times 0.72 and blue times
      // 1.0, a plain red of 1.0 becomes 0.72, under the limit of 0.8, and blue stays within 0.02.
      // Where the picture is transparent both drawings show the same street, so those pixels do
      // not count.
      if (o.r > 0.5 && o.b > 0.3 && t.r < o.r * 0.8 && std::abs(t.b - o.b) < 0.02) ++bluer;
    }
  }
  EXPECT_GT(bluer, 20) << "light pixels of the picture washed pale blue";
}

// Each bad record has one thing wrong: a day that is not today, an unknown treatment, a patient
// number beyond the list, an unknown upgrade, an unknown kind. The host must drop them without a
// change, a new revision or a notice on either side.
TEST_F(SharedPractice, RecordsTheHostCannotUseChangeNothingAndShowNothing) {
  open_room();
  // On the laboratory the guest sends no walk records, so each act below reaches the host.
  click(*guest, "LAB");
  click(*host, "HOME");
  const std::string before = shared_part(host->practice());
  const int64_t revision = host->main->online_revision_count();
  const Json bad[] = {
      {{"kind", "treat"},
       {"patient", 1},
       {"diagnosis", "Marsh Fever"},
       {"treatment", "Warm Broth"},
       {"day", 0}},
      {{"kind", "treat"},
       {"patient", 1},
       {"diagnosis", "Marsh Fever"},
       {"treatment", "Snake Oil"},
       {"day", 1}},
      {{"kind", "treat"},
       {"patient", 9},
       {"diagnosis", "Marsh Fever"},
       {"treatment", "Warm Broth"},
       {"day", 1}},
      {{"kind", "upgrade"}, {"key", "telescope"}},
      {{"kind", "juggle"}},
  };
  for (const Json& record : bad) {
    guest->room->send_action(record);
    // A dropped record leaves no sign to wait for, so a fixed ten frames give it time to reach the
    // host before the comparison.
    step(10);
    EXPECT_EQ(shared_part(host->practice()), before) << record.dump();
    EXPECT_EQ(host->main->online_revision_count(), revision) << record.dump();
    EXPECT_EQ(host->screen(), "home");
    EXPECT_EQ(host->button("CLOSE"), nullptr) << record.dump();
    EXPECT_EQ(guest->button("CLOSE"), nullptr) << record.dump();
  }

  // Affordable at 28 crowns: the next snapshot shows the level and the crowns.
  click(*guest, "UPGRADE\n20 crowns");
  ASSERT_TRUE(step_until([&] { return guest->practice().state.research.lens == 1; }, 60));
  // 28 crowns less the price of 20. The guest has this from the snapshot, not from its own sum.
  EXPECT_EQ(guest->practice().state.coins, 8);
  EXPECT_TRUE(guest->shows("Better Examination Lens  \u2022  Lv 1")) << guest->all_texts();
  EXPECT_TRUE(guest->shows("DAY 1     CROWNS 8     INFECTION 18%     POP. 48     REP. 0"));
  EXPECT_EQ(host->practice().state.research.lens, 1);
  EXPECT_TRUE(host->shows("DAY 1     CROWNS 8     INFECTION 18%     POP. 48     REP. 0"))
      << "the host's home is redrawn too";

  // Not by the host's count: 28 crowns for the remedies, with 8.
  const std::string after = shared_part(host->practice());
  // A fresh baseline, because the purchase above did raise the revision.
  const int64_t bought = host->main->online_revision_count();
  click(*guest, "UPGRADE\n28 crowns");
  step(20);
  EXPECT_EQ(shared_part(host->practice()), after);
  EXPECT_EQ(host->main->online_revision_count(), bought);
  EXPECT_EQ(host->button("CLOSE"), nullptr);
  EXPECT_EQ(guest->button("CLOSE"), nullptr);
  EXPECT_EQ(guest->practice().state.research.remedies, 0);
}

// Positions sent by a guest are limited by the host before they are kept or drawn. The guest goes
// home first, since its own walk records from the street would overwrite the one sent by hand.
TEST_F(SharedPractice, WalksAreClampedAndDoctorsLeaveWithTheirPlayers) {
  open_room();
  click(*guest, "HOME");
  const std::string id = guest->room->local_player_id();
  guest->room->send_action({{"kind", "walk"}, {"x", 5000}, {"y", 600}});
  ASSERT_TRUE(step_until(
      [&] {
        // The id may have no entry until the record arrives, so the lookup is checked against
        // end() before it is read. An x of 5000 is cut to 1238, while a y of 600 is within range
        // and stays.
        auto at = host->main->online_doctor_positions().find(id);
        return at != host->main->online_doctor_positions().end() && at->second[0] == 1238;
      },
      30));
  EXPECT_EQ(host->main->online_doctor_positions().at(id)[1], 600);
  auto shown = host->remote_doctors();
  ASSERT_EQ(shown.size(), 1u);
  // The picture follows the clamped value: 1238 - 45 puts its left edge at 1193.
  EXPECT_EQ(shown[0].first->rect().x, 1238 - 45);

  // Back in the street the guest's own position replaces it.
  click(*guest, "BACK TO TOWN");
  step(20);
  street::Point feet = guest->main->doctor_position();
  EXPECT_EQ(host->main->online_doctor_positions().at(id)[0], feet.x);
  EXPECT_EQ(host->remote_doctors().at(0).first->rect().x, feet.x - 45);

  guest->room->leave_room();
  // The position and the picture must both go when the player does, or a doctor nobody plays would
  // be left standing in the street.
  ASSERT_TRUE(step_until([&] { return host->remote_doctors().empty(); }, 60));
  EXPECT_TRUE(host->main->online_sprite_ids().empty());
  EXPECT_EQ(guest->screen(), "title");
  EXPECT_EQ(host->screen(), "town");
}

TEST_F(SharedPractice, WalkRecordsGoTenTimesASecondAndOnlyFromTheStreet) {
  open_room();
  // Every action the host's room session hands the main scene, counted by sender.
  std::map<std::string, int> walks;
  // Counts the call and then passes it on to the scene's own quova_online_action, so the shared
  // game runs as usual while it is being measured. The second argument is the sender's id.
  host->main->register_method("quova_online_action", [&](const Json& args) {
    if (json_string(args[0], "kind") == "walk") ++walks[args[1].get<std::string>()];
    host->main->quova_online_action(args[0], args[1].get<std::string>());
    return Json();
  });
  const std::string host_id = host->room->local_player_id();
  const std::string guest_id = guest->room->local_player_id();
  step(60);
  // Sixty frames are one second, so ten records mean one in every six frames. The host's own walk
  // records come through the same method as the guest's.
  EXPECT_EQ(walks[host_id], 10);
  EXPECT_NEAR(walks[guest_id], 10, 1);  // the last may still be on its way

  // Off the street the guest sends none, and the host sees it standing where it left.
  hold(*guest, Key::d, 20);
  step(10);  // standing: the next record carries where the walk ended
  click(*guest, "HOME");
  step(10);
  // Cleared ten frames after the guest went home, so records still on their way when it left the
  // street are not counted.
  walks.clear();
  step(60);
  EXPECT_EQ(walks[guest_id], 0);
  EXPECT_EQ(walks[host_id], 10);
  EXPECT_EQ(host->main->online_doctor_positions().at(guest_id)[0],
            guest->main->doctor_position().x);
}

// A snapshot with a known revision is used for the doctors' positions and nothing else. The crowns
// are altered without raising the revision, so a guest that took in the whole record would show
// 999.
TEST_F(SharedPractice, TheSameRevisionOnlyMovesTheDoctors) {
  open_room();
  click(*guest, "HOW TO PLAY");
  Json snapshot = host->main->quova_online_capture();
  ASSERT_EQ(json_int(snapshot, "revision"), guest->main->online_seen_revision_count());
  snapshot["state"]["coins"] = 999;
  snapshot["doctors"] = Json{{"77", {300.0, 520.0}}};
  guest->main->quova_online_apply(snapshot);
  // Checked before any further frame, so that no real snapshot from the host can arrive and hide
  // the result.
  EXPECT_EQ(guest->practice().state.coins, 28);
  EXPECT_EQ(guest->main->online_doctor_positions(), (OnlineDoctors{{"77", {300.0, 520.0}}}));

  // A new revision while the guest reads how to play: taken in, drawn on leaving the page.
  click(*host, "LAB");
  click(*host, "UPGRADE\n16 crowns");
  // The guest's practice is already up to date here while the help page stays open. The crowns
  // shown on leaving it are 28 - 16 = 12.
  ASSERT_TRUE(step_until([&] { return guest->practice().state.research.ledger == 1; }, 60));
  EXPECT_EQ(guest->screen(), "help");
  click(*guest, "BACK TO STREET");
  EXPECT_TRUE(guest->shows("DAY 1     CROWNS 12     INFECTION 18%     POP. 48     REP. 0"))
      << guest->all_texts();
}

// A purchase by the host must redraw the guest's open home page in place: the old text goes, the
// new one appears, and the crowns fall from 28 to 16.
TEST_F(SharedPractice, AGuestAtHomeSeesTheHostsPurchase) {
  open_room();
  click(*guest, "HOME");
  ASSERT_TRUE(guest->shows("Candle set: Bare room")) << guest->all_texts();
  // Read before the host buys, so the wait below ends on a snapshot that is newer than the page
  // the guest is looking at.
  const int64_t seen = guest->main->online_seen_revision_count();
  click(*host, "HOME");
  click(*host, "BUY CANDLES\n12 crowns");
  ASSERT_EQ(host->practice().state.home.candles, 1);

  ASSERT_TRUE(step_until([&] { return guest->main->online_seen_revision_count() > seen; }, 60));
  EXPECT_EQ(guest->practice().state.home.candles, 1);
  EXPECT_EQ(guest->screen(), "home");
  EXPECT_TRUE(guest->shows("Candle set: Installed")) << guest->all_texts();
  EXPECT_FALSE(guest->shows("Candle set: Bare room"));
  EXPECT_TRUE(guest->shows("DAY 1     CROWNS 16     INFECTION 18%     POP. 48     REP. 0"))
      << guest->all_texts();
}

TEST_F(SharedPractice, ADoctorWhoseRosterRecordHasNoNameIsTaggedDoctor) {
  // The test plays the room server for the guest, so its roster can leave names out.
  const std::string endpoint = "enet://127.0.0.1:7790";
  // Listens on a port of its own, apart from the room server the fixture runs. The transport
  // belongs to this test and is gone before TearDown.
  std::unique_ptr<MemoryTransport> hand = std::move(net.listen(endpoint)).value();
  // Zero stands for nobody connected yet; the signal below fills in the number that send() needs.
  int peer = 0;
  hand->peer_connected.connect([&](int id) { peer = id; });
  // step() does not know this transport, so it is polled from inside the wait conditions. Whatever
  // the guest sends, its hello included, is taken and dropped, because the answers are written by
  // the test.
  auto serve = [&] {
    hand->poll();
    while (hand->take_packet()) {
    }
  };
  auto send = [&](const Json& packet) {
    ASSERT_EQ(hand->send(peer, room_protocol::packet_text(packet)), Error::ok);
    hand->flush();
  };
  guest->room->managed()->admission_ready.emit(Json{{"server", {{"endpoint", endpoint}}},
                                                    {"ticket", {{"ticket", "tkt-Bram"}}},
                                                    {"allocation_id", "alloc-Bram"},
                                                    {"allocation_token", "token-Bram"}});
  ASSERT_TRUE(step_until(
      [&] {
        serve();
        return peer != 0;
      },
      120));
  // Covers both ways a name can be absent, an empty text for player 1 and null for player 3,
  // beside a proper name for player 4. Player 2 is the guest itself.
  const Json players = {{{"id", 1}, {"name", ""}},
                        {{"id", 2}, {"name", "Bram"}},
                        {{"id", 3}, {"name", nullptr}},
                        {{"id", 4}, {"name", "Cora"}}};
  send(room_protocol::joined(2, false, players, 1, "lobby-a"));
  ASSERT_TRUE(step_until(
      [&] {
        serve();
        return guest->room->is_active();
      },
      60));
  ScriptedRandom draws;
  // Built here and not taken from a host, with the tutorial flags set as they are in a real room.
  Practice shared = new_practice(draws);
  shared.state.tutorial_intro_seen = true;
  shared.state.tutorial_patient_seen = true;
  const OnlineDoctors doctors{{"1", {300.0, 600.0}}, {"3", {700.0, 600.0}}, {"4", {900.0, 600.0}}};
  send(room_protocol::state(capture_snapshot(shared, doctors, 1)));
  ASSERT_TRUE(step_until([&] { return guest->screen() == "town"; }, 60)) << guest->screen();
  click(*guest, "CLOSE");

  // Keyed by position, so the order of drawing does not matter. The feet at 300, 700 and 900 give
  // left edges of 255, 655 and 855.
  std::map<double, std::string> tags;  // by the picture's left edge
  for (const auto& [picture, name] : guest->remote_doctors()) tags[picture->rect().x] = name;
  EXPECT_EQ(tags, (std::map<double, std::string>{
                      {300.0 - 45, "Doctor"}, {700.0 - 45, "Doctor"}, {900.0 - 45, "Cora"}}));
  // The guest leaves while the hand-run transport still exists; the transport is destroyed at the
  // end of this function, before the guest is.
  guest->room->leave_room();
  step();
}

// Every unusable snapshot must be refused whole. One taken in by halves would leave the guest
// with, say, the new crowns but the old patients.
TEST_F(SharedPractice, SnapshotsAGuestCannotUseChangeNothing) {
  open_room();
  click(*guest, "LAB");
  const Json good = host->main->quova_online_capture();
  // Each would show another day and other crowns if it were taken in.
  Json next = good;
  next["revision"] = json_int(good, "revision") + 1;
  next["state"]["day"] = 2;
  next["state"]["coins"] = 999;
  // Each call changes one key of a fresh copy of next, so a row has a single fault and the other
  // rows are not affected by it.
  auto with = [&](const char* key, Json value) {
    Json s = next;
    s[key] = std::move(value);
    return s;
  };
  Json three = next;
  // Removes the last of the four patients, so the list has the right form but the wrong length.
  three["patients"].erase(three["patients"].size() - 1);
  Json no_patients = next;
  no_patients.erase("patients");
  const std::pair<const char*, Json> unusable[] = {
      {"a list", Json::array({next})},
      {"a number", Json(7)},
      {"a text", Json("state")},
      {"null", Json(nullptr)},
      {"state a list", with("state", Json::array({next["state"]}))},
      {"state a number", with("state", 3)},
      {"state empty", with("state", Json::object())},
      {"patients an object", with("patients", Json{{"0", next["patients"][0]}})},
      {"patients not records", with("patients", Json::array({1, 2, 3, 4}))},
      {"three patients", three},
      {"no patients", no_patients},
  };
  // Practice, revision and visible texts are kept once, before the loop. No row may change them,
  // so the same three values serve for all, and damage from one row would also show in the next.
  const std::string practice = json_text(practice_to_json(guest->practice()));
  const int64_t seen = guest->main->online_seen_revision_count();
  const std::string texts = guest->all_texts();
  for (const auto& [name, snapshot] : unusable) {
    guest->main->quova_online_apply(snapshot);
    step();
    EXPECT_EQ(json_text(practice_to_json(guest->practice())), practice) << name;
    EXPECT_EQ(guest->main->online_seen_revision_count(), seen) << name;
    EXPECT_EQ(guest->screen(), "lab") << name;
    EXPECT_EQ(guest->all_texts(), texts) << name;
  }
  // The same snapshot whole is taken in.
  guest->main->quova_online_apply(next);
  // Without this last check the test would also pass if every snapshot were refused. It proves
  // that the faults, not the record they were made from, caused the refusals.
  step();
  EXPECT_EQ(guest->practice().state.coins, 999);
  EXPECT_TRUE(guest->shows("DAY 2     CROWNS 999     INFECTION 18%     POP. 48     REP. 0"))
      << guest->all_texts();
}

// A guest can ask for treatments and upgrades, but ending the day, starting a new practice and
// saving are answered with a notice. The host's day and both disks must be untouched at the end.
TEST_F(SharedPractice, GuestsAreRefusedTheHostsDecisions) {
  open_room();
  ASSERT_GT(unresolved_count(guest->practice()), 0) << "open cases: offline this asks first";
  // Told at the first press, with no confirmation that leads the guest on.
  click(*guest, "END DAY");
  EXPECT_TRUE(
      guest->shows("The host ends the shared day after your crew finishes its house calls."))
      << guest->all_texts();
  EXPECT_FALSE(guest->shows("END THE DAY EARLY?"));
  EXPECT_EQ(guest->button("END DAY ANYWAY"), nullptr);
  // A doctor who turns up while the notice is open walks under it, not over it.
  Json snapshot = host->main->quova_online_capture();
  snapshot["doctors"] = Json::object();
  guest->main->quova_online_apply(snapshot);
  // Called directly to take the host's picture away at once. The doctor added next is then created
  // while the notice is open, which is the case being tested.
  guest->main->_online_draw_doctors();
  EXPECT_TRUE(guest->main->online_sprite_ids().empty());
  snapshot["doctors"] = Json{{host->room->local_player_id(), {640.0, 600.0}}};
  guest->main->quova_online_apply(snapshot);
  step();
  ASSERT_EQ(guest->remote_doctors().size(), 1u);
  int doctor_at = -1, close_at = -1;
  auto drawn = guest->viewport->visible_controls();
  for (int i = 0; i < static_cast<int>(drawn.size()); ++i) {
    if (drawn[i].control == guest->remote_doctors()[0].first) doctor_at = i;
    if (drawn[i].control == guest->button("CLOSE")) close_at = i;
  }
  // Controls are listed in drawing order, so a smaller index is drawn earlier and lies underneath.
  // A missing CLOSE button would leave close_at at -1 and fail here.
  EXPECT_LT(doctor_at, close_at);
  click(*guest, "CLOSE");
  // Called on the scene itself, as the guest is in the street and not at the title.
  guest->main->_new_game();
  step();
  EXPECT_TRUE(guest->shows("The host starts a new shared practice.")) << guest->all_texts();
  click(*guest, "CLOSE");
  step(20);
  EXPECT_EQ(host->practice().state.day, 1);
  EXPECT_EQ(guest->practice().state.day, 1);

  // Saving the ledger writes nothing, for either.
  click(*guest, "HOME");
  click(*guest, "SAVE LEDGER");
  EXPECT_TRUE(guest->shows("This practice is shared for the current online session."));
  click(*host, "HOME");
  const int64_t revision = host->main->online_revision_count();
  click(*host, "SAVE LEDGER");
  EXPECT_TRUE(host->shows("This practice is shared for the current online session."));
  // Pressing SAVE LEDGER in a room raises the host's revision although no file is written. The
  // redraw test below relies on this to send out a new revision without altering the practice.
  EXPECT_EQ(host->main->online_revision_count(), revision + 1);
  EXPECT_FALSE(std::filesystem::exists(host->save_path()));
  EXPECT_FALSE(std::filesystem::exists(guest->save_path()));
}

TEST_F(SharedPractice, TheHostsNightTakesEveryoneToTheStreet) {
  open_room();
  click(*host, "END DAY");
  // The first press asks for confirmation because cases are still open.
  click(*host, "END DAY ANYWAY");
  ASSERT_EQ(host->screen(), "report");
  ASSERT_TRUE(step_until([&] { return guest->practice().state.day == 2; }, 60));
  // The guest reads the morning report the host reads, then the new-day notice in the street.
  EXPECT_EQ(guest->screen(), "report");
  EXPECT_TRUE(guest->shows("MORNING REPORT \u2014 DAY 2")) << guest->all_texts();
  // Report lines are known by their leading bullet. Both lists keep the drawing order, so the
  // comparison covers the order of the lines as well as their words.
  std::vector<std::string> host_lines, guest_lines;
  for (const auto& e : host->viewport->visible_controls())
    if (e.control->display_text().starts_with("\u2022 "))
      host_lines.push_back(e.control->display_text());
  for (const auto& e : guest->viewport->visible_controls())
    if (e.control->display_text().starts_with("\u2022 "))
      guest_lines.push_back(e.control->display_text());
  // Guards the comparison below, which two empty lists would pass.
  EXPECT_FALSE(guest_lines.empty());
  EXPECT_EQ(guest_lines, host_lines);
  std::string shot = std::string(RAVELMOOR_BINARY_DIR) + "/guest_morning_report.png";
  guest->viewport->draw(true);
  EXPECT_EQ(guest->painter->save_png(shot), Error::ok);
  click(*guest, "BEGIN ROUNDS");
  EXPECT_EQ(guest->screen(), "town");
  EXPECT_TRUE(guest->shows(
      "A new day: check the latest outcomes and revisit patients who still need care."))
      << guest->all_texts();

  // The host reading the report is taken to the street by a guest's act, even a refused one.
  click(*guest, "CLOSE");
  click(*guest, "LAB");
  click(*guest, "UPGRADE\n28 crowns");
  ASSERT_TRUE(step_until([&] { return host->screen() != "report"; }, 60));
  EXPECT_EQ(host->screen(), "town");
  EXPECT_EQ(host->button("CLOSE"), nullptr);
}

// A new revision rebuilds the guest's screen. Three things have to survive that: the joining
// notice, a refusal notice and a walk held with the mouse.
TEST_F(SharedPractice, ARedrawKeepsAnOpenNoticeOpenAndAHeldDirectionHeld) {
  // Joined by hand, because open_room() closes the very notice this test needs open.
  join(*host, 100, "Ada");
  join(*guest, 200, "Bram");
  ASSERT_TRUE(step_until([&] { return guest->screen() == "town"; }, 60));
  ASSERT_TRUE(guest->shows("Share the house calls with your crew. The host ends each day."));
  // The host changes the practice: the guest's street is redrawn and the notice stays.
  click(*host, "HOME");
  click(*host, "SAVE LEDGER");
  click(*host, "CLOSE");
  const int64_t seen = guest->main->online_seen_revision_count();
  // Waits until the guest has really taken in another revision; without that, a notice still open
  // would prove nothing about redraws.
  ASSERT_TRUE(step_until([&] { return guest->main->online_seen_revision_count() != seen; }, 60));
  EXPECT_TRUE(guest->shows("Share the house calls with your crew. The host ends each day."))
      << guest->all_texts();
  click(*guest, "CLOSE");

  // A guest's own refusal stays too.
  click(*guest, "END DAY");
  const std::string refusal =
      "The host ends the shared day after your crew finishes its house calls.";
  ASSERT_TRUE(guest->shows(refusal));
  click(*host, "SAVE LEDGER");
  click(*host, "CLOSE");
  const int64_t seen_again = guest->main->online_seen_revision_count();
  ASSERT_TRUE(
      step_until([&] { return guest->main->online_seen_revision_count() != seen_again; }, 60));
  EXPECT_TRUE(guest->shows(refusal)) << guest->all_texts();
  click(*guest, "CLOSE");

  // The doctor walked with the on-screen arrow keeps walking through a redraw.
  Button* right = guest->button("\u25b6");
  ASSERT_NE(right, nullptr);
  // The place is kept instead of the button, since the redraw replaces the button while the mouse
  // is still down.
  Vec2 at = right->global_rect().center();
  guest->viewport->push_event(InputEvent::mouse_motion_event(at));
  guest->viewport->push_event(InputEvent::mouse_button_event(at, MouseButton::left, true));
  step(10);
  // Read from the guest's own practice, where its street position is kept.
  const double before = guest->main->practice().state.doctor_position[0];
  click(*host, "SAVE LEDGER");
  click(*host, "CLOSE");
  const int64_t seen_third = guest->main->online_seen_revision_count();
  ASSERT_TRUE(
      step_until([&] { return guest->main->online_seen_revision_count() != seen_third; }, 60));
  step(20);
  const double walked = guest->main->practice().state.doctor_position[0];
  // Twenty frames pass after the redraw, so a walk that broke off there would fall short of the
  // distance.
  EXPECT_GT(walked, before + 40) << "still walking after the redraw";
  // Letting go ends the walk, though the button held at first went with the old screen.
  guest->viewport->push_event(InputEvent::mouse_button_event(at, MouseButton::left, false));
  step(2);
  // Two frames let the release take effect before the position is noted. After twenty more it must
  // be exactly the same, so even a slow drift would fail.
  const double stopped = guest->main->practice().state.doctor_position[0];
  step(20);
  EXPECT_EQ(guest->main->practice().state.doctor_position[0], stopped);
}

}  // namespace
