/*
 * Builds the game's screens as children of one root, later elements drawn over earlier ones. The
 * larger pieces, such as the top bar and the headed rows, are composed from the simpler shade and
 * label. A rebuild starts with clear, which frees the children and can note the focused button's
 * text and rectangle in _refocus. After the caller has added the new elements, a deferred
 * _restore_focus uses that note to find the button's successor.
 */
#include "game/screen_kit.h"

#include "game/practice_state.h"
#include "game/sounds.h"
#include "platform/core/scene_tree.h"
#include "platform/ui/viewport.h"

namespace {

struct Kind {
  std::string_view name;
  Color fill, border, hover;
  double font_size;
};

const Color SECONDARY_FILL = Color::hex("#15100c").with_alpha(0.95);

const Kind KINDS[] = {
    {"primary", Color::hex("#6e553c"), Color::hex("#b19569"), Color::hex("#806447"), 16},
    {"secondary", SECONDARY_FILL, Color::hex("#75654f"), Color::hex("#342a22"), 16},
    {"small", SECONDARY_FILL, Color::hex("#75654f"), Color::hex("#342a22"), 14},
    {"danger", Color::hex("#653b35"), Color::hex("#a9675f"), Color::hex("#7c4941"), 16},
    {"selected", Color::hex("#506147"), Color::hex("#93a978"), Color::hex("#617554"), 14},
};

const Kind& kind_of(std::string_view name) {
  for (const auto& k : KINDS) {
    if (k.name == name) return k;
  }
  return KINDS[0];  // any other kind looks like "primary"
}

}  // namespace

StyleBox ScreenKit::style_box(Color fill, Color border, double corner_radius, double border_width) {
  return StyleBox::flat(fill, border, corner_radius, border_width).set_margins(10, 8, 10, 8);
}

// The four looks derive from one Kind row. Focus keeps the normal fill and differs only by its
// border, gold and 3 wide instead of 2, so a change to the normal fill carries over to the focused
// and pressed looks as well.
ButtonStyle ScreenKit::button_style(std::string_view kind) {
  const Kind& k = kind_of(kind);
  ButtonStyle s;
  s.normal = style_box(k.fill, k.border, 8, 2);
  s.hover = style_box(k.hover, k.border.lightened(0.12), 8, 2);
  s.pressed = style_box(k.fill.darkened(0.15), k.border, 8, 2);
  s.focus = style_box(k.fill, palette::GOLD, 8, 3);
  s.text_color = palette::INK;
  s.hover_text_color = Color::white();
  s.font_size = k.font_size;
  return s;
}

void ScreenKit::background(std::string_view picture, Color fallback, double opacity) {
  auto* fill = _add<ColorRect>("Background", fallback);
  fill->set_rect({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT});
  fill->set_mouse_filter(MouseFilter::ignore);
  auto* art = _add<Picture>("BackgroundPicture", std::string(picture));
  art->set_rect({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT});
  art->set_fit(PictureFit::cover);
  art->set_opacity(opacity);
  art->set_mouse_filter(MouseFilter::ignore);
}

ColorRect* ScreenKit::shade(const Rect& rect, Color color) {
  // The counter is shared with the other numbered builders and clear does not reset it, so numbers
  // are not reused after a rebuild: a first shade followed by a label gives "Shade1" and "Label2".
  auto* s = _add<ColorRect>("Shade" + std::to_string(++_serial), color);
  s->set_rect(rect);
  s->set_mouse_filter(MouseFilter::ignore);
  return s;
}

ColorRect* ScreenKit::modal_shade(Color color) {
  ColorRect* s = shade({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT}, color);
  s->set_mouse_filter(MouseFilter::stop);
  return s;
}

Panel* ScreenKit::panel(const Rect& rect, Color fill, Color border) {
  auto* p = _add<Panel>("Panel" + std::to_string(++_serial), style_box(fill, border, 12, 2));
  p->set_rect(rect);
  p->set_style_kind("panel");
  return p;
}

Label* ScreenKit::label(std::string_view text, const Rect& rect, double font_size, Color color,
                        HAlign align) {
  auto* l = _add<Label>("Label" + std::to_string(++_serial), std::string(text));
  l->set_rect(rect);
  l->set_font_size(font_size);
  l->set_color(color);
  l->set_align(align);
  l->set_wrap(true);
  // Text laid over a button must not take the pointer, or clicks on the words would miss the
  // button.
  l->set_mouse_filter(MouseFilter::ignore);
  return l;
}

KitButton* ScreenKit::add_button(std::string_view text, const Rect& rect,
                                 std::function<void()> action, std::string_view kind) {
  auto* b = _add<KitButton>("Button" + std::to_string(++_serial), std::string(text));
  b->set_rect(rect);
  b->set_button_style(button_style(kind));
  b->set_style_kind(std::string(kind));
  b->set_focus_mode(FocusMode::all);
  // With an empty action nothing is connected, not even the click sound; calling an empty
  // std::function would throw.
  if (action) {
    b->pressed.connect(b, [b, action = std::move(action)] {
      // The sound goes first because the action may clear the screen and free this button; `b`
      // must not be used after action() returns.
      sounds::play(*b, sounds::CLICK, 0.6);
      action();
    });
  }
  return b;
}

