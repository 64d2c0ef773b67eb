#pragma once

#include "platform/ui/control.h"
#include "platform/ui/painter.h"

// Text at the top of its rectangle, wrapped at word boundaries to the rectangle's width.
// Lets the pointer through.
class Label : public Control {
 public:
  explicit Label(std::string name = "Label", std::string text = {});

  const std::string& text() const { return _text; }
  void set_text(std::string text);
  const TextStyle& text_style() const { return _style; }
  void set_font_size(double size);
  void set_color(Color color);
  void set_align(HAlign align);
  void set_wrap(bool wrap);
  void set_ellipsis(bool ellipsis);
  void set_font(FontRole font);
  void set_bold(bool bold);
  void set_vertical_center(bool center);

  std::string_view type_name() const override { return "Label"; }
  std::string display_text() const override { return _text; }
  void draw(Painter& painter, const Rect& global) const override;

 private:
  std::string _text;
  TextStyle _style;
};
