#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/ui/geometry.h"
#include "platform/ui/style_box.h"

enum class HAlign { left, center, right };
enum class VAlign { top, center };

// Serif for headings and body text, sans for small print; automatic picks by size.
enum class FontRole { automatic, serif, sans };

struct TextStyle {
  double size = 16.0;
  Color color = Color::white();
  HAlign align = HAlign::left;
  VAlign valign = VAlign::top;
  bool wrap = true;       // at word boundaries, to the rectangle's width
  bool ellipsis = false;  // one line, cut with "…" when too long
  FontRole font = FontRole::automatic;
  bool bold = false;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// Whether the text is set in the sans: asked for, or automatic and small, since small print reads
// better in the sans.
inline bool uses_sans(const TextStyle& style) {
  constexpr double SANS_BELOW = 15.0;
  return style.font == FontRole::sans ||
         (style.font == FontRole::automatic && style.size < SANS_BELOW);
}

enum class PictureFit {
  cover,        // fills the rectangle keeping proportions; what overflows is cropped
  keep_aspect,  // fits inside keeping proportions, centred
  stretch,
};

struct PictureStyle {
  PictureFit fit = PictureFit::cover;
  double opacity = 1.0;
  Color tint = Color::white();  // multiplies the picture's colours
  bool mirror = false;          // flipped horizontally
};

// Everything the controls draw with. Drawing happens into a 1280 x 720 canvas in memory; the
// window backend shows it and headless runs save it.
class Painter {
 public:
  virtual ~Painter() = default;

  virtual int width() const = 0;
  virtual int height() const = 0;

  virtual void clear(Color color) = 0;
  virtual void fill_rect(const Rect& rect, Color color) = 0;
  virtual void draw_style_box(const Rect& rect, const StyleBox& style) = 0;
  // A missing or broken file draws nothing.
  virtual void draw_picture(const Rect& rect, const std::string& path,
                            const PictureStyle& style) = 0;
  // Whether the picture at the path can be drawn (loaded once and kept).
  virtual bool has_picture(const std::string& path) = 0;
  virtual void draw_text(const Rect& rect, std::string_view text, const TextStyle& style) = 0;
  // Width and height the text takes when laid out in the given width (wrapping or not).
  virtual Vec2 measure_text(std::string_view text, const TextStyle& style, double width) = 0;

  // Drawing is cut to the intersection of the pushed rectangles.
  virtual void push_clip(const Rect& rect) = 0;
  virtual void pop_clip() = 0;

  // Pixel at canvas coordinates, not premultiplied; transparent outside the canvas.
  virtual Color pixel(int x, int y) const = 0;
  // The canvas as 32-bit native-endian ARGB (premultiplied), row by row.
  virtual const uint8_t* data() const = 0;
  virtual int stride() const = 0;
  virtual Error save_png(const std::string& path) const = 0;
};

// The software painter (Cairo, Pango, librsvg) into a canvas in memory.
std::unique_ptr<Painter> make_cairo_painter(int width = CANVAS_WIDTH, int height = CANVAS_HEIGHT);

// A picture read back from a PNG file (tests and tools check screenshots with it).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> argb;  // premultiplied, row by row
  // Not premultiplied; transparent outside the image.
  Color pixel(int x, int y) const;
};
Result<Image> load_png(const std::string& path);

// "res://NAME" names a file of the source tree (art/...), found beside the executable or in the
// source folder; other paths are used as they are.
std::string resolve_resource_path(std::string_view path);
