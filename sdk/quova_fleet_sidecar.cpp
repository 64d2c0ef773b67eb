/*
 * Keeps a local sidecar informed of this server's state, health and player count by comparing what
 * is wanted with what was last acknowledged. ready() creates one request node per kind of call and
 * sends the first state and ping; after that process() sends whatever differs or is due. The
 * answers, and calls that could not start, come together in _answered, which stores the
 * acknowledged value or sets a retry time. shut_down ends this loop and sends the last call.
 */
#include "sdk/quova_fleet_sidecar.h"

#include <utility>
#include <vector>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/net/http_request.h"

namespace {

const std::vector<std::string> JSON_HEADERS = {"Content-Type: application/json"};

bool succeeded(Error result, int status) {
  return result == Error::ok && status >= 200 && status <= 299;
}

}  // namespace

// Takes 64 bits, so a configured number can be checked before it is narrowed to the constructor's
// int.
bool QuovaFleetSidecar::usable_port(int64_t port) {
  return port >= 1 && port <= 65535;
}

QuovaFleetSidecar::QuovaFleetSidecar(int port) : Node("QuovaFleetSidecar"), _port(port) {}

QuovaFleetSidecar::~QuovaFleetSidecar() = default;

std::string QuovaFleetSidecar::base_url() const {
  return "http://127.0.0.1:" + std::to_string(_port);
}

int64_t QuovaFleetSidecar::_now() const {
  return tree()->clock().ticks_msec();
}

// The kind is bound into the callback, since the answer itself does not say which call it belongs
// to. Bodies are ignored; only success and status reach _answered.
HttpRequest* QuovaFleetSidecar::_make_request(const std::string& name, Call call) {
  auto* request = emplace_child<HttpRequest>(name);
  request->set_timeout(CALL_TIMEOUT_SECONDS);
  request->set_body_size_limit(65536);
  request->request_completed.connect(
      this,
      [this, call](Error result, int status, const std::vector<std::string>&, const std::string&) {
        _answered(call, succeeded(result, status), status);
      });
  return request;
}

void QuovaFleetSidecar::ready() {
  set_process_mode(ProcessMode::always);
  _state_request = _make_request("SidecarState", Call::state);
  _health_request = _make_request("SidecarHealth", Call::health);
  _label_request = _make_request("SidecarLabel", Call::label);
  _shutdown_request = _make_request("SidecarShutdown", Call::shutdown);
  _send_state();
  _post(_health_request, "/health");
  _next_health_at = _now() + HEALTH_INTERVAL_MS;
  os::log_info("QUOVA_FLEET_SIDECAR | " + base_url());
}

void QuovaFleetSidecar::_post(HttpRequest* request, std::string_view path) {
  // A ping that falls due while the last one is still running is skipped, not queued.
  if (request->status() != HttpRequest::Status::idle) return;
  Error started =
      request->request(base_url() + std::string(path), JSON_HEADERS, HttpMethod::post, "{}");
  // A call that cannot even start is answered as a failure, so it is tried again like one.
  if (started != Error::ok) {
    // Two kinds are enough here: state and label calls start in their own senders and report their
    // own failures.
    _answered(request == _health_request ? Call::health : Call::shutdown, false, 0);
  }
}

void QuovaFleetSidecar::process(double) {
  if (!tree() || is_shutting_down()) return;
  int64_t now = _now();
  // While draining, any acknowledged state counts as settled, so players leaving does not send
  // /ready. If nothing was acknowledged yet, the first ready is still sent.
  bool settled = _state == _wanted_state() || (_draining && _state != State::none);
  if (!settled && !_state_in_flight && now >= _state_retry_at) _send_state();
  if (now >= _next_health_at) {
    // Counted from now, not from the missed time, so a long frame is followed by one ping and not
    // by several.
    _next_health_at = now + HEALTH_INTERVAL_MS;
    _post(_health_request, "/health");
  }
  // _labelled_players starts without a value, which differs from 0, so an empty server's count is
  // sent too.
  if (_labelled_players != _wanted_players && !_label_in_flight && now >= _label_retry_at) {
    _send_label();
  }
}

