/*
 * Builds a 1280 by 720 scene of interface widgets that a player or a script can drive. ready()
 * creates the widgets and keeps pointers to those needed later; from then on signals, process()
 * and unhandled_input() update them and a few counters. The automation_state method reports both
 * as one JSON object. These paths use members filled by different _add_ steps, so ready() must
 * finish before a frame, an input or a state request reaches the scene.
 */
#include "tools/ui-demo/demo_scene.h"

#include <algorithm>

#include "platform/core/json_full.h"

#include "platform/core/node.h"
#include "platform/core/scene_tree.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas_layer.h"
#include "platform/ui/check_box.h"
#include "platform/ui/color_rect.h"
#include "platform/ui/dialog.h"
#include "platform/ui/label.h"
#include "platform/ui/line_edit.h"
#include "platform/ui/panel.h"
#include "platform/ui/picture.h"
#include "platform/ui/scroll_box.h"
#include "platform/ui/viewport.h"

namespace {

const Color INK = Color::hex("#f1e7d2");
const Color GOLD = Color::hex("#e4cf9f");
constexpr double DOCTOR_SPEED = 240.0;  // canvas units per second at full strength
constexpr const char* LANTERN = "res://tools/ui-demo/art/lantern.svg";

// Copies a default button's style and replaces four boxes, so whatever else the style holds keeps
// its default. All four carry the same margins, which keeps the caption from shifting between
// states; focus stands out by a gold border 3 wide instead of 2.
ButtonStyle secondary_style() {
  ButtonStyle s = Button().button_style();
  Color fill = Color::hex("#18120e").with_alpha(0.95);
  s.normal = StyleBox::flat(fill, Color::hex("#75654f"), 8, 2).set_margins(10, 8, 10, 8);
  s.hover = StyleBox::flat(Color::hex("#342a22"), Color::hex("#75654f").lightened(0.12), 8, 2)
                .set_margins(10, 8, 10, 8);
  s.pressed =
      StyleBox::flat(fill.darkened(0.15), Color::hex("#75654f"), 8, 2).set_margins(10, 8, 10, 8);
  s.focus = StyleBox::flat(fill, GOLD, 8, 3).set_margins(10, 8, 10, 8);
  return s;
}

class DemoScene : public Node {
 public:
  DemoScene() : Node("Main") {
    register_method("automation_state", [this](const Json&) { return _state(); });
  }

  void ready() override {
    // Handlers read the members when they run, not when they are connected, so a step may refer to
    // a widget that a later one creates: the Begin button opens the dialog that _add_layers makes.
    _add_backdrop();
    _add_register();
    _add_rounds();
    _add_remedies();
    _doctor = add<ColorRect>("Doctor", GOLD);
    // A width of 24 at 628 puts the middle at 640, half of 1280.
    _doctor->set_rect({628, 640, 24, 24});
    _add_layers();
  }

  void process(double delta) override {
    Viewport* v = Viewport::of(tree());
    if (!v) return;
    double dx = v->input().get_axis("move_left", "move_right");
    double dy = v->input().get_axis("move_up", "move_down");
    if (dx == 0.0 && dy == 0.0) return;
    Rect r = _doctor->rect();
    // Distance scales with the frame time, so speed does not depend on the frame rate: full
    // strength for 0.1 s moves 24 units, from 628 to 652. The clamp subtracts the doctor's size
    // because the rect is placed by its top left corner, giving x from 0 to 1256 and y from 600 to
    // 696.
    r.x = std::clamp(r.x + dx * DOCTOR_SPEED * delta, 0.0, 1280.0 - r.w);
    r.y = std::clamp(r.y + dy * DOCTOR_SPEED * delta, 600.0, 720.0 - r.h);
    _doctor->set_rect(r);
  }

  // Only a press of menu_back is counted and answered with true; other events change nothing and
  // return false.
  bool unhandled_input(const InputEvent& event) override {
    if (!event.is_action_pressed("menu_back")) return false;
    ++_back_presses;
    _status->set_text("Back pressed.");
    return true;
  }

