/*
 * Runs a small ENet lobby whose members must pass an admission gate first. The gate calls back to
 * open the listener, and each frame then polls it, reads a bounded number of packets and routes
 * them: hellos to the gate, actions of admitted peers to the lobby. The gate's accepted and
 * rejected signals come back as a welcome or a refusal. Peers are known by number to the transport
 * and by text key to the gate and the lobby, so both forms cross most methods.
 */
#include "authority_host.h"

#include <vector>

#include "platform/core/json_full.h"
#include "platform/core/os.h"
#include "platform/core/scene_tree.h"
#include "platform/core/termination.h"
#include "platform/net/connector.h"
#include "platform/net/packet_transport.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_managed_authority.h"

namespace {

constexpr const char* TAG = "AUTHORITY_SAMPLE | ";

// Peer 7 becomes "enet:7"; peer_of turns it back into 7.
std::string key_of(int peer) {
  return "enet:" + std::to_string(peer);
}

// The 5 skips the prefix "enet:". A key without that prefix gives 0.
int peer_of(const std::string& key) {
  return key.rfind("enet:", 0) == 0 ? std::atoi(key.c_str() + 5) : 0;
}

}  // namespace

AuthorityHost::AuthorityHost(Options options)
    : Node("AuthorityHost"), _options(std::move(options)) {
  // Registered in the constructor, so the name can already be called when ready() starts the gate.
  // Argument 0 is the port and argument 2 the address to bind.
  register_method(
      std::string(QuovaManagedAuthority::START_SERVER_METHOD), [this](const Json& args) {
        return Json(
            _start_server(static_cast<int>(json_whole(args.at(0))), args.at(2).get<std::string>()));
      });
}

AuthorityHost::~AuthorityHost() = default;

void AuthorityHost::ready() {
  // The listener may not exist yet when this is registered, hence the check inside. The id is kept
  // so that exit_tree can take the callback out again.
  _flush_id = tree()->add_frame_flush(this, [this] {
    if (_server) _server->flush();
  });
  // The sample is pointed at any site by its environment, as a hosting service points it; the
  // gate still checks that the environment is whole and names sandbox or live.
  managed_environment::EnvLookup env = managed_environment::process_environment();
  _environment = env("GAME_SERVER_ENVIRONMENT").value_or("sandbox");
  _site = env("GAME_SERVER_API_BASE_URL").value_or("");
  _gate = emplace_child<QuovaManagedAuthority>(
      env, managed_environment::BuildIdentity{_environment, _site});
  // Both signals are connected before the gate starts, so no verdict can be missed.
  _gate->accepted.connect(this, [this](const std::string& key, const Json& claims, const Json&) {
    _on_accepted(key, claims);
  });
  _gate->rejected.connect(this, &AuthorityHost::_on_rejected);
  if (!_gate->start(this, _options.game_key, _options.protocol, CAPACITY)) {
    os::log_error(std::string(TAG) + "start | failed");
    tree()->quit(START_FAILED_EXIT_CODE);
    return;
  }
  os::log_info(std::string(TAG) + "online | game=" + _options.game_key + " | protocol=" +
               _options.protocol + " | UDP=" + std::to_string(_gate->settings().native_port));
}

bool AuthorityHost::_start_server(int port, const std::string& bind) {
  // max_peers comes to 8 + 4 = 12, so connections still waiting for a verdict fit beside a full
  // lobby.
  Endpoint where{.kind = TransportKind::enet, .host = bind, .port = port};
  where.limits.max_packet_bytes = MAX_PACKET_BYTES;
  where.limits.max_peers = static_cast<int>(CAPACITY) + 4;
  Connector* connector = tree()->connector();
  if (!connector) return false;
  Result<std::unique_ptr<PacketTransport>> made = connector->listen(where);
  if (!made) return false;
  _server = std::move(made).value();
  _server->peer_disconnected.connect(this, [this](int peer, DisconnectReason) { _on_left(peer); });
  return true;
}

// There is nothing to poll until _start_server has stored a listener.
void AuthorityHost::process(double delta) {
  if (!_server) return;
  _server->poll();
  _read_packets();
  if (termination::requested()) _stop(delta);
}

