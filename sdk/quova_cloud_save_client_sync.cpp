// The synchroniser: the once-a-second scan, its requests to the website and what each answer
// leads to. At most one request is in flight; each is tagged with the identity it was sent for.
#include <algorithm>

#include "platform/core/clock.h"
#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/net/http_request.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_cloud_save_bundle.h"
#include "sdk/quova_cloud_save_client.h"
#include "sdk/quova_cloud_save_store.h"
#include "sdk/quova_web_api.h"
#include "sdk/quova_web_session_transport.h"

namespace {

constexpr std::string_view UNAVAILABLE = "Cloud unavailable · device save kept";
constexpr std::string_view TIMED_OUT = "Connection timed out · device save kept";
constexpr std::string_view NEEDS_ACCOUNT = "Cloud save needs your account connection";
constexpr std::string_view CHOOSE_PROGRESS = "Cloud save: choose which progress to keep";
constexpr std::string_view CLOUD_UNREADABLE = "Cloud copy could not be read · device save kept";

// A missing revision becomes the fallback and a negative one 0: -4 in the answer reads as 0.
int64_t revision_of(const Json& payload, int64_t fallback) {
  return std::max<int64_t>(0, json_int(payload, "revision", fallback));
}

int64_t files_in(const Json& bundle) {
  return static_cast<int64_t>(json_object(bundle, "files").size());
}

}  // namespace

// A waiting download goes first because its restore clears _choice, which leaves
// _open_waiting_dialog() no question to show. The scan then works from the settled state.
void QuovaCloudSaveClient::process(double) {
  _take_waiting_download();
  _open_waiting_dialog();
  _scan();
}

void QuovaCloudSaveClient::_scan() {
  if (_pending_reload || !_has_files() || !_store) return;
  int64_t now = _now_ms();
  // Tested on every call, ahead of the scan period, so a timeout does not wait for the next scan.
  if (_busy && now >= _request_deadline_ms) {
    _cancel_flight();
    // Whether a timed-out upload arrived is unknown, so the next request has to be a download that
    // compares both copies.
    _initialized = false;
    _retry(std::string(TIMED_OUT));
  }
  if (now < _next_scan_ms) return;
  // Counted from now and not from the planned time, so a long stall is followed by one scan and
  // not by a burst.
  _next_scan_ms = now + SCAN_PERIOD_MS;
  // This can change the owner, so the tests on owner, choice and flight come after it.
  _check_identity();
  if (!_is_account(_owner) || _busy || !_choice.empty() || now < _retry_at_ms) return;
  // Nothing is uploaded before a download has told which revision the cloud holds.
  if (!_initialized) {
    _start_download();
    return;
  }
  // Another account's progress is never uploaded under this one.
  if (_disk_owner != _owner) return;
  Json bundle = _snapshot();
  if (!_read_error.empty()) {
    _set_status(_read_error);
    return;
  }
  std::string hash = _snapshot_hash(bundle);
  if (hash != _observed_hash) {
    _observed_hash = hash;
    _last_change_ms = now;
    // Set only for the first unsent change; later ones move _last_change_ms but not this.
    if (_dirty_first_ms < 0) _dirty_first_ms = now;
  }
  if (hash != _synced_hash && files_in(bundle) > 0) {
    // Waits for DEBOUNCE_MS without a change. A game that saves on every scan would never be that
    // quiet, so MAX_DIRTY_MS after the first change the upload goes out anyway. An empty device is
    // not uploaded at all.
    if (now - _last_change_ms >= DEBOUNCE_MS || now - _dirty_first_ms >= MAX_DIRTY_MS) {
      _start_upload(bundle, hash);
    }
    return;
  }
  // Back where the cloud is: nothing is waiting to be sent.
  if (hash == _synced_hash) _dirty_first_ms = -1;
  // Finds progress saved from another device. The time counts from the last successful download
  // answer; after a failure the wait set by _retry() applies as well.
  if (now - _last_download_ms >= CLEAN_RECHECK_MS) _start_download();
}

// ---- requests ----

