#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/node.h"
#include "platform/core/signal.h"
#include "sdk/quova_lobby_panel_face.h"
#include "sdk/quova_room_protocol.h"

class PacketTransport;
class QuovaManagedLobbySession;

// The game's one door to play together, the global node "QuovaRoomSession". It owns the lobby
// session and the lobby panel; when the lobby session hands it an allocation it connects to the
// room server (ENet natively, WebSocket in a browser page), says hello and, once joined, carries
// the game's actions and state. It calls the main scene's hooks quova_online_capture,
// quova_online_apply and quova_online_action by name when the scene offers them, with their
// arguments in one array: capture gets none and answers the state object, apply gets
// [state], action gets [action, sender's player id as text].
class QuovaRoomSession : public Node {
 public:
  static constexpr const char* NODE_NAME = "QuovaRoomSession";
  // Beyond the join limit, so a handshake that never completes ends with the join limit's text.
  static constexpr int HANDSHAKE_GRACE_MS = 5000;
  // The client's half of the room protocol, in the session's units.
  static constexpr double JOIN_TIMEOUT_SECONDS = room_protocol::CLIENT_JOIN_TIMEOUT_MS / 1000.0;
  static constexpr double SILENCE_TIMEOUT_SECONDS =
      room_protocol::CLIENT_SILENCE_TIMEOUT_MS / 1000.0;
  static constexpr double PING_SECONDS = room_protocol::PING_INTERVAL_MS / 1000.0;
  static constexpr double CAPTURE_SECONDS = room_protocol::STATE_INTERVAL_MS / 1000.0;
  static constexpr int PACKETS_PER_FRAME = room_protocol::CLIENT_PACKETS_PER_FRAME;
  static constexpr std::size_t MAX_PACKET_BYTES = room_protocol::MAX_PACKET_BYTES;
  static constexpr std::size_t MAX_ACTION_BYTES = room_protocol::MAX_ACTION_PACKET_BYTES;
  static constexpr std::size_t WEBSOCKET_BUFFER_BYTES = 1048576;
  static constexpr int WEBSOCKET_QUEUED_PACKETS = 64;
  static constexpr std::size_t MAX_STATUS_CHARS = 300;
  // Well over the server's action pace: it reads a frame's packets at one instant (30 frames a
  // second), so two actions must never reach it within one of its frames.
  static constexpr double ACTION_SPACING_SECONDS = 0.1;
  // Acts waiting their turn; a player cannot press faster than the queue drains for long.
  static constexpr std::size_t MAX_QUEUED_ACTIONS = 32;

  // Without a panel factory the session works without a panel (a run that draws nothing).
  explicit QuovaRoomSession(QuovaLobbyPanelFactory panel_factory = {});
  ~QuovaRoomSession() override;

  // The game's calls.
  bool is_active() const { return _active; }
  bool is_host() const { return _active && _host; }
  std::string local_player_id() const { return _id; }
  // A copy of the roster: objects with "id" and "name".
  Json get_players() const;
  // How a guest's action may wait for its turn on the wire. The server ignores an action that
  // follows the same player's previous one too soon, so the session spaces them itself.
  enum class ActionKind {
    act,          // queued: every one reaches the host, in order
    latest_only,  // a position or the like: a newer one replaces one still waiting
  };
  // Ignored when not joined. The host's own action goes straight to its action hook.
  void send_action(const Json& action, ActionKind kind = ActionKind::act);
  // Closes the connection and gives up the website lobby and allocation.
  void leave_room();
  void leave() { leave_room(); }

  // Parts, for the program and tests; null while standing down.
  QuovaManagedLobbySession* managed() const { return _managed; }
  QuovaLobbyPanelFace* panel() const { return _panel; }
  bool is_standing_down() const { return _standing_down; }
  bool has_connection() const { return _peer != nullptr; }
  const std::string& protocol() const { return _protocol; }

  Signal<bool> session_started;  // host
  Signal<> session_ended;
  Signal<Json> roster_changed;  // players

  void ready() override;
  void process(double delta) override;
  void exit_tree() override;

 private:
  void _on_admission_ready(const Json& allocation);
  void _on_lobby_changed(const Json& lobby);
  bool _open_connection(const Json& server, std::string& failure);
  void _read_packets();
  void _handle_packet(const Json& packet);
  void _take_roster(const Json& players);
  void _show_room_on_panel();
  void _send_packet(const Json& packet, bool is_action);
  void _send_text(const std::string& text, bool is_action);
  void _pump_actions();
  void _close_connection();
  void _fail(std::string_view text);
  void _report(std::string_view text);
  Node* _main_scene() const;

  QuovaLobbyPanelFactory _panel_factory;
  QuovaManagedLobbySession* _managed = nullptr;
  QuovaLobbyPanelFace* _panel = nullptr;
  std::unique_ptr<PacketTransport> _peer;
  bool _standing_down = false;
  bool _active = false;
  bool _host = false;
  std::string _id;
  std::string _host_id;  // as the server's "joined" and "roster" name it
  std::unique_ptr<Json> _players;
  bool _hello_sent = false;
  std::unique_ptr<Json> _admission;
  double _clock = 0.0;
  double _silence = 0.0;
  double _ping = 0.0;
  double _snapshot = 0.0;
  double _since_action = ACTION_SPACING_SECONDS;
  std::deque<std::string> _queued_acts;  // packet texts
  std::string _waiting_latest;           // "" when none
  std::string _protocol;
  uint64_t _flush_id = 0;
  // Bumped by every close, so a read loop notices a handler that closed or replaced the peer.
  uint64_t _connection_generation = 0;
};
