#pragma once

#include "platform/ui/control.h"
#include "platform/ui/painter.h"
#include "platform/ui/style_box.h"

// The four looks of a button and the colours of its text.
struct ButtonStyle {
  StyleBox normal;
  StyleBox hover;
  StyleBox pressed;
  StyleBox focus;
  Color text_color = Color::white();
  Color hover_text_color = Color::white();
  double font_size = 16.0;
};

// A push button. `pressed` fires when a press is released over it (or Enter/Space while it has
// focus); `button_down` and `button_up` bracket every hold, for buttons that act while held.
class Button : public Control {
 public:
  explicit Button(std::string name = "Button", std::string text = {});

  const std::string& text() const { return _text; }
  void set_text(std::string text);
  const ButtonStyle& button_style() const { return _style; }
  void set_button_style(const ButtonStyle& style);
  // Cuts the text with an ellipsis when it does not fit.
  void set_clip_text(bool clip);
  bool clip_text() const { return _clip_text; }
  void set_text_align(HAlign align);
  void set_font(FontRole font);
  // Held down by the pointer right now.
  bool is_held() const { return _held; }
  // The look that would be drawn now: "normal", "hover", "pressed" or "focus".
  std::string_view current_look() const;

  Signal<> pressed;
  Signal<> button_down;
  Signal<> button_up;

  std::string_view type_name() const override { return "Button"; }
  std::string display_text() const override { return _text; }
  void draw(Painter& painter, const Rect& global) const override;
  bool gui_input(const InputEvent& event, Vec2 local) override;
  void capture_lost() override;
  bool automation_press() override;

 protected:
  const StyleBox& _current_box() const;
  TextStyle _text_style() const;

 private:
  std::string _text;
  ButtonStyle _style;
  bool _clip_text = false;
  HAlign _align = HAlign::center;
  FontRole _font = FontRole::automatic;
  bool _held = false;
  bool _inside = false;
};
