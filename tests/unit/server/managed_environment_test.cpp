/*
 * Feeds config text and made-up environment variables through `me::read`, checks the settings that
 * come out, then the options built from them. `project` parses the text and `env_of` wraps a map
 * as the lookup, so most cases hold their whole input in the source; the secret cases also need
 * files on disk. Fallbacks, trimming and clamping are checked on the settings, while the later
 * tests check which of those values `me::options` passes on and under what keys.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "platform/core/settings.h"
#include "sdk/quova_managed_environment.h"

namespace me = managed_environment;

namespace {

// The lambda keeps its own copy of the map, so the lookup can outlive the argument. An absent name
// gives nullopt, which stays distinct from a variable set to an empty string.
me::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

ProjectSettings project(const std::string& text) {
  ProjectSettings p;
  EXPECT_EQ(p.load_text(text), Error::ok);
  return p;
}

TEST(ManagedEnvironment, ProjectSettingsWithTheirDefaultsAndClamps) {
  struct Case {
    std::string cfg;
    std::string game_key, protocol;
    int64_t capacity, room_capacity;
  };
  // Out-of-range numbers are pulled to a bound, not rejected: a capacity of 100 becomes 32 and 4
  // becomes 8, while max_players = 1 gives rooms of 2. With max_players = 3 beside room_capacity =
  // 8, rooms hold 3. The game key is trimmed before the default protocol is built from it, but an
  // explicit protocol keeps its spaces.
  std::vector<Case> cases = {
      {"", "", "-rooms-v1", 32, 4},
      {"[quova]\nonline/game_key = \" ravelmoor \"\n", "ravelmoor", "ravelmoor-rooms-v1", 32, 4},
      {"[quova]\nonline/game_key = ravelmoor\nonline/protocol = \" odd-v2 \"\n", "ravelmoor",
       " odd-v2 ", 32, 4},
      {"[quova]\nonline/server_capacity = 100\nonline/max_players = 1\n", "", "-rooms-v1", 32, 2},
      {"[quova]\nonline/server_capacity = 4\nonline/room_capacity = 12\n", "", "-rooms-v1", 8, 8},
      {"[quova]\nonline/max_players = 3\nonline/room_capacity = 8\n", "", "-rooms-v1", 32, 3},
  };
  for (const Case& k : cases) {
    me::Settings s = me::read(project(k.cfg), env_of({}));
    EXPECT_EQ(s.game_key, k.game_key) << k.cfg;
    EXPECT_EQ(s.protocol, k.protocol) << k.cfg;
    EXPECT_EQ(s.capacity, k.capacity) << k.cfg;
    EXPECT_EQ(s.room_capacity, k.room_capacity) << k.cfg;
  }
  EXPECT_EQ(me::read(project(""), env_of({})).build_version, "0.1.0");
}

TEST(ManagedEnvironment, PortsSecretAndItsFile) {
  EXPECT_EQ(me::read_port(std::nullopt), 0);
  EXPECT_EQ(me::read_port(std::string("")), 0);
  EXPECT_EQ(me::read_port(std::string("77x")), 0);
  EXPECT_EQ(me::read_port(std::string(" 7777 ")), 7777);
  EXPECT_EQ(me::read_port(std::string("65536")), 65536);  // refused later, by the range check

  std::string dir = std::filesystem::temp_directory_path() / ("menv-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/long") << "\n  " << std::string(60, 'f') << "  \n";
  // The two lengths sit on either side of the point where the variable outranks the file: s47
  // yields to the file's 60 characters, s48 wins once its spaces are trimmed. When the file does
  // not exist, s47 is still returned.
  std::string s47(47, 's'), s48(48, 's');
  struct Case {
    std::map<std::string, std::string> env;
    std::string secret;
  };
  std::vector<Case> cases = {
      {{{"GAME_REALTIME_SERVER_AUTH_SECRET", s47},
        {"GAME_REALTIME_SERVER_AUTH_SECRET_FILE", dir + "/long"}},
       std::string(60, 'f')},
      {{{"GAME_REALTIME_SERVER_AUTH_SECRET", " " + s48 + " "},
        {"GAME_REALTIME_SERVER_AUTH_SECRET_FILE", dir + "/long"}},
       s48},
      {{{"GAME_REALTIME_SERVER_AUTH_SECRET", s47},
        {"GAME_REALTIME_SERVER_AUTH_SECRET_FILE", dir + "/missing"}},
       s47},
      {{{"GAME_REALTIME_SERVER_AUTH_SECRET_FILE", dir}}, ""},  // a folder is no secret file
  };
  for (const Case& k : cases) EXPECT_EQ(me::read(project(""), env_of(k.env)).secret, k.secret);
  std::filesystem::remove_all(dir);
}

TEST(ManagedEnvironment, OptionsForTheAdmissionClientAndTheRegistry) {
  me::Settings s = me::read(project("[quova]\nonline/game_key = ravelmoor\n"),
                            env_of({{"GAME_SERVER_ENVIRONMENT", "LIVE"},
                                    {"GAME_SERVER_API_BASE_URL", "http://site/"},
                                    {"GAME_SERVER_ID", "room-1"},
                                    {"GAME_SERVER_REGION", "eu"},
                                    {"GAME_SERVER_PUBLIC_ENDPOINT", "enet://h:1"}}));
  Json o = me::options(s, 30, 10);
  EXPECT_EQ(o["environment"], "live");
  EXPECT_EQ(o["registry_api_base_url"], "http://site");
  EXPECT_EQ(o["protocol_version"], "ravelmoor-rooms-v1");
  EXPECT_EQ(o["tick_rate"], 30);
  EXPECT_EQ(o["snapshot_rate"], 10);
  EXPECT_EQ(o["capacity"], 32);
  EXPECT_EQ(o["heartbeat_fail_closed"], true);
  // The match uses the normalised values, so the upper-case LIVE and the URL's trailing slash do
  // not break it.
  EXPECT_TRUE(me::environment_matches(s, {"live", "http://site"}));
  EXPECT_FALSE(me::environment_matches(s, {"sandbox", "http://site"}));
  EXPECT_FALSE(o.contains("websocket_endpoint"));
}

TEST(ManagedEnvironment, AProxyAddressForBrowsersIsPassedOnOnlyWhenGiven) {
  const std::string proxy = "wss://127.0.0.1:8443/ravelmoor/ws";
  me::Settings s =
      me::read(project(""), env_of({{"GAME_SERVER_PUBLIC_WEBSOCKET_ENDPOINT", proxy}}));
  EXPECT_EQ(me::options(s, 30, 10)["websocket_endpoint"], proxy);
  // Set but empty counts as not given, so the key is left out instead of being passed on as an
  // empty string.
  s = me::read(project(""), env_of({{"GAME_SERVER_PUBLIC_WEBSOCKET_ENDPOINT", ""}}));
  EXPECT_FALSE(me::options(s, 30, 10).contains("websocket_endpoint"));
}

}  // namespace
