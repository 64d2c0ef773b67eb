// The floor of the UI frame bench: the same 1280 x 720 screen drawn with plain Cairo, Pango and
// librsvg calls, no controls, no painter. It repeats what the Cairo painter does for that screen,
// call for call where it matters for the pixels (the canvas clear, OVER fills, the opaque cover
// copied with SOURCE, rounded boxes filled inside the border and the border as an even-odd ring,
// layouts with the painter's fonts and options), and leaves out only the project's own work:
// walking the tree, cache keys and look-ups, file checks, UTF-8 checks. Like the painter after its
// first frame, it keeps rasterised pictures and text layouts between frames.
#pragma once

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace plain_cairo {

// The painter's faces and their sizes in pixels.
inline const char* const SERIF = "EB Garamond, EB Garamond 12, DejaVu Serif, serif";
inline const char* const SANS = "Cantarell, DejaVu Sans, sans-serif";

struct Rgba {
  double r, g, b, a;
};

// "#rrggbb" as the UI reads it (each channel over 255).
inline Rgba rgb(uint32_t hex, double a = 1.0) {
  return {((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0, a};
}

inline void set_source(cairo_t* cr, Rgba c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

inline void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2.0, 0.0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0.0, M_PI / 2.0);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2.0, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3.0 * M_PI / 2.0);
  cairo_close_path(cr);
}

// A box: the fill stops where the border starts; the border is the ring between two outlines.
inline void flat_box(cairo_t* cr, double x, double y, double w, double h, Rgba fill, Rgba border,
                     double radius, double bw) {
  set_source(cr, fill);
  rounded_rect(cr, x + bw, y + bw, w - 2 * bw, h - 2 * bw, radius - bw);
  cairo_fill(cr);
  set_source(cr, border);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  rounded_rect(cr, x, y, w, h, radius);
  rounded_rect(cr, x + bw, y + bw, w - 2 * bw, h - 2 * bw, radius - bw);
  cairo_fill(cr);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

enum class Fit { cover, keep_aspect };

struct Svg {
  RsvgHandle* handle = nullptr;
  double w = 0.0, h = 0.0;
};

// Read whole and parsed from memory, as the painter does.
inline Svg load_svg(const std::string& path) {
  Svg svg;
  gchar* contents = nullptr;
  gsize length = 0;
  if (g_file_get_contents(path.c_str(), &contents, &length, nullptr)) {
    svg.handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(contents), length, nullptr);
  }
  g_free(contents);
  if (svg.handle) rsvg_handle_get_intrinsic_size_in_pixels(svg.handle, &svg.w, &svg.h);
  return svg;
}

inline cairo_surface_t* rasterise(const Svg& svg, int w, int h, Fit fit, bool mirror) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  if (mirror) {
    cairo_translate(cr, w, 0);
    cairo_scale(cr, -1, 1);
  }
  double sx = w / svg.w, sy = h / svg.h;
  sx = sy = fit == Fit::cover ? std::max(sx, sy) : std::min(sx, sy);
  cairo_translate(cr, (w - svg.w * sx) / 2.0, (h - svg.h * sy) / 2.0);
  cairo_scale(cr, sx, sy);
  RsvgRectangle viewport{0, 0, svg.w, svg.h};
  rsvg_handle_render_document(svg.handle, cr, &viewport, nullptr);
  cairo_destroy(cr);
  return s;
}

