// The game's entry point: the practice's main scene on the canvas, with the command line of
// app/canvas_program.h.
#include <memory>

#include "app/canvas_program.h"
#include "game/main.h"
#include "game/screen_kit.h"
#include "platform/core/scene_tree.h"
#include "sdk/quova_cloud_save_bootstrap.h"
#include "sdk/quova_cloud_save_client_face.h"
#include "sdk/quova_cloud_save_client_overlay.h"
#include "sdk/quova_managed_lobby_panel.h"
#include "sdk/quova_room_session.h"

int main(int argc, char** argv) {
  CanvasProgram game;
  game.name = "ravelmoor";
  game.title = "RAVELMOOR";
  game.main_scene = [] { return std::make_unique<Main>(); };
  game.add_globals = [](SceneTree& tree) {
    // First, so any cloud save attached later gets its button and dialog, in the game's looks.
    tree.add_global(std::make_unique<QuovaCloudSaveFaceMaker>([] {
      return std::make_unique<QuovaCloudSaveClientOverlay>(
          "CloudSaveOverlay",
          QuovaCloudSaveClientOverlay::Look{ScreenKit::button_style("primary"),
                                            ScreenKit::button_style("secondary")});
    }));
    tree.add_global(std::make_unique<QuovaRoomSession>(
        [] { return std::make_unique<QuovaManagedLobbyPanel>(); }));
    tree.add_global(std::make_unique<QuovaCloudSaveBootstrap>());
  };
  return run_canvas_program(game, argc, argv);
}
