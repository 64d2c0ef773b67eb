// The game's entry point: the practice's main scene on the canvas, with the command line of
// app/canvas_program.h.
#include <memory>

#include "app/canvas_program.h"
#include "app/game_globals.h"
#include "game/main.h"

int main(int argc, char** argv) {
  CanvasProgram game;
  game.name = "ravelmoor";
  game.title = "RAVELMOOR";
  game.main_scene = [] { return std::make_unique<Main>(); };
  game.add_globals = add_game_globals;
  return run_canvas_program(game, argc, argv);
}
