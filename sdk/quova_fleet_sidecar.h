#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/node.h"

class HttpRequest;

// The fleet scheduler's local SDK sidecar, spoken to over its REST interface on 127.0.0.1 when
// the process runs in a fleet (AGONES_SDK_HTTP_PORT names the port). It says the server is ready
// once online, pings health every HEALTH_INTERVAL_MS while the frame loop runs, keeps the player
// count in the PLAYERS_LABEL label, marks the server allocated while anyone plays (ready again
// once empty, so the fleet's buffer counts empty servers) and says shutdown when a drain has
// ended. The sidecar may start
// after the server and may fail at any time: calls that fail are tried again later, and nothing
// here ever stops the server from serving.
class QuovaFleetSidecar : public Node {
 public:
  static constexpr std::string_view PORT_VARIABLE = "AGONES_SDK_HTTP_PORT";
  static constexpr std::string_view PLAYERS_LABEL = "players";
  static constexpr int64_t HEALTH_INTERVAL_MS = 2000;
  // A refused ready or label is tried again after this long.
  static constexpr int64_t RETRY_MS = 2000;
  // Below the health interval, so a silent sidecar never holds back the next ping.
  static constexpr double CALL_TIMEOUT_SECONDS = 1.5;

  // A port from 1 to 65535, else no sidecar.
  static bool usable_port(int64_t port);

  explicit QuovaFleetSidecar(int port);
  ~QuovaFleetSidecar() override;

  std::string base_url() const;
  bool ready_acknowledged() const { return _state != State::none; }
  bool allocated() const { return _state == State::allocated; }
  bool is_shutting_down() const { return _shutdown_sent; }

  // The label follows the latest count; a change while a call is in flight goes after it.
  void set_player_count(int count);
  // The server is going away: it stays as it is (allocated or ready) until shut_down, so the
  // fleet never counts a draining server as spare.
  void begin_drain() { _draining = true; }
  // Stops the pings and label updates and asks the sidecar to shut the server down; done runs
  // once, when the sidecar has answered or the call has failed or timed out.
  void shut_down(std::function<void()> done);

  void ready() override;
  void process(double delta) override;

 private:
  enum class Call { state, health, label, shutdown };
  enum class State { none, ready, allocated };

  int64_t _now() const;
  HttpRequest* _make_request(const std::string& name, Call call);
  void _post(HttpRequest* request, std::string_view path);
  State _wanted_state() const;
  void _send_state();
  void _send_label();
  void _answered(Call call, bool ok, int status);
  void _report(std::string_view what, bool ok, int status, bool& failing);

  int _port;
  HttpRequest* _state_request = nullptr;  // ready and allocate
  HttpRequest* _health_request = nullptr;
  HttpRequest* _label_request = nullptr;
  HttpRequest* _shutdown_request = nullptr;

  State _state = State::none;  // as the sidecar last acknowledged it
  std::optional<State> _state_in_flight;
  int64_t _state_retry_at = 0;
  int64_t _next_health_at = 0;
  int _wanted_players = 0;
  std::optional<int> _labelled_players;
  std::optional<int> _label_in_flight;
  int64_t _label_retry_at = 0;
  bool _draining = false;
  bool _shutdown_sent = false;
  std::function<void()> _shutdown_done;

  bool _state_failing = false;
  bool _health_failing = false;
  bool _label_failing = false;
};
