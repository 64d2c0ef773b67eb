#pragma once

#include "platform/ui/control.h"
#include "platform/ui/style_box.h"

// A box drawn with a style box. Catches the pointer.
class Panel : public Control {
 public:
  explicit Panel(std::string name = "Panel", StyleBox style = {});

  const StyleBox& style() const { return _style; }
  void set_style(const StyleBox& style);

  std::string_view type_name() const override { return "Panel"; }
  void draw(Painter& painter, const Rect& global) const override;

 private:
  StyleBox _style;
};
