#pragma once

#include "platform/ui/control.h"

// A vertical scrolling box: its child controls are the content, cut to the box. Scrolls with the
// wheel and by dragging the bar; never sideways.
class ScrollBox : public Control {
 public:
  static constexpr double BAR_WIDTH = 8.0;
  static constexpr double WHEEL_STEP = 40.0;

  explicit ScrollBox(std::string name = "ScrollBox");

  double scroll() const { return _scroll; }
  void set_scroll(double scroll);
  double max_scroll() const;
  // Height of the content: the lowest bottom edge of the visible children.
  double content_height() const;
  // Width the content may use (the bar keeps its own strip).
  double content_width() const { return rect().w - BAR_WIDTH - 2.0; }
  // Stacks the visible children top to bottom, the given space apart, at the content width.
  void arrange(double spacing);

  std::string_view type_name() const override { return "ScrollBox"; }
  void draw(Painter& painter, const Rect& global) const override;
  Vec2 child_offset() const override { return {0.0, -_scroll}; }
  bool clips_children() const override { return true; }
  bool gui_input(const InputEvent& event, Vec2 local) override;

 private:
  Rect _thumb() const;

  double _scroll = 0.0;
  bool _dragging = false;
  double _drag_start_y = 0.0;
  double _drag_start_scroll = 0.0;
};
