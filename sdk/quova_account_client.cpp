/*
 * Links this installation to an account by pairing. A start request brings a code and a secret,
 * and a timer then polls the service until it reports the pairing linked, expired, revoked or
 * rejected. Both calls share one HTTP child, and _operation remembers which of them the next
 * completion answers. What must outlast a run is split: a link file holds the plain fields, and
 * the credential store holds the token and the pairing secret under keys made from the device id.
 * Configuration may arrive before ready(), which then finishes it after loading.
 */
#include "sdk/quova_account_client.h"

#include "platform/core/credential_store.h"
#include "platform/core/crypto.h"
#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "platform/core/timer.h"
#include "platform/core/user_files.h"
#include "platform/net/http_request.h"
#include "sdk/quova_cloud_save_catalog.h"
#include "sdk/quova_cloud_save_client.h"
#include "sdk/quova_web_api.h"

namespace {

constexpr std::string_view NOT_CONFIGURED = "Account link is not configured.";
constexpr std::string_view REQUEST_FAILED = "Account service request failed.";
constexpr std::string_view REQUEST_REJECTED = "Account service rejected the request.";

// A field of a record read from outside as text: "" when absent or not a text.
std::string text_of(const Json& record, std::string_view key) {
  return json_string(record, key);
}

std::string could_not_start(Error e) {
  return "Account service request could not start (" + std::to_string(error_number(e)) + ").";
}

}  // namespace

QuovaAccountClient::QuovaAccountClient(std::string name)
    : Node(std::move(name)), _account(std::make_unique<Json>(Json::object())) {}

// Destroying _account needs the complete Json type, which this source file has.
QuovaAccountClient::~QuovaAccountClient() = default;

std::string QuovaAccountClient::make_device_id() {
  std::string bytes = crypto::random_bytes(24);
  // A short read gives no id rather than a weaker one; device_id then stays empty and the next
  // configure() tries again. A full read of 24 bytes encodes to 32 characters without padding.
  if (bytes.size() != 24) return {};
  return "device_" + crypto::base64url_encode(bytes);
}

void QuovaAccountClient::ready() {
  if (_started) return;  // a client moved in the tree keeps its children and its link
  set_process_mode(ProcessMode::always);
  _http = emplace_child<HttpRequest>("HTTPRequest");
  _http->set_timeout(REQUEST_TIMEOUT);
  _http->set_body_size_limit(MAX_RESPONSE_BYTES);
  _http->request_completed.connect(
      this, [this](Error result, int status, const std::vector<std::string>&,
                   const std::string& body) { _on_completed(result, status, body); });
  _poll_timer = emplace_child<Timer>("PollTimer", POLL_PERIOD, false);
  _poll_timer->timeout.connect(this, [this] { _on_poll_tick(); });
  _started = true;
  // Loading can reach _secret_loaded() before it returns, and that may start _poll_timer, so both
  // children and their connections must exist by now.
  _load();
  // Comes after the load, so a device id from the link file is kept and a new one is made only
  // when there was none.
  if (_configure_waiting) _finish_configure();
}

// ---- configuration ----

void QuovaAccountClient::configure(const Json& options) {
  // Each option is taken by itself: one that is absent or not a text leaves its field as it was.
  if (options.is_object()) {
    auto url = options.find("api_base_url");
    if (url != options.end() && url->is_string()) {
      api_base_url = web_api::trim_base_url(url->get<std::string>());
    }
    auto key = options.find("game_key");
    if (key != options.end() && key->is_string()) {
      game_key = sanitize_token(to_lower_ascii(key->get<std::string>()), GAME_KEY_MAX);
    }
    auto version = options.find("client_version");
    if (version != options.end() && version->is_string()) {
      client_version = std::string(utf8_prefix(version->get<std::string>(), CLIENT_VERSION_MAX));
    }
  }
  // Before start-up the link file is not read yet: the device id waits for it.
  if (!_started) {
    _configure_waiting = true;
    return;
  }
  _finish_configure();
}

