// ravelmoor-realtime-sample: a small dedicated realtime server for tests and for developers
// reading how a simulating game server sits on the kit.
//
//   ravelmoor-realtime-sample --server [--port N] [--bind ADDR] [--gateway-port N]
//       [--game-key KEY] [--protocol VERSION] [--tick-rate N] [--snapshot-rate N]
//       [--capacity N] [--defer-admission] [--no-fail-closed]
//   ravelmoor-realtime-sample --client (--dev-account NAME | token in RAVELMOOR_ACCOUNT_TOKEN)
//       [--site URL] [--join CODE] [--seconds N] [--game-key KEY] [--protocol VERSION]
//       [--region R]   (a player; sample_client.h)
//
// The website, identity and secret come from the managed server environment
// (GAME_SERVER_API_BASE_URL, GAME_SERVER_ID, GAME_SERVER_REGION, GAME_SERVER_PUBLIC_ENDPOINT,
// GAME_REALTIME_SERVER_AUTH_SECRET or GAME_REALTIME_SERVER_AUTH_SECRET_FILE, GAME_SERVER_PORT,
// GAME_SERVER_WEB_PORT for the loopback WebSocket gateway, GAME_SERVER_DRAIN_FILE); a secret is
// never taken from the command line, where every user of the machine could read it. Exit status: 2
// when start-up fails, 0 after a drain, 78 when the registry stays unreachable.
#include <charconv>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/termination.h"
#include "platform/core/tree_services.h"
#include "sample_client.h"
#include "sample_server.h"
#include "sdk/quova_managed_environment.h"

namespace {

constexpr std::string_view DEFAULT_GAME_KEY = "ravelmoor";
constexpr std::string_view DEFAULT_PROTOCOL = "ravelmoor-realtime-sample-1";

struct Args {
  bool server = false;
  bool defer = false;
  bool fail_closed = true;
  int64_t port = -1;
  int64_t gateway_port = -1;
  std::string bind = "*";
  std::string game_key{DEFAULT_GAME_KEY};
  std::string protocol{DEFAULT_PROTOCOL};
  int64_t tick_rate = 60;
  int64_t snapshot_rate = 20;
  int64_t capacity = 32;
};

bool whole(std::string_view text, int64_t& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Empty when the arguments are usable, else what is wrong with them.
std::string parse(const std::vector<std::string>& argv, Args& a) {
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& flag = argv[i];
    auto value = [&]() -> const std::string* { return i + 1 < argv.size() ? &argv[++i] : nullptr; };
    if (flag == "--server") {
      a.server = true;
    } else if (flag == "--defer-admission") {
      a.defer = true;
    } else if (flag == "--no-fail-closed") {
      a.fail_closed = false;
    } else if (flag == "--bind" || flag == "--game-key" || flag == "--protocol") {
      const std::string* v = value();
      if (!v) return flag + " needs a value";
      (flag == "--bind" ? a.bind : flag == "--game-key" ? a.game_key : a.protocol) = *v;
    } else if (flag == "--port" || flag == "--tick-rate" || flag == "--snapshot-rate" ||
               flag == "--capacity" || flag == "--gateway-port") {
      const std::string* v = value();
      int64_t n = 0;
      if (!v || !whole(*v, n)) return flag + " needs a whole number";
      (flag == "--port"           ? a.port
       : flag == "--gateway-port" ? a.gateway_port
       : flag == "--tick-rate"    ? a.tick_rate
       : flag == "--capacity"     ? a.capacity
                                  : a.snapshot_rate) = n;
    } else {
      return "unknown argument " + flag;
    }
  }
  if (!a.server) return "a mode is needed: --server, or --client as the first argument";
  return "";
}

Json server_options(const Args& a, const managed_environment::Settings& env) {
  return {{"server_id", env.server_id},
          {"environment", env.environment.empty() ? "sandbox" : env.environment},
          {"game_key", a.game_key},
          {"protocol_version", a.protocol},
          {"region_id", env.region.empty() ? "default" : env.region},
          {"endpoint", env.public_endpoint},
          {"registry_api_base_url", env.api_base_url},
          {"server_auth_secret", env.secret},
          {"capacity", a.capacity},
          {"tick_rate", a.tick_rate},
          {"snapshot_rate", a.snapshot_rate},
          {"build_version", env.build_version},
          {"defer_admission_acceptance", a.defer},
          {"heartbeat_fail_closed", a.fail_closed}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--client") {
    return run_sample_client(std::vector<std::string>(argv + 2, argv + argc));
  }
  Args args;
  std::string problem = parse(std::vector<std::string>(argv + 1, argv + argc), args);
  if (!problem.empty()) {
    os::log_error("REALTIME_SAMPLE | usage | " + problem);
    return RealtimeSampleServer::START_FAILED_EXIT_CODE;
  }
  Features features;
  features.dedicated_server = true;
  features.headless = true;
  termination::watch_signals();
  SystemClock clock;
  SceneTree tree(clock, features, make_default_tree_services(false, clock));
  managed_environment::Settings env =
      managed_environment::read(tree.settings(), managed_environment::process_environment());
  RealtimeSampleServer::Options options;
  options.server = std::make_shared<const Json>(server_options(args, env));
  options.port = static_cast<int>(args.port >= 0 ? args.port : env.native_port);
  options.bind_address = args.bind;
  options.drain_file = env.drain_file;
  options.gateway_port =
      static_cast<int>(args.gateway_port >= 0 ? args.gateway_port : env.web_port);
  // As the room server: the gateway speaks plain WebSocket, so only the TLS proxy on this
  // machine may reach it.
  if (!env.websocket_bind.empty() && env.websocket_bind != managed_environment::LOOPBACK) {
    os::log_error("REALTIME_SAMPLE | usage | " +
                  std::string(managed_environment::TEXT_LISTENERS_UNCONFIGURED) +
                  " GAME_SERVER_WEBSOCKET_BIND may only be " +
                  std::string(managed_environment::LOOPBACK) + ".");
    return RealtimeSampleServer::START_FAILED_EXIT_CODE;
  }
  if (!env.websocket_bind.empty()) options.gateway_bind = env.websocket_bind;
  if (options.port <= 0 || options.port > 65535) {
    os::log_error("REALTIME_SAMPLE | usage | a port is needed: --port or GAME_SERVER_PORT");
    return RealtimeSampleServer::START_FAILED_EXIT_CODE;
  }
  if (options.gateway_port < 0 || options.gateway_port > 65535) {
    os::log_error("REALTIME_SAMPLE | usage | the gateway port is out of range");
    return RealtimeSampleServer::START_FAILED_EXIT_CODE;
  }
  tree.set_max_fps(static_cast<int>(std::clamp<int64_t>(args.tick_rate, 10, 240)));
  tree.register_scene("res://realtime_sample",
                      [options] { return std::make_unique<RealtimeSampleServer>(options); });
  if (Error e = tree.start_main_scene("res://realtime_sample"); e != Error::ok) {
    os::log_error("REALTIME_SAMPLE | cannot start the scene (" + std::string(error_name(e)) + ")");
    return RealtimeSampleServer::START_FAILED_EXIT_CODE;
  }
  return tree.run();
}
