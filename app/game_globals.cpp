#include "app/game_globals.h"

#include <memory>

#include "game/screen_kit.h"
#include "platform/core/scene_tree.h"
#include "sdk/quova_cloud_save_bootstrap.h"
#include "sdk/quova_cloud_save_client_face.h"
#include "sdk/quova_cloud_save_client_overlay.h"
#include "sdk/quova_managed_lobby_panel.h"
#include "sdk/quova_room_session.h"

void add_game_globals(SceneTree& tree) {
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
}
