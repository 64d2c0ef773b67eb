#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/node.h"
#include "platform/core/signal.h"

class HttpRequest;
class QuovaServerAdmissionClient;

// A game server's standing with the website. This is the registry face: it tells the website's
// server registry, by signed heartbeats, that the process is alive, where it is reached, how
// full it is and whether it drains, and it posts signed game results. With fail-closed on, a
// registry that stays unreachable ends the process with exit status 78. The realtime peer face
// (listening over ENet, admitting players by website ticket, carrying peer calls between them
// and the game's server logic) shares this configuration, the drain and the heartbeat; it is in
// quova_dedicated_server_peers.cpp.
class QuovaDedicatedServer : public Node {
 public:
  static constexpr int CHANNEL_RELIABLE = 0;     // admission and reliable events
  static constexpr int CHANNEL_STATE = 1;        // inputs, snapshots and deltas
  static constexpr int CHANNEL_DIAGNOSTICS = 2;  // pings and pongs
  static constexpr int CHANNEL_COUNT = 3;
  static constexpr int64_t ADMISSION_TIMEOUT_MS = 15000;
  static constexpr int64_t REFUSAL_DROP_DELAY_MS = 150;
  static constexpr int64_t DISCONNECT_DROP_DELAY_MS = 100;
  static constexpr std::size_t MAX_REFUSAL_REASON_CHARS = 160;
  static constexpr std::size_t MAX_NOTICE_REASON_CHARS = 120;
  static constexpr double HEARTBEAT_INTERVAL_SECONDS = 15.0;
  static constexpr double HEARTBEAT_RETRY_SECONDS = 3.0;
  static constexpr int STARTUP_HEARTBEAT_FAILURE_LIMIT = 4;
  static constexpr int RUNTIME_HEARTBEAT_FAILURE_LIMIT = 12;
  static constexpr int FAIL_CLOSED_EXIT_STATUS = 78;
  static constexpr double REGISTRY_TIMEOUT_SECONDS = 10.0;
  static constexpr double RESULT_POST_TIMEOUT_SECONDS = 12.0;
  // Result paths of the maker's other titles that this kit may post to.
  static const std::array<std::string_view, 4> SIGNED_GAME_POST_PATHS;

  struct Config {
    std::string server_id;
    std::string environment = "sandbox";
    std::string game_key;
    std::string protocol_version;
    std::string region_id = "default";
    std::string endpoint;
    std::string registry_api_base_url;
    std::string server_auth_secret;
    int64_t capacity = 32;
    int64_t tick_rate = 60;
    int64_t snapshot_rate = 20;
    std::string build_version;
    int64_t max_packet_bytes = 65536;
    bool defer_admission_acceptance = false;
    bool heartbeat_enabled = true;
    bool heartbeat_fail_closed = false;
    int64_t startup_heartbeat_failure_limit = STARTUP_HEARTBEAT_FAILURE_LIMIT;
    int64_t runtime_heartbeat_failure_limit = RUNTIME_HEARTBEAT_FAILURE_LIMIT;
  };

  explicit QuovaDedicatedServer(std::string name = "QuovaDedicatedServer");
  ~QuovaDedicatedServer() override;

  // Absent keys either fall back to the initial value or keep the current one, key by key.
  void configure(const Json& options);
  const Config& config() const { return _config; }

  void send_heartbeat();
  void set_external_session_count(int64_t count);
  void begin_drain(bool offline = false);
  // Posts a signed result to one of SIGNED_GAME_POST_PATHS; the outcome comes as
  // signed_request_completed.
  // Keys of `context` that the answer lacks are copied into the event's payload.
  Error post_signed(std::string_view path, const Json& body);
  Error post_signed(std::string_view path, const Json& body, const Json& context);

  bool is_draining() const { return _draining; }
  int64_t external_session_count() const { return _external_sessions; }
  const std::string& runtime_instance_id() const { return _runtime_instance_id; }
  int consecutive_failures() const { return _failures; }
  int heartbeat_attempts() const { return _attempts; }
  bool heartbeat_succeeded_once() const { return _any_success; }
  bool shutdown_scheduled() const { return _shutdown_scheduled; }
  double heartbeat_interval() const { return _interval; }
  QuovaServerAdmissionClient* admission_client() const { return _admission; }
  // The body the next heartbeat would carry.
  Json heartbeat_body() const;

