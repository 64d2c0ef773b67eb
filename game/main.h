#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/game_settings.h"
#include "game/online_records.h"
#include "game/practice.h"
#include "game/screen_kit.h"
#include "game/street.h"
#include "platform/core/node.h"
#include "platform/core/object.h"
#include "platform/core/signal.h"

class Button;
class Control;
class Label;
class Picture;
class QuovaRoomSession;

// The game's main scene: one practice, the screen showing it and the doctor in the street.
// Every screen is rebuilt from scratch on each change; the rules live in game/practice.h and
// this class only draws their results and routes the player's presses to them.
class Main : public Node {
 public:
  // The random source is injectable so tests can fix every draw.
  explicit Main(std::unique_ptr<RandomSource> random = nullptr);
  ~Main() override;

  void ready() override;
  void process(double delta) override;
  bool unhandled_input(const InputEvent& event) override;

  // Read-only views for tests and automation.
  const Practice& practice() const { return _practice; }
  const std::string& current_screen() const { return current_screen_; }
  street::Point doctor_position() const { return _walker.position; }
  int nearby_house() const { return _nearby_house; }
  Json automation_state() const;
  const OnlineDoctors& online_doctor_positions() const { return online_doctors; }
  int64_t online_revision_count() const { return online_revision; }
  int64_t online_seen_revision_count() const { return online_seen_revision; }
  // The remote doctors drawn now, by player id.
  std::vector<std::string> online_sprite_ids() const;
  const GameSettings& settings() const { return _settings; }

  // What changed in the sound options; `loaded` once at start with the file's levels.
  enum class AudioChange { loaded, volume_master, volume_music, volume_effects, mute };
  // Raised by _on_audio_settings_changed, the one place the sound options leave the game.
  Signal<AudioLevels, AudioChange> audio_settings_changed;

  // Screens (game/main_*.cpp, one file per concern).
  void _show_title();
  void _new_game();
  void _continue_game();
  // False when a practice was to be written and the file could not be.
  bool _save_game();
  bool _load_game();
  void _show_tutorial_intro();
  void _begin_tutorial_round();
  void _show_how_to_play();
  void _show_town();
  void _open_patient(int index);
  void _show_patient();
  void _show_tutorial_patient_overlay();
  void _start_tutorial_examination();
  void _select_diagnosis(const std::string& value);
  void _select_treatment(const std::string& value);
  void _treat_patient();
  void _burn_bedding();
  void _end_day();
  void _confirm_end_day(int64_t unresolved);
  void _advance_day();
  void _show_day_report(const std::vector<std::string>& lines, int64_t infection_shift);
  bool _check_game_over();
  void _show_lab();
  void _buy_upgrade(const std::string& key, int64_t cost);
  void _show_home();
  void _buy_home_item(const std::string& key, int64_t cost);
  // The two cards of the home screen, from their top edge; each answers its content's bottom.
  double _home_ledger_rows(double top);
  double _home_room_rows(double top);
  void _save_and_notice();
  void _notice(const std::string& text);
  // How tall the label's text is once wrapped to its width, so the next row can follow it.
  double _text_height(const Label& label) const;
  void _close_notice();
  void _back_action();

  // The new-practice question and quitting (game/main_intro.cpp).
  void _begin_new_practice();
  void _ask_new_practice(int64_t day);
  void _quit_game();

  // Options (game/main_options.cpp).
  void _show_options();
  void _options_back();
  void _change_volume(AudioBus bus, int delta);
  void _toggle_mute();
  void _begin_rebind(std::size_t index);
  void _finish_rebind(Key key);
  void _reset_keys();

  // The shared practice (game/main_online.cpp).
  void _online_start(bool host);
  void _online_end();
  // True when the action went to the host instead: the calling operation stops.
  bool _online_send(const Json& action);
  void _online_draw_doctors();
  Json quova_online_capture() const;
  void quova_online_apply(const Json& snapshot);
  void quova_online_action(const Json& action, const std::string& player_id);

