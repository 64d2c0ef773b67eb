/*
 * Turns environment variables and project settings into one Settings record, then judges that
 * record without changing it. read() refuses nothing: a missing variable becomes an empty string
 * or port 0, and the checks turn it down later, so they must run before a listener opens. check()
 * gives the message of the first failed group and unmet_variables() the details behind it.
 * options() repacks the record, secret included, as the Json for the admission client and the
 * reporter.
 */
#include "sdk/quova_managed_environment.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/core/json_full.h"

#include "platform/core/build_environment.h"
#include "platform/core/os.h"
#include "platform/core/settings.h"
#include "platform/core/text.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_server_admission_client.h"
#include "sdk/quova_web_api.h"

namespace managed_environment {

namespace {

// A secret file holds one line of text; anything this large is not one.
constexpr std::uintmax_t MAX_SECRET_FILE_BYTES = 65536;

std::string env_text(const EnvLookup& env, const std::string& name) {
  return env(name).value_or("");
}

// The secret file's whole text, trimmed; nullopt when it is not a readable regular file of
// sensible size.
std::optional<std::string> read_secret_file(const std::string& path) {
  // With an error code the file queries report failure through their result instead of throwing,
  // so a bad path ends as nullopt.
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > MAX_SECRET_FILE_BYTES) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::string(trim(text));
}

// A usable variable wins over the file. The file's text is returned without a test of its own, and
// with no readable file the unusable value goes back as it is; identity_available() refuses either
// later.
std::string read_secret(const EnvLookup& env) {
  std::string secret(trim(env_text(env, "GAME_REALTIME_SERVER_AUTH_SECRET")));
  if (server_signing::usable(secret)) return secret;
  if (auto from_file = read_secret_file(env_text(env, "GAME_REALTIME_SERVER_AUTH_SECRET_FILE"))) {
    return *from_file;
  }
  return secret;
}

// MAX_PLAYERS wins whenever the project has it, even if ROOM_CAPACITY is set too.
int64_t room_capacity_setting(const ProjectSettings& project) {
  if (project.has(settings::MAX_PLAYERS)) return project.get_int(settings::MAX_PLAYERS, 4);
  return project.get_int(settings::ROOM_CAPACITY, 4);
}

}  // namespace

EnvLookup process_environment() {
  return [](const std::string& name) { return os::get_env(name); };
}

