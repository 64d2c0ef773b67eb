/*
 * Shifts its children up by a scroll distance and draws a bar when they are taller than the box.
 * The heights are worked out from the children on demand, so the knob and the scroll limit follow
 * changes in them, while the stored distance is clamped only when it is set.
 */
#include "platform/ui/scroll_box.h"

#include <algorithm>

#include "platform/ui/painter.h"

ScrollBox::ScrollBox(std::string name) : Control(std::move(name)) {}

double ScrollBox::content_height() const {
  double bottom = 0.0;
  for (const auto& child : children()) {
    auto* c = dynamic_cast<const Control*>(child.get());
    if (c && c->visible()) bottom = std::max(bottom, c->rect().bottom());
  }
  return bottom;
}

double ScrollBox::max_scroll() const {
  return std::max(0.0, content_height() - rect().h);
}

void ScrollBox::set_scroll(double scroll) {
  double clamped = std::clamp(scroll, 0.0, max_scroll());
  if (clamped == _scroll) return;
  _scroll = clamped;
  queue_redraw();
}

void ScrollBox::arrange(double spacing) {
  double y = 0.0;
  for (const auto& child : children()) {
    auto* c = dynamic_cast<Control*>(child.get());
    if (!c || !c->visible()) continue;
    c->set_rect({0.0, y, content_width(), c->rect().h});
    y += c->rect().h + spacing;
  }
  // The content may have become shorter, so the old distance is clamped again.
  set_scroll(_scroll);
}

Rect ScrollBox::_thumb() const {
  double content = content_height();
  // Past this test the content is taller than the box, so max_scroll() is above zero and can be
  // divided by.
  if (content <= rect().h || rect().h <= 0.0) return {};
  // The knob is to the box as the box is to the content: a box of 200 with content of 500 gives
  // 80. Scrolled by 150 of 300, it sits halfway down the free 120, at 60.
  double h = std::max(24.0, rect().h * rect().h / content);
  double y = (rect().h - h) * (_scroll / max_scroll());
  return {rect().w - BAR_WIDTH, y, BAR_WIDTH, h};
}

void ScrollBox::draw(Painter& painter, const Rect& global) const {
  Rect thumb = _thumb();
  if (thumb.empty()) return;
  painter.fill_rect({global.x + thumb.x, global.y, BAR_WIDTH, global.h},
                    Color{0.0, 0.0, 0.0, 0.25});
  StyleBox knob = StyleBox::flat(Color::hex("#b19569").with_alpha(_dragging ? 1.0 : 0.8),
                                 Color::transparent(), BAR_WIDTH / 2.0, 0.0);
  painter.draw_style_box(thumb.translated(global.position()), knob);
}

bool ScrollBox::gui_input(const InputEvent& event, Vec2 local) {
  switch (event.type) {
    case InputType::mouse_wheel: {
      // With nothing to scroll the wheel is left unused, so an enclosing scroll box can take it.
      if (max_scroll() <= 0.0) return false;
      set_scroll(_scroll - event.wheel * WHEEL_STEP);
      return true;
    }
    case InputType::mouse_button: {
      if (event.button != MouseButton::left) return false;
      if (!event.pressed) {
        bool was = _dragging;
        _dragging = false;
        if (was) queue_redraw();
        return was;
      }
      Rect thumb = _thumb();
      if (thumb.empty() || local.x < rect().w - BAR_WIDTH) return false;
      if (!thumb.has_point(local)) {
        // A click on the bar beside the knob moves one page.
        set_scroll(_scroll + (local.y < thumb.y ? -rect().h : rect().h));
        return true;
      }
      _dragging = true;
      _drag_start_y = local.y;
      _drag_start_scroll = _scroll;
      queue_redraw();
      return true;
    }
    case InputType::mouse_motion: {
      if (!_dragging) return false;
      Rect thumb = _thumb();
      double track = rect().h - thumb.h;
      if (track > 0.0) {
        // Measured from where the drag began, not from the last motion, so overshooting an end
        // does not shift the grip. With 120 of free track and 300 to scroll, moving 40 scrolls
        // 100.
        set_scroll(_drag_start_scroll + (local.y - _drag_start_y) * max_scroll() / track);
      }
      return true;
    }
    default:
      return false;
  }
}
