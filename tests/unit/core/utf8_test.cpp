/*
 * Runs one table of byte strings through the UTF-8 helpers for counting, checking, repairing,
 * cutting and stepping. Each row pairs raw bytes with the expected character count and repaired
 * form, so the three tests judge different helpers by the same expectations. The first test ties
 * count, validity and repair together. The other two derive the right cut and step positions from
 * those counts, so a wrong count in a row fails all three.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/text.h"

namespace {

// The replacement character in UTF-8, three bytes long. One of these stands in for each single
// invalid byte.
const std::string FFFD = "\xEF\xBF\xBD";

struct Utf8Case {
  const char* what;
  std::string text;
  std::size_t chars;  // valid sequences count once, every invalid byte once
  // Must equal text for valid rows and differ for invalid ones, because the validity check
  // compares the two.
  std::string made_valid;
};

const std::vector<Utf8Case>& cases() {
  static const std::vector<Utf8Case> table = {
      {"empty", "", 0, ""},
      {"ascii", "abc", 3, "abc"},
      {"two-byte", "a\xC3\xA9z", 3, "a\xC3\xA9z"},
      {"three-byte",
       "a\xE2\x82\xAC"
       "b",
       3,
       "a\xE2\x82\xAC"
       "b"},
      {"four-byte", "\xF0\x9F\x98\x80!", 2, "\xF0\x9F\x98\x80!"},
      {"highest code point", "\xF4\x8F\xBF\xBF", 1, "\xF4\x8F\xBF\xBF"},
      {"stray continuation",
       "\x80"
       "ab",
       3, FFFD + "ab"},
      {"continuation after a full sequence", "\xC3\xA9\xA9", 2, "\xC3\xA9" + FFFD},
      {"cut short at the end", "a\xE2\x82", 3, "a" + FFFD + FFFD},
      {"cut short before ascii", "\xE2\x82z", 3, FFFD + FFFD + "z"},
      {"overlong two-byte", "\xC0\xAF", 2, FFFD + FFFD},
      {"overlong three-byte", "\xE0\x80\xAF", 3, FFFD + FFFD + FFFD},
      {"surrogate", "\xED\xA0\x80", 3, FFFD + FFFD + FFFD},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 4, FFFD + FFFD + FFFD + FFFD},
      {"never a lead byte", "x\xFFy", 3, "x" + FFFD + "y"},
  };
  return table;
}

// A cut lies between characters exactly when the two halves hold as many characters as the
// whole: cutting into a sequence turns its pieces into invalid bytes that count one each.
bool between_characters(const std::string& text, std::size_t at) {
  // For "a\xE2\x82\xAC", 2 characters, a cut at 2 leaves pieces that count 2 and 2, and 4 is not
  // 2. A cut at 1 gives 1 + 1 and passes.
  std::string_view view(text);
  return utf8_length(view.substr(0, at)) + utf8_length(view.substr(at)) == utf8_length(view);
}

TEST(Utf8, CountsAndRepairsEachCase) {
  for (const auto& c : cases()) {
    EXPECT_EQ(utf8_length(c.text), c.chars) << c.what;
    EXPECT_EQ(utf8_valid(c.text), c.text == c.made_valid) << c.what;
    EXPECT_EQ(utf8_make_valid(c.text), c.made_valid) << c.what;
    EXPECT_TRUE(utf8_valid(utf8_make_valid(c.text))) << c.what;
    // Repairing keeps one character for each one, valid or not.
    EXPECT_EQ(utf8_length(c.made_valid), c.chars) << c.what;
  }
}

TEST(Utf8, CutsNeverSplitACharacter) {
  for (const auto& c : cases()) {
    // The same max serves as a byte limit and then as a character limit. It runs one past the size
    // to cover a limit longer than the text.
    for (std::size_t max = 0; max <= c.text.size() + 1; ++max) {
      std::string_view bytes = utf8_cut_bytes(c.text, max);
      EXPECT_LE(bytes.size(), max) << c.what << " at " << max;
      EXPECT_TRUE(between_characters(c.text, bytes.size())) << c.what << " at " << max;
      // As long as allowed: the next character would not have fitted.
      if (bytes.size() < c.text.size()) {
        EXPECT_GT(bytes.size() + utf8_char_bytes(c.text, bytes.size()), max) << c.what;
      }
      std::string_view chars = utf8_prefix(c.text, max);
      EXPECT_EQ(utf8_length(chars), std::min(max, c.chars)) << c.what << " first " << max;
      EXPECT_TRUE(between_characters(c.text, chars.size())) << c.what << " first " << max;
    }
  }
  // Three bytes would hold "a" and two of the next character's three bytes, so the cut falls back
  // to 1.
  EXPECT_EQ(utf8_cut_bytes("a\xE2\x82\xAC"
                           "b",
                           3),
            "a");
  EXPECT_EQ(utf8_prefix("a\xE2\x82\xAC"
                        "b",
                        2),
            "a\xE2\x82\xAC");
}

TEST(Utf8, StepsForwardAndBackOverTheSameBoundaries) {
  for (const auto& c : cases()) {
    // The list holds both ends, so it has one entry more than there are characters. Empty text
    // leaves just {0}.
    std::vector<std::size_t> forward{0};
    while (forward.back() < c.text.size()) forward.push_back(utf8_next(c.text, forward.back()));
    EXPECT_EQ(forward.size() - 1, c.chars) << c.what;
    std::vector<std::size_t> backward{c.text.size()};
    while (backward.back() > 0) backward.push_back(utf8_previous(c.text, backward.back()));
    // Backward positions run from the end to 0, so they are reversed before comparing.
    EXPECT_EQ(std::vector<std::size_t>(backward.rbegin(), backward.rend()), forward) << c.what;
    // Neither passes an end.
    EXPECT_EQ(utf8_next(c.text, c.text.size()), c.text.size()) << c.what;
    EXPECT_EQ(utf8_previous(c.text, 0), 0u) << c.what;
  }
}

}  // namespace
