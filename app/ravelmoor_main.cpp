// The game's entry point: a window (or none with --headless), the canvas, and the main scene.
//   --headless          no window; the same painter draws in memory. With nothing to drive it
//                       (no --automation, no --quit-after) it shows a few frames and ends.
//   --automation        commands on standard input drive a manual clock (see Automation)
//   --screenshot PATH   renders the first screen to a PNG and exits
//   --quit-after N      ends after N frames
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "app/demo_scene.h"
#include "game/main.h"
#include "platform/core/clock.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/tree_harness.h"
#include "platform/core/tree_services.h"
#include "platform/core/user_files.h"
#include "platform/ui/automation.h"
#include "platform/ui/painter.h"
#include "platform/ui/viewport.h"
#include "platform/ui/window.h"

namespace {

std::unique_ptr<Node> make_main_scene() {
  return std::make_unique<Main>();
}

struct Options {
  bool headless = false;
  bool automation = false;
  std::string screenshot;
  long long quit_after = 0;
  bool demo = false;  // the toolkit's demo screen instead of the game
};

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--automation") {
      o.automation = true;
    } else if (a == "--screenshot" && i + 1 < argc) {
      o.screenshot = argv[++i];
    } else if (a == "--quit-after" && i + 1 < argc) {
      std::string_view n = argv[++i];
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), o.quit_after);
      if (ec != std::errc() || end != n.data() + n.size() || o.quit_after < 1) return false;
    } else {
      return false;
    }
  }
  return true;
}

int take_screenshot(TreeHarness& harness, Viewport& viewport, const std::string& target) {
  std::string path = target;
  if (user_files::is_user_path(target)) {
    auto resolved = harness.tree.user_files().resolve(target);
    if (!resolved) {
      os::log_error("RAVELMOOR | screenshot | not a usable user path: " + target);
      return 1;
    }
    path = *resolved;
  }
  // Two frames: the scene's ready work and whatever it deferred are done by then.
  harness.step_frames(2, Automation::FRAME);
  viewport.draw(true);
  if (viewport.painter().save_png(path) != Error::ok) {
    os::log_error("RAVELMOOR | screenshot | could not write " + path);
    return 1;
  }
  os::log_info("RAVELMOOR | screenshot | " + path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    os::log_error(
        "usage: ravelmoor [--headless] [--automation] [--screenshot PATH] [--quit-after N] "
        "[--demo]");
    return 2;
  }
  // A headless run with no input would run forever for nobody: it is a start-up check.
  if (options.headless && !options.automation && options.quit_after == 0) options.quit_after = 3;
  // A screenshot is drawn in memory; it never opens a window.
  bool windowless = options.headless || !options.screenshot.empty();
  Features features;
  features.headless = windowless;
  bool manual_clock = options.automation || !options.screenshot.empty();

  TreeServices services = make_default_tree_services(true);
  std::unique_ptr<TreeHarness> harness;
  std::unique_ptr<SystemClock> system_clock;
  std::unique_ptr<SceneTree> own_tree;
  if (manual_clock) {
    harness = std::make_unique<TreeHarness>(features, services);
  } else {
    system_clock = std::make_unique<SystemClock>();
    own_tree = std::make_unique<SceneTree>(*system_clock, features, services);
  }
  SceneTree& tree = harness ? harness->tree : *own_tree;

  std::unique_ptr<Window> window;
  if (windowless) {
    window = make_null_window();
  } else {
    std::string error;
    window = make_sdl_window("RAVELMOOR", CANVAS_WIDTH, CANVAS_HEIGHT, &error);
    if (!window) {
      os::log_error("RAVELMOOR | window | " + error + " | run with --headless for no window");
      return 1;
    }
  }
  auto painter = make_cairo_painter(CANVAS_WIDTH, CANVAS_HEIGHT);
  Viewport viewport(tree, *painter, window.get());

  std::string main_scene = tree.settings().get_string(settings::MAIN_SCENE, "res://main");
  tree.register_scene(main_scene, options.demo ? make_demo_scene : make_main_scene);
  if (tree.start_main_scene(main_scene) != Error::ok) {
    os::log_error("RAVELMOOR | start | main scene missing");
    return 1;
  }

  if (!options.screenshot.empty()) return take_screenshot(*harness, viewport, options.screenshot);

  if (options.automation) {
    // Standard output carries only the answers: whatever else writes there (log lines of the
    // game and the kit) goes to standard error instead.
    std::fflush(stdout);
    int answers = ::dup(STDOUT_FILENO);
    if (answers < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      os::log_error("RAVELMOOR | automation | cannot set up standard output");
      return 1;
    }
    Automation automation(*harness, viewport);
    if (!windowless) automation.after_frame = [&] { viewport.present(); };
    int code = automation.run(std::cin, [answers](const std::string& text) {
      std::string line = text + "\n";
      for (std::size_t done = 0; done < line.size();) {
        ssize_t n = ::write(answers, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    });
    ::close(answers);
    return code;
  }

  tree.set_max_fps(60);
  return tree.run({}, [&] {
    viewport.present();
    if (options.quit_after > 0 && static_cast<long long>(tree.frame_count()) >= options.quit_after)
      tree.quit(0);
  });
}
