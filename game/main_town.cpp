// The town screen: its frame, the street, the house badges and the touch controls.
#include <cmath>

#include "game/main.h"
#include "game/sounds.h"
#include "platform/ui/viewport.h"

namespace {

// Badge geometry in canvas units. A badge covers y 430 to 484, and the guided-case caption is
// drawn above it, starting at 404.
constexpr double BADGE_WIDTH = 160.0;
constexpr double BADGE_HEIGHT = 54.0;
constexpr double BADGE_TOP = 430.0;

// The order of the tests decides the colour: death wins over recovery, and recovery over a visit
// made today. The last colour is left for a living patient who is still sick and has not been
// dealt with today. _draw_house_statuses also derives the status text's colour from this one, so a
// change here moves both.
Color badge_border(const Patient& p) {
  if (!p.alive) return Color::hex("#8b4f49");
  if (p.recovered) return Color::hex("#638464");
  if (p.resolved_today) return Color::hex("#887949");
  return Color::hex("#8a7557");
}

// A touch button drawn anew while its direction is held (a redraw under the player's finger)
// never saw the press; the release that ends the hold still comes to it.
class TouchButton final : public Button {
 public:
  using Button::Button;
  bool gui_input(const InputEvent& event, Vec2 local) override {
    // Only a left release with no hold on record is taken over here. The button_up it emits
    // reaches the handler connected in _add_hold_button, which clears this direction's flag. A
    // press, or the release of a hold this button did see, goes through Button as usual.
    if (event.type == InputType::mouse_button && event.button == MouseButton::left &&
        !event.pressed && !is_held()) {
      emit_detached(button_up);
      return true;
    }
    return Button::gui_input(event, local);
  }
};

ButtonStyle hold_button_style() {
  ButtonStyle s;
  s.normal =
      ScreenKit::style_box(Color{0.05, 0.04, 0.03, 0.62}, Color{0.9, 0.85, 0.7, 0.28}, 10, 1);
  s.hover = ScreenKit::style_box(Color{0.16, 0.13, 0.10, 0.72}, Color{0.9, 0.85, 0.7, 0.45}, 10, 1);
  s.pressed = ScreenKit::style_box(Color::hex("#5b6a3f").with_alpha(0.9), palette::GOLD, 10, 2);
  // _add_hold_button sets FocusMode::none, so the focused look needs no style of its own.
  s.focus = s.normal;
  s.text_color = palette::INK;
  s.hover_text_color = Color::white();
  s.font_size = 18;
  return s;
}

// In the street the walking and entering keys belong to the doctor, as the hint says, even
// while Tab has put one of the street's buttons in focus; Enter still presses it.
const std::vector<std::string>& street_keys() {
  static const std::vector<std::string> keys = {"move_left", "move_right", "move_up", "move_down",
                                                "interact"};
  return keys;
}

}  // namespace

// Rebuilds the whole screen from the practice. The walker's position has to be restored before
// _draw_street, which places the doctor's picture from it.
void Main::_show_town() {
  current_screen_ = "town";
  // When the game is over, nothing below runs: the selections, touch flags and position stay as
  // they were and no street is drawn.
  if (_check_game_over()) return;
  current_patient_index = -1;
  selected_diagnosis.clear();
  selected_treatment.clear();
  // The touch flags belong to Main and outlive the buttons, so a direction held when the last
  // screen went away would otherwise carry on into this one.
  _release_touch();
  _restore_doctor_position();
  _clear_screen();
  _kit->background("res://art/town.svg", palette::DARK_BROWN);
  _kit->hud("TOWN ROUNDS", _hud_state());
  _kit->shade({0, 66, CANVAS_WIDTH, 52}, Color::hex("#0d0907").with_alpha(0.82));
  _kit->label("Walk to a front door \u2022 WASD / arrows \u2022 E or Space to enter",
              {24, 81, 620, 24}, 15, palette::MUTED);
  _kit->add_button(
          "HOW TO PLAY", {712, 74, 150, 36}, [this] { _show_how_to_play(); }, "small")
      ->yield_actions(street_keys());
  _kit->add_button(
          "HOME", {872, 74, 110, 36}, [this] { _show_home(); }, "small")
      ->yield_actions(street_keys());
  _kit->add_button(
          "LAB", {992, 74, 110, 36}, [this] { _show_lab(); }, "small")
      ->yield_actions(street_keys());
  _kit->add_button(
          "END DAY", {1112, 74, 144, 36}, [this] { _end_day(); }, "small")
      ->yield_actions(street_keys());
  _draw_street();
  if (!notice_text.empty()) {
    // The text is copied and the member emptied before the notice is shown, so that the next visit
    // to the town does not repeat it. This comes after _draw_street because the notice lies over
    // the street.
    std::string text = notice_text;
    notice_text.clear();
    _notice(text);
  }
}

