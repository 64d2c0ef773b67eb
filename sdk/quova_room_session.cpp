/*
 * Runs one player's side of an online room, from the allocation handed over by the lobby session
 * to the end of the connection. An allocation opens a peer; process() polls it, sends the hello
 * once the link is up and reads packets, of which "joined" makes the session active. From then on
 * the same frame step paces actions and pings and, on the host, captures and sends the state.
 * Handlers, hooks and failed sends can close the connection in the middle of a step, so the code
 * looks at _peer, _active or _connection_generation again after them.
 */
#include "sdk/quova_room_session.h"

#include <utility>

#include "platform/core/build_environment.h"
#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/text.h"
#include "platform/net/connector.h"
#include "platform/net/packet_transport.h"
#include "sdk/quova_managed_lobby_session.h"
#include "sdk/quova_room_protocol.h"

namespace {

constexpr std::string_view TEXT_CONNECTED = "Connected. Share your room code to invite friends.";
constexpr std::string_view TEXT_NO_BROWSER_ADDRESS =
    "The browser room address is missing. Rebuild this game through Loomwright.";
constexpr std::string_view TEXT_PAGE_WITHOUT_ROOMS =
    "Online rooms are off in this page. To play online on this computer, run "
    "scripts/play --web --online.";
constexpr std::string_view TEXT_CANNOT_CONNECT = "Could not connect to the room. Please try again.";
constexpr std::string_view TEXT_CONNECTION_ENDED =
    "The room connection ended. Open Rooms to rejoin.";
constexpr std::string_view TEXT_STOPPED_RESPONDING =
    "The room stopped responding. Open Rooms and try again.";
constexpr std::string_view TEXT_CANNOT_SEND =
    "Could not send to the room. Open Rooms and try again.";

// Frame seconds are summed, so six frames of 1/60 s may land a hair under 0.1 s.
constexpr double CLOCK_SLACK = 1e-9;

// The room server scene's names: its node name and the scene the server program registers.
bool is_room_server_scene(std::string_view scene) {
  return scene == "QuovaRoomServer" || scene == "res://room_server";
}

// The browser room address of an allocation's server record.
std::string browser_address(const Json& server) {
  // The allocation's own address goes before the built-in one, and websocket_endpoint before
  // web_endpoint. The form of the address is not looked at here; _open_connection() checks its
  // scheme.
  if (json_has(server, "websocket_endpoint"))
    return json_text_or_whole(server, "websocket_endpoint");
  if (json_has(server, "web_endpoint")) return json_text_or_whole(server, "web_endpoint");
  return std::string(BuildEnvironment::MULTIPLAYER_WS_URL);
}

}  // namespace

QuovaRoomSession::QuovaRoomSession(QuovaLobbyPanelFactory panel_factory)
    : Node(NODE_NAME),
      _panel_factory(std::move(panel_factory)),
      _players(std::make_unique<Json>(Json::array())),
      _admission(std::make_unique<Json>(Json::object())) {}

QuovaRoomSession::~QuovaRoomSession() = default;

