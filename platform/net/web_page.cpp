/*
 * Reads a page value as an integer or as text by testing its alternatives one after another.
 * Undefined and callbacks match no test and end in 0 or an empty text. No failure is reported, so
 * a text that is no number looks the same as a real 0.
 */
#include "platform/net/web_page.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/core/text.h"

namespace page_value {

namespace {

int64_t truncated(double number) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(number)) return 0;
  // 2^63 is exactly representable; anything at or past it clamps.
  constexpr double limit = 9223372036854775808.0;
  if (number >= limit) return std::numeric_limits<int64_t>::max();
  if (number <= -limit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(number);
}

}  // namespace

int64_t as_integer(const PageValue& value) {
  if (const auto* number = std::get_if<double>(&value)) return truncated(*number);
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? 1 : 0;
  if (const auto* text = std::get_if<std::string>(&value)) {
    std::string_view digits = trim(*text);
    int64_t out = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // The whole trimmed text must be an integer in range: "42" gives 42, while "4.5" and "42px"
    // stop early and give 0.
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return out;
  }
  return 0;
}

std::string as_text(const PageValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  if (const auto* number = std::get_if<double>(&value)) {
    // Whole numbers of this size are written without fraction or exponent: 3.0 gives "3", and -0.0
    // gives "0".
    if (std::isfinite(*number) && *number == std::trunc(*number) && std::fabs(*number) < 1e15) {
      return std::to_string(static_cast<int64_t>(*number));
    }
    char buffer[32];
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *number);
    return ec == std::errc() ? std::string(buffer, end) : std::string();
#else
    // A standard library without floating-point to_chars: the shortest text that reads back.
    for (int digits = 1; digits <= 17; ++digits) {
      std::snprintf(buffer, sizeof buffer, "%.*g", digits, *number);
      if (std::strtod(buffer, nullptr) == *number) break;
    }
    return buffer;
#endif
  }
  return {};
}

}  // namespace page_value
