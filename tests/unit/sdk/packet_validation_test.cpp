// The fast packet reader against the record parser: the same verdict and the same record for
// every packet in the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/json_full.h"

#include "sdk/quova_room_protocol.h"

namespace rp = room_protocol;

namespace {

std::string repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// `count` comma-separated entries made by `entry(i)`.
template <typename F>
std::string joined(int count, F entry) {
  std::string out;
  for (int i = 0; i < count; ++i) out += std::string(i ? "," : "") + entry(i);
  return out;
}

std::string state_of(const std::string& value) {
  return R"({"type":"state","state":)" + value + "}";
}

std::string nested_objects(int depth) {  // the top object of the state is depth 0
  return repeat(R"({"k":)", depth) + "1" + repeat("}", depth);
}

std::string nested_arrays(int nesting) {
  return repeat("[", nesting) + repeat("]", nesting);
}

std::vector<std::string> packets() {
  auto entries = [](int n) {
    return "{" + joined(n, [](int i) { return "\"k" + std::to_string(i) + "\":" + "1"; }) + "}";
  };
  auto items = [](int n) { return R"({"a":[)" + joined(n, [](int) { return "0"; }) + "]}"; };
  auto text = [](int n) { return R"({"t":")" + std::string(n, 'x') + "\"}"; };
  auto key = [](int n) { return "{\"" + std::string(n, 'k') + "\":1}"; };
  return {
      // Valid packets of every kind.
      R"({"type":"ping"})",
      R"({"type":"leave","extra":[1,2,{"x":null}]})",
      R"({"type":"hello","protocol_version":"g-rooms-v1","ticket":"t","allocation_id":"a",
          "allocation_token":"k"})",
      state_of(R"({"board":[1,-2,3.5,1e10,-0.0,true,false,null,"é☃𝄞"],"n":{"m":{}}})"),
      R"({"type":"action","action":{"move":"e2e4"}})",
      R"(  {"type":"state","state":{}}  )",
      // Space, escapes and braces inside texts where a relay finds the payload's own bytes.
      "\t{ \"type\" :\r\n\"action\" ,  \"action\" : {\"a\":\"} \\\" {\",\"b\":[1, {}]}\n}\n",
      R"({"t\u0079pe":"act\u0069on","\u0061ction":{"k\"ey":"v\\","}":"{"}})",
      // The packet itself.
      "",
      "[]",
      "42",
      R"("type")",
      "null",
      "{",
      R"({"type":"ping"} x)",
      R"({"type":"ping"}{})",
      R"({"type":7})",
      R"({"kind":"ping"})",
      R"({"type":"state","state":[1]})",
      R"({"type":"state","state":"x"})",
      R"({"type":"state"})",
      R"({"type":"action"})",
      // Each limit at its bound and one past.
      state_of(nested_objects(12)),
      state_of(nested_objects(13)),
      state_of(entries(2048)),
      state_of(entries(2049)),
      state_of(items(4096)),
      state_of(items(4097)),
      state_of(text(8192)),
      state_of(text(8193)),
      state_of(key(128)),
      state_of(key(129)),
      state_of(R"({"t":")" + repeat("é", 8192) + "\"}"),
      state_of(R"({"t":")" + repeat("é", 8193) + "\"}"),
      state_of(R"({"t":")" + repeat("\\u00e9", 8192) + "\"}"),
      state_of("{\"" + repeat("☃", 128) + "\":1}"),
      state_of("{\"" + repeat("☃", 129) + "\":1}"),
      // Nesting past the record parser's limit, inside a field nobody checks.
      R"({"type":"ping","junk":)" + nested_arrays(254) + "}",
      R"({"type":"ping","junk":)" + nested_arrays(255) + "}",
      R"({"type":"ping","junk":)" + nested_arrays(256) + "}",
      R"({"type":"ping","junk":)" + nested_arrays(5000) + "}",
      // Bad UTF-8 inside and outside texts, and bad escapes.
      "{\"type\":\"ping\",\"t\":\"\xff\"}",
      "{\"type\":\"ping\",\"t\":\"\xc3\"}",
      "{\"type\":\"ping\",\"t\":\"\xed\xa0\x80\"}",
      "{\"type\":\"ping\"}\xff",
      R"({"type":"ping","t":"\ud800"})",
      R"({"type":"ping","t":"\udc00"})",
      R"({"type":"ping","t":"\ud83d\ude00"})",
      R"({"type":"ping","t":"\x"})",
      "{\"type\":\"ping\",\"t\":\"a\nb\"}",
      // Duplicate keys: the record keeps the last.
      R"({"type":"ping","type":"state","state":{"a":1}})",
      R"({"type":"state","state":{"a":1},"state":"x"})",
      R"({"type":"state","state":"x","state":{"a":1}})",
      state_of(R"({"a":")" + std::string(9000, 'x') + R"(","a":1})"),
      state_of(R"({"a":1,"a":")" + std::string(9000, 'x') + R"("})"),
      state_of("{" + joined(2050, [](int i) { return "\"k" + std::to_string(i % 2000) + "\":1"; }) +
               "}"),
      // Numbers: huge, tiny, past 64 bits, and texts that look like NaN or infinity.
      state_of(R"({"n":1e308})"),
      state_of(R"({"n":1e-400})"),
      state_of(R"({"n":18446744073709551615})"),
      state_of(R"({"n":18446744073709551616})"),
      state_of(R"({"n":-9223372036854775809})"),
      state_of(R"({"n":123456789012345678901234567890})"),
      state_of(R"({"n":NaN})"),
      state_of(R"({"n":Infinity})"),
      state_of(R"({"n":-Infinity})"),
      state_of(R"({"n":"NaN"})"),
      state_of(R"({"n":01})"),
      state_of(R"({"n":1.})"),
      state_of(R"({"n":-})"),
      state_of(R"({"n":.5})"),
      state_of(R"({"n":+1})"),
  };
}

