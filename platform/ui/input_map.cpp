/*
 * Maps keys, pad buttons and stick axes to named actions and tracks which actions are held. For
 * each event, annotate writes the matching action names into it, and update records the device as
 * a source of those actions. An action is held while it has at least one source, and its strength
 * is that of the strongest. All changes go through _set_source, which notes when an action starts
 * or stops being held; begin_frame makes the changes noted between frames visible to the
 * just-pressed and just-released queries.
 */
#include "platform/ui/input_map.h"

#include <algorithm>
#include <cmath>

InputMap::InputMap() {
  struct Binding {
    const char* action;
    std::vector<Key> keys;
    std::vector<PadButton> buttons;
    PadAxis axis;
    int direction;
  };
  // A key may serve several actions: space is both interact and ui_accept, and the left arrow both
  // move_left and ui_left, so one event can carry more than one name.
  const Binding defaults[] = {
      {"move_left", {Key::a, Key::left}, {PadButton::dpad_left}, PadAxis::left_x, -1},
      {"move_right", {Key::d, Key::right}, {PadButton::dpad_right}, PadAxis::left_x, 1},
      {"move_up", {Key::w, Key::up}, {PadButton::dpad_up}, PadAxis::left_y, -1},
      {"move_down", {Key::s, Key::down}, {PadButton::dpad_down}, PadAxis::left_y, 1},
      {"interact", {Key::e, Key::space}, {PadButton::south}, PadAxis::none, 0},
      {"menu_back", {Key::escape}, {PadButton::east}, PadAxis::none, 0},
      // Focus movement and activation for the controls.
      {"ui_accept", {Key::enter, Key::space}, {PadButton::south}, PadAxis::none, 0},
      {"ui_cancel", {Key::escape}, {PadButton::east}, PadAxis::none, 0},
      {"ui_focus_next", {Key::tab}, {}, PadAxis::none, 0},
      {"ui_left", {Key::left}, {PadButton::dpad_left}, PadAxis::none, 0},
      {"ui_right", {Key::right}, {PadButton::dpad_right}, PadAxis::none, 0},
      {"ui_up", {Key::up}, {PadButton::dpad_up}, PadAxis::none, 0},
      {"ui_down", {Key::down}, {PadButton::dpad_down}, PadAxis::none, 0},
  };
  for (const auto& b : defaults) {
    add_action(b.action);
    for (Key k : b.keys) bind_key(b.action, k);
    for (PadButton p : b.buttons) bind_pad_button(b.action, p);
    if (b.axis != PadAxis::none) bind_pad_axis(b.action, b.axis, b.direction);
  }
}

void InputMap::add_action(const std::string& name, double deadzone) {
  // Creates the action if it is new; for an existing one just the dead zone changes and the
  // bindings stay. The bind functions create unknown actions in the same way.
  _actions[name].deadzone = deadzone;
}

bool InputMap::has_action(std::string_view name) const {
  return _find(name) != nullptr;
}

void InputMap::bind_key(const std::string& action, Key key) {
  _actions[action].keys.push_back(key);
}

void InputMap::set_keys(const std::string& action, std::vector<Key> keys) {
  Action& a = _actions[action];
  // A held key that loses its binding is released here, since update ignores keys that are not
  // bound and would never see it come up. Must run before the new list replaces the old.
  for (Key old : a.keys) {
    if (std::find(keys.begin(), keys.end(), old) == keys.end()) {
      _set_source(a, "key" + std::to_string(static_cast<int>(old)), 0.0);
    }
  }
  a.keys = std::move(keys);
}

std::vector<Key> InputMap::keys_of(std::string_view action) const {
  const Action* a = _find(action);
  return a ? a->keys : std::vector<Key>{};
}

void InputMap::bind_pad_button(const std::string& action, PadButton button) {
  _actions[action].pad_buttons.push_back(button);
}

void InputMap::bind_pad_axis(const std::string& action, PadAxis axis, int direction) {
  // Stored as exactly -1 or 1, because the sign is later multiplied with the axis value; 0 counts
  // as 1.
  _actions[action].axes.emplace_back(axis, direction < 0 ? -1 : 1);
}

InputMap::Action* InputMap::_find(std::string_view name) {
  auto it = _actions.find(name);
  return it == _actions.end() ? nullptr : &it->second;
}

const InputMap::Action* InputMap::_find(std::string_view name) const {
  auto it = _actions.find(name);
  return it == _actions.end() ? nullptr : &it->second;
}

double InputMap::_strength(const Action& action) {
  double s = 0.0;
  // The strongest source counts, not the sum: a key at 1 and a stick at 0.4 give 1. Without
  // sources the result is 0.
  for (const auto& [source, value] : action.sources) s = std::max(s, value);
  return std::min(s, 1.0);
}

void InputMap::_set_source(Action& action, const std::string& source, double strength) {
  // Compares the action as a whole before and after. A second key pressed while the first is held
  // raises no new press, and letting go of one of them raises no release.
  bool was = _strength(action) > 0.0;
  if (strength > 0.0) {
    action.sources[source] = strength;
  } else {
    action.sources.erase(source);
  }
  bool now = _strength(action) > 0.0;
  if (was == now) return;
  // During a frame the change shows at once; outside it waits in the early flags for begin_frame.
  // Press and release have separate flags, so a tap that starts and ends between two frames still
  // shows as both.
  bool& flag = now ? (_in_frame ? action.just_pressed : action.early_pressed)
                   : (_in_frame ? action.just_released : action.early_released);
  flag = true;
}