// The order of creation is the order of layers, with house badges first and the doctor in front of
// them. It also fills _doctor, _street_prompt and _enter_button, which the update methods look up
// later and skip when they are gone.
void Main::_draw_street() {
  _draw_house_statuses();
  auto* doctor = _kit->picture(street::picture_path(street::DoctorPicture::idle), {0, 0, 0, 0},
                               PictureFit::keep_aspect);
  // The walker's pose is reset to match the idle picture just loaded. _update_town changes the
  // path only when the pose changes, so a leftover walking pose would keep the wrong picture on
  // screen.
  _walker.mirrored = false;
  _walker.picture = street::DoctorPicture::idle;
  street::Point origin = street::picture_origin(_walker.position);
  doctor->set_rect({origin.x, origin.y, street::DOCTOR_WIDTH, street::DOCTOR_HEIGHT});
  _doctor = doctor;

  // The prompt sits on a soft band so it reads over the sky.
  _kit->shade({290, 124, 700, 34}, Color{0.04, 0.03, 0.02, 0.55});
  _street_prompt = _kit->label("", {300, 130, 680, 26}, 17, palette::INK, HAlign::center);
  // The button starts hidden and without text. _update_town_interaction names and shows it when a
  // door is near.
  auto* enter = _kit->add_button("", {1000, 662, 256, 46}, [this] { _enter_nearby_house(); });
  enter->yield_actions(street_keys());
  enter->hide();
  _enter_button = enter;
  _add_town_touch_controls();
  // Fills in the prompt for the first frame. It must follow the assignments of _street_prompt and
  // _enter_button, as it returns at once when either is missing.
  _update_town_interaction();
  // Over everything else of the street, under a notice.
  if (_online_active()) _online_doctor_layer();
  _online_draw_doctors();
}

// Patient i lives behind door i, and the loop stops at the shorter of the two lists. Each badge is
// centred on its door: a door at x = 400 gets a badge from 320 to 480.
void Main::_draw_house_statuses() {
  for (std::size_t i = 0; i < _practice.patients.size() && i < street::HOUSE_DOORS.size(); ++i) {
    const Patient& p = _practice.patients[i];
    double left = street::HOUSE_DOORS[i].x - BADGE_WIDTH / 2.0;
    Color border = badge_border(p);
    auto* badge = _kit->panel({left, BADGE_TOP, BADGE_WIDTH, BADGE_HEIGHT},
                              Color::hex("#15100c").with_alpha(0.88), border);
    badge->set_mouse_filter(MouseFilter::ignore);  // the doctor walks in front, clicks go past
    _kit->label(p.name, {left + 6, BADGE_TOP + 6, BADGE_WIDTH - 12, 22}, 15, palette::INK,
                HAlign::center);
    _kit->label(patient_status_short(p), {left + 6, BADGE_TOP + 29, BADGE_WIDTH - 12, 20}, 12,
                border.lightened(0.24), HAlign::center);
    // The caption goes away once the guided patient has been dealt with for the day. It is 30
    // wider than the badge on each side, 220 in all, to hold the longer text.
    if (p.tutorial_case && !p.resolved_today) {
      _kit->label("\u25bc GUIDED FIRST PATIENT", {left - 30, BADGE_TOP - 26, BADGE_WIDTH + 60, 22},
                  14, palette::GOLD, HAlign::center);
    }
  }
}

// Lays the arrows out as an upside-down T with a pitch of 56 (size plus gap): up at (80, 554),
// then left, down and right at x = 24, 80 and 136 on y = 610. The caption below spans all three
// columns, 162 wide.
void Main::_add_town_touch_controls() {
  constexpr double size = 50.0;
  constexpr double gap = 6.0;
  constexpr double left = 24.0;
  constexpr double top = 554.0;
  _add_hold_button("\u25b2", {left + size + gap, top, size, size}, TOUCH_UP);
  _add_hold_button("\u25c0", {left, top + size + gap, size, size}, TOUCH_LEFT);
  _add_hold_button("\u25bc", {left + size + gap, top + size + gap, size, size}, TOUCH_DOWN);
  _add_hold_button("\u25b6", {left + 2 * (size + gap), top + size + gap, size, size}, TOUCH_RIGHT);
  _kit->label("MOVE", {left, top + 2 * (size + gap) + 2, 3 * size + 2 * gap, 20}, 13,
              palette::MUTED, HAlign::center);
}

// The button works as a hold, not a click: down sets the direction's flag, up clears it, and
// _update_town reads the flags on each update. It takes no focus, so touching an arrow does not
// move the keyboard focus.
void Main::_add_hold_button(const std::string& text, const Rect& rect, int direction) {
  auto* b = _ui_root->emplace_child<TouchButton>("Touch" + std::to_string(direction), text);
  b->set_rect(rect);
  b->set_style_kind("hold");
  b->set_button_style(hold_button_style());
  b->set_focus_mode(FocusMode::none);
  b->button_down.connect(this, [this, direction] { _set_touch_direction(direction, true); });
  b->button_up.connect(this, [this, direction] { _set_touch_direction(direction, false); });
}