void QuovaAccountClient::_finish_configure() {
  _configure_waiting = false;
  if (device_id.empty()) {
    device_id = make_device_id();
    _save();
  }
  // This can run from inside ready(), and binding may add a node under the root, so it is put off
  // until the current call is done. The client may have left the tree by then, which is why
  // _bind_cloud_save() checks that first.
  tree()->call_deferred(this, [this] { _bind_cloud_save(); });
}

void QuovaAccountClient::_bind_cloud_save() {
  // The cloud save's attachment: nothing for a client that left the tree, a dedicated server
  // or a headless run; otherwise the one synchroniser under the root binds this client.
  if (!is_inside_tree()) return;
  const Features& features = tree()->features();
  if (features.dedicated_server || features.headless) return;
  std::vector<std::string> files = QuovaCloudSaveCatalog::files_for(game_key);
  if (files.empty()) return;  // a game without cloud save
  Node* root = tree()->root();
  Node* named = root->get_node(QuovaCloudSaveClient::NODE_NAME);
  auto* sync = dynamic_cast<QuovaCloudSaveClient*>(named);
  // The cast gives null both for a missing node and for one of another type; `named` tells the two
  // apart.
  if (named && !sync) return;  // the name is taken by something else
  if (!sync) {
    sync = root->emplace_child<QuovaCloudSaveClient>();
    // Set up only on creation; when a synchroniser already exists, it keeps its settings and just
    // gets this client bound.
    sync->configure(files);
    sync->configure_restore("scene", QuovaCloudSaveCatalog::global_nodes_for(game_key));
    sync->configure_backup_paths(QuovaCloudSaveCatalog::backup_paths_for(game_key));
  }
  sync->bind_account(this);
}

bool QuovaAccountClient::is_linked() const {
  // Judged by the token alone, so this is false while a stored token is still being loaded.
  return !access_token.empty();
}

std::vector<std::string> QuovaAccountClient::authorization_headers() const {
  auto lines = web_api::headers(true);
  if (!access_token.empty()) lines.push_back(web_api::bearer_header(access_token));
  return lines;
}

void QuovaAccountClient::_set_account(const Json& account) {
  *_account = account.is_object() ? account : Json::object();
}

void QuovaAccountClient::_report(const std::string& state, const Json& payload) {
  link_state_changed.emit(state, payload);
}

// ---- the link file and the stored credentials ----

std::string QuovaAccountClient::_secret_key(const StoredSecret& slot) const {
  // Per device id, so two installations on one desktop each keep their own link.
  return "vantrel-account-link/" + device_id + "/" + std::string(slot.name);
}

// Changes made while running go through here rather than straight to the field. `overridden` keeps
// a store answer that arrives late from replacing the new value, and `unsaved` makes the next
// _save() pass it on to the store.
void QuovaAccountClient::_set_secret(StoredSecret& slot, std::string& field, std::string value) {
  field = std::move(value);
  slot.overridden = true;
  slot.unsaved = true;
}

void QuovaAccountClient::_load() {
  // Each early way out still goes through _secret_loaded(), so link_loaded is emitted even when
  // there is no file to read.
  if (!_keeps_link_file()) return _secret_loaded();
  auto text = tree()->user_files().read(LINK_FILE, MAX_LINK_FILE_BYTES);
  auto file = text ? parse_json_object(*text) : std::nullopt;
  if (!file) return _secret_loaded();
  device_id = text_of(*file, "device_id");
  access_token = text_of(*file, "access_token");
  pair_code = text_of(*file, "pair_code");
  pair_secret = text_of(*file, "pair_secret");
  approval_url = text_of(*file, "approval_url");
  expires_at = text_of(*file, "expires_at");
  *_account = json_object(*file, "account");
  // A credential still written in the clear is used, and moved into the store at the next save.
  _token_slot.unsaved = !access_token.empty();
  _secret_slot.unsaved = !pair_secret.empty();
  // The store's keys contain the device id, so without one there is nothing to look up.
  if (!device_id.empty()) {
    if (access_token.empty()) _load_secret(_token_slot, access_token);
    if (pair_secret.empty()) _load_secret(_secret_slot, pair_secret);
  }
  _secret_loaded();
}

