#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/core/node.h"

class SceneTree;

// A program that shows one scene on the 1280 x 720 canvas: the game, and the toolkit's demo
// (tools/ui-demo). Both take the same command line:
//   --headless          no window; the same painter draws in memory. With nothing to drive it
//                       (no --automation, no --quit-after) it shows a few frames and ends.
//   --automation        commands on standard input drive a manual clock (see Automation)
//   --audio             sound in a run without a window (one with a window always has it)
//   --screenshot PATH   renders the first screen to a PNG and exits
//   --quit-after N      ends after N frames
// A windowed run with no display (no DISPLAY or WAYLAND_DISPLAY, or SDL finding only a driver
// that shows nothing without being asked for it) logs one line of advice and exits with 1.
struct CanvasProgram {
  std::string name;   // in the usage line
  std::string title;  // the window's title and the first field of every log line
  std::function<std::unique_ptr<Node>()> main_scene;  // registered as the project's main scene
  // Global nodes made before the main scene, living for the whole run (the game's online kit).
  std::function<void(SceneTree&)> add_globals;
};

// Runs the program to its end; the answer is the process's exit code (2 for a bad command line).
int run_canvas_program(const CanvasProgram& program, int argc, char** argv);
