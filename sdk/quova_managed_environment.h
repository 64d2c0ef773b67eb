#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"

class ProjectSettings;

// What the hosting service hands a managed server process: identity, ports, secret and the
// website it must report to, read from the environment and the build's project settings, and
// the checks that it belongs to this build before anything opens. Shared by the room server and
// the host-authority gate.
namespace managed_environment {

inline constexpr std::string_view TEXT_ENVIRONMENT_MISMATCH =
    "The game server build does not match its managed environment.";
inline constexpr std::string_view TEXT_LISTENERS_UNCONFIGURED =
    "The managed native port and loopback browser listener must be configured.";
inline constexpr std::string_view TEXT_IDENTITY_UNAVAILABLE =
    "The managed server identity or website admission credential is unavailable.";
inline constexpr std::string_view TEXT_LISTENERS_FAILED =
    "The managed game listeners could not start. Check the assigned ports.";
inline constexpr std::string_view LOOPBACK = "127.0.0.1";

// Reads one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
// The process's own environment.
EnvLookup process_environment();

struct Settings {
  std::string game_key;
  std::string protocol;
  int64_t capacity = 32;
  int64_t room_capacity = 4;
  std::string environment;
  int64_t native_port = 0;
  int64_t web_port = 0;
  std::string api_base_url;
  std::string secret;
  std::string websocket_bind;
  std::string server_id;
  std::string region;
  std::string public_endpoint;
  // GAME_SERVER_PUBLIC_WEBSOCKET_ENDPOINT: the wss:// address of the proxy in front of the
  // loopback listener, announced so that browsers are sent there; "" announces none.
  std::string public_websocket_endpoint;
  std::string build_version;
  std::string drain_file;          // "" when GAME_SERVER_DRAIN_FILE is not set
  int64_t fleet_sidecar_port = 0;  // AGONES_SDK_HTTP_PORT; 0 outside a fleet
};

// The whole number a port variable holds; 0 when it is missing or not a whole number.
int64_t read_port(const std::optional<std::string>& text);
Settings read(const ProjectSettings& project, const EnvLookup& env);

// What this build expects: its environment name and website base URL.
struct BuildIdentity {
  std::string_view environment;
  std::string_view website_base_url;
};
BuildIdentity this_build();

// The first failed check's message, in the order environment, listeners, identity; "" when all
// pass.
std::string check(const Settings& settings, const BuildIdentity& build);
// For the operator, beside the first failed check's message: the variables behind it, by name
// and never by value where the value is a secret ("GAME_SERVER_ID is empty"); empty when all
// checks pass.
std::vector<std::string> unmet_variables(const Settings& settings, const BuildIdentity& build);
bool environment_matches(const Settings& settings, const BuildIdentity& build);
// The parts of environment_matches, for servers that check them in another order: the
// environment is "sandbox" or "live" and the build's; the website is the build's.
bool environment_named(const Settings& settings, const BuildIdentity& build);
bool website_matches(const Settings& settings, const BuildIdentity& build);
bool listeners_configured(const Settings& settings);
bool identity_available(const Settings& settings);

// Whether the hosting service has asked for a drain by making the drain file ("": never).
bool drain_file_present(const std::string& drain_file);

// The record given to the admission client and the registry reporter.
Json options(const Settings& settings, int tick_rate, int snapshot_rate);

}  // namespace managed_environment
