#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/node.h"
#include "platform/net/connector.h"
#include "sdk/quova_managed_environment.h"

class Clock;
class PacketTransport;
class QuovaDedicatedServer;
class QuovaFleetSidecar;
class QuovaServerAdmissionClient;
namespace room_protocol {
struct PacketReading;
}

// The headless room server: the main scene of the server process. At start it checks that the
// process belongs to this build, opens an ENet listener and a loopback WebSocket listener, and
// reports to the website's registry. Then it admits players verified by the website into rooms
// keyed by lobby id, relays the host's state to the guests and the guests' actions to the host,
// throws out connections that go silent or break the limits, and drains and exits when asked.
class QuovaRoomServer : public Node {
 public:
  static constexpr int64_t MAX_PACKET_BYTES = 262144;
  static constexpr int64_t MAX_ACTION_BYTES = 4096;
  static constexpr int64_t MAX_HELLO_BYTES = 16384;
  static constexpr int64_t ADMISSION_TIMEOUT_MS = 15000;
  static constexpr int64_t SESSION_TIMEOUT_MS = 45000;
  static constexpr int64_t DROP_DELAY_MS = 250;
  static constexpr int64_t RATE_WINDOW_MS = 1000;
  static constexpr int64_t RATE_MAX_PACKETS = 90;
  static constexpr int64_t RATE_MAX_BYTES = 20 * MAX_PACKET_BYTES;
  static constexpr int64_t STATE_PACE_MS = 66;
  static constexpr int64_t ACTION_PACE_MS = 25;
  static constexpr int PACKETS_PER_FRAME = 128;
  static constexpr double DRAIN_GRACE_SECONDS = 8.0;
  static constexpr double SHUTDOWN_DELAY_SECONDS = 1.0;
  static constexpr int MAX_FPS = 30;
  // Between frames packets are relayed as they come, but gathered this long after each relay:
  // under load one wake-up carries many packets (the cost of a relay is mostly its wake-up),
  // and no packet waits longer than this.
  static constexpr int64_t RELAY_GATHER_USEC = 2000;
  static constexpr int EXTRA_PEERS = 8;
  // Past capacity + EXTRA_PEERS, newcomers still get this long to say hello, up to this many more.
  static constexpr int64_t HELLO_GRACE_MS = 2000;
  static constexpr int STRANGER_ROOM = 256;
  // How long a client's packets may be held on their way and then arrive together (a reliable
  // link's retransmission, a stalled send window, a late read) without breaking the pace rules:
  // one rate window, which bounds the bursts that this lets through.
  static constexpr int64_t PACE_SLACK_MS = RATE_WINDOW_MS;
  static constexpr int START_FAILED_EXIT_CODE = 2;

  struct Listeners {
    std::unique_ptr<PacketTransport> enet;
    std::unique_ptr<PacketTransport> websocket;
  };
  // Where the two listeners open, for these settings.
  static Endpoint enet_endpoint(const managed_environment::Settings& settings);
  static Endpoint websocket_endpoint(const managed_environment::Settings& settings);

  // Reads the process environment and the tree's project settings at start.
  QuovaRoomServer();
  // Everything given: for tests and tools that run several servers in one process.
  // Settings given: for tests and tools that run several servers in one process. The listeners
  // open through the tree's connector either way.
  QuovaRoomServer(managed_environment::Settings settings, managed_environment::BuildIdentity build);
  ~QuovaRoomServer() override;

  // reason: what asked for it, for the operator's log line.
  void begin_drain(std::string_view reason = "requested");
  void stop_server();

  bool is_running() const { return _running; }
  bool is_draining() const { return _draining; }
  const managed_environment::Settings& settings() const { return _settings; }
  // Admitted connections, those awaiting a drop included.
  int session_count() const;
  int connection_count() const;
  int room_count() const;
  QuovaServerAdmissionClient* admission() const { return _admission; }
  QuovaDedicatedServer* registry() const { return _registry; }
  // Null outside a fleet (no sidecar port in the settings).
  QuovaFleetSidecar* fleet_sidecar() const { return _fleet; }

  void ready() override;
  void process(double delta) override;
  void exit_tree() override;

  struct Connection;
  struct Room;

 private:
  // Start-up.
  bool _start();
  void _fail_start(std::string_view message);
  bool _open_listeners();
  void _route_listener(PacketTransport& transport, const std::string& name);

  // Per frame.
  int64_t _now() const;
  void _read_packets(PacketTransport* transport, const std::string& name);
  void _sweep_connections();
  void _check_drain_file();
  void _advance_drain(double delta);
  void _exit_drained();

  // Connections and packets.
  void _on_connected(const std::string& transport, int peer);
  void _on_disconnected(const std::string& transport, int peer);
  void _flush_listeners();
  void _handle_packet(const std::string& key, const std::string& bytes);
  bool _within_rate(Connection& c, std::size_t bytes);
  void _handle_hello(const std::string& key, Connection& c, const Json& hello);
  void _handle_admitted_packet(const std::string& key, Connection& c,
                               const room_protocol::PacketReading& packet, std::size_t bytes);
  void _handle_state(const std::string& key, Connection& c, Room& room, bool passes);
  void _handle_action(const std::string& key, Connection& c, Room& room, bool passes,
                      std::size_t bytes);
  int64_t _open_connections() const;
  int64_t _held_places() const;
  void _close_silent_strangers();
  void _write_tally();

  // Admission.
  void _on_admission_accepted(int64_t request, const Json& claims);
  void _on_admission_rejected(int64_t request, const std::string& reason);
  std::string _admission_refusal(const std::string& key, int64_t request, const Json& claims,
                                 bool& usable);
  bool _account_admitted(int64_t account_id) const;
  void _admit(const std::string& key, Connection& c, const Json& claims);

  // Sending, refusing, leaving.
  void _send(const std::string& key, const Json& packet);
  void _send_text(const std::string& key, const std::string& text);
  void _send_room(const Room& room, const Json& packet, const std::string& except = "");
  void _send_room_text(const Room& room, const std::string& text, const std::string& except);
  void _send_roster(const Room& room);
  Json _roster(const Room& room) const;
  int64_t _player_id(const std::string& key) const;
  void _refuse(const std::string& key, std::string_view text);
  void _schedule_drop(const std::string& key);
  bool _awaiting_drop(const std::string& key) const;
  void _departure(const std::string& key);
  void _end_room(const std::string& lobby_id, std::string_view text);
  void _drop(const std::string& key);
  PacketTransport* _transport_of(const Connection& c) const;

  managed_environment::Settings _settings;
  managed_environment::BuildIdentity _build;
  bool _settings_given = false;

  Listeners _listeners;
  QuovaServerAdmissionClient* _admission = nullptr;
  QuovaDedicatedServer* _registry = nullptr;
  QuovaFleetSidecar* _fleet = nullptr;

  // The connection, room, pending-admission and pending-drop tables.
  struct Tables;
  std::unique_ptr<Tables> _t;
  int64_t _admission_counter = 0;
  int64_t _player_counter = 0;
  bool _running = false;
  bool _draining = false;
  double _drain_clock = 0.0;
  double _shutdown_clock = -1.0;
  // The time of this frame's packet reading and of the previous frame's: the packets read now
  // arrived between the two.
  int64_t _read_at = 0;
  int64_t _previous_read_at = 0;
};
