#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/core/json.h"

class ManualClock;
class SceneTree;
class Viewport;

// Drives a tree on a manual clock from text commands, one per line, each answered with one JSON
// object: press TEXT (a control's text, or an empty field's placeholder), click X Y, move X Y,
// mouse down|up X Y, key NAME [down|up], action NAME down|up|tap, type TEXT, frames N, seconds S,
// dump, screenshot PATH, quit. Frames are 1/60 s. "mouse down" keeps the left button held across
// the frames that follow, until "mouse up"; "key NAME down" holds a key the same way.
class Automation {
 public:
  static constexpr double FRAME = 1.0 / 60.0;
  static constexpr long long MAX_FRAMES = 1'000'000;

  // Each frame it steps advances the clock by FRAME first; the clock is the tree's.
  Automation(SceneTree& tree, ManualClock& clock, Viewport& viewport);

  Json execute(std::string_view line);
  // Answers commands until "quit", the end of the input, or the tree quitting; returns the
  // tree's exit code.
  int run(std::istream& in, std::ostream& out);
  // The same, handing each answer line (without its line end) to the callback.
  int run(std::istream& in, const std::function<void(const std::string&)>& answer);
  bool finished() const { return _finished; }

  // Every visible control, back to front, as "dump" lists them, with the cues played since the
  // last dump ("cues", oldest first), the music track ("music", empty when none) and the sound's
  // backend, mute and bus volumes ("audio").
  Json dump() const;
  // "frames N" and "screenshot PATH" (a file path or user://NAME).
  Json step(long long frames);
  Json screenshot(std::string_view path);

  // Runs after every frame the commands step (a window presents there).
  std::function<void()> after_frame;

 private:
  Json _press(std::string_view text);
  Json _action(std::string_view args);
  Json _type(std::string_view text);
  Json _key(std::string_view name);
  Json _pointer(bool click, std::string_view args);
  Json _mouse(std::string_view args);
  Json _advance(bool seconds, std::string_view amount);
  Json _global_state(std::string_view name);

  SceneTree& _tree;
  ManualClock& _clock;
  Viewport& _viewport;
  bool _finished = false;
};
