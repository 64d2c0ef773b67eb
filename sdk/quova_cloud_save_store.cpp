/*
 * Reads the game's save files into a bundle, records whose they are and how far an account was
 * synced, and replaces them with another bundle. The owner index, the account states and the
 * backups are JSON dictionaries under the cache folder, read and written through one pair of
 * helpers. _snapshot() and _raw_device_files() share _read_error, which each clears first, so it
 * must be looked at before their result is used. A restore takes the raw files first, then commits
 * the new ones, and hands the raw copy to _restore_raw_files() if the commit fails.
 */
#include "sdk/quova_cloud_save_store.h"

#include <algorithm>

#include "platform/core/clock.h"
#include "platform/core/crypto.h"
#include "platform/core/json_full.h"
#include "platform/core/user_files.h"
#include "sdk/quova_cloud_save_bundle.h"

namespace {

using Bundle = QuovaCloudSaveBundle;

// The folder part of a user path ("user://a/b.json" → "user://a"); "" for a file at the top.
std::string parent_of(std::string_view path) {
  std::string_view rest = path.substr(user_files::PREFIX.size());
  std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return "";
  return std::string(path.substr(0, user_files::PREFIX.size() + slash));
}

bool make_parent(UserFiles& files, std::string_view path) {
  std::string parent = parent_of(path);
  return parent.empty() || files.make_directories(parent) == Error::ok;
}

// An owner marked as from another environment counts as an account here too.
bool is_account(std::string_view owner) {
  return !owner.empty() && owner != Bundle::GUEST;
}

// Two backups in one millisecond must not share a name: a later one gets a counter.
constexpr int MAX_NAME_TRIES = 100;

}  // namespace

QuovaCloudSaveStore::QuovaCloudSaveStore(UserFiles& files, const Clock& clock,
                                         const QuovaCloudSaveBundle& bundle)
    : _user_files(files), _clock(clock), _bundle(bundle) {}

bool QuovaCloudSaveStore::_has_game() const {
  return !_bundle.game_key().empty();
}

// The environment is not part of this path: the save files are the same ones in each environment,
// so they have one owner record, and the environment is a field inside it.
std::string QuovaCloudSaveStore::index_path() const {
  if (!_has_game()) return "";
  return user_files::user_path(std::string(CACHE_DIR) + "/" + _bundle.game_key() + "/owner.json");
}

// An empty path means there is no place for the state: reading it gives an empty dictionary and
// writing it fails.
std::string QuovaCloudSaveStore::state_path(std::string_view owner) const {
  std::string name = Bundle::_safe_key(owner);
  if (!_has_game() || _environment_key.empty() || name.empty()) return "";
  return user_files::user_path(std::string(CACHE_DIR) + "/" + _bundle.game_key() + "/" +
                               _environment_key + "/accounts/" + name + ".json");
}

std::string QuovaCloudSaveStore::backup_dir() const {
  if (!_has_game() || _environment_key.empty()) return "";
  return user_files::user_path(std::string(CACHE_DIR) + "/" + _bundle.game_key() + "/" +
                               _environment_key + "/backups");
}

// All or nothing: one file that is busy, too large or invalid gives an empty object and sets
// _read_error. A file that does not exist is simply left out.
Json QuovaCloudSaveStore::_snapshot() {
  _read_error.clear();
  Json files = Json::object();
  int64_t total = 0;
  for (const std::string& path : _bundle.files()) {
    Result<std::string> text = _user_files.read(path, Bundle::MAX_BYTES);
    if (!text) {
      if (text.error() == Error::file_not_found) continue;
      _read_error =
          std::string(text.error() == Error::body_size_limit_exceeded ? SAVE_TOO_LARGE : SAVE_BUSY);
      return Json::object();
    }
    total += static_cast<int64_t>(text->size());
    // The sum of the files has a limit of its own, beside the one passed to each read.
    if (total > Bundle::MAX_TEXT_TOTAL || !Bundle::_valid_file_text(path, *text)) {
      _read_error = std::string(SAVE_UNREADABLE);
      return Json::object();
    }
    files[path] = std::move(*text);
  }
  Json bundle = _bundle._empty_snapshot();
  bundle["files"] = std::move(files);
  return bundle;
}

