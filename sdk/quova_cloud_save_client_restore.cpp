// The player's side: the dialog's texts and choices, the ownership pause, and the restore that
// replaces the device's save files with a chosen bundle and reloads the main scene. Both copies
// are backed up before anything is replaced.
#include "platform/core/json_full.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_cloud_save_catalog.h"
#include "sdk/quova_cloud_save_client.h"
#include "sdk/quova_cloud_save_client_face.h"
#include "sdk/quova_cloud_save_store.h"

namespace {

// Both the approval button and the call that opens the page test for this prefix, so an address
// with another scheme is neither offered nor opened.
constexpr std::string_view HTTPS = "https://";
constexpr std::string_view RELOAD_FAILED = "Could not reload the game · device save kept";
constexpr std::string_view PAUSED_LINE = "Play is paused until the correct save is loaded.";
// The first two hooks go to the running scene: prepare just before the switch, cancel if the
// switch is refused. The third goes to the global nodes once the files and their owner are in
// place.
constexpr std::string_view PREPARE_HOOK = "_cloud_save_prepare_restore";
constexpr std::string_view CANCEL_HOOK = "_cloud_save_cancel_restore";
constexpr std::string_view RELOAD_PROFILE_HOOK = "_cloud_save_reload_profile";

// Gives nullptr for an empty or unknown choice, and dialog_text() then keeps the status line.
const char* choice_text(const std::string& choice) {
  if (choice == "switch_cloud")
    return "This device contains another account's progress. Load this account's cloud save to "
           "continue. The device copy will be backed up separately.";
  if (choice == "switch_empty")
    return "This account has no cloud save yet. Start a fresh save for this account. The other "
           "account's device progress will be backed up separately.";
  if (choice == "switch_guest")
    return "You are signed out. Start a fresh guest save to play without changing the previous "
           "account's progress. Its device copy will be backed up separately.";
  if (choice == "claim_guest")
    return "This account has no cloud save yet. Keep this device's guest progress as your "
           "account save? A separate guest backup is kept first.";
  if (choice == "conflict")
    return "Your device and cloud contain different progress. Choose one complete save. Cloud "
           "ends the current run and reloads the game; Device replaces the cloud copy. Both "
           "copies are backed up first.";
  if (choice == "recover")
    return "The device save could not be read. You can load your cloud backup and reload the "
           "game. The original device files will be preserved first.";
  return nullptr;
}

}  // namespace

// ---- what the dialog shows ----

std::string QuovaCloudSaveClient::dialog_text() const {
  // Later sources win: the status, then the open choice's text, then the link code. The pause line
  // is added to whichever is left.
  std::string text = _status + ".";
  if (const char* own = choice_text(_choice)) text = own;
  QuovaAccountClient* client = _account.get();
  // _showing_link_code() is false without a client, so the pointer is not null inside this branch.
  if (_showing_link_code()) {
    text = "Approve account code " + client->pair_code +
           " on the VANTREL website. Return here after approving to check your cloud save.";
  }
  if (_ownership_pause) text += "\n\n" + std::string(PAUSED_LINE);
  return text;
}

// The first of each pair is the name press() acts on, the second the label shown. The order here
// is the order handed to the face.
std::vector<std::pair<std::string, std::string>> QuovaCloudSaveClient::dialog_actions() const {
  std::vector<std::pair<std::string, std::string>> actions;
  int64_t remote_files = static_cast<int64_t>(json_object(*_remote, "files").size());
  // _has_remote alone is not enough: an account without a save is recorded as an empty snapshot
  // with _has_remote set, and that is nothing to load.
  if (_has_remote && remote_files > 0 && _choice != "switch_guest") {
    actions.emplace_back("cloud", "Use cloud & reload");
  }
  if (_keep_allowed()) actions.emplace_back("device", "Keep this device save");
  if (_choice == "switch_empty" || _choice == "switch_guest") {
    actions.emplace_back("fresh", "Start a fresh save");
  }
  // "Later" tells the player that a choice stays open: closing leaves _choice set, and _scan()
  // sends nothing until it is settled.
  actions.emplace_back("later", _choice.empty() ? "Close" : "Later");
  QuovaAccountClient* client = _account.get();
  if (client && !client->is_linked()) {
    // A second press would drop the code already shown for a new one.
    if (!client->pairing_under_way()) actions.emplace_back("link", "Link VANTREL account");
    if (client->approval_url.starts_with(HTTPS)) {
      actions.emplace_back("approval", "Open approval page");
    }
  }
  return actions;
}

