// The headless room server's entry point.
#include <memory>

#include "platform/core/clock.h"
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
  tree.start_main_scene("res://room_server");
  return tree.run();
}
