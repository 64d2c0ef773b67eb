#pragma once

#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/style_box.h"

// A floating window: a title, wrapped text and a row of action buttons, each with an action
// name. Its close control and Escape only hide it. Hidden until popped up.
class Dialog : public Control {
 public:
  static constexpr double MARGIN = 16.0;
  static constexpr double BUTTON_HEIGHT = 40.0;
  static constexpr double BUTTON_GAP = 10.0;

  explicit Dialog(std::string name = "Dialog");

  void set_title(std::string title);
  const std::string& title() const { return _title->text(); }
  void set_text(std::string text);
  const std::string& text() const { return _text->text(); }
  void set_min_size(Vec2 size);
  Vec2 min_size() const { return _min_size; }
  void set_frame_style(const StyleBox& style);
  // Style for the action buttons added after this call.
  void set_button_style(const ButtonStyle& style) { _button_style = style; }

  // Adds an action button; pressing it raises `action` with the name (the dialog stays open).
  Button* add_action(const std::string& label, const std::string& action);
  Button* action_button(const std::string& action) const;
  void set_action_visible(const std::string& action, bool visible);
  Button* close_button() const { return _close; }

  // Shows the dialog centred on the canvas at the size (at least the minimum size), or grown
  // to fit its text. Calling it again while it is shown lays it out afresh.
  void popup_centered(Vec2 size);
  // Hides it as its close control does, raising `closed`.
  void close();

  Signal<std::string> action;
  Signal<> closed;

  std::string_view type_name() const override { return "Dialog"; }
  std::string display_text() const override { return _title->text(); }
  void draw(Painter& painter, const Rect& global) const override;
  bool shortcut_input(const InputEvent& event) override;

 private:
  void _layout();
  double _text_width(const std::string& text, double size) const;
  double _text_height(double width) const;

  Label* _title;
  Label* _text;
  Button* _close;
  std::vector<std::pair<std::string, Button*>> _actions;
  Vec2 _min_size{320.0, 160.0};
  Vec2 _asked_size{320.0, 160.0};
  StyleBox _frame;
  ButtonStyle _button_style;
};
