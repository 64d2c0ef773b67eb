// The gateway's messages as bytes: what each verdict is given, and what the gateway writes.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "platform/net/plain_codec.h"
#include "sdk/quova_websocket_gateway.h"

namespace gm = gateway_message;
using namespace std::string_literals;

namespace {

constexpr std::size_t LIMIT = 4096;

// What one call to gm::read gives back: the verdict it returns and the two values it fills in
// through references.
struct Reading {
  gm::Verdict verdict;
  gm::Kind kind;
  Json value;
};

// Kind and value start out as none and null, so a test never looks at uninitialised fields when
// the message is not routed.
Reading read_bytes(const std::string& bytes, std::size_t limit = LIMIT) {
  Reading r{gm::Verdict::ignore, gm::Kind::none, Json()};
  r.verdict = gm::read(bytes, limit, r.kind, r.value);
  return r;
}

// Encodes a record first, so tests of well-formed messages can be written as JSON and only the
// broken ones need raw bytes.
Reading read_record(const Json& record) {
  return read_bytes(encode_plain(record));
}

TEST(GatewayMessage, EachIncomingKindRoutesItsInnerRecord) {
  struct Case {
    std::string type, key;
    gm::Kind kind;
  };
  const std::vector<Case> cases = {
      {"admission", "payload", gm::Kind::admission},
      {"input", "packet", gm::Kind::input},
      {"reliable_event", "event", gm::Kind::reliable_event},
      {"ping", "payload", gm::Kind::ping},
  };
  // The inner record mixes a number, a list, non-ASCII text and a null, and must come through
  // unchanged.
  Json inner = {{"seq", 7}, {"axes", {0.5, -1.0}}, {"name", "Zoë"}, {"none", nullptr}};
  for (const Case& c : cases) {
    Reading r = read_record({{"type", c.type}, {c.key, inner}});
    EXPECT_EQ(r.verdict, gm::Verdict::route) << c.type;
    EXPECT_EQ(r.kind, c.kind) << c.type;
    EXPECT_EQ(r.value, inner) << c.type;

    // Absent: an empty record. Present but not a record: ignored.
    Reading bare = read_record({{"type", c.type}});
    EXPECT_EQ(bare.verdict, gm::Verdict::route) << c.type;
    EXPECT_EQ(bare.value, Json::object()) << c.type;
    // An explicit null is not the same as a missing key: the missing key routes an empty record,
    // while null is ignored like any other value that is not a record.
    for (const Json& wrong : {Json::array({1, 2}), Json("text"), Json(3), Json(nullptr)}) {
      EXPECT_EQ(read_record({{"type", c.type}, {c.key, wrong}}).verdict, gm::Verdict::ignore)
          << c.type << " " << wrong.dump();
    }
  }
  // An input's record sits under "packet"; one under "payload" is not read.
  Reading misplaced = read_record({{"type", "input"}, {"payload", inner}});
  EXPECT_EQ(misplaced.verdict, gm::Verdict::route);
  EXPECT_EQ(misplaced.value, Json::object());
}

TEST(GatewayMessage, UnknownKindsAreIgnoredAndBrokenMessagesClose) {
  // These all decode to a record but name no known kind, so they are dropped without closing the
  // connection. The match is exact: "Ping" with a capital is unknown, and so is a type that is a
  // number or missing.
  for (const Json& record : {Json{{"type", "snapshot"}, {"payload", Json::object()}},
                             Json{{"type", "pong"}}, Json{{"type", "Ping"}}, Json{{"type", 4}},
                             Json{{"payload", Json::object()}}, Json::object()}) {
    EXPECT_EQ(read_record(record).verdict, gm::Verdict::ignore) << record.dump();
  }
  std::string ping = encode_plain({{"type", "ping"}});
  std::string deep = std::string(40, '\x91') + '\xc0';  // lists nested 40 deep
  // Anything that does not decode to exactly one record closes, including a valid value that is a
  // list, a text or null. The s suffix matters for the raw literals: it keeps the full length,
  // where a plain C string would end at the first zero byte, as in the extension value. The last
  // two entries claim far more data than they hold, so the reader must reject them by the bytes
  // really present.
  const std::vector<std::string> closing = {
      "",
      encode_plain(Json::array({"type", "ping"})),
      encode_plain("ping"),
      encode_plain(nullptr),
      ping.substr(0, ping.size() - 1),  // cut short
      ping + '\xc0',                    // trailing bytes
      "\x81\xa4type\xc4\x01x"s,         // binary value
      "\x81\xa4type\xd4\x01\x00"s,      // extension value
      "\x81\x01\xa4ping"s,              // a key that is not text
      "\x81\xa4type"s + deep,           // nested past the limit
      "\xdf\xff\xff\xff\xff"s,          // a map that claims 4 billion entries
      "\x81\xa4type\xdb\xff\xff\xff\xff"s + std::string(8, 'a'),  // a text claiming 4 GB
  };
  for (const std::string& bytes : closing) {
    // PrintToString escapes the bytes, which would be unreadable in a failure message as they
    // stand.
    EXPECT_EQ(read_bytes(bytes).verdict, gm::Verdict::close) << testing::PrintToString(bytes);
  }
}

TEST(GatewayMessage, TheSizeLimitIsInclusive) {
  Json record = {{"type", "ping"}, {"payload", {{"pad", ""}}}};
  std::string base = encode_plain(record);
  // A text of up to 31 bytes has a one-byte header, so each pad byte adds one byte.
  record["payload"]["pad"] = std::string(20, 'x');
  std::string bytes = encode_plain(record);
  // Confirms the arithmetic above: 20 pad bytes make the message exactly 20 bytes longer.
  ASSERT_EQ(bytes.size(), base.size() + 20);
  // The same bytes are read under both limits: a message as long as the limit routes, and one byte
  // over it closes.
  EXPECT_EQ(read_bytes(bytes, bytes.size()).verdict, gm::Verdict::route);
  EXPECT_EQ(read_bytes(bytes, bytes.size() - 1).verdict, gm::Verdict::close);
}

TEST(GatewayMessage, WritesTheTypeAndItsKey) {
  Json payload = {{"tick", 12}, {"players", Json::array({{{"id", 2}}})}};
  // Decoding the written bytes again compares content, so the test does not depend on the order in
  // which keys are written.
  std::optional<Json> snapshot = decode_plain(gm::encode("snapshot", "payload", payload));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(*snapshot, (Json{{"type", "snapshot"}, {"payload", payload}}));
  std::optional<Json> event = decode_plain(gm::encode("reliable_event", "event", payload));
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (Json{{"type", "reliable_event"}, {"event", payload}}));
}

TEST(GatewayMessage, SubprotocolFilterKeepsCaseAndTheAllowedMarks) {
  struct Case {
    std::string in, out;
  };
  // Letters, digits, hyphens, underscores and dots stay; both bytes of a non-ASCII letter go. The
  // result is cut to 80 characters, and the last row shows that dropped spaces do not count
  // towards that: cutting the raw text at 80 first would leave nothing of "abc".
  const std::vector<Case> cases = {
      {"vantrel-game-v1", "vantrel-game-v1"},
      {"  My Game_v2.1 ", "MyGame_v2.1"},
      {"a:b/c,d;e!f@g#h$i%j", "abcdefghij"},
      {"Zoë-1", "Zo-1"},
      {"!!! ,,,", ""},
      {std::string(100, 'x'), std::string(80, 'x')},
      {std::string(90, ' ') + "abc", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(gm::filter_subprotocol(c.in), c.out) << c.in;
}

}  // namespace