void QuovaRoomSession::ready() {
  set_process_mode(ProcessMode::always);
  SceneTree* t = tree();
  const ProjectSettings& project = t->settings();
  std::string main_scene = project.get_string(settings::MAIN_SCENE);
  std::string game_key = room_protocol::game_key(project);
  // The session stands down in the room server's own process and in a game without a key. It
  // returns before the children, the frame flush and the methods called by name exist, so _managed
  // and _panel stay null and leave_room(), _report() and _fail() test for that.
  if (t->features().dedicated_server || is_room_server_scene(main_scene) || game_key.empty()) {
    _standing_down = true;
    return;
  }
  _protocol = room_protocol::protocol_string(project);
  int64_t capacity = project.get_int(settings::MAX_PLAYERS, 4);

  _managed = emplace_child<QuovaManagedLobbySession>();
  _managed->configure(game_key, _protocol, capacity);
  _managed->admission_ready.connect(this, &QuovaRoomSession::_on_admission_ready);
  _managed->lobby_changed.connect(this, &QuovaRoomSession::_on_lobby_changed);

  if (_panel_factory) {
    std::unique_ptr<QuovaLobbyPanelFace> made = _panel_factory();
    if (made) {
      // The node tree takes ownership of the panel here, and _panel is only a borrowed pointer to
      // it.
      _panel = static_cast<QuovaLobbyPanelFace*>(add_child(std::move(made)));
      _panel->configure(_managed);
      _panel->leaving.connect(this, &QuovaRoomSession::leave_room);
      // A page reaches rooms only through the site's secure address; one served plainly (a
      // local build for the plain stand-in site) would only fail at the first join.
      if (t->features().browser_page &&
          !starts_with(BuildEnvironment::WEBSITE_BASE_URL, "https://"))
        _panel->set_unavailable(std::string(TEXT_PAGE_WITHOUT_ROOMS));
    }
  }
  // The lambda looks up _peer each time it runs, so one registration serves every later connection
  // and does nothing between them. It captures this, so exit_tree() has to remove it.
  _flush_id = t->add_frame_flush(this, [this] {
    if (_peer) _peer->flush();
  });
  // The cloud save's restore leaves any room first; it calls this by name.
  register_method("leave_room", [this](const Json&) {
    leave_room();
    return Json();
  });
  // What a test driving the program sees of the room.
  register_method("automation_state", [this](const Json&) {
    // "connected" only says that a peer exists. It is already true during the handshake and the
    // wait for "joined", while "active" is still false.
    return Json{{"active", _active},
                {"host", is_host()},
                {"player_id", _id},
                {"players", *_players},
                {"connected", _peer != nullptr},
                {"room_code", json_string(_managed->current_lobby(), "room_code")}};
  });
}

void QuovaRoomSession::exit_tree() {
  // Quietly: the program is ending or the node is going away.
  if (_peer) _peer->close();
  _peer.reset();
  _active = false;
  _host = false;
  // An id of 0 means that no flush is registered, as after standing down.
  if (_flush_id != 0 && tree()) tree()->remove_frame_flush(_flush_id);
  _flush_id = 0;
}

Json QuovaRoomSession::get_players() const {
  return *_players;
}

Node* QuovaRoomSession::_main_scene() const {
  return tree() ? tree()->current_scene() : nullptr;
}

// A host's action skips the wire, the size limit and the spacing, and its hook has run by the time
// this returns. A guest's action becomes packet text at once, so later changes to the caller's
// value do not reach it. One larger than MAX_ACTION_BYTES ends the session through _fail().
void QuovaRoomSession::send_action(const Json& action, ActionKind kind) {
  if (!_active) return;
  if (_host) {
    Node* scene = _main_scene();
    if (scene && scene->has_method("quova_online_action")) {
      (void)scene->call("quova_online_action", Json::array({action, _id}));  // returns nothing
    }
    return;
  }
  std::string text = room_protocol::packet_text(room_protocol::action(action));
  if (text.size() > MAX_ACTION_BYTES) {
    _fail(room_protocol::TEXT_STATE_TOO_LARGE);
    return;
  }
  // A newer latest_only text overwrites the one still waiting, while acts line up. With 32 acts
  // already waiting a further one is dropped, and those in the queue keep their places.
  if (kind == ActionKind::latest_only) {
    _waiting_latest = std::move(text);
  } else if (_queued_acts.size() < MAX_QUEUED_ACTIONS) {
    _queued_acts.push_back(std::move(text));
  }
  _pump_actions();
}

// Sends at most one text a call, acts before the latest_only one. If acts A and B are waiting and
// positions P1 and then P2 come in, A, B and P2 go out in three turns about 0.1 s apart, and P1 is
// never sent. The call from send_action() lets an action after a pause go at once; the one from
// process() drains the rest.
void QuovaRoomSession::_pump_actions() {
  if (!_peer || !_active || _peer->status() != LinkStatus::connected) return;
  if (_since_action + CLOCK_SLACK < ACTION_SPACING_SECONDS) return;
  std::string text;
  if (!_queued_acts.empty()) {
    text = std::move(_queued_acts.front());
    _queued_acts.pop_front();
  } else if (!_waiting_latest.empty()) {
    text = std::exchange(_waiting_latest, std::string());
  } else {
    return;
  }
  // The spacing restarts before the send, not after it. A failed send runs _close_connection(),
  // which sets _since_action to a full interval for the next room, and a later reset here would
  // undo that.
  _since_action = 0.0;
  _send_text(text, true);
}

