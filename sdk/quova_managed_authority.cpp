/*
 * Admits players to a managed game server. start() checks the settings, has the authority open its
 * listeners and only then creates the reporter, whose presence marks the gate as running. verify()
 * files a hello under a request number and hands it to the admission client; the answer takes that
 * entry out again before accepted or rejected is raised. Admitted claims stay in a table until
 * forget() drops them, and its size serves the capacity checks, the registry and the drain that
 * process() carries out.
 */
#include "sdk/quova_managed_authority.h"

#include <map>
#include <utility>
#include <vector>

#include "platform/core/json_full.h"

#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_server_admission_client.h"

namespace me = managed_environment;

struct QuovaManagedAuthority::Pending {
  std::string key;
  Json hello;
};

struct QuovaManagedAuthority::Tables {
  std::map<std::string, Json> claims_by_peer;
  std::map<int64_t, Pending> pending;
  // The request number of each peer being verified.
  std::map<std::string, int64_t> pending_by_peer;
};

QuovaManagedAuthority::QuovaManagedAuthority()
    : QuovaManagedAuthority(me::process_environment(), me::this_build()) {}

QuovaManagedAuthority::QuovaManagedAuthority(me::EnvLookup env, me::BuildIdentity build)
    : Node("QuovaManagedAuthority"),
      _env(std::move(env)),
      _build(build),
      _t(std::make_unique<Tables>()) {}

// Defined here because destroying the unique_ptr needs the complete Tables, which the header only
// declares.
QuovaManagedAuthority::~QuovaManagedAuthority() = default;

int QuovaManagedAuthority::admitted_count() const {
  return static_cast<int>(_t->claims_by_peer.size());
}

int QuovaManagedAuthority::pending_count() const {
  return static_cast<int>(_t->pending.size());
}

bool QuovaManagedAuthority::is_admitted(const std::string& peer_key) const {
  return _t->claims_by_peer.count(peer_key) > 0;
}

bool QuovaManagedAuthority::is_pending(const std::string& peer_key) const {
  return _t->pending_by_peer.count(peer_key) > 0;
}

void QuovaManagedAuthority::ready() {
  // Server infrastructure: admission, heartbeats and the drain go on while a game pauses.
  set_process_mode(ProcessMode::always);
}

bool QuovaManagedAuthority::start(Node* authority, std::string_view game_key,
                                  std::string_view protocol, int64_t maximum) {
  if (!is_inside_tree()) return false;
  // Only a completed start sets _reporter, so a failed one may be tried again.
  if (_reporter) {
    os::log_error("QuovaManagedAuthority is already running.");
    return false;
  }
  _authority = authority;
  _game_key = std::string(game_key);
  _protocol = std::string(protocol);
  _capacity = maximum;
  _settings = me::read(tree()->settings(), _env);
  // The caller's values replace those read from the project, so the clamp to 8..32 in read() has
  // no effect here: a maximum of 2 stays 2.
  _settings.game_key = _game_key;
  _settings.protocol = _protocol;
  _settings.capacity = _capacity;
  _settings.build_version = tree()->settings().get_string(settings::CONFIG_VERSION, "");

  std::string failure = _start_failure();
  if (!failure.empty()) {
    os::log_error(failure);
    return false;
  }
  Json options = me::options(_settings, TICK_RATE, SNAPSHOT_RATE);
  // Kept from a failed start, so that a second try does not connect the signals twice.
  if (!_admission) {
    _admission = emplace_child<QuovaServerAdmissionClient>("AuthorityAdmission");
    _admission->admission_accepted.connect(this, &QuovaManagedAuthority::_on_admission_accepted);
    _admission->admission_rejected.connect(this, &QuovaManagedAuthority::_on_admission_rejected);
  }
  _admission->configure(options);
  // The admission client is configured before the listeners open, because hellos may follow at
  // once. The reporter comes after, so the registry hears of the server only when its listeners
  // are up.
  if (!_start_authority(authority)) {
    os::log_error(me::TEXT_LISTENERS_FAILED);
    return false;
  }
  _reporter = emplace_child<QuovaDedicatedServer>("AuthorityRegistry");
  _reporter->configure(options);
  _reporter->set_external_session_count(0);
  _reporter->send_heartbeat();
  return true;
}

// The first failed check's log line, in the gate's order; "" when all pass.
std::string QuovaManagedAuthority::_start_failure() const {
  if (!me::environment_named(_settings, _build)) return std::string(TEXT_ENVIRONMENT_MISMATCH);
  if (!me::identity_available(_settings) || !me::website_matches(_settings, _build)) {
    return std::string(TEXT_IDENTITY_MISSING);
  }
  if (!me::listeners_configured(_settings)) return std::string(TEXT_PORTS_INVALID);
  return "";
}

bool QuovaManagedAuthority::_start_authority(Node* authority) {
  if (!authority || !authority->has_method(START_SERVER_METHOD)) return false;
  Json args = Json::array({_settings.native_port, _settings.web_port, std::string(me::LOOPBACK)});
  Json answer = authority->call(START_SERVER_METHOD, args);
  return answer.is_boolean() && answer.get<bool>();
}

