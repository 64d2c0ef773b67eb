#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/json.h"
#include "sdk/quova_cloud_save_bundle.h"

class Clock;
class UserFiles;

// The cloud save's files in the user folder: reading the device's save files into a bundle, the
// store under "vantrel-cloud-cache" (the index of whose progress the device holds, one account
// state file per account and environment, backups that are never deleted), and the file steps of
// a restore. Every store file is written atomically (path + ".tmp", then renamed over it).
//
// The store reads the save and backup paths and the game key from the bundle it is given; both
// it and the user folder must outlive it.
class QuovaCloudSaveStore {
 public:
  static constexpr std::string_view CACHE_DIR = "vantrel-cloud-cache";
  // Store files longer than this are not read.
  static constexpr int64_t STORE_FILE_LIMIT = 2 * QuovaCloudSaveBundle::MAX_BYTES;
  // The largest device file a restore preserves.
  static constexpr int64_t RAW_FILE_LIMIT = 4 * QuovaCloudSaveBundle::MAX_BYTES;
  static constexpr std::string_view STAGING_SUFFIX = ".vantrel-restore";

  // Read errors and store failures, as the player sees them.
  static constexpr std::string_view SAVE_BUSY = "Device save is busy · cloud backup will retry";
  static constexpr std::string_view SAVE_TOO_LARGE = "Cloud save is too large · device save kept";
  static constexpr std::string_view SAVE_UNREADABLE =
      "Device save could not be read · last cloud backup kept";
  static constexpr std::string_view STORAGE_FULL = "Device storage is full · cloud changes paused";
  static constexpr std::string_view PRESERVE_FAILED =
      "Could not preserve a device file · save not changed";

  // Backup labels.
  static constexpr std::string_view DEVICE_CHOICE = "device_choice";
  static constexpr std::string_view CLOUD_CHOICE = "cloud_choice";
  static constexpr std::string_view BEFORE_RESTORE = "before_restore";
  static constexpr std::string_view CHOSEN_CLOUD = "chosen_cloud";

  // What an account state file says.
  struct AccountState {
    int64_t revision = 0;
    std::string synced_hash;
  };

  QuovaCloudSaveStore(UserFiles& files, const Clock& clock, const QuovaCloudSaveBundle& bundle);

  // The environment key of the bound website (QuovaCloudSaveBundle::_environment_key).
  void set_environment_key(std::string key) { _environment_key = std::move(key); }
  const std::string& environment_key() const { return _environment_key; }

  // Store paths (user paths); "" while the game key is empty.
  std::string index_path() const;
  std::string state_path(std::string_view owner) const;
  std::string backup_dir() const;

  // The device's save files as a bundle, or {} with read_error() set. The error is cleared first.
  Json _snapshot();
  const std::string& read_error() const { return _read_error; }
  void clear_read_error() { _read_error.clear(); }

  // Whose progress the device holds, from the index: "guest" without one; "other_environment_"
  // + id when it was written for another website environment. Also becomes disk_owner().
  const std::string& load_disk_owner();
  const std::string& disk_owner() const { return _disk_owner; }
  // Writes the index; only on success does the disk owner change. The caller shows
  // STORAGE_FULL on failure.
  bool _set_disk_owner(std::string_view owner);

  AccountState read_state(std::string_view owner) const;
  // Writes the owner's account state file; true without writing for "guest" or "". The caller
  // shows STORAGE_FULL and stops trusting its state on failure.
  bool _write_state(std::string_view owner, int64_t revision, std::string_view synced_hash);

  // {} when the file is missing, unreadable, longer than STORE_FILE_LIMIT or not an object.
  Json _read_dictionary(std::string_view path) const;
  // Directories made, path + ".tmp" written and flushed, renamed over path.
  bool _write_dictionary(std::string_view path, const Json& dictionary) const;

  // Writes a backup named after the disk owner, the time and the label. A name already taken
  // (two backups in one millisecond) gets a counter, so no backup is ever replaced.
  bool _preserve_backup(std::string_view label, const Json& dictionary) const;

  // Every existing save path and backup path → standard Base64 of its bytes; {} with
  // read_error() == PRESERVE_FAILED when one cannot be read whole.
  Json _raw_device_files();
  // {"files": raw files, "game_key": the game key}: the "before_restore" backup.
  Json raw_backup(const Json& raw_files) const;
  // Stages every file of the bundle's "files" beside its path, renames them over the save
  // paths, deletes save paths the bundle lacks, then every backup path. False at the first
  // failure (staged files are removed; files already swapped stay until rolled back).
  bool _commit_files(const Json& files);
  // Writes the raw files back as they were and deletes the paths they do not hold; goes on past
  // failures and answers whether every step succeeded.
  bool _restore_raw_files(const Json& raw_files);

 private:
  bool _has_game() const;
  void _remove_staged();

  UserFiles& _user_files;
  const Clock& _clock;
  const QuovaCloudSaveBundle& _bundle;
  std::string _environment_key;
  std::string _disk_owner{"guest"};
  std::string _read_error;
};
