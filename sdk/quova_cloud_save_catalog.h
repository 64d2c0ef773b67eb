#pragma once

#include <string>
#include <string_view>
#include <vector>

class SceneTree;

// Which files make up each of the maker's games' saved progress, and what must happen around a
// restore. Constant tables keyed by game key (exact, lower-case match); stateless.
class QuovaCloudSaveCatalog {
 public:
  struct Row {
    std::string_view game_key;
    std::vector<std::string_view> names;
  };

  // Names of the files in the user folder that together are a game's saved progress.
  static const std::vector<Row>& FILES();
  // Global nodes that hold a profile loaded from those files and reload it after a restore.
  static const std::vector<Row>& GLOBAL_NODES();
  // The game's own backup and temporary copies of its save files.
  static const std::vector<Row>& BACKUPS();
  // The game's own network node and its method that stops hosting or disconnects.
  static const std::vector<Row>& NETWORKS();

  // The FILES row as user paths, in the row's order; empty for a key without a row.
  static std::vector<std::string> files_for(std::string_view game_key);
  // The BACKUPS row as user paths.
  static std::vector<std::string> backup_paths_for(std::string_view game_key);
  // The GLOBAL_NODES row as it stands.
  static std::vector<std::string> global_nodes_for(std::string_view game_key);
  // Just before a restore replaces files: leaves any online room (the root's "QuovaRoomSession"
  // with `leave_room`), then calls the game's own network stop when its NETWORKS row is a pair.
  static void prepare_network_restore(SceneTree& tree, std::string_view game_key);
};
