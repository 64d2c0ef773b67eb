// The game's entry point.
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/core/clock.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"

namespace {

// Stands in for the game's main scene until the screens exist: a headless run shows a few
// frames and ends.
class PlaceholderMain : public Node {
 public:
  PlaceholderMain() : Node("Main") {}
  void ready() override { os::log_info("RAVELMOOR"); }
  void process(double) override {
    if (++_frames >= 3) tree()->quit(0);
  }

 private:
  int _frames = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Features features;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) features.headless = true;
  }
  SystemClock clock;
  SceneTree tree(clock, features);
  tree.set_max_fps(60);
  std::string main_scene = ProjectSettings::global().get_string(settings::MAIN_SCENE, "res://main");
  tree.register_scene(main_scene, [] { return std::make_unique<PlaceholderMain>(); });
  if (tree.start_main_scene(main_scene) != Error::ok) {
    os::log_error("RAVELMOOR | start | main scene missing");
    return 1;
  }
  return tree.run();
}
