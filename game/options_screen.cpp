/*
 * Lays out the options screen from a read-only view of the settings and words the status line
 * shown under the keys. The draw function paints the backdrop, top bar and panel first, then the
 * sound column and the keys column on top, and BACK last. Nothing here changes a setting: a button
 * press goes out through the callbacks in OptionsActions. The two text functions stand apart from
 * drawing and build the sentences for before and after a key is pressed.
 */
#include "game/options_screen.h"

#include "game/screen_kit.h"

namespace {

constexpr double PANEL_TOP = 84;
constexpr double SOUND_LEFT = 170;
constexpr double KEYS_LEFT = 680;
constexpr double ROW_STEP = 48;
const Color TRACK = Color::hex("#0d0907").with_alpha(0.9);

const char* bus_title(AudioBus bus) {
  switch (bus) {
    case AudioBus::master:
      return "MASTER VOLUME";
    case AudioBus::music:
      return "MUSIC";
    case AudioBus::effects:
      return "EFFECTS";
  }
  // Reached only for a value outside the three cases, so every path returns a valid string.
  return "";
}

// One volume: its name, "−", a bar of ten steps with the number, "+".
void volume_row(ScreenKit& kit, AudioBus bus, int volume, double y, const OptionsActions& a) {
  std::string name(bus_name(bus));
  kit.label(bus_title(bus), {SOUND_LEFT, y + 9, 190, 24}, 17, palette::INK);
  // The callback takes its own copy of the actions and the bus, because it runs on a later press,
  // when the references passed to this function may be gone.
  kit.add_button(
         "\u2212", {370, y, 44, 38}, [a, bus] { a.change_volume(bus, -1); }, "small")
      ->set_name("Volume_" + name + "_down");
  constexpr double track_left = 424, track_width = 130;
  kit.shade({track_left, y + 14, track_width, 10}, TRACK);
  // The track width is a double, so the division keeps its fraction. With ten steps, volume 7
  // gives 130 * 7 / 10 = 91 units of gold.
  double filled = track_width * volume / VOLUME_STEPS;
  if (filled > 0) kit.shade({track_left, y + 14, filled, 10}, palette::GOLD.with_alpha(0.85));
  kit.add_button(
         "+", {564, y, 44, 38}, [a, bus] { a.change_volume(bus, 1); }, "small")
      ->set_name("Volume_" + name + "_up");
  kit.label(std::to_string(volume), {614, y + 9, 30, 24}, 17, palette::GOLD, HAlign::right)
      ->set_name("Volume_" + name + "_value");
}

void sound_column(ScreenKit& kit, const OptionsView& view, const OptionsActions& a) {
  const GameSettings& s = *view.settings;
  kit.label("SOUND", {SOUND_LEFT, PANEL_TOP + 22, 460, 30}, 22, palette::GOLD);
  double y = PANEL_TOP + 70;
  for (AudioBus bus : AUDIO_BUSES) {
    volume_row(kit, bus, volume_of(s, bus), y, a);
    // Rows are 56 apart here, against 48 in the keys column: the first starts at 154, the second
    // at 210.
    y += ROW_STEP + 8;
  }
  kit.add_button(
         s.muted ? "SOUND MUTED" : "MUTE", {SOUND_LEFT, y + 6, 190, 40}, [a] { a.toggle_mute(); },
         s.muted ? "selected" : "small")
      ->set_name("Mute");
  kit.label(MUTE_HINT, {370, y + 8, 280, 40}, 14, palette::MUTED);
  // Anything below this point appears on the desktop only, so parts meant for every platform
  // belong above it.
  if (!view.desktop) return;
  y += 84;
  kit.label("DISPLAY", {SOUND_LEFT, y, 460, 30}, 22, palette::GOLD);
  kit.label(FULLSCREEN_LINE, {SOUND_LEFT, y + 40, 470, 44}, 16, palette::INK);
}

void keys_column(ScreenKit& kit, const OptionsView& view, const OptionsActions& a) {
  const GameSettings& s = *view.settings;
  kit.label("KEYS", {KEYS_LEFT, PANEL_TOP + 22, 440, 30}, 22, palette::GOLD);
  kit.label(OPTIONS_KEYS_HINT, {KEYS_LEFT, PANEL_TOP + 56, 440, 20}, 14, palette::MUTED);
  double y = PANEL_TOP + 88;
  for (std::size_t i = 0; i < BINDABLE_COUNT; ++i) {
    const BindableAction& action = BINDABLE_ACTIONS[i];
    // The index is compared as an int because -1 stands for no action and must match no row.
    bool waiting = view.waiting_for == static_cast<int>(i);
    kit.label(action.title, {KEYS_LEFT, y + 9, 190, 24}, 16, palette::INK);
    KitButton* bind = kit.add_button(
        waiting ? "PRESS A KEY" : key_label(s.keys[i]), {850, y, 124, 38},
        [a, i] { a.begin_rebind(i); }, waiting ? "primary" : "small");
    bind->set_name("Bind_" + std::string(action.action));
    if (view.focus_bind == static_cast<int>(i)) bind->grab_focus();
    // The second key is mentioned only when the action has one and it differs from the bound key;
    // otherwise the row would offer the same key twice.
    if (action.fixed_key != Key::unknown && action.fixed_key != s.keys[i]) {
      kit.label("or " + key_label(action.fixed_key), {984, y + 11, 140, 20}, 13, palette::MUTED);
    }
    y += ROW_STEP;
  }
  kit.add_button(
         "RESET KEYS TO DEFAULTS", {KEYS_LEFT, y + 8, 260, 40}, [a] { a.reset_keys(); }, "small")
      ->set_name("ResetKeys");
  kit.label(view.status, {KEYS_LEFT, y + 60, 440, 64}, 15, palette::GOLD)->set_name("KeysStatus");
}

}  // namespace

