#include "sample_server.h"

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/termination.h"
#include "platform/core/text.h"
#include "sample_gateway_players.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_managed_environment.h"

namespace {

// Emote names players may send; anything else is dropped.
bool known_emote(std::string_view name) {
  return name == "wave" || name == "cheer" || name == "taunt";
}

}  // namespace

RealtimeSampleServer::RealtimeSampleServer(Options options)
    : Node("RealtimeSampleServer"), _options(std::move(options)) {}

RealtimeSampleServer::~RealtimeSampleServer() = default;

void RealtimeSampleServer::ready() {
  _server = emplace_child<QuovaDedicatedServer>("DedicatedServer");
  if (_options.server) _server->configure(*_options.server);
  _server->admission_accepted.connect(
      this, [this](int peer, const Json& claims) { _on_admitted(peer, claims); });
  _server->peer_session_disconnected.connect(this,
                                             [this](int peer, const Json&) { _on_left(peer); });
  _server->admission_rejected.connect(this,
                                      [this](int peer, const std::string&) { _on_left(peer); });
  _server->input_received.connect(
      this, [this](int peer, const Json& packet) { _on_input(peer, packet); });
  _server->reliable_event_received.connect(
      this, [this](int peer, const Json& event) { _on_event(peer, event); });
  _start_result = _server->start(_options.port, _options.bind_address);
  if (_start_result == Error::ok && !_start_gateway()) _start_result = Error::unavailable;
  if (_start_result != Error::ok) {
    os::log_error("REALTIME_SAMPLE | start_failed | error=" +
                  std::string(error_name(_start_result)));
    if (_options.exit_on_start_failure) tree()->quit(START_FAILED_EXIT_CODE);
    return;
  }
  const auto& c = _server->config();
  os::log_info(
      "REALTIME_SAMPLE | online | game=" + c.game_key + " | protocol=" + c.protocol_version +
      " | UDP=" + std::to_string(_options.port) + " | WS=" + std::to_string(_options.gateway_port) +
      " | tick=" + std::to_string(c.tick_rate) + " | snapshot=" + std::to_string(c.snapshot_rate));
}

bool RealtimeSampleServer::_start_gateway() {
  if (_options.gateway_port <= 0) return true;
  _gateway = emplace_child<SampleGatewayPlayers>(*_server);
  _gateway->player_admitted.connect(
      this, [this](int key, const Json& claims) { _on_admitted(key, claims); });
  _gateway->player_left.connect(this, [this](int key) { _on_left(key); });
  _gateway->input_received.connect(this,
                                   [this](int key, const Json& packet) { _on_input(key, packet); });
  _gateway->event_received.connect(this,
                                   [this](int key, const Json& event) { _on_event(key, event); });
  Error e = _gateway->start(_options.gateway_port, _options.gateway_bind);
  if (e != Error::ok) {
    os::log_error("REALTIME_SAMPLE | gateway_failed | error=" + std::string(error_name(e)));
  }
  return e == Error::ok;
}

bool RealtimeSampleServer::_send_snapshot(int key, const Json& snapshot) {
  if (SampleGatewayPlayers::is_gateway_key(key)) {
    return _gateway && _gateway->send_snapshot(key, snapshot);
  }
  return _server->send_snapshot(key, snapshot);
}

bool RealtimeSampleServer::_send_delta(int key, const Json& delta) {
  if (SampleGatewayPlayers::is_gateway_key(key))
    return _gateway && _gateway->send_delta(key, delta);
  return _server->send_delta(key, delta);
}

void RealtimeSampleServer::_tell_lobby(const std::string& lobby, const Json& event) {
  (void)_server->broadcast_reliable_event(event, lobby);
  auto arena = _arenas.find(lobby);
  if (!_gateway || arena == _arenas.end()) return;
  for (const auto& [key, dot] : arena->second.dots) {
    if (SampleGatewayPlayers::is_gateway_key(key)) (void)_gateway->send_reliable_event(key, event);
  }
}

int RealtimeSampleServer::_player_count() const {
  return static_cast<int>(_server->admitted_peer_ids().size()) +
         (_gateway ? _gateway->admitted_count() : 0);
}

void RealtimeSampleServer::process(double delta) {
  if (_start_result != Error::ok) return;
  // Children process after their parent, so the tick waits for the end of the frame: by then
  // the dedicated server and the gateway have taken this frame's inputs in, and what the tick
  // sends still leaves in this frame.
  tree()->call_deferred(this, [this, delta] { _advance(delta); });
}

void RealtimeSampleServer::_advance(double delta) {
  double tick_seconds = 1.0 / static_cast<double>(_server->config().tick_rate);
  _accumulator += delta;
  int ran = 0;
  while (_accumulator >= tick_seconds && ran < MAX_TICKS_PER_FRAME) {
    _accumulator -= tick_seconds;
    tick_now();
    ++ran;
  }
  if (ran == MAX_TICKS_PER_FRAME) _accumulator = 0.0;
  _check_drain(delta);
}

