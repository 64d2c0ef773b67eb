/*
 * Turns a lobby id into a live connection to a room server and restores that connection when it
 * drops. allocate_and_connect asks the ticket client for an allocation; the answer reaches
 * _on_allocation, which reads the server address, closes the old transport and opens a new one.
 * Failures on this path meet in _schedule_reconnect, which sets a due time that process polls. The
 * held allocation's id and token go along with the next request, so a retry can resume it.
 * Allocating needs ready to have run, since the ticket client is created there.
 */
#include "sdk/quova_multiplayer.h"

#include <algorithm>
#include <cmath>

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "sdk/quova_multiplayer_link.h"
#include "sdk/quova_realtime_ticket_client.h"
#include "sdk/quova_web_api.h"

namespace {

constexpr std::size_t MAX_KEY_CHARS = 80;
constexpr std::size_t MAX_REGION_CHARS = 48;
constexpr int64_t MIN_TICK_RATE = 10;
constexpr int64_t MAX_TICK_RATE = 240;
constexpr int64_t MIN_PACKET_BYTES = 4096;
constexpr int64_t MAX_PACKET_BYTES = 262144;

// Website texts after which the held allocation can no longer be resumed.
constexpr std::string_view UNRESUMABLE[] = {"resume proof was rejected", "can no longer be resumed",
                                            "no longer available for reconnect",
                                            "lobby/server binding changed", "allocation expired"};

// Only the message is lowered, so entries in UNRESUMABLE must be written in lower case to match.
bool unresumable(std::string_view message) {
  std::string lower = to_lower_ascii(message);
  for (std::string_view text : UNRESUMABLE) {
    if (lower.find(text) != std::string::npos) return true;
  }
  return false;
}

// A text option: the given text, or the fallback when it is absent or not a text.
std::string text_option(const Json& options, std::string_view key, std::string_view fallback) {
  return json_string(options, key, fallback);
}

// Keeps "absent or not a number" apart from zero, so configure can leave a rate as it was or pick
// a default.
std::optional<int64_t> number_option(const Json& options, std::string_view key) {
  if (!options.is_object()) return std::nullopt;
  auto it = options.find(key);
  if (it == options.end() || !json_is_number(*it)) return std::nullopt;
  return json_whole(*it);
}

std::string with_code(std::string_view prefix, Error code) {
  return std::string(prefix) + std::to_string(error_number(code));
}

}  // namespace

QuovaMultiplayer::QuovaMultiplayer(std::string name)
    : Node(std::move(name)), _link(std::make_unique<Link>()) {
  _declare_calls();
}

// Defined here because destroying the unique_ptr needs the complete Link type, which the header's
// users need not have.
QuovaMultiplayer::~QuovaMultiplayer() = default;

std::optional<QuovaMultiplayer::ServerAddress> QuovaMultiplayer::parse_endpoint(
    std::string_view endpoint) {
  std::string_view text = trim(endpoint);
  if (!starts_with(text, "enet://") && !starts_with(text, "udp://")) return std::nullopt;
  std::string_view rest = text.substr(text.find("//") + 2);
  std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view digits = rest.substr(colon + 1);
  // Digits only, and no more than a port can have, so no text reaches a number conversion.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  // Five digits reach at most 99999, which fits an int; this check turns away 0 and values such as
  // 70000.
  if (port < 1 || port > 65535) return std::nullopt;
  return ServerAddress{std::string(rest.substr(0, colon)), port};
}

int64_t QuovaMultiplayer::reconnect_delay_ms(int64_t attempt) {
  if (attempt < 1) attempt = 1;
  // 500 × 2^(attempt-1), capped before it could overflow.
  int64_t delay = RECONNECT_BASE_DELAY_MS;
  // Stops doubling once the cap is reached, so a huge attempt number costs only a few steps; the
  // min below trims the overshoot. Attempt 3 doubles twice, 500 to 2000, if the cap allows it.
  for (int64_t i = 1; i < attempt && delay < RECONNECT_MAX_DELAY_MS; ++i) delay *= 2;
  return std::min(delay, RECONNECT_MAX_DELAY_MS);
}

