#include <gtest/gtest.h>

#include <string>

#include "platform/core/regex.h"

namespace {

TEST(Regex, SearchesAnywhereWithWordBoundaries) {
  Regex call(R"(\b(Object|SubResource)\s*\()");
  ASSERT_TRUE(call.is_valid());
  EXPECT_TRUE(call.search("x = Object(1)"));
  EXPECT_TRUE(call.search("SubResource \t ("));
  EXPECT_FALSE(call.search("x = MyObject(1)"));
  EXPECT_FALSE(call.search("Object"));
  EXPECT_FALSE(call.search(""));
  // Text with NUL bytes and non-ASCII bytes is searched whole.
  EXPECT_TRUE(call.search(std::string("\0\xFF Object(", 10)));
}

TEST(Regex, ABrokenPatternMatchesNothing) {
  Regex broken("(unclosed");
  EXPECT_FALSE(broken.is_valid());
  EXPECT_FALSE(broken.search("(unclosed"));
  Regex moved = std::move(broken);
  EXPECT_FALSE(moved.is_valid());
}

TEST(Regex, NestedRepetitionOnALongMissStillAnswers) {
  // A backtracking engine would not finish this in any useful time.
  Regex nested("^(a+)+$");
  EXPECT_FALSE(nested.search(std::string(100000, 'a') + "b"));
  EXPECT_TRUE(nested.search(std::string(100000, 'a')));
}

}  // namespace