const std::string& QuovaCloudSaveStore::load_disk_owner() {
  Json index = _read_dictionary(index_path());
  std::string owner = json_string(index, "owner");
  // A missing or unreadable index makes the files a guest's.
  if (owner.empty()) owner = std::string(Bundle::GUEST);
  if (owner != Bundle::GUEST && json_string(index, "environment") != _environment_key) {
    // The same id in two environments means two accounts; the prefix keeps this one from comparing
    // equal to the current account.
    owner = std::string(Bundle::OTHER_ENVIRONMENT_PREFIX) + owner;
  }
  _disk_owner = std::move(owner);
  return _disk_owner;
}

bool QuovaCloudSaveStore::_set_disk_owner(std::string_view owner) {
  if (owner.empty()) return false;
  Json index = Json::object();
  index["owner"] = owner;
  index["environment"] = _environment_key;
  index["game_key"] = _bundle.game_key();
  index["schema_version"] = Bundle::SCHEMA_VERSION;
  if (!_write_dictionary(index_path(), index)) return false;
  // Set only after the write, so memory never names an owner the disk does not have.
  _disk_owner = std::string(owner);
  return true;
}

// A guest, or an account without a state file, gets the default state or revision 0 with an empty
// hash, which reads as never synced.
QuovaCloudSaveStore::AccountState QuovaCloudSaveStore::read_state(std::string_view owner) const {
  AccountState state;
  if (!is_account(owner)) return state;
  Json file = _read_dictionary(state_path(owner));
  state.revision = std::max<int64_t>(0, json_int(file, "revision", 0));
  state.synced_hash = json_string(file, "synced_hash");
  return state;
}

bool QuovaCloudSaveStore::_write_state(std::string_view owner, int64_t revision,
                                       std::string_view synced_hash) {
  // A guest has no state to keep, and that counts as success because callers stop on false.
  if (!is_account(owner)) return true;
  Json state = Json::object();
  state["owner"] = owner;
  state["game_key"] = _bundle.game_key();
  state["revision"] = revision;
  state["synced_hash"] = synced_hash;
  return _write_dictionary(state_path(owner), state);
}

// Missing, too large and malformed files all read as an empty dictionary, so callers fall back to
// their defaults.
Json QuovaCloudSaveStore::_read_dictionary(std::string_view path) const {
  if (path.empty()) return Json::object();
  Result<std::string> text = _user_files.read(path, STORE_FILE_LIMIT);
  if (!text) return Json::object();
  auto parsed = parse_json_object(*text);
  return parsed ? std::move(*parsed) : Json::object();
}

bool QuovaCloudSaveStore::_write_dictionary(std::string_view path, const Json& dictionary) const {
  if (path.empty() || !make_parent(_user_files, path)) return false;
  return _user_files.write_atomic(path, json_text(dictionary)) == Error::ok;
}

bool QuovaCloudSaveStore::_preserve_backup(std::string_view label, const Json& dictionary) const {
  std::string dir = backup_dir();
  if (dir.empty()) return false;
  // The name joins owner, seconds, milliseconds and label. A second backup with the same stem ends
  // in "_2.json", the next in "_3.json".
  std::string stem = dir + "/" + Bundle::_safe_key(_disk_owner) + "_" +
                     std::to_string(_clock.unix_seconds()) + "_" +
                     std::to_string(_clock.ticks_msec()) + "_" + std::string(label);
  for (int n = 1; n <= MAX_NAME_TRIES; ++n) {
    std::string path = n == 1 ? stem + ".json" : stem + "_" + std::to_string(n) + ".json";
    // An existing backup is not overwritten. If all the names tried are taken, the result is false
    // and the caller must not go on to replace files.
    if (_user_files.exists(path)) continue;
    return _write_dictionary(path, dictionary);
  }
  return false;
}

