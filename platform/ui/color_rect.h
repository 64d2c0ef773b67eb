#pragma once

#include "platform/ui/control.h"

// A plain coloured rectangle. Lets the pointer through unless told otherwise, so a shade dims
// what is beneath without blocking it.
class ColorRect : public Control {
 public:
  explicit ColorRect(std::string name = "ColorRect", Color color = Color::white());

  Color color() const { return _color; }
  void set_color(Color color);

  std::string_view type_name() const override { return "ColorRect"; }
  void draw(Painter& painter, const Rect& global) const override;

 private:
  Color _color;
};
