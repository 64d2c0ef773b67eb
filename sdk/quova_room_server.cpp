// The room server's start-up, frame, drain and stop. Connections, packets, admissions and rooms
// are in quova_room_server_rooms.cpp.
#include "sdk/quova_room_server.h"

#include "platform/core/clock.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/termination.h"
#include "platform/net/packet_transport.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_fleet_sidecar.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_room_server_tables.h"
#include "sdk/quova_server_admission_client.h"

namespace {

constexpr int TICK_RATE = 30;
constexpr int SNAPSHOT_RATE = 10;
// 1 MiB, which is four packets of room_protocol::MAX_PACKET_BYTES (4 * 262144 = 1048576).
constexpr std::size_t WEBSOCKET_BUFFER_BYTES = 1048576;
constexpr int WEBSOCKET_QUEUED_PACKETS = 128;
constexpr int WEBSOCKET_HANDSHAKE_MS = 10000;
constexpr int WEBSOCKET_MAX_PEERS = 1024;
constexpr int STRANGER_SHARE = 16;
// Half of STRANGER_SHARE: one address can hold 8 of the 16 places, so a single address cannot use
// up the whole share.
constexpr int STRANGER_SHARE_PER_ADDRESS = 8;

// Connections that have not said a valid hello get a share of their own beside the players'
// places, so held connections cannot fill the listener.
void share_for_strangers(Endpoint& e) {
  e.limits.max_unadmitted_peers = STRANGER_SHARE;
  e.limits.max_unadmitted_per_address = STRANGER_SHARE_PER_ADDRESS;
}

}  // namespace

QuovaRoomServer::QuovaRoomServer() : Node("QuovaRoomServer"), _t(std::make_unique<Tables>()) {}

// With the settings given here, ready() skips reading the project settings and the process
// environment.
QuovaRoomServer::QuovaRoomServer(managed_environment::Settings settings,
                                 managed_environment::BuildIdentity build)
    : Node("QuovaRoomServer"),
      _settings(std::move(settings)),
      _build(build),
      _settings_given(true),
      _t(std::make_unique<Tables>()) {}

QuovaRoomServer::~QuovaRoomServer() {
  stop_server();
}

int QuovaRoomServer::connection_count() const {
  return static_cast<int>(_t->connections.size());
}

int QuovaRoomServer::room_count() const {
  return static_cast<int>(_t->rooms.size());
}

// Needs the node to be in a tree, since the time comes from the tree's clock.
int64_t QuovaRoomServer::_now() const {
  return tree()->clock().ticks_msec();
}

Endpoint QuovaRoomServer::enet_endpoint(const managed_environment::Settings& settings) {
  Endpoint e;
  e.kind = TransportKind::enet;
  e.host = std::string("*");  // a move: GCC 12 misreads a literal assignment here
  e.port = static_cast<int>(settings.native_port);
  e.channels = 1;
  // Room for the configured players plus EXTRA_PEERS, so connections beyond the capacity can still
  // be taken. The WebSocket listener has a fixed limit instead.
  e.limits.max_peers = static_cast<int>(settings.capacity) + EXTRA_PEERS;
  share_for_strangers(e);
  return e;
}

Endpoint QuovaRoomServer::websocket_endpoint(const managed_environment::Settings& settings) {
  Endpoint e;
  e.kind = TransportKind::websocket;
  e.host = std::string(managed_environment::LOOPBACK);
  e.port = static_cast<int>(settings.web_port);
  e.subprotocol = settings.protocol;
  e.limits.max_packet_bytes = WEBSOCKET_BUFFER_BYTES;
  e.limits.max_queued_bytes = WEBSOCKET_BUFFER_BYTES;
  e.limits.max_queued_packets = WEBSOCKET_QUEUED_PACKETS;
  e.limits.handshake_timeout_ms = WEBSOCKET_HANDSHAKE_MS;
  e.limits.max_peers = WEBSOCKET_MAX_PEERS;
  share_for_strangers(e);
  return e;
}

