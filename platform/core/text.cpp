/*
 * Cleans up ASCII text and walks UTF-8 by character, holding no state between calls. The UTF-8
 * functions all rest on one check that gives the length of the well-formed sequence at a byte, or
 * 0. Measuring and cutting forward step through utf8_next, which turns that 0 into a one-byte step
 * so the loops end on malformed input; validating and repairing act on the 0 itself. Returned
 * string_views point into the caller's bytes, which must outlive them.
 */
#include "platform/core/text.h"

#include <algorithm>

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '-';
}

}  // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string sanitize_token(std::string_view text, std::size_t max_length) {
  std::string kept;
  for (char c : trim(text)) {
    // The limit counts kept characters, not those read: "a/b c" with a limit of 2 gives "ab".
    if (kept.size() >= max_length) break;
    if (is_token_char(c)) kept.push_back(c);
  }
  return kept;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 characters fall outside this range whether char is signed or not,
    // so they pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps the count, so a text shorter than the prefix compares unequal; an empty prefix
  // matches any text.
  return text.substr(0, prefix.size()) == prefix;
}

namespace {

bool in_range(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// The length of the well-formed sequence starting at `at`, or 0 when none starts there. The
// second byte's range depends on the first (that is what rules out overlong forms, surrogates
// and values past U+10FFFF); later bytes are plain continuation bytes.
std::size_t well_formed_bytes(std::string_view text, std::size_t at) {
  // Without the cast, bytes from 0x80 up could be negative and fail the range checks. Callers
  // ensure `at` is inside the text.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (in_range(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    length = 3;
    // E0 9F BF would be U+07FF, which fits in two bytes; ED A0 80 would be U+D800, the first
    // surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (in_range(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, so byte(1) is not read past the end.
  if (text.size() - at < length || !in_range(byte(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!in_range(byte(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

}  // namespace

std::size_t utf8_char_bytes(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  std::size_t n = well_formed_bytes(text, at);
  return n == 0 ? 1 : n;
}

std::size_t utf8_next(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  return at + utf8_char_bytes(text, at);
}

std::size_t utf8_previous(std::string_view text, std::size_t at) {
  at = std::min(at, text.size());
  // The longest well-formed sequence ending at `at` is the character before it: a shorter one
  // would start on a continuation byte of that sequence.
  for (std::size_t back = std::min<std::size_t>(4, at); back > 1; --back) {
    // The length must equal `back` exactly. For "a" plus a three-byte character and `at` 4, back 4
    // finds the one-byte "a" and is refused; back 3 matches and gives 1.
    if (well_formed_bytes(text, at - back) == back) return at - back;
  }
  return at == 0 ? 0 : at - 1;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at = utf8_next(text, at)) ++count;
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (; at < text.size() && max_chars > 0; --max_chars) at = utf8_next(text, at);
  return text.substr(0, at);
}

std::string_view utf8_cut_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = utf8_next(text, at);
    // With a limit of 3, that same text is cut to "a", since the next boundary is 4.
    if (next > max_bytes) break;
    at = next;
  }
  return text.substr(0, at);
}

bool utf8_valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t n = well_formed_bytes(text, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string utf8_make_valid(std::string_view text) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t n = well_formed_bytes(text, at);
    if (n == 0) {
      // One replacement for each bad byte, so the result can grow: E2 82 cut short becomes two
      // replacements, six bytes.
      out += REPLACEMENT;
      ++at;
    } else {
      out.append(text.substr(at, n));
      at += n;
    }
  }
  return out;
}

bool utf8_displayable(std::string_view text) {
  // NUL is well-formed UTF-8, so it needs its own test.
  return utf8_valid(text) && text.find('\0') == std::string_view::npos;
}

std::string utf8_make_displayable(std::string_view text) {
  std::string shown = utf8_make_valid(text);
  for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at)) {
    shown.replace(at, 1, "\xEF\xBF\xBD");
  }
  return shown;
}
