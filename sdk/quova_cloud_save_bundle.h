#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"

// The save bundle: a game's whole saved progress as one JSON object
//   {"format": FORMAT, "schema_version": 1, "game_key": ..., "files": {user path: text}}
// with the save paths it may hold, its acceptance check and its content hash. No file is read or
// written here (QuovaCloudSaveStore does that); everything is bounded by MAX_BYTES.
class QuovaCloudSaveBundle {
 public:
  static constexpr std::string_view FORMAT = "vantrel-file-bundle-v1";
  static constexpr int64_t SCHEMA_VERSION = 1;
  // The largest save file on disk, file text, whole bundle and upload body.
  static constexpr int64_t MAX_BYTES = 524288;
  // The largest sum of a bundle's file texts: room is left for the bundle's own fields.
  static constexpr int64_t MAX_TEXT_TOTAL = MAX_BYTES - 4096;
  static constexpr std::size_t SAFE_KEY_MAX = 80;

  // Owner names: whose progress the device's save files hold.
  static constexpr std::string_view GUEST = "guest";
  static constexpr std::string_view OTHER_ENVIRONMENT_PREFIX = "other_environment_";

  // A user path of the game's own progress: in the user folder, no "..", no backslash, a
  // ".json", ".cfg" or ".ini" file, and nothing that names the kit's account or cloud files.
  static bool is_safe_save_path(std::string_view path);
  // In the user folder, no "..", no backslash (the game's own backup and temporary copies).
  static bool is_safe_backup_path(std::string_view path);

  // Save paths: unsafe ones dropped, duplicates collapsed, sorted. True when the list changed.
  bool configure(const std::vector<std::string>& paths);
  // Backup paths: safe ones that are not save paths, in the given order.
  void configure_backup_paths(const std::vector<std::string>& paths);
  void set_game_key(std::string game_key) { _game_key = std::move(game_key); }

  const std::vector<std::string>& files() const { return _files; }
  const std::vector<std::string>& backup_paths() const { return _backup_paths; }
  const std::string& game_key() const { return _game_key; }
  bool is_save_path(std::string_view path) const;

  // {"format", "schema_version", "game_key", "files": {}}.
  Json _empty_snapshot() const;
  // A bundle from outside (the website, a restore): right format, version and game, at most
  // MAX_BYTES as compact JSON, only save paths as keys, every text passing _valid_file_text.
  bool _validate_snapshot(const Json& bundle) const;
  // Not empty, at most MAX_BYTES, valid UTF-8; a ".json" path holds an object or an array; any
  // other path holds settings text (sections and key = value lines) with no object constructor.
  static bool _valid_file_text(std::string_view path, std::string_view text);
  // One row "path:sha256-of-text" or "path:missing" per save path, joined by line breaks, then
  // hashed: 64 lower-case hex digits. Follows the save paths, not the bundle's keys.
  std::string _snapshot_hash(const Json& bundle) const;

  // Lower case, only a-z, digits, "_" and "-", at most 80 characters.
  static std::string _safe_key(std::string_view text);
  // The first 16 hex digits of the SHA-256 of the lower-cased website base (one trailing "/"
  // and then one trailing "/api" removed): a base and base + "/api" give the same key.
  static std::string _environment_key(std::string_view api_base);

  // Bytes of the bundle's compact JSON text; -1 when it holds text that is not valid UTF-8.
  static int64_t compact_size(const Json& value);

 private:
  std::string _game_key;
  std::vector<std::string> _files;
  std::vector<std::string> _backup_paths;
};
