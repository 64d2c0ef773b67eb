// Records as objects: key order, lookups, duplicate keys, and parse time linear in the keys.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/json.h"
#include "platform/core/json_full.h"

namespace {

std::string object_text(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) {
    if (i) text += ',';
    text += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

// Fastest of a few runs, so a busy machine only ever makes the figure larger, never smaller.
template <class F>
double fastest_seconds(int runs, F&& work) {
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    work();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

TEST(JsonObjects, ParseTimeGrowsLinearlyWithTheKeys) {
  constexpr int LARGE = 54000;
  constexpr int SMALL = 540;
  const std::string large = object_text(LARGE);
  const std::string small = object_text(SMALL);
  // The small object parsed LARGE / SMALL times handles as many keys as the large one once.
  double small_total = fastest_seconds(3, [&] {
    for (int i = 0; i < LARGE / SMALL; ++i) ASSERT_TRUE(parse_json(small));
  });
  double large_once = fastest_seconds(3, [&] { ASSERT_TRUE(parse_json(large)); });
  // A linear search per key makes the large parse about 100 times the small total; a hash map
  // keeps it within a small factor (cache and allocation costs of the bigger table).
  EXPECT_LT(large_once, 10 * small_total)
      << "large " << large_once << " s, small x" << LARGE / SMALL << " " << small_total << " s";
}

TEST(JsonObjects, LargeObjectKeepsOrderAndFindsEveryKey) {
  constexpr int KEYS = 54000;
  auto parsed = parse_json_object(object_text(KEYS));
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), static_cast<size_t>(KEYS));
  int expected = 0;
  for (auto& [key, value] : parsed->items()) {
    ASSERT_EQ(key, "key" + std::to_string(expected));
    ASSERT_EQ(value.get<int>(), expected);
    ++expected;
  }
  for (int i = 0; i < KEYS; i += 997) {
    std::string key = "key" + std::to_string(i);
    EXPECT_EQ(json_int(*parsed, key), i);
    EXPECT_TRUE(parsed->contains(std::string_view(key)));
  }
  EXPECT_FALSE(json_has(*parsed, "key54000"));
  EXPECT_EQ(json_int(*parsed, "missing", -1), -1);
}

TEST(JsonObjects, TextReadsBackAsTheOldOrderedRecordsDid) {
  // Each case is parsed by the earlier record type too: key order, duplicate keys (first place,
  // last value), nesting and escapes must come out the same.
  const std::vector<std::string> cases = {
      R"({"z":1,"a":2,"m":3})",
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"y":1,"x":2,"y":[3,{"q":1,"p":2}]},"b":{}})",
      R"({"\u00e9t\u00e9":1,"":2,"a\"b":3,"\ud83d\ude00":4})",
      R"([{"b":1,"a":2},{"a":1,"a":2,"a":3}])",
  };
  for (const auto& text : cases) {
    auto ours = parse_json(text);
    ASSERT_TRUE(ours) << text;
    auto theirs = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(json_text(*ours), theirs.dump()) << text;
    auto again = parse_json(json_text(*ours));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *ours) << text;
  }
}

TEST(JsonObjects, EditsKeepTheOrderOfWhatRemains) {
  Json record = Json::object();
  for (const char* key : {"night", "coins", "day", "staff"}) record[key] = 0;
  record["coins"] = 12;
  for (auto& [key, value] : record.items()) value = value.get<int>() + 1;
  record.erase("day");
  record.erase(record.find(std::string_view("night")));
  record["beds"] = Json::array({1, 2});
  EXPECT_EQ(json_text(record), R"({"coins":13,"staff":1,"beds":[1,2]})");

  // Copies are independent and compare equal; equality, as before, also looks at key order.
  Json copy = record;
  EXPECT_EQ(copy, record);
  copy["coins"] = 1;
  EXPECT_NE(copy, record);
  EXPECT_NE(*parse_json(R"({"a":1,"b":2})"), *parse_json(R"({"b":2,"a":1})"));
  EXPECT_EQ(Json::from_msgpack(Json::to_msgpack(record)), record);
}

// The key hash is SipHash: the published SipHash-2-4 vectors for the key 00 01 .. 0f and the
// messages 00 01 .. (n-1) come out, and the 1-3 variant the records use differs from them.
TEST(JsonObjects, KeysAreHashedWithSipHash) {
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  EXPECT_EQ(json_detail::siphash("", k0, k1, 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(json_detail::siphash(std::string_view(message).substr(0, 1), k0, k1, 2, 4),
            0x74f839c593dc67fdULL);
  EXPECT_EQ(json_detail::siphash(message, k0, k1, 2, 4), 0xa129ca6149be45e5ULL);
  EXPECT_NE(json_detail::siphash(message, k0, k1, 1, 3), 0xa129ca6149be45e5ULL);
  EXPECT_NE(json_detail::keyed_hash("a"), json_detail::keyed_hash("b"));
}
