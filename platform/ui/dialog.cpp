/*
 * Builds a window from child controls and places them by hand in _layout. Popping up stores the
 * asked size and lays out; later changes to the text or the actions lay out again from that size,
 * but only while the dialog is visible. Action buttons report through the one `action` signal,
 * carrying their name. The close button and the cancel action both end in close(), which raises
 * `closed` once for each time the dialog is hidden through it.
 */
#include "platform/ui/dialog.h"

#include <algorithm>

#include "platform/ui/painter.h"
#include "platform/ui/viewport.h"

namespace {
constexpr double TITLE_HEIGHT = 34.0;
constexpr double CLOSE_SIZE = 30.0;
constexpr double TITLE_SIZE = 22.0;
constexpr double TEXT_SIZE = 16.0;
}  // namespace

Dialog::Dialog(std::string name) : Control(std::move(name)) {
  _frame = StyleBox::flat(Color::hex("#1f1813").with_alpha(0.97), Color::hex("#b19569"), 12, 2);
  _button_style = Button().button_style();
  _title = emplace_child<Label>("Title");
  _title->set_font_size(TITLE_SIZE);
  _title->set_color(Color::hex("#e4cf9f"));
  _title->set_wrap(false);
  _title->set_ellipsis(true);
  _text = emplace_child<Label>("Text");
  _text->set_font_size(TEXT_SIZE);
  _text->set_color(Color::hex("#f1e7d2"));
  _close = emplace_child<Button>("Close", "×");
  // Starts from the default button look and replaces the boxes and the font size, so the text
  // colours stay the defaults. It is a separate copy, which set_button_style does not reach.
  ButtonStyle close_style = _button_style;
  close_style.normal = StyleBox::flat(Color::transparent(), Color::transparent(), 6, 0);
  close_style.hover = StyleBox::flat(Color::hex("#342a22"), Color::transparent(), 6, 0);
  close_style.pressed = close_style.hover;
  close_style.focus = StyleBox::flat(Color::transparent(), Color::hex("#e4cf9f"), 6, 2);
  close_style.font_size = 20.0;
  _close->set_button_style(close_style);
  _close->set_tooltip_text("Close");
  _close->pressed.connect(this, [this] { close(); });
  set_visible(false);
}

void Dialog::set_title(std::string title) {
  _title->set_text(std::move(title));
}

void Dialog::set_text(std::string text) {
  _text->set_text(std::move(text));
  if (visible()) _layout();
}

void Dialog::set_min_size(Vec2 size) {
  // Only stored: a dialog already on screen keeps its size until the next layout.
  _min_size = size;
}

void Dialog::set_frame_style(const StyleBox& style) {
  _frame = style;
  queue_redraw();
}

Button* Dialog::add_action(const std::string& label, const std::string& name) {
  auto* button = emplace_child<Button>("Action_" + name, label);
  button->set_button_style(_button_style);
  button->set_clip_text(true);
  // The name is captured by value, since the caller's string may be gone when the button is
  // pressed.
  button->pressed.connect(this, [this, name] { emit_detached(action, name); });
  _actions.emplace_back(name, button);
  if (visible()) _layout();
  return button;
}

Button* Dialog::action_button(const std::string& name) const {
  // Names are not checked for duplicates when added; the first match wins here.
  for (const auto& [n, b] : _actions) {
    if (n == name) return b;
  }
  return nullptr;
}

void Dialog::set_action_visible(const std::string& name, bool shown) {
  if (Button* b = action_button(name)) b->set_visible(shown);
  if (visible()) _layout();
}

void Dialog::popup_centered(Vec2 size) {
  _asked_size = size;
  set_visible(true);
  _layout();
}

void Dialog::close() {
  if (!visible()) return;
  hide();
  emit_detached(closed);
}

