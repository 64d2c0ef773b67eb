// The account link: natively a pairing code the player approves on the website, in a page the
// site's own sign-in. A player action made before the link waits for it.
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_managed_lobby_session.h"
#include "sdk/quova_managed_lobby_session_state.h"
#include "sdk/quova_web_api.h"

using namespace lobby_session;

namespace {

constexpr std::string_view SIGN_IN =
    "Sign in on the website, then return to the game and open Rooms.";
constexpr std::string_view LINK_NOT_STARTED = "Account linking could not start. Please try again.";
constexpr std::string_view CODE_COPIED =
    "Link code copied. Approve it on VANTREL, then return here.";
constexpr std::string_view LINKED = "Account linked. Create or join a room.";
constexpr std::string_view DEFAULT_CLIENT_VERSION = "0.1.0";

}  // namespace

void QuovaManagedLobbySession::_connect_account() {
  _account->account_linked.connect(this, [this](const Json&) { _on_account_linked(); });
  _account->link_state_changed.connect(
      this, [this](const std::string& state, const Json&) { _on_link_state(state); });
  _account->request_failed.connect(
      this, [this](const std::string& message) { _fail_account_step(message); });
  _account->link_loaded.connect(this, [this] { _on_link_loaded(); });
}

void QuovaManagedLobbySession::_configure_account() {
  std::string version(
      tree()->settings().get_string(settings::CONFIG_VERSION, DEFAULT_CLIENT_VERSION));
  _account->configure(
      {{"api_base_url", website_base_url}, {"game_key", _game_key}, {"client_version", version}});
}

void QuovaManagedLobbySession::link_account() {
  if (!_started) return;
  if (_in_page()) {
    _account->refresh_browser_session();
    if (url_opener) {
      // Whether a browser came up is the system's business; the text tells the player either way.
      (void)url_opener(web_api::url(website_base_url, web_api::PATH_LOGIN_PAGE));
    }
    _report(SIGN_IN);
    return;
  }
  if (_s->in_flight() || _s->holds_lobby()) return;
  _s->cancelled = false;
  // A pairing already under way (the card's own deferred room list starts one) is kept: a new
  // code would replace the one the player may be typing in on the site.
  if (_account->pairing_under_way()) {
    _report_link_code();
    return;
  }
  if (_account->begin_pairing() != Error::ok) _fail_account_step(LINK_NOT_STARTED);
}

void QuovaManagedLobbySession::_report_link_code() {
  if (_account->pair_code.empty()) return;
  _report("Link code: " + _account->pair_code +
          ". Choose Open account link and approve it on VANTREL.");
}

void QuovaManagedLobbySession::open_approval() {
  if (!_account || _account->approval_url.empty() || !url_opener) return;
  // A browser that does not open leaves the code on screen to be typed in by hand.
  (void)url_opener(_account->approval_url);
}

void QuovaManagedLobbySession::copy_pair_code() {
  if (!_account || _account->pair_code.empty() || !clipboard_writer) return;
  clipboard_writer(_account->pair_code);
  _report(CODE_COPIED);
}

void QuovaManagedLobbySession::cancel() {
  _s->cancelled = true;
  _s->wanted = false;
  _s->deferred.reset();
  _s->awaiting_stored_link = false;
  // A link still being read back is the player's, not a pairing to drop.
  if (_account && _account->link_is_loaded() && !_account->is_linked()) _account->unlink_local();
  _cleanup_step();
}

void QuovaManagedLobbySession::_on_link_loaded() {
  if (!_s->awaiting_stored_link) return;
  _s->awaiting_stored_link = false;
  if (!_s->deferred || _s->cancelled) return;
  if (!_account->is_linked()) {
    link_account();
    return;
  }
  Action action = std::move(*_s->deferred);
  _s->deferred.reset();
  _send(action.action, action.body);
}

void QuovaManagedLobbySession::_on_account_linked() {
  if (_s->cancelled) return;
  if (!_s->deferred) {
    _report(LINKED);
    return;
  }
  Action action = std::move(*_s->deferred);
  _s->deferred.reset();
  _send(action.action, action.body);
}

void QuovaManagedLobbySession::_on_link_state(const std::string& state) {
  if (_s->cancelled) return;
  if (state == "expired" || state == "revoked" || state == "rejected") {
    _fail_account_step("The account link " + state + ". Choose Link account for a new code.");
    return;
  }
  _report_link_code();
}

void QuovaManagedLobbySession::_fail_account_step(std::string_view text) {
  _s->deferred.reset();
  _s->awaiting_stored_link = false;
  _s->wanted = false;
  _report(text);
}
