// The headless room server's entry point.
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/clock.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/termination.h"
#include "platform/core/tree_services.h"
#include "sdk/quova_room_server.h"

namespace {

constexpr std::string_view USAGE =
    R"(usage: ravelmoor-server [--help]

The headless room server. It takes no other arguments: the hosting service configures it
through the environment.

  GAME_SERVER_ENVIRONMENT        "live" or "sandbox"; must be this build's
  GAME_SERVER_API_BASE_URL       the website's address; must be this build's
  GAME_SERVER_PORT               UDP port of the native (ENet) listener, 1024-65535
  GAME_SERVER_WEB_PORT           TCP port of the WebSocket listener, 1024-65535
  GAME_SERVER_WEBSOCKET_BIND     the WebSocket listener's address; only 127.0.0.1
  GAME_SERVER_ID                 this server's id at the website
  GAME_SERVER_REGION             the region it reports
  GAME_SERVER_PUBLIC_ENDPOINT    the enet:// address players are sent to
  GAME_SERVER_PUBLIC_WEBSOCKET_ENDPOINT
                                 the wss:// address of the proxy in front of the WebSocket
                                 listener (optional)
  GAME_REALTIME_SERVER_AUTH_SECRET
                                 the secret that signs website calls, or
  GAME_REALTIME_SERVER_AUTH_SECRET_FILE
                                 a file holding it (preferred: kept out of the environment)
  GAME_SERVER_DRAIN_FILE         a path; when the file appears the server drains and exits
  AGONES_SDK_HTTP_PORT           the fleet sidecar's port, inside a fleet (optional)

SIGTERM and SIGINT drain like the drain file. Exit codes: 0 after a drain, 2 when start-up
fails (the reason follows on standard error), 78 when the registry heartbeats keep failing.)";

}  // namespace

// Refuses a command line it does not know, then builds a clock and a tree, starts the room scene
// and hands control to the tree until it ends. Each failure before that point returns its own exit
// code without running a frame.
int main(int argc, char** argv) {
  if (argc > 1) {
    std::string_view arg = argv[1];
    bool help = arg == "--help" || arg == "-h";
    // Help counts only when it stands alone: "--help" prints the usage and returns 0, while
    // "--help now" has argc 3 and falls through to the error with 2.
    if (help && argc == 2) {
      os::log_info(USAGE);
      return 0;
    }
    os::log_error(USAGE);
    return 2;
  }
  Features features;
  // Both flags are set before the tree is built, because its constructor takes the features.
  features.dedicated_server = true;
  features.headless = true;
  // Called ahead of the tree, so the watch covers start-up as well as the run.
  termination::watch_signals();
  // Declared before the tree, so it is destroyed after it; the tree and its services are handed
  // this same clock.
  SystemClock clock;
  SceneTree tree(clock, features, make_default_tree_services(false, clock));
  tree.set_max_fps(QuovaRoomServer::MAX_FPS);
  // The path must match the one given to start_main_scene below, and registering has to come
  // first.
  tree.register_scene("res://room_server", [] { return std::make_unique<QuovaRoomServer>(); });
  if (Error e = tree.start_main_scene("res://room_server"); e != Error::ok) {
    os::log_error("RAVELMOOR | server | cannot start the room scene (" +
                  std::string(error_name(e)) + ")");
    return 1;
  }
  // What run returns becomes the process's exit code.
  return tree.run();
}
