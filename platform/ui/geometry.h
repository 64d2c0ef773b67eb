#pragma once

#include <string_view>

// Canvas units: the game draws on a fixed 1280 x 720 canvas, y growing downward.
inline constexpr int CANVAS_WIDTH = 1280;
inline constexpr int CANVAS_HEIGHT = 720;

struct Vec2 {
  double x = 0.0;
  double y = 0.0;
  friend Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
  friend Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
  friend bool operator==(Vec2, Vec2) = default;
};

struct Rect {
  double x = 0.0;
  double y = 0.0;
  double w = 0.0;
  double h = 0.0;

  double right() const { return x + w; }
  double bottom() const { return y + h; }
  Vec2 position() const { return {x, y}; }
  Vec2 center() const { return {x + w / 2.0, y + h / 2.0}; }
  bool has_point(Vec2 p) const { return p.x >= x && p.y >= y && p.x < x + w && p.y < y + h; }
  bool empty() const { return w <= 0.0 || h <= 0.0; }
  Rect translated(Vec2 by) const { return {x + by.x, y + by.y, w, h}; }
  Rect intersection(const Rect& o) const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Red, green, blue and opacity, each 0 to 1 (not premultiplied).
struct Color {
  double r = 0.0;
  double g = 0.0;
  double b = 0.0;
  double a = 1.0;

  // "#rrggbb" or "#rrggbbaa" (the '#' optional); opaque black for anything else.
  static Color hex(std::string_view text);
  static Color white() { return {1.0, 1.0, 1.0, 1.0}; }
  static Color transparent() { return {0.0, 0.0, 0.0, 0.0}; }
  // Moves each channel toward white (or black) by the fraction; opacity stays.
  Color lightened(double amount) const;
  Color darkened(double amount) const;
  Color with_alpha(double alpha) const { return {r, g, b, alpha}; }
  friend bool operator==(const Color&, const Color&) = default;
};
