// The software painter: Cairo for shapes and the canvas, Pango for text, librsvg for pictures.
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/core/text.h"
#include "platform/ui/painter.h"

namespace {

// Sizes of the caches kept between frames; past them the least recently used entries go.
constexpr std::size_t MAX_RASTERS = 64;
// A 1920x1080 raster takes 1920 * 4 * 1080 = 8,294,400 bytes, so about twelve full-screen pictures
// fit.
constexpr std::size_t MAX_RASTER_BYTES = 96u * 1024 * 1024;
constexpr std::size_t MAX_LAYOUTS = 512;
constexpr std::size_t MAX_SVG_BYTES = 16 * 1024 * 1024;

// Pango tries the families from left to right, so the later names are fallbacks.
const char* const SERIF_FAMILY = "EB Garamond, EB Garamond 12, DejaVu Serif, serif";
const char* const SANS_FAMILY = "Cantarell, DejaVu Sans, sans-serif";

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Adds a closed outline to the current path without filling it, so that two outlines can be
// combined in one fill. The radius is held to half the shorter side: a 100x20 box asked for 15
// gets 10, which makes its ends half circles. w and h must not be negative, or the clamp would
// have its bounds reversed.
void rounded_rect_path(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::clamp(r, 0.0, std::min(w, h) / 2.0);
  if (r <= 0.0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Without a new sub-path, Cairo would draw a line from the current point to the first arc. The
  // arcs then run clockwise from the top right corner, and Cairo joins them with the straight
  // sides.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2.0, 0.0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0.0, M_PI / 2.0);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2.0, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3.0 * M_PI / 2.0);
  cairo_close_path(cr);
}

class CairoPainter final : public Painter {
 public:
  CairoPainter(int width, int height)
      : _surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(1, width),
                                            std::max(1, height))),
        _cr(cairo_create(_surface.get())) {
    _pango = pango_cairo_create_context(_cr);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    // Glyph advances are not rounded to whole pixels, so spacing stays proportional at small
    // sizes.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(_pango, options);
    cairo_font_options_destroy(options);
  }

  ~CairoPainter() override {
    // Layouts and SVG handles are raw references and are dropped by hand. The rasters free
    // themselves, and _surface goes after this body, once the context drawing on it is gone.
    for (auto& [key, entry] : _layouts) g_object_unref(entry.layout);
    for (auto& [path, svg] : _svgs) {
      if (svg.handle) g_object_unref(svg.handle);
    }
    g_object_unref(_pango);
    cairo_destroy(_cr);
  }

  int width() const override { return cairo_image_surface_get_width(_surface.get()); }
  int height() const override { return cairo_image_surface_get_height(_surface.get()); }

