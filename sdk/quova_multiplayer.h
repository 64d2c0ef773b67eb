#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/node.h"
#include "platform/core/signal.h"
#include "sdk/quova_network_metrics.h"

class QuovaRealtimeTicketClient;

// The client of a realtime game whose dedicated server simulates: it takes an allocation from
// the website, connects to the allocated server over ENet with three channels, presents the
// admission ticket, then sends numbered inputs and reliable events, pings once a second, keeps
// the newest snapshots for interpolation and passes deltas and events to the game. Any
// interruption leads to a reconnect with exponential back-off that offers the held allocation
// for resumption, up to reconnect_max_attempts times. Traffic is in quova_multiplayer_traffic.cpp.
class QuovaMultiplayer : public Node {
 public:
  static constexpr int CHANNEL_RELIABLE = 0;     // admission and reliable events
  static constexpr int CHANNEL_STATE = 1;        // inputs, snapshots and deltas
  static constexpr int CHANNEL_DIAGNOSTICS = 2;  // pings and pongs
  static constexpr int CHANNEL_COUNT = 3;
  static constexpr int64_t DEFAULT_MAX_PACKET_BYTES = 65536;
  static constexpr int64_t RECONNECT_PARKED_AT = INT64_MAX;
  static constexpr int64_t RECONNECT_BASE_DELAY_MS = 500;
  static constexpr int64_t RECONNECT_MAX_DELAY_MS = 15000;
  static constexpr std::size_t MAX_SNAPSHOTS = 64;
  static constexpr std::size_t MAX_PINGS_IN_FLIGHT = 20;
  static constexpr double PING_INTERVAL_SECONDS = 1.0;
  static constexpr std::size_t MAX_LOBBY_ID_CHARS = 96;

  struct Config {
    std::string environment = "sandbox";
    std::string game_key;
    std::string protocol_version;
    std::string api_base_url;
    std::string account_token;
    std::string preferred_region = "default";
    int64_t tick_rate = 60;
    int64_t snapshot_rate = 20;
    int64_t max_packet_bytes = DEFAULT_MAX_PACKET_BYTES;
    bool reconnect_enabled = true;
  };

  struct ServerAddress {
    std::string host;
    int port = 0;
  };
  // "enet://HOST:PORT" or "udp://HOST:PORT"; the host may hold colons of its own.
  static std::optional<ServerAddress> parse_endpoint(std::string_view endpoint);

  explicit QuovaMultiplayer(std::string name = "QuovaMultiplayer");
  ~QuovaMultiplayer() override;

  // Absent options fall back to their initial value, except environment, tick_rate and
  // snapshot_rate, which keep the current one.
  void configure(const Json& options);
  const Config& config() const { return _config; }
  void update_account_token(std::string_view token);

  bool is_ready_for_gameplay() const;
  // invalid_parameter without a lobby id (given or remembered), else the ticket client's code.
  Error allocate_and_connect(std::string_view lobby_id = "");
  void disconnect_from_server(bool release_allocation = true);
  // The input's sequence number, or -1 when not ready. An input over the packet limit is not
  // sent but still takes its number.
  int64_t send_input(const Json& input);
  bool send_reliable_event(const Json& event);
  void request_cloud_event(const Json& event);
  void request_achievement_event(const Json& event);
  void record_reconciliation(double error_distance);
  // "older", "newer" and "alpha" for drawing at render_time_ms - delay_ms.
  Json interpolation_pair(int64_t render_time_ms, int64_t delay_ms = 100) const;

  int64_t reconnect_attempt = 0;
  int64_t reconnect_max_attempts = 8;
  int64_t reconnect_next_at_ms = 0;
  int64_t input_sequence = 0;
  int64_t local_tick = 0;
  QuovaNetworkMetrics metrics;

  // A copy of the last allocation answer; {} when none is held.
  const Json& allocation() const;
  const std::string& session_resume_token() const { return _resume_token; }
  const std::string& last_lobby_id() const { return _last_lobby_id; }
  QuovaRealtimeTicketClient* ticket_client() const { return _tickets; }
  // The snapshots kept for interpolation, oldest first.
  std::size_t snapshot_count() const;
  const Json& snapshot_at(std::size_t index) const;
  int64_t last_state_sequence() const { return _last_state_sequence; }
  bool is_transport_connected() const { return _transport_connected; }
  bool is_admitted() const { return _admitted; }
  std::size_t pings_in_flight() const;
  // The delay before reconnect attempt n (from 1).
  static int64_t reconnect_delay_ms(int64_t attempt);

  Signal<std::string, std::string> connection_state_changed;  // state, detail
  Signal<std::string, std::string> admission_state_changed;   // state, detail
  Signal<Json> network_metrics_changed;                       // metrics snapshot
  Signal<Json> allocation_received;
  Signal<Json> authoritative_snapshot_received;
  Signal<Json> authoritative_delta_received;
  Signal<Json> reliable_event_received;
  Signal<Json, int64_t> reconciliation_requested;  // snapshot, acknowledged input sequence
  Signal<Json> cloud_event_requested;
  Signal<Json> achievement_event_requested;

  void ready() override;
  void process(double delta) override;
  void exit_tree() override;

 private:
  struct Link;

  int64_t _now_ms() const;
  void _push_ticket_config();
  void _on_allocation(const Json& response);
  void _on_allocation_failed(const std::string& message);
  void _schedule_reconnect(const std::string& reason);
  void _close_transport();
  void _advance_tick(double delta);

  // Traffic (quova_multiplayer_traffic.cpp).
  void _declare_calls();
  Error _open_transport(const ServerAddress& address);
  void _on_transport_connected();
  void _send_admission();
  void _on_admission_result(const Json& result);
  void _send_ping();
  void _on_pong(const Json& pong);
  void _on_snapshot(const Json& snapshot);
  void _on_delta(const Json& delta);
  void _on_event(const Json& event);
  bool _within_limit(const Json& record) const;
  bool _is_fresh(const Json& state_packet);
  void _emit_metrics();

  Config _config;
  QuovaRealtimeTicketClient* _tickets = nullptr;
  std::unique_ptr<Link> _link;
  std::string _resume_token;
  std::string _pending_ticket;
  std::string _pending_allocation_id;
  std::string _last_lobby_id;
  bool _transport_connected = false;
  bool _admitted = false;
  int64_t _last_state_sequence = -1;
  int64_t _ping_counter = 0;
  double _ping_accumulator = 0.0;
  double _tick_accumulator = 0.0;
};