void QuovaRoomServer::ready() {
  set_process_mode(ProcessMode::always);
  tree()->set_max_fps(MAX_FPS);
  tree()->set_traffic_gather_usec(RELAY_GATHER_USEC);
  if (!_settings_given) {
    _settings =
        managed_environment::read(tree()->settings(), managed_environment::process_environment());
    _build = managed_environment::this_build();
  }
  _start();
}

bool QuovaRoomServer::_start() {
  // An empty text means that the settings passed. The check comes before any child or listener
  // exists, so a refusal has little to undo.
  std::string failure = managed_environment::check(_settings, _build);
  if (!failure.empty()) {
    _fail_start(failure);
    for (const std::string& unmet : managed_environment::unmet_variables(_settings, _build)) {
      os::log_error("QUOVA_ROOM_SERVER | start-up | " + unmet);
    }
    return false;
  }
  Json options = managed_environment::options(_settings, TICK_RATE, SNAPSHOT_RATE);
  // Both admission handlers are connected before the listeners open, so no player can arrive while
  // an admission answer would have nowhere to go.
  _admission = emplace_child<QuovaServerAdmissionClient>("RoomAdmission");
  _admission->configure(options);
  _admission->admission_accepted.connect(this, &QuovaRoomServer::_on_admission_accepted);
  _admission->admission_rejected.connect(this, &QuovaRoomServer::_on_admission_rejected);
  if (!_open_listeners()) {
    _fail_start(managed_environment::TEXT_LISTENERS_FAILED);
    return false;
  }
  // The registry comes after the listeners, so a server that could not open its ports sends no
  // heartbeat.
  _registry = emplace_child<QuovaDedicatedServer>("ServerRegistry");
  _registry->configure(options);
  _registry->send_heartbeat();
  std::string line = "QUOVA_ROOM_SERVER | online | game=";
  for (const std::string& part :
       {_settings.game_key, std::string(" | protocol="), _settings.protocol, std::string(" | UDP="),
        std::to_string(_settings.native_port), std::string(" | WS="),
        std::to_string(_settings.web_port)}) {
    line += part;
  }
  os::log_info(line);
  // Without a usable port _fleet stays null, and the later steps that use it are skipped.
  if (QuovaFleetSidecar::usable_port(_settings.fleet_sidecar_port)) {
    _fleet = emplace_child<QuovaFleetSidecar>(static_cast<int>(_settings.fleet_sidecar_port));
  }
  return true;
}

void QuovaRoomServer::_fail_start(std::string_view message) {
  os::log_error(message);
  stop_server();
  tree()->quit(START_FAILED_EXIT_CODE);
}

bool QuovaRoomServer::_open_listeners() {
  Connector* connector = tree()->connector();
  if (!connector) return false;
  auto enet = connector->listen(enet_endpoint(_settings));
  if (!enet) return false;
  auto websocket = connector->listen(websocket_endpoint(_settings));
  // Both listeners open or neither does: the ENet one is closed again here, and _listeners is
  // filled only after both have succeeded.
  if (!websocket) {
    enet.value()->close();
    return false;
  }
  _listeners.enet = std::move(enet).value();
  _listeners.websocket = std::move(websocket).value();
  _route_listener(*_listeners.enet, "enet");
  _route_listener(*_listeners.websocket, "websocket");
  // What the frame's packet handling sends leaves in the same frame.
  tree()->add_frame_flush(this, [this] { _flush_listeners(); });
  // Packets that arrive while the frame cap sleeps are relayed then, not a frame later.
  tree()->add_traffic_pump(
      this,
      [this](std::vector<int>& handles) {
        // stop_server() resets the listeners but does not remove this callback, hence the null
        // checks.
        if (_listeners.enet) _listeners.enet->wait_handles(handles);
        if (_listeners.websocket) _listeners.websocket->wait_handles(handles);
      },
      [this] {
        // Handling a connection or packet can stop the server, which resets the listeners, so
        // _running is tested again before each step. While it is true, both pointers are set.
        if (_running) _listeners.enet->poll();
        if (_running) _listeners.websocket->poll();
        if (_running) _read_packets(_listeners.enet.get(), "enet");
        if (_running) _read_packets(_listeners.websocket.get(), "websocket");
        _flush_listeners();
      });
  // Set last, because process() uses both listeners without a null check once this is true.
  _running = true;
  // Both times start at the opening, so the first frame measures its gap from here and not from
  // zero.
  _read_at = _previous_read_at = _now();
  return true;
}

