#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/input_event.h"

// Named input actions and their state. Keys and gamepad buttons count fully; a stick axis counts
// by how far it is pushed past the dead zone. Every raw event updates the state, whether or not
// a control used it, so the game can poll movement while a button has focus.
class InputMap {
 public:
  // The game's actions (move_*, interact, menu_back) and the controls' ui_* actions, bound to the
  // keyboard and a gamepad.
  InputMap();

  void add_action(const std::string& name, double deadzone = 0.2);
  bool has_action(std::string_view name) const;
  void bind_key(const std::string& action, Key key);
  // Replaces the keys of an action (rebinding). A key taken away no longer holds it down.
  void set_keys(const std::string& action, std::vector<Key> keys);
  std::vector<Key> keys_of(std::string_view action) const;
  void bind_pad_button(const std::string& action, PadButton button);
  // direction -1 binds the negative half of the axis, +1 the positive half.
  void bind_pad_axis(const std::string& action, PadAxis axis, int direction);

  // Lists in the event the actions it belongs to.
  void annotate(InputEvent& event) const;
  // Updates the action states from a raw event.
  void update(const InputEvent& event);
  void feed(InputEvent& event) {
    annotate(event);
    update(event);
  }
  // Presses or releases an action directly (automation). Unknown names are refused.
  bool set_action(std::string_view name, bool pressed, double strength = 1.0);
  void release_all();

  bool is_action_pressed(std::string_view name) const;
  double get_action_strength(std::string_view name) const;
  // Pressed or released since the frame began (events that arrive between frames count for the
  // next one).
  bool is_action_just_pressed(std::string_view name) const;
  bool is_action_just_released(std::string_view name) const;
  // Strength of the positive action less that of the negative one.
  double get_axis(std::string_view negative, std::string_view positive) const;

  void begin_frame();
  void end_frame() { _in_frame = false; }

 private:
  struct Action {
    double deadzone = 0.2;
    std::vector<Key> keys;
    std::vector<PadButton> pad_buttons;
    std::vector<std::pair<PadAxis, int>> axes;
    std::map<std::string, double> sources;  // what holds it down, and how strongly
    bool just_pressed = false;
    bool just_released = false;
    bool early_pressed = false;
    bool early_released = false;
  };
  void _set_source(Action& action, const std::string& source, double strength);
  Action* _find(std::string_view name);
  const Action* _find(std::string_view name) const;
  static double _strength(const Action& action);
  static double _axis_strength(const Action& action, PadAxis axis, int direction, double value);

  std::map<std::string, Action, std::less<>> _actions;
  bool _in_frame = false;
};
