/*
 * Holds the rules for the player's volumes, mute flag and key choices, and converts them to and
 * from the settings text. Loading judges each value by itself and puts a default in place of a bad
 * one, so a damaged file still gives a full set of settings. The same key rule guards both a
 * loaded file and a rebinding. Changing a GameSettings neither saves it nor reaches the input map;
 * the caller does each with a separate call.
 */
#include "game/game_settings.h"

#include <algorithm>

#include "platform/core/settings.h"
#include "platform/core/text.h"
#include "platform/core/user_files.h"
#include "platform/ui/input_map.h"

namespace {

std::string key_setting(std::size_t index) {
  return "keys/" + std::string(BINDABLE_ACTIONS[index].action);
}

// The -1 passed to get_int lies outside the range, so a missing value takes the fallback. An
// out-of-range number is replaced, not clamped, and is checked as 64 bits so that the cast cannot
// wrap it into range.
int read_volume(const ProjectSettings& file, std::string_view name, int fallback) {
  int64_t value = file.get_int(name, -1);
  return value >= 0 && value <= VOLUME_STEPS ? static_cast<int>(value) : fallback;
}

// Only the two words the file is written with; anything else is a bad value.
bool read_flag(const ProjectSettings& file, std::string_view name, bool fallback) {
  std::string text = to_lower_ascii(trim(file.get_string(name)));
  if (text == "true") return true;
  if (text == "false") return false;
  return fallback;
}

// Whether `key` may be the chosen key of action `index`: not kept by the game, and not the fixed
// key of another action.
bool may_bind(std::size_t index, Key key) {
  if (key == Key::unknown || reserved_key(key)) return false;
  for (std::size_t i = 0; i < BINDABLE_COUNT; ++i) {
    // An action may be bound to its own fixed key; action_keys then lists that key once.
    if (i != index && BINDABLE_ACTIONS[i].fixed_key == key) return false;
  }
  return true;
}

bool keys_distinct(const std::array<Key, BINDABLE_COUNT>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      if (keys[i] == keys[j]) return false;
    }
  }
  return true;
}

}  // namespace

// Section and value names must match those settings_from_text looks up, or a saved choice comes
// back as its default.
std::string settings_to_text(const GameSettings& s) {
  std::string text = "[audio]\n";
  text += "master = " + std::to_string(s.master) + "\n";
  text += "music = " + std::to_string(s.music) + "\n";
  text += "effects = " + std::to_string(s.effects) + "\n";
  text += std::string("muted = ") + (s.muted ? "true" : "false") + "\n";
  text += "\n[keys]\n";
  for (std::size_t i = 0; i < BINDABLE_COUNT; ++i) {
    text += std::string(BINDABLE_ACTIONS[i].action) + " = " + key_name(s.keys[i]) + "\n";
  }
  return text;
}

GameSettings settings_from_text(std::string_view text) {
  const GameSettings defaults;
  ProjectSettings file;
  // A line the reader cannot parse is skipped; the values around it still count.
  (void)file.load_text(text);
  GameSettings s;
  s.master = read_volume(file, "audio/master", defaults.master);
  s.music = read_volume(file, "audio/music", defaults.music);
  s.effects = read_volume(file, "audio/effects", defaults.effects);
  s.muted = read_flag(file, "audio/muted", defaults.muted);
  for (std::size_t i = 0; i < BINDABLE_COUNT; ++i) {
    Key key = key_by_name(to_lower_ascii(trim(file.get_string(key_setting(i)))));
    // A default put in here can clash with a key chosen on another line: if action 0's line is bad
    // and action 1's line names action 0's default, both hold it, and the check below resets all
    // the keys.
    s.keys[i] = may_bind(i, key) ? key : defaults.keys[i];
  }
  // Two actions on one key would leave one of them out of reach.
  if (!keys_distinct(s.keys)) s.keys = defaults.keys;
  return s;
}

GameSettings load_settings(const UserFiles& files) {
  auto text = files.read(SETTINGS_PATH, MAX_SETTINGS_BYTES);
  if (!text) return GameSettings{};
  return settings_from_text(*text);
}

Error save_settings(const UserFiles& files, const GameSettings& settings) {
  return files.write_atomic(SETTINGS_PATH, settings_to_text(settings));
}

AudioLevels audio_levels(const GameSettings& s) {
  auto gain = [](int steps) {
    // The cast comes before the division, since whole-number division would give 0 for every step
    // below the top.
    return static_cast<double>(std::clamp(steps, 0, VOLUME_STEPS)) / VOLUME_STEPS;
  };
  return {gain(s.master), gain(s.music), gain(s.effects), s.muted};
}

// The reference points into `s`, so writing through it changes the settings themselves.
int& volume_of(GameSettings& s, AudioBus bus) {
  return bus == AudioBus::master ? s.master : bus == AudioBus::music ? s.music : s.effects;
}

int volume_of(const GameSettings& s, AudioBus bus) {
  return bus == AudioBus::master ? s.master : bus == AudioBus::music ? s.music : s.effects;
}

std::string_view bus_name(AudioBus bus) {
  return bus == AudioBus::master ? "master" : bus == AudioBus::music ? "music" : "effects";
}

int step_volume(int volume, int delta) {
  return std::clamp(volume + delta, 0, VOLUME_STEPS);
}

bool reserved_key(Key key) {
  return key == MUTE_KEY || key == Key::f11 || key == Key::tab || key == Key::enter;
}

// Both refusals come before any write, so `reserved` leaves the settings as they were. With W on
// action 0 and S on action 1, binding S to action 0 moves W to action 1. Choosing the key an
// action already holds returns `bound` and changes nothing.
BindResult bind_action_key(GameSettings& s, std::size_t index, Key key) {
  if (index >= BINDABLE_COUNT || !may_bind(index, key)) return BindResult::reserved;
  Key old = s.keys[index];
  for (std::size_t i = 0; i < BINDABLE_COUNT; ++i) {
    if (i != index && s.keys[i] == key) {
      // The other action takes the freed key only where it may hold it.
      if (!may_bind(i, old)) return BindResult::reserved;
      s.keys[i] = old;
      s.keys[index] = key;
      return BindResult::swapped;
    }
  }
  s.keys[index] = key;
  return BindResult::bound;
}

std::vector<Key> action_keys(const GameSettings& s, std::size_t index) {
  std::vector<Key> keys{s.keys[index]};
  Key fixed = BINDABLE_ACTIONS[index].fixed_key;
  if (fixed != Key::unknown && fixed != s.keys[index]) keys.push_back(fixed);
  return keys;
}

// The map is given lists built at this moment, so call this again after a rebinding.
void apply_key_bindings(InputMap& input, const GameSettings& s) {
  for (std::size_t i = 0; i < BINDABLE_COUNT; ++i) {
    input.set_keys(std::string(BINDABLE_ACTIONS[i].action), action_keys(s, i));
  }
  input.set_keys(MUTE_ACTION, {MUTE_KEY});
}

// For display only: the settings text stores key_name's form, which key_by_name reads back.
std::string key_label(Key key) {
  switch (key) {
    case Key::escape:
      return "ESC";
    case Key::del:
      return "DELETE";
    case Key::left:
    case Key::right:
    case Key::up:
    case Key::down:
      return to_upper_ascii(key_name(key)) + " ARROW";
    default:
      return to_upper_ascii(key_name(key));
  }
}