// SIGTERM or Ctrl-C: the same drain the drain file starts in the gate. The registry hears of it,
// the members are told and let go, and the program ends once they are gone or the grace is over.
void AuthorityHost::_stop(double delta) {
  // The announcement runs once; later frames only advance the clock below.
  if (!_stopping) {
    _stopping = true;
    os::log_info(std::string(TAG) + "draining");
    if (_gate->reporter()) _gate->reporter()->begin_drain();
    // The keys are copied first because refusing a member disconnects it, and _on_left erases from
    // the object this loop walks.
    std::vector<std::string> keys;
    for (const auto& [key, m] : _lobby.members().items()) keys.push_back(key);
    for (const std::string& key : keys) {
      _on_rejected(key, std::string(QuovaManagedAuthority::TEXT_UPDATING));
    }
  }
  // Counts frame time from the first draining frame. Whichever comes first ends the program with
  // code 0: no admitted member left, or the grace used up.
  _stop_clock += delta;
  if (_gate->admitted_count() == 0 || _stop_clock >= QuovaManagedAuthority::DRAIN_GRACE_SECONDS) {
    tree()->quit(0);
  }
}

void AuthorityHost::exit_tree() {
  if (_flush_id) tree()->remove_frame_flush(_flush_id);
  _flush_id = 0;
  if (_server) _server->close();
}

// Takes at most PACKETS_PER_FRAME packets, so a flood cannot hold up the frame; the rest wait for
// the next one. Packets that don't parse as a JSON object are skipped but still count.
void AuthorityHost::_read_packets() {
  for (int n = 0; _server && n < PACKETS_PER_FRAME; ++n) {
    std::optional<Packet> p = _server->take_packet();
    if (!p) break;
    std::optional<Json> packet = parse_json_object(p->data);
    if (packet) _on_packet(p->peer_id, *packet);
  }
}

void AuthorityHost::_on_packet(int peer, const Json& packet) {
  std::string type = json_string(packet, "type");
  std::string key = key_of(peer);
  // A hello is the one packet taken from a peer that isn't admitted. Other types, and actions sent
  // before admission, are dropped without an answer.
  if (type == "hello") return _gate->verify(key, packet);
  if (type != "action" || !_gate->is_admitted(key)) return;
  authority_lobby::Verdict verdict = authority_lobby::apply_action(_lobby, key, packet);
  std::string action = json_string(packet, "action_id");
  os::log_info(std::string(TAG) + "action | peer=" + std::to_string(peer) + " | " + action + " | " +
               std::string(authority_lobby::verdict_name(verdict)));
  // The record is read after the action was tried, so even a refused sender gets the host's
  // current state to correct itself by.
  Json told = {{"type", "member"},
               {"peer", peer},
               {"member", authority_lobby::member(_lobby, key)},
               {"verdict", authority_lobby::verdict_name(verdict)},
               {"action_id", action}};
  // Everyone sees what was applied; only the sender hears of a refusal.
  if (verdict == authority_lobby::Verdict::applied) {
    _tell_everyone(told);
  } else {
    _send(peer, told);
  }
}

// The record is made before the welcome is built, so the lobby in the welcome already includes the
// newcomer. The newcomer also gets the member packet that follows, since it is in the lobby by
// then.
void AuthorityHost::_on_accepted(const std::string& key, const Json& claims) {
  int peer = peer_of(key);
  authority_lobby::admit(_lobby, key, json_string(claims, "display_name"));
  os::log_info(std::string(TAG) + "admitted | peer=" + std::to_string(peer) +
               " | account=" + std::to_string(json_int(claims, "account_id")));
  _send(peer, {{"type", "welcome"}, {"peer", peer}, {"lobby", _lobby.members()}});
  _tell_everyone(
      {{"type", "member"}, {"peer", peer}, {"member", authority_lobby::member(_lobby, key)}});
}

// Serves the gate's refusals and the drain in _stop alike. The reason is sent before the
// disconnect; the lobby record stays until _on_left runs.
void AuthorityHost::_on_rejected(const std::string& key, const std::string& reason) {
  int peer = peer_of(key);
  os::log_info(std::string(TAG) + "refused | peer=" + std::to_string(peer) + " | " + reason);
  _send(peer, {{"type", "refused"}, {"reason", reason}});
  if (_server) _server->disconnect_peer(peer);
}

// Membership is looked up before the record is erased. A peer that was refused before joining
// leaves without the others hearing of it.
void AuthorityHost::_on_left(int peer) {
  std::string key = key_of(peer);
  bool was_member = !authority_lobby::member(_lobby, key).empty();
  _gate->forget(key);
  authority_lobby::remove(_lobby, key);
  if (was_member) _tell_everyone({{"type", "member"}, {"peer", peer}, {"member", Json::object()}});
}

// The peer may have gone since the caller chose it, so an absent one is skipped and the send
// result is ignored.
void AuthorityHost::_send(int peer, const Json& packet) {
  if (_server && _server->has_peer(peer)) (void)_server->send(peer, json_text(packet), 0);
}

// Walks the lobby rather than the connections, so peers not yet admitted hear nothing.
void AuthorityHost::_tell_everyone(const Json& packet) {
  for (const auto& [key, m] : _lobby.members().items()) _send(peer_of(key), packet);
}
