/*
 * Feeds hand-made key, pad button and stick events to an InputMap and checks the actions that come
 * out. Feeding does two things: it updates the map's held state, and it marks the event itself
 * with its actions, so tests ask both. Frame calls matter only for the "just pressed" and "just
 * released" answers, which begin_frame and end_frame bound. A last test checks the lookup of keys
 * by name.
 */
#include <gtest/gtest.h>

#include <utility>

#include "platform/ui/input_event.h"
#include "platform/ui/input_map.h"

namespace {

TEST(InputMap, KeysAndPadButtonsMapToTheGameActions) {
  struct Case {
    InputEvent event;
    const char* action;
  };
  const Case cases[] = {
      {InputEvent::key_event(Key::a, true), "move_left"},
      {InputEvent::key_event(Key::left, true), "move_left"},
      {InputEvent::key_event(Key::d, true), "move_right"},
      {InputEvent::key_event(Key::right, true), "move_right"},
      {InputEvent::key_event(Key::w, true), "move_up"},
      {InputEvent::key_event(Key::up, true), "move_up"},
      {InputEvent::key_event(Key::s, true), "move_down"},
      {InputEvent::key_event(Key::down, true), "move_down"},
      {InputEvent::key_event(Key::e, true), "interact"},
      {InputEvent::key_event(Key::space, true), "interact"},
      {InputEvent::key_event(Key::escape, true), "menu_back"},
      {InputEvent::pad_button_event(PadButton::south, true), "interact"},
      {InputEvent::pad_button_event(PadButton::east, true), "menu_back"},
      {InputEvent::pad_button_event(PadButton::dpad_left, true), "move_left"},
      {InputEvent::pad_button_event(PadButton::dpad_down, true), "move_down"},
  };
  for (const auto& c : cases) {
    // A fresh map for each case, since several inputs share an action and one left held would hide
    // a failure in the next.
    InputMap map;
    // feed writes the matched actions into the event, so it needs a copy that can change. The
    // table's entries are const.
    InputEvent e = c.event;
    map.feed(e);
    EXPECT_TRUE(e.is_action_pressed(c.action)) << c.action;
    EXPECT_TRUE(map.is_action_pressed(c.action)) << c.action;
    EXPECT_DOUBLE_EQ(map.get_action_strength(c.action), 1.0) << c.action;
    InputEvent release = c.event;
    release.pressed = false;
    map.feed(release);
    EXPECT_FALSE(map.is_action_pressed(c.action)) << c.action;
  }
}

TEST(InputMap, ActionStaysHeldWhileAnyOfItsInputsIsDown) {
  InputMap map;
  InputEvent a = InputEvent::key_event(Key::a, true);
  InputEvent left = InputEvent::key_event(Key::left, true);
  map.feed(a);
  map.feed(left);
  InputEvent a_up = InputEvent::key_event(Key::a, false);
  // The left arrow still holds move_left, so letting go of A must not release it. The map has to
  // track inputs one by one and not keep a single flag for the action.
  map.feed(a_up);
  EXPECT_TRUE(map.is_action_pressed("move_left"));
  InputEvent left_up = InputEvent::key_event(Key::left, false);
  map.feed(left_up);
  EXPECT_FALSE(map.is_action_pressed("move_left"));
}

TEST(InputMap, StickStrengthGrowsPastTheDeadZoneAndPicksTheDirection) {
  InputMap map;
  auto push = [&](PadAxis axis, double value) {
    InputEvent e = InputEvent::pad_axis_event(axis, value);
    map.feed(e);
    return e;
  };
  push(PadAxis::left_x, 0.1);  // inside the dead zone
  EXPECT_FALSE(map.is_action_pressed("move_right"));
  InputEvent half = push(PadAxis::left_x, 0.6);
  EXPECT_TRUE(half.is_action("move_right"));
  // Strength is measured from the edge of the dead zone and not from zero. With an edge at 0.2, a
  // linear scale gives (0.6 - 0.2) / (1 - 0.2) = 0.5, and full tilt still gives 1.
  EXPECT_NEAR(map.get_action_strength("move_right"), 0.5, 1e-9);
  EXPECT_FALSE(map.is_action_pressed("move_left"));
  // The stick jumps from right to left with no centred event between, so this one event must both
  // press move_left and release move_right.
  push(PadAxis::left_x, -1.0);
  EXPECT_DOUBLE_EQ(map.get_action_strength("move_left"), 1.0);
  EXPECT_FALSE(map.is_action_pressed("move_right"));
  // The first action counts as negative and the second as positive: 0 - 1 = -1.
  EXPECT_DOUBLE_EQ(map.get_axis("move_left", "move_right"), -1.0);
  InputEvent centre = push(PadAxis::left_x, 0.0);
  // A centred stick points nowhere, yet its event must carry the release of the direction held
  // before.
  EXPECT_TRUE(centre.is_action_released("move_left"));
  EXPECT_FALSE(map.is_action_pressed("move_left"));
  // Positive y is down, as on the canvas.
  push(PadAxis::left_y, 1.0);
  EXPECT_TRUE(map.is_action_pressed("move_down"));
}

TEST(InputMap, JustPressedLastsForTheFrameThatFirstSeesIt) {
  InputMap map;
  // Pressed between frames (as automation does): counts for the next frame.
  map.set_action("interact", true);
  map.begin_frame();
  EXPECT_TRUE(map.is_action_just_pressed("interact"));
  map.end_frame();
  // The first end_frame has retired the press, so from here the action is held but no longer new.
  map.begin_frame();
  EXPECT_FALSE(map.is_action_just_pressed("interact"));
  EXPECT_TRUE(map.is_action_pressed("interact"));
  // Released during a frame's input: counts for that frame.
  map.set_action("interact", false);
  // Asked before end_frame, since the release came after this frame had begun and shows at once.
  EXPECT_TRUE(map.is_action_just_released("interact"));
  map.end_frame();
  map.begin_frame();
  EXPECT_FALSE(map.is_action_just_released("interact"));
  // An unknown action is refused with false and not created.
  EXPECT_FALSE(map.set_action("no_such_action", true));
}

TEST(InputMap, KeyRepeatDoesNotCountAsANewPress) {
  InputMap map;
  InputEvent e = InputEvent::key_event(Key::e, true);
  // No first press is fed before the repeat, so the checks show that an echo alone neither holds
  // the action nor marks the event as a press.
  e.echo = true;
  map.feed(e);
  EXPECT_FALSE(map.is_action_pressed("interact"));
  EXPECT_FALSE(e.is_action_pressed("interact"));
}

}  // namespace

// Automation and the page name keys as people type them.
TEST(KeyNames, AnyCaseNamesOneKey) {
  const std::pair<const char*, Key> cases[] = {
      {"escape", Key::escape}, {"ESCAPE", Key::escape}, {"Enter", Key::enter},
      {"A", Key::a},           {"z", Key::z},           {"Left", Key::left},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(key_by_name(name), key) << name;
  // Names must match whole: "aa" is not taken for "a", nor "esc" for "escape". Empty and non-ASCII
  // names also give Key::unknown.
  for (const char* unknown : {"", "esc", "aa", "F13", "é"}) {
    EXPECT_EQ(key_by_name(unknown), Key::unknown) << unknown;
  }
}
