#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "game/game_settings.h"

class ScreenKit;
struct PracticeState;

// What the options screen shows besides the settings themselves.
struct OptionsView {
  const GameSettings* settings = nullptr;
  const PracticeState* hud = nullptr;  // the top bar's counters, null without a practice
  int waiting_for = -1;                // the bindable action waiting for its new key, -1 none
  int focus_bind = -1;  // the action whose key button takes the keyboard focus, else BACK
  std::string status;   // the line under the keys: what the last change did
  bool desktop = true;  // the fullscreen line is for the desktop window only
};

// What its buttons do.
struct OptionsActions {
  std::function<void(AudioBus, int)> change_volume;  // a bus, by -1 or +1 step
  std::function<void()> toggle_mute;
  std::function<void(std::size_t)> begin_rebind;  // index in BINDABLE_ACTIONS
  std::function<void()> reset_keys;
  std::function<void()> back;
};

// Draws the whole options screen on the cleared canvas: the three volumes with their steps,
// mute, the fullscreen line on the desktop, the keys of the bindable actions and BACK.
// Buttons are named ("Volume_master_up", "Bind_move_left", ...) so tests can find one of many
// alike.
void draw_options_screen(ScreenKit& kit, const OptionsView& view, const OptionsActions& actions);

inline constexpr const char* OPTIONS_KEYS_HINT = "Choose an action, then press its new key.";
inline constexpr const char* FULLSCREEN_LINE =
    "Press F11 at any time to switch between a window and the full screen.";
inline constexpr const char* MUTE_HINT = "M mutes and unmutes anywhere in the game.";
// The status line while an action waits for its key.
std::string rebind_prompt(std::size_t index);
// The status line after a key was pressed for an action; `before` is the settings it changed.
std::string rebind_result_text(BindResult result, std::size_t index, Key key,
                               const GameSettings& before);
