#pragma once

#include "platform/ui/geometry.h"

// A flat box look: fill, a border of one width on all four sides, one corner radius, and the
// inner margins that content keeps from the edges.
struct StyleBox {
  Color fill = Color::transparent();
  Color border = Color::transparent();
  double border_width = 0.0;
  double corner_radius = 0.0;
  double margin_left = 0.0;
  double margin_top = 0.0;
  double margin_right = 0.0;
  double margin_bottom = 0.0;

  static StyleBox flat(Color fill, Color border, double corner_radius, double border_width) {
    StyleBox s;
    s.fill = fill;
    s.border = border;
    s.corner_radius = corner_radius;
    s.border_width = border_width;
    return s;
  }
  StyleBox& set_margins(double left, double top, double right, double bottom) {
    margin_left = left;
    margin_top = top;
    margin_right = right;
    margin_bottom = bottom;
    return *this;
  }
  Rect content_rect(const Rect& r) const {
    return {r.x + margin_left, r.y + margin_top, r.w - margin_left - margin_right,
            r.h - margin_top - margin_bottom};
  }
  friend bool operator==(const StyleBox&, const StyleBox&) = default;
};