// Decides both whether the button is offered and whether _action_device() may run, so a press from
// an outdated dialog meets the same test.
bool QuovaCloudSaveClient::_keep_allowed() const {
  if (_choice != "conflict" && _choice != "claim_guest") return false;
  // Only guest progress or this account's own may be uploaded here; files of a third owner would
  // end up under the wrong account.
  if (_disk_owner != "guest" && _disk_owner != _owner) return false;
  // With nothing on the device, keeping it would upload an empty save over the account's.
  int64_t remote_files =
      _has_remote ? static_cast<int64_t>(json_object(*_remote, "files").size()) : 0;
  // With 3 files in the cloud and no progress on the device this is false; with an empty cloud it
  // is true whatever the device holds.
  return remote_files == 0 || _device_holds_progress();
}

bool QuovaCloudSaveClient::_showing_link_code() const {
  QuovaAccountClient* client = _account.get();
  if (!client || client->pair_code.empty()) return false;
  // A pairing started elsewhere (the rooms card) shows its code here too: it is the same link.
  return _link_requested || client->pairing_under_way();
}

// Names the actions to stand out, and only ones dialog_actions() offers at this moment. A conflict
// marks both cloud and device, but just the one when the other is not offered.
std::vector<std::string> QuovaCloudSaveClient::dialog_highlighted() const {
  std::vector<std::pair<std::string, std::string>> shown = dialog_actions();
  auto offered = [&](std::string_view name) {
    for (const auto& [action, label] : shown) {
      if (action == name) return true;
    }
    return false;
  };
  std::vector<std::string> out;
  auto mark = [&](std::string_view name) {
    if (offered(name)) out.emplace_back(name);
  };
  if (_showing_link_code()) {
    // The step the player is on is the approval; the code stays as it is.
    mark("approval");
    // Without an https approval address there is no approval button to mark, so closing takes its
    // place.
    if (out.empty()) mark("later");
    return out;
  }
  if (_choice == "conflict") {
    mark("cloud");
    mark("device");
  } else if (_choice == "claim_guest") {
    mark("device");
  } else if (_choice == "switch_empty" || _choice == "switch_guest") {
    mark("fresh");
  } else if (_choice == "switch_cloud" || _choice == "recover") {
    mark("cloud");
  } else if (offered("link")) {
    mark("link");
  }
  // Nothing is wrong: closing is the choice that changes nothing.
  if (out.empty()) mark("later");
  return out;
}

bool QuovaCloudSaveClient::dialog_visible() const {
  return _face && _face->dialog_visible();
}

void QuovaCloudSaveClient::open_dialog() {
  if (!_face) return;
  // The player is looking at the dialog now, so the note that it was waiting is dropped and the
  // button redrawn before the view is built.
  if (_dialog_waiting) {
    _dialog_waiting = false;
    _refresh_button();
  }
  _face->show_dialog(
      {std::string(DIALOG_TITLE), dialog_text(), dialog_actions(), dialog_highlighted()});
}

// An opening the player did not ask for must not cover a room in use: it is only noted in
// _dialog_waiting, and _open_waiting_dialog() takes it up once the room is left.
void QuovaCloudSaveClient::_open_dialog_deferred(bool asked_by_player) {
  if (!tree()) return;
  if (!asked_by_player && _room_in_use()) {
    _dialog_waiting = true;
    _refresh_button();
    return;
  }
  // Further requests before the deferred call has run fold into that one opening.
  if (_dialog_open_queued) return;
  _dialog_open_queued = true;
  tree()->call_deferred(this, [this] {
    // Cleared first, so that a later request can queue again. The texts are put together when this
    // runs, not when it was queued, and so show the state of that moment.
    _dialog_open_queued = false;
    open_dialog();
  });
}

// ---- actions ----

void QuovaCloudSaveClient::_on_face_pressed(const std::string& action) {
  // This name is not among the dialog's actions; it shows the dialog, and the rest go on to
  // press().
  if (action == "open") return open_dialog();
  press(action);
}

// The dialog may be older than the state behind it, so the actions test their own conditions again
// instead of relying on the button having been offered. An unknown name changes nothing.
void QuovaCloudSaveClient::press(std::string_view action) {
  if (action == "link") {
    _action_link();
  } else if (action == "approval") {
    _action_approval();
  } else if (action == "later") {
    if (_face) _face->hide_dialog();
  } else if (action == "cloud") {
    _action_cloud();
  } else if (action == "fresh") {
    _action_fresh();
  } else if (action == "device") {
    _action_device();
  }
  // The dialog stays in step with what the action changed.
  if (action != "later" && dialog_visible()) open_dialog();
}