// Not a merge: absent texts are cleared or set to their fallback, and reconnecting goes back to
// on. Only the environment, the tick rate and the snapshot rate keep their earlier value when left
// out.
void QuovaMultiplayer::configure(const Json& options) {
  Config& c = _config;
  if (options.is_object() && options.contains("environment")) {
    std::string env = to_lower_ascii(text_option(options, "environment", ""));
    // Only "live" selects live; a misspelt or empty value falls to sandbox.
    c.environment = env == "live" ? "live" : "sandbox";
  }
  c.game_key = sanitize_token(to_lower_ascii(text_option(options, "game_key", "")), MAX_KEY_CHARS);
  c.protocol_version = sanitize_token(text_option(options, "protocol_version", ""), MAX_KEY_CHARS);
  c.api_base_url = web_api::trim_base_url(text_option(options, "api_base_url", ""));
  c.account_token = std::string(trim(text_option(options, "account_token", "")));
  c.preferred_region = sanitize_token(
      to_lower_ascii(text_option(options, "preferred_region", "default")), MAX_REGION_CHARS);
  if (auto rate = number_option(options, "tick_rate")) {
    c.tick_rate = std::clamp<int64_t>(*rate, MIN_TICK_RATE, MAX_TICK_RATE);
  }
  if (auto rate = number_option(options, "snapshot_rate")) c.snapshot_rate = *rate;
  // Runs after the tick rate is settled and even when no snapshot rate was given, because a
  // lowered tick rate also lowers this limit: a kept 60 becomes 30 when the tick rate is now 30.
  c.snapshot_rate = std::clamp<int64_t>(c.snapshot_rate, 1, c.tick_rate);
  c.max_packet_bytes = std::clamp<int64_t>(
      number_option(options, "max_packet_bytes").value_or(DEFAULT_MAX_PACKET_BYTES),
      MIN_PACKET_BYTES, MAX_PACKET_BYTES);
  c.reconnect_enabled = json_bool(options, "reconnect_enabled", true);
  _push_ticket_config();
}

void QuovaMultiplayer::update_account_token(std::string_view token) {
  _config.account_token = std::string(trim(token));
  _push_ticket_config();
}

// Before ready there is no client to tell; ready calls this again, so configure may come first.
void QuovaMultiplayer::_push_ticket_config() {
  if (!_tickets) return;
  _tickets->configure(_config.api_base_url, _config.account_token, _config.game_key,
                      _config.protocol_version, _config.preferred_region);
}

void QuovaMultiplayer::ready() {
  // Guards against a second client and doubly connected handlers if ready runs again.
  if (!_tickets) {
    _tickets = emplace_child<QuovaRealtimeTicketClient>("RealtimeTickets");
    _tickets->allocation_received.connect(this, &QuovaMultiplayer::_on_allocation);
    _tickets->allocation_failed.connect(this, &QuovaMultiplayer::_on_allocation_failed);
    _push_ticket_config();
  }
  tree()->add_frame_flush(this, [this] {
    // Looks the transport up at each flush, since a reconnect replaces it and none may be open.
    if (_link->transport) _link->transport->flush();
  });
}

void QuovaMultiplayer::exit_tree() {
  _close_transport();
  // Must follow the close, which moves the transport into this list; no later frame can be relied
  // on to empty it.
  _link->retired.clear();
}

int64_t QuovaMultiplayer::_now_ms() const {
  return tree() ? tree()->clock().ticks_msec() : 0;
}

const Json& QuovaMultiplayer::allocation() const {
  return _link->allocation;
}

bool QuovaMultiplayer::is_ready_for_gameplay() const {
  return _admitted && _transport_connected && _link->transport != nullptr;
}