  // Replaces every pixel, alpha included, even inside a push_clip(): the clip is lifted only
  // between save and restore, and SOURCE overwrites where the default operator would blend a
  // translucent colour.
  void clear(Color c) override {
    cairo_save(_cr);
    cairo_reset_clip(_cr);
    cairo_set_operator(_cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(_cr, c.r, c.g, c.b, c.a);
    cairo_paint(_cr);
    cairo_restore(_cr);
  }

  void fill_rect(const Rect& r, Color c) override {
    if (r.empty() || c.a <= 0.0) return;
    cairo_set_source_rgba(_cr, c.r, c.g, c.b, c.a);
    cairo_rectangle(_cr, r.x, r.y, r.w, r.h);
    cairo_fill(_cr);
  }

  void draw_style_box(const Rect& r, const StyleBox& s) override {
    if (r.empty()) return;
    // The border lies inside r and takes at most half the shorter side: on a box 10 high, a border
    // of 8 becomes 5 and leaves an inner height of 0.
    double bw = std::clamp(s.border_width, 0.0, std::min(r.w, r.h) / 2.0);
    double radius = s.corner_radius;
    if (s.fill.a > 0.0) {
      cairo_set_source_rgba(_cr, s.fill.r, s.fill.g, s.fill.b, s.fill.a);
      // The fill stops where the border starts, so a translucent border does not show it.
      rounded_rect_path(_cr, r.x + bw, r.y + bw, r.w - 2 * bw, r.h - 2 * bw,
                        std::max(0.0, radius - bw));
      cairo_fill(_cr);
    }
    if (bw > 0.0 && s.border.a > 0.0) {
      cairo_set_source_rgba(_cr, s.border.r, s.border.g, s.border.b, s.border.a);
      // With the even-odd rule, the area inside both outlines counts as outside, so only the ring
      // is painted. For a 100x40 box with border 2 and radius 8, the inner outline is 96x36 with
      // radius 6, which keeps the ring evenly thick round the corners. The winding rule is put
      // back because the other fills rely on it.
      cairo_set_fill_rule(_cr, CAIRO_FILL_RULE_EVEN_ODD);
      rounded_rect_path(_cr, r.x, r.y, r.w, r.h, radius);
      rounded_rect_path(_cr, r.x + bw, r.y + bw, r.w - 2 * bw, r.h - 2 * bw,
                        std::max(0.0, radius - bw));
      cairo_fill(_cr);
      cairo_set_fill_rule(_cr, CAIRO_FILL_RULE_WINDING);
    }
  }

  // The first question about a path reads and parses the file; later ones are answered from _svgs,
  // also when the answer is no.
  bool has_picture(const std::string& path) override { return _svg(path).handle != nullptr; }

  void draw_picture(const Rect& r, const std::string& path, const PictureStyle& style) override {
    if (r.empty() || style.opacity <= 0.0) return;
    // Whole pixels let the cached raster be copied one to one, without resampling, and keep tiny
    // changes of size from filling the cache: widths 99.6 and 100.3 both use the raster for 100.
    int x = static_cast<int>(std::lround(r.x));
    int y = static_cast<int>(std::lround(r.y));
    int w = static_cast<int>(std::lround(r.w));
    int h = static_cast<int>(std::lround(r.h));
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return;
    const Raster* raster = _raster(path, w, h, style);
    if (!raster) return;
    cairo_set_source_surface(_cr, raster->surface.get(), x, y);
    // Opacity and the tint's alpha are applied here and not in the raster, so a fading picture
    // reuses one cache entry. Opacity 0.5 with tint alpha 0.5 paints at 0.25.
    double alpha = std::clamp(style.opacity * style.tint.a, 0.0, 1.0);
    if (alpha >= 1.0) {
      // A picture with no transparent pixel is copied rather than blended: much faster for
      // full-screen backgrounds.
      if (raster->opaque) cairo_set_operator(_cr, CAIRO_OPERATOR_SOURCE);
      cairo_rectangle(_cr, x, y, w, h);
      cairo_fill(_cr);
      // OVER is the state the rest of the painter expects; leaving SOURCE set would make later
      // translucent fills overwrite what is below them.
      cairo_set_operator(_cr, CAIRO_OPERATOR_OVER);
    } else {
      cairo_save(_cr);
      cairo_rectangle(_cr, x, y, w, h);
      cairo_clip(_cr);
      cairo_paint_with_alpha(_cr, alpha);
      cairo_restore(_cr);
    }
  }

  void draw_text(const Rect& r, std::string_view text, const TextStyle& style) override {
    if (text.empty() || style.color.a <= 0.0) return;
    PangoLayout* layout = _layout(text, style, r.w);
    int lw = 0, lh = 0;
    pango_layout_get_pixel_size(layout, &lw, &lh);
    double x = r.x;
    // Without a layout width Pango cannot align, so the offset is ours.
    if (!_uses_width(style)) {
      // In a 200 wide rectangle, text 80 wide moves by 60 when centred and by 120 when aligned
      // right. Text wider than the rectangle gets a negative offset and sticks out on the left.
      if (style.align == HAlign::center) x += (r.w - lw) / 2.0;
      if (style.align == HAlign::right) x += r.w - lw;
    }
    double y = r.y;
    if (style.valign == VAlign::center) y += (r.h - lh) / 2.0;
    cairo_set_source_rgba(_cr, style.color.r, style.color.g, style.color.b, style.color.a);
    cairo_move_to(_cr, x, y);
    pango_cairo_show_layout(_cr, layout);
  }

  // Shares the layout cache with draw_text(), so measuring and then drawing with the same style
  // and width lays the text out once. Empty text has height 0, not the height of a line. The width
  // matters only to styles that wrap or end in an ellipsis.
  Vec2 measure_text(std::string_view text, const TextStyle& style, double width) override {
    if (text.empty()) return {0.0, 0.0};
    PangoLayout* layout = _layout(text, style, width);
    int lw = 0, lh = 0;
    pango_layout_get_pixel_size(layout, &lw, &lh);
    return {static_cast<double>(lw), static_cast<double>(lh)};
  }

  // Each clip narrows the one before it, since Cairo intersects them. A negative size becomes 0,
  // which hides everything until the matching pop_clip().
  void push_clip(const Rect& r) override {
    cairo_save(_cr);
    cairo_rectangle(_cr, r.x, r.y, std::max(0.0, r.w), std::max(0.0, r.h));
    cairo_clip(_cr);
    ++_clip_depth;
  }

  void pop_clip() override {
    // A pop without a push is ignored: an unmatched cairo_restore() would put the context into an
    // error state, after which it draws nothing.
    if (_clip_depth == 0) return;
    --_clip_depth;
    cairo_restore(_cr);
  }

  Color pixel(int x, int y) const override {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return Color::transparent();
    const uint8_t* row = data() + static_cast<std::size_t>(y) * stride();
    uint32_t v;
    // Each pixel is one 32-bit number in native byte order with alpha in the top byte. Its colours
    // are already multiplied by alpha, so they are divided by it again: 0x80400000 has alpha
    // 128/255 and red 64/255, which gives red 0.5. The minimum catches rounding that would lead
    // past 1.
    std::memcpy(&v, row + 4 * x, 4);
    double a = ((v >> 24) & 0xff) / 255.0;
    if (a <= 0.0) return Color::transparent();
    auto channel = [&](int shift) { return std::min(1.0, ((v >> shift) & 0xff) / 255.0 / a); };
    return {channel(16), channel(8), channel(0), a};
  }

  const uint8_t* data() const override {
    // Cairo may hold drawing back, so it is flushed before the memory is read. The pointer belongs
    // to the surface and ends with the painter.
    cairo_surface_flush(_surface.get());
    return cairo_image_surface_get_data(_surface.get());
  }

  int stride() const override { return cairo_image_surface_get_stride(_surface.get()); }

  Error save_png(const std::string& path) const override {
    cairo_surface_flush(_surface.get());
    cairo_status_t status = cairo_surface_write_to_png(_surface.get(), path.c_str());
    if (status == CAIRO_STATUS_SUCCESS) return Error::ok;
    return status == CAIRO_STATUS_WRITE_ERROR ? Error::cant_write : Error::cant_open;
  }

 private:
  // A null handle marks a file that cannot be used. With a handle, width and height are both above
  // 0, and _raster() divides by them.
  struct Svg {
    RsvgHandle* handle = nullptr;
    double width = 0.0;
    double height = 0.0;
  };
  struct Raster {
    SurfacePtr surface;
    // The amount this entry added to _raster_bytes, subtracted again when it is evicted.
    std::size_t bytes = 0;
    bool opaque = false;
    uint64_t used = 0;
  };
  // Owns one reference to the layout through a raw pointer, so whoever removes an entry must unref
  // it, as _evict() and the destructor do.
  struct LayoutEntry {
    PangoLayout* layout = nullptr;
    uint64_t used = 0;
  };

  static bool _uses_width(const TextStyle& s) { return s.wrap || s.ellipsis; }

  // Loaded once per path; a file that cannot be read or parsed is remembered as broken.
  const Svg& _svg(const std::string& path) {
    auto it = _svgs.find(path);
    // Entries are never removed, and map nodes do not move, so the returned reference stays valid
    // as other pictures are loaded.
    if (it != _svgs.end()) return it->second;
    Svg svg;
    std::string file = resolve_resource_path(path);
    gchar* contents = nullptr;
    gsize length = 0;
    // Only regular files of a sane size are read: a path naming a pipe or a device would
    // otherwise block the frame loop, and a huge file would be read whole before being refused.
    std::error_code ec;
    bool readable = !file.empty() && std::filesystem::is_regular_file(file, ec) &&
                    std::filesystem::file_size(file, ec) <= MAX_SVG_BYTES && !ec;
    // The length is checked again because the file may have changed since its size was asked. On
    // failure contents is still null, which g_free accepts.
    if (readable && g_file_get_contents(file.c_str(), &contents, &length, nullptr) && length > 0 &&
        length <= MAX_SVG_BYTES) {
      GError* error = nullptr;
      svg.handle =
          rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(contents), length, &error);
      if (error) g_error_free(error);
    }
    g_free(contents);
    if (svg.handle) {
      gdouble w = 0, h = 0;
      // A picture without a usable pixel size, such as one with width 100%, takes its size from
      // the viewBox: "0 0 24 24" gives 24x24. With neither, it is treated as broken, as there
      // would be nothing to scale from.
      if (!rsvg_handle_get_intrinsic_size_in_pixels(svg.handle, &w, &h) || w <= 0 || h <= 0) {
        gboolean has_viewbox = FALSE;
        RsvgRectangle viewbox{};
        rsvg_handle_get_intrinsic_dimensions(svg.handle, nullptr, nullptr, nullptr, nullptr,
                                             &has_viewbox, &viewbox);
        w = has_viewbox ? viewbox.width : 0;
        h = has_viewbox ? viewbox.height : 0;
      }
      if (w > 0 && h > 0) {
        svg.width = w;
        svg.height = h;
      } else {
        g_object_unref(svg.handle);
        svg.handle = nullptr;
      }
    }
    return _svgs.emplace(path, svg).first->second;
  }

