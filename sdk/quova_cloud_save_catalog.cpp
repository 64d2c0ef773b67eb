/*
 * Holds fixed tables, keyed by game key, of each title's save files, backup copies, global nodes
 * and network node, and answers lookups from them. The tables are built on first use and shared
 * from then on. File and backup names are stored bare and become user paths on the way out; node
 * names are handed out as they stand. prepare_network_restore also acts on the running game,
 * taking it out of its network session.
 */
#include "sdk/quova_cloud_save_catalog.h"

#include "platform/core/json_full.h"
#include "platform/core/node.h"
#include "platform/core/scene_tree.h"
#include "platform/core/user_files.h"
#include "sdk/quova_room_session.h"

namespace {

using Row = QuovaCloudSaveCatalog::Row;

// The match is exact, upper and lower case included, and the first row wins. The pointer leads
// into the table itself, so the table must outlive it, as the static ones here do.
const Row* find_row(const std::vector<Row>& table, std::string_view game_key) {
  for (const Row& row : table) {
    if (row.game_key == game_key) return &row;
  }
  return nullptr;
}

// A game without a row gets an empty list, the same as a row without names.
std::vector<std::string> names_of(const std::vector<Row>& table, std::string_view game_key) {
  std::vector<std::string> out;
  if (const Row* row = find_row(table, game_key)) {
    for (std::string_view name : row->names) out.emplace_back(name);
  }
  return out;
}

std::vector<std::string> user_paths_of(const std::vector<Row>& table, std::string_view game_key) {
  std::vector<std::string> out = names_of(table, game_key);
  for (std::string& name : out) name = user_files::user_path(name);
  return out;
}

}  // namespace

// This game is the first row; the rest are the maker's other titles.
const std::vector<Row>& QuovaCloudSaveCatalog::FILES() {
  // A name added here needs a ".json", ".cfg" or ".ini" ending and none of the bundle's forbidden
  // words, or QuovaCloudSaveBundle::configure drops the path.
  static const std::vector<Row> table{
      {"ravelmoor", {"ravelmoor_save.json"}},
      {"lanternwick", {"lanternwick_profile.json", "lanternwick_settings.cfg"}},
      {"saltmere", {"saltmere_save.json"}},
      {"cinderfold",
       {"cinderfold_slot1.json", "cinderfold_slot2.json", "cinderfold_slot3.json",
        "cinderfold_options.cfg"}},
      {"hollowreach", {"hollowreach_progress.json", "hollowreach_keys.cfg"}},
      {"brambleport", {"brambleport_save.json"}},
      {"glasswing", {"glasswing_profile.json", "glasswing_garden.json"}},
      {"tidecaller", {"tidecaller_campaign.json"}},
      {"emberstead", {"emberstead_save.json", "emberstead_prefs.cfg"}},
      {"mirefield", {"mirefield_farm.json", "mirefield_animals.json", "mirefield_settings.cfg"}},
      {"quillmoor", {"quillmoor_journal.json"}},
      {"ashgrove", {"ashgrove_run.json", "ashgrove_unlocks.json"}},
      {"ferrowind", {"ferrowind_pilot.json", "ferrowind_hangar.cfg"}},
      {"dunmarrow", {"dunmarrow_save.json"}},
  };
  return table;
}

const std::vector<Row>& QuovaCloudSaveCatalog::GLOBAL_NODES() {
  static const std::vector<Row> table{
      {"lanternwick", {"LanternProfile"}}, {"cinderfold", {"CinderSlots", "CinderOptions"}},
      {"hollowreach", {"HollowProgress"}}, {"glasswing", {"GlasswingProfile"}},
      {"emberstead", {"EmberProfile"}},    {"mirefield", {"FarmState", "FarmSettings"}},
      {"ashgrove", {"AshgroveUnlocks"}},   {"ferrowind", {"PilotProfile"}},
  };
  return table;
}

const std::vector<Row>& QuovaCloudSaveCatalog::BACKUPS() {
  // Endings such as ".bak" or ".tmp" would not pass as save paths, but
  // "glasswing_profile.backup.json" would. It must stay out of FILES, since configure_backup_paths
  // drops a path that is also a save path.
  static const std::vector<Row> table{
      {"lanternwick", {"lanternwick_profile.json.bak"}},
      {"cinderfold",
       {"cinderfold_slot1.json.bak", "cinderfold_slot2.json.bak", "cinderfold_slot3.json.bak"}},
      {"hollowreach", {"hollowreach_progress.tmp"}},
      {"glasswing", {"glasswing_profile.backup.json"}},
      {"emberstead", {"emberstead_save.json.bak"}},
      {"mirefield", {"mirefield_farm.json.tmp"}},
      {"ashgrove", {"ashgrove_run.json.bak"}},
      {"dunmarrow", {"dunmarrow_save.json.old"}},
  };
  return table;
}

// Rows that are not a pair (node, method) are there for titles whose network node needs no call
// from us; they are ignored.
const std::vector<Row>& QuovaCloudSaveCatalog::NETWORKS() {
  // Position has a meaning in this table, unlike the others: first the node under the root, then
  // the method to call on it. For hollowreach that is leave_session on HollowNet.
  static const std::vector<Row> table{
      {"hollowreach", {"HollowNet", "leave_session"}},
      {"tidecaller", {"TideNetwork", "disconnect"}},
      {"ferrowind", {"FerroLink", "stop_hosting"}},
      {"ashgrove", {"AshgroveNet"}},
      {"brambleport", {"PortNet", "disconnect", "now"}},
  };
  return table;
}

std::vector<std::string> QuovaCloudSaveCatalog::files_for(std::string_view game_key) {
  return user_paths_of(FILES(), game_key);
}

std::vector<std::string> QuovaCloudSaveCatalog::backup_paths_for(std::string_view game_key) {
  return user_paths_of(BACKUPS(), game_key);
}

std::vector<std::string> QuovaCloudSaveCatalog::global_nodes_for(std::string_view game_key) {
  return names_of(GLOBAL_NODES(), game_key);
}

void QuovaCloudSaveCatalog::prepare_network_restore(SceneTree& tree, std::string_view game_key) {
  Node* root = tree.root();
  if (!root) return;
  // The room session is left for any game, before its own network node is looked up, so a title
  // without a NETWORKS row is covered too.
  if (Node* session = root->get_node(QuovaRoomSession::NODE_NAME);
      session && session->has_method("leave_room")) {
    (void)session->call("leave_room");  // leaving answers nothing the restore needs
  }
  const Row* row = find_row(NETWORKS(), game_key);
  // The size test also guards the two index reads below. The rows of ashgrove, with one name, and
  // brambleport, with three, stop here.
  if (!row || row->names.size() != 2) return;
  Node* network = root->get_node(row->names[0]);
  // A game running without this node, or with a node that lacks the method, is passed over without
  // an error.
  if (network && network->has_method(row->names[1])) {
    (void)network->call(row->names[1]);  // likewise
  }
}