 private:
  // Street (game/main_town.cpp).
  void _update_town(double delta);
  void _update_town_interaction();
  void _enter_nearby_house();
  void _store_doctor_position();
  void _restore_doctor_position();
  void _draw_house_statuses();
  void _add_town_touch_controls();
  void _add_hold_button(const std::string& text, const Rect& rect, int direction);
  void _set_touch_direction(int direction, bool pressed);
  void _release_touch();
  void _draw_street();

  // The patient screen's parts (game/main_patient.cpp).
  void _patient_frame(const Patient& patient);
  void _patient_lost(const Patient& patient);
  void _patient_recovered(const Patient& patient);
  void _patient_visit_recorded(const Patient& patient);
  void _patient_examination(const Patient& patient);
  void _patient_choices();
  void _patient_care_dashboard(const Patient& patient, const Rect& rect);
  void _upgrade_card(const Upgrade& upgrade, const Rect& rect);
  void _clear_screen();
  void _load_settings();
  // Writes the options and applies the keys to the input actions.
  void _store_settings();
  void _on_audio_settings_changed(AudioChange change);
  // Runs the result of an act: a refusal becomes a notice, a change is saved and redrawn.
  void _after_act(const ActResult& result, void (Main::*redraw)());
  bool _has_practice() const { return _practice.active; }
  const PracticeState* _hud_state() const { return _has_practice() ? &_practice.state : nullptr; }
  Patient* _open_patient_record();

  // The room (game/main_online.cpp): the global room session, null when the program has none.
  QuovaRoomSession* _room() const;
  bool _online_active() const;
  PlayRole _play_role() const;
  void _connect_room();
  void _register_online_hooks();
  void _show_online_wait();
  void _online_walk(double delta);
  Control* _online_doctor_layer();
  // A guest's act reaches the host: `send` goes out, or the result is shown as offline.
  bool _sent_to_host(const ActResult& result);
  void _redraw_after_online_act(const std::string& screen);
  // Redraws the screen for a change another player made, with the notice or confirmation that
  // was open, and a held touch direction still held.
  void _redraw_keeping(void (Main::*show)());

  std::unique_ptr<RandomSource> _random;
  Practice _practice;
  Control* _ui_root = nullptr;
  std::unique_ptr<ScreenKit> _kit;

  std::string current_screen_ = "title";
  int current_patient_index = -1;
  std::string selected_diagnosis;
  std::string selected_treatment;
  std::string notice_text;
  // The screen the canvas was last drawn for: drawing it again keeps the keyboard focus.
  std::string _drawn_screen;
  bool _asking_new_practice = false;

  GameSettings _settings;
  std::string _options_from = "title";  // where BACK leads
  int _rebinding = -1;                  // the action waiting for its key
  bool _rebind_by_keys = false;         // that wait began from the keyboard
  int _rebound_by_keys = -1;            // the action whose key button takes the focus back
  std::string _options_status;

  street::Walker _walker;
  ObjectRef<Picture> _doctor;
  ObjectRef<Label> _street_prompt;
  ObjectRef<Button> _enter_button;
  int _nearby_house = -1;
  std::array<bool, 4> _touch{};  // left, right, up, down
  bool _interact_pressed = false;

  // The room's fields; none is saved.
  OnlineDoctors online_doctors;
  std::map<std::string, ObjectRef<Picture>> online_sprites;
  // Holds the remote doctors just above the street, so a notice opened before one of them
  // appears still covers it.
  ObjectRef<Control> _online_layer;
  int64_t online_revision = 0;
  int64_t online_seen_revision = -1;
  double online_move_clock = 0.0;
  bool online_executing = false;
  // The host's last night, handed to guests with the snapshot; day 0 when none.
  MorningReport online_report;
  // What is open over the screen (a notice, the end-of-day confirmation), to open it again after
  // a redraw; empty when nothing is.
  std::function<void()> _overlay;
};

// Directions of the touch buttons, in the order of Main's touch flags.
enum TouchDirection { TOUCH_LEFT = 0, TOUCH_RIGHT = 1, TOUCH_UP = 2, TOUCH_DOWN = 3 };

// The line under every notice's button: the keys that close it.
inline constexpr const char* NOTICE_KEYS_HINT = "Space or Enter closes this notice";