  // The picture rasterised at one size, fit, mirroring and tint; drawn again from the cache.
  const Raster* _raster(const std::string& path, int w, int h, const PictureStyle& style) {
    // Everything that changes the stored pixels must be in the key. A 64x32 picture with fit 0, no
    // mirroring and a white tint ends in "|64x32|00|1,1,1". Opacity and tint alpha are left out
    // because draw_picture() applies them.
    std::ostringstream key;
    key << path << '|' << w << 'x' << h << '|' << static_cast<int>(style.fit) << style.mirror << '|'
        << style.tint.r << ',' << style.tint.g << ',' << style.tint.b;
    auto it = _rasters.find(key.str());
    if (it != _rasters.end()) {
      it->second.used = ++_use;
      return &it->second;
    }
    const Svg& svg = _svg(path);
    if (!svg.handle) return nullptr;
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_t* cr = cairo_create(surface.get());
    // Moves the origin to the right edge and turns x round, so 0 lands on w and w on 0. Coming
    // before the fit, it flips the finished placement as a whole.
    if (style.mirror) {
      cairo_translate(cr, w, 0);
      cairo_scale(cr, -1, 1);
    }
    // For a 100x50 picture in 200x200, sx is 2 and sy is 4. Cover takes 4, giving 400x200 with 100
    // cut off on either side; keep_aspect takes 2, giving 200x100 with 50 left free above and
    // below. Any other fit keeps both factors and stretches.
    double sx = w / svg.width, sy = h / svg.height;
    if (style.fit == PictureFit::cover) sx = sy = std::max(sx, sy);
    if (style.fit == PictureFit::keep_aspect) sx = sy = std::min(sx, sy);
    cairo_translate(cr, (w - svg.width * sx) / 2.0, (h - svg.height * sy) / 2.0);
    cairo_scale(cr, sx, sy);
    RsvgRectangle viewport{0, 0, svg.width, svg.height};
    GError* error = nullptr;
    rsvg_handle_render_document(svg.handle, cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    _apply_tint(surface.get(), style.tint);
    std::size_t bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get())) *
                        static_cast<std::size_t>(h);
    // Room is made before the new entry goes in, so it cannot be evicted itself. At 64 entries the
    // older 32 go at once, which spares the next pictures a sort each.
    if (_rasters.size() >= MAX_RASTERS || _raster_bytes + bytes > MAX_RASTER_BYTES) {
      _evict(_rasters, MAX_RASTERS / 2);
      // Past the byte budget even after that: only the newest few stay.
      if (_raster_bytes + bytes > MAX_RASTER_BYTES) _evict(_rasters, 2);
    }
    _raster_bytes += bytes;
    auto& entry = _rasters[key.str()];
    entry.bytes = bytes;
    entry.opaque = _is_opaque(surface.get());
    entry.surface = std::move(surface);
    entry.used = ++_use;
    // The pointer holds until a later call evicts the entry, so it is to be used at once and not
    // kept.
    return &entry;
  }

  // One pixel with alpha below 255 is enough to say no. The scan runs once, when the raster is
  // made, and its result is kept in the entry.
  static bool _is_opaque(cairo_surface_t* s) {
    cairo_surface_flush(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<std::size_t>(y) * stride);
      for (int x = 0; x < w; ++x) {
        if ((row[x] >> 24) != 0xff) return false;
      }
    }
    return true;
  }

  static void _apply_tint(cairo_surface_t* s, Color tint) {
    // White changes nothing, so the pixel loop is skipped.
    if (tint.r >= 1.0 && tint.g >= 1.0 && tint.b >= 1.0) return;
    cairo_surface_flush(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    // Factors run from 0 to 256 so that the shift by 8 divides exactly: 1.0 gives 256 and leaves
    // 255 at 255, while 0.5 gives 128 and turns 200 into 100. As no factor exceeds 256, a colour
    // never grows past its alpha, which premultiplied pixels require.
    auto scale = [](double f) { return static_cast<uint32_t>(std::clamp(f, 0.0, 1.0) * 256.0); };
    uint32_t tr = scale(tint.r), tg = scale(tint.g), tb = scale(tint.b);
    for (int y = 0; y < h; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::size_t>(y) * stride);
      for (int x = 0; x < w; ++x) {
        uint32_t v = row[x];
        uint32_t r = (((v >> 16) & 0xff) * tr) >> 8;
        uint32_t g = (((v >> 8) & 0xff) * tg) >> 8;
        uint32_t b = ((v & 0xff) * tb) >> 8;
        row[x] = (v & 0xff000000u) | (r << 16) | (g << 8) | b;
      }
    }
    // The pixels were changed behind Cairo's back, so it has to be told before it uses the surface
    // again.
    cairo_surface_mark_dirty(s);
  }

  // Serves both caches and keeps the given number of most recently used entries. The two differ in
  // what an entry leaves behind: a layout reference to drop, or bytes to take off the total.
  template <class Map>
  void _evict(Map& map, std::size_t keep) {
    std::vector<std::pair<uint64_t, std::string>> order;
    for (const auto& [key, entry] : map) order.emplace_back(entry.used, key);
    std::sort(order.begin(), order.end());
    // The oldest come first, so with 5 entries and 2 to keep, indexes 0 to 2 go. Adding keep on
    // the left avoids an unsigned subtraction that would wrap when there are fewer entries than
    // that.
    for (std::size_t i = 0; i + keep < order.size(); ++i) {
      auto it = map.find(order[i].second);
      if constexpr (std::is_same_v<typename Map::mapped_type, LayoutEntry>) {
        g_object_unref(it->second.layout);
      } else {
        _raster_bytes -= it->second.bytes;
      }
      map.erase(it);
    }
  }

  PangoLayout* _layout(std::string_view text, const TextStyle& style, double width) {
    // The width enters the key only when it shapes the layout; otherwise "-" stands there and one
    // layout serves all widths. Colour is left out too, as draw_text() sets it on the context. A
    // new style field that affects shaping has to be added to the key, or texts would share the
    // wrong layout.
    bool uses_width = _uses_width(style) && width > 0.0;
    std::string key;
    key.reserve(text.size() + 48);
    key.append(text);
    key += '\x1f';
    key += std::to_string(style.size) + '|' + std::to_string(static_cast<int>(style.font)) +
           std::to_string(style.bold) + std::to_string(style.wrap) +
           std::to_string(style.ellipsis) + std::to_string(static_cast<int>(style.align)) + '|' +
           (uses_width ? std::to_string(static_cast<int>(std::lround(width))) : "-");
    auto it = _layouts.find(key);
    if (it != _layouts.end()) {
      it->second.used = ++_use;
      return it->second.layout;
    }
    PangoLayout* layout = pango_layout_new(_pango);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, uses_sans(style) ? SANS_FAMILY : SERIF_FAMILY);
    // An absolute size is in pixels and ignores the screen's resolution. Pango counts in units of
    // 1/1024, so 16 becomes 16384.
    pango_font_description_set_absolute_size(font, std::max(1.0, style.size) * PANGO_SCALE);
    if (style.bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // The serif face draws old-style figures by default, where 1 and 0 read as I and o; the
    // game's counters need lining figures.
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_features_new("lnum 1"));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
    // Lines of a multi-line text line up with each other even when no width is set.
    pango_layout_set_alignment(layout, style.align == HAlign::center  ? PANGO_ALIGN_CENTER
                                       : style.align == HAlign::right ? PANGO_ALIGN_RIGHT
                                                                      : PANGO_ALIGN_LEFT);
    if (uses_width) {
      pango_layout_set_width(layout, static_cast<int>(std::lround(width)) * PANGO_SCALE);
      // The ellipsis wins when a style asks for both it and wrapping.
      if (style.ellipsis) {
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        pango_layout_set_height(layout, -1);  // one line
      } else {
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      }
    }
    // Invalid UTF-8 from outside must not reach Pango, which would warn for every frame; nor
    // may a NUL, where Pango's text would end.
    if (utf8_displayable(text)) {
      // The length is passed because a string_view need not end in a NUL.
      pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    } else {
      std::string shown = utf8_make_displayable(text);
      pango_layout_set_text(layout, shown.data(), static_cast<int>(shown.size()));
    }
    // Eviction comes before the insertion, so the layout about to be returned is not among those
    // freed. The cache keeps the reference; callers only borrow it until a later call evicts it.
    if (_layouts.size() >= MAX_LAYOUTS) _evict(_layouts, MAX_LAYOUTS / 2);
    _layouts[key] = {layout, ++_use};
    return layout;
  }

  SurfacePtr _surface;
  cairo_t* _cr;
  PangoContext* _pango;
  int _clip_depth = 0;
  // A counter shared by both caches and raised on each use, so a higher number means more recently
  // used and no two entries tie.
  uint64_t _use = 0;
  std::size_t _raster_bytes = 0;
  std::map<std::string, Svg> _svgs;
  std::map<std::string, Raster> _rasters;
  std::map<std::string, LayoutEntry> _layouts;
};

}  // namespace