 private:
  // The street picture, its shade (the candles lighten it) and the two lanterns.
  void _add_backdrop() {
    add<ColorRect>("Backdrop", Color::hex("#2a1f17"))->set_rect({0, 0, 1280, 720});
    auto* cover = add<Picture>("Cover");
    cover->set_rect({0, 0, 1280, 720});
    cover->set_path("res://art/cover.svg");
    _shade = add<ColorRect>("Shade", Color{0.05, 0.03, 0.02, 0.45});
    _shade->set_rect({0, 0, 1280, 720});

    auto* lantern = add<Picture>("Lantern", LANTERN);
    lantern->set_rect({60, 380, 220, 300});
    lantern->set_fit(PictureFit::keep_aspect);
    auto* twin = add<Picture>("LanternMirrored", LANTERN);
    // Balances the left lantern: 1000 + 220 leaves 60 to the right edge, as the other has on the
    // left.
    twin->set_rect({1000, 380, 220, 300});
    twin->set_fit(PictureFit::keep_aspect);
    twin->set_mirror(true);
    twin->set_tint(Color::hex("#c8d6ff"));
    twin->set_opacity(0.8);
  }

  // The card: title, a name field with its button and greeting, the candles.
  void _add_register() {
    auto* panel = add<Panel>("Card", StyleBox::flat(Color::hex("#1f1813").with_alpha(0.92),
                                                    Color::hex("#b19569"), 12, 2));
    panel->set_rect({360, 90, 560, 500});
    label("Title", "RAVELMOOR", {380, 106, 520, 64}, 52, GOLD, HAlign::center);
    label("Intro",
          "The plague season has come to the moor. Walk the street, read each patient's signs, "
          "and give one remedy before the night bell.",
          {392, 182, 496, 84}, 19, INK, HAlign::center);

    _name = add<LineEdit>("Name");
    _name->set_rect({392, 284, 330, 42});
    _name->set_placeholder("Doctor's name");
    _name->set_max_length(16);
    // Submitting the field and pressing the button lead to the same greeting; the button's signal
    // carries no text, so its handler reads the field.
    _name->text_submitted.connect(this, [this](const std::string& name) { _greet(name); });
    auto* sign = add<Button>("Sign", "Sign the register");
    sign->set_rect({732, 284, 156, 42});
    sign->set_button_style(secondary_style());
    sign->set_style_kind("secondary");
    sign->set_clip_text(true);
    sign->pressed.connect(this, [this] { _greet(_name->text()); });
    _greeting = label("Greeting", "", {392, 334, 496, 26}, 17, GOLD, HAlign::left);

    _candles = add<CheckBox>("Candles", "Candles lit");
    _candles->set_rect({392, 370, 240, 30});
    _candles->toggled.connect(this, [this](bool lit) {
      // The unlit 0.45 repeats the shade's opacity in _add_backdrop; change both together, or
      // unticking will not restore the first look.
      _shade->set_color(Color{0.05, 0.03, 0.02, lit ? 0.2 : 0.45});
    });
  }

  // The buttons that open the dialog and ring the bell (held), with the status line under them.
  void _add_rounds() {
    auto* begin = add<Button>("Begin", "Begin the rounds");
    begin->set_rect({392, 420, 240, 48});
    begin->set_style_kind("primary");
    begin->set_tooltip_text("Open the first house call");
    begin->pressed.connect(this, [this] { _dialog->popup_centered({580, 260}); });
    auto* bell = add<Button>("Bell", "Hold to ring the bell");
    bell->set_rect({648, 420, 240, 48});
    bell->set_style_kind("primary");
    // Down and up are handled apart so that _ringing stays true for as long as the button is held.
    // The count rises on the way down, so a ring in progress is already included.
    bell->button_down.connect(this, [this] {
      _ringing = true;
      ++_rings;
      _status->set_text("The bell is ringing.");
    });
    bell->button_up.connect(this, [this] {
      _ringing = false;
      _status->set_text("The bell is still.");
    });
    _status = label("Status", "Press Tab to move between buttons.", {392, 482, 496, 24}, 15,
                    INK.with_alpha(0.8), HAlign::center);
    label("Hint", "WASD or the arrow keys walk the lantern bearer; Escape counts as back.",
          {392, 520, 496, 50}, 14, INK.with_alpha(0.7), HAlign::center);
  }