void QuovaAccountClient::_load_secret(StoredSecret& slot, std::string& field) {
  // Set before the call: if the store answered at once, setting it afterwards would leave the slot
  // loading for good. The references captured below are to members, so they live as long as the
  // client.
  slot.loading = true;
  tree()->credentials().load(_secret_key(slot), this,
                             [this, &slot, &field](Error result, std::optional<std::string> value) {
                               slot.loading = false;
                               // A value set since start-up (a new link, an unlink) is newer than
                               // the store's copy.
                               if (result == Error::ok && value && !slot.overridden)
                                 field = std::move(*value);
                               // Reached on failure too; the field then stays as it was and
                               // start-up goes on without the credential.
                               _secret_loaded();
                             });
}

void QuovaAccountClient::_secret_loaded() {
  // Runs after each store answer and goes on only when neither slot is loading; _loaded keeps
  // link_loaded to a single emission.
  if (_loaded || _token_slot.loading || _secret_slot.loading) return;
  _loaded = true;
  // An unfinished pairing resumes.
  if (!pair_code.empty() && !pair_secret.empty()) _poll_timer->start();
  link_loaded.emit();
}

void QuovaAccountClient::_save() {
  // The unsaved marks survive this return, so a credential changed outside the tree is handed over
  // at a later save.
  if (!_keeps_link_file() || !is_inside_tree()) return;
  // Where the credentials live only for this run, the file names no account and no pairing:
  // after a restart neither could be used, and the game should not look linked.
  bool lasts = tree()->credentials().persistent();
  Json file = Json::object();
  file["schema_version"] = 1;
  file["device_id"] = device_id;
  // The credential fields are written empty, and this also wipes a token that an older file held
  // in the clear.
  file["access_token"] = "";
  file["account"] = lasts && account().is_object() ? account() : Json::object();
  file["pair_code"] = lasts ? pair_code : "";
  file["pair_secret"] = "";
  file["approval_url"] = lasts ? approval_url : "";
  file["expires_at"] = lasts ? expires_at : "";
  // A file that cannot be written is skipped without a report.
  (void)tree()->user_files().write_atomic(LINK_FILE, json_text(file));
  _save_secret(_token_slot, access_token);
  _save_secret(_secret_slot, pair_secret);
}

void QuovaAccountClient::_save_secret(StoredSecret& slot, const std::string& value) {
  // Without a device id there is no key yet; the slot stays unsaved and is tried again at the next
  // save.
  if (!slot.unsaved || device_id.empty()) return;
  slot.unsaved = false;
  CredentialStore& store = tree()->credentials();
  // An empty value means the credential is gone, so its entry is erased instead of being stored as
  // an empty text.
  if (value.empty()) {
    store.erase(_secret_key(slot));
  } else {
    store.store(_secret_key(slot), value);
  }
}

// ---- pairing ----

Error QuovaAccountClient::begin_pairing() {
  if (api_base_url.empty() || game_key.empty() || !_started) {
    request_failed.emit(std::string(NOT_CONFIGURED));
    return Error::unconfigured;
  }
  // A call already in flight is reported by the return value only, with no signal. It also leaves
  // the pairing fields untouched, since they are cleared just below.
  if (_http->status() != HttpRequest::Status::idle) return Error::busy;
  _clear_pairing();
  _operation = "pair_start";
  _report("requesting", Json::object());
  Json body = {
      {"game_key", game_key}, {"client_version", client_version}, {"device_id", device_id}};
  return _send(web_api::PATH_PAIR_START, body);
}

bool QuovaAccountClient::pairing_under_way() const {
  // Until the start request is answered there is no code or secret yet, so only _operation shows
  // that a pairing has begun.
  if (_operation == "pair_start") return true;
  return !pair_code.empty() && !pair_secret.empty() && _poll_timer && !_poll_timer->is_stopped();
}

void QuovaAccountClient::_clear_pairing() {
  pair_code.clear();
  // Goes through _set_secret() so that the next save also erases the stored copy. Nothing is
  // written here; callers that want the change kept call _save() themselves.
  _set_secret(_secret_slot, pair_secret, "");
  approval_url.clear();
  expires_at.clear();
}