void QuovaCloudSaveClient::_start_download() {
  QuovaAccountClient* client = _account.get();
  if (!client || !_is_account(_owner) || _busy) return;
  Json body = {{"game_key", _game_key},
               {"client_version", client->client_version},
               {"device_id", client->device_id}};
  _send("download", std::move(body));
}

void QuovaCloudSaveClient::_start_upload(const Json& bundle, const std::string& hash) {
  QuovaAccountClient* client = _account.get();
  // _action_device() comes here without passing through _scan(), so the scan's conditions are
  // tested again.
  if (!client || !_initialized || _disk_owner != _owner || !_choice.empty() || _busy) return;
  // Kept for the answer: _handle_upload() records the hash of what was sent, so a save made during
  // the transfer still counts as unsent.
  _request_hash = hash;
  // known_revision names the cloud copy this save builds on; an answer of 409 or with "conflict"
  // set leads to the conflict choice.
  Json body = {{"game_key", _game_key},
               {"client_version", client->client_version},
               {"device_id", client->device_id},
               {"known_revision", _revision},
               {"client_saved_unix", tree()->clock().unix_seconds()},
               {"save", bundle}};
  // Measures the whole request and not just the save. A negative size is treated like one over the
  // limit, and no flight has begun yet.
  int64_t size = QuovaCloudSaveBundle::compact_size(body);
  if (size < 0 || size > MAX_BYTES) {
    _set_status(std::string(QuovaCloudSaveStore::SAVE_TOO_LARGE));
    return;
  }
  *_request_bundle = bundle;
  _set_status("Cloud save: backing up");
  _send("upload", std::move(body));
}

void QuovaCloudSaveClient::_send(const std::string& operation, Json body) {
  QuovaAccountClient* client = _account.get();
  if (!client || !client->is_linked()) return;
  // std::stoll throws on text that is not a number, so _owner must be a numeric account id by the
  // time this is reached.
  body["expected_account_id"] = std::stoll(_owner);
  // The flight is marked with generation and owner before anything is sent. _handle_response()
  // drops an answer whose marks no longer match, and a request that cannot start is unmarked
  // through _end_flight().
  _busy = true;
  _operation = operation;
  _request_generation = _generation;
  _request_owner = _owner;
  _request_deadline_ms = _now_ms() + REQUEST_DEADLINE_MS;
  std::string path(operation == "upload" ? web_api::PATH_SAVE_UPLOAD : web_api::PATH_SAVE_DOWNLOAD);

  auto* browser = dynamic_cast<QuovaBrowserAccountClient*>(client);
  // In a page with a browser session the request goes through the bridge, without the
  // authorization headers added here; otherwise it is sent over HTTP with them.
  if (_in_page() && browser && browser->uses_browser_session() && _bridge) {
    // The bridge is given a path without the site's base, so a prefix that the base ends with has
    // to be put in front by hand.
    if (_website_base().ends_with(web_api::SANDBOX_PREFIX)) {
      path = std::string(web_api::SANDBOX_PREFIX) + path;
    }
    int64_t id = _bridge->request_json("POST", path, body);
    // Ids in use are positive, since 0 stands for no bridge request.
    if (id <= 0) {
      _end_flight();
      _retry(std::string(UNAVAILABLE));
      return;
    }
    _bridge_request_id = id;
    ++_requests_sent;
    return;
  }
  Error e = _http->request(_website_base() + path, client->authorization_headers(),
                           HttpMethod::post, json_text(body));
  if (e != Error::ok) {
    _end_flight();
    _retry(std::string(UNAVAILABLE));
    return;
  }
  ++_requests_sent;
}

void QuovaCloudSaveClient::_end_flight() {
  _busy = false;
  _operation.clear();
  // With the id at 0, _on_bridge_answer() ignores an answer that still arrives.
  _bridge_request_id = 0;
}

// Only the HTTP request is really stopped; a bridge request is merely forgotten and its late
// answer dropped by id.
void QuovaCloudSaveClient::_cancel_flight() {
  if (_http && _http->status() == HttpRequest::Status::busy) _http->cancel_request();
  _end_flight();
}