void QuovaCloudSaveClient::_action_link() {
  QuovaAccountClient* client = _account.get();
  if (!client) return;
  // Set before the pairing is looked at, because _showing_link_code() needs it to show a code when
  // no pairing is under way.
  _link_requested = true;
  // A pairing under way (perhaps started from the rooms card) keeps its code.
  if (client->pairing_under_way()) {
    if (!client->pair_code.empty()) _set_status("Account link: approve the code on the website");
    return;
  }
  // A pairing that cannot start is reported by the client itself; the dialog keeps its buttons.
  (void)client->begin_pairing();
  _set_status("Account link: checking the website");
}

void QuovaCloudSaveClient::_action_approval() {
  QuovaAccountClient* client = _account.get();
  if (!client || !client->approval_url.starts_with(HTTPS)) return;
  // Without a browser to open there is nothing more to do; the code stays in the dialog.
  (void)os::open_url(client->approval_url);
}

void QuovaCloudSaveClient::_action_cloud() {
  if (!_has_remote || !_validate_snapshot(*_remote)) return;
  // The restore works on a reference and _adopt_restored() empties *_remote on the way, so it gets
  // a copy of its own.
  Json bundle = *_remote;
  _restore_and_reload(bundle, _owner, _remote_revision);
}

// A fresh save is a restore of a bundle with no files: _commit_files() removes each listed save
// file the bundle does not hold, after the usual backups.
void QuovaCloudSaveClient::_action_fresh() {
  if (_choice != "switch_empty" && _choice != "switch_guest") return;
  _restore_and_reload(_empty_snapshot(), _owner, _remote_revision);
}

// Keeps the device's files and makes them the next upload. Both backups come before the first
// change, so a failure there leaves owner, revision and choice as they were.
void QuovaCloudSaveClient::_action_device() {
  if (!_keep_allowed() || _busy || _pending_reload) return;
  Json device = _snapshot();
  // The read error is tested first: a snapshot that failed is an empty object and must not pass
  // for a backup.
  if (!_read_error.empty() || !_preserve_backup(QuovaCloudSaveStore::DEVICE_CHOICE, device)) {
    _set_status("Could not preserve the device copy · no cloud changes made");
    return;
  }
  if (_has_remote && !_preserve_backup(QuovaCloudSaveStore::CLOUD_CHOICE, *_remote)) {
    _set_status("Could not preserve the cloud copy · no cloud changes made");
    return;
  }
  // _start_upload() refuses unless the disk owner is this account, the synchroniser is initialized
  // and no choice is open, so these lines have to come before it.
  if (!_set_disk_owner(_owner)) return;
  // The upload states the revision it replaces. If the device last knew 3 and the cloud is at 7,
  // it is sent with 7, the copy the player has just decided against.
  _revision = _remote_revision;
  _initialized = true;
  _choice.clear();
  if (_face) _face->hide_dialog();
  _release_ownership_pause();
  _start_upload(device, _snapshot_hash(device));
}

// ---- the ownership pause ----

void QuovaCloudSaveClient::_open_waiting_dialog() {
  // Runs on every process() call and does nothing until something waits and the room is free.
  if ((!_dialog_waiting && !_pause_waiting) || _room_in_use()) return;
  if (_pause_waiting) {
    // Cleared before the call, which sets it again if it still has to wait.
    _pause_waiting = false;
    _pause_for_ownership();
  }
  if (!_dialog_waiting) return;
  _dialog_waiting = false;
  _refresh_button();
  // The choice may have been settled while the dialog waited; then there is nothing left to ask.
  if (!_choice.empty()) _open_dialog_deferred();
}

// Stops play while the files on the device belong to someone else. Calling it again while paused
// does nothing, and in a room the pause is only noted for later.
void QuovaCloudSaveClient::_pause_for_ownership() {
  if (_ownership_pause || !tree()) return;
  // Nothing of a room reaches the disk; the shared practice is not stopped for it.
  if (_room_in_use()) {
    _pause_waiting = true;
    return;
  }
  _ownership_pause = true;
  tree()->set_paused(true);
}

void QuovaCloudSaveClient::_release_ownership_pause() {
  _pause_waiting = false;
  // Lifts only a pause set for ownership: without that flag the tree's paused state is left alone.
  if (!_ownership_pause || !tree()) return;
  _ownership_pause = false;
  tree()->set_paused(false);
}

// ---- restore ----

void QuovaCloudSaveClient::_end_reload_after_failure() {
  _pending_reload = false;
  // The restore paused the tree for itself; afterwards it stays paused only if the ownership pause
  // still holds.
  tree()->set_paused(_ownership_pause);
}