void QuovaRoomServer::_flush_listeners() {
  if (_listeners.enet) _listeners.enet->flush();
  if (_listeners.websocket) _listeners.websocket->flush();
}

void QuovaRoomServer::_route_listener(PacketTransport& transport, const std::string& name) {
  // The name is captured by value because the handler outlives this call. It tells apart peers of
  // the two transports that have the same number.
  transport.peer_connected.connect(this, [this, name](int peer) { _on_connected(name, peer); });
  transport.peer_disconnected.connect(
      this, [this, name](int peer, DisconnectReason) { _on_disconnected(name, peer); });
}

void QuovaRoomServer::process(double delta) {
  if (!_running) return;
  _listeners.enet->poll();
  _listeners.websocket->poll();
  // The old time has to move over before _read_at is overwritten. With frames read at 1000 and
  // 1033 ms, the pair becomes 1000 and 1033.
  _previous_read_at = _read_at;
  _read_at = _now();
  _read_packets(_listeners.enet.get(), "enet");
  _read_packets(_listeners.websocket.get(), "websocket");
  // The sweep follows the reading, so packets that arrived in this frame are handled before any
  // connection is judged silent.
  _sweep_connections();
  if (_registry) _registry->set_external_session_count(session_count());
  if (_fleet) _fleet->set_player_count(session_count());
  _check_drain_file();
  // Runs after the drain check, so a drain that starts in this frame already counts this frame's
  // delta.
  _advance_drain(delta);
  _write_tally();
}

void QuovaRoomServer::_write_tally() {
  if (auto line = _t->tally.take_line(_now())) os::log_info(*line);
}

void QuovaRoomServer::_read_packets(PacketTransport* transport, const std::string& name) {
  // _running is tested before transport is touched: when a packet stops the server, the loop ends,
  // and a following call with a null transport does nothing. Packets beyond PACKETS_PER_FRAME wait
  // for a later call.
  for (int i = 0; i < PACKETS_PER_FRAME && _running && transport->available_packets() > 0; ++i) {
    auto packet = transport->take_packet();
    if (!packet) break;
    // The connection key joins listener and peer number, so peer 5 is "enet:5" on one transport
    // and "websocket:5" on the other.
    _handle_packet(name + ":" + std::to_string(packet->peer_id), packet->data);
  }
}

void QuovaRoomServer::_sweep_connections() {
  _close_silent_strangers();
  int64_t now = _now();
  // The keys are copied first because dropping a connection changes the map, which would break a
  // loop running over it.
  std::vector<std::string> keys;
  keys.reserve(_t->connections.size());
  for (const auto& [key, c] : _t->connections) keys.push_back(key);
  for (const std::string& key : keys) {
    auto drop = _t->pending_drops.find(key);
    // A connection already due to be dropped only waits for its deadline; the continue keeps the
    // time-outs below from refusing it again.
    if (drop != _t->pending_drops.end()) {
      if (now >= drop->second) _drop(key);
      continue;
    }
    // Looked up afresh, since work on an earlier key may have removed this one.
    auto it = _t->connections.find(key);
    if (it == _t->connections.end()) continue;
    const Connection& c = it->second;
    // Admission is timed from the moment of joining, so sending packets does not extend it; an
    // admitted player is timed from last_seen.
    if (!c.admitted && now - c.joined >= ADMISSION_TIMEOUT_MS) {
      _refuse(key, room_protocol::TEXT_TIMED_OUT);
    } else if (c.admitted && now - c.last_seen >= SESSION_TIMEOUT_MS) {
      _refuse(key, room_protocol::TEXT_INTERRUPTED);
    }
  }
}

