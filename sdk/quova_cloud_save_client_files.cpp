// The client's side of the bundle and the local store: the same operations, plus what the
// synchroniser shows or forgets when one of them fails.
#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_cloud_save_bundle.h"
#include "sdk/quova_cloud_save_client.h"
#include "sdk/quova_cloud_save_store.h"

const std::vector<std::string>& QuovaCloudSaveClient::save_paths() const {
  return _bundle->files();
}

const std::vector<std::string>& QuovaCloudSaveClient::backup_paths() const {
  return _bundle->backup_paths();
}

void QuovaCloudSaveClient::configure(const std::vector<std::string>& save_paths) {
  // A false answer leaves the sync state alone. Otherwise the last observed hash belongs to the
  // former list, so it is dropped and a new comparison with the cloud is due.
  if (!_bundle->configure(save_paths)) return;
  _initialized = false;
  _observed_hash.clear();
}

void QuovaCloudSaveClient::configure_backup_paths(const std::vector<std::string>& paths) {
  _bundle->configure_backup_paths(paths);
}

std::string QuovaCloudSaveClient::environment_key() const {
  // Derived from _api_base on each call, so it follows a change of website; the base is empty
  // until the first identity is settled.
  return QuovaCloudSaveBundle::_environment_key(_api_base);
}

bool QuovaCloudSaveClient::_has_files() const {
  return !_bundle->files().empty();
}

std::string QuovaCloudSaveClient::_safe_key(std::string_view text) {
  // _check_identity cleans the client's key with this before comparing it with _game_key, which
  // holds a cleaned key too.
  return QuovaCloudSaveBundle::_safe_key(text);
}

bool QuovaCloudSaveClient::_is_account(const std::string& owner) {
  // An empty owner, as before the first identity, is no account either.
  return !owner.empty() && owner != QuovaCloudSaveBundle::GUEST;
}

Json QuovaCloudSaveClient::_snapshot() {
  Json bundle = _store->_snapshot();
  _read_error = _store->read_error();
  return bundle;
}

// An unreadable file counts as progress, so a failed read is not mistaken for a fresh device. It
// asks the store directly and leaves _read_error as it was.
bool QuovaCloudSaveClient::_device_holds_progress() const {
  Json device = _store->_snapshot();
  return !_store->read_error().empty() || !json_object(device, "files").empty();
}

Json QuovaCloudSaveClient::_empty_snapshot() const {
  return _bundle->_empty_snapshot();
}

bool QuovaCloudSaveClient::_validate_snapshot(const Json& bundle) const {
  return _bundle->_validate_snapshot(bundle);
}

std::string QuovaCloudSaveClient::_snapshot_hash(const Json& bundle) const {
  return _bundle->_snapshot_hash(bundle);
}

void QuovaCloudSaveClient::_load_owner_and_state() {
  // Game key and environment go in before the reads below, so that those are made for the new
  // identity.
  _bundle->set_game_key(_game_key);
  _store->set_environment_key(environment_key());
  _disk_owner = _store->load_disk_owner();
  QuovaCloudSaveStore::AccountState state = _store->read_state(_owner);
  // A negative stored revision, such as -3, is taken as 0.
  _revision = std::max<int64_t>(0, state.revision);
  _synced_hash = state.synced_hash;
}

bool QuovaCloudSaveClient::_set_disk_owner(const std::string& owner) {
  // _disk_owner changes only after the store has accepted the owner, so a failed write leaves the
  // former one in memory.
  if (!_store->_set_disk_owner(owner)) {
    _set_status(std::string(QuovaCloudSaveStore::STORAGE_FULL));
    return false;
  }
  _disk_owner = owner;
  return true;
}

bool QuovaCloudSaveClient::_write_state() {
  // Without an account there is no record to write, which counts as success.
  if (!_is_account(_owner)) return true;
  if (_store->_write_state(_owner, _revision, _synced_hash)) return true;
  // Uploads wait for the next successful comparison.
  _initialized = false;
  _set_status(std::string(QuovaCloudSaveStore::STORAGE_FULL));
  return false;
}

bool QuovaCloudSaveClient::_preserve_backup(std::string_view label, const Json& dictionary) {
  return _store->_preserve_backup(label, dictionary);
}

Json QuovaCloudSaveClient::_raw_device_files() {
  Json raw = _store->_raw_device_files();
  _read_error = _store->read_error();
  return raw;
}

// Passes on the store's answer without setting a status, unlike _set_disk_owner, so reporting a
// failure is left to the caller.
bool QuovaCloudSaveClient::_commit_files(const Json& files) {
  return _store->_commit_files(files);
}

bool QuovaCloudSaveClient::_restore_raw_files(const Json& raw) {
  return _store->_restore_raw_files(raw);
}
