/*
 * Paints its whole rectangle with one style box and queues a redraw only when a different style is
 * set.
 */
#include "platform/ui/panel.h"

#include "platform/ui/painter.h"

Panel::Panel(std::string name, StyleBox style) : Control(std::move(name)), _style(style) {}

void Panel::set_style(const StyleBox& style) {
  if (_style == style) return;
  _style = style;
  queue_redraw();
}

void Panel::draw(Painter& painter, const Rect& global) const {
  painter.draw_style_box(global, _style);
}