// ---- answers ----

void QuovaCloudSaveClient::_on_http_completed(Error result, int status, const std::string& body) {
  // A failed transfer reads as status 0, which is retried like the site being away.
  web_api::Answer answer = web_api::read_answer(result, status, body);
  _handle_response(answer.status, answer.body(), "");
}

void QuovaCloudSaveClient::_on_bridge_answer(int64_t id, int status, const Json& payload,
                                             const std::string& error) {
  if (_bridge_request_id <= 0 || id != _bridge_request_id) return;
  // Cleared before the answer is handled, so the same id is accepted once.
  _bridge_request_id = 0;
  _handle_response(status, payload.is_object() ? payload : Json::object(), error);
}

// Both routes end here. The order matters: stale answers go first, then failures, the account's
// refusal, the conflict, and only then success.
void QuovaCloudSaveClient::_handle_response(int status, const Json& payload,
                                            const std::string& error) {
  if (!_busy || _request_generation != _generation || _request_owner != _owner) return;
  // Copied because _end_flight() clears it.
  std::string operation = _operation;
  _end_flight();
  int64_t generation = _generation;
  std::string owner = _owner;
  // The account may have changed while the request travelled. If this check finds a new owner or
  // generation, the answer belongs to the old one and is dropped.
  _check_identity();
  if (generation != _generation || owner != _owner) return;

  if (!error.empty() || status <= 0) {
    _initialized = false;
    return _retry(std::string(UNAVAILABLE));
  }
  if (status == 401 || status == 403) {
    _initialized = false;
    QuovaAccountClient* client = _account.get();
    auto* browser = dynamic_cast<QuovaBrowserAccountClient*>(client);
    // In a page the session is refreshed. Elsewhere only 401 unlinks the client; 403 leaves the
    // token in place.
    if (_in_page() && browser) {
      browser->refresh_browser_session();
    } else if (status == 401 && client) {
      // The token is no good: drop it, and the player is a guest at the next identity check.
      client->unlink_local();
    }
    return _retry(std::string(NEEDS_ACCOUNT));
  }
  // A conflict answer that carries a valid save spares a download: it becomes the cloud copy and
  // the choice opens at once.
  if (operation == "upload" && (status == 409 || json_bool(payload, "conflict", false))) {
    _initialized = false;
    Json save = payload.contains("save") ? payload["save"] : Json();
    if (_validate_snapshot(save)) {
      *_remote = save;
      _has_remote = true;
      _remote_revision = revision_of(payload, 0);
      _choice = "conflict";
      _set_status(std::string(CHOOSE_PROGRESS));
    } else {
      _retry_at_ms = 0;  // the next scan downloads at once
    }
    return;
  }
  if (status < 200 || status > 299 || !json_bool(payload, "ok", false)) {
    _initialized = false;
    return _retry(std::string(UNAVAILABLE));
  }
  // Reset before the handlers, because _handle_download() may call _retry() itself; such a failure
  // then counts as the first.
  _failures = 0;
  _retry_at_ms = 0;
  if (operation == "upload") return _handle_upload(payload);
  _handle_download(payload);
}

void QuovaCloudSaveClient::_handle_upload(const Json& payload) {
  // An answer without a revision keeps the one already known.
  _revision = revision_of(payload, _revision);
  _synced_hash = _request_hash;
  _dirty_first_ms = -1;
  // What was sent is now the cloud's copy.
  *_remote = *_request_bundle;
  _has_remote = true;
  _remote_revision = _revision;
  if (!_write_state()) return;
  _set_status("Cloud save: backed up");
  // With this flag set the bundle just sent is not relied on as the cloud's copy; the next scan
  // downloads again.
  if (json_bool(payload, "recovery_merged", false)) _initialized = false;
}

