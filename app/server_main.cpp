// The headless room server's entry point.
#include <memory>

#include "platform/core/clock.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/tree_services.h"

namespace {

class PlaceholderServer : public Node {
 public:
  PlaceholderServer() : Node("QuovaRoomServer") {}
  void ready() override {
    os::log_info("QUOVA_ROOM_SERVER | placeholder | no rooms yet");
    tree()->quit(0);
  }
};

}  // namespace

int main() {
  Features features;
  features.dedicated_server = true;
  features.headless = true;
  SystemClock clock;
  SceneTree tree(clock, features, make_default_tree_services(false));
  tree.set_max_fps(30);
  tree.register_scene("res://room_server", [] { return std::make_unique<PlaceholderServer>(); });
  tree.start_main_scene("res://room_server");
  return tree.run();
}
