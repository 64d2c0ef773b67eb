// The registry face of the dedicated server: heartbeats, the drain notice and result posts,
// all signed as server calls, and the fail-closed shutdown when the registry stays away.
#include <algorithm>

#include "platform/core/json_full.h"

#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "platform/net/http_request.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_server_admission_client.h"
#include "sdk/quova_web_api.h"

namespace {

// Applied twice on the heartbeat path: to the website's error text in read_registry_answer, then
// to the whole reason in _record_failure, where the "result=... http=... error=" prefix counts
// towards the 240 too.
constexpr std::size_t MAX_DETAIL_CHARS = 240;
constexpr std::string_view LOG_TAG = "QUOVA_SERVER_REGISTRY";

// Website texts end up in log lines: a line break or escape in them must not forge a line.
std::string log_safe(std::string_view text) {
  std::string out(text);
  // Swaps byte for byte, so the length stays the same. The cast matters where char is signed:
  // without it, bytes from 0x80 up would compare as negative and every non-ASCII letter would turn
  // into spaces.
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

// A registry answer as the reporter judges it.
struct RegistryAnswer {
  Json object = Json::object();  // {} when the body was not an object
  bool ok = false;
  std::string detail;  // the "error" text, trimmed and cut, or "no_json_error"
};

// An error that is not a string is kept as its JSON text, so {"error":{"code":5}} still leaves
// something to log. Missing and null both give an empty string, which read_registry_answer turns
// into "no_json_error".
std::string error_text(const Json& object) {
  auto it = object.find("error");
  if (it == object.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : json_text(*it);
}

RegistryAnswer read_registry_answer(Error result, int status, const std::string& body) {
  RegistryAnswer answer;
  if (auto parsed = parse_json_object(body)) answer.object = std::move(*parsed);
  // Transport, HTTP status and the body's own "ok" must all agree. A 200 with {"ok":false}, or
  // with a body that is not a JSON object, is a failure, because object then holds no true "ok".
  answer.ok = result == Error::ok && status >= 200 && status <= 299 &&
              json_bool(answer.object, "ok", false);
  answer.detail = std::string(utf8_prefix(trim(error_text(answer.object)), MAX_DETAIL_CHARS));
  if (answer.detail.empty()) answer.detail = "no_json_error";
  return answer;
}

}  // namespace

// post_signed compares its path with these entries exactly, before anything is signed. A new
// game's result route has to be added here, and the array size raised with it, or its posts return
// unauthorized.
const std::array<std::string_view, 4> QuovaDedicatedServer::SIGNED_GAME_POST_PATHS = {
    "/api/games/lanternfall/server/result",
    "/api/games/saltmarsh/server/result",
    "/api/games/brackenhold/server/result",
    "/api/games/cinderwick/server/result",
};

Json QuovaDedicatedServer::heartbeat_body() const {
  const Config& c = _config;
  Json metadata = Json::object();
  metadata["runtime_instance_id"] = _runtime_instance_id;
  metadata["process_started_unix"] = _process_started_unix;
  metadata["pending_admissions"] = _pending_admission_count();
  Json body = Json::object();
  body["server_id"] = c.server_id;
  body["game_key"] = c.game_key;
  body["region_id"] = c.region_id;
  body["endpoint"] = c.endpoint;
  // Left out when empty, so the registry sees no such key instead of an empty address.
  if (!c.websocket_endpoint.empty()) body["websocket_endpoint"] = c.websocket_endpoint;
  body["transport"] = "enet_udp";
  body["protocol_version"] = c.protocol_version;
  body["status"] = _draining ? "draining" : "online";
  body["capacity"] = c.capacity;
  // Peers and external sessions are added first and capped after. With a capacity of 16, 12
  // admitted peers and 6 external sessions report 16, not 18.
  body["current_sessions"] = std::min(c.capacity, _admitted_peer_count() + _external_sessions);
  body["tick_rate"] = c.tick_rate;
  body["snapshot_rate"] = c.snapshot_rate;
  body["build_version"] = c.build_version;
  body["metadata"] = std::move(metadata);
  return body;
}

std::string QuovaDedicatedServer::_log_fields() const {
  return "server=" + _config.server_id + " | game=" + _config.game_key +
         " | version=" + log_safe(_config.build_version) +
         " | api=" + log_safe(_config.registry_api_base_url);
}

void QuovaDedicatedServer::_tick_heartbeat(double delta) {
  if (!_config.heartbeat_enabled) return;
  _accumulator += delta;
  if (_accumulator < _interval) return;
  // Set to zero instead of reduced by the interval, so a long stall gives one heartbeat and no
  // burst. With an interval of 10, a frame of 25 seconds sends once and the other 15 seconds are
  // dropped.
  _accumulator = 0.0;
  send_heartbeat();
}

// A missing base URL or an unusable secret is recorded like a failed heartbeat. It therefore
// counts towards the limit in _record_failure and can end a fail-closed server that never sent a
// request.
void QuovaDedicatedServer::send_heartbeat() {
  if (!_config.heartbeat_enabled) return;
  if (_config.registry_api_base_url.empty()) {
    _record_failure("registry_api_base_url_missing");
    return;
  }
  if (!server_signing::usable(_config.server_auth_secret)) {
    _record_failure("server_auth_secret_missing_or_too_short");
    return;
  }
  ++_attempts;
  if (_attempts == 1) {
    os::log_info(std::string(LOG_TAG) + " | heartbeat_attempt | " + _log_fields());
  }
  Error started = _registry_post(web_api::PATH_SERVER_HEARTBEAT, heartbeat_body());
  if (started == Error::ok) return;
  _interval = HEARTBEAT_RETRY_SECONDS;
  // Busy means that the shared request node is still working on an earlier post. That says nothing
  // about the registry's health, so only the interval changes and no failure is counted.
  if (started != Error::busy) {
    _record_failure("heartbeat_request_start_" + std::to_string(error_number(started)));
  }
}

bool QuovaDedicatedServer::_can_sign() const {
  return !_config.registry_api_base_url.empty() &&
         server_signing::usable(_config.server_auth_secret);
}

// Heartbeats and other registry posts share one request node, so one runs at a time and a second
// gets busy instead of being queued. Result posts do not pass through here; post_signed gives each
// its own node.
Error QuovaDedicatedServer::_registry_post(std::string_view path, const Json& body) {
  if (!_registry_request) return Error::unconfigured;
  if (!_can_sign()) return Error::unauthorized;
  if (_registry_request->status() != HttpRequest::Status::idle) return Error::busy;
  // Stored because the answer arrives without its path; _registry_answered reads it to tell a
  // heartbeat from another post. It is written after the busy check, so a refused post cannot
  // overwrite the path of the one in flight.
  _registry_path = std::string(path);
  Error started =
      server_signing::post(*_registry_request, tree()->clock(), _config.registry_api_base_url, path,
                           _config.server_id, _config.server_auth_secret, body);
  if (started != Error::ok) {
    os::log_error(std::string(LOG_TAG) + " | request_start_failed | path=" + _registry_path +
                  " | error=" + std::to_string(error_number(started)) +
                  " | api=" + log_safe(_config.registry_api_base_url));
    _registry_path.clear();
  }
  return started;
}

void QuovaDedicatedServer::_registry_answered(Error result, int status, const std::string& body) {
  // Taken out before the answer is handled, so that a post started by a listener of the signals
  // emitted below can store its own path without having it wiped afterwards. The clear is needed
  // because a moved-from string has no guaranteed content.
  std::string path = std::move(_registry_path);
  _registry_path.clear();
  RegistryAnswer answer = read_registry_answer(result, status, body);
  // When the transport failed, the status is no real answer, so it is reported as 0.
  int http = result == Error::ok ? status : 0;
  if (path == web_api::PATH_SERVER_HEARTBEAT) {
    if (answer.ok) {
      _record_success(answer.object);
    } else {
      _record_failure("result=" + std::to_string(error_number(result)) +
                      " http=" + std::to_string(http) + " error=" + answer.detail);
    }
    return;
  }
  // Posts other than heartbeats only leave a log line when they fail. They do not touch _failures,
  // so they cannot trigger the fail-closed shutdown.
  if (!answer.ok) {
    os::log_error(std::string(LOG_TAG) + " | request_failed | path=" + path +
                  " | result=" + std::to_string(error_number(result)) +
                  " | http=" + std::to_string(http) + " | error=" + log_safe(answer.detail) +
                  " | api=" + log_safe(_config.registry_api_base_url));
  }
}

void QuovaDedicatedServer::_record_success(const Json& answer) {
  bool first = !_any_success;
  _any_success = true;
  // Starting again from zero makes the limit count failures in a row, not failures over the whole
  // run. _any_success stays set, so the runtime limit applies from the first success on.
  _failures = 0;
  _interval = HEARTBEAT_INTERVAL_SECONDS;
  if (first) os::log_info(std::string(LOG_TAG) + " | heartbeat_ok | " + _log_fields());
  registry_heartbeat_succeeded.emit(answer);
}

void QuovaDedicatedServer::_record_failure(std::string_view reason) {
  if (!_config.heartbeat_enabled) return;
  std::string text(utf8_prefix(trim(reason), MAX_DETAIL_CHARS));
  if (text.empty()) text = "unknown_heartbeat_failure";
  ++_failures;
  _interval = HEARTBEAT_RETRY_SECONDS;
  os::log_error(
      std::string(LOG_TAG) + " | heartbeat_failed | failures=" + std::to_string(_failures) +
      " | reason=" + log_safe(text) + " | api=" + log_safe(_config.registry_api_base_url));
  // Emitted before the limit is judged, so listeners also hear of the failure that leads to the
  // shutdown.
  registry_heartbeat_failed.emit(text, _failures);
  // Until the first success the startup limit counts, afterwards the runtime limit. With limits of
  // 3 and 5, a server that never reached the registry gives up at its third failure, while one
  // that did needs five in a row.
  int64_t limit = _any_success ? _config.runtime_heartbeat_failure_limit
                               : _config.startup_heartbeat_failure_limit;
  // Failures may go on past the limit before the process ends; the flag keeps them from scheduling
  // the shutdown again.
  if (_config.heartbeat_fail_closed && _failures >= limit && !_shutdown_scheduled) {
    _schedule_shutdown();
  }
}

void QuovaDedicatedServer::_schedule_shutdown() {
  _shutdown_scheduled = true;
  os::log_error(std::string(LOG_TAG) +
                " | heartbeat_failure_limit | failures=" + std::to_string(_failures) +
                " | exiting=" + std::to_string(FAIL_CLOSED_EXIT_STATUS));
  // Out at the start of the next frame, so the rest of this one (and its log lines) completes.
  if (tree()) tree()->call_deferred(this, [this] { _exit_at_next_frame = true; });
}

Error QuovaDedicatedServer::post_signed(std::string_view path, const Json& body) {
  return post_signed(path, body, Json::object());
}

// An error returned here means that the post did not start. After ok, the outcome comes later
// through signed_request_completed. Each call has its own request node, so several results can be
// under way at once without holding up heartbeats.
Error QuovaDedicatedServer::post_signed(std::string_view path, const Json& body,
                                        const Json& context) {
  bool allowed = std::find(SIGNED_GAME_POST_PATHS.begin(), SIGNED_GAME_POST_PATHS.end(), path) !=
                 SIGNED_GAME_POST_PATHS.end();
  if (!allowed || !_can_sign()) return Error::unauthorized;
  // Measured on the serialized body. The same number limits the answer's size below.
  if (static_cast<int64_t>(json_text(body).size()) > _config.max_packet_bytes) {
    return Error::invalid_data;
  }
  if (!tree()) return Error::unconfigured;
  auto* request = emplace_child<HttpRequest>("ResultPost" + std::to_string(++_result_serial));
  request->set_timeout(RESULT_POST_TIMEOUT_SECONDS);
  request->set_body_size_limit(_config.max_packet_bytes);
  // The callback runs after this call has returned, so it needs its own string; the path parameter
  // is only a view. A context that is not an object becomes an empty one, which _result_answered
  // can walk without a check.
  std::string result_path(path);
  Json kept_context = context.is_object() ? context : Json::object();
  request->request_completed.connect(
      this,
      [this, request, result_path, kept_context](
          Error result, int status, const std::vector<std::string>&, const std::string& answer) {
        _result_answered(request, result_path, kept_context, result, status, answer);
      });
  Error started = server_signing::post(*request, tree()->clock(), _config.registry_api_base_url,
                                       path, _config.server_id, _config.server_auth_secret, body);
  // No answer is awaited for a post that did not start, so the node is released here; otherwise
  // _result_answered does it.
  if (started != Error::ok) request->queue_free();
  return started;
}

void QuovaDedicatedServer::_result_answered(HttpRequest* request, const std::string& path,
                                            const Json& context, Error result, int status,
                                            const std::string& body) {
  // Queued instead of deleted at once, because this runs inside the request's own completion
  // signal.
  request->queue_free();
  RegistryAnswer answer = read_registry_answer(result, status, body);
  // Context only fills gaps; keys sent by the website win. answer.ok was settled above, so an "ok"
  // in the context cannot change the outcome. An "error" in the context does count as present and
  // keeps the fallback below from being set.
  for (const auto& [key, value] : context.items()) {
    if (!answer.object.contains(key)) answer.object[key] = value;
  }
  // Gives listeners an error on every failure: a 503 without one becomes "signed_http_503", a
  // transport failure "signed_http_0".
  if (!answer.ok && !answer.object.contains("error")) {
    int http = result == Error::ok ? status : 0;
    answer.object["error"] = "signed_http_" + std::to_string(http);
  }
  signed_request_completed.emit(path, answer.ok, answer.object);
}
