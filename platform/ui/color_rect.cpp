/*
 * Fills its whole rectangle with one colour; setting an equal colour returns early and so requests
 * no redraw.
 */
#include "platform/ui/color_rect.h"

#include "platform/ui/painter.h"

ColorRect::ColorRect(std::string name, Color color) : Control(std::move(name)), _color(color) {
  set_mouse_filter(MouseFilter::ignore);
}

void ColorRect::set_color(Color color) {
  if (_color == color) return;
  _color = color;
  queue_redraw();
}

void ColorRect::draw(Painter& painter, const Rect& global) const {
  painter.fill_rect(global, _color);
}
