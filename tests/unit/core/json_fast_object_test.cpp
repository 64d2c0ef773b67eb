// read_json_object gives what parse_json_object gives, record for record and refusal for
// refusal, on the texts where the two parsers could part: numbers at and past their ranges,
// escapes and surrogates, bad UTF-8, a byte-order mark, nesting at and past the limit, duplicate
// keys, trailing bytes, and texts too large for the fast path.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/json.h"
#include "platform/core/json_fast_reader.h"
#include "platform/core/json_full.h"

namespace {

std::string nested(int arrays) {
  return "{\"a\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

void expect_same(const std::string& text) {
  std::optional<Json> record = parse_json_object(text);
  std::optional<Json> fast = read_json_object(text);
  ASSERT_EQ(fast.has_value(), record.has_value()) << text.substr(0, 120);
  if (!record) return;
  EXPECT_EQ(*fast, *record) << text.substr(0, 120);
  EXPECT_EQ(json_text(*fast), json_text(*record)) << text.substr(0, 120);
  // The same kinds of number, not only equal values.
  EXPECT_EQ(fast->dump(), record->dump()) << text.substr(0, 120);
}

TEST(JsonFastObject, GivesTheRecordParsersAnswer) {
  const std::vector<std::string> texts = {
      // Accepted, with every kind of value.
      R"({"server_id":"room-1","capacity":8,"ratio":0.5,"on":true,"off":false,"none":null})",
      R"({"metadata":{"runtime_instance_id":"r1","process_started_unix":1,"list":[1,-2,3.0]}})",
      R"( {"a" : 1 }  )",
      "{}",
      R"({"":""})",
      // Numbers at and past their ranges.
      R"({"n":-0,"m":-0.0,"e":1e2,"E":1E-2,"big":18446744073709551615})",
      R"({"past":18446744073709551616,"neg":-9223372036854775809})",
      R"({"max":9223372036854775807,"min":-9223372036854775808})",
      R"({"inf":1e999})",
      R"({"deep":{"inf":-1e400}})",
      R"({"tiny":1e-400})",
      R"({"n":01})",
      R"({"n":1.})",
      R"({"n":.5})",
      R"({"n":-})",
      R"({"n":+1})",
      // Strings: escapes, NUL, surrogates, control bytes, bad UTF-8.
      R"({"s":"a\"b\\c\/d\b\f\n\r\t"})",
      R"({"s":"\u0000x"})",
      R"({"s":"\u00e9\u20ac"})",
      R"({"s":"\ud83d\ude00"})",
      R"({"s":"\ud800"})",
      R"({"s":"\udc00"})",
      R"({"s":"\ud800\u0041"})",
      R"({"s":"\x"})",
      R"({"s":"\u12"})",
      "{\"s\":\"a\tb\"}",
      "{\"s\":\"\xc3\xa9\"}",
      "{\"s\":\"\xc3\"}",
      "{\"s\":\"\xed\xa0\x80\"}",
      "{\"s\":\"\xc0\xaf\"}",
      "{\"s\":\"\xf4\x90\x80\x80\"}",
      "{\"k\xff\":1}",
      // A byte-order mark, and bytes around the object.
      "\xef\xbb\xbf{\"a\":1}",
      R"({"a":1}x)",
      R"({"a":1}{})",
      R"({"a":1},)",
      "{\"a\":1}\n\r\t ",
      // Not an object, or not whole.
      "[]",
      "1",
      R"("text")",
      "null",
      "",
      " ",
      R"({"a":1)",
      R"({"a")",
      R"({a:1})",
      R"({'a':1})",
      R"({"a":1,})",
      R"({"a":[1,]})",
      R"({"a":1 "b":2})",
      std::string("{\"a\":1}\0", 8),
      // Duplicate keys: the later value in the first one's place.
      R"({"a":1,"b":2,"a":3})",
      R"({"m":{"x":1,"x":{"y":2}},"m":{"z":3}})",
      // Words.
      R"({"t":tru})",
      R"({"t":True})",
      R"({"n":nul})",
      R"({"n":NaN})",
      R"({"n":Infinity})",
      // Nesting at and past the limit.
      nested(JSON_MAX_DEPTH - 2),
      nested(JSON_MAX_DEPTH - 1),
      nested(JSON_MAX_DEPTH),
      nested(JSON_MAX_DEPTH + 1),
  };
  for (const std::string& text : texts) expect_same(text);
}

TEST(JsonFastObject, LargeTextsGoToTheRecordParser) {
  std::string big = "{\"blob\":\"" + std::string(40000, 'x') + "\",\"n\":1}";
  expect_same(big);
  expect_same(big.substr(0, big.size() - 1));  // unclosed
}

// A reader made for short texts reads them, and still refuses what is past its size.
TEST(JsonFastObject, AReaderSizedForShortTextsReadsThem) {
  for (std::string text : {"{}", R"({"a":1})", R"({"a":[1,2],"b":"x"})"}) {
    JsonFastReader reader(text.size(), JSON_MAX_DEPTH);
    EXPECT_TRUE(reader.read(text)) << text;
    EXPECT_FALSE(reader.read(text + " ")) << "past its size: " << text;
  }
}

}  // namespace
