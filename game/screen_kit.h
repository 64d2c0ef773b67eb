#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "game/kit_button.h"
#include "platform/ui/button.h"
#include "platform/ui/color_rect.h"
#include "platform/ui/control.h"
#include "platform/ui/label.h"
#include "platform/ui/panel.h"
#include "platform/ui/picture.h"
#include "platform/ui/style_box.h"

struct PracticeState;

// The few builders every screen of the game is drawn with, on one 1280 x 720 root. Screens are
// never patched: each change clears the root and builds the whole screen again, back to front.
class ScreenKit {
 public:
  explicit ScreenKit(Control* root) : _root(root) {}

  Control* root() const { return _root; }

  // A full-canvas fill, then the picture covering the canvas at the given opacity. Both let the
  // pointer through; a picture that cannot be loaded leaves the fill.
  void background(std::string_view picture, Color fallback, double opacity = 1.0);
  ColorRect* shade(const Rect& rect, Color color);
  // The shade under a dialog that covers the screen: it catches the pointer, so a click beside
  // the dialog's buttons reaches nothing beneath.
  ColorRect* modal_shade(Color color);
  Panel* panel(const Rect& rect, Color fill, Color border);
  Label* label(std::string_view text, const Rect& rect, double font_size, Color color,
               HAlign align = HAlign::left);
  KitButton* add_button(std::string_view text, const Rect& rect, std::function<void()> action,
                        std::string_view kind = "primary");
  Picture* picture(std::string_view path, const Rect& rect, PictureFit fit);
  // Rows of a gold heading over a sentence or two, one under the other, `step` apart.
  struct HeadedRow {
    std::string_view heading;
    std::string_view text;
  };
  void headed_rows(std::span<const HeadedRow> rows, const Rect& first, double step,
                   double heading_size, double text_size);
  // The top bar; the counters show only when a practice is given. Its left end belongs to the
  // rooms toggle drawn over every screen (12 px in, 124 px wide), so the title starts past it.
  static constexpr double HUD_TITLE_LEFT = 152;
  void hud(std::string_view title, const PracticeState* practice);
  // An overlay is about to be drawn: the buttons already on the canvas stop taking keyboard
  // focus, so Tab cycles through the overlay's own buttons. The pointer still reaches them.
  void keep_focus_above();
  // Removes and frees every element of the root. With `keep_focus` (the same screen drawn
  // again), the button that had keyboard focus hands it on to the new button with its text, or
  // else in its place, once the screen is built, over the screen's own first focus; a button
  // under an overlay takes none.
  void clear(bool keep_focus = false);

  static StyleBox style_box(Color fill, Color border, double corner_radius, double border_width);
  static ButtonStyle button_style(std::string_view kind);
  // "DAY 3     CROWNS 28     INFECTION 18%     POP. 48     REP. 0"
  static std::string hud_counters(const PracticeState& state);

 private:
  template <class T, class... A>
  T* _add(A&&... args) {
    return _root->emplace_child<T>(std::forward<A>(args)...);
  }

  void _restore_focus();

  Control* _root;
  int _serial = 0;
  struct FocusPlace {
    std::string text;
    Rect rect;
  };
  std::optional<FocusPlace> _refocus;
};

// The game's colours.
namespace palette {
inline const Color INK = Color::hex("#f1e7d2");
inline const Color GOLD = Color::hex("#e4cf9f");
inline const Color MUTED = Color::hex("#b8a88c");
inline const Color DARK_BROWN = Color::hex("#2a1f17");
inline const Color NEAR_BLACK = Color::hex("#140e0a");
inline const Color PANEL_FILL = Color::hex("#1b1410").with_alpha(0.94);
inline const Color PANEL_BORDER = Color::hex("#8a7557");
inline const Color GREEN = Color::hex("#9cc48f");
inline const Color RED = Color::hex("#d08679");
inline Color shade(double opacity) {
  return Color{0.03, 0.02, 0.015, opacity};
}
}  // namespace palette
