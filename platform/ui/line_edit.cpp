#include "platform/ui/line_edit.h"

#include <algorithm>

namespace {

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += is_continuation(c) ? 0 : 1;
  return n;
}

// The byte length of the first `chars` characters.
std::size_t prefix_bytes(std::string_view s, std::size_t chars) {
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(s[i]))) {
      if (chars == 0) break;
      --chars;
    }
  }
  return i;
}

// Typed text never carries line breaks or other control characters into a one-line field.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  }
  return out;
}

}  // namespace

LineEdit::LineEdit(std::string name) : Control(std::move(name)) {
  set_focus_mode(FocusMode::all);
  _normal = StyleBox::flat(Color::hex("#1d1712"), Color::hex("#75654f"), 6, 2);
  _normal.set_margins(10, 6, 10, 6);
  _focus = _normal;
  _focus.border = Color::hex("#e4cf9f");
}

void LineEdit::set_text(std::string text) {
  text = printable(text);
  if (_max_length > 0) text.resize(prefix_bytes(text, _max_length));
  if (text == _text) return;
  _text = std::move(text);
  _cursor = _text.size();
  queue_redraw();
}

void LineEdit::set_placeholder(std::string text) {
  _placeholder = std::move(text);
  queue_redraw();
}

void LineEdit::set_max_length(std::size_t length) {
  _max_length = length;
  set_text(_text);
}

void LineEdit::set_font_size(double size) {
  _font_size = size;
  queue_redraw();
}

void LineEdit::set_styles(const StyleBox& normal, const StyleBox& focus) {
  _normal = normal;
  _focus = focus;
  queue_redraw();
}

void LineEdit::set_text_color(Color color) {
  _text_color = color;
  queue_redraw();
}

void LineEdit::insert_text(std::string_view typed) {
  std::string clean = printable(typed);
  if (_max_length > 0) {
    std::size_t have = count_chars(_text);
    std::size_t room = have >= _max_length ? 0 : _max_length - have;
    clean.resize(prefix_bytes(clean, room));
  }
  if (clean.empty()) return;
  _text.insert(_cursor, clean);
  _cursor += clean.size();
  _changed();
}

void LineEdit::_changed() {
  queue_redraw();
  emit_detached(text_changed, _text);
}

void LineEdit::draw(Painter& painter, const Rect& global) const {
  const StyleBox& box = has_focus() ? _focus : _normal;
  painter.draw_style_box(global, box);
  Rect inner = box.content_rect(global);
  TextStyle style;
  style.size = _font_size;
  style.wrap = false;
  style.valign = VAlign::center;
  style.font = FontRole::sans;
  painter.push_clip(inner);
  if (_text.empty()) {
    style.color = _text_color.with_alpha(0.45);
    painter.draw_text(inner, _placeholder, style);
  } else {
    style.color = _text_color;
    painter.draw_text(inner, _text, style);
  }
  if (has_focus()) {
    double x = inner.x +
               painter.measure_text(std::string_view(_text).substr(0, _cursor), style, inner.w).x;
    painter.fill_rect({x, inner.y + 2, 1.5, inner.h - 4}, _text_color);
  }
  painter.pop_clip();
}

bool LineEdit::gui_input(const InputEvent& event, Vec2 local) {
  if (event.type == InputType::mouse_button) {
    if (event.button == MouseButton::left && event.pressed) grab_focus();
    return event.button == MouseButton::left;
  }
  if (!has_focus()) return false;
  if (event.type == InputType::text) {
    insert_text(event.text);
    return true;
  }
  if (event.type != InputType::key || !event.pressed) return false;
  switch (event.key) {
    case Key::enter:
      emit_detached(text_submitted, _text);
      return true;
    case Key::backspace:
      if (_cursor > 0) {
        std::size_t start = _cursor - 1;
        while (start > 0 && is_continuation(static_cast<unsigned char>(_text[start]))) --start;
        _text.erase(start, _cursor - start);
        _cursor = start;
        _changed();
      }
      return true;
    case Key::del:
      if (_cursor < _text.size()) {
        std::size_t end = _cursor + 1;
        while (end < _text.size() && is_continuation(static_cast<unsigned char>(_text[end]))) ++end;
        _text.erase(_cursor, end - _cursor);
        _changed();
      }
      return true;
    case Key::left:
      while (_cursor > 0) {
        --_cursor;
        if (!is_continuation(static_cast<unsigned char>(_text[_cursor]))) break;
      }
      queue_redraw();
      return true;
    case Key::right:
      while (_cursor < _text.size()) {
        ++_cursor;
        if (_cursor == _text.size() || !is_continuation(static_cast<unsigned char>(_text[_cursor])))
          break;
      }
      queue_redraw();
      return true;
    case Key::home:
      _cursor = 0;
      queue_redraw();
      return true;
    case Key::end:
      _cursor = _text.size();
      queue_redraw();
      return true;
    case Key::escape:
    case Key::tab:
      return false;
    default:
      // Letters arrive as text events; their key presses are used up here so they do not
      // also walk the doctor.
      return event.key != Key::up && event.key != Key::down;
  }
}

bool LineEdit::automation_press() {
  grab_focus();
  return true;
}
