/*
 * Edits a single line of UTF-8 text held with a byte cursor. Key presses and text events arrive
 * through gui_input once the field has focus; typing and erasing change the text at the cursor and
 * end in _changed, which redraws and signals. Text set by the program takes another path, which
 * cleans and cuts it but sends no text_changed. Both paths must leave the cursor on a character
 * boundary, because drawing and erasing slice the string there.
 */
#include "platform/ui/line_edit.h"

#include <algorithm>
#include <optional>

#include "platform/core/text.h"

namespace {

// Typed text never carries line breaks, other control characters or broken UTF-8 into a
// one-line field.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The cast matters: where char is signed, the bytes of a multi-byte character are negative and
    // would be dropped as control characters.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  }
  return utf8_valid(out) ? out : utf8_make_valid(out);
}

// Where a key that moves the cursor takes it; nothing for other keys.
std::optional<std::size_t> moved_cursor(Key key, std::string_view text, std::size_t cursor) {
  switch (key) {
    case Key::left:
      return utf8_previous(text, cursor);
    case Key::right:
      return utf8_next(text, cursor);
    case Key::home:
      return 0;
    case Key::end:
      return text.size();
    default:
      return std::nullopt;
  }
}

}  // namespace

LineEdit::LineEdit(std::string name) : Control(std::move(name)) {
  set_mouse_filter(MouseFilter::stop);
  set_focus_mode(FocusMode::all);
  _normal = StyleBox::flat(Color::hex("#1d1712"), Color::hex("#75654f"), 6, 2);
  _normal.set_margins(10, 6, 10, 6);
  _focus = _normal;
  _focus.border = Color::hex("#e4cf9f");
}

void LineEdit::set_text(std::string text) {
  text = printable(text);
  // The limit counts characters but resize takes bytes: with a limit of 3, "añbc" keeps "añb",
  // which is 4 bytes.
  if (_max_length > 0) text.resize(utf8_prefix(text, _max_length).size());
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
  // Setting the text again cuts what is now too long and moves the cursor to the end; text that
  // still fits is left alone, cursor included.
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
    std::size_t have = utf8_length(_text);
    // Tested before subtracting, as the unsigned difference would wrap round. With a limit of 10
    // and 8 characters present, typing "abc" inserts "ab".
    std::size_t room = have >= _max_length ? 0 : _max_length - have;
    clean.resize(utf8_prefix(clean, room).size());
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
    // The caret stands after the measured width of the text before the cursor, so the style must
    // be the one the text was drawn with.
    double x = inner.x +
               painter.measure_text(std::string_view(_text).substr(0, _cursor), style, inner.w).x;
    painter.fill_rect({x, inner.y + 2, 1.5, inner.h - 4}, _text_color);
  }
  painter.pop_clip();
}

bool LineEdit::gui_input(const InputEvent& event, Vec2 local) {
  if (event.type == InputType::mouse_button) {
    if (event.button == MouseButton::left && event.pressed) grab_focus();
    // The left release is used as well as the press, although only the press takes focus.
    return event.button == MouseButton::left;
  }
  if (!has_focus()) return false;
  if (event.type == InputType::text) {
    insert_text(event.text);
    return true;
  }
  if (event.type != InputType::key || !event.pressed) return false;
  return _key_pressed(event.key);
}

bool LineEdit::_key_pressed(Key key) {
  if (key == Key::enter) {
    emit_detached(text_submitted, _text);
    return true;
  }
  if (key == Key::backspace || key == Key::del) {
    _erase_character(key == Key::backspace);
    return true;
  }
  if (auto to = moved_cursor(key, _text, _cursor)) {
    _cursor = *to;
    queue_redraw();
    return true;
  }
  // Escape and Tab belong to the dialog and the focus order.
  if (key == Key::escape || key == Key::tab) return false;
  // Letters arrive as text events; their key presses are used up here so they do not also walk
  // the doctor. Up and down go on to move the focus.
  return key != Key::up && key != Key::down;
}

void LineEdit::_erase_character(bool before_cursor) {
  // Whole characters go, not bytes: in "añ" with the cursor at 3, backspace finds start 1 and end
  // 3. Either way the cursor ends at the start of the gap.
  std::size_t start = before_cursor ? utf8_previous(_text, _cursor) : _cursor;
  std::size_t end = before_cursor ? _cursor : utf8_next(_text, _cursor);
  // Nothing lies on that side of the cursor, so no change is signalled.
  if (start == end) return;
  _text.erase(start, end - start);
  _cursor = start;
  _changed();
}

bool LineEdit::automation_press() {
  grab_focus();
  return true;
}
