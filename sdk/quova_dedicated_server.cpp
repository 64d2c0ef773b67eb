// The shared half of the dedicated server: configuration, the drain and the session counts.
// The registry's heartbeats and result posts are in quova_dedicated_server_registry.cpp.
#include "sdk/quova_dedicated_server.h"

#include <algorithm>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/crypto.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "platform/net/http_request.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_server_admission_client.h"
#include "sdk/quova_web_api.h"

namespace {

// Eighteen bytes are a whole number of three-byte groups, so the Base64 text is exactly 24
// characters and needs no padding.
constexpr std::size_t RUNTIME_ID_BYTES = 18;

// A whole-number option clamped to [low, high]; the current value when absent or not a number.
int64_t clamped_option(const Json& options, std::string_view key, int64_t current, int64_t low,
                       int64_t high) {
  // The current value is clamped too, because a bound may have moved since it was stored: the
  // ceiling of snapshot_rate is the tick rate.
  if (!json_has(options, key)) return std::clamp(current, low, high);
  const Json& value = options[std::string(key)];
  if (!json_is_number(value)) return std::clamp(current, low, high);
  return std::clamp(json_whole(value, current), low, high);
}

bool bool_option(const Json& options, std::string_view key, bool current) {
  return json_bool(options, key, current);
}

std::string text_option(const Json& options, std::string_view key) {
  return json_string(options, key);
}

}  // namespace

QuovaDedicatedServer::QuovaDedicatedServer(std::string name) : Node(std::move(name)) {}

QuovaDedicatedServer::~QuovaDedicatedServer() = default;

void QuovaDedicatedServer::ready() {
  // Drawn anew each time the node becomes ready, so a restarted process with the same server_id
  // still has a different runtime id.
  _runtime_instance_id =
      "runtime_" + crypto::base64url_encode(crypto::random_bytes(RUNTIME_ID_BYTES));
  _process_started_unix = tree()->clock().unix_seconds();
  _registry_request = emplace_child<HttpRequest>("RegistryRequest");
  _registry_request->set_timeout(REGISTRY_TIMEOUT_SECONDS);
  _registry_request->set_body_size_limit(_config.max_packet_bytes);
  _registry_request->request_completed.connect(
      this, [this](Error result, int status, const std::vector<std::string>&,
                   const std::string& body) { _registry_answered(result, status, body); });
  _admission = emplace_child<QuovaServerAdmissionClient>("ServerAdmission");
  // Must come after the admission client is created, since it connects to that client's signals
  // without a null check.
  _ready_peers();
}

void QuovaDedicatedServer::configure(const Json& options) {
  // Anything but an object leaves the configuration untouched, while an empty object still resets
  // the text fields.
  if (!options.is_object()) return;
  _configure_texts(options);
  _configure_numbers(options);
  _configure_heartbeat(options);
  if (_admission) {
    // The client gets the normalized values from _config, not the raw options, so this step has to
    // follow _configure_texts.
    Json admission = Json::object();
    admission["api_base_url"] = _config.registry_api_base_url;
    admission["server_id"] = _config.server_id;
    admission["server_auth_secret"] = _config.server_auth_secret;
    _admission->configure(admission);
  }
}

// The fields that fall back to their initial value when their option is absent.
void QuovaDedicatedServer::_configure_texts(const Json& options) {
  Config initial;
  Config& c = _config;
  c.server_id = server_signing::server_id(text_option(options, "server_id"));
  // Only an absent key brings back "sandbox"; a key that is present replaces it, even with an
  // empty text.
  c.environment = json_has(options, "environment")
                      ? to_lower_ascii(text_option(options, "environment"))
                      : initial.environment;
  c.game_key = sanitize_token(to_lower_ascii(text_option(options, "game_key")), 80);
  c.protocol_version = sanitize_token(text_option(options, "protocol_version"), 80);
  c.region_id = json_has(options, "region_id")
                    ? sanitize_token(to_lower_ascii(text_option(options, "region_id")), 48)
                    : initial.region_id;
  c.endpoint = std::string(trim(text_option(options, "endpoint")));
  c.registry_api_base_url = web_api::trim_base_url(text_option(options, "registry_api_base_url"));
  // The presence of server_auth_secret decides, not its content: shared_secret is read only when
  // the first key is absent.
  std::string_view secret_key =
      json_has(options, "server_auth_secret") ? "server_auth_secret" : "shared_secret";
  c.server_auth_secret = server_signing::secret(text_option(options, secret_key));
  c.build_version = std::string(utf8_prefix(text_option(options, "build_version"), 80));
  // Unlike the heartbeat switches, this one does not keep its value: a later configure() without
  // the key turns deferral off, and verified peers are then accepted at once.
  c.defer_admission_acceptance = json_bool(options, "defer_admission_acceptance", false);
}