void RealtimeSampleServer::tick_now() {
  ++_ticks;
  double dt = 1.0 / static_cast<double>(_server->config().tick_rate);
  for (auto& [lobby, arena] : _arenas) {
    sample_arena::step(arena, dt);
    _send_state(arena, lobby);
  }
}

// A snapshot every tick_rate / snapshot_rate ticks, a delta on the ticks between.
void RealtimeSampleServer::_send_state(sample_arena::Arena& arena, const std::string& lobby) {
  const auto& c = _server->config();
  int64_t every = std::max<int64_t>(1, c.tick_rate / c.snapshot_rate);
  int64_t now = tree()->clock().ticks_msec();
  Sequences& seq = _sequences[lobby];
  ++seq.state;
  if (arena.tick % every == 0) {
    for (const auto& [peer, dot] : arena.dots) {
      if (_send_snapshot(peer, sample_arena::snapshot(arena, peer, now, seq.state))) {
        ++_packets_sent;
      }
    }
    sample_arena::clear_moved(arena);
    return;
  }
  ++seq.packet;
  Json d = sample_arena::delta(arena, now, seq.state, seq.packet);
  for (const auto& [peer, dot] : arena.dots) {
    if (_send_delta(peer, d)) ++_packets_sent;
  }
}

void RealtimeSampleServer::_on_admitted(int peer, const Json& claims) {
  std::string lobby = json_string(claims, "lobby_id");
  _on_left(peer);  // a second admission of one peer starts it afresh
  _lobby_of[peer] = lobby;
  _arenas[lobby].dots[peer] = sample_arena::spawn(json_int(claims, "account_id"));
  Json hello = Json::object();
  hello["type"] = "joined";
  hello["peer"] = peer;
  hello["display_name"] =
      std::string(utf8_prefix(json_string(claims, "display_name"), sample_arena::MAX_NAME_CHARS));
  _tell_lobby(lobby, hello);
}

void RealtimeSampleServer::_on_left(int peer) {
  auto it = _lobby_of.find(peer);
  if (it == _lobby_of.end()) return;
  std::string lobby = it->second;
  _lobby_of.erase(it);
  _last_emote_ms.erase(peer);
  auto arena = _arenas.find(lobby);
  if (arena == _arenas.end()) return;
  arena->second.dots.erase(peer);
  if (arena->second.dots.empty()) {
    _arenas.erase(arena);
    _sequences.erase(lobby);
    return;
  }
  Json gone = Json::object();
  gone["type"] = "left";
  gone["peer"] = peer;
  _tell_lobby(lobby, gone);
}

sample_arena::Arena* RealtimeSampleServer::_arena_of(int peer) {
  auto it = _lobby_of.find(peer);
  if (it == _lobby_of.end()) return nullptr;
  auto arena = _arenas.find(it->second);
  return arena == _arenas.end() ? nullptr : &arena->second;
}

void RealtimeSampleServer::_on_input(int peer, const Json& packet) {
  sample_arena::Arena* arena = _arena_of(peer);
  if (!arena) return;
  auto dot = arena->dots.find(peer);
  if (dot != arena->dots.end()) (void)sample_arena::take_input(dot->second, packet);
}

// Emotes go to the sender's lobby, with the sender named by the server, not by the packet.
void RealtimeSampleServer::_on_event(int peer, const Json& event) {
  if (!_arena_of(peer) || json_string(event, "type") != "emote") return;
  std::string name = json_string(event, "name");
  if (!known_emote(name)) return;
  int64_t now = tree()->clock().ticks_msec();
  auto last = _last_emote_ms.find(peer);
  if (last != _last_emote_ms.end() && now - last->second < EMOTE_SPACING_MS) return;
  _last_emote_ms[peer] = now;
  Json out = Json::object();
  out["type"] = "emote";
  out["peer"] = peer;
  out["name"] = name;
  _tell_lobby(_lobby_of[peer], out);
}

// SIGTERM or the drain file: no new players, and out once the last one has gone or the grace
// time is over.
void RealtimeSampleServer::_check_drain(double delta) {
  if (_drain_clock < 0.0) {
    bool asked =
        termination::requested() || managed_environment::drain_file_present(_options.drain_file);
    if (!asked) return;
    _drain_clock = 0.0;
    _server->begin_drain();
    os::log_info("REALTIME_SAMPLE | draining");
  }
  _drain_clock += delta;
  if (_exit_clock < 0.0 && (_player_count() == 0 || _drain_clock >= DRAIN_GRACE_SECONDS)) {
    for (int peer : _server->admitted_peer_ids()) _server->disconnect_peer(peer, "server_draining");
    for (const auto& [peer, lobby] : _lobby_of) {
      if (_gateway && SampleGatewayPlayers::is_gateway_key(peer)) {
        _gateway->disconnect(peer, "server_draining");
      }
    }
    _exit_clock = 0.0;
  }
  if (_exit_clock < 0.0) return;
  _exit_clock += delta;
  if (_exit_clock >= DRAIN_EXIT_DELAY_SECONDS) {
    os::log_info("REALTIME_SAMPLE | drained");
    tree()->quit(0);
  }
}