void QuovaRoomSession::leave_room() {
  // The connection goes first, so a lobby_changed raised by cancel() finds no peer and does not
  // close a second time.
  _close_connection();
  if (_managed) _managed->cancel();
}

void QuovaRoomSession::_report(std::string_view text) {
  // Room messages go out on the lobby session's own status signal, so its listeners get both kinds
  // in one stream.
  if (_managed) _managed->status_changed.emit(std::string(utf8_prefix(text, MAX_STATUS_CHARS)));
}

// Leaves first and reports afterwards, so the reason follows any status that leaving may raise. On
// return the connection and the queues are gone, so a caller must stop or check _peer again.
void QuovaRoomSession::_fail(std::string_view text) {
  // The text may live in a packet the close drops.
  std::string kept(utf8_prefix(text, MAX_STATUS_CHARS));
  leave_room();
  _report(kept);
  if (_panel) _panel->show_panel();
}

// May be called with no peer, as before a first admission, and then only resets the fields.
// session_ended is emitted only if "joined" had been reached. It comes last, so a handler sees an
// inactive session with an empty roster, and nothing it starts is wiped by this call.
void QuovaRoomSession::_close_connection() {
  bool was_joined = _active;
  _active = false;
  _host = false;
  _id.clear();
  _host_id.clear();
  *_players = Json::array();
  // _active is already false here, so the panel is given an empty room.
  if (was_joined) _show_room_on_panel();
  ++_connection_generation;
  if (_peer) {
    _peer->close();
    _peer.reset();
  }
  *_admission = Json::object();
  _hello_sent = false;
  _queued_acts.clear();
  _waiting_latest.clear();
  // A full interval counts as passed, so the first action in the next room does not wait.
  _since_action = ACTION_SPACING_SECONDS;
  if (was_joined) session_ended.emit();
}

void QuovaRoomSession::_on_lobby_changed(const Json& lobby) {
  // An empty object and a value that is not an object both mean that the lobby is gone. A lobby
  // with content leaves the connection alone.
  bool empty = !lobby.is_object() || lobby.empty();
  if (empty && _peer) _close_connection();
}

void QuovaRoomSession::_on_admission_ready(const Json& allocation) {
  // This has to come before _admission is filled, because closing empties _admission too.
  _close_connection();
  *_admission = allocation.is_object() ? allocation : Json::object();
  Json server = json_object(*_admission, "server");
  std::string failure;
  if (!_open_connection(server, failure)) {
    _fail(failure);
    return;
  }
  _hello_sent = false;
  // _clock runs from here against the join limit, which therefore covers the handshake as well.
  _clock = 0.0;
  _silence = 0.0;
  _ping = 0.0;
  _snapshot = 0.0;
}

// On failure it fills in the reason, returns false and leaves _peer as it was. Success means only
// that a transport exists; process() waits for it to report connected before anything is sent.
bool QuovaRoomSession::_open_connection(const Json& server, std::string& failure) {
  Endpoint endpoint;
  if (tree()->features().browser_page) {
    std::string address = browser_address(server);
    if (!starts_with(address, "wss://")) {
      failure = TEXT_NO_BROWSER_ADDRESS;
      return false;
    }
    endpoint.kind = TransportKind::websocket;
    endpoint.url = address;
    endpoint.subprotocol = _protocol;
    endpoint.limits.max_packet_bytes = WEBSOCKET_BUFFER_BYTES;
    endpoint.limits.max_queued_bytes = WEBSOCKET_BUFFER_BYTES;
    endpoint.limits.max_queued_packets = WEBSOCKET_QUEUED_PACKETS;
  } else {
    room_protocol::EndpointReading reading =
        room_protocol::read_enet_endpoint(json_text_or_whole(server, "endpoint"));
    if (!reading.ok()) {
      failure = reading.failure;
      return false;
    }
    endpoint.kind = TransportKind::enet;
    endpoint.host = reading.endpoint.host;
    endpoint.port = reading.endpoint.port;
  }
  // The session's own join limit covers connecting and waiting for "joined" together, so the
  // transport must not give up on the handshake before it.
  endpoint.limits.handshake_timeout_ms =
      static_cast<int>(room_protocol::CLIENT_JOIN_TIMEOUT_MS) + HANDSHAKE_GRACE_MS;
  Connector* connector = tree()->connector();
  if (!connector) {
    failure = TEXT_CANNOT_CONNECT;
    return false;
  }
  Result<std::unique_ptr<PacketTransport>> opened = connector->connect(endpoint);
  if (!opened.ok() || !opened.value()) {
    failure = TEXT_CANNOT_CONNECT;
    return false;
  }
  _peer = std::move(opened.value());
  return true;
}