// Reads both the save files and the game's own copies without checking their contents, so damaged
// ones are kept as well.
Json QuovaCloudSaveStore::_raw_device_files() {
  _read_error.clear();
  Json raw = Json::object();
  auto add = [&](const std::string& path) {
    // A missing file is no failure. Its absence from the result tells _restore_raw_files() to
    // remove whatever has appeared there since.
    if (!_user_files.exists(path)) return true;
    Result<std::string> bytes = _user_files.read(path, RAW_FILE_LIMIT);
    if (!bytes) return false;
    // JSON text cannot hold arbitrary bytes, so they travel as base64.
    raw[path] = crypto::base64_encode(*bytes);
    return true;
  };
  for (const auto* list : {&_bundle.files(), &_bundle.backup_paths()}) {
    for (const std::string& path : *list) {
      if (add(path)) continue;
      _read_error = std::string(PRESERVE_FAILED);
      return Json::object();
    }
  }
  return raw;
}

Json QuovaCloudSaveStore::raw_backup(const Json& raw_files) const {
  Json backup = Json::object();
  backup["files"] = raw_files;
  backup["game_key"] = _bundle.game_key();
  return backup;
}

void QuovaCloudSaveStore::_remove_staged() {
  for (const std::string& path : _bundle.files()) {
    std::string staged = path + std::string(STAGING_SUFFIX);
    if (_user_files.exists(staged)) (void)_user_files.remove(staged);  // best effort: litter only
  }
}

// Makes the listed files match the bundle in three passes: stage, swap, clear. False from the swap
// or the clear can leave some files already replaced, so the caller then has to put the raw copy
// back.
bool QuovaCloudSaveStore::_commit_files(const Json& files) {
  if (!files.is_object()) return false;
  // An entry that is not a string counts as not held. The pointer refers into files and is good
  // for as long as that lives.
  auto held = [&](const std::string& path) -> const std::string* {
    auto it = files.find(path);
    return it != files.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  // Stage: every new text lies whole on disk beside its file before any file is replaced.
  for (const std::string& path : _bundle.files()) {
    const std::string* text = held(path);
    if (!text) continue;
    std::string staged = path + std::string(STAGING_SUFFIX);
    if (!make_parent(_user_files, path) || _user_files.write_atomic(staged, *text) != Error::ok) {
      // No file has been replaced yet at this point, so dropping the staged texts undoes
      // everything.
      _remove_staged();
      return false;
    }
  }
  // Swap.
  for (const std::string& path : _bundle.files()) {
    bool ok = true;
    if (held(path)) {
      ok = _user_files.rename(path + std::string(STAGING_SUFFIX), path) == Error::ok;
    } else if (_user_files.exists(path)) {
      // A file the bundle does not hold must go, or old progress would mix with the new.
      ok = _user_files.remove(path) == Error::ok;
    }
    if (!ok) {
      _remove_staged();
      return false;
    }
  }
  // Clear: the game's own copies would bring the replaced progress back.
  for (const std::string& path : _bundle.backup_paths()) {
    if (_user_files.exists(path) && _user_files.remove(path) != Error::ok) return false;
  }
  return true;
}

// Puts the files back as _raw_device_files() found them: those recorded are rewritten, those not
// recorded are removed.
bool QuovaCloudSaveStore::_restore_raw_files(const Json& raw_files) {
  if (!raw_files.is_object()) return false;
  bool all = true;
  for (const auto* list : {&_bundle.files(), &_bundle.backup_paths()}) {
    for (const std::string& path : *list) {
      auto it = raw_files.find(path);
      if (it == raw_files.end()) {
        if (_user_files.exists(path) && _user_files.remove(path) != Error::ok) all = false;
        continue;
      }
      std::optional<std::string> bytes =
          it->is_string() ? crypto::base64_decode(it->get_ref<const std::string&>()) : std::nullopt;
      if (!bytes || !make_parent(_user_files, path) ||
          _user_files.write(path, *bytes) != Error::ok) {
        // Goes on after a failure, so that as many files as possible return; the result still
        // tells that one did not.
        all = false;
      }
    }
  }
  return all;
}