void Main::_set_touch_direction(int direction, bool pressed) {
  // A direction outside the array is ignored, so a wrong constant cannot write past _touch.
  if (direction >= 0 && direction < static_cast<int>(_touch.size())) {
    _touch[static_cast<std::size_t>(direction)] = pressed;
  }
}

void Main::_release_touch() {
  _touch.fill(false);
}

// One step of the street: gather input, move the walker, bring the picture in line, then look for
// a door. Without a viewport the key strengths are left at their defaults, but the touch flags
// still count.
void Main::_update_town(double delta) {
  street::MoveInput in;
  if (Viewport* vp = Viewport::of(tree())) {
    InputMap& map = vp->input();
    in.left = map.get_action_strength("move_left");
    in.right = map.get_action_strength("move_right");
    in.up = map.get_action_strength("move_up");
    in.down = map.get_action_strength("move_down");
  }
  in.touch_left = _touch[TOUCH_LEFT];
  in.touch_right = _touch[TOUCH_RIGHT];
  in.touch_up = _touch[TOUCH_UP];
  in.touch_down = _touch[TOUCH_DOWN];

  // Kept because step overwrites the pose; both the footstep sound and the picture swap depend on
  // comparing old with new.
  street::DoctorPicture before = _walker.picture;
  street::step(_walker, street::movement(in), delta);
  // Each change of the walk's picture is a foot set down.
  if (_walker.picture != before && _walker.picture != street::DoctorPicture::idle)
    sounds::play(*this, sounds::STEP,
                 _walker.picture == street::DoctorPicture::walk_a ? 0.7 : 0.55);
  if (Picture* doctor = _doctor.get()) {
    if (_walker.picture != before)
      doctor->set_path(std::string(street::picture_path(_walker.picture)));
    doctor->set_mirror(_walker.mirrored);
    street::Point origin = street::picture_origin(_walker.position);
    doctor->set_position({origin.x, origin.y});
  }
  if (_online_active()) _online_walk(delta);
  // Runs after the move so that the door test uses the new position, and before the key test
  // below, which relies on a fresh _nearby_house.
  _update_town_interaction();
  if (_interact_pressed && _nearby_house >= 0) {
    // The press is used up before the house opens, so it cannot open another one.
    _interact_pressed = false;
    _enter_nearby_house();
  }
}

// Runs on every update, so texts and visibility are written only when they differ from what is
// already shown.
void Main::_update_town_interaction() {
  Label* prompt = _street_prompt.get();
  Button* enter = _enter_button.get();
  if (!prompt || !enter) return;
  _nearby_house = street::nearby_house(_walker.position);
  if (_nearby_house < 0 || _nearby_house >= static_cast<int>(_practice.patients.size())) {
    // A door without a patient counts as no door. With two patients, a nearby house 2 becomes -1,
    // so the key test in _update_town ignores it too.
    _nearby_house = -1;
    if (prompt->text() != street::NO_HOUSE_PROMPT)
      prompt->set_text(std::string(street::NO_HOUSE_PROMPT));
    if (enter->visible()) enter->hide();
    return;
  }
  const Patient& p = _practice.patients[static_cast<std::size_t>(_nearby_house)];
  std::string text = street::house_prompt(p.house, p.name, patient_status(p));
  if (prompt->text() != text) prompt->set_text(text);
  std::string button = street::enter_button_text(p.house);
  if (enter->text() != button) enter->set_text(button);
  if (!enter->visible()) enter->show();
}

// Reached from both the key and the on-screen button, so the index is checked again here. The
// position is stored before the patient opens, which lets _show_town put the doctor back at the
// same door.
void Main::_enter_nearby_house() {
  if (_nearby_house < 0 || _nearby_house >= static_cast<int>(_practice.patients.size())) return;
  _store_doctor_position();
  sounds::play(*this, sounds::DOOR);
  _open_patient(_nearby_house);
}

void Main::_store_doctor_position() {
  if (!_has_practice()) return;
  _practice.state.doctor_position = {_walker.position.x, _walker.position.y};
}

// Counterpart of _store_doctor_position. If either stored number is not finite, the walker keeps
// the position it already has.
void Main::_restore_doctor_position() {
  if (!_has_practice()) return;
  const auto& p = _practice.state.doctor_position;
  // A stored point outside the band (an edited save) would leave the doctor off the canvas.
  if (std::isfinite(p[0]) && std::isfinite(p[1]))
    _walker.position = street::clamp_to_band({p[0], p[1]});
}