Picture* ScreenKit::picture(std::string_view path, const Rect& rect, PictureFit fit) {
  auto* p = _add<Picture>("Picture" + std::to_string(++_serial), std::string(path));
  p->set_rect(rect);
  p->set_fit(fit);
  p->set_mouse_filter(MouseFilter::ignore);
  return p;
}

// `first` gives the left edge, top and width of the rows, but its height is that of the text box
// alone. With first.y 100, heading size 16 and step 70, the heading sits at 100, its text at 126
// and the next heading at 170. To keep rows apart, `step` must be at least heading_size + 10 +
// first.h.
void ScreenKit::headed_rows(std::span<const HeadedRow> rows, const Rect& first, double step,
                            double heading_size, double text_size) {
  double y = first.y;
  for (const auto& row : rows) {
    label(row.heading, {first.x, y, first.w, heading_size + 8}, heading_size, palette::GOLD);
    label(row.text, {first.x, y + heading_size + 10, first.w, first.h}, text_size, palette::INK);
    y += step;
  }
}

std::string ScreenKit::hud_counters(const PracticeState& s) {
  return "DAY " + std::to_string(s.day) + "     CROWNS " + std::to_string(s.coins) +
         "     INFECTION " + std::to_string(s.infection) + "%     POP. " +
         std::to_string(s.population) + "     REP. " + std::to_string(s.reputation);
}

void ScreenKit::hud(std::string_view title, const PracticeState* practice) {
  shade({0, 0, CANVAS_WIDTH, 66}, Color::hex("#0d0907").with_alpha(0.96));
  // The width is 584 - 152 = 432, so the title's right edge stays at x 584 if HUD_TITLE_LEFT
  // changes.
  label(title, {HUD_TITLE_LEFT, 19, 584 - HUD_TITLE_LEFT, 30}, 19, palette::GOLD);
  // The bar's right end is left to the cloud save's button.
  if (practice) label(hud_counters(*practice), {400, 22, 686, 26}, 15, palette::INK, HAlign::right);
}

// Call this before adding the overlay's own elements, since it strips focus from every control
// already under the root. The changed mode also makes _restore_focus pass over these buttons.
void ScreenKit::keep_focus_above() {
  for (const auto& child : _root->children()) {
    if (auto* c = dynamic_cast<Control*>(child.get())) {
      c->release_focus();
      c->set_focus_mode(FocusMode::none);
    }
  }
}

void ScreenKit::clear(bool keep_focus) {
  Viewport* viewport = _root->viewport();
  auto* focused = viewport ? dynamic_cast<Button*>(viewport->focus_owner()) : nullptr;
  if (!keep_focus) {
    // Dropping the place also disarms a restore queued earlier in the frame: it finds nothing and
    // returns.
    _refocus.reset();
  } else if (focused && focused->parent() == _root) {
    // Handed on after the caller has built the screen, at the end of this frame. A second
    // rebuild in the same frame keeps the place found by the first.
    bool queued = _refocus.has_value();
    // Text and rectangle are copied because the button itself is freed by the loop below.
    _refocus = FocusPlace{focused->text(), focused->rect()};
    SceneTree* tree = _root->tree();
    if (!queued && tree) tree->call_deferred(_root, [this] { _restore_focus(); });
  }
  // Elements are detached one by one from the back; a button whose press started this rebuild
  // is safe to free, its handlers run from a copy.
  while (_root->child_count() > 0) {
    Node* last = _root->children().back().get();
    _root->remove_child(last);
  }
}

void ScreenKit::_restore_focus() {
  // Moving from an optional leaves it engaged, so the reset is what empties it. Without it the
  // next clear would believe a restore was still queued and would not schedule one.
  std::optional<FocusPlace> place = std::move(_refocus);
  _refocus.reset();
  Viewport* viewport = _root->viewport();
  // A screen's own first focus gives way; an overlay's does not, since the buttons under an
  // overlay take no focus.
  if (!place || !viewport) return;
  // The same button in the same place first (one "+" of several), then the same text moved,
  // then whatever now stands where it stood (a price that changed).
  Button* by_text = nullptr;
  Button* by_place = nullptr;
  for (const auto& child : _root->children()) {
    auto* b = dynamic_cast<Button*>(child.get());
    if (!b || !b->visible() || b->focus_mode() != FocusMode::all) continue;
    bool same_text = b->text() == place->text;
    bool same_place = b->rect() == place->rect;
    // Several "+" buttons share their text, so only text and rectangle together single out the
    // right one; this match ends the search at once.
    if (same_text && same_place) {
      b->grab_focus();
      return;
    }
    if (same_text && !by_text) by_text = b;
    if (same_place && !by_place) by_place = b;
  }
  // Text outranks place: if the focused button moved and another now stands at its old rectangle,
  // focus follows the text. With neither match, focus stays wherever the new screen put it.
  if (Button* b = by_text ? by_text : by_place) b->grab_focus();
}