// Goes from what can be refused to what must be undone: checks, two backups, the scene change, the
// files, the owner. Up to the commit the device's save files are untouched; from there on a
// failure puts the raw copy back.
void QuovaCloudSaveClient::_restore_and_reload(const Json& bundle, const std::string& owner,
                                               int64_t revision) {
  if (_busy || _pending_reload || !tree() || !_validate_snapshot(bundle)) return;
  SceneTree& scene_tree = *tree();
  Node* scene = scene_tree.current_scene();
  const std::string scene_name = scene_tree.current_scene_name();
  // The scene is reloaded by its name, so one without a name cannot be brought back.
  if (!scene || scene_name.empty()) return _set_status("Return to the game menu to load your save");
  for (const std::string& name : _global_nodes) {
    Node* node = scene_tree.root()->get_node(name);
    // A global node without this hook would carry on with the old progress in memory after the
    // files changed. A name that finds no node is passed over.
    if (node && !node->has_method(RELOAD_PROFILE_HOOK)) {
      return _set_status("Save reload is unavailable · both copies kept");
    }
  }
  if (!scene_tree.has_scene(scene_name)) return _set_status(std::string(RELOAD_FAILED));
  QuovaCloudSaveCatalog::prepare_network_restore(scene_tree, _game_key);

  // Raw bytes and not a snapshot: files that fail the snapshot's checks, as in the "recover"
  // choice, can still be kept. The same value serves as the backup and for the rollback.
  Json raw = _raw_device_files();
  if (!_read_error.empty()) return _set_status(_read_error);
  if (!_preserve_backup(QuovaCloudSaveStore::BEFORE_RESTORE, _store->raw_backup(raw))) {
    return _set_status("Could not preserve the device copy · save not changed");
  }
  if (!_preserve_backup(QuovaCloudSaveStore::CHOSEN_CLOUD, bundle)) {
    return _set_status("Could not preserve the cloud copy · save not changed");
  }
  // The hook or the scene change may end the old scene's life, so it is looked up again through
  // the reference before the cancel hook is called.
  ObjectRef<Node> old_scene(scene);
  if (scene->has_method(PREPARE_HOOK)) (void)scene->call(PREPARE_HOOK);

  // Holds off _scan(), _action_device() and a second restore while the files are being replaced.
  _pending_reload = true;
  scene_tree.set_paused(true);
  // Takes effect at the end of this frame: the new scene reads the files as left below.
  if (scene_tree.change_scene(scene_name) != Error::ok) {
    Node* still = old_scene.get();
    if (still && still->has_method(CANCEL_HOOK)) (void)still->call(CANCEL_HOOK);
    _end_reload_after_failure();
    return _set_status(std::string(RELOAD_FAILED));
  }
  // The scene change is already accepted here. After a rollback the new scene therefore reads the
  // earlier progress again.
  if (!_commit_files(json_object(bundle, "files"))) {
    bool rolled_back = _restore_raw_files(raw);
    _end_reload_after_failure();
    return _set_status(rolled_back
                           ? "Storage write failed · original device copy restored"
                           : "Storage recovery needed · original copy preserved in device backups");
  }
  // The owner is written after the files, so a failed commit leaves the index naming the owner of
  // the files that are put back.
  if (!_set_disk_owner(owner)) {
    // The store's failure is the status; the earlier files go back.
    (void)_restore_raw_files(raw);
    return _end_reload_after_failure();
  }
  // Only now are files and owner both final; an earlier call would have read the old progress into
  // the nodes again.
  for (const std::string& name : _global_nodes) {
    if (Node* node = scene_tree.root()->get_node(name)) (void)node->call(RELOAD_PROFILE_HOOK);
  }
  _adopt_restored(bundle, owner, revision);
}

// Brings the synchroniser's memory in line with the files just written, as if they had been synced
// a moment ago.
void QuovaCloudSaveClient::_adopt_restored(const Json& bundle, const std::string& owner,
                                           int64_t revision) {
  std::string hash = _snapshot_hash(bundle);
  _revision = revision;
  // With both hashes equal to the bundle's, the next scan sees neither a change nor anything to
  // upload.
  _synced_hash = hash;
  _observed_hash = hash;
  _initialized = _is_account(owner);
  _choice.clear();
  *_remote = Json::object();
  // The cloud button disappears with this until a later answer brings a copy again.
  _has_remote = false;
  _dirty_first_ms = -1;
  // A failure shows itself and leaves the synchroniser not initialized; its status stays.
  bool state_written = _write_state();
  if (_face) _face->hide_dialog();
  // _release_ownership_pause() would return early when no ownership pause was set, yet the restore
  // has paused the tree in either case, so both are reset directly.
  _ownership_pause = false;
  tree()->set_paused(false);
  _pending_reload = false;
  if (state_written)
    _set_status(_is_account(owner) ? "Cloud save loaded" : "Fresh guest save ready");
  // Comes last, so that listeners find the pause lifted and the new state in place.
  restore_applied.emit();
}