// The fields that keep their current value when their option is absent.
void QuovaDedicatedServer::_configure_numbers(const Json& options) {
  Config& c = _config;
  c.capacity = clamped_option(options, "capacity", c.capacity, 1, 1000);
  c.tick_rate = clamped_option(options, "tick_rate", c.tick_rate, 10, 240);
  // Needs the new tick rate, so it runs after it. With a stored snapshot rate of 20, setting only
  // tick_rate to 15 lowers the snapshot rate to 15.
  c.snapshot_rate = clamped_option(options, "snapshot_rate", c.snapshot_rate, 1, c.tick_rate);
  // Record checks follow a change at once, but a listener that is already open keeps the wire
  // limit computed in start().
  c.max_packet_bytes =
      clamped_option(options, "max_packet_bytes", c.max_packet_bytes, 4096, 262144);
  // Lowering the capacity pulls the count down with it: 30 external sessions become 16 when the
  // capacity drops to 16.
  _external_sessions = std::clamp<int64_t>(_external_sessions, 0, c.capacity);
}

void QuovaDedicatedServer::_configure_heartbeat(const Json& options) {
  Config& c = _config;
  c.heartbeat_enabled = bool_option(options, "heartbeat_enabled", c.heartbeat_enabled);
  c.heartbeat_fail_closed = bool_option(options, "heartbeat_fail_closed", c.heartbeat_fail_closed);
  c.startup_heartbeat_failure_limit = clamped_option(options, "startup_heartbeat_failure_limit",
                                                     c.startup_heartbeat_failure_limit, 1, 120);
  // The startup limit is the floor here, so it must be settled first. Raising it to 20 lifts a
  // stored runtime limit of 12 to 20; its own ceiling of 120 keeps the range valid.
  c.runtime_heartbeat_failure_limit =
      clamped_option(options, "runtime_heartbeat_failure_limit", c.runtime_heartbeat_failure_limit,
                     c.startup_heartbeat_failure_limit, 600);
}

void QuovaDedicatedServer::set_external_session_count(int64_t count) {
  // The clamped count is what is stored, so raising the capacity later does not bring back the
  // part cut off.
  _external_sessions = std::clamp<int64_t>(count, 0, _config.capacity);
}

void QuovaDedicatedServer::process(double delta) {
  // Checked before any other work, so no peer call or heartbeat is handled in the frame that
  // quits.
  if (_exit_at_next_frame) {
    _exit_at_next_frame = false;
    tree()->quit(FAIL_CLOSED_EXIT_STATUS);
    return;
  }
  _process_peers();
  _tick_heartbeat(delta);
}

void QuovaDedicatedServer::begin_drain(bool offline) {
  // Set before the signal, so listeners already see is_draining() as true. From here new
  // admissions are refused with "server_draining", while admitted players stay connected.
  _draining = true;
  drain_started.emit();
  Json body = Json::object();
  body["server_id"] = _config.server_id;
  body["offline"] = offline;
  Error started = _registry_post(web_api::PATH_SERVER_DRAIN, body);
  // A busy registry request is passed over without a log line. No outcome of the post undoes the
  // local drain.
  if (started != Error::ok && started != Error::busy) {
    os::log_error("Dedicated-server drain update could not start: " +
                  std::to_string(error_number(started)));
  }
}