void QuovaFleetSidecar::set_player_count(int count) {
  _wanted_players = count;
}

// Ready first; then allocated while anyone plays, so that scaling down and rolling updates leave
// the server alone, and ready again once it is empty.
QuovaFleetSidecar::State QuovaFleetSidecar::_wanted_state() const {
  if (_state == State::none || _wanted_players == 0) return State::ready;
  return State::allocated;
}

void QuovaFleetSidecar::_send_state() {
  State wanted = _wanted_state();
  // The state is noted as sent, because the player count may change before the answer. If the last
  // player leaves while /allocate is running, _state still becomes allocated, and the next
  // process() sees the difference and sends /ready.
  _state_in_flight = wanted;
  Error started =
      _state_request->request(base_url() + (wanted == State::ready ? "/ready" : "/allocate"),
                              JSON_HEADERS, HttpMethod::post, "{}");
  if (started != Error::ok) _answered(Call::state, false, 0);
}

void QuovaFleetSidecar::_send_label() {
  Json body = {{"key", std::string(PLAYERS_LABEL)}, {"value", std::to_string(_wanted_players)}};
  _label_in_flight = _wanted_players;
  Error started = _label_request->request(base_url() + "/metadata/label", JSON_HEADERS,
                                          HttpMethod::put, body.dump());
  if (started != Error::ok) _answered(Call::label, false, 0);
}

void QuovaFleetSidecar::shut_down(std::function<void()> done) {
  if (_shutdown_sent) return;
  _shutdown_sent = true;
  if (!_shutdown_request) {
    // Never entered the tree: there is nobody to tell.
    if (done) done();
    return;
  }
  _shutdown_done = std::move(done);
  // Withdraws calls still running, so no earlier ready, allocate or label request competes with
  // the shutdown. process() already stops on _shutdown_sent.
  _state_request->cancel_request();
  _health_request->cancel_request();
  _label_request->cancel_request();
  _post(_shutdown_request, "/shutdown");
}

void QuovaFleetSidecar::_answered(Call call, bool ok, int status) {
  switch (call) {
    case Call::state:
      // Reads the state in flight to name the call, so it has to come before the reset below.
      _report(_state_in_flight == State::allocated ? "allocate" : "ready", ok, status,
              _state_failing);
      if (ok)
        _state = *_state_in_flight;
      else
        _state_retry_at = _now() + RETRY_MS;
      _state_in_flight.reset();
      break;
    case Call::health:
      _report("health", ok, status, _health_failing);
      break;
    case Call::label:
      _report("label", ok, status, _label_failing);
      if (ok)
        _labelled_players = _label_in_flight;
      else
        _label_retry_at = _now() + RETRY_MS;
      _label_in_flight.reset();
      break;
    case Call::shutdown: {
      // A fresh flag, as shutdown is sent once: a failure is logged and a success stays silent.
      bool first_report = false;
      _report("shutdown", ok, status, first_report);
      // Moved out first, so the member is already empty while the callback runs and it cannot run
      // twice.
      auto finished = std::move(_shutdown_done);
      _shutdown_done = nullptr;
      if (finished) finished();
      break;
    }
  }
}

// One line when a kind of call starts failing and one when it works again, not one per ping.
void QuovaFleetSidecar::_report(std::string_view what, bool ok, int status, bool& failing) {
  if (ok && failing) os::log_info("QUOVA_FLEET_SIDECAR | " + std::string(what) + " | answering");
  if (!ok && !failing) {
    os::log_error("QUOVA_FLEET_SIDECAR | " + std::string(what) +
                  " | failed | status=" + std::to_string(status));
  }
  if (ok && (what == "ready" || what == "allocate")) {
    os::log_info("QUOVA_FLEET_SIDECAR | " + std::string(what));
  }
  failing = !ok;
}
