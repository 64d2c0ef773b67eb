// The title screen, a new practice and continuing the saved ledger.
#include <sys/stat.h>

#include "screen_fixture.h"

namespace {

using TitleScreen = ScreenTest;

// The buttons are compared as one ordered list of text and kind, so an extra button, a missing one
// or a changed order fails, and so would an offer to continue.
TEST_F(TitleScreen, WithoutASaveOffersOnlyANewPractice) {
  start();
  EXPECT_TRUE(shows("RAVELMOOR"));
  EXPECT_TRUE(shows("A VYR GAME \u2022 FIRST PLAYABLE"));
  EXPECT_TRUE(
      shows("Go house to house, read the symptoms, choose a diagnosis and treatment, then "
            "live with the consequences the next morning."));
  EXPECT_TRUE(shows(
      "Fictional illnesses and remedies. Designed as a strategy game, not medical guidance."));
  EXPECT_TRUE(shows("v0.1.6"));
  using Buttons = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(buttons(), (Buttons{{"BEGIN NEW PRACTICE", "primary"},
                                {"OPTIONS", "secondary"},
                                {"QUIT", "secondary"}}));
  // No top bar on the title.
  EXPECT_FALSE(shows_containing("DAY "));
  EXPECT_FALSE(scene_state()["has_practice"].get<bool>());
}

// With no practice there is nowhere to go back to. The action must not start one either, neither
// in memory nor as a file.
TEST_F(TitleScreen, BackActionWithoutAPracticeDoesNothing) {
  start();
  back();
  EXPECT_EQ(screen(), "title");
  EXPECT_FALSE(practice().active);
  EXPECT_NE(button("BEGIN NEW PRACTICE"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(save_path()));
}

// The offer depends on the file being there, not on what it holds. Reading is left until the
// button is pressed, and a ledger that cannot be read is dealt with then.
TEST_F(TitleScreen, ContinueIsOfferedForAnySaveFileEvenAnEmptyOne) {
  write_save_text("");
  start();
  using Buttons = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(buttons(), (Buttons{{"BEGIN NEW PRACTICE", "primary"},
                                {"CONTINUE LEDGER", "secondary"},
                                {"OPTIONS", "secondary"},
                                {"QUIT", "secondary"}}));
  // Right under the first button.
  Rect first = button("BEGIN NEW PRACTICE")->global_rect();
  Rect second = button("CONTINUE LEDGER")->global_rect();
  EXPECT_GT(second.y, first.y);
  EXPECT_LT(second.y - first.bottom(), 40.0);
}

// Checks the new practice twice, in memory and in the file, while the introduction is still open.
// A player who quits at this point therefore finds a ledger to continue.
TEST_F(TitleScreen, NewPracticeIsSavedAtOnceAndOpensTheTutorial) {
  start_new_practice();
  const Practice& p = practice();
  ASSERT_TRUE(p.active);
  EXPECT_EQ(p.state.day, 1);
  EXPECT_EQ(p.state.coins, 28);
  ASSERT_EQ(p.patients.size(), 4u);
  EXPECT_EQ(p.patients[0].name, "Mara Bell");
  EXPECT_TRUE(p.patients[0].tutorial_case);
  EXPECT_EQ(main->doctor_position().x, 560.0);
  EXPECT_EQ(main->doctor_position().y, 604.0);
  Json saved = read_save();
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["day"], 1);
  // Still false in the file, as the introduction has not been left yet.
  EXPECT_EQ(saved["tutorial_intro_seen"], false);
  EXPECT_EQ(saved["patients"].size(), 4u);
  EXPECT_TRUE(shows("YOUR FIRST MORNING"));
  EXPECT_TRUE(shows("Briar Lane is your guided tutorial patient. Follow the gold marker first."));
  EXPECT_EQ(kind("START FIRST ROUND"), "primary");
}

// Once the player has said so (tests/unit/screens/first_hour_test.cpp has the question).
TEST_F(TitleScreen, NewPracticeReplacesASavedOneOnceConfirmed) {
  // Day 9 and 300 crowns differ from the opening values of 1 and 28, so the file shows plainly
  // which of the two ledgers it holds.
  Json old = fresh_record();
  old["day"] = 9;
  old["coins"] = 300;
  write_save(old);
  start();
  click("BEGIN NEW PRACTICE");
  click("REPLACE LEDGER");
  ASSERT_EQ(screen(), "tutorial_intro");
  EXPECT_EQ(read_save()["day"], 1);
  EXPECT_EQ(read_save()["coins"], 28);
}

// Takes a saved ledger through the title screen into the town. The crowns written as 41.0 show as
// 41, whereas the position keeps its fraction, 300.5.
TEST_F(TitleScreen, ContinueRestoresTheLedgerInTheTown) {
  Json record = fresh_record();
  record["day"] = 5;
  record["coins"] = 41.0;  // whole numbers even when written with a fraction
  record["tutorial_intro_seen"] = true;
  record["doctor_position"] = Json::array({300.5, 520.0});
  write_save(record);
  start();
  click("CONTINUE LEDGER");
  EXPECT_EQ(screen(), "town");
  EXPECT_TRUE(shows("Your ledger and patient notes have been restored."));
  EXPECT_TRUE(shows("DAY 5     CROWNS 41     INFECTION 18%     POP. 48     REP. 0"));
  EXPECT_EQ(main->doctor_position().x, 300.5);
  EXPECT_EQ(main->doctor_position().y, 520.0);
  // The notice about the restored ledger lies over the town, so closing it leaves the same screen
  // without the text.
  click("CLOSE");
  EXPECT_EQ(screen(), "town");
  EXPECT_FALSE(shows("Your ledger and patient notes have been restored."));
}

TEST_F(TitleScreen, ContinueNeverShowsTheTutorialAgain) {
  // Even a ledger whose introduction was never left by its button goes to the town.
  Json record = fresh_record();
  // Guards the premise: if the fresh record had this flag set, reaching the town would prove
  // nothing.
  ASSERT_EQ(record["tutorial_intro_seen"], false);
  write_save(record);
  start();
  click("CONTINUE LEDGER");
  EXPECT_EQ(screen(), "town");
}

// Loads a ledger kept among the test fixtures, copied into the save's place as text, so it is read
// just as a player's file would be.
TEST_F(TitleScreen, OlderSaveLoadsWithoutTheTutorial) {
  std::ifstream in(std::string(RAVELMOOR_SOURCE_DIR) + "/tests/fixtures/game/older_save.json");
  std::stringstream text;
  text << in.rdbuf();
  write_save_text(text.str());
  start();
  click("CONTINUE LEDGER");
  ASSERT_EQ(screen(), "town");
  click("CLOSE");
  // Days and counters written with fractions show as whole numbers.
  EXPECT_TRUE(shows_containing("DAY 4     CROWNS 31")) << all_texts();
  // The guided marker is part of the tutorial, which must not reappear for a ledger like this one.
  EXPECT_FALSE(shows("\u25bc GUIDED FIRST PATIENT"));
  EXPECT_EQ(main->doctor_position().x, 560.0);
  EXPECT_EQ(main->doctor_position().y, 604.0);
}

// Every unreadable ledger starts a new practice in its place, with no error shown.
TEST_F(TitleScreen, UnreadableSaveBeginsANewPractice) {
  // A ledger needs exactly four patients. These three records are otherwise complete, so the
  // patient list alone makes them unreadable.
  Json three = fresh_record();
  three["patients"].erase(3);
  Json five = fresh_record();
  five["patients"].push_back(five["patients"][0]);
  Json no_patients = fresh_record();
  no_patients.erase("patients");
  // The binary case gives its length, 11, because the text holds a zero byte: four odd bytes and
  // the seven letters of "garbage". Without the length the string would end before that zero byte,
  // after two characters.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not json", "{\"day\": 3, \"patients\": ["},
      {"array", "[1, 2, 3]"},
      {"no patients", no_patients.dump()},
      {"three patients", three.dump()},
      {"five patients", five.dump()},
      {"patients not a list", "{\"day\": 2, \"patients\": \"four\"}"},
      {"binary", std::string("\xff\xfe\x00\x01garbage", 11)},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    write_save_text(text);
    // The title has to be built anew to see the file just written. Each pass also overwrites the
    // good ledger that the pass before it left behind.
    restart();
    ASSERT_NE(button("CONTINUE LEDGER"), nullptr);
    click("CONTINUE LEDGER");
    EXPECT_EQ(screen(), "tutorial_intro");
    EXPECT_FALSE(shows_containing("restored"));
    EXPECT_EQ(practice().state.day, 1);
    EXPECT_EQ(practice().patients.size(), 4u);
    // The unreadable text is gone from the disk too: the new practice was saved over it at once.
    Json saved = read_save();
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["patients"].size(), 4u);
    EXPECT_EQ(saved["day"], 1);
  }
}

