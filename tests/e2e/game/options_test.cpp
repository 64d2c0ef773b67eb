// The options screen and the first hour's traps in the real game, driven through automation: a
// key rebound and walked with, kept in its own file for the next run; mute on M; the question
// before a saved ledger is replaced; the focus in the street and on the patient screen; clicks
// beside a dialog that covers the screen; QUIT.
#include <fstream>

#include "game/game_settings.h"
#include "game/practice.h"
#include "game/random_source.h"
#include "game/street.h"
#include "game_process.h"

namespace {

// Builds a save from a new practice. The fixed seed 7 gives each call the same record, so tests
// differ only in the day, the tutorial flag and the doctor's position that they pass in.
Json ledger(int64_t day, bool tutorial_seen, street::Point doctor = street::DOCTOR_START) {
  SeededRandom random(7);
  Json record = practice_to_json(new_practice(random));
  record["day"] = day;
  record["tutorial_intro_seen"] = tutorial_seen;
  record["doctor_position"] = Json::array({doctor.x, doctor.y});
  return record;
}

// The centre of the visible control of that name, as "X Y".
std::string centre_named(const Json& dump, const std::string& name) {
  // A missing control records a failure without stopping the test, and "0 0" keeps the caller's
  // click command well formed.
  Json c = GameProcess::control(dump, name);
  if (!c.is_object()) {
    ADD_FAILURE() << "no control named " << name;
    return "0 0";
  }
  const Json& r = c["rect"];
  // The rect is x, y, width, height. For [100, 40, 60, 20] the centre is 100 + 60 / 2 and 40 + 20
  // / 2, written as "130.000000 50.000000".
  return std::to_string(r[0].get<double>() + r[2].get<double>() / 2) + " " +
         std::to_string(r[1].get<double>() + r[3].get<double>() / 2);
}

// Finds a control by its exact text, for buttons whose label is known but not their name. The
// first match in the dump's order wins, so a label used twice gives the earlier one.
std::string centre_of_text(const Json& dump, const std::string& text) {
  for (const auto& c : dump.value("controls", Json::array())) {
    if (c.value("text", std::string()) != text) continue;
    const Json& r = c["rect"];
    return std::to_string(r[0].get<double>() + r[2].get<double>() / 2) + " " +
           std::to_string(r[1].get<double>() + r[3].get<double>() / 2);
  }
  ADD_FAILURE() << "no control reads " << text;
  return "0 0";
}

// The text of the button with keyboard focus, empty when none has it.
std::string focused(const Json& dump) {
  for (const auto& c : dump.value("controls", Json::array())) {
    if (c.value("focused", false)) return c.value("text", std::string());
  }
  return {};
}

// Asks the running game for its scene on each call, so the difference between two calls is the
// distance walked between them.
double doctor_x(GameProcess& game) {
  return game.scene()["doctor"][0].get<double>();
}

class OptionsE2E : public GameE2E {
 protected:
  // Reads the file anew on each call, so a test can look at it while the game still runs. A file
  // that can't be opened gives an empty text, and the searches in it then fail with a plain
  // message.
  std::string settings_text() const {
    std::ifstream in(_dir / "settings.cfg");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(OptionsE2E, ReboundKeyWalksTheDoctorAndIsKeptForTheNextRun) {
  {
    // The inner block ends this process object before the second game starts on the same folder,
    // so the second one can know the binding only from disk.
    GameProcess game(_dir);
    game.press("OPTIONS");
    ASSERT_EQ(game.screen(), "options");
    game.ok("click " + centre_named(game.dump(), "Bind_move_right"));
    // The click leaves the button waiting, and the next key sent becomes the binding instead of
    // acting as a command.
    EXPECT_EQ(GameProcess::text_of(game.dump(), "Bind_move_right"), "PRESS A KEY");
    game.ok("key l");
    EXPECT_EQ(GameProcess::text_of(game.dump(), "Bind_move_right"), "L");
    EXPECT_EQ(game.scene()["settings"]["keys"]["move_right"], "l");

    game.press("BACK");
    game.press("BEGIN NEW PRACTICE");
    game.press("START FIRST ROUND");
    game.press("CLOSE");
    ASSERT_EQ(game.screen(), "town");
    double start = doctor_x(game);
    game.ok("key l down");
    game.ok("seconds 0.5");
    game.ok("key l up");
    double walked = doctor_x(game) - start;
    // Half a second should cover half of TOWN_WALK_SPEED. The tolerance of 0.05 of that speed is a
    // tenth of the expected distance, which leaves room for frame rounding.
    EXPECT_NEAR(walked, 0.5 * street::TOWN_WALK_SPEED, 0.05 * street::TOWN_WALK_SPEED);
    // The old key walks no more.
    double stopped = doctor_x(game);
    game.ok("key d down");
    game.ok("seconds 0.3");
    game.ok("key d up");
    EXPECT_DOUBLE_EQ(doctor_x(game), stopped);
    game.ok("quit");
  }
  EXPECT_NE(settings_text().find("move_right = l"), std::string::npos) << settings_text();
  // The ledger holds no options.
  EXPECT_EQ(read_save().dump().find("move_right"), std::string::npos);

  GameProcess again(_dir);
  // Checked on the title, before a ledger is continued, so the binding can't come from the save.
  EXPECT_EQ(again.scene()["settings"]["keys"]["move_right"], "l");
  again.press("CONTINUE LEDGER");
  again.press("CLOSE");
  double start = doctor_x(again);
  again.ok("key l down");
  again.ok("seconds 0.2");
  again.ok("key l up");
  EXPECT_GT(doctor_x(again), start);
  again.ok("quit");
}

TEST_F(OptionsE2E, MMutesAnywhereAndTheFileSaysSo) {
  write_save(ledger(2, true).dump());
  GameProcess game(_dir);
  game.press("CONTINUE LEDGER");
  game.press("CLOSE");
  game.ok("key m");
  EXPECT_EQ(game.scene()["settings"]["muted"], true);
  EXPECT_EQ(game.screen(), "town");
  // Read before the game quits: the change must reach the file when M is pressed, not at exit.
  EXPECT_NE(settings_text().find("muted = true"), std::string::npos) << settings_text();
  game.ok("key m");
  EXPECT_EQ(game.scene()["settings"]["muted"], false);
  game.ok("quit");
}

TEST_F(OptionsE2E, ScreenshotOfTheOptionsScreen) {
  GameProcess game(_dir);
  game.press("OPTIONS");
  game.ok("click " + centre_named(game.dump(), "Volume_music_down"));
  game.ok("click " + centre_named(game.dump(), "Bind_interact"));
  std::string waiting = (std::filesystem::path(RAVELMOOR_BINARY_DIR) / "options-waiting.png");
  // Taken while the interact button still waits for its key; the F sent next ends the wait.
  game.ok("screenshot " + waiting);
  game.ok("key f");
  std::string path = (std::filesystem::path(RAVELMOOR_BINARY_DIR) / "options.png");
  Json shot = game.ok("screenshot " + path);
  EXPECT_TRUE(std::filesystem::exists(path));
  // A rough floor against a blank or cut-off picture; the image itself is not compared.
  EXPECT_GT(std::filesystem::file_size(path), 10000u);
  Json dump = game.dump();
  // The music level starts at 0.6, shown in tenths, so one click down from 6 reads 5.
  EXPECT_EQ(GameProcess::text_of(dump, "Volume_music_value"), "5");
  EXPECT_EQ(GameProcess::text_of(dump, "Bind_interact"), "F");
  game.ok("quit");
}

TEST_F(OptionsE2E, NewPracticeAsksBeforeReplacingTheLedger) {
  write_save(ledger(4, true).dump());
  GameProcess game(_dir);
  game.press("BEGIN NEW PRACTICE");
  const std::string question = "Begin a new practice? Your ledger of day 4 will be replaced.";
  ASSERT_TRUE(game.shows(question));
  // Asking alone must leave the save on disk as it was; the same check follows after declining.
  EXPECT_EQ(read_save()["day"], 4);
  // A click on the title beneath the question does nothing.
  game.ok("click " + centre_of_text(game.dump(), "OPTIONS"));
  // Had the click gone through, the screen would now be "options".
  EXPECT_EQ(game.screen(), "title");
  EXPECT_TRUE(game.shows(question));
  game.press("KEEP MY LEDGER");
  EXPECT_FALSE(game.shows(question));
  EXPECT_EQ(read_save()["day"], 4);
  game.press("BEGIN NEW PRACTICE");
  game.press("REPLACE LEDGER");
  EXPECT_EQ(game.screen(), "tutorial_intro");
  // The new ledger is already on disk while the introduction is still showing.
  EXPECT_EQ(read_save()["day"], 1);
  game.ok("quit");
}

TEST_F(OptionsE2E, NewPracticeWithoutALedgerAsksNothing) {
  GameProcess game(_dir);
  game.press("BEGIN NEW PRACTICE");
  EXPECT_EQ(game.screen(), "tutorial_intro");
  game.ok("quit");
}

TEST_F(OptionsE2E, FocusStaysWhereThePlayerWorks) {
  street::Point door = street::HOUSE_DOORS[1];
  // Places the doctor at the second door, just below the top of the walkable street, so no walking
  // is needed to come within its reach.
  write_save(ledger(1, true, {door.x, street::TOWN_WALK_TOP + 10}).dump());
  GameProcess game(_dir);
  game.press("CONTINUE LEDGER");
  game.press("CLOSE");
  ASSERT_EQ(game.scene()["nearby_house"], 1);
  // Tab puts the street's first button in focus; Space still enters the house.
  game.ok("key tab");
  EXPECT_EQ(focused(game.dump()), "HOW TO PLAY");
  game.ok("key space");
  ASSERT_EQ(game.screen(), "patient");

  // A diagnosis chosen with Enter keeps the focus among the diagnoses.
  for (int i = 0; i < 12 && focused(game.dump()) != "Marsh Fever"; ++i) game.ok("key tab");
  // The loop gives up after 12 tabs so that a lost focus can't hang the test; this check tells the
  // two endings apart.
  ASSERT_EQ(focused(game.dump()), "Marsh Fever");
  game.ok("key enter");
  // One dump serves both checks, so the selection and the focus belong to the same moment.
  Json after = game.dump();
  EXPECT_EQ(after["scene"]["selected_diagnosis"], "Marsh Fever");
  EXPECT_EQ(focused(after), "Marsh Fever");
  game.ok("key tab");
  EXPECT_NE(focused(game.dump()), "BACK TO TOWN");
  game.ok("quit");
}

TEST_F(OptionsE2E, GuidedOverlayLetsNoClickThrough) {
  street::Point door = street::HOUSE_DOORS[0];
  write_save(ledger(1, true, {door.x, street::TOWN_WALK_TOP + 10}).dump());
  GameProcess game(_dir);
  game.press("CONTINUE LEDGER");
  game.press("CLOSE");
  game.ok("key e");
  ASSERT_TRUE(game.shows("GUIDED PATIENT \u2014 MARA BELL"));
  // The treatment is still listed in the dump while covered, so its centre can be found and
  // clicked; the overlay must take that click.
  game.ok("click " + centre_of_text(game.dump(), "Leeches"));
  EXPECT_EQ(game.scene()["selected_treatment"], "");
  EXPECT_TRUE(game.shows("GUIDED PATIENT \u2014 MARA BELL"));
  game.ok("quit");
}

TEST_F(OptionsE2E, QuitOnTheTitleEndsTheGame) {
  GameProcess game(_dir);
  // The button stands in for the quit command that the other tests here send.
  game.press("QUIT");
  EXPECT_TRUE(game.finish());
}

}  // namespace

namespace {

TEST_F(OptionsE2E, KeyCommandRefusesBadArguments) {
  GameProcess game(_dir);
  // In turn: no key at all, an unknown key, a word that is neither down nor up, and one word too
  // many.
  for (const char* bad : {"key", "key nokey", "key l sideways", "key l down now"}) {
    // The default of true makes an answer without "ok" fail the test instead of passing as a
    // refusal.
    Json answer = game.send(bad);
    EXPECT_EQ(answer.value("ok", true), false) << bad;
  }
  // After the refusals the same game must still take well-formed commands.
  game.ok("key l down");
  game.ok("key l up");
  game.ok("quit");
}

}  // namespace
