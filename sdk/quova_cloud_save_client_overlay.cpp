#include "sdk/quova_cloud_save_client_overlay.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/ui/button.h"
#include "platform/ui/canvas_layer.h"
#include "platform/ui/color_rect.h"
#include "platform/ui/dialog.h"
#include "platform/ui/geometry.h"

namespace {

// Above the game's screens and its rooms card.
constexpr int LAYER = 120;
// In the right end of the game's top bar (66 high), which the game leaves free for it.
constexpr double TOP = 14.0;
constexpr double RIGHT_MARGIN = 16.0;

// Every action the dialog can offer, in the order they are added; each view shows some of them.
constexpr std::array<std::string_view, 6> ACTIONS = {"cloud", "device", "fresh",
                                                     "later", "link",   "approval"};

// The game's look: warm brown fills, a gold rim, parchment text.
StyleBox box(std::string_view fill, std::string_view border, double width) {
  return StyleBox::flat(Color::hex(fill), Color::hex(border), 8, width);
}

ButtonStyle button_look(bool primary) {
  ButtonStyle s;
  if (primary) {
    s.normal = box("#6e553c", "#b19569", 2);
    s.hover = box("#806447", "#c3a77b", 2);
    s.pressed = box("#5d4833", "#b19569", 2);
    s.focus = box("#6e553c", "#e4cf9f", 3);
  } else {
    s.normal = StyleBox::flat(Color::hex("#15100c").with_alpha(0.95), Color::hex("#75654f"), 8, 2);
    s.hover = box("#342a22", "#887660", 2);
    s.pressed = StyleBox::flat(Color::hex("#120d0a"), Color::hex("#75654f"), 8, 2);
    s.focus = StyleBox::flat(Color::hex("#15100c").with_alpha(0.95), Color::hex("#e4cf9f"), 8, 3);
  }
  s.text_color = Color::hex("#f1e7d2");
  s.hover_text_color = Color::white();
  s.font_size = 16.0;
  return s;
}

}  // namespace

QuovaCloudSaveClientOverlay::Look QuovaCloudSaveClientOverlay::default_look() {
  return {button_look(true), button_look(false)};
}

QuovaCloudSaveClientOverlay::QuovaCloudSaveClientOverlay(std::string name, Look look)
    : QuovaCloudSaveFace(std::move(name)), _look(look) {
  set_process_mode(ProcessMode::always);
  _layer = emplace_child<CanvasLayer>("CloudSaveLayer", LAYER);
  _layer->set_process_mode(ProcessMode::always);

  // Dims the game behind the open dialog; the pointer still reaches the game through it.
  _shade = _layer->emplace_child<ColorRect>("CloudSaveShade", Color{0.03, 0.02, 0.015, 0.6});
  _shade->set_rect({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT});
  _shade->set_mouse_filter(MouseFilter::ignore);
  _shade->hide();

  _button = _layer->emplace_child<Button>("CloudSaveButton", "Cloud save");
  ButtonStyle small = look.secondary;
  small.font_size = BUTTON_TEXT_SIZE;
  _button->set_button_style(small);
  // A pointer control over the game: the keyboard's focus stays with the game's own buttons.
  _button->set_focus_mode(FocusMode::none);
  _button->set_clip_text(true);
  _button->set_style_kind("secondary");
  _button->set_rect({CANVAS_WIDTH - RIGHT_MARGIN - BUTTON_WIDTH, TOP, BUTTON_WIDTH, BUTTON_HEIGHT});
  _button->pressed.connect(this, [this] { emit_detached(pressed, std::string("open")); });

  _dialog = _layer->emplace_child<Dialog>("CloudSaveDialog");
  _dialog->set_min_size({DIALOG_MIN_WIDTH, DIALOG_MIN_HEIGHT});
  // Opaque, so no control of the game shows through the text.
  _dialog->set_frame_style(StyleBox::flat(Color::hex("#1f1813"), Color::hex("#b19569"), 12, 2));
  for (std::string_view action : ACTIONS) {
    bool main_choice = action == "cloud" || action == "device" || action == "fresh";
    _dialog->set_button_style(main_choice ? look.primary : look.secondary);
    Button* b = _dialog->add_action(std::string(action), std::string(action));
    b->set_style_kind(main_choice ? "primary" : "secondary");
  }
  _dialog->closed.connect(this, [this] { _shade->hide(); });
  _dialog->action.connect(this,
                          [this](const std::string& action) { emit_detached(pressed, action); });
}

QuovaCloudSaveClientOverlay::~QuovaCloudSaveClientOverlay() = default;

void QuovaCloudSaveClientOverlay::set_button(const std::string& label, const std::string& tooltip) {
  _button->set_text(label);
  _button->set_tooltip_text(tooltip);
}

void QuovaCloudSaveClientOverlay::show_dialog(const DialogView& view) {
  _dialog->set_title(view.title);
  for (std::string_view action : ACTIONS) {
    std::string name(action);
    const std::string* label = nullptr;
    for (const auto& [shown, text] : view.actions) {
      if (shown == name) label = &text;
    }
    Button* button = _dialog->action_button(name);
    if (label) button->set_text(*label);
    bool main_choice =
        std::find(view.highlighted.begin(), view.highlighted.end(), name) != view.highlighted.end();
    button->set_button_style(main_choice ? _look.primary : _look.secondary);
    button->set_style_kind(main_choice ? "primary" : "secondary");
    _dialog->set_action_visible(name, label != nullptr);
  }
  _dialog->set_text(view.text);
  _shade->show();
  _dialog->popup_centered({DIALOG_WIDTH, DIALOG_HEIGHT});
}

void QuovaCloudSaveClientOverlay::hide_dialog() {
  _dialog->close();
}

bool QuovaCloudSaveClientOverlay::dialog_visible() const {
  return _dialog->visible();
}