Color Image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return Color::transparent();
  // Rows follow each other without padding, unlike in a Cairo surface: at width 10, pixel (3, 2)
  // is at 2 * 10 + 3 = 23. Colours are stored multiplied by alpha, so they are divided by it
  // below.
  uint32_t v = argb[static_cast<std::size_t>(y) * width + x];
  double a = ((v >> 24) & 0xff) / 255.0;
  if (a <= 0.0) return Color::transparent();
  auto channel = [&](int shift) { return std::min(1.0, ((v >> shift) & 0xff) / 255.0 / a); };
  return {channel(16), channel(8), channel(0), a};
}

Result<Image> load_png(const std::string& path) {
  SurfacePtr png(cairo_image_surface_create_from_png(path.c_str()));
  // A missing file and a damaged one both end here with the same error.
  if (cairo_surface_status(png.get()) != CAIRO_STATUS_SUCCESS) return Error::invalid_data;
  Image image;
  image.width = cairo_image_surface_get_width(png.get());
  image.height = cairo_image_surface_get_height(png.get());
  // Whatever format the file had, read it back as 32-bit ARGB.
  SurfacePtr argb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height));
  cairo_t* cr = cairo_create(argb.get());
  cairo_set_source_surface(cr, png.get(), 0, 0);
  // SOURCE copies the pixels with their alpha instead of blending them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(argb.get());
  const uint8_t* data = cairo_image_surface_get_data(argb.get());
  int stride = cairo_image_surface_get_stride(argb.get());
  image.argb.resize(static_cast<std::size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    // Copied row by row because the surface's stride may be longer than the 4 * width bytes that
    // image.argb has per row.
    std::memcpy(&image.argb[static_cast<std::size_t>(y) * image.width],
                data + static_cast<std::size_t>(y) * stride,
                4 * static_cast<std::size_t>(image.width));
  }
  return image;
}

std::unique_ptr<Painter> make_cairo_painter(int width, int height) {
  return std::make_unique<CairoPainter>(width, height);
}
