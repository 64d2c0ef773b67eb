#include "app/canvas_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "platform/core/audio.h"
#include "platform/core/clock.h"
#include "platform/core/json_full.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/tree_services.h"
#include "platform/ui/audio_device.h"
#include "platform/ui/automation.h"
#include "platform/ui/painter.h"
#include "platform/ui/viewport.h"
#include "platform/ui/window.h"

namespace {

struct Options {
  bool headless = false;
  bool automation = false;
  bool audio = false;
  std::string screenshot;
  long long quit_after = 0;

  // A screenshot is drawn in memory; it never opens a window.
  bool windowless() const { return headless || !screenshot.empty(); }
  // Automation and screenshots step time themselves, so runs are the same on any machine.
  bool manual_clock() const { return automation || !screenshot.empty(); }
  // A run without a window is silent unless asked (its cues are recorded all the same).
  bool audible() const { return audio || !windowless(); }
};

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--automation") {
      o.automation = true;
    } else if (a == "--audio") {
      o.audio = true;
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
  // A headless run with no input would run forever for nobody: it is a start-up check.
  if (o.headless && !o.automation && o.quit_after == 0) o.quit_after = 3;
  return true;
}

// Everything one run is made of. Members are built in this order and torn down in reverse, so
// the viewport goes before the painter, the window and the tree it points to.
struct Run {
  Options options;
  std::string title;
  ManualClock manual_clock;
  SystemClock system_clock;
  std::unique_ptr<SceneTree> tree;
  std::unique_ptr<Window> window;
  std::unique_ptr<Painter> painter;
  std::unique_ptr<Viewport> viewport;

  void log_error(std::string_view area, std::string_view text) const {
    os::log_error(title + " | " + std::string(area) + " | " + std::string(text));
  }
};

void make_tree(Run& run) {
  Features features;
  // An automation run has a display after all: its driver reads and presses what is drawn.
  features.headless = run.options.windowless() && !run.options.automation;
  Clock& clock = run.options.manual_clock() ? static_cast<Clock&>(run.manual_clock)
                                            : static_cast<Clock&>(run.system_clock);
  TreeServices services = make_default_tree_services(true, clock);
  if (run.options.audible()) {
    std::string error;
    services.audio = make_device_audio(&error);
    // A machine without sound plays on in silence.
    if (!services.audio) run.log_error("audio", error + " | playing without sound");
  }
  run.tree = std::make_unique<SceneTree>(clock, features, std::move(services));
}

bool open_window(Run& run) {
  if (run.options.windowless()) {
    run.window = make_null_window();
    return true;
  }
  std::string error;
  run.window = make_sdl_window(run.title, CANVAS_WIDTH, CANVAS_HEIGHT, &error);
  // One line a player without a display can act on.
  if (!run.window) {
    run.log_error("window", error +
                                " | play without a window: --headless --automation; a picture of "
                                "the first screen: --screenshot PATH");
  }
  return run.window != nullptr;
}

bool start_main_scene(Run& run, const CanvasProgram& program) {
  if (program.add_globals) program.add_globals(*run.tree);
  std::string main_scene = run.tree->settings().get_string(settings::MAIN_SCENE, "res://main");
  run.tree->register_scene(main_scene, program.main_scene);
  if (run.tree->start_main_scene(main_scene) == Error::ok) return true;
  run.log_error("start", "main scene missing");
  return false;
}

int take_screenshot(Run& run) {
  Automation automation(*run.tree, run.manual_clock, *run.viewport);
  // Two frames: the scene's ready work and whatever it deferred are done by then.
  automation.step(2);
  Json answer = automation.screenshot(run.options.screenshot);
  if (!json_bool(answer, "ok")) {
    run.log_error("screenshot", json_string(answer, "error"));
    return 1;
  }
  os::log_info(run.title + " | screenshot | " + json_string(answer, "path"));
  return 0;
}

// Standard output carries only the answers: whatever else writes there (log lines of the program
// and the kit) goes to standard error instead. The answer channel is closed in any program this
// one starts, so a browser left open never holds the reader's pipe open.
int take_answer_channel() {
  std::fflush(stdout);
  int answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (answers < 0) return -1;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(answers);
    return -1;
  }
  return answers;
}

void write_answer(int channel, const std::string& text) {
  std::string line = text + "\n";
  for (std::size_t done = 0; done < line.size();) {
    ssize_t n = ::write(channel, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int run_automation(Run& run) {
  int answers = take_answer_channel();
  if (answers < 0) {
    run.log_error("automation", "cannot set up standard output");
    return 1;
  }
  Automation automation(*run.tree, run.manual_clock, *run.viewport);
  if (!run.options.windowless()) automation.after_frame = [&run] { run.viewport->present(); };
  int code =
      automation.run(std::cin, [answers](const std::string& text) { write_answer(answers, text); });
  ::close(answers);
  return code;
}

int run_frame_loop(Run& run) {
  run.tree->set_max_fps(60);
  return run.tree->run({}, [&run] {
    run.viewport->present();
    long long frames = static_cast<long long>(run.tree->frame_count());
    if (run.options.quit_after > 0 && frames >= run.options.quit_after) run.tree->quit(0);
  });
}

}  // namespace

int run_canvas_program(const CanvasProgram& program, int argc, char** argv) {
  Run run;
  run.title = program.title;
  if (!parse_options(argc, argv, run.options)) {
    os::log_error("usage: " + program.name +
                  " [--headless] [--automation] [--audio] [--screenshot PATH] [--quit-after N]");
    return 2;
  }
  // The window first: without a display the run ends with that one line and nothing else.
  if (!open_window(run)) return 1;
  make_tree(run);
  run.painter = make_cairo_painter(CANVAS_WIDTH, CANVAS_HEIGHT);
  run.viewport = std::make_unique<Viewport>(*run.tree, *run.painter, run.window.get());
  if (!start_main_scene(run, program)) return 1;
  if (!run.options.screenshot.empty()) return take_screenshot(run);
  if (run.options.automation) return run_automation(run);
  return run_frame_loop(run);
}