  // The peer face. start listens on the port (bind_address "*": every interface) for at most
  // `capacity` peers; unconfigured without server id, game key or protocol, unauthorized while
  // the admission client cannot verify tickets, else the transport's code.
  Error start(int port, std::string_view bind_address = "*");
  bool is_started() const;
  // The game's verdict on a peer; the server gives its own through the same two calls.
  void accept_admission(int peer_id, const Json& claims);
  void reject_admission(int peer_id, std::string_view reason);
  // True when the record went out: to an admitted peer, within the packet limit. A broadcast is
  // false only for a record over the limit.
  bool send_snapshot(int peer_id, const Json& snapshot);
  bool broadcast_snapshot(const Json& snapshot);
  bool send_delta(int peer_id, const Json& delta);
  bool broadcast_delta(const Json& delta);
  bool send_reliable_event(int peer_id, const Json& event);
  // With a lobby id, only to the players admitted with that "lobby_id".
  bool broadcast_reliable_event(const Json& event, std::string_view lobby_id = "");
  void disconnect_peer(int peer_id, std::string_view reason = "server_disconnect",
                       bool notify_registry = true);

  bool is_admitted(int peer_id) const;
  bool is_pending(int peer_id) const;
  std::vector<int> admitted_peer_ids() const;
  // A copy of the claims a peer was admitted with; {} when it is not admitted.
  Json claims_of(int peer_id) const;
  // Whether a record is within the packet limit (its compact JSON text, in bytes).
  bool within_packet_limit(const Json& record) const;

  Signal<int> server_started;                   // port
  Signal<int, Json> admission_requested;        // peer id, admission payload
  Signal<int, Json> admission_verified;         // peer id, claims
  Signal<int, Json> admission_accepted;         // peer id, claims
  Signal<int, std::string> admission_rejected;  // peer id, reason
  Signal<int, Json> peer_session_disconnected;  // peer id, claims
  Signal<int, Json> input_received;             // peer id, input packet
  Signal<int, Json> reliable_event_received;    // peer id, event

  Signal<Json> registry_heartbeat_succeeded;                 // the registry's answer
  Signal<std::string, int> registry_heartbeat_failed;        // reason, consecutive failures
  Signal<std::string, bool, Json> signed_request_completed;  // path, ok, payload
  Signal<> drain_started;

  void ready() override;
  void process(double delta) override;

 private:
  // Sessions the peer face holds; none before start.
  int64_t _admitted_peer_count() const;
  int64_t _pending_admission_count() const;

  // The peer face's share of ready() and process().
  void _ready_peers();
  void _process_peers();
  struct PeerFace;
  struct PeerFaceDeleter {
    void operator()(PeerFace* face) const;
  };

  void _configure_texts(const Json& options);
  void _configure_numbers(const Json& options);
  void _configure_heartbeat(const Json& options);
  void _tick_heartbeat(double delta);
  Error _registry_post(std::string_view path, const Json& body);
  void _registry_answered(Error result, int status, const std::string& body);
  void _record_success(const Json& answer);
  void _record_failure(std::string_view reason);
  void _schedule_shutdown();
  void _result_answered(HttpRequest* request, const std::string& path, const Json& context,
                        Error result, int status, const std::string& body);
  bool _can_sign() const;
  std::string _log_fields() const;

  Config _config;
  std::string _runtime_instance_id;
  int64_t _process_started_unix = 0;
  bool _draining = false;
  int64_t _external_sessions = 0;

  double _accumulator = 0.0;
  double _interval = HEARTBEAT_INTERVAL_SECONDS;
  int _failures = 0;
  bool _any_success = false;
  bool _shutdown_scheduled = false;
  bool _exit_at_next_frame = false;
  int _attempts = 0;
  std::string _registry_path;
  HttpRequest* _registry_request = nullptr;
  QuovaServerAdmissionClient* _admission = nullptr;
  uint64_t _result_serial = 0;
  std::unique_ptr<PeerFace, PeerFaceDeleter> _peers;
};