// The hosting service asks for a drain with a file; a supervisor's SIGTERM asks the same.
void QuovaRoomServer::_check_drain_file() {
  if (_draining) return;
  // The signal is checked before the file, so it is the logged reason when both are present.
  if (termination::requested()) {
    begin_drain("signal");
    return;
  }
  if (managed_environment::drain_file_present(_settings.drain_file)) begin_drain("drain file");
}

void QuovaRoomServer::_advance_drain(double delta) {
  if (!_draining) return;
  _drain_clock += delta;
  // A negative _shutdown_clock means that the rooms have not been ended yet. They end when the
  // last session has gone or the grace time is over, whichever comes first; setting the clock to
  // zero below makes this happen once.
  if (_shutdown_clock < 0.0 && (session_count() == 0 || _drain_clock >= DRAIN_GRACE_SECONDS)) {
    std::vector<std::string> lobbies;
    // The ids are copied because ending a room can remove it from the table.
    for (const auto& [lobby_id, room] : _t->rooms) lobbies.push_back(lobby_id);
    for (const std::string& lobby_id : lobbies) {
      _end_room(lobby_id, room_protocol::TEXT_UPDATING_ENDED);
    }
    _shutdown_clock = 0.0;
  }
  if (_shutdown_clock < 0.0) return;
  // The countdown includes the frame that ended the rooms, and the delay gives their closing
  // messages time to leave.
  _shutdown_clock += delta;
  if (_shutdown_clock >= SHUTDOWN_DELAY_SECONDS) {
    os::log_info("QUOVA_ROOM_SERVER | drain | done | exit=0");
    // Stopping clears _running, so process() returns at once from now on and the exit is not asked
    // for again while the sidecar's answer is awaited.
    stop_server();
    _exit_drained();
  }
}

// In a fleet the sidecar hears of the shutdown first; its answer (or its time-out) ends the run.
void QuovaRoomServer::_exit_drained() {
  if (!_fleet) {
    tree()->quit(0);
    return;
  }
  _fleet->shut_down([this] { tree()->quit(0); });
}

void QuovaRoomServer::begin_drain(std::string_view reason) {
  // The first reason wins; a later call neither restarts the drain nor repeats the notice.
  if (_draining) return;
  _draining = true;
  os::log_info("QUOVA_ROOM_SERVER | drain | started | reason=" + std::string(reason) + " | rooms=" +
               std::to_string(_t->rooms.size()) + " | sessions=" + std::to_string(session_count()));
  if (_registry) _registry->begin_drain();
  if (_fleet) _fleet->begin_drain();
  Json notice = room_protocol::notice(room_protocol::TEXT_UPDATING_NOTICE);
  // Rooms are only told here and play on; _advance_drain() ends them later.
  for (const auto& [lobby_id, room] : _t->rooms) _send_room(room, notice);
}

void QuovaRoomServer::stop_server() {
  // Cleared before anything is torn down, so the frame and the traffic pump do no more work on the
  // listeners.
  _running = false;
  std::vector<std::string> keys;
  for (const auto& [key, c] : _t->connections) keys.push_back(key);
  // Connections are dropped while their listeners still exist; closing and resetting the listeners
  // comes after.
  for (const std::string& key : keys) _drop(key);
  if (_listeners.enet) _listeners.enet->close();
  if (_listeners.websocket) _listeners.websocket->close();
  // The null pointers and empty tables let this run again: the end of a drain, exit_tree() and the
  // destructor can all call it on the same server.
  _listeners.enet.reset();
  _listeners.websocket.reset();
  _t->rooms.clear();
  _t->pending_drops.clear();
}

void QuovaRoomServer::exit_tree() {
  stop_server();
}
