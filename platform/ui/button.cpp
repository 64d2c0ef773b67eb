/*
 * A push button that draws itself by its state and turns mouse and accept input into signals. A
 * left press sets _held, motion while held updates _inside, and the release emits button_up, then
 * pressed if the pointer is still over the button. Handlers may destroy the button, so between
 * signals an ObjectRef is checked before the object is used again.
 */
#include "platform/ui/button.h"

Button::Button(std::string name, std::string text)
    : Control(std::move(name)), _text(std::move(text)) {
  set_focus_mode(FocusMode::all);
  _style.normal = StyleBox::flat(Color::hex("#6e553c"), Color::hex("#b19569"), 8, 2);
  _style.hover = StyleBox::flat(Color::hex("#806447"), Color::hex("#b19569"), 8, 2);
  _style.pressed = StyleBox::flat(Color::hex("#5d4833"), Color::hex("#b19569"), 8, 2);
  _style.focus = StyleBox::flat(Color::hex("#6e553c"), Color::hex("#e4cf9f"), 8, 3);
  for (StyleBox* s : {&_style.normal, &_style.hover, &_style.pressed, &_style.focus}) {
    s->set_margins(10, 8, 10, 8);
  }
  _style.text_color = Color::hex("#f1e7d2");
}

void Button::set_text(std::string text) {
  if (_text == text) return;
  _text = std::move(text);
  queue_redraw();
}

void Button::set_button_style(const ButtonStyle& style) {
  _style = style;
  queue_redraw();
}

void Button::set_clip_text(bool clip) {
  _clip_text = clip;
  queue_redraw();
}

void Button::set_text_align(HAlign align) {
  _align = align;
  queue_redraw();
}

void Button::set_font(FontRole font) {
  _font = font;
  queue_redraw();
}

std::string_view Button::current_look() const {
  // The order sets which look wins when several apply. A held button whose pointer was dragged off
  // falls through to the looks below.
  if (_held && _inside) return "pressed";
  if (is_hovered()) return "hover";
  if (has_focus()) return "focus";
  return "normal";
}

const StyleBox& Button::_current_box() const {
  // The names compared here must match those of current_look(); a name without a line here gets
  // the normal box.
  std::string_view look = current_look();
  if (look == "pressed") return _style.pressed;
  if (look == "hover") return _style.hover;
  if (look == "focus") return _style.focus;
  return _style.normal;
}

TextStyle Button::_text_style() const {
  TextStyle t;
  t.size = _style.font_size;
  t.color = is_hovered() ? _style.hover_text_color : _style.text_color;
  t.align = _align;
  t.valign = VAlign::center;
  t.wrap = false;
  t.ellipsis = _clip_text;
  t.font = _font;
  return t;
}

void Button::draw(Painter& painter, const Rect& global) const {
  const StyleBox& box = _current_box();
  painter.draw_style_box(global, box);
  if (!_text.empty()) painter.draw_text(box.content_rect(global), _text, _text_style());
}

bool Button::gui_input(const InputEvent& event, Vec2 local) {
  bool inside = Rect{0, 0, rect().w, rect().h}.has_point(local);
  switch (event.type) {
    case InputType::mouse_button: {
      if (event.button != MouseButton::left) return false;
      if (event.pressed) {
        // A repeated press while held is consumed without a signal, so each button_down of a mouse
        // press keeps a single button_up.
        if (_held) return true;
        _held = true;
        _inside = true;
        queue_redraw();
        emit_detached(button_down);
        return true;
      }
      if (!_held) return false;
      _held = false;
      queue_redraw();
      ObjectRef<Button> self(this);
      emit_detached(button_up);
      if (inside && self) emit_detached(pressed);
      return true;
    }
    case InputType::mouse_motion:
      if (_held && inside != _inside) {
        _inside = inside;
        queue_redraw();
      }
      return _held;
    default:
      if (event.is_action_pressed("ui_accept") && has_focus()) {
        automation_press();
        return true;
      }
      return false;
  }
}

// Ends a press that will see no release: listeners get the button_up that matches their
// button_down, but no pressed, so nothing is triggered.
void Button::capture_lost() {
  if (!_held) return;
  _held = false;
  queue_redraw();
  emit_detached(button_up);
}

// Also serves "ui_accept" in gui_input(). It leaves _held alone, so the pressed look does not
// appear, and it returns true even when a handler has destroyed the button.
bool Button::automation_press() {
  ObjectRef<Button> self(this);
  emit_detached(button_down);
  if (self) emit_detached(button_up);
  if (self) emit_detached(pressed);
  return true;
}
