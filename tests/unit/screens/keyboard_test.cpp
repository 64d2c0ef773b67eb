// A whole first day with the keyboard alone: Tab to reach a button, Enter to press it, the
// arrows to walk, E to enter a house and Escape to go back.
#include "screen_fixture.h"

namespace {

class Keyboard : public ScreenTest {
 protected:
  // Tabs (forward, or backward with shift) until the button reading `text` has focus, then
  // presses it with Enter.
  void press_by_keys(const std::string& text, bool backward = false) {
    for (int i = 0; i < 40; ++i) {
      auto* focused = dynamic_cast<Button*>(viewport->focus_owner());
      if (focused && focused->text() == text) {
        key(Key::enter);
        return;
      }
      viewport->push_event(InputEvent::key_event(Key::tab, true, backward));
      viewport->push_event(InputEvent::key_event(Key::tab, false, backward));
      harness.step();
    }
    ADD_FAILURE() << "Tab never reaches \"" << text << "\" on " << screen();
  }
};

TEST_F(Keyboard, FirstDayWithoutThePointer) {
  start();
  press_by_keys("BEGIN NEW PRACTICE");
  ASSERT_EQ(screen(), "tutorial_intro");
  press_by_keys("START FIRST ROUND");
  ASSERT_EQ(screen(), "town");
  ASSERT_NE(button("CLOSE"), nullptr);
  press_by_keys("CLOSE", true);
  ASSERT_EQ(button("CLOSE"), nullptr);

  hold_keys({Key::up}, 40);
  viewport->push_event(InputEvent::key_event(Key::left, true));
  ASSERT_TRUE(harness.step_until([&] { return main->nearby_house() == 0; }, 600));
  viewport->push_event(InputEvent::key_event(Key::left, false));
  key(Key::space);
  ASSERT_EQ(screen(), "patient");
  press_by_keys("BEGIN EXAMINATION", true);
  EXPECT_TRUE(practice().state.tutorial_patient_seen);
  press_by_keys("Black Swell");
  press_by_keys("Cool Compress");
  EXPECT_EQ(kind("Black Swell"), "selected");
  EXPECT_EQ(kind("Cool Compress"), "selected");
  press_by_keys("GIVE TREATMENT", true);
  EXPECT_TRUE(patient(0).resolved_today);

  back();
  ASSERT_EQ(screen(), "town");
  press_by_keys("END DAY");
  press_by_keys("END DAY ANYWAY");
  ASSERT_EQ(screen(), "report");
  press_by_keys("BEGIN ROUNDS");
  EXPECT_EQ(screen(), "town");
  EXPECT_EQ(practice().state.day, 2);
}

// Space both enters a house and presses buttons: with nothing focused in the street it must
// enter, not press a button that lost its focus on the rebuild.
TEST_F(Keyboard, SpaceEntersAHouseAfterTheNoticeIsClosedByKeys) {
  start_new_practice();
  click("START FIRST ROUND");
  press_by_keys("CLOSE", true);
  ASSERT_EQ(viewport->focus_owner(), nullptr);
  walk_to(1);
  key(Key::space);
  EXPECT_EQ(screen(), "patient");
}

}  // namespace

namespace {

// Every button Tab reaches, starting from the focused one, until the focus comes round again.
std::vector<std::string> tab_cycle(Viewport& viewport, TreeHarness& harness) {
  std::vector<std::string> seen;
  for (int i = 0; i < 60; ++i) {
    auto* focused = dynamic_cast<Button*>(viewport.focus_owner());
    std::string text = focused ? focused->text() : "";
    if (!seen.empty() && text == seen.front()) break;
    seen.push_back(text);
    viewport.push_event(InputEvent::key_event(Key::tab, true));
    viewport.push_event(InputEvent::key_event(Key::tab, false));
    harness.step();
  }
  return seen;
}

TEST_F(Keyboard, TabStaysAmongTheButtonsOfAnOverlay) {
  start();
  press_by_keys("BEGIN NEW PRACTICE");
  press_by_keys("START FIRST ROUND");
  // The first-round notice over the town: only CLOSE takes focus, though LAB is still clickable.
  EXPECT_EQ(tab_cycle(*viewport, harness), std::vector<std::string>{"CLOSE"});
  key(Key::enter);
  ASSERT_EQ(button("CLOSE"), nullptr);
  click("END DAY");
  EXPECT_EQ(tab_cycle(*viewport, harness),
            (std::vector<std::string>{"KEEP WORKING", "END DAY ANYWAY"}));
  click("KEEP WORKING");
  click("LAB");
  EXPECT_EQ(screen(), "lab");
}

}  // namespace