void QuovaManagedAuthority::verify(const std::string& peer_key, const Json& hello) {
  // Only admitted peers count here. With capacity 2 and one admitted, two more hellos may both go
  // to the website; the first accepted takes the last place and _usable() refuses the other.
  if (_draining || admitted_count() >= _capacity) {
    rejected.emit(peer_key, std::string(TEXT_FULL));
    return;
  }
  if (is_admitted(peer_key) || is_pending(peer_key)) return;
  // A fresh number for each hello keeps a late answer for a forgotten one from matching the same
  // peer's next. The entry is filed before the client is called, which may answer before
  // returning.
  int64_t request = ++_serial;
  _t->pending.emplace(request, Pending{peer_key, hello});
  _t->pending_by_peer[peer_key] = request;
  if (!_admission) {
    Pending entry;
    (void)_take_pending(request, entry);
    rejected.emit(peer_key, std::string(TEXT_UNCHECKED));
    return;
  }
  Error started = _admission->verify(request, hello);
  Pending entry;
  // A refusal the client raised before returning has taken the entry already.
  if (started != Error::ok && _take_pending(request, entry)) {
    rejected.emit(peer_key, std::string(TEXT_UNCHECKED));
  }
}

bool QuovaManagedAuthority::_take_pending(int64_t request, Pending& entry) {
  auto it = _t->pending.find(request);
  if (it == _t->pending.end()) return false;
  entry = std::move(it->second);
  _t->pending.erase(it);
  auto by_peer = _t->pending_by_peer.find(entry.key);
  if (by_peer != _t->pending_by_peer.end() && by_peer->second == request) {
    _t->pending_by_peer.erase(by_peer);
  }
  return true;
}

void QuovaManagedAuthority::_on_admission_accepted(int64_t request, const Json& claims) {
  Pending entry;
  bool had_entry = _take_pending(request, entry);
  // The peer may have been forgotten while the website was answering; then no event is raised, but
  // the allocation is still given back.
  if (!_usable(had_entry, claims)) {
    // Best effort: the website ends the allocation on its own when this notice is lost.
    if (_admission) (void)_admission->notify_disconnected(json_string(claims, "allocation_id"));
    if (had_entry) rejected.emit(entry.key, std::string(TEXT_NO_LONGER_AVAILABLE));
    return;
  }
  // Stored before the signal, so that a handler already finds the peer admitted and may call
  // forget() on it.
  _t->claims_by_peer[entry.key] = claims;
  accepted.emit(entry.key, claims, entry.hello);
}

bool QuovaManagedAuthority::_usable(bool had_entry, const Json& claims) const {
  if (!had_entry || _draining || admitted_count() >= _capacity) return false;
  if (json_string(claims, "game_key") != _game_key) return false;
  if (json_string(claims, "protocol_version") != _protocol) return false;
  int64_t account_id = json_int(claims, "account_id");
  if (account_id <= 0) return false;
  for (const auto& [key, held] : _t->claims_by_peer) {
    if (json_int(held, "account_id") == account_id) return false;
  }
  return true;
}

// The website's reason stays on the server.
void QuovaManagedAuthority::_on_admission_rejected(int64_t request, const std::string&) {
  Pending entry;
  if (_take_pending(request, entry)) rejected.emit(entry.key, std::string(TEXT_REJECTED));
}

void QuovaManagedAuthority::forget(const std::string& peer_key) {
  auto admitted = _t->claims_by_peer.find(peer_key);
  if (admitted != _t->claims_by_peer.end()) {
    // Copied out first, since the erase destroys the claims it is read from.
    std::string allocation_id = json_string(admitted->second, "allocation_id");
    _t->claims_by_peer.erase(admitted);
    // Best effort, as for a refused admission.
    if (_admission) (void)_admission->notify_disconnected(allocation_id);
  }
  // An answer still on its way then finds no entry: a rejection is dropped, an acceptance only
  // gives its allocation back.
  std::erase_if(_t->pending, [&](const auto& item) { return item.second.key == peer_key; });
  _t->pending_by_peer.erase(peer_key);
}

void QuovaManagedAuthority::process(double delta) {
  if (!_reporter) return;
  _reporter->set_external_session_count(admitted_count());
  _check_drain_file();
  _advance_drain(delta);
}

void QuovaManagedAuthority::_check_drain_file() {
  if (_draining || !managed_environment::drain_file_present(_settings.drain_file)) return;
  _draining = true;
  _reporter->begin_drain();
  // The peers stay admitted until the authority forgets them, which a handler may do at once.
  std::vector<std::string> keys;
  // The keys are copied because a handler calling forget() erases from the map being walked. The
  // check before each signal skips peers an earlier handler has dropped.
  for (const auto& [key, claims] : _t->claims_by_peer) keys.push_back(key);
  for (const std::string& key : keys) {
    if (is_admitted(key)) rejected.emit(key, std::string(TEXT_UPDATING));
  }
}

void QuovaManagedAuthority::_advance_drain(double delta) {
  if (!_draining || _exit_requested) return;
  _drain_clock += delta;
  // Reached in the same frame that finds the drain file, so a server without admitted peers quits
  // at once, even with hellos still being verified. Otherwise the last forget() or 8 seconds of
  // summed delta ends the wait.
  if (admitted_count() == 0 || _drain_clock >= DRAIN_GRACE_SECONDS) {
    _exit_requested = true;
    tree()->quit(0);
  }
}