double InputMap::_axis_strength(const Action& action, PadAxis axis, int direction, double value) {
  (void)axis;
  // With a dead zone of 0.2 and direction -1, a value of -0.6 lies 0.6 along and gives (0.6 - 0.2)
  // / 0.8 = 0.5. A push the other way is negative and gives 0.
  double along = value * direction;
  // Rescaled past the dead zone so a full push is 1 and the edge of the zone is 0.
  return along > action.deadzone
             ? std::min(1.0, (along - action.deadzone) / (1.0 - action.deadzone))
             : 0.0;
}

// Appends to the event's list without clearing it, so a second call would add the names twice.
// Call it before update for the same event, because the axis case reads the sources as they were.
void InputMap::annotate(InputEvent& event) const {
  for (const auto& [name, action] : _actions) {
    bool belongs = false;
    switch (event.type) {
      case InputType::key:
        belongs = std::find(action.keys.begin(), action.keys.end(), event.key) != action.keys.end();
        break;
      case InputType::pad_button:
        belongs = std::find(action.pad_buttons.begin(), action.pad_buttons.end(),
                            event.pad_button) != action.pad_buttons.end();
        break;
      case InputType::pad_axis:
        for (auto [axis, direction] : action.axes) {
          if (axis != event.axis) continue;
          // A stick coming back to rest has strength 0 but must still belong to the action it
          // releases. `pressed` is then not set here, so the event reads as a release.
          bool held = action.sources.count("axis" + std::to_string(static_cast<int>(axis))) > 0;
          double strength = _axis_strength(action, axis, direction, event.axis_value);
          belongs = belongs || strength > 0.0 || held;
          if (strength > 0.0) event.pressed = true;
        }
        break;
      default:
        break;
    }
    if (belongs) event.actions.push_back(name);
  }
}

void InputMap::update(const InputEvent& event) {
  for (auto& [name, action] : _actions) {
    switch (event.type) {
      case InputType::key:
        // Key repeats change nothing, as the key is already recorded from its first press.
        if (event.echo ||
            std::find(action.keys.begin(), action.keys.end(), event.key) == action.keys.end()) {
          break;
        }
        // Each key is a source of its own, named by its number. set_keys builds the same name, so
        // the two must change together.
        _set_source(action, "key" + std::to_string(static_cast<int>(event.key)),
                    event.pressed ? 1.0 : 0.0);
        break;
      case InputType::pad_button:
        if (std::find(action.pad_buttons.begin(), action.pad_buttons.end(), event.pad_button) ==
            action.pad_buttons.end()) {
          break;
        }
        _set_source(action, "pad" + std::to_string(static_cast<int>(event.pad_button)),
                    event.pressed ? 1.0 : 0.0);
        break;
      case InputType::pad_axis:
        for (auto [axis, direction] : action.axes) {
          if (axis != event.axis) continue;
          // Runs for both directions of the axis: swinging the stick from right to left drops the
          // source of move_right and sets that of move_left.
          _set_source(action, "axis" + std::to_string(static_cast<int>(axis)),
                      _axis_strength(action, axis, direction, event.axis_value));
        }
        break;
      default:
        break;
    }
  }
}

bool InputMap::set_action(std::string_view name, bool pressed, double strength) {
  Action* action = _find(name);
  // Unlike the bind functions, an unknown name is refused rather than created.
  if (!action) return false;
  // A source beside the devices: releasing it leaves the action held if a key is still down.
  // Pressing with strength 0 amounts to a release.
  _set_source(*action, "direct", pressed ? std::clamp(strength, 0.0, 1.0) : 0.0);
  return true;
}

void InputMap::release_all() {
  for (auto& [name, action] : _actions) {
    for (auto it = action.sources.begin(); it != action.sources.end();) {
      // Strength 0 erases the entry, which would invalidate an iterator still on it, so the name
      // is copied and the iterator moved on first.
      std::string source = it->first;
      ++it;
      _set_source(action, source, 0.0);
    }
  }
}

bool InputMap::is_action_pressed(std::string_view name) const {
  const Action* a = _find(name);
  return a && _strength(*a) > 0.0;
}

double InputMap::get_action_strength(std::string_view name) const {
  const Action* a = _find(name);
  return a ? _strength(*a) : 0.0;
}

bool InputMap::is_action_just_pressed(std::string_view name) const {
  const Action* a = _find(name);
  return a && a->just_pressed;
}

bool InputMap::is_action_just_released(std::string_view name) const {
  const Action* a = _find(name);
  return a && a->just_released;
}

double InputMap::get_axis(std::string_view negative, std::string_view positive) const {
  // Runs from -1 to 1; opposite actions held equally cancel out to 0.
  return get_action_strength(positive) - get_action_strength(negative);
}

void InputMap::begin_frame() {
  for (auto& [name, action] : _actions) {
    // Assigned rather than merged, so the changes of the previous frame end here and just the
    // waiting ones carry over.
    action.just_pressed = action.early_pressed;
    action.just_released = action.early_released;
    action.early_pressed = false;
    action.early_released = false;
  }
  // From here on, _set_source writes straight to the just-pressed and just-released flags.
  _in_frame = true;
}
