#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/geometry.h"

// Keys by what they mean, independent of the window backend.
enum class Key {
  unknown,
  a,
  b,
  c,
  d,
  e,
  f,
  g,
  h,
  i,
  j,
  k,
  l,
  m,
  n,
  o,
  p,
  q,
  r,
  s,
  t,
  u,
  v,
  w,
  x,
  y,
  z,
  num0,
  num1,
  num2,
  num3,
  num4,
  num5,
  num6,
  num7,
  num8,
  num9,
  space,
  enter,
  escape,
  tab,
  backspace,
  del,
  left,
  right,
  up,
  down,
  home,
  end,
  f11,
};

// A key by its name, in any case: "a" to "z", "enter", "escape", "tab", "space", "backspace",
// "delete", the four arrows by direction, "home" and "end"; unknown for anything else.
Key key_by_name(std::string_view name);
// key_by_name also reads "0" to "9" and "f11". key_name is the lower-case name it reads back;
// empty for Key::unknown.
std::string key_name(Key key);

enum class MouseButton { none, left, right, middle };

// Gamepad buttons by position, as the window backend's game controller layer names them.
enum class PadButton {
  none,
  south,
  east,
  west,
  north,
  dpad_left,
  dpad_right,
  dpad_up,
  dpad_down,
  start,
  back
};
enum class PadAxis { none, left_x, left_y };

enum class InputType {
  key,
  text,
  mouse_button,
  mouse_motion,
  mouse_wheel,
  pad_button,
  pad_axis,
  action
};

// One input event. Positions are canvas units (the window maps its pointer back to the canvas).
struct InputEvent {
  InputType type = InputType::key;
  bool pressed = false;
  bool echo = false;  // key repeat
  Key key = Key::unknown;
  bool shift = false;
  bool ctrl = false;
  std::string text;  // typed UTF-8 text (InputType::text)
  Vec2 position;
  MouseButton button = MouseButton::none;
  double wheel = 0.0;  // positive scrolls up
  PadButton pad_button = PadButton::none;
  PadAxis axis = PadAxis::none;
  double axis_value = 0.0;  // -1 to 1
  std::string action;       // InputType::action: the action's name
  double strength = 1.0;

  // The input actions this event belongs to, filled in before it is dispatched.
  std::vector<std::string> actions;

  bool is_action(std::string_view name) const;
  bool is_action_pressed(std::string_view name) const {
    return pressed && !echo && is_action(name);
  }
  bool is_action_released(std::string_view name) const { return !pressed && is_action(name); }

  static InputEvent key_event(Key key, bool pressed, bool shift = false);
  static InputEvent text_event(std::string text);
  static InputEvent mouse_button_event(Vec2 position, MouseButton button, bool pressed);
  static InputEvent mouse_motion_event(Vec2 position);
  static InputEvent wheel_event(Vec2 position, double amount);
  static InputEvent pad_button_event(PadButton button, bool pressed);
  static InputEvent pad_axis_event(PadAxis axis, double value);
  static InputEvent action_event(std::string name, bool pressed, double strength = 1.0);
};
