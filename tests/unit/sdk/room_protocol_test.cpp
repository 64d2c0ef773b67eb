/*
 * Checks the room packet helpers as plain functions on hand-made values, without a link, a clock
 * or a scene. One table holds values at and one past the bounds on depth, key length, text length,
 * entries and items. Built packets are written to text and parsed back, so the builders and the
 * parser are held to each other. The rest feeds awkward names, ids, endpoints and settings and
 * expects either a tidied value or an empty result for a refusal. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/settings.h"
#include "sdk/quova_room_protocol.h"

namespace rp = room_protocol;

namespace {

// An object whose deepest value lies at `depth` (the top object is depth 0).
Json nested(int depth) {
  Json value = "leaf";
  // Wraps from the inside out, one object per level: nested(2) gives {"k":{"k":"leaf"}}, whose
  // text lies at depth 2.
  for (int d = depth; d > 0; --d) value = Json::object({{"k", value}});
  return value;
}

TEST(RoomProtocol, ValueLimitsAtAndPastEachBound) {
  struct Case {
    const char* what;
    Json value;
    bool passes;
  };
  Json big_object = Json::object();
  // The keys "0" to "2047" make exactly 2048 entries; the copy with "extra" has 2049, one past the
  // bound.
  for (int i = 0; i < 2048; ++i) big_object[std::to_string(i)] = i;
  Json too_big_object = big_object;
  too_big_object["extra"] = 1;
  const Case cases[] = {
      {"depth 12", nested(12), true},
      {"depth 13", nested(13), false},
      {"key of 128", Json::object({{std::string(128, 'k'), 1}}), true},
      {"key of 129", Json::object({{std::string(129, 'k'), 1}}), false},
      {"text of 8192", Json::object({{"t", std::string(8192, 'x')}}), true},
      {"text of 8193", Json::object({{"t", std::string(8193, 'x')}}), false},
      {"2048 entries", big_object, true},
      {"2049 entries", too_big_object, false},
      {"4096 items", Json::object({{"a", Json(std::vector<int>(4096, 1))}}), true},
      {"4097 items", Json::object({{"a", Json(std::vector<int>(4097, 1))}}), false},
      {"infinite number", Json::object({{"n", std::numeric_limits<double>::infinity()}}), false},
      {"not a number", Json::object({{"n", std::nan("")}}), false},
      {"plain values", Json::object({{"b", true}, {"z", nullptr}, {"f", 1.5}, {"i", -3}}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(rp::passes_value_limits(c.value), c.passes) << c.what;

  // Texts and keys are measured in characters, not bytes.
  std::string two_byte;
  // Each added character takes two bytes, so the passing text is 16384 bytes long. A limit counted
  // in bytes would refuse it.
  for (int i = 0; i < 8192; ++i) two_byte += "\xc3\xa9";
  EXPECT_TRUE(rp::passes_value_limits(Json::object({{"t", two_byte}})));
  EXPECT_FALSE(rp::passes_value_limits(Json::object({{"t", two_byte + "\xc3\xa9"}})));
}

TEST(RoomProtocol, PacketsCarryTheirFieldsAndParseBack) {
  Json roster = Json::array({rp::roster_entry(1, "Ada"), rp::roster_entry(2, "")});
  // The id is longer than MAX_LOBBY_ID_CHARS on purpose, so that the size check below shows it was
  // cut. The roster's empty name comes back as "Player".
  Json joined = rp::joined(2, false, roster, 1, std::string(120, 'L'));
  auto back = rp::parse_packet(rp::packet_text(joined));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(rp::packet_type(*back), "joined");
  EXPECT_EQ((*back)["player_id"], 2);
  EXPECT_EQ((*back)["is_host"], false);
  EXPECT_EQ((*back)["host_id"], 1);
  EXPECT_EQ((*back)["players"][1]["name"], "Player");
  EXPECT_EQ((*back)["lobby_id"].get<std::string>().size(), rp::MAX_LOBBY_ID_CHARS);

  Json hello = rp::hello("ravelmoor-rooms-v1", "tk", "al", "tok");
  EXPECT_EQ(rp::packet_type(hello), "hello");
  EXPECT_EQ(hello["protocol_version"], "ravelmoor-rooms-v1");
  EXPECT_EQ(hello["allocation_token"], "tok");
  EXPECT_EQ(rp::action_for_host(Json::object({{"kind", "walk"}}), 7)["player_id"], 7);

  EXPECT_FALSE(rp::parse_packet("[1,2]").has_value());
  EXPECT_FALSE(rp::parse_packet("not json").has_value());
  // A type that is not text does not stop the parse: the packet is still an object, and its type
  // reads as empty.
  EXPECT_EQ(rp::packet_type(*rp::parse_packet(R"({"type":5})")), "");
}

TEST(RoomProtocol, NamesIdsMessagesAndEndpoints) {
  EXPECT_EQ(rp::roster_name("  Dr.\nMoor  "), "Dr. Moor");
  EXPECT_EQ(rp::roster_name("\r\n"), "Player");
  EXPECT_EQ(rp::roster_name(std::string(60, 'x')).size(), 40u);
  std::string accents;
  for (int i = 0; i < 50; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(rp::roster_name(accents).size(), 80u);  // 40 characters, never half of one

  EXPECT_EQ(rp::player_id_text(Json(12)), "12");
  // A whole number stored as a double counts as an id and loses its ".0", while 1.5, zero,
  // negatives and the text "12" give an empty id.
  EXPECT_EQ(rp::player_id_text(Json(12.0)), "12");
  EXPECT_EQ(rp::player_id_text(Json(12u)), "12");
  for (const Json& bad : {Json(0), Json(-3), Json(1.5), Json("12"), Json(nullptr)}) {
    EXPECT_EQ(rp::player_id_text(bad), "") << bad.dump();
  }

  EXPECT_EQ(rp::end_message(rp::error("Bye.")), "Bye.");
  // The fallback text covers both a missing message and one that is not text.
  EXPECT_EQ(rp::end_message(*rp::parse_packet(R"({"type":"ended"})")), rp::TEXT_ROOM_ENDED);
  EXPECT_EQ(rp::end_message(*rp::parse_packet(R"({"type":"error","message":7})")),
            rp::TEXT_ROOM_ENDED);

  auto e = rp::parse_enet_endpoint("enet://127.0.0.1:7777");
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->host, "127.0.0.1");
  EXPECT_EQ(e->port, 7777);
  EXPECT_EQ(rp::parse_enet_endpoint("udp://rooms.example:9000")->host, "rooms.example");
  for (const char* bad : {"wss://h:1", "enet://h", "enet://:7", "enet://h:0", "enet://h:70000",
                          "enet://h:7x", "enet://h/x:7"}) {
    EXPECT_FALSE(rp::parse_enet_endpoint(bad).has_value()) << bad;
  }
}

TEST(RoomProtocol, ProtocolStringFromTheSettings) {
  ProjectSettings configured;
  // The spaces around the value show that a configured protocol is trimmed before use.
  configured.set(std::string(settings::PROTOCOL), " custom-v2 ");
  EXPECT_EQ(rp::protocol_string(configured), "custom-v2");
  ProjectSettings by_key;
  by_key.set(std::string(settings::GAME_KEY), "ravelmoor");
  EXPECT_EQ(rp::protocol_string(by_key), "ravelmoor-rooms-v1");
  EXPECT_EQ(rp::protocol_string(ProjectSettings()), "ravelmoor-rooms-v1");
}

}  // namespace