void QuovaMultiplayer::process(double delta) {
  // Transports closed since the last frame are destroyed here, before polling can close another.
  _link->retired.clear();
  _link->calls.poll();
  _advance_tick(delta);
  if (is_ready_for_gameplay()) {
    _ping_accumulator += delta;
    if (_ping_accumulator >= PING_INTERVAL_SECONDS) {
      // Reset to zero rather than reduced by the interval, so a long stall leads to one ping and
      // not a burst.
      _ping_accumulator = 0.0;
      _send_ping();
    }
    return;
  }
  if (_config.reconnect_enabled && reconnect_attempt >= 1 &&
      reconnect_attempt <= reconnect_max_attempts && _now_ms() >= reconnect_next_at_ms) {
    // Parked first, so the attempt starts once however long its allocation takes.
    reconnect_next_at_ms = RECONNECT_PARKED_AT;
    Error started = allocate_and_connect(_last_lobby_id);
    // A request that could not start brings no answer, so it is counted as a failed attempt here;
    // otherwise the parked time would stay in place.
    if (started != Error::ok) _schedule_reconnect(with_code("allocation_start_", started));
  }
}

void QuovaMultiplayer::_advance_tick(double delta) {
  // Written as a negation so that NaN is refused too, along with zero and negative steps; one bad
  // value would otherwise stay in the accumulator.
  if (!(delta > 0.0) || !std::isfinite(delta)) return;
  double interval = 1.0 / static_cast<double>(std::max<int64_t>(1, _config.tick_rate));
  _tick_accumulator += delta;
  // Counted in one step, so a long stall costs no more than a short frame.
  double whole = std::floor(_tick_accumulator / interval);
  if (whole < 1.0) return;
  local_tick += static_cast<int64_t>(whole);
  // The remainder carries over: at 20 ticks a second, 0.12 s counts two ticks and keeps 0.02 s.
  // Rounding can leave it just below zero, hence the next check.
  _tick_accumulator -= whole * interval;
  if (_tick_accumulator < 0.0) _tick_accumulator = 0.0;
}

Error QuovaMultiplayer::allocate_and_connect(std::string_view lobby_id) {
  _last_lobby_id = sanitize_token(lobby_id.empty() ? std::string_view(_last_lobby_id) : lobby_id,
                                  MAX_LOBBY_ID_CHARS);
  if (_last_lobby_id.empty()) return Error::invalid_parameter;
  // Turns reconnecting on again after disconnect_from_server switched it off.
  _config.reconnect_enabled = true;
  connection_state_changed.emit("allocating", _config.preferred_region);
  if (!_tickets) return Error::busy;
  const Json& held = _link->allocation;
  // Both texts are empty when nothing is held, which asks for a new allocation instead of a
  // resumed one.
  return _tickets->allocate(_last_lobby_id, json_string(held, "allocation_id"),
                            json_string(held, "allocation_token"));
}

void QuovaMultiplayer::_on_allocation(const Json& response) {
  _link->allocation = response;
  // The game's handlers get their own copy; the held one may change under them.
  allocation_received.emit(Json(_link->allocation));
  std::string lobby = sanitize_token(json_string(response, "lobby_id"), MAX_LOBBY_ID_CHARS);
  // The website's lobby id replaces the one asked for, so later reconnects use it.
  if (!lobby.empty()) _last_lobby_id = lobby;
  _resume_token = json_string(response, "allocation_token");
  _pending_allocation_id = json_string(response, "allocation_id");
  _pending_ticket = json_string(json_object(response, "ticket"), "ticket");
  Json server = json_object(response, "server");
  auto address = parse_endpoint(json_string(server, "endpoint"));
  if (!address) return _schedule_reconnect("invalid_server_endpoint");
  _close_transport();
  Error opened = _open_transport(*address);
  if (opened != Error::ok) return _schedule_reconnect(with_code("enet_create_client_", opened));
  std::string region = json_string(server, "region_id");
  connection_state_changed.emit("connecting", region.empty() ? "default" : region);
}