double Dialog::_text_width(const std::string& text, double size) const {
  Viewport* v = viewport();
  TextStyle style;
  style.size = size;
  style.wrap = false;
  if (v) return v->painter().measure_text(text, style, 0).x;
  // Counts bytes, not letters: 10 bytes at size 16 give 88.
  return static_cast<double>(text.size()) * size * 0.55;  // no painter yet: a fair guess
}

double Dialog::_text_height(double width) const {
  Viewport* v = viewport();
  if (v) return v->painter().measure_text(_text->text(), _text->text_style(), width).y;
  // Takes a letter as half the text size wide. At width 288 a line holds 36, so 72 bytes count as
  // 3 lines with the spare one, or 62.4 units.
  double per_line = std::max(1.0, width / (TEXT_SIZE * 0.5));
  return (static_cast<double>(_text->text().size()) / per_line + 1.0) * TEXT_SIZE * 1.3;
}

// Sorts the visible buttons into rows first, because their number sets the height, then sizes the
// dialog and places the children relative to its corner. The height is the largest of the asked,
// the minimum and the needed one.
void Dialog::_layout() {
  double w = std::max(_asked_size.x, _min_size.x);
  double inner = w - 2 * MARGIN;
  // Action buttons from the right, wrapping onto more rows when they do not fit.
  std::vector<std::vector<std::pair<Button*, double>>> rows(1);
  double used = 0.0;
  for (const auto& [name, b] : _actions) {
    if (!b->visible()) continue;
    double bw = std::clamp(_text_width(b->text(), b->button_style().font_size) + 32.0, 96.0, inner);
    // At width 320 the inner width is 288. Two buttons of 96 use 202 with their gap; a third would
    // need 308 and starts a new row. The empty() test keeps a row from being left without a
    // button.
    if (!rows.back().empty() && used + BUTTON_GAP + bw > inner) {
      rows.emplace_back();
      used = 0.0;
    }
    used += (rows.back().empty() ? 0.0 : BUTTON_GAP) + bw;
    rows.back().emplace_back(b, bw);
  }
  // The list starts with one empty row so that back() is valid; it is dropped when no button is
  // visible.
  if (rows.back().empty()) rows.pop_back();
  double buttons_h =
      rows.empty() ? 0.0 : static_cast<double>(rows.size()) * (BUTTON_HEIGHT + BUTTON_GAP);
  double text_top = MARGIN + TITLE_HEIGHT + 6.0;
  // With text 21 high and one row of buttons this is 56 + 21 + 12 + 50 + 16 = 155, so the default
  // minimum of 160 decides.
  double needed = text_top + _text_height(inner) + 12.0 + buttons_h + MARGIN;
  double h = std::max({_asked_size.y, _min_size.y, needed});
  set_rect({(CANVAS_WIDTH - w) / 2.0, (CANVAS_HEIGHT - h) / 2.0, w, h});
  _title->set_rect({MARGIN, MARGIN, inner - CLOSE_SIZE - 8.0, TITLE_HEIGHT});
  _close->set_rect({w - MARGIN - CLOSE_SIZE + 4.0, MARGIN - 4.0, CLOSE_SIZE, CLOSE_SIZE});
  _text->set_rect({MARGIN, text_top, inner, h - text_top - buttons_h - MARGIN});
  double y = h - MARGIN - BUTTON_HEIGHT;
  // Filled from the bottom right corner, last row and last button first, so reading order still
  // follows the order in which the actions were added.
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    double x = w - MARGIN;
    for (auto it = row->rbegin(); it != row->rend(); ++it) {
      x -= it->second;
      it->first->set_rect({x, y, it->second, BUTTON_HEIGHT});
      x -= BUTTON_GAP;
    }
    y -= BUTTON_HEIGHT + BUTTON_GAP;
  }
}

void Dialog::draw(Painter& painter, const Rect& global) const {
  painter.draw_style_box(global, _frame);
}

bool Dialog::shortcut_input(const InputEvent& event) {
  if (!event.is_action_pressed("ui_cancel")) return false;
  close();
  return true;
}
