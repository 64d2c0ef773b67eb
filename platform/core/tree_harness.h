#pragma once

#include <functional>

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"

// A tree driven by a manual clock, for tests and automation: each frame advances the clock by the
// frame's delta before the tree steps.
class TreeHarness {
 public:
  explicit TreeHarness(Features features = {}) : tree(clock, features) {}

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

  ManualClock clock;
  SceneTree tree;
};
