#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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
// (listening, admitting players, carrying peer calls) shares this configuration and the drain.
class QuovaDedicatedServer : public Node {
 public:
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
    std::string websocket_endpoint;  // browsers' address; "" leaves it out of heartbeats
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

  Signal<Json> registry_heartbeat_succeeded;                 // the registry's answer
  Signal<std::string, int> registry_heartbeat_failed;        // reason, consecutive failures
  Signal<std::string, bool, Json> signed_request_completed;  // path, ok, payload
  Signal<> drain_started;

  void ready() override;
  void process(double delta) override;

 private:
  // Sessions the peer face holds; the registry face alone holds none.
  int64_t _admitted_peer_count() const { return 0; }
  int64_t _pending_admission_count() const { return 0; }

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
};