void QuovaMultiplayer::_on_allocation_failed(const std::string& message) {
  // Forgetting the allocation makes the next attempt ask for a new one; after other failures it is
  // kept for resuming.
  if (unresumable(message)) {
    _link->allocation = Json::object();
    _resume_token.clear();
    _pending_ticket.clear();
    _pending_allocation_id.clear();
  }
  _schedule_reconnect(message);
}

void QuovaMultiplayer::_schedule_reconnect(const std::string& reason) {
  metrics.record_reconnect();
  _emit_metrics();
  // Closed before the signals below, so their handlers already find the session not ready for
  // gameplay.
  _close_transport();
  admission_state_changed.emit(starts_with(reason, "admission") ? "rejected" : "interrupted",
                               reason);
  if (!_config.reconnect_enabled) {
    connection_state_changed.emit("disconnected", reason);
    return;
  }
  ++reconnect_attempt;
  // With a maximum of 3, the fourth counted failure gives up and releases the allocation. The
  // count stays above the limit, which also keeps process from starting another attempt.
  if (reconnect_attempt > reconnect_max_attempts) {
    Json held = std::move(_link->allocation);
    _link->allocation = Json::object();
    _resume_token.clear();
    std::string id = json_string(held, "allocation_id");
    if (_tickets && !id.empty()) {
      // A release that cannot start (another request in flight) leaves the allocation to run
      // out on the website; its failure comes as allocation_failed.
      (void)_tickets->release(id, json_string(held, "allocation_token"));
    }
    connection_state_changed.emit("failed", reason);
    return;
  }
  reconnect_next_at_ms = _now_ms() + reconnect_delay_ms(reconnect_attempt);
  connection_state_changed.emit("reconnecting",
                                reason + " // attempt " + std::to_string(reconnect_attempt));
}

void QuovaMultiplayer::_close_transport() {
  _transport_connected = false;
  _admitted = false;
  _link->snapshots.clear();
  _last_state_sequence = -1;
  // The calls let go of the transport before it is closed.
  _link->calls.set_transport(nullptr);
  if (_link->transport) {
    _link->transport->close();
    // Kept until the next frame instead of destroyed, since the close may come from inside one of
    // the transport's own callbacks.
    _link->retired.push_back(std::move(_link->transport));
  }
}

void QuovaMultiplayer::disconnect_from_server(bool release_allocation) {
  _config.reconnect_enabled = false;
  _close_transport();
  // A reference, not a copy: the allocation may be emptied only after the release below has read
  // its id and token.
  const Json& held = _link->allocation;
  if (release_allocation && _tickets && !held.empty()) {
    // Busy while an allocate is in flight; that allocation is then left to the website.
    (void)_tickets->release(json_string(held, "allocation_id"),
                            json_string(held, "allocation_token"));
  }
  _link->allocation = Json::object();
  _resume_token.clear();
  _pending_ticket.clear();
  _pending_allocation_id.clear();
  // Zero means no reconnect is pending, so process leaves the session alone.
  reconnect_attempt = 0;
  reconnect_next_at_ms = 0;
  connection_state_changed.emit("disconnected", "client_request");
}

// Only passes the event on; whoever is connected to the signal does the sending.
void QuovaMultiplayer::request_cloud_event(const Json& event) {
  cloud_event_requested.emit(event);
}

void QuovaMultiplayer::request_achievement_event(const Json& event) {
  achievement_event_requested.emit(event);
}

void QuovaMultiplayer::record_reconciliation(double error_distance) {
  metrics.record_reconciliation(error_distance);
  _emit_metrics();
}

void QuovaMultiplayer::_emit_metrics() {
  network_metrics_changed.emit(metrics.snapshot());
}