Error QuovaAccountClient::_send(std::string_view path, const Json& body) {
  // The pairing calls carry no token.
  Error e = _http->request(web_api::url(api_base_url, path), web_api::headers(true),
                           HttpMethod::post, json_text(body));
  if (e != Error::ok) {
    // A request that did not start brings no completion to clear this, and pairing_under_way()
    // would go on answering true.
    _operation.clear();
    request_failed.emit(could_not_start(e));
  }
  return e;
}

void QuovaAccountClient::_on_poll_tick() {
  // The timer can still be running from an earlier pairing when begin_pairing() clears the fields;
  // it stops here, and _on_pair_start() starts it again.
  if (pair_code.empty() || pair_secret.empty()) {
    _poll_timer->stop();
    return;
  }
  // A status call slower than the poll period makes this tick pass, because _operation can stand
  // for only one request at a time.
  if (_http->status() != HttpRequest::Status::idle) return;
  _operation = "pair_status";
  // A call that cannot start is reported; the next tick tries again.
  (void)_send(web_api::PATH_PAIR_STATUS, {{"pair_code", pair_code}, {"pair_secret", pair_secret}});
}

void QuovaAccountClient::_on_completed(Error result, int status, const std::string& body) {
  // Taken out before any signal is emitted, since a listener may start a new request that sets
  // _operation again. The clear() is needed because a moved-from string has no specified content.
  std::string operation = std::move(_operation);
  _operation.clear();
  // A transport failure is reported with response code 0, whatever status came along.
  if (result != Error::ok) status = 0;
  auto parsed = result == Error::ok ? parse_json_object(body) : std::nullopt;
  // A 404 with {"error": "x"} reports "x" and 404, while a 200 whose body is not a JSON object
  // reports the general message and 200. The poll timer is left alone here, so a failed status
  // call is repeated at the next tick.
  if (status < 200 || status > 299 || !parsed) {
    std::string message = parsed ? text_of(*parsed, "error") : "";
    if (message.empty()) message = REQUEST_FAILED;
    request_failed.emit(message);
    _report("error", {{"error", message}, {"response_code", status}});
    return;
  }
  // A missing "ok" counts as false, so the service has to state success explicitly.
  if (!json_bool(*parsed, "ok", false)) {
    std::string message = text_of(*parsed, "error");
    if (message.empty()) message = REQUEST_REJECTED;
    request_failed.emit(message);
    _report("error", *parsed);
    return;
  }
  if (operation == "pair_start") _on_pair_start(*parsed);
  if (operation == "pair_status") _on_pair_status(*parsed);
}

void QuovaAccountClient::_on_pair_start(const Json& body) {
  pair_code = text_of(body, "pair_code");
  _set_secret(_secret_slot, pair_secret, text_of(body, "pair_secret"));
  approval_url = text_of(body, "approval_url");
  expires_at = text_of(body, "expires_at");
  // Saved before polling begins, so that a restart can resume this pairing when the credential
  // store is persistent.
  _save();
  _report("pending", body);
  _poll_timer->start();
}

void QuovaAccountClient::_on_pair_status(const Json& body) {
  std::string state = text_of(body, "state");
  if (state == "linked") {
    _set_secret(_token_slot, access_token, text_of(body, "access_token"));
    *_account = json_object(body, "account");
    // Cleared before the save, so that one _save() both stores the new token and erases the used
    // pairing secret. The signals follow it, and listeners find the client already linked.
    _clear_pairing();
    _poll_timer->stop();
    _save();
    account_linked.emit(account());
    _report("linked", body);
  } else if (state == "expired" || state == "revoked" || state == "rejected") {
    // The code and secret stay in their fields; it is the stopped timer that makes
    // pairing_under_way() answer false.
    _poll_timer->stop();
    _report(state, body);
  } else {
    // Any other state, a missing one included, counts as still waiting, and the timer keeps
    // running.
    _report("pending", body);
  }
}

// ---- unlinking ----

void QuovaAccountClient::unlink_local() {
  // Only this side forgets the link; no request is sent to the service. Going through
  // _set_secret() also keeps a token still being loaded from coming back.
  _set_secret(_token_slot, access_token, "");
  *_account = Json::object();
  _clear_pairing();
  // Null until ready() has made the timer, and unlinking may be asked for before that.
  if (_poll_timer) _poll_timer->stop();
  _save();
  _report("unlinked", Json::object());
}