// A save that is not a regular file, or far too long, is an unreadable ledger like any other.
TEST_F(TitleScreen, SaveThatIsNoRegularFileOrTooLongBeginsANewPractice) {
  // Opening a pipe that nobody writes to can wait for ever, and /dev/zero has no end. Reading
  // either like a plain file would hang the game rather than fail.
  for (const char* what : {"fifo", "symlink to /dev/zero", "oversized"}) {
    SCOPED_TRACE(what);
    // Cleared for every pass, because the pipe and the link cannot be made where a file already
    // exists.
    std::filesystem::remove_all(_dir);
    std::filesystem::create_directories(_dir);
    if (std::string(what) == "fifo") {
      ASSERT_EQ(::mkfifo(save_path().c_str(), 0600), 0);
    } else if (std::string(what) == "oversized") {
      std::string text = fresh_record().dump();
      // The record itself is valid, and spaces after it are allowed in JSON. The padding alone
      // takes it over the limit, so its length is the one reason to refuse it.
      write_save_text(text + std::string(static_cast<std::size_t>(MAX_SAVE_BYTES), ' '));
    } else {
      std::filesystem::create_symlink("/dev/zero", save_path());
    }
    restart();
    ASSERT_NE(button("CONTINUE LEDGER"), nullptr);
    click("CONTINUE LEDGER");
    EXPECT_EQ(screen(), "tutorial_intro");
    EXPECT_FALSE(shows_containing("restored"));
    EXPECT_EQ(practice().state.day, 1);
    // Reading an object back shows that an ordinary ledger now stands where the pipe, link or long
    // file was.
    Json saved = read_save();
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved["patients"].size(), 4u);
  }
}

