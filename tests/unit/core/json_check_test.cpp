/*
 * Runs the same texts through the quick container check and the full parser, and expects both to
 * accept or refuse each one alike. Comparing each with a written answer also catches a mistake
 * that both share.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/core/json.h"
#include "platform/core/json_check.h"
#include "platform/core/json_full.h"

namespace {

// The parser accepts plain values such as 42 too, so its result must also be an object or an
// array.
bool record_parser_says_container(const std::string& text) {
  auto value = parse_json(text);
  return value && (value->is_object() || value->is_array());
}

// nested(2) gives "[[]]".
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonCheck, AnswersLikeTheRecordParser) {
  struct Case {
    std::string text;
    bool container;
  };
  const Case cases[] = {
      {R"({"a":[1,2,{"b":null}]})", true},
      {"[]", true},
      {" \n{}\t", true},
      {"\xEF\xBB\xBF{}", true},  // a byte-order mark
      {"[1e400]", false},        // overflows a double
      {"[18446744073709551616]", true},
      {"42", false},
      {R"("text")", false},
      {"null", false},
      {"", false},
      {"{} {}", false},
      {"{}x", false},
      {std::string("{}\0", 3), true},  // both stop at a NUL after the document
      {R"({"a":1,})", false},
      {R"(["\ud800"])", false},  // a lone surrogate
      {R"(["\ud83d\ude00"])", true},
      {"[\"\xC3\x28\"]", false},
      {"[\"tab\there\"]", false},
      {R"({"a":1,"a":2})", true},
      {nested(JSON_MAX_DEPTH), true},
      {nested(JSON_MAX_DEPTH + 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_text_is_container(c.text), c.container) << c.text.substr(0, 40);
    EXPECT_EQ(record_parser_says_container(c.text), c.container) << c.text.substr(0, 40);
  }
}

TEST(JsonCheck, LargeTextsAfterSmallOnes) {
  // The text is 600003 bytes long, with its only value at the far end.
  std::string big = "[" + std::string(600000, ' ') + "1]";
  EXPECT_TRUE(json_text_is_container("[1]"));
  EXPECT_TRUE(json_text_is_container(big));
  // Swaps the closing bracket for a comma, so only the very last byte is wrong.
  big[big.size() - 1] = ',';
  EXPECT_FALSE(json_text_is_container(big));
  // A small text must still pass right after a large one was refused.
  EXPECT_TRUE(json_text_is_container("{}"));
}

}  // namespace
