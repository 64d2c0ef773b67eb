#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/node.h"
#include "platform/core/object.h"
#include "platform/core/signal.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_cloud_save_bundle.h"

class HttpRequest;
class QuovaCloudSaveBundle;
class QuovaCloudSaveFace;
class QuovaCloudSaveStore;
class QuovaWebSessionTransport;
class WebPage;

// Keeps a game's save files in the player's account: the single node "QuovaCloudSave" under the
// root, bound to the account client configured last. Once a second it looks at the save files and
// uploads changed progress once they have been quiet for a while; it downloads the cloud copy when
// the identity changes, after a failure's wait and every minute while clean. It never replaces the
// device's files by itself: every disagreement becomes a choice for the player, and applying a
// cloud copy always goes through a restore and a reload of the main scene. Progress of one account
// is never uploaded under another.
//
// The synchroniser is in _sync.cpp, the choices and the restore in _restore.cpp, the device files
// and the local store in _files.cpp. It keeps running while the game is paused.
class QuovaCloudSaveClient : public Node {
 public:
  static constexpr std::string_view NODE_NAME = "QuovaCloudSave";
  static constexpr int64_t SCAN_PERIOD_MS = 1000;
  static constexpr int64_t DEBOUNCE_MS = 3000;
  static constexpr int64_t MAX_DIRTY_MS = 15000;
  static constexpr int64_t CLEAN_RECHECK_MS = 60000;
  static constexpr int64_t REQUEST_DEADLINE_MS = 22000;
  static constexpr double HTTP_TIMEOUT_SECONDS = 18.0;
  static constexpr int64_t MAX_BYTES = QuovaCloudSaveBundle::MAX_BYTES;
  static constexpr int64_t HTTP_BODY_LIMIT = MAX_BYTES + 65536;
  static constexpr int64_t IDENTITY_GRACE_MS = 4500;
  static constexpr int64_t SIGN_IN_PROBE_MS = 20000;
  static constexpr int64_t BACKOFF_BASE_MS = 5000;
  static constexpr int64_t BACKOFF_MAX_MS = 60000;
  static constexpr int MAX_FAILURES = 5;
  static constexpr std::string_view DIALOG_TITLE = "Your saved progress";

  // page: not owned; null means the platform's own page (natively: none).
  explicit QuovaCloudSaveClient(std::string name = std::string(NODE_NAME), WebPage* page = nullptr);
  ~QuovaCloudSaveClient() override;

  Signal<std::string> status_changed;
  Signal<> restore_applied;

  void configure(const std::vector<std::string>& save_paths);
  void configure_restore(std::string_view strategy = "scene",
                         const std::vector<std::string>& global_nodes = {});
  void configure_backup_paths(const std::vector<std::string>& paths);
  void bind_account(QuovaAccountClient* client);
  const std::string& get_status() const { return _status; }
  void sync_now();

  // The face (button and dialog) it shows; the one the maker under the root made, else none.
  void set_face(std::unique_ptr<QuovaCloudSaveFace> face);
  QuovaCloudSaveFace* face() const { return _face; }
  // Opens the dialog (the button's action), or refreshes it when it is shown.
  void open_dialog();
  // A dialog action by name, as its button does: "cloud", "device", "fresh", "later", "link",
  // "approval". Unknown names do nothing.
  void press(std::string_view action);

  // What the player sees, for the face and for tests.
  std::string button_label() const;
  std::string dialog_text() const;
  // The dialog's actions allowed now, in order: name and label.
  std::vector<std::pair<std::string, std::string>> dialog_actions() const;
  // The actions drawn as the one to take now, among those offered.
  std::vector<std::string> dialog_highlighted() const;
  bool dialog_visible() const;

  // Read-only state.
  const std::vector<std::string>& save_paths() const;
  const std::vector<std::string>& backup_paths() const;
  const std::vector<std::string>& global_nodes() const { return _global_nodes; }
  QuovaAccountClient* account() const { return _account.get(); }
  const std::string& owner() const { return _owner; }
  const std::string& disk_owner() const { return _disk_owner; }
  const std::string& choice() const { return _choice; }
  const std::string& game_key() const { return _game_key; }
  bool initialized() const { return _initialized; }
  bool busy() const { return _busy; }
  const std::string& operation() const { return _operation; }
  int64_t revision() const { return _revision; }
  int64_t remote_revision() const { return _remote_revision; }
  const std::string& synced_hash() const { return _synced_hash; }
  int failures() const { return _failures; }
  int64_t retry_at_ms() const { return _retry_at_ms; }
  // When the next scan looks at the files (tick clock).
  int64_t next_scan_ms() const { return _next_scan_ms; }
  bool ownership_paused() const { return _ownership_pause; }
  bool reloading() const { return _pending_reload; }
  bool holds_remote() const { return _has_remote; }
  const Json& remote() const { return *_remote; }
  int64_t generation() const { return _generation; }
  // Calls handed to the website (or the page's bridge) so far.
  int64_t requests_sent() const { return _requests_sent; }