void QuovaRoomSession::process(double delta) {
  if (!_peer) return;
  _peer->poll();
  if (!_peer) return;
  _clock += delta;
  _silence += delta;
  LinkStatus status = _peer->status();
  if (status == LinkStatus::disconnected) {
    _fail(TEXT_CONNECTION_ENDED);
    return;
  }
  if (status == LinkStatus::connected && !_hello_sent) {
    Json ticket = json_object(*_admission, "ticket");
    Json hello = room_protocol::hello(_protocol, json_text_or_whole(ticket, "ticket"),
                                      json_text_or_whole(*_admission, "allocation_id"),
                                      json_text_or_whole(*_admission, "allocation_token"));
    // Marked as sent, and the admission emptied, before the send: the hello goes out once for each
    // connection and the session does not keep the credentials. The local hello already holds its
    // own values.
    _hello_sent = true;
    *_admission = Json::object();
    _send_packet(hello, false);
    if (!_peer) return;
  }
  // Before "joined" the whole time since the attempt began counts, so a notice arriving meanwhile
  // does not extend the limit. Afterwards only silence counts, and a long game is not ended by
  // _clock.
  if ((!_active && _clock > JOIN_TIMEOUT_SECONDS) ||
      (_active && _silence > SILENCE_TIMEOUT_SECONDS)) {
    _fail(TEXT_STOPPED_RESPONDING);
    return;
  }
  _read_packets();
  // A "joined" read just above lets actions, pings and captures start in this same frame.
  if (!_peer || !_active) return;
  _since_action += delta;
  _pump_actions();
  if (!_peer || !_active) return;

  _ping += delta;
  if (_ping + CLOCK_SLACK >= PING_SECONDS) {
    _ping = 0.0;
    _send_packet(room_protocol::ping(), false);
    if (!_peer || !_active) return;
  }
  if (!_host) return;
  _snapshot += delta;
  if (_snapshot + CLOCK_SLACK < CAPTURE_SECONDS) return;
  // Set to zero, not reduced by one interval: a frame three intervals long gives one capture, not
  // three in a row.
  _snapshot = 0.0;
  Node* scene = _main_scene();
  if (!scene || !scene->has_method("quova_online_capture")) return;
  Json state = scene->call("quova_online_capture");
  // The capture hook is game code and may have left the room, so the peer is checked again. An
  // answer that is not an object skips this interval's state.
  if (!state.is_object() || !_peer) return;
  _send_text(room_protocol::state_text(state), false);
}

// Packets beyond the frame's limit wait for the next frame, and a skipped packet uses up a turn
// too. The generation is compared because a handler may close the peer and open another: _peer
// would then be set again, and this loop would go on reading from the new connection.
void QuovaRoomSession::_read_packets() {
  uint64_t generation = _connection_generation;
  for (int i = 0; i < PACKETS_PER_FRAME; ++i) {
    if (!_peer || generation != _connection_generation) return;
    std::optional<Packet> packet = _peer->take_packet();
    if (!packet) return;
    if (packet->peer_id != SERVER_PEER_ID || packet->data.size() > MAX_PACKET_BYTES) continue;
    std::optional<Json> record = room_protocol::parse_packet(packet->data);
    if (!record) continue;
    // Only a packet that parses as a record holds off the silence timeout; an oversized or
    // unreadable one does not.
    _silence = 0.0;
    _handle_packet(*record);
  }
}

