#pragma once

#include "platform/ui/control.h"

// A tick box with its text beside it. A press (or Enter/Space with focus) flips it.
class CheckBox : public Control {
 public:
  explicit CheckBox(std::string name = "CheckBox", std::string text = {});

  const std::string& text() const { return _text; }
  void set_text(std::string text);
  bool checked() const { return _checked; }
  // Does not raise `toggled`.
  void set_checked(bool checked);
  void set_font_size(double size);
  void set_text_color(Color color);

  Signal<bool> toggled;

  std::string_view type_name() const override { return "CheckBox"; }
  std::string display_text() const override { return _text; }
  void draw(Painter& painter, const Rect& global) const override;
  bool gui_input(const InputEvent& event, Vec2 local) override;
  bool automation_press() override;

 private:
  void _toggle();

  std::string _text;
  bool _checked = false;
  bool _held = false;
  double _font_size = 16.0;
  Color _text_color = Color::hex("#f1e7d2");
};