  // The environment key of this client's website (separates live and sandbox stores).
  std::string environment_key() const;

  void ready() override;
  void process(double delta) override;

 private:
  // ---- identity (quova_cloud_save_client.cpp) ----
  void _on_link_state(const std::string& state);
  void _schedule_identity_check();
  void _check_identity();
  void _change_identity(const std::string& game, const std::string& identity,
                        const std::string& base);
  void _set_status(const std::string& message);
  void _refresh_button();
  int64_t _now_ms() const;
  bool _in_page() const;
  std::string _website_base() const;

  // ---- synchroniser (_sync.cpp) ----
  void _scan();
  void _start_download();
  void _start_upload(const Json& bundle, const std::string& hash);
  void _send(const std::string& operation, Json body);
  void _end_flight();
  void _cancel_flight();
  void _on_http_completed(Error result, int status, const std::string& body);
  void _on_bridge_answer(int64_t id, int status, const Json& payload, const std::string& error);
  void _handle_response(int status, const Json& payload, const std::string& error);
  void _handle_download(const Json& payload);
  void _handle_upload(const Json& payload);
  void _retry(const std::string& message);
  void _compare_with_cloud();

  // ---- choices, pause and restore (_restore.cpp) ----
  // asked_by_player: the player's own step (a link asked for from the dialog) reopens it even
  // while a room is in use; anything else waits for the room to end.
  void _open_dialog_deferred(bool asked_by_player = false);
  void _open_waiting_dialog();
  // A room, or the road into one, is in use: a restore would leave it, a dialog would cover it.
  bool _room_in_use() const;
  // The device holds a save file, or one that cannot be read.
  bool _device_holds_progress() const;
  void _take_waiting_download();
  bool _keep_allowed() const;
  bool _showing_link_code() const;
  void _on_face_pressed(const std::string& action);
  void _action_link();
  void _action_approval();
  void _action_cloud();
  void _action_fresh();
  void _action_device();
  void _pause_for_ownership();
  void _release_ownership_pause();
  void _restore_and_reload(const Json& bundle, const std::string& owner, int64_t revision);
  void _end_reload_after_failure();
  void _adopt_restored(const Json& bundle, const std::string& owner, int64_t revision);

  // ---- device files and local store (_files.cpp) ----
  bool _has_files() const;
  Json _snapshot();
  Json _empty_snapshot() const;
  bool _validate_snapshot(const Json& bundle) const;
  std::string _snapshot_hash(const Json& bundle) const;
  void _load_owner_and_state();
  bool _set_disk_owner(const std::string& owner);
  bool _write_state();
  bool _preserve_backup(std::string_view label, const Json& dictionary);
  Json _raw_device_files();
  bool _commit_files(const Json& files);
  bool _restore_raw_files(const Json& raw);
  static bool _is_account(const std::string& owner);
  static std::string _safe_key(std::string_view text);

  WebPage* _page;
  HttpRequest* _http = nullptr;
  QuovaWebSessionTransport* _bridge = nullptr;
  QuovaCloudSaveFace* _face = nullptr;
  bool _started = false;

  std::unique_ptr<QuovaCloudSaveBundle> _bundle;
  std::unique_ptr<QuovaCloudSaveStore> _store;  // made on entering the tree
  std::vector<std::string> _global_nodes;
  ObjectRef<QuovaAccountClient> _account;
  std::vector<uint64_t> _connected_clients;  // object ids whose link events reach us

  std::string _game_key;
  std::string _api_base;
  std::string _owner;
  std::string _disk_owner = "guest";
  int64_t _generation = 0;
  int64_t _bound_ms = 0;
  int64_t _next_identity_probe_ms = 0;
  bool _explicit_guest = false;
  bool _identity_check_queued = false;
  bool _initialized = false;
  int64_t _revision = 0;
  std::string _synced_hash;
  std::string _observed_hash;
  int64_t _dirty_first_ms = -1;  // -1: no change waiting
  int64_t _last_change_ms = 0;
  int64_t _next_scan_ms = 0;
  int64_t _retry_at_ms = 0;
  int64_t _last_download_ms = 0;
  int _failures = 0;
  bool _busy = false;
  std::string _operation;
  std::string _request_owner;
  int64_t _request_generation = 0;
  std::string _request_hash;
  std::unique_ptr<Json> _request_bundle;  // the bundle an upload in flight carries
  int64_t _request_deadline_ms = 0;
  int64_t _bridge_request_id = 0;
  int64_t _requests_sent = 0;
  std::unique_ptr<Json> _remote;
  bool _has_remote = false;
  int64_t _remote_revision = 0;
  std::string _choice;
  std::string _status = "Cloud save: checking account";
  std::string _read_error;
  bool _pending_reload = false;
  bool _ownership_pause = false;
  bool _link_requested = false;
  bool _dialog_open_queued = false;
  bool _dialog_waiting = false;    // a dialog that opened by itself waits for the room to end
  bool _pause_waiting = false;     // likewise the ownership pause
  bool _download_waiting = false;  // a fresh device's cloud copy waits for the room to end
};
