// The painter of a browser page: the page's canvas and its 2D context. The browser draws the SVG
// pictures and the text, in the desktop's fonts served with the page; the layout of wrapped and
// cut text is measured in the page (platform/web/ravelmoor_web.js).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/core/text.h"
#include "platform/ui/painter.h"
#include "platform/web/page_calls.h"
#include "platform/web/web_backends.h"

namespace {

int fit_code(PictureFit fit) {
  switch (fit) {
    case PictureFit::cover:
      return 0;
    case PictureFit::keep_aspect:
      return 1;
    case PictureFit::stretch:
      return 2;
  }
  // Reached only by a value outside the three cases, which is then drawn as cover.
  return 0;
}

// Text from outside may be invalid UTF-8 or hold NULs; the page gets neither.
std::string shown_text(std::string_view text) {
  return utf8_displayable(text) ? std::string(text) : utf8_make_displayable(text);
}

// Drawing goes straight to the page's canvas, and this side keeps only copies of the pixels for
// reading back. Each call that may alter pixels raises _revision, and a copy is fetched again when
// its own revision differs. A new drawing method must call _changed(), or pixel() and data() would
// go on answering from the old copy.
class CanvasPainter final : public Painter {
 public:
  CanvasPainter(int width, int height) : _width(width), _height(height) {}

  int width() const override { return _width; }
  int height() const override { return _height; }

  void clear(Color c) override {
    rm_paint_clear(c.r, c.g, c.b, c.a);
    _changed();
  }

  void fill_rect(const Rect& r, Color c) override {
    if (r.empty() || c.a <= 0.0) return;
    rm_paint_rect(r.x, r.y, r.w, r.h, c.r, c.g, c.b, c.a);
    _changed();
  }

  void draw_style_box(const Rect& r, const StyleBox& s) override {
    // The fill's alpha is no reason to skip the box, since a border can show around a transparent
    // fill.
    if (r.empty()) return;
    rm_paint_style_box(r.x, r.y, r.w, r.h, s.fill.r, s.fill.g, s.fill.b, s.fill.a, s.border.r,
                       s.border.g, s.border.b, s.border.a, s.border_width, s.corner_radius);
    _changed();
  }

  bool has_picture(const std::string& path) override {
    return rm_paint_has_picture(path.c_str()) != 0;
  }

  void draw_picture(const Rect& r, const std::string& path, const PictureStyle& style) override {
    if (r.empty() || style.opacity <= 0.0) return;
    // Position and size are rounded separately to whole pixels, so a picture 0.4 wide rounds to 0
    // and is dropped below even though its rectangle was not empty.
    int x = static_cast<int>(std::lround(r.x));
    int y = static_cast<int>(std::lround(r.y));
    int w = static_cast<int>(std::lround(r.w));
    int h = static_cast<int>(std::lround(r.h));
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return;
    // Opacity and tint alpha multiply, so 0.5 and 0.5 draw at 0.25; the clamp keeps a product
    // above 1 or below 0 out of the page call.
    double alpha = std::clamp(style.opacity * style.tint.a, 0.0, 1.0);
    rm_paint_picture(path.c_str(), x, y, w, h, fit_code(style.fit), alpha, style.tint.r,
                     style.tint.g, style.tint.b, style.mirror ? 1 : 0);
    _changed();
  }

  void draw_text(const Rect& r, std::string_view text, const TextStyle& style) override {
    if (text.empty() || style.color.a <= 0.0) return;
    std::string shown = shown_text(text);
    rm_paint_text(shown.data(), shown.size(), r.x, r.y, r.w, r.h, style.size, style.color.r,
                  style.color.g, style.color.b, style.color.a, static_cast<int>(style.align),
                  static_cast<int>(style.valign), style.wrap, style.ellipsis, uses_sans(style),
                  style.bold);
    _changed();
  }

  Vec2 measure_text(std::string_view text, const TextStyle& style, double width) override {
    if (text.empty()) return {0.0, 0.0};
    std::string shown = shown_text(text);
    double out[2] = {0.0, 0.0};
    rm_measure_text(shown.data(), shown.size(), style.size, uses_sans(style), style.bold,
                    style.wrap, style.ellipsis, width, out);
    return {out[0], out[1]};
  }

  void push_clip(const Rect& r) override {
    rm_paint_push_clip(r.x, r.y, r.w, r.h);
    // The depth mirrors the page's clip stack, so that a pop without a push is ignored here.
    // Clipping changes no pixel by itself, so _revision stays as it is.
    ++_clip_depth;
  }

  void pop_clip() override {
    if (_clip_depth == 0) return;
    --_clip_depth;
    rm_paint_pop_clip();
  }

  Color pixel(int x, int y) const override {
    if (x < 0 || y < 0 || x >= _width || y >= _height) return Color::transparent();
    // Rows follow each other without padding: in a canvas 100 wide, x 3 and y 2 start at byte (200
    // + 3) * 4 = 812. The colour is returned with straight alpha, unlike the premultiplied bytes
    // of data().
    const uint8_t* p = _rgba() + (static_cast<std::size_t>(y) * _width + x) * 4;
    double a = p[3] / 255.0;
    if (a <= 0.0) return Color::transparent();
    return {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, a};
  }

  // Read back from the page only when asked for, and once per change of the canvas.
  const uint8_t* data() const override {
    const uint8_t* rgba = _rgba();
    if (_argb_revision != _revision || _argb.empty()) {
      _argb.resize(static_cast<std::size_t>(_width) * _height * 4);
      for (std::size_t i = 0; i < _argb.size(); i += 4) {
        uint32_t a = rgba[i + 3];
        // Colours are premultiplied with integer division, which rounds down: red 200 at alpha 128
        // becomes 25600 / 255 = 100.
        uint32_t r = rgba[i] * a / 255, g = rgba[i + 1] * a / 255, b = rgba[i + 2] * a / 255;
        uint32_t v = (a << 24) | (r << 16) | (g << 8) | b;
        // The word is stored in native byte order, which in WebAssembly is little-endian, so the
        // bytes lie as blue, green, red, alpha.
        std::memcpy(&_argb[i], &v, 4);
      }
      _argb_revision = _revision;
    }
    return _argb.data();
  }

  int stride() const override { return _width * 4; }

  Error save_png(const std::string& path) const override {
    // The page answers nonzero for success, the reverse of an error code.
    return rm_paint_save_png(path.c_str()) ? Error::ok : Error::cant_write;
  }

 private:
  void _changed() { ++_revision; }

  const uint8_t* _rgba() const {
    // Shared by pixel() and data(), so many reads between two drawings cost one fetch from the
    // page.
    if (_rgba_revision != _revision || _pixels.empty()) {
      _pixels.resize(static_cast<std::size_t>(_width) * _height * 4);
      rm_paint_read_pixels(_pixels.data());
      _rgba_revision = _revision;
    }
    return _pixels.data();
  }

  int _width;
  int _height;
  int _clip_depth = 0;
  // Starts ahead of both copies' revisions, so the first read always fetches.
  uint64_t _revision = 1;
  mutable uint64_t _rgba_revision = 0;
  mutable uint64_t _argb_revision = 0;
  mutable std::vector<uint8_t> _pixels;
  mutable std::vector<uint8_t> _argb;
};

}  // namespace

std::unique_ptr<Painter> make_canvas_painter(int width, int height) {
  // The canvas must be attached at this size before the painter exists, because the painter sizes
  // its pixel buffers from the same width and height.
  if (!rm_canvas_attach(width, height)) return nullptr;
  return std::make_unique<CanvasPainter>(width, height);
}
