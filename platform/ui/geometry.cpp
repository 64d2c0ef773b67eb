/*
 * Supplies the rectangle overlap and the colour parsing and shading that the drawing code builds
 * on, each returning a new value.
 */
#include "platform/ui/geometry.h"

#include <algorithm>

Rect Rect::intersection(const Rect& o) const {
  double x0 = std::max(x, o.x);
  double y0 = std::max(y, o.y);
  double x1 = std::min(right(), o.right());
  double y1 = std::min(bottom(), o.bottom());
  // Rectangles that only touch do not overlap; the result then has zero size, so empty() is true.
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0.0, 0.0};
  return {x0, y0, x1 - x0, y1 - y0};
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Color Color::hex(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return {};
  double channels[4] = {0.0, 0.0, 0.0, 1.0};
  for (std::size_t i = 0; i < text.size() / 2; ++i) {
    int hi = hex_digit(text[2 * i]);
    int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return {};
    // Two digits make one channel: "80" is 8 * 16 + 0 = 128, or about 0.502. With six digits the
    // opacity stays 1.
    channels[i] = (hi * 16 + lo) / 255.0;
  }
  return {channels[0], channels[1], channels[2], channels[3]};
}

Color Color::lightened(double amount) const {
  // Covers a fraction of the distance left to 1: 0.5 lightened by 0.12 becomes 0.56.
  return {r + (1.0 - r) * amount, g + (1.0 - g) * amount, b + (1.0 - b) * amount, a};
}

Color Color::darkened(double amount) const {
  return {r * (1.0 - amount), g * (1.0 - amount), b * (1.0 - amount), a};
}
