// The traps of a first hour of play: a saved ledger replaced by one press, the keyboard focus
// thrown back to the top of the screen, Space pressing a button in the street, and clicks going
// through a dialog that covers the screen.
#include "screen_fixture.h"

namespace {

class FirstHour : public ScreenTest {
 protected:
  Json ledger_of_day(int64_t day) {
    Json record = fresh_record();
    record["day"] = day;
    record["tutorial_intro_seen"] = true;
    return record;
  }
  std::string focused_text() const {
    auto* b = dynamic_cast<Button*>(viewport->focus_owner());
    return b ? b->text() : std::string("<nothing>");
  }
  void tab() {
    viewport->push_event(InputEvent::key_event(Key::tab, true));
    viewport->push_event(InputEvent::key_event(Key::tab, false));
    harness.step();
  }
};

constexpr const char* QUESTION_DAY_3 =
    "Begin a new practice? Your ledger of day 3 will be replaced.";

TEST_F(FirstHour, NewPracticeAsksFirstWhenALedgerOfDayTwoOrLaterIsOnDisk) {
  write_save(ledger_of_day(3));
  start();
  click("BEGIN NEW PRACTICE");
  EXPECT_EQ(screen(), "title");
  ASSERT_TRUE(shows(QUESTION_DAY_3)) << all_texts();
  EXPECT_EQ(kind("KEEP MY LEDGER"), "secondary");
  EXPECT_EQ(kind("REPLACE LEDGER"), "danger");
  EXPECT_EQ(read_save()["day"], 3);

  // The safe answer has focus: Enter keeps the ledger.
  EXPECT_EQ(focused_text(), "KEEP MY LEDGER");
  key(Key::enter);
  EXPECT_FALSE(shows(QUESTION_DAY_3));
  EXPECT_EQ(screen(), "title");
  EXPECT_EQ(read_save()["day"], 3);

  // The question covers the title: a click on a title button beside it does nothing.
  click("BEGIN NEW PRACTICE");
  ASSERT_TRUE(shows(QUESTION_DAY_3));
  click_at(button("OPTIONS")->global_rect().center());
  EXPECT_EQ(screen(), "title");
  EXPECT_TRUE(shows(QUESTION_DAY_3));

  // The back key closes the question too.
  back();
  EXPECT_FALSE(shows(QUESTION_DAY_3));
  EXPECT_EQ(read_save()["day"], 3);

  click("BEGIN NEW PRACTICE");
  click("REPLACE LEDGER");
  EXPECT_EQ(screen(), "tutorial_intro");
  EXPECT_EQ(read_save()["day"], 1);
}

TEST_F(FirstHour, NoQuestionWithoutALedgerWorthKeeping) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
  };
  const Case cases[] = {
      {"no ledger", std::nullopt},
      {"a ledger of day 1", ledger_of_day(1).dump()},
      {"an unreadable ledger", std::string("{not json")},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(_dir);
    if (c.file) write_save_text(*c.file);
    restart();
    click("BEGIN NEW PRACTICE");
    EXPECT_EQ(screen(), "tutorial_intro") << c.what;
    EXPECT_EQ(read_save()["day"], 1) << c.what;
  }
}

TEST_F(FirstHour, EnterOnADiagnosisKeepsTheFocusInTheChoices) {
  start_in_town();
  enter(0);
  ASSERT_EQ(screen(), "patient");
  button("Black Swell")->grab_focus();
  key(Key::enter);
  EXPECT_EQ(kind("Black Swell"), "selected");
  EXPECT_EQ(focused_text(), "Black Swell");
  // The arrows go on through the choices, and the next Enter chooses there.
  key(Key::right);
  std::string neighbour = focused_text();
  EXPECT_NE(neighbour, "Black Swell");
  EXPECT_NE(neighbour, "BACK TO TOWN");
  key(Key::enter);
  EXPECT_EQ(kind(neighbour), "selected");
  EXPECT_EQ(focused_text(), neighbour);
  // Likewise for a remedy.
  button("Willow Tonic")->grab_focus();
  key(Key::space);
  EXPECT_EQ(kind("Willow Tonic"), "selected");
  EXPECT_EQ(focused_text(), "Willow Tonic");
}

TEST_F(FirstHour, AClickDoesNotFocusTheChoice) {
  start_in_town();
  enter(0);
  click("Black Swell");
  EXPECT_EQ(kind("Black Swell"), "selected");
  EXPECT_EQ(viewport->focus_owner(), nullptr);
}

// After Tab the street's bar has focus; Space and E still enter the house the doctor stands at.
TEST_F(FirstHour, SpaceAndEEnterTheHouseWhateverHasFocus) {
  start_in_town();
  walk_to(1);
  for (Key enter_key : {Key::space, Key::e}) {
    tab();
    ASSERT_EQ(focused_text(), "HOW TO PLAY");
    key(enter_key);
    EXPECT_EQ(screen(), "patient") << key_name(enter_key);
    EXPECT_EQ(scene_state()["patient_index"], 1) << key_name(enter_key);
    back();
    ASSERT_EQ(screen(), "town");
    ASSERT_EQ(main->nearby_house(), 1);
  }
  // Far from a door, Space with a bar button in focus presses nothing.
  hold_keys({Key::s}, 30);
  ASSERT_EQ(main->nearby_house(), -1);
  tab();
  key(Key::space);
  EXPECT_EQ(screen(), "town");
}

TEST_F(FirstHour, ArrowsWalkAfterTabInsteadOfMovingTheFocus) {
  start_in_town();
  tab();
  ASSERT_EQ(focused_text(), "HOW TO PLAY");
  double x = main->doctor_position().x;
  hold_keys({Key::right}, 20);
  EXPECT_GT(main->doctor_position().x, x);
  EXPECT_EQ(screen(), "town");
  // Enter still presses what Tab reaches.
  tab();
  ASSERT_EQ(focused_text(), "HOW TO PLAY");
  key(Key::enter);
  EXPECT_EQ(screen(), "help");
}

// Under the guided-patient overlay the choices beside its panel do not take clicks.
TEST_F(FirstHour, GuidedOverlayTakesNoClickOutsideItsButton) {
  start_in_town();
  walk_to(0);
  key(Key::e);
  ASSERT_TRUE(shows("GUIDED PATIENT \u2014 MARA BELL"));
  for (const char* beneath : {"Leeches", "BACK TO TOWN", "GIVE TREATMENT"}) {
    ASSERT_NE(button(beneath), nullptr) << beneath;
    click_at(button(beneath)->global_rect().center());
    EXPECT_EQ(screen(), "patient") << beneath;
    EXPECT_EQ(scene_state()["selected_treatment"], "") << beneath;
    EXPECT_TRUE(shows("GUIDED PATIENT \u2014 MARA BELL")) << beneath;
  }
  EXPECT_FALSE(patient(0).resolved_today);
  click("BEGIN EXAMINATION");
  click("Leeches");
  EXPECT_EQ(scene_state()["selected_treatment"], "Leeches");
}

TEST_F(FirstHour, EndOfDayQuestionTakesNoClickOutsideItsButtons) {
  start_in_town();
  click("END DAY");
  ASSERT_NE(button("KEEP WORKING"), nullptr);
  click_at(button("LAB")->global_rect().center());
  EXPECT_EQ(screen(), "town");
  EXPECT_NE(button("KEEP WORKING"), nullptr);
  click("KEEP WORKING");
  EXPECT_EQ(button("KEEP WORKING"), nullptr);
}

}  // namespace