void QuovaCloudSaveClient::_handle_download(const Json& payload) {
  _last_download_ms = _now_ms();
  _revision = revision_of(payload, 0);
  _remote_revision = _revision;
  if (!json_bool(payload, "has_save", false)) {
    *_remote = _empty_snapshot();
    _has_remote = true;
    if (_disk_owner == _owner) {
      _initialized = true;
      // With no synced hash, files on the device count as unsent and go up as the first backup.
      _synced_hash.clear();
      if (_write_state()) _set_status("Cloud save: first backup pending");
      return;
    }
    Json device = _snapshot();
    if (!_read_error.empty()) return _set_status(_read_error);
    // A guest device without files has nothing to lose, so the account takes it over without
    // asking.
    if (_disk_owner == "guest" && files_in(device) == 0) {
      if (!_set_disk_owner(_owner)) return;
      _initialized = true;
      _synced_hash.clear();
      if (_write_state()) _set_status("Cloud save: ready");
      return;
    }
    // Guest progress may be kept for the account; another owner's may not, and the only way on is
    // a fresh save.
    _choice = _disk_owner == "guest" ? "claim_guest" : "switch_empty";
    _set_status("Cloud save: choose a starting save");
    _open_dialog_deferred();
    return;
  }
  Json save = payload.contains("save") ? payload["save"] : Json();
  if (!_validate_snapshot(save)) {
    _initialized = false;
    return _retry(std::string(CLOUD_UNREADABLE));
  }
  *_remote = save;
  _has_remote = true;
  _compare_with_cloud();
}

// Sorts a downloaded save into one of these: device unreadable, both equal, only the device
// changed, another account's files, or a true conflict. The first two tests on hashes also need
// the owner to match.
void QuovaCloudSaveClient::_compare_with_cloud() {
  Json device = _snapshot();
  if (!_read_error.empty()) {
    _choice = "recover";
    _set_status("Device save needs recovery · cloud copy available");
    return;
  }
  std::string device_hash = _snapshot_hash(device);
  std::string remote_hash = _snapshot_hash(*_remote);
  // Equal contents are not enough: the same files under another owner still need a switch.
  if (_disk_owner == _owner && device_hash == remote_hash) {
    _initialized = true;
    _synced_hash = device_hash;
    _observed_hash = device_hash;
    _dirty_first_ms = -1;
    if (!_write_state()) return;
    _release_ownership_pause();
    _set_status("Cloud save: up to date");
    return;
  }
  // The cloud stands where it was at the last sync, so only the device moved on. Synced A, cloud
  // A, device B uploads B; synced A, cloud C, device B is a conflict.
  if (_disk_owner == _owner && remote_hash == _synced_hash) {
    _initialized = true;
    _set_status("Cloud save: device changes waiting");
    return;
  }
  bool other_account = _is_account(_disk_owner) && _disk_owner != _owner;
  _choice = other_account ? "switch_cloud" : "conflict";
  _set_status(std::string(CHOOSE_PROGRESS));
  if (other_account) return _open_dialog_deferred();
  // A device with no save of its own has nothing to weigh against the account's progress: it
  // takes the cloud copy, once no room is in use (a restore would leave it).
  if (files_in(device) == 0 && files_in(*_remote) > 0) {
    // Tried at once; if a room is in use the flag stays and process() tries again.
    _download_waiting = true;
    _take_waiting_download();
  }
}

void QuovaCloudSaveClient::_take_waiting_download() {
  if (!_download_waiting || _room_in_use()) return;
  _download_waiting = false;
  // The player may have chosen or made progress while this waited, so the reasons for taking the
  // cloud copy without asking are tested again.
  if (_choice != "conflict" || !_has_remote || _device_holds_progress()) return;
  Json bundle = *_remote;
  _restore_and_reload(bundle, _owner, _remote_revision);
}

void QuovaCloudSaveClient::_retry(const std::string& message) {
  _failures = std::min(_failures + 1, MAX_FAILURES);
  // The wait doubles with each failure in a row: 2, 4, then 8 times the base, up to
  // BACKOFF_MAX_MS. MAX_FAILURES also bounds the shift.
  int64_t wait = std::min<int64_t>(BACKOFF_BASE_MS << _failures, BACKOFF_MAX_MS);
  _retry_at_ms = _now_ms() + wait;
  _set_status(message);
}