TEST(PacketValidation, FastReaderGivesTheRecordParsersVerdictAndRecord) {
  rp::PacketReader reader;
  int bare = 0;
  for (const std::string& text : packets()) {
    SCOPED_TRACE(text.substr(0, 120));
    std::optional<Json> old_packet = rp::parse_packet(text);
    rp::PacketReading fast = reader.read(text);
    ASSERT_EQ(fast.is_object, old_packet.has_value());
    if (!old_packet) continue;
    EXPECT_EQ(fast.type, rp::packet_type(*old_packet));
    auto field = old_packet->find(fast.type);
    bool old_passes = (fast.type == "state" || fast.type == "action") &&
                      field != old_packet->end() && field->is_object() &&
                      rp::passes_value_limits(*field);
    EXPECT_EQ(fast.payload_passes, old_passes);
    // The records the server keeps are those of the record parser, down to the wire text.
    std::optional<Json> record = reader.packet();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(rp::packet_text(*record), rp::packet_text(*old_packet));
    std::optional<Json> payload = reader.payload();
    ASSERT_EQ(payload.has_value(), old_passes);
    if (payload) {
      EXPECT_EQ(rp::packet_text(*payload), rp::packet_text(*field));
      // The relayed state is written without the record of the whole packet.
      EXPECT_EQ(rp::state_text(*payload), rp::packet_text(rp::state(*payload)));
      // A bare packet's own bytes hold what the relay would write.
      if (reader.is_bare()) {
        Json relayed = fast.type == "state" ? rp::state(*payload) : rp::action(*payload);
        EXPECT_EQ(rp::packet_text(*rp::parse_packet(text)), rp::packet_text(relayed));
        // And the payload's own bytes, wrapped for the host, read as the record's would.
        auto own = reader.bare_payload_text();
        ASSERT_TRUE(own.has_value());
        auto wrapped = rp::parse_packet(rp::action_for_host_text(*own, 7));
        ASSERT_TRUE(wrapped.has_value()) << *own;
        EXPECT_EQ(rp::packet_text(*wrapped), rp::packet_text(rp::action_for_host(*payload, 7)));
        ++bare;
      }
    }
  }
  EXPECT_GT(bare, 10) << "the table holds bare packets";
}

// Numbers that read as infinite are valid JSON whose value fails the limits: the packet is an
// object to be ignored, where the record parser cannot read it at all.
TEST(PacketValidation, InfiniteNumbersFailTheValueTestInsteadOfTheParse) {
  struct Case {
    std::string text;
    std::string type;
  };
  std::vector<Case> cases = {
      {state_of(R"({"n":1e309})"), "state"},
      {state_of(R"({"n":-1e400})"), "state"},
      {state_of(R"({"a":[1,{"b":1E999}],"c":"1e999"})"), "state"},
      {R"({"type":"action","action":{"x":1e999,"big":123456789012345678901234567890}})", "action"},
      {R"({"type":"action","action":{"x":1e999,"x":1}})", "action"},
      {R"({"type":"state","state":{"ok":1},"state":{"n":-1e400}})", "state"},
  };
  rp::PacketReader reader;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    rp::PacketReading reading = reader.read(k.text);
    EXPECT_TRUE(reading.is_object);
    EXPECT_EQ(reading.type, k.type);
    EXPECT_FALSE(reading.payload_passes);
    EXPECT_FALSE(reader.payload().has_value());
    EXPECT_FALSE(reader.is_bare());
  }
  // Outside the payload the number changes nothing; a passing payload beside it still passes.
  rp::PacketReading ping = reader.read(R"({"type":"ping","junk":[1e999]})");
  EXPECT_TRUE(ping.is_object);
  EXPECT_EQ(ping.type, "ping");
  rp::PacketReading beside = reader.read(R"({"type":"action","x":-1e999,"action":{"a":2}})");
  EXPECT_TRUE(beside.payload_passes);
  EXPECT_EQ(reader.payload(), Json({{"a", 2}}));
  // Still not JSON: a number the parser refuses in a text that is broken elsewhere.
  EXPECT_FALSE(reader
                   .read(R"({"type":"state","state":{"n":1e999}})"
                         "x")
                   .is_object);
  EXPECT_FALSE(reader.read(R"({"type":"state","state":{"n":1e999,}})").is_object);
}

TEST(PacketValidation, ReaderForgetsThePreviousPacket) {
  rp::PacketReader reader;
  ASSERT_TRUE(reader.read(R"({"type":"action","action":{"a":1}})").payload_passes);
  EXPECT_FALSE(reader.read("not json").is_object);
  EXPECT_FALSE(reader.packet().has_value());
  EXPECT_FALSE(reader.payload().has_value());
  EXPECT_FALSE(reader.read(R"({"type":"ping"})").payload_passes);
  EXPECT_FALSE(reader.payload().has_value());
  EXPECT_FALSE(reader.is_bare());
  // Another field, or the fields in another order, and the bytes are not what a relay writes.
  EXPECT_TRUE(reader.read(R"({"type":"state","state":{}})").payload_passes);
  EXPECT_TRUE(reader.is_bare());
  EXPECT_TRUE(reader.read(R"({"state":{},"type":"state"})").payload_passes);
  EXPECT_FALSE(reader.is_bare());
  EXPECT_TRUE(reader.read(R"({"type":"state","state":{},"x":1})").payload_passes);
  EXPECT_FALSE(reader.is_bare());
}

}  // namespace
