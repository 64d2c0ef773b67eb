#pragma once

#include <cstddef>

#include "platform/ui/control.h"
#include "platform/ui/painter.h"
#include "platform/ui/style_box.h"

// A one-line text field. Takes focus when clicked; Enter submits its text.
class LineEdit : public Control {
 public:
  explicit LineEdit(std::string name = "LineEdit");

  const std::string& text() const { return _text; }
  // Cut to the maximum length.
  void set_text(std::string text);
  const std::string& placeholder() const { return _placeholder; }
  void set_placeholder(std::string text);
  // In characters; 0 means no limit.
  std::size_t max_length() const { return _max_length; }
  void set_max_length(std::size_t length);
  void set_font_size(double size);
  void set_styles(const StyleBox& normal, const StyleBox& focus);
  void set_text_color(Color color);
  // Inserts at the cursor as far as the maximum length allows.
  void insert_text(std::string_view text);
  std::size_t cursor() const { return _cursor; }

  Signal<std::string> text_changed;
  Signal<std::string> text_submitted;

  std::string_view type_name() const override { return "LineEdit"; }
  std::string display_text() const override { return _text; }
  void draw(Painter& painter, const Rect& global) const override;
  bool gui_input(const InputEvent& event, Vec2 local) override;
  bool automation_press() override;

 private:
  void _changed();
  bool _key_pressed(Key key);
  void _erase_character(bool before_cursor);

  std::string _text;
  std::string _placeholder;
  std::size_t _max_length = 0;
  std::size_t _cursor = 0;  // byte offset, always at a character boundary
  double _font_size = 16.0;
  Color _text_color = Color::hex("#f1e7d2");
  StyleBox _normal;
  StyleBox _focus;
};