// The painter copies a picture with no transparent pixel instead of blending it; to choose the
// same way the floor has to look at the pixels too.
inline bool opaque(cairo_surface_t* s) {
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

struct Text {
  PangoLayout* layout = nullptr;
  double x = 0.0, y = 0.0;
  Rgba color{};
};

struct Box {
  double x, y, w, h;
  Rgba fill;
};

// The screen of the UI bench, position for position (see Screen in ui_frame.cpp).
class Frame {
 public:
  Frame(std::string cover_path, std::string lantern_path)
      : _cover_path(std::move(cover_path)),
        _lantern_path(std::move(lantern_path)),
        _surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1280, 720)),
        _cr(cairo_create(_surface)),
        _pango(pango_cairo_create_context(_cr)) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(_pango, options);
    cairo_font_options_destroy(options);
  }
  ~Frame() {
    for (Text& t : _labels) g_object_unref(t.layout);
    for (Text& t : _buttons) g_object_unref(t.layout);
    for (cairo_surface_t* s : {_cover, _lantern, _lantern_mirrored}) {
      if (s) cairo_surface_destroy(s);
    }
    if (_cover_svg.handle) g_object_unref(_cover_svg.handle);
    if (_lantern_svg.handle) g_object_unref(_lantern_svg.handle);
    g_object_unref(_pango);
    cairo_destroy(_cr);
    cairo_surface_destroy(_surface);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // What the painter does on its first frame: pictures read and rasterised, texts laid out.
  void prepare() {
    _cover_svg = load_svg(_cover_path);
    _lantern_svg = load_svg(_lantern_path);
    _cover = rasterise(_cover_svg, 1280, 720, Fit::cover, false);
    _lantern = rasterise(_lantern_svg, 180, 250, Fit::keep_aspect, false);
    _lantern_mirrored = rasterise(_lantern_svg, 180, 250, Fit::keep_aspect, true);
    _cover_opaque = opaque(_cover);
    _lantern_opaque = opaque(_lantern);
    _lantern_mirrored_opaque = opaque(_lantern_mirrored);
    for (int i = 0; i < 30; ++i) {
      // Labels wrap at word boundaries to their width; 14 px is set in the sans.
      double size = i % 4 == 0 ? 18 : 14;
      std::string text =
          "Fever since the market day, a cough at night and the dark swelling under the arm " +
          std::to_string(i);
      PangoLayout* l = _layout(text, size, 370, PANGO_ALIGN_LEFT);
      pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
      _labels.push_back({l, 36.0 + (i % 3) * 420, 96.0 + (i / 3) * 30, rgb(0xf1e7d2)});
    }
    for (int i = 0; i < 15; ++i) {
      // Button text: 16 px serif, one line cut with an ellipsis to the box less its margins,
      // centred both ways; the hovered button's text is white.
      double x = 20.0 + (i % 5) * 250, y = 410.0 + (i / 5) * 56;
      PangoLayout* l = _layout("Remedy number " + std::to_string(i), 16, 210, PANGO_ALIGN_CENTER);
      pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
      pango_layout_set_height(l, -1);
      int lw = 0, lh = 0;
      pango_layout_get_pixel_size(l, &lw, &lh);
      Rgba color = i == HOVERED ? rgb(0xffffff) : rgb(0xf1e7d2);
      _buttons.push_back({l, x + 10, y + 8 + (28 - lh) / 2.0, color});
      _button_boxes.push_back({x, y, 230, 44, i == HOVERED ? rgb(0x806447) : rgb(0x6e553c)});
    }
  }

  void draw() {
    cairo_t* cr = _cr;
    // The canvas is cleared first, as the painter does, though the fill covers it.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    fill(0, 0, 1280, 720, rgb(0x2a1f17));
    picture(_cover, _cover_opaque, 0, 0, 1280, 720);
    fill(0, 0, 1280, 720, {0, 0, 0, 0.4});
    for (int i = 0; i < 4; ++i) {
      bool m = i % 2 == 1;
      picture(m ? _lantern_mirrored : _lantern, m ? _lantern_mirrored_opaque : _lantern_opaque,
              40 + i * 300, 420, 180, 250);
    }
    for (int i = 0; i < 3; ++i) {
      flat_box(cr, 20.0 + i * 420, 80, 400, 320, rgb(0x1f1813, 0.92), rgb(0xb19569), 12, 2);
    }
    for (const Text& t : _labels) text(t);
    for (std::size_t i = 0; i < _buttons.size(); ++i) {
      const Box& b = _button_boxes[i];
      flat_box(cr, b.x, b.y, b.w, b.h, b.fill, rgb(0xb19569), 8, 2);
      text(_buttons[i]);
    }
    fill(0, 0, 1280, 66, rgb(0x120d0a, 0.96));
  }

  cairo_surface_t* surface() const { return _surface; }

  // The button under the bench's pointer (300, 430).
  static constexpr int HOVERED = 1;

 private:
  PangoLayout* _layout(const std::string& text, double size, int width, PangoAlignment align) {
    PangoLayout* l = pango_layout_new(_pango);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, size < 15 ? SANS : SERIF);
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_layout_set_font_description(l, font);
    pango_font_description_free(font);
    // The painter asks the serif for lining figures on every text.
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_font_features_new("lnum 1"));
    pango_layout_set_attributes(l, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_alignment(l, align);
    pango_layout_set_width(l, width * PANGO_SCALE);
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    return l;
  }

  void fill(double x, double y, double w, double h, Rgba c) {
    set_source(_cr, c);
    cairo_rectangle(_cr, x, y, w, h);
    cairo_fill(_cr);
  }

  void picture(cairo_surface_t* s, bool is_opaque, int x, int y, int w, int h) {
    cairo_set_source_surface(_cr, s, x, y);
    if (is_opaque) cairo_set_operator(_cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(_cr, x, y, w, h);
    cairo_fill(_cr);
    cairo_set_operator(_cr, CAIRO_OPERATOR_OVER);
  }

  void text(const Text& t) {
    set_source(_cr, t.color);
    cairo_move_to(_cr, t.x, t.y);
    pango_cairo_show_layout(_cr, t.layout);
  }

  std::string _cover_path, _lantern_path;
  cairo_surface_t* _surface;
  cairo_t* _cr;
  PangoContext* _pango;
  Svg _cover_svg, _lantern_svg;
  cairo_surface_t* _cover = nullptr;
  cairo_surface_t* _lantern = nullptr;
  cairo_surface_t* _lantern_mirrored = nullptr;
  bool _cover_opaque = false, _lantern_opaque = false, _lantern_mirrored_opaque = false;
  std::vector<Text> _labels, _buttons;
  std::vector<Box> _button_boxes;
};

}  // namespace plain_cairo