// A save that cannot be written is skipped; the practice in memory plays on, and SAVE LEDGER
// tells the player the ledger was not saved.
TEST_F(TitleScreen, UnwritableSavePlaysOnInMemory) {
  // A folder counts as something to continue, so the button is offered, but it can be neither read
  // as a ledger nor written as one.
  std::filesystem::create_directories(save_path());  // a folder where the file should be
  start();
  click("CONTINUE LEDGER");
  ASSERT_EQ(screen(), "tutorial_intro");
  click("START FIRST ROUND");
  click("CLOSE");
  click("END DAY");
  click("END DAY ANYWAY");
  EXPECT_EQ(screen(), "report");
  EXPECT_EQ(practice().state.day, 2);
  // The failed saves must leave whatever is in the way untouched, and the day moves on to 2 all
  // the same.
  EXPECT_TRUE(std::filesystem::is_directory(save_path()));

  click("BEGIN ROUNDS");
  click("HOME");
  click("SAVE LEDGER");
  // Here the player has asked for the save, so its failure is told, and the message of success
  // must not appear beside it.
  EXPECT_TRUE(shows("The ledger could not be saved. Your practice goes on, but it is not on disk."))
      << all_texts();
  EXPECT_FALSE(shows("Ledger saved."));
  click("CLOSE");
  EXPECT_EQ(screen(), "home");
  // Closing the notice returns to the home screen with the practice as it was, still on day 2.
  EXPECT_EQ(practice().state.day, 2);
  EXPECT_TRUE(std::filesystem::is_directory(save_path()));
}

// A save with fields of the wrong type loads without crashing and shows something sane.
TEST_F(TitleScreen, WrongTypedSaveDoesNotBreakTheScreens) {
  // Each wrong field belongs to something the test then shows: names and position in the town,
  // research in the lab, and the symptoms and severity in the rooms of houses 1 and 2.
  Json record = fresh_record();
  record["day"] = "three";
  record["coins"] = Json::array();
  record["doctor_position"] = "here";
  record["research"] = 7;
  record["patients"][0]["name"] = 12;
  record["patients"][1]["symptoms"] = "cough";
  record["patients"][2]["severity"] = 1e300;
  write_save(record);
  start();
  click("CONTINUE LEDGER");
  ASSERT_EQ(screen(), "town");
  click("CLOSE");
  click("LAB");
  EXPECT_EQ(screen(), "lab");
  click("BACK TO TOWN");
  enter(1);
  EXPECT_EQ(screen(), "patient");
  back();
  enter(2);
  EXPECT_EQ(screen(), "patient");
}

}  // namespace
