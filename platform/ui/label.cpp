/*
 * Holds a string and a text style and hands both to the painter; the setters change one of them
 * and queue a redraw, since the canvas is not repainted for a plain field change.
 */
#include "platform/ui/label.h"

Label::Label(std::string name, std::string text)
    : Control(std::move(name)), _text(std::move(text)) {
  set_mouse_filter(MouseFilter::ignore);
}

void Label::set_text(std::string text) {
  // Setting the same text again costs no redraw, so callers may refresh a label each frame.
  if (_text == text) return;
  _text = std::move(text);
  queue_redraw();
}

void Label::set_font_size(double size) {
  _style.size = size;
  queue_redraw();
}

void Label::set_color(Color color) {
  _style.color = color;
  queue_redraw();
}

void Label::set_align(HAlign align) {
  _style.align = align;
  queue_redraw();
}

void Label::set_wrap(bool wrap) {
  _style.wrap = wrap;
  queue_redraw();
}

void Label::set_ellipsis(bool ellipsis) {
  _style.ellipsis = ellipsis;
  queue_redraw();
}

void Label::set_font(FontRole font) {
  _style.font = font;
  queue_redraw();
}

void Label::set_bold(bool bold) {
  _style.bold = bold;
  queue_redraw();
}

void Label::set_vertical_center(bool center) {
  _style.valign = center ? VAlign::center : VAlign::top;
  queue_redraw();
}

void Label::draw(Painter& painter, const Rect& global) const {
  painter.draw_text(global, _text, _style);
}
