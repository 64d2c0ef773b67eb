#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/user_files.h"

// A tree driven by a manual clock, for tests and automation: each frame advances the clock by the
// frame's delta before the tree steps. Without a user folder of its own the harness makes a fresh
// temporary one and removes it at the end, so harnesses side by side never share files.
class TreeHarness {
 public:
  explicit TreeHarness(Features features = {}, TreeServices services = {})
      : tree(clock, features, _with_user_folder(std::move(services))) {}
  ~TreeHarness() {
    if (_temp_dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(_temp_dir, ec);
  }
  TreeHarness(const TreeHarness&) = delete;
  TreeHarness& operator=(const TreeHarness&) = delete;

  void step(double delta = 1.0 / 60.0) {
    clock.advance_seconds(delta);
    tree.step(delta);
  }
  void step_frames(int frames, double delta = 1.0 / 60.0) {
    for (int i = 0; i < frames; ++i) step(delta);
  }
  void step_seconds(double seconds, double delta = 1.0 / 60.0) {
    int frames = static_cast<int>(seconds / delta + 0.5);
    step_frames(frames, delta);
  }
  // Steps until the condition holds; false if max_frames pass first.
  bool step_until(const std::function<bool()>& condition, int max_frames,
                  double delta = 1.0 / 60.0) {
    for (int i = 0; i < max_frames; ++i) {
      if (condition()) return true;
      step(delta);
    }
    return condition();
  }

 private:
  TreeServices _with_user_folder(TreeServices services) {
    if (services.user_files) return services;
    static std::atomic<int> next{0};
    _temp_dir = (std::filesystem::temp_directory_path() /
                 ("ravelmoor-tree-" + std::to_string(::getpid()) + "-" + std::to_string(++next)))
                    .string();
    std::error_code ec;
    std::filesystem::remove_all(_temp_dir, ec);
    services.user_files = std::make_shared<UserFiles>(_temp_dir);
    return services;
  }

  std::string _temp_dir;  // declared before the tree: set while the tree is built

 public:
  ManualClock clock;
  SceneTree tree;
};
