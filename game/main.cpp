#include "game/main.h"
#include "game/sounds.h"

#include <algorithm>
#include <cmath>

#include "platform/core/json_full.h"

#include "platform/core/build_environment.h"
#include "platform/core/scene_tree.h"
#include "platform/ui/label.h"
#include "platform/ui/line_edit.h"
#include "platform/ui/viewport.h"

Main::Main(std::unique_ptr<RandomSource> random) : Node("Main"), _random(std::move(random)) {
  if (!_random) _random = std::make_unique<SeededRandom>(SeededRandom::unpredictable());
  register_method("automation_state", [this](const Json&) { return automation_state(); });
  _register_online_hooks();
}

Main::~Main() = default;

void Main::ready() {
  _ui_root = emplace_child<Control>("UIRoot");
  _ui_root->set_rect({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT});
  _ui_root->set_mouse_filter(MouseFilter::ignore);
  _kit = std::make_unique<ScreenKit>(_ui_root);
  _load_settings();
  _show_title();
  _connect_room();
}

void Main::_clear_screen() {
  _doctor.reset();
  _street_prompt.reset();
  _enter_button.reset();
  _nearby_house = -1;
  _asking_new_practice = false;
  _overlay = nullptr;
  bool same_screen = current_screen_ == _drawn_screen;
  _drawn_screen = current_screen_;
  _kit->clear(same_screen);
}

void Main::process(double delta) {
  if (current_screen_ == "town" && _doctor) _update_town(delta);
  _interact_pressed = false;
  sounds::follow_screen(*this, current_screen_);
}

bool Main::unhandled_input(const InputEvent& event) {
  if (_rebinding >= 0 && current_screen_ == "options" && event.type == InputType::key &&
      event.pressed && !event.echo) {
    _finish_rebind(event.key);
    return true;
  }
  // M while typing into a field is a letter, not the mute key.
  Viewport* viewport = Viewport::of(tree());
  bool typing = viewport && dynamic_cast<LineEdit*>(viewport->focus_owner());
  if (event.is_action_pressed(MUTE_ACTION) && !typing) {
    _toggle_mute();
    return true;
  }
  if (event.is_action_pressed("menu_back")) {
    _back_action();
    return true;
  }
  if (event.is_action_pressed("interact") && current_screen_ == "town") {
    _interact_pressed = true;
    return true;
  }
  // A touch direction kept through a redraw lost its button; letting go anywhere ends it.
  if (event.type == InputType::mouse_button && !event.pressed) _release_touch();
  return false;
}

void Main::_back_action() {
  // A guest waiting for the shared town has nothing to go back to: its own practice is not
  // shown while the room is open.
  if (current_screen_ == "online_wait") return;
  if (current_screen_ == "options") {
    _options_back();
    return;
  }
  if (_asking_new_practice) {
    _show_title();
    return;
  }
  if (current_patient_index >= 0) {
    _show_town();
    return;
  }
  if (_has_practice()) _show_town();
}

// ---- Title, new practice, continue, save and load ----

void Main::_show_title() {
  current_screen_ = "title";
  _clear_screen();
  _kit->background("res://art/cover.svg", palette::NEAR_BLACK, 0.42);
  _kit->shade({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT}, palette::shade(0.30));
  _kit->label("RAVELMOOR", {0, 150, CANVAS_WIDTH, 100}, 76, palette::GOLD, HAlign::center);
  _kit->label("A VYR GAME \u2022 FIRST PLAYABLE", {0, 258, CANVAS_WIDTH, 28}, 17,
              Color::hex("#b19569"), HAlign::center);
  _kit->label(
      "Go house to house, read the symptoms, choose a diagnosis and treatment, then live with the "
      "consequences the next morning.",
      {300, 306, 680, 64}, 20, palette::INK, HAlign::center);
  Button* first = _kit->add_button("BEGIN NEW PRACTICE", {480, 400, 320, 54},
                                   [this] { _begin_new_practice(); });
  double next_row = 466;
  if (save_file_exists(tree()->user_files())) {
    first = _kit->add_button(
        "CONTINUE LEDGER", {480, 466, 320, 50}, [this] { _continue_game(); }, "secondary");
    next_row = 530;
  }
  // A page cannot close its browser tab; only the desktop program quits.
  bool desktop = !tree()->features().browser_page;
  _kit->add_button(
      "OPTIONS", {480, next_row, desktop ? 155.0 : 320.0, 44}, [this] { _show_options(); },
      "secondary");
  if (desktop) {
    _kit->add_button(
        "QUIT", {645, next_row, 155, 44}, [this] { _quit_game(); }, "secondary");
  }
  // Keys alone can play. The safe choice has focus, so Enter never replaces a ledger by accident.
  first->grab_focus();
  _kit->label(
      "Fictional illnesses and remedies. Designed as a strategy game, not medical guidance.",
      {0, 652, CANVAS_WIDTH, 24}, 14, palette::MUTED, HAlign::center);
  // Appended rather than "v" + string: GCC 12 warns (-Wrestrict) on that operator+ inlined.
  std::string version = "v";
  version += BuildEnvironment::RELEASE_VERSION;
  _kit->label(version, {1040, 688, 220, 22}, 13, palette::MUTED, HAlign::right);
}