void draw_options_screen(ScreenKit& kit, const OptionsView& view, const OptionsActions& a) {
  kit.background("res://art/cover.svg", palette::NEAR_BLACK, 0.42);
  kit.shade({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT}, palette::shade(0.45));
  kit.hud("OPTIONS", view.hud);
  kit.panel({140, PANEL_TOP, 1000, 592}, palette::PANEL_FILL, palette::PANEL_BORDER);
  sound_column(kit, view, a);
  keys_column(kit, view, a);
  KitButton* back = kit.add_button(
      "BACK", {540, 604, 200, 48}, [a] { a.back(); }, "secondary");
  // A negative focus_bind matched no row in the keys column, so the focus goes to BACK and
  // keyboard players still have a starting point.
  if (view.focus_bind < 0) back->grab_focus();
  // Waiting for a key: no button holds the keyboard, so Space or Escape reaches the binding.
  if (view.waiting_for >= 0) kit.keep_focus_above();
}

// The index must be below BINDABLE_COUNT, as the table is read directly.
std::string rebind_prompt(std::size_t index) {
  return "Press the new key for " + std::string(BINDABLE_ACTIONS[index].title) +
         ". Esc keeps the old one.";
}

std::string rebind_result_text(BindResult result, std::size_t index, Key key,
                               const GameSettings& before) {
  std::string title(BINDABLE_ACTIONS[index].title);
  if (result == BindResult::bound) return title + " is now " + key_label(key) + ".";
  // The other action's name comes from the settings as they were before the change, where it still
  // held the pressed key. If the first action had Q and the second had E, pressing E for the first
  // reports that it is now E and that the second takes Q.
  if (result == BindResult::swapped) {
    for (std::size_t i = 0; i < BINDABLE_COUNT; ++i) {
      if (i != index && before.keys[i] == key) {
        return title + " is now " + key_label(key) + "; " + std::string(BINDABLE_ACTIONS[i].title) +
               " takes " + key_label(before.keys[index]) + ".";
      }
    }
  }
  return key_label(key) +
         " stays with the game: M mutes, F11, Tab and Enter work the screen, and the arrows "
         "and Space keep walking and entering.";
}