  // A scrolling list on a card of its own.
  void _add_remedies() {
    add<Panel>("RemediesCard",
               StyleBox::flat(Color::hex("#1f1813").with_alpha(0.9), Color::hex("#75654f"), 12, 2))
        ->set_rect({950, 90, 300, 270});
    label("RemediesTitle", "Remedies", {966, 100, 268, 30}, 20, GOLD, HAlign::left);
    _remedies = add<ScrollBox>("Remedies");
    _remedies->set_rect({966, 136, 276, 214});
    const char* names[] = {"Theriac",           "Vinegar of four thieves",
                           "Rue and sage",      "Bloodletting",
                           "Poultice of onion", "Juniper smoke",
                           "Camphor",           "Rosewater",
                           "Willow bark tea",   "Mithridate",
                           "Wormwood",          "Lavender oil",
                           "Bed rest",          "Clean linen"};
    for (const char* n : names) {
      auto* row = _remedies->emplace_child<Label>(n, n);
      // Fourteen rows of 28 come to 392, well over the box's height of 214, so the list has
      // something to scroll.
      row->set_rect({0, 0, 0, 28});
      row->set_font_size(17);
      row->set_color(INK);
      row->set_wrap(false);
    }
    _remedies->arrange(4);
  }

  // The layers above the scene: a rooms button at 90 and the dialog at 120.
  void _add_layers() {
    auto* overlay = emplace_child<CanvasLayer>("Overlay", 90);
    overlay->set_process_mode(ProcessMode::always);
    auto* rooms = overlay->emplace_child<Button>("Rooms", "Rooms");
    rooms->set_rect({12, 12, 110, 42});
    rooms->set_style_kind("small");
    rooms->set_tooltip_text("Play together online");
    rooms->pressed.connect(this, [this] { _status->set_text("Rooms are not open in the demo."); });

    auto* top = emplace_child<CanvasLayer>("Dialogs", 120);
    _dialog = top->emplace_child<Dialog>("FirstRounds");
    _dialog->set_title("The first rounds");
    _dialog->set_min_size({520, 230});
    _dialog->set_text(
        "Four houses wait on the street tonight. Each patient shows their signs; choose well, "
        "for the night decides who recovers.");
    _dialog->add_action("Set out", "set_out");
    _dialog->add_action("Later", "later")->set_button_style(secondary_style());
    // Both choices take the same path. Nothing clears _last_action, so it still holds the previous
    // choice while the dialog is open again.
    _dialog->action.connect(this, [this](const std::string& action) {
      _last_action = action;
      _status->set_text("Chosen: " + action);
      _dialog->hide();
    });
  }

  // The name goes to the widget's constructor first, then the other arguments. The pointer
  // returned is borrowed and must not be deleted.
  template <class T, class... A>
  T* add(const std::string& name, A&&... args) {
    return emplace_child<T>(name, std::forward<A>(args)...);
  }

  Label* label(const std::string& name, const std::string& text, Rect rect, double size,
               Color color, HAlign align) {
    auto* l = add<Label>(name, text);
    l->set_rect(rect);
    l->set_font_size(size);
    l->set_color(color);
    l->set_align(align);
    return l;
  }

  void _greet(const std::string& name) {
    _greeting->set_text(name.empty() ? "Write a name first." : "Welcome, Dr. " + name + ".");
  }

  // Widget values are read at the moment of the call rather than mirrored in fields. "doctor" is
  // the top left corner, [628, 640] before any move, and "last_action" is empty until a dialog
  // choice.
  Json _state() const {
    return Json{{"screen", "demo"},
                {"greeting", _greeting->text()},
                {"candles", _candles->checked()},
                {"bell_ringing", _ringing},
                {"bell_rings", _rings},
                {"doctor", Json::array({_doctor->rect().x, _doctor->rect().y})},
                {"back_presses", _back_presses},
                {"last_action", _last_action},
                {"scroll", _remedies->scroll()}};
  }

  // These stay null until ready() runs.
  ColorRect* _shade = nullptr;
  LineEdit* _name = nullptr;
  Label* _greeting = nullptr;
  Label* _status = nullptr;
  CheckBox* _candles = nullptr;
  ScrollBox* _remedies = nullptr;
  ColorRect* _doctor = nullptr;
  Dialog* _dialog = nullptr;
  // From here on, values that no widget holds, kept for _state() to report.
  bool _ringing = false;
  int _rings = 0;
  int _back_presses = 0;
  std::string _last_action;
};

}  // namespace

// The caller owns the scene, which has no widgets until its ready() runs.
std::unique_ptr<Node> make_demo_scene() {
  return std::make_unique<DemoScene>();
}