void Main::_new_game() {
  ActResult result = new_game(_practice, *_random, _play_role());
  if (!result.notice.empty()) {
    _notice(result.notice);
    return;
  }
  _walker = street::Walker{};
  // A notice still pending from the replaced practice (a lost ledger that was continued) is not
  // news about this one.
  notice_text.clear();
  _save_game();
  _show_tutorial_intro();
}

void Main::_continue_game() {
  if (!_load_game()) {
    _new_game();
    return;
  }
  notice_text = "Your ledger and patient notes have been restored.";
  _show_town();
}

bool Main::_save_game() {
  // Nothing reaches the disk while a room is open: the practice saved before it stays whole.
  if (_online_active()) {
    ++online_revision;
    return true;
  }
  if (!_has_practice()) return true;
  if (current_screen_ == "town") _store_doctor_position();
  // A failed write is skipped: the practice in memory stays as it is. Only SAVE LEDGER, which
  // the player pressed to save, says so.
  return save_game(tree()->user_files(), _practice) == Error::ok;
}

bool Main::_load_game() {
  if (!load_game(tree()->user_files(), _practice)) return false;
  _restore_doctor_position();
  return true;
}

double Main::_text_height(const Label& label) const {
  const Rect& r = label.rect();
  if (Viewport* viewport = Viewport::of(tree())) {
    return viewport->painter().measure_text(label.text(), label.text_style(), r.w).y;
  }
  // No canvas to measure on: one line per 60 characters is close for these sizes.
  double lines = std::max<double>(1, std::ceil(static_cast<double>(label.text().size()) / 60));
  return lines * label.text_style().size * 1.3;
}

// ---- Notices ----

void Main::_notice(const std::string& text) {
  _kit->keep_focus_above();
  _kit->shade({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT}, palette::shade(0.48));
  _kit->panel({330, 270, 620, 206}, palette::PANEL_FILL, palette::PANEL_BORDER);
  _kit->label(text, {354, 300, 572, 84}, 18, palette::INK, HAlign::center);
  // The notice holds the keys while it shows: Space or Enter closes it, as the line below the
  // button says, and never reaches the screen behind it (a door in the town stays shut).
  _kit->add_button(
          "CLOSE", {550, 394, 180, 42}, [this] { _close_notice(); }, "secondary")
      ->grab_focus();
  _kit->label(NOTICE_KEYS_HINT, {354, 442, 572, 20}, 13, palette::MUTED, HAlign::center);
  _overlay = [this, text] { _notice(text); };
}

void Main::_close_notice() {
  if (current_screen_ == "patient") {
    _show_patient();
  } else if (current_screen_ == "lab") {
    _show_lab();
  } else if (current_screen_ == "home") {
    _show_home();
  } else if (current_screen_ == "title") {
    _show_title();
  } else if (current_screen_ == "options") {
    _show_options();
  } else {
    _show_town();
  }
}

void Main::_after_act(const ActResult& result, void (Main::*redraw)()) {
  if (result.changed) _save_game();
  (this->*redraw)();
  if (!result.notice.empty()) _notice(result.notice);
}

Patient* Main::_open_patient_record() {
  if (current_patient_index < 0 ||
      current_patient_index >= static_cast<int>(_practice.patients.size()))
    return nullptr;
  return &_practice.patients[static_cast<std::size_t>(current_patient_index)];
}

Json Main::automation_state() const {
  Json state = Json::object();
  state["screen"] = current_screen_;
  state["has_practice"] = _has_practice();
  state["patient_index"] = current_patient_index;
  state["selected_diagnosis"] = selected_diagnosis;
  state["selected_treatment"] = selected_treatment;
  state["doctor"] = Json::array({_walker.position.x, _walker.position.y});
  state["doctor_mirrored"] = _walker.mirrored;
  state["doctor_picture"] = std::string(street::picture_path(_walker.picture));
  state["nearby_house"] = _nearby_house;
  Json settings = Json::object();
  settings["master"] = _settings.master;
  settings["music"] = _settings.music;
  settings["effects"] = _settings.effects;
  settings["muted"] = _settings.muted;
  Json keys = Json::object();
  for (std::size_t i = 0; i < BINDABLE_COUNT; ++i)
    keys[std::string(BINDABLE_ACTIONS[i].action)] = key_name(_settings.keys[i]);
  settings["keys"] = std::move(keys);
  state["settings"] = std::move(settings);
  if (_has_practice()) state["practice"] = practice_to_json(_practice);
  Json online = Json::object();
  online["role"] = _play_role() == PlayRole::offline ? "offline"
                   : _play_role() == PlayRole::host  ? "host"
                                                     : "guest";
  online["revision"] = online_revision;
  online["seen_revision"] = online_seen_revision;
  Json doctors = Json::object();
  for (const auto& [id, at] : online_doctors) doctors[id] = Json::array({at[0], at[1]});
  online["doctors"] = std::move(doctors);
  online["drawn"] = online_sprite_ids();
  state["online"] = std::move(online);
  return state;
}
