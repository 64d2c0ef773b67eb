/*
 * Tests the codec that turns plain JSON values into bytes and back. Known values must survive the
 * round trip, listed malformed inputs must be refused, and thousands of randomly edited encodings
 * must give either nothing or a value made of plain kinds only. Refusal is an empty result, so the
 * tests check it as a condition.
 */
#include <gtest/gtest.h>

#include "platform/core/json_full.h"

#include <random>

#include "platform/net/plain_codec.h"

namespace {

TEST(PlainCodec, RoundTripsEveryPlainKind) {
  // Covers a negative number, one above the signed 32-bit range, a fraction, non-ASCII text,
  // nesting and an empty object.
  Json value = Json::parse(R"({"b":true,"n":null,"i":-7,"u":4000000000,"f":0.25,"s":"tëxt",
                               "list":[1,[2,[3]],{"k":"v"}],"empty":{}})");
  auto back = decode_plain(encode_plain(value));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, value);
  EXPECT_EQ(back->begin().key(), "b");  // key order survives
}

TEST(PlainCodec, RefusesWhatIsNotOnePlainValue) {
  // The truncated and trailing cases are derived from this valid encoding, so each differs from
  // good input by a single byte.
  std::string good = encode_plain(Json{{"a", 1}});
  std::string deep = std::string(100, '\x91') + '\xc0';  // 100 nested one-element lists
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() - 1)},
      {"trailing bytes", good + '\xc0'},
      {"binary value", std::string("\xc4\x02xy", 4)},
      {"extension value", std::string("\xd4\x01\x02", 3)},
      {"map with an integer key", std::string("\x81\x01\x02", 3)},
      {"nesting past the limit", deep},
      {"list claiming 4 billion items", std::string("\xdd\xff\xff\xff\xff\x01", 6)},
      {"text claiming 4 GiB", std::string("\xdb\xff\xff\xff\xff"
                                          "abc",
                                          8)},
      {"reserved byte", std::string("\xc1", 1)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_plain(c.bytes)) << c.what;
  // The same shape with 60 levels is accepted, so the deep case above fails for its depth and not
  // for its form.
  EXPECT_TRUE(decode_plain(std::string(60, '\x91') + '\xc0'));
}

// Looks through lists and objects at every level, since a binary value could sit deep inside an
// otherwise plain one.
bool only_plain(const Json& v) {
  if (v.is_binary()) return false;
  if (v.is_structured()) {
    for (const auto& item : v) {
      if (!only_plain(item)) return false;
    }
  }
  return true;
}

TEST(PlainCodec, MangledBytesDecodeToPlainValuesOrNothing) {
  Json rich = Json::parse(R"({"type":"snapshot","payload":{"tick":12,"players":[{"id":"p1","x":1.5},
                            {"id":"p2","hp":-3}],"ok":true,"note":null}})");
  const std::string base = encode_plain(rich);
  // A fixed seed makes the 3000 inputs the same on each run, so a failure can be repeated.
  std::mt19937 random(2024);
  int decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = base;
    // One to four edits per round: overwrite a byte, remove up to 8, or insert one.
    for (int edits = 1 + random() % 4; edits > 0; --edits) {
      size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0:
          bytes[at] = static_cast<char>(random());
          break;
        case 1:
          // A count that runs past the end just erases to the end, so no bound is needed here.
          bytes.erase(at, 1 + random() % 8);
          break;
        default:
          bytes.insert(at, 1, static_cast<char>(random()));
          break;
      }
      // Erasing can empty the string, and the next edit takes a remainder by its size, which must
      // not be zero.
      if (bytes.empty()) bytes = "\x90";
    }
    auto value = decode_plain(bytes);
    if (!value) continue;
    ++decoded;
    EXPECT_TRUE(only_plain(*value));
    // Whatever was accepted must encode to something the decoder accepts again.
    EXPECT_TRUE(decode_plain(encode_plain(*value)));
  }
  EXPECT_GT(decoded, 0);  // the mangling leaves some inputs valid, so both paths ran
}

}  // namespace
