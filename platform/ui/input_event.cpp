/*
 * Translates between keys and their names, and builds input events of each type. The factories
 * start from a default event and fill in just the fields their type uses, leaving `actions` empty.
 * InputMap::annotate adds the action names later for keys, pad buttons and pad axes, and is_action
 * then reads them. The two name tables must stay in step, or a name written by key_name could not
 * be read back.
 */
#include "platform/ui/input_event.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

Key key_by_name(std::string_view typed) {
  // Names are matched in any case: "escape", "Escape" and "ESCAPE" are one key.
  std::string lower(typed);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes beyond ASCII can have as plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view name = lower;
  static const std::pair<std::string_view, Key> named[] = {
      {"enter", Key::enter}, {"escape", Key::escape},       {"tab", Key::tab},
      {"space", Key::space}, {"backspace", Key::backspace}, {"delete", Key::del},
      {"left", Key::left},   {"right", Key::right},         {"up", Key::up},
      {"down", Key::down},   {"home", Key::home},           {"end", Key::end},
      {"f11", Key::f11},
  };
  for (const auto& [text, key] : named) {
    if (text == name) return key;
  }
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
    // Relies on the letters standing next to each other in Key, in alphabetical order: "c" is
    // Key::a + 2. The digits below depend on the same from num0 to num9.
    return static_cast<Key>(static_cast<int>(Key::a) + (name[0] - 'a'));
  }
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    return static_cast<Key>(static_cast<int>(Key::num0) + (name[0] - '0'));
  }
  return Key::unknown;
}

std::string key_name(Key key) {
  int k = static_cast<int>(key);
  if (key >= Key::a && key <= Key::z)
    return std::string(1, static_cast<char>('a' + (k - static_cast<int>(Key::a))));
  if (key >= Key::num0 && key <= Key::num9) {
    return std::string(1, static_cast<char>('0' + (k - static_cast<int>(Key::num0))));
  }
  static const std::pair<Key, std::string_view> named[] = {
      {Key::enter, "enter"}, {Key::escape, "escape"},       {Key::tab, "tab"},
      {Key::space, "space"}, {Key::backspace, "backspace"}, {Key::del, "delete"},
      {Key::left, "left"},   {Key::right, "right"},         {Key::up, "up"},
      {Key::down, "down"},   {Key::home, "home"},           {Key::end, "end"},
      {Key::f11, "f11"},
  };
  for (const auto& [k2, text] : named) {
    if (k2 == key) return std::string(text);
  }
  // Reached by Key::unknown, which is in neither range nor in the table.
  return {};
}

bool InputEvent::is_action(std::string_view name) const {
  // An action event carries its own name and ignores the list; other types match through the list,
  // so they match nothing before it is filled.
  if (type == InputType::action) return action == name;
  return std::find(actions.begin(), actions.end(), name) != actions.end();
}

// `echo` and `ctrl` keep their false defaults; a caller that needs them sets them on the result.
InputEvent InputEvent::key_event(Key key, bool pressed, bool shift) {
  InputEvent e;
  e.type = InputType::key;
  e.key = key;
  e.pressed = pressed;
  e.shift = shift;
  return e;
}

InputEvent InputEvent::text_event(std::string text) {
  InputEvent e;
  e.type = InputType::text;
  // Text has no release, so the event counts as pressed.
  e.pressed = true;
  e.text = std::move(text);
  return e;
}

InputEvent InputEvent::mouse_button_event(Vec2 position, MouseButton button, bool pressed) {
  InputEvent e;
  e.type = InputType::mouse_button;
  e.position = position;
  e.button = button;
  e.pressed = pressed;
  return e;
}

InputEvent InputEvent::mouse_motion_event(Vec2 position) {
  InputEvent e;
  e.type = InputType::mouse_motion;
  e.position = position;
  return e;
}

InputEvent InputEvent::wheel_event(Vec2 position, double amount) {
  InputEvent e;
  e.type = InputType::mouse_wheel;
  e.position = position;
  e.wheel = amount;
  return e;
}

InputEvent InputEvent::pad_button_event(PadButton button, bool pressed) {
  InputEvent e;
  e.type = InputType::pad_button;
  e.pad_button = button;
  e.pressed = pressed;
  return e;
}

// `pressed` stays false here; annotate sets it once the value passes the dead zone of a bound
// action.
InputEvent InputEvent::pad_axis_event(PadAxis axis, double value) {
  InputEvent e;
  e.type = InputType::pad_axis;
  e.axis = axis;
  e.axis_value = value;
  return e;
}

InputEvent InputEvent::action_event(std::string name, bool pressed, double strength) {
  InputEvent e;
  e.type = InputType::action;
  e.action = std::move(name);
  e.pressed = pressed;
  // A release has strength 0, whatever the caller passed.
  e.strength = pressed ? strength : 0.0;
  return e;
}