// The role decides what is applied: guests take "state" and the host takes "action". The opposite
// pairings are dropped, and so are unknown types.
void QuovaRoomSession::_handle_packet(const Json& packet) {
  std::string type = room_protocol::packet_type(packet);
  if (type == "joined") {
    _id = json_text_or_whole(packet, "player_id");
    _host = json_bool(packet, "is_host");
    // Set before _take_roster(), which refreshes the panel; with _active still false the panel
    // would be shown an empty room.
    _active = true;
    // When the packet names no host, a host uses its own id and a guest keeps an empty one until a
    // roster packet brings it.
    _host_id = json_has(packet, "host_id") ? json_text_or_whole(packet, "host_id")
               : _host                     ? _id
                                           : std::string();
    _take_roster(json_array(packet, "players"));
    uint64_t generation = _connection_generation;
    session_started.emit(_host);
    if (generation != _connection_generation) return;  // a handler left the room
    // The host made the room: its card shows it (the code to share, who is in it) as the
    // confirmation. A guest goes straight to the shared town.
    if (_panel) {
      if (_host) {
        _panel->show_panel();
      } else {
        _panel->hide_panel();
      }
    }
    _report(TEXT_CONNECTED);
  } else if (type == "roster") {
    if (json_has(packet, "host_id")) _host_id = json_text_or_whole(packet, "host_id");
    _take_roster(json_array(packet, "players"));
  } else if (type == "state") {
    if (!_active || _host) return;
    Json state = json_object(packet, "state");
    if (!packet.contains("state") || !packet["state"].is_object()) return;
    Node* scene = _main_scene();
    if (scene && scene->has_method("quova_online_apply")) {
      (void)scene->call("quova_online_apply", Json::array({std::move(state)}));  // returns nothing
    }
  } else if (type == "action") {
    if (!_active || !_host) return;
    if (!packet.contains("action") || !packet["action"].is_object()) return;
    std::string sender = json_text_or_whole(packet, "player_id");
    Node* scene = _main_scene();
    if (scene && scene->has_method("quova_online_action")) {
      (void)scene->call("quova_online_action",
                        Json::array({packet["action"], sender}));  // returns nothing
    }
  } else if (type == "error" || type == "ended") {
    _fail(room_protocol::end_message(packet));
  } else if (type == "notice") {
    _report(json_text_or_whole(packet, "text"));
  }
}

// Copies only "id" and "name", so other fields of the packet reach neither the game nor the panel.
// An entry that is not an object is skipped: [{"id":"7"}, 5] becomes one player with id "7" and
// the name "Player". Anything but an array gives an empty roster.
void QuovaRoomSession::_take_roster(const Json& players) {
  Json roster = Json::array();
  if (players.is_array()) {
    for (const Json& entry : players) {
      if (!entry.is_object()) continue;
      std::string name = json_has(entry, "name") ? json_text_or_whole(entry, "name") : "Player";
      roster.push_back(Json{{"id", json_text_or_whole(entry, "id")}, {"name", name}});
    }
  }
  *_players = roster;
  _show_room_on_panel();
  // The local copy is emitted, so a handler that leaves the room and clears *_players does not
  // change the list being delivered.
  roster_changed.emit(roster);
}

void QuovaRoomSession::_show_room_on_panel() {
  if (!_panel) return;
  if (!_active) {
    _panel->set_room(Json::object());
    return;
  }
  const Json& lobby = _managed->current_lobby();
  // The lobby's own limit comes first; the configured one fills in when the lobby has none.
  int64_t capacity = json_int(lobby, "max_players", _managed->max_players());
  _panel->set_room({{"room_code", json_text_or_whole(lobby, "room_code")},
                    {"players", *_players},
                    {"host_id", _host_id},
                    {"local_id", _id},
                    {"max_players", capacity}});
}

void QuovaRoomSession::_send_packet(const Json& packet, bool is_action) {
  if (!_peer || _peer->status() != LinkStatus::connected) return;
  _send_text(room_protocol::packet_text(packet), is_action);
}

// Text for a link that is not connected is dropped without an error. Text over its limit and a
// refused send both end the session through _fail(), so callers that go on must check _peer
// afterwards.
void QuovaRoomSession::_send_text(const std::string& text, bool is_action) {
  if (!_peer || _peer->status() != LinkStatus::connected) return;
  std::size_t limit = is_action ? MAX_ACTION_BYTES : MAX_PACKET_BYTES;
  if (text.size() > limit) {
    _fail(room_protocol::TEXT_STATE_TOO_LARGE);
    return;
  }
  if (_peer->send(SERVER_PEER_ID, text, 0, Delivery::reliable) != Error::ok) {
    _fail(TEXT_CANNOT_SEND);
  }
}
