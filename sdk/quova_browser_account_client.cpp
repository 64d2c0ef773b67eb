/*
 * Inside a browser page, pairing gives way to a question put to the website:
 * refresh_browser_session posts the game key, client version and device id over the bridge, and
 * _on_session_answer turns the reply into browser_session_linked and the account summary. Outside
 * a page the overrides fall back on the pairing client. One check is pending at a time; its id
 * sits in _session_request_id, where 0 means none, and process() gives it up at the deadline.
 * ready() makes the bridge, so a check started before it ends in request_failed.
 */
#include "sdk/quova_browser_account_client.h"

#include "platform/core/clock.h"
#include "platform/core/json_full.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "sdk/quova_web_api.h"
#include "sdk/quova_web_session_transport.h"

namespace {

constexpr std::string_view NOT_READY = "Your account connection is not ready. Please try again.";
constexpr std::string_view CHECK_FAILED = "Could not check your VANTREL sign-in. Please try again.";
constexpr std::string_view CHECK_TIMED_OUT = "Your account check timed out. Please try again.";

}  // namespace

QuovaBrowserAccountClient::QuovaBrowserAccountClient(std::string name, WebPage* page)
    : QuovaAccountClient(std::move(name)), _page(page) {}

QuovaBrowserAccountClient::~QuovaBrowserAccountClient() = default;

bool QuovaBrowserAccountClient::_in_page() const {
  return tree() && tree()->features().browser_page;
}

void QuovaBrowserAccountClient::ready() {
  QuovaAccountClient::ready();
  // The _bridge test keeps a repeated ready() from adding a second bridge and handling each answer
  // twice.
  if (!_in_page() || _bridge) return;
  _bridge = emplace_child<QuovaWebSessionTransport>("QuovaWebSessionTransport", _page);
  _bridge->configure(BRIDGE_HEADER_NAME, BRIDGE_HEADER_VALUE);
  _bridge->response_received.connect(
      this, [this](int64_t id, int status, const Json& payload, const std::string& error) {
        _on_session_answer(id, status, payload, error);
      });
}

void QuovaBrowserAccountClient::configure(const Json& options) {
  QuovaAccountClient::configure(options);
  // Deferred after the base class's own: the cloud save attaches first, then the check runs.
  if (_in_page()) tree()->call_deferred(this, [this] { refresh_browser_session(); });
}

bool QuovaBrowserAccountClient::is_linked() const {
  return _in_page() ? browser_session_linked : QuovaAccountClient::is_linked();
}

// In a page, ok says only that the check was asked for. Its outcome, even a refusal to start,
// arrives through the signals.
Error QuovaBrowserAccountClient::begin_pairing() {
  if (!_in_page()) return QuovaAccountClient::begin_pairing();
  refresh_browser_session();
  return Error::ok;
}

void QuovaBrowserAccountClient::unlink_local() {
  if (_in_page()) {
    // With the id at 0, an answer still on its way fails the test in _on_session_answer and cannot
    // link the device again.
    _session_request_id = 0;
    browser_session_linked = false;
  }
  QuovaAccountClient::unlink_local();
}

bool QuovaBrowserAccountClient::uses_browser_session() const {
  return _in_page() && browser_session_linked;
}

void QuovaBrowserAccountClient::open_approval_page() {
  if (trim(approval_url).empty()) return;
  (void)os::open_url(approval_url);
}

void QuovaBrowserAccountClient::refresh_browser_session() {
  // A call during a pending check is dropped without a signal, and it does not push the deadline
  // back.
  if (!_in_page() || _session_request_id > 0) return;
  if (!_bridge || game_key.empty()) {
    request_failed.emit(std::string(NOT_READY));
    return;
  }
  // Bridge paths are on the page's origin, so a sandbox build puts its prefix in front.
  std::string prefix =
      api_base_url.ends_with(web_api::SANDBOX_PREFIX) ? std::string(web_api::SANDBOX_PREFIX) : "";
  Json body = {
      {"game_key", game_key}, {"client_version", client_version}, {"device_id", device_id}};
  int64_t id = _bridge->request_json("POST", prefix + std::string(web_api::PATH_SESSION), body);
  if (id <= 0) {
    _session_request_id = 0;
    request_failed.emit(std::string(CHECK_FAILED));
    return;
  }
  _session_request_id = id;
  // A check sent at tick 40000 is given up in the first frame at tick 55000 or later.
  _session_deadline_ms = tree()->clock().ticks_msec() + SESSION_TIMEOUT_MS;
  _report("requesting", Json::object());
}

void QuovaBrowserAccountClient::process(double) {
  if (_session_request_id <= 0) return;
  if (tree()->clock().ticks_msec() < _session_deadline_ms) return;
  // A later answer to this check is ignored; what the client knew stays.
  _session_request_id = 0;
  request_failed.emit(std::string(CHECK_TIMED_OUT));
}

void QuovaBrowserAccountClient::_on_session_answer(int64_t id, int status, const Json& payload,
                                                   const std::string& error) {
  if (_session_request_id <= 0 || id != _session_request_id) return;
  // Cleared before the signals go out, so a listener may start a new check from inside its
  // handler.
  _session_request_id = 0;
  Json summary = json_object(payload, "account");
  bool answered = status >= 200 && status <= 299;
  browser_session_linked =
      error.empty() && answered && json_bool(payload, "ok", false) && !summary.empty();
  // A failed check, say status 500, empties the account as well; a timeout leaves it alone.
  _set_account(browser_session_linked ? summary : Json::object());
  // A 2xx reply without a usable account counts like 401 or 403: the player has to sign in. Other
  // statuses, such as 500, are reported as a failed check.
  if (browser_session_linked) {
    account_linked.emit(account());
    _report("linked", payload);
  } else if (status == 401 || status == 403 || answered) {
    _report("session_required", Json::object());
  } else {
    request_failed.emit(std::string(CHECK_FAILED));
  }
}
