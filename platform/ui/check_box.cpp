/*
 * Draws a tick box with one line of text beside it and flips its state on a left click, the accept
 * action or automation. All three routes end in _toggle, which raises `toggled`, while set_checked
 * changes the same state silently. A click spans two gui_input calls, linked by _held.
 */
#include "platform/ui/check_box.h"

#include <algorithm>

#include "platform/ui/painter.h"

namespace {
constexpr double BOX = 20.0;
constexpr double GAP = 8.0;
}  // namespace

CheckBox::CheckBox(std::string name, std::string text)
    : Control(std::move(name)), _text(std::move(text)) {
  set_focus_mode(FocusMode::all);
}

void CheckBox::set_text(std::string text) {
  _text = std::move(text);
  queue_redraw();
}

void CheckBox::set_checked(bool checked) {
  if (_checked == checked) return;
  _checked = checked;
  queue_redraw();
}

void CheckBox::set_font_size(double size) {
  _font_size = size;
  queue_redraw();
}

void CheckBox::set_text_color(Color color) {
  _text_color = color;
  queue_redraw();
}

void CheckBox::_toggle() {
  _checked = !_checked;
  queue_redraw();
  // The state is flipped before the signal, so a handler that calls checked() reads the new value.
  emit_detached(toggled, _checked);
}

void CheckBox::draw(Painter& painter, const Rect& global) const {
  double size = std::min(BOX, global.h);
  // Centred vertically: a row 30 high puts the 20-unit box 5 below its top, while a row 12 high
  // shrinks the box to 12.
  Rect box{global.x, global.y + (global.h - size) / 2.0, size, size};
  Color border = has_focus() ? Color::hex("#e4cf9f") : Color::hex("#b19569");
  if (is_hovered()) border = border.lightened(0.12);
  painter.draw_style_box(box, StyleBox::flat(Color::hex("#1d1712"), border, 4, 2));
  if (_checked) {
    painter.draw_style_box({box.x + 5, box.y + 5, box.w - 10, box.h - 10},
                           StyleBox::flat(Color::hex("#e4cf9f"), Color::transparent(), 2, 0));
  }
  TextStyle style;
  style.size = _font_size;
  style.color = _text_color;
  style.valign = VAlign::center;
  style.wrap = false;
  style.ellipsis = true;
  painter.draw_text({global.x + size + GAP, global.y, global.w - size - GAP, global.h}, _text,
                    style);
}

bool CheckBox::gui_input(const InputEvent& event, Vec2 local) {
  if (event.type == InputType::mouse_button && event.button == MouseButton::left) {
    if (event.pressed) {
      _held = true;
      return true;
    }
    bool was = _held;
    _held = false;
    // Needs a press that began here and a release still inside; `local` is relative to this
    // control, hence the rectangle at 0, 0.
    if (was && Rect{0, 0, rect().w, rect().h}.has_point(local)) _toggle();
    return true;
  }
  if (event.is_action_pressed("ui_accept") && has_focus()) {
    _toggle();
    return true;
  }
  return false;
}

bool CheckBox::automation_press() {
  _toggle();
  return true;
}
