// The headless room server's entry point.
#include <memory>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/termination.h"
#include "platform/core/tree_services.h"
#include "sdk/quova_room_server.h"

int main() {
  Features features;
  features.dedicated_server = true;
  features.headless = true;
  termination::watch_signals();
  SystemClock clock;
  SceneTree tree(clock, features, make_default_tree_services(false, clock));
  tree.set_max_fps(QuovaRoomServer::MAX_FPS);
  tree.register_scene("res://room_server", [] { return std::make_unique<QuovaRoomServer>(); });
  if (Error e = tree.start_main_scene("res://room_server"); e != Error::ok) {
    os::log_error("RAVELMOOR | server | cannot start the room scene (" +
                  std::string(error_name(e)) + ")");
    return 1;
  }
  return tree.run();
}
