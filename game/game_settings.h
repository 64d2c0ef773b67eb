#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/audio.h"
#include "platform/core/error.h"
#include "platform/ui/input_event.h"

class InputMap;
class UserFiles;

// The player's options: sound levels, mute and the keys of the game's actions. They live in a
// file of their own in the user folder, apart from the ledger: the save file keeps its shape and
// the cloud save, which carries the ledger only, never moves them between devices.
inline constexpr std::string_view SETTINGS_PATH = "user://settings.cfg";
// A real file is a few hundred bytes; anything longer is not ours and gives the defaults.
inline constexpr int64_t MAX_SETTINGS_BYTES = 16 * 1024;
// Volumes are whole steps from 0 (silent) to VOLUME_STEPS (full).
inline constexpr int VOLUME_STEPS = 10;
// The key that mutes and unmutes anywhere in the game; never bound to an action.
inline constexpr Key MUTE_KEY = Key::m;
inline constexpr const char* MUTE_ACTION = "toggle_mute";

// An action the player can give another key. Each has one key of the player's choice and,
// for walking and entering, the fixed alternative the on-screen hints also name.
struct BindableAction {
  std::string_view action;  // the input action
  std::string_view title;   // on the options screen
  Key default_key;
  Key fixed_key;  // Key::unknown: none
};
inline constexpr std::size_t BINDABLE_COUNT = 6;
inline constexpr std::array<BindableAction, BINDABLE_COUNT> BINDABLE_ACTIONS{{
    {"move_left", "MOVE LEFT", Key::a, Key::left},
    {"move_right", "MOVE RIGHT", Key::d, Key::right},
    {"move_up", "MOVE UP", Key::w, Key::up},
    {"move_down", "MOVE DOWN", Key::s, Key::down},
    {"interact", "ENTER A HOUSE", Key::e, Key::space},
    {"menu_back", "BACK", Key::escape, Key::unknown},
}};

struct GameSettings {
  int master = 8;
  int music = 6;
  int effects = 8;
  bool muted = false;
  // The chosen key of each bindable action, in BINDABLE_ACTIONS order.
  std::array<Key, BINDABLE_COUNT> keys{Key::a, Key::d, Key::w, Key::s, Key::e, Key::escape};

  bool operator==(const GameSettings&) const = default;
};

// The file's text (INI): [audio] master, music, effects, muted; [keys] one line per action.
std::string settings_to_text(const GameSettings& settings);
// Each value that is missing or bad (not a whole step in range, not true/false, not a key that
// may be bound) gives its default; keys that clash give the default keys.
GameSettings settings_from_text(std::string_view text);
// The defaults when the file is missing, unreadable or longer than MAX_SETTINGS_BYTES.
GameSettings load_settings(const UserFiles& files);
// Written atomically, so a failed write leaves the last file whole.
Error save_settings(const UserFiles& files, const GameSettings& settings);

// What the audio layer is given: each bus's gain from 0 to 1, and mute.
struct AudioLevels {
  double master = 0.0;
  double music = 0.0;
  double effects = 0.0;
  bool muted = false;
};
AudioLevels audio_levels(const GameSettings& settings);
inline constexpr std::array<AudioBus, 3> AUDIO_BUSES{AudioBus::master, AudioBus::music,
                                                     AudioBus::effects};
int& volume_of(GameSettings& settings, AudioBus bus);
int volume_of(const GameSettings& settings, AudioBus bus);
// "master", "music", "effects": the file's names and the buttons' names.
std::string_view bus_name(AudioBus bus);
// The volume moved by `delta` steps, kept within 0 and VOLUME_STEPS.
int step_volume(int volume, int delta);

enum class BindResult {
  bound,     // the action has the key
  swapped,   // another action had it and takes this action's old key
  reserved,  // the key stays with the game (mute, fullscreen, focus, accept) or another's fixed key
};
// Keys that may never be bound: they belong to the game or to the controls.
bool reserved_key(Key key);
BindResult bind_action_key(GameSettings& settings, std::size_t index, Key key);
// The chosen key first, then the fixed one when it differs.
std::vector<Key> action_keys(const GameSettings& settings, std::size_t index);
// Rebinds the input actions and adds the mute action, so walking and entering follow the
// options at once.
void apply_key_bindings(InputMap& input, const GameSettings& settings);
// How a key is written for the player: "A", "7", "SPACE", "ESC", "LEFT ARROW".
std::string key_label(Key key);