// The number must fill the whole trimmed text: " 8080 " gives 8080, while "80x", an empty text and
// a number too large for int64_t give 0. The range is not judged here, so "70000" comes back as
// 70000 and fails in listeners_configured().
int64_t read_port(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view digits = trim(*text);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

Settings read(const ProjectSettings& project, const EnvLookup& env) {
  Settings s;
  s.game_key = room_protocol::game_key(project);
  s.protocol = room_protocol::protocol_string(project);
  // Out-of-range project values are pulled to the nearest limit, not refused: a server capacity of
  // 64 becomes 32 and one of 2 becomes 8, while a room capacity of 12 becomes 8.
  s.capacity = std::clamp<int64_t>(project.get_int(settings::SERVER_CAPACITY, 32), 8, 32);
  s.room_capacity = std::clamp<int64_t>(room_capacity_setting(project), 2, 8);
  s.environment = to_lower_ascii(env_text(env, "GAME_SERVER_ENVIRONMENT"));
  s.native_port = read_port(env("GAME_SERVER_PORT"));
  s.web_port = read_port(env("GAME_SERVER_WEB_PORT"));
  s.api_base_url = web_api::trim_base_url(env_text(env, "GAME_SERVER_API_BASE_URL"));
  s.secret = read_secret(env);
  s.websocket_bind = env_text(env, "GAME_SERVER_WEBSOCKET_BIND");
  s.server_id = env_text(env, "GAME_SERVER_ID");
  s.region = env_text(env, "GAME_SERVER_REGION");
  s.public_endpoint = env_text(env, "GAME_SERVER_PUBLIC_ENDPOINT");
  s.public_websocket_endpoint = env_text(env, "GAME_SERVER_PUBLIC_WEBSOCKET_ENDPOINT");
  s.build_version = project.get_string(settings::CONFIG_VERSION, "0.1.0");
  s.drain_file = env_text(env, "GAME_SERVER_DRAIN_FILE");
  s.fleet_sidecar_port = read_port(env("AGONES_SDK_HTTP_PORT"));
  return s;
}

BuildIdentity this_build() {
  return {BuildEnvironment::ENVIRONMENT, BuildEnvironment::WEBSITE_BASE_URL};
}

// Matching the build is not enough: the name must also be one of these two, so an empty name fails
// even against a build with an empty one.
bool environment_named(const Settings& s, const BuildIdentity& build) {
  if (s.environment != "sandbox" && s.environment != "live") return false;
  return s.environment == build.environment;
}

bool website_matches(const Settings& s, const BuildIdentity& build) {
  return s.api_base_url == web_api::trim_base_url(build.website_base_url);
}

bool environment_matches(const Settings& s, const BuildIdentity& build) {
  if (s.game_key.empty() || s.protocol.empty()) return false;
  return environment_named(s, build) && website_matches(s, build);
}

// Port 0, which stands for a missing or malformed variable, falls below 1024 and fails here. The
// bind address is compared as text, so "localhost" is refused.
bool listeners_configured(const Settings& s) {
  auto port_ok = [](int64_t port) { return port >= 1024 && port <= 65535; };
  return port_ok(s.native_port) && port_ok(s.web_port) && s.websocket_bind == LOOPBACK;
}

bool identity_available(const Settings& s) {
  return server_signing::usable(s.secret) && !s.server_id.empty() && !s.public_endpoint.empty();
}

std::string check(const Settings& s, const BuildIdentity& build) {
  if (!environment_matches(s, build)) return std::string(TEXT_ENVIRONMENT_MISMATCH);
  if (!listeners_configured(s)) return std::string(TEXT_LISTENERS_UNCONFIGURED);
  if (!identity_available(s)) return std::string(TEXT_IDENTITY_UNAVAILABLE);
  return "";
}

namespace {

void require(std::vector<std::string>& out, bool ok, std::string what) {
  if (!ok) out.push_back(std::move(what));
}

bool usable_port(int64_t port) {
  return port >= 1024 && port <= 65535;
}

}  // namespace

// The branches follow the order of check() and only the first failed group is listed. With a wrong
// environment name and no GAME_SERVER_PORT, the result holds the environment line alone; the port
// line shows up once the environment is right. A condition added to a check needs its line here,
// or a failure could come back with an empty list.
std::vector<std::string> unmet_variables(const Settings& s, const BuildIdentity& build) {
  std::vector<std::string> out;
  if (!environment_matches(s, build)) {
    require(out, !s.game_key.empty(), "the project setting quova/online/game_key is empty");
    require(out, !s.protocol.empty(), "the project setting quova/online/protocol is empty");
    require(out, environment_named(s, build),
            "GAME_SERVER_ENVIRONMENT is \"" + s.environment + "\", this build is \"" +
                std::string(build.environment) + "\"");
    require(out, website_matches(s, build),
            "GAME_SERVER_API_BASE_URL is \"" + s.api_base_url + "\", this build is for \"" +
                web_api::trim_base_url(build.website_base_url) + "\"");
  } else if (!listeners_configured(s)) {
    require(out, usable_port(s.native_port), "GAME_SERVER_PORT is not a port from 1024 to 65535");
    require(out, usable_port(s.web_port), "GAME_SERVER_WEB_PORT is not a port from 1024 to 65535");
    require(out, s.websocket_bind == LOOPBACK,
            "GAME_SERVER_WEBSOCKET_BIND must be " + std::string(LOOPBACK));
  } else if (!identity_available(s)) {
    require(out, server_signing::usable(s.secret),
            "GAME_REALTIME_SERVER_AUTH_SECRET (or the file GAME_REALTIME_SERVER_AUTH_SECRET_FILE "
            "names) is empty or too short");
    require(out, !s.server_id.empty(), "GAME_SERVER_ID is empty");
    require(out, !s.public_endpoint.empty(), "GAME_SERVER_PUBLIC_ENDPOINT is empty");
  }
  return out;
}

Json options(const Settings& s, int tick_rate, int snapshot_rate) {
  Json o = Json::object();
  o["server_id"] = s.server_id;
  o["environment"] = s.environment;
  o["game_key"] = s.game_key;
  o["protocol_version"] = s.protocol;
  o["region_id"] = s.region;
  o["endpoint"] = s.public_endpoint;
  // Left out rather than sent empty, so the key's presence means there is an address to announce.
  if (!s.public_websocket_endpoint.empty()) o["websocket_endpoint"] = s.public_websocket_endpoint;
  o["registry_api_base_url"] = s.api_base_url;
  o["server_auth_secret"] = s.secret;
  o["capacity"] = s.capacity;
  o["tick_rate"] = tick_rate;
  o["snapshot_rate"] = snapshot_rate;
  o["build_version"] = s.build_version;
  o["heartbeat_enabled"] = true;
  o["heartbeat_fail_closed"] = true;
  return o;
}

// Only the path's existence counts, not its content. A lookup that fails with an error reads as no
// drain.
bool drain_file_present(const std::string& drain_file) {
  std::error_code ec;
  return !drain_file.empty() && std::filesystem::exists(drain_file, ec);
}

}  // namespace managed_environment
