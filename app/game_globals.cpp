/*
 * Clears leftover temporary files, then adds the game's global nodes to the tree. The face maker
 * and the room session are given factories rather than finished widgets, so the button styles are
 * read from the screen kit when a factory runs, not when its node is added.
 */
#include "app/game_globals.h"

#include <memory>
#include <string>

#include "game/save_file.h"
#include "game/screen_kit.h"
#include "platform/core/scene_tree.h"
#include "platform/core/user_files.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_cloud_save_bootstrap.h"
#include "sdk/quova_cloud_save_client_face.h"
#include "sdk/quova_cloud_save_client_overlay.h"
#include "sdk/quova_cloud_save_store.h"
#include "sdk/quova_managed_lobby_panel.h"
#include "sdk/quova_room_session.h"

QuovaManagedLobbyPanel::Look lobby_panel_look() {
  QuovaManagedLobbyPanel::Look look;
  look.primary = ScreenKit::button_style("primary");
  look.secondary = ScreenKit::button_style("secondary");
  look.danger = ScreenKit::button_style("danger");
  look.text = palette::INK;
  look.heading = palette::GOLD;
  look.quiet = palette::MUTED;
  look.card_fill = palette::PANEL_FILL;
  look.card_border = palette::PANEL_BORDER;
  // The fields borrow the secondary button's normal fill and border, so look.secondary has to be
  // assigned before these two lines read it.
  look.field_fill = look.secondary.normal.fill;
  look.field_border = look.secondary.normal.border;
  return look;
}

void add_game_globals(SceneTree& tree) {
  // What an interrupted write of an earlier run left beside the files the game and its kit keep.
  UserFiles& files = tree.user_files();
  // Runs before any global node is added, so the clean-up cannot meet a temporary file that one of
  // those nodes is still writing.
  files.remove_leftover_temps({std::string(SAVE_PATH), std::string(QuovaAccountClient::LINK_FILE)});
  files.remove_leftover_temps_under(user_files::user_path(QuovaCloudSaveStore::CACHE_DIR));
  // First, so any cloud save attached later gets its button and dialog, in the game's looks.
  tree.add_global(std::make_unique<QuovaCloudSaveFaceMaker>([] {
    return std::make_unique<QuovaCloudSaveClientOverlay>(
        "CloudSaveOverlay",
        QuovaCloudSaveClientOverlay::Look{ScreenKit::button_style("primary"),
                                          ScreenKit::button_style("secondary")});
  }));
  // Each call of the factory builds a fresh Look, so panels share no style object.
  tree.add_global(std::make_unique<QuovaRoomSession>(
      [] { return std::make_unique<QuovaManagedLobbyPanel>(lobby_panel_look()); }));
  tree.add_global(std::make_unique<QuovaCloudSaveBootstrap>());
}
