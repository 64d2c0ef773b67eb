/*
 * Checks the small core helpers against fixed answers: hashes and base64, token cleaning, lenient
 * JSON field reads, project settings and the built-in addresses. Each test builds its own objects,
 * so they can run in any order. The settings test also reads the real project.cfg from the source
 * tree, so editing that file can make it fail.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/core/json_full.h"

#include "platform/core/build_environment.h"
#include "platform/core/crypto.h"
#include "platform/core/json.h"
#include "platform/core/settings.h"
#include "platform/core/text.h"

namespace {

// Takes two digits at a time, so "0102" becomes the bytes 0x01 and 0x02. An odd last digit is
// dropped, and std::stoi throws on a pair that does not start with a hex digit.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(Crypto, Sha256KnownVectors) {
  EXPECT_EQ(crypto::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, HmacSha256Rfc4231) {
  struct Case {
    std::string key, data, mac;
  };
  // The 131-byte keys are longer than SHA-256's 64-byte block and so must be hashed first; the
  // shorter keys are used as they are.
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs "
       "to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crypto::hmac_sha256_hex(c.key, c.data), c.mac) << c.data;
    // The keyed form gives the same MAC, whole or in parts, and again on reuse.
    crypto::HmacSha256 keyed(c.key);
    EXPECT_EQ(crypto::hex(keyed.sign({c.data})), c.mac) << c.data;
    std::string_view data(c.data);
    // "Hi There" goes in as "Hi ", "" and "There": an empty part must not change the MAC.
    // substr(3) throws on data shorter than 3 bytes, so any new case needs at least that much.
    EXPECT_EQ(crypto::hex(keyed.sign({data.substr(0, 3), "", data.substr(3)})), c.mac) << c.data;
  }
  // An empty key is valid, and both forms must agree on it.
  EXPECT_EQ(crypto::HmacSha256("").sign({"x"}), crypto::hmac_sha256("", "x"));
  EXPECT_EQ(crypto::HmacSha256("").sign({"x"}).size(), 32u);
}

TEST(Crypto, Base64StandardAndUrlSafe) {
  EXPECT_EQ(crypto::base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(crypto::base64_encode("fo"), "Zm8=");
  EXPECT_EQ(crypto::base64_decode("Zm8="), "fo");
  // Decoding is strict: missing padding, padding in the middle and a character outside the
  // alphabet each give no value.
  EXPECT_FALSE(crypto::base64_decode("Zm8").has_value());
  EXPECT_FALSE(crypto::base64_decode("Z=m8").has_value());
  EXPECT_FALSE(crypto::base64_decode("Zm!=").has_value());
  // 0xfb 0xff encodes to "+/8=" in the standard alphabet.
  EXPECT_EQ(crypto::base64url_encode("\xfb\xff"), "-_8");
  // The URL-safe form leaves out the padding, and decoding accepts it that way.
  EXPECT_EQ(crypto::base64url_decode("-_8"), "\xfb\xff");

  std::string random = crypto::random_bytes(24);
  ASSERT_EQ(random.size(), 24u);
  std::string token = crypto::base64url_encode(random);
  // 24 bytes are 192 bits, and at 6 bits a character that is 32 characters.
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(
      token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  EXPECT_NE(crypto::random_bytes(24), random);
}

TEST(Text, TokenSanitiser) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  // The limit counts the characters kept, not those read: "a b c d e f" with 3 gives "abc". Dots
  // stay while slashes, spaces and non-ASCII letters go.
  const Case cases[] = {
      {"  RavelMoor  ", 80, "RavelMoor"},
      {"eu west/1", 96, "euwest1"},
      {"room:v1.2_beta-3", 80, "room:v1.2_beta-3"},
      {"a b c d e f", 3, "abc"},
      {"ünïcode", 80, "ncode"},
      {"../../etc", 80, "....etc"},
      {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_token(c.in, c.max), c.out) << c.in;
}

TEST(Json, ParsingNeverThrowsAndCountersReadBackWhole) {
  EXPECT_FALSE(parse_json("{\"a\":").has_value());
  EXPECT_FALSE(parse_json("\xff\xfe").has_value());
  // Very deep nesting must come back as no value, not exhaust the stack.
  EXPECT_FALSE(parse_json(std::string(100000, '[')).has_value());
  EXPECT_FALSE(parse_json_object("[1,2]").has_value());
  auto v =
      parse_json_object(R"({"b":2,"a":"x","day":3.0,"coins":7.9,"neg":-2.5,"big":1e300,"s":"4",)"
                        R"("u":18446744073709551615})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json_text(*v).substr(0, 13), R"({"b":2,"a":"x)");  // insertion order kept
  // Fractions are cut toward zero, so 7.9 gives 7 and -2.5 gives -2. Numbers above the int64 range
  // stop at INT64_MAX, as 1e300 and 18446744073709551615 do here.
  EXPECT_EQ(json_int(*v, "day"), 3);
  EXPECT_EQ(json_int(*v, "coins"), 7);
  EXPECT_EQ(json_int(*v, "neg"), -2);
  EXPECT_EQ(json_int(*v, "big"), INT64_MAX);
  EXPECT_EQ(json_int(*v, "u"), INT64_MAX);
  // A number inside a string is not converted: "4" gives the default, just as a missing field
  // does.
  EXPECT_EQ(json_int(*v, "s", -1), -1);
  EXPECT_EQ(json_int(*v, "missing", 9), 9);
  EXPECT_EQ(json_string(*v, "b", "dflt"), "dflt");
  // The field when it is an object, an empty one when it is anything else.
  auto nested = parse_json_object(R"({"o":{"k":1},"t":"x"})");
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(json_object(*nested, "o"), *parse_json_object(R"({"k":1})"));
  EXPECT_EQ(json_object(*nested, "t"), Json::object());
  EXPECT_EQ(json_object(*nested, "missing"), Json::object());
  // A value that is not an object at all also gives the default.
  EXPECT_EQ(json_int(Json("not an object"), "x", 5), 5);
  // Invalid UTF-8 inside a string is written out, not thrown.
  EXPECT_FALSE(json_text(Json(std::string("\xff"))).empty());
}

TEST(Settings, ReadsSectionsWithDefaults) {
  ProjectSettings s;
  ASSERT_EQ(s.load_text("[quova]\nonline/game_key = \"ravelmoor\"\nonline/max_players = 6\n"
                        "online/room_capacity = lots\n"),
            Error::ok);
  EXPECT_EQ(s.get_string(settings::GAME_KEY), "ravelmoor");
  EXPECT_EQ(s.get_int(settings::MAX_PLAYERS, 4), 6);
  // "lots" is not a number, so the caller's default comes back; the server capacity below is not
  // set at all and does the same.
  EXPECT_EQ(s.get_int(settings::ROOM_CAPACITY, 4), 4);
  EXPECT_EQ(s.get_int(settings::SERVER_CAPACITY, 32), 32);
  EXPECT_EQ(ProjectSettings().load_file("/nonexistent/project.cfg"), Error::file_not_found);

  ProjectSettings project;
  ASSERT_EQ(project.load_file(RAVELMOOR_SOURCE_DIR "/project.cfg"), Error::ok);
  EXPECT_EQ(project.get_string(settings::GAME_KEY), "ravelmoor");
  // The version in project.cfg must equal the built-in one, so change the two together.
  EXPECT_EQ(project.get_string(settings::CONFIG_VERSION), BuildEnvironment::RELEASE_VERSION);
}

TEST(BuildEnvironment, AddressesFollowTheWebsiteBase) {
  std::string base(BuildEnvironment::WEBSITE_BASE_URL);
  EXPECT_EQ(BuildEnvironment::API_BASE_URL, base + "/api");
  EXPECT_EQ(BuildEnvironment::MULTIPLAYER_HEALTH_URL,
            base + "/api/games/realtime/servers?game_key=ravelmoor");
  std::string ws(BuildEnvironment::MULTIPLAYER_WS_URL);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(ws.rfind("wss://", 0), 0u);
  // "/ravelmoor/ws" is 13 characters long; a different ending needs a different count here.
  EXPECT_EQ(ws.substr(ws.size() - 13), "/ravelmoor/ws");
  std::string fp(BuildEnvironment::RELEASE_SOURCE_FINGERPRINT);
  EXPECT_EQ(fp.size(), 64u);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
