#include "platform/net/enet_host.h"

#include <enet/enet.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/clock.h"
#include "platform/native/name_lookup.h"
#include "platform/net/connection_share.h"
#include "platform/net/peer_queues.h"
#include "platform/net/transport_events.h"

namespace {

// Sent with every disconnect of ours, so the other end can tell a close from a time-out: ENet
// reports a peer that went silent as a disconnect carrying 0.
enum : enet_uint32 { CODE_CLOSED = 1, CODE_OVER_LIMIT = 2, CODE_REFUSED = 3 };

DisconnectReason reason_of(enet_uint32 code) {
  if (code == 0) return DisconnectReason::timed_out;
  if (code == CODE_OVER_LIMIT) return DisconnectReason::over_limit;
  if (code == CODE_REFUSED) return DisconnectReason::refused;
  return DisconnectReason::closed_by_peer;
}

// Bounds the work of one poll under a flood; what is left waits for the next frame. Flooders
// are dropped at their share long before this.
constexpr int MAX_EVENTS_PER_POLL = 16384;

std::string address_text(const ENetAddress& address) {
  char text[64] = {};
  if (enet_address_get_host_ip(&address, text, sizeof text) != 0) return "?";
  return text;
}

// A frame-paced server answers with up to a frame of jitter; ENet's throttle reads that as
// congestion and shrinks the reliable window until large states stall. Never narrow it.
void hold_throttle_open(ENetPeer* peer) {
  enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                               ENET_PEER_PACKET_THROTTLE_ACCELERATION, 0);
}

// Whether the socket has datagrams ENet has not read yet: it takes at most a few hundred a call.
bool socket_readable(ENetSocket socket) {
  enet_uint32 wait = ENET_SOCKET_WAIT_RECEIVE;
  return enet_socket_wait(socket, &wait, 0) == 0 && (wait & ENET_SOCKET_WAIT_RECEIVE) != 0;
}

void enet_init_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (enet_initialize() == 0) std::atexit(enet_deinitialize);
  });
}

int peer_id_of(const ENetPeer* peer) {
  return static_cast<int>(reinterpret_cast<intptr_t>(peer->data));
}

std::size_t list_size(ENetList* list) {
  return enet_list_size(list);
}

}  // namespace

struct EnetHost::Impl {
  struct PeerState {
    ENetPeer* peer = nullptr;
    int64_t leave_deadline_ms = 0;
  };
  struct HalfOpen {
    enet_uint32 connect_id = 0;
    int64_t since_ms = -1;
  };
  Impl(const Clock& c, int max_in, std::size_t max_in_bytes, ConnectionShareLimits share)
      : clock(c), inbound(max_in, max_in_bytes), share(share) {}
  ~Impl() { shut(); }

  const Clock& clock;
  ENetHost* host = nullptr;
  bool server = false;
  LinkStatus link = LinkStatus::disconnected;
  int channels = 1;
  std::size_t max_packet_bytes = 0;
  int max_queued_packets = 0;
  std::size_t max_queued_bytes = 0;
  int disconnect_timeout_ms = 0;
  int handshake_timeout_ms = 0;
  std::vector<HalfOpen> half_open;  // by server slot
  int64_t connect_deadline_ms = 0;
  int next_id = 2;
  std::map<int, PeerState> peers;    // connected and visible
  std::map<int, PeerState> leaving;  // asked to leave, not visible any more
  PeerQueues inbound;
  ConnectionShare share;  // a server's peers by admission
  TransportEvents events;
  // A client given a host name looks it up before connecting, polled with the host.
  NameLookup lookup;

  void set_socket_buffers(int bytes) {
    if (bytes <= 0) return;
    enet_socket_set_option(host->socket, ENET_SOCKOPT_RCVBUF, bytes);
    enet_socket_set_option(host->socket, ENET_SOCKOPT_SNDBUF, bytes);
  }

  void configure_host() {
    host->maximumPacketSize = max_packet_bytes;
    host->maximumWaitingData = max_packet_bytes * 2 + 65536;
  }

  void shut() {
    lookup.cancel();
    if (!host) return;
    // Every slot, so that connections still being made hear of the end too.
    for (std::size_t i = 0; i < host->peerCount; ++i) {
      ENetPeer& peer = host->peers[i];
      if (peer.state != ENET_PEER_STATE_DISCONNECTED) enet_peer_disconnect_now(&peer, CODE_CLOSED);
    }
    enet_host_flush(host);
    enet_host_destroy(host);
    host = nullptr;
    peers.clear();
    leaving.clear();
    inbound.clear();
    share.clear();
    events.clear();
    link = LinkStatus::disconnected;
  }

  void lose_peer(int id, DisconnectReason reason) {
    peers.erase(id);
    if (server) {
      // A goodbye's last packets are still read; a flooder's or a lost peer's are not.
      if (reason == DisconnectReason::closed_by_peer) {
        inbound.retire_peer(id);
      } else {
        inbound.remove_peer(id);
      }
      share.remove(id);
      events.disconnected(id, reason);
    } else if (link == LinkStatus::connected) {
      link = LinkStatus::disconnected;
      events.disconnected(id, reason);
    } else {
      link = LinkStatus::disconnected;
      // A connection that never came up was turned down, unless ENet gave up on it.
      bool gave_up = reason == DisconnectReason::timed_out;
      events.failed(gave_up ? reason : DisconnectReason::refused);
    }
  }

  void start_connect(const ENetAddress& address) {
    ENetPeer* peer = enet_host_connect(host, &address, channels, 0);
    if (!peer) {
      link = LinkStatus::disconnected;
      events.failed(DisconnectReason::network_error);
      return;
    }
    peer->data = reinterpret_cast<void*>(static_cast<intptr_t>(SERVER_PEER_ID));
    peers[SERVER_PEER_ID] = PeerState{peer};
    inbound.add_peer(SERVER_PEER_ID);
  }

  // ENet itself only speaks IPv4, so only IPv4 answers are asked for.
  void start_lookup(const std::string& name, int port) {
    lookup.start(name, true, [this, port](std::vector<boost::asio::ip::address> addresses) {
      if (link != LinkStatus::connecting || !host) return;
      if (addresses.empty() || !addresses.front().is_v4()) {
        link = LinkStatus::disconnected;
        events.failed(DisconnectReason::resolve_failed);
        return;
      }
      ENetAddress address{};
      address.host = htonl(addresses.front().to_v4().to_uint());
      address.port = static_cast<enet_uint16>(port);
      start_connect(address);
    });
  }

  void handle(ENetEvent& ev) {
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        hold_throttle_open(ev.peer);
        if (server) {
          accept_peer(ev.peer);
        } else if (link == LinkStatus::connecting) {
          link = LinkStatus::connected;
          peers[SERVER_PEER_ID] = PeerState{ev.peer};
          events.connected(SERVER_PEER_ID);
        }
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE: {
        int id = peer_id_of(ev.peer);
        if (peers.count(id)) {
          share.hear(id);
          std::string data(reinterpret_cast<const char*>(ev.packet->data), ev.packet->dataLength);
          if (inbound.push(id, ev.channelID, std::move(data)) == PeerQueues::Push::over_limit) {
            // Sends faster than we read: a flood.
            enet_peer_disconnect_now(ev.peer, CODE_OVER_LIMIT);
            lose_peer(id, DisconnectReason::over_limit);
          }
        }
        enet_packet_destroy(ev.packet);
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT: {
        int id = peer_id_of(ev.peer);
        if (peers.count(id) && peers[id].peer == ev.peer) {
          lose_peer(id, reason_of(ev.data));
        } else {
          leaving.erase(id);
        }
        break;
      }
      default:
        break;
    }
  }

  // A peer is visible once it has a place: strangers only within their share, and a newcomer
  // past it takes the place of the oldest stranger that has had its time.
  void accept_peer(ENetPeer* peer) {
    int64_t now = clock.ticks_msec();
    int id = next_id++;
    std::string address = address_text(peer->address);
    ConnectionShare::Verdict verdict = share.on_open(id, address, now);
    if (!verdict.accept) {
      peer->data = nullptr;
      enet_peer_disconnect_now(peer, CODE_REFUSED);
      return;
    }
    if (verdict.evict != 0) {
      auto it = peers.find(verdict.evict);
      if (it != peers.end()) enet_peer_disconnect_now(it->second.peer, CODE_REFUSED);
      lose_peer(verdict.evict, DisconnectReason::closed_locally);
    }
    peer->data = reinterpret_cast<void*>(static_cast<intptr_t>(id));
    peers[id] = PeerState{peer};
    inbound.add_peer(id);
    share.open(id, address, now);
    events.connected(id);
  }

  // Runs ENet until its socket is empty (or the poll's bound is reached): datagrams left in the
  // kernel buffer until the next frame are what overflows it under large states.
  void service_all() {
    ENetEvent ev;
    for (int i = 0; i < MAX_EVENTS_PER_POLL && host;) {
      int got = enet_host_service(host, &ev, 0);
      if (got < 0) break;
      if (got > 0) {
        handle(ev);
        ++i;
        continue;
      }
      if (!host || !socket_readable(host->socket)) break;
      ++i;
    }
  }

  void check_clock() {
    int64_t now = clock.ticks_msec();
    if (!server && link == LinkStatus::connecting && now >= connect_deadline_ms) {
      lookup.cancel();
      auto it = peers.find(SERVER_PEER_ID);
      if (it != peers.end()) enet_peer_reset(it->second.peer);
      peers.clear();
      link = LinkStatus::disconnected;
      events.failed(DisconnectReason::timed_out);
    }
    if (server) expire_half_open(now);
    for (auto it = leaving.begin(); it != leaving.end();) {
      if (now >= it->second.leave_deadline_ms) {
        enet_peer_reset(it->second.peer);
        it = leaving.erase(it);
      } else {
        ++it;
      }
    }
  }

  static bool half_open_state(const ENetPeer& peer) {
    return peer.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT ||
           peer.state == ENET_PEER_STATE_CONNECTION_PENDING ||
           peer.state == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
  }

  // ENet would keep a slot for an unanswered connect until its own time-out; ours runs on the
  // Clock, so a flood of half-made connections frees its slots on time.
  void expire_half_open(int64_t now) {
    half_open.resize(host->peerCount);
    for (std::size_t i = 0; i < host->peerCount; ++i) {
      ENetPeer& peer = host->peers[i];
      HalfOpen& slot = half_open[i];
      if (!half_open_state(peer)) {
        slot.since_ms = -1;
      } else if (slot.since_ms < 0 || slot.connect_id != peer.connectID) {
        slot = HalfOpen{peer.connectID, now};
      } else if (now - slot.since_ms >= handshake_timeout_ms) {
        enet_peer_reset(&peer);
        slot.since_ms = -1;
      }
    }
  }

  Error sendable(int channel, std::size_t bytes) const {
    if (!host) return Error::unavailable;
    if (channel < 0 || channel >= channels) return Error::invalid_parameter;
    if (bytes > max_packet_bytes) return Error::invalid_parameter;
    if (!server && link != LinkStatus::connected) return Error::unavailable;
    return Error::ok;
  }

  bool outgoing_full(const ENetPeer* peer) const {
    auto* p = const_cast<ENetPeer*>(peer);
    return static_cast<int>(list_size(&p->outgoingCommands) +
                            list_size(&p->sentReliableCommands)) >= max_queued_packets;
  }

  // One packet for all the peers: ENet counts its references and frees it after the last send.
  Error send_to(PeerState* const* targets, std::size_t count, std::string_view data, int channel,
                Delivery delivery, Error result, std::vector<int>* failed) {
    enet_uint32 flags = 0;
    if (delivery == Delivery::reliable) flags = ENET_PACKET_FLAG_RELIABLE;
    if (delivery == Delivery::unreliable) flags = ENET_PACKET_FLAG_UNSEQUENCED;
    ENetPacket* packet = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      PeerState* state = targets[i];
      if (outgoing_full(state->peer)) {
        result = Error::busy;
        if (failed) failed->push_back(peer_id_of(state->peer));
        continue;
      }
      if (!packet) packet = enet_packet_create(data.data(), data.size(), flags);
      if (!packet) return Error::out_of_memory;
      if (enet_peer_send(state->peer, static_cast<enet_uint8>(channel), packet) < 0) {
        result = Error::connection_error;
        if (failed) failed->push_back(peer_id_of(state->peer));
      }
    }
    if (packet && packet->referenceCount == 0) enet_packet_destroy(packet);
    return result;
  }
};

EnetHost::EnetHost(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
EnetHost::~EnetHost() = default;

Result<std::unique_ptr<EnetHost>> EnetHost::create_server(const Clock& clock,
                                                          const EnetServerOptions& options) {
  if (options.port < 0 || options.port > 65535 || options.channels < 1 ||
      options.channels > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT || options.max_peers < 1 ||
      options.max_peers > ENET_PROTOCOL_MAXIMUM_PEER_ID || options.max_queued_packets < 1) {
    return Error::invalid_parameter;
  }
  enet_init_once();
  ENetAddress address{};
  address.port = static_cast<enet_uint16>(options.port);
  if (options.bind_address == "*" || options.bind_address.empty()) {
    address.host = ENET_HOST_ANY;
  } else if (enet_address_set_host_ip(&address, options.bind_address.c_str()) != 0) {
    return Error::invalid_parameter;
  }
  ConnectionShareLimits share;
  share.max_peers = options.max_peers;
  share.max_unadmitted = std::max(0, options.max_unadmitted_peers);
  share.max_unadmitted_per_address = std::max(0, options.max_unadmitted_per_address);
  share.grace_ms = options.unadmitted_grace_ms;
  int received = std::min(options.max_queued_packets, std::max(1, options.max_received_packets));
  auto impl = std::make_unique<Impl>(clock, received, options.max_queued_bytes, share);
  // With a share for strangers, spare slots let a newcomer be seen (and given a place or an
  // answer) while the server is full, and hold the silent newcomers within their grace, which
  // take no place in the share.
  std::size_t slots =
      static_cast<std::size_t>(options.max_peers) +
      static_cast<std::size_t>(share.max_unadmitted) * (ConnectionShare::SILENT_ROOM_PER_PLACE + 1);
  slots = std::min<std::size_t>(slots, ENET_PROTOCOL_MAXIMUM_PEER_ID);
  impl->host = enet_host_create(&address, slots, options.channels, 0, 0);
  if (!impl->host) return Error::already_in_use;
  impl->set_socket_buffers(options.socket_buffer_bytes);
  impl->server = true;
  impl->link = LinkStatus::connected;
  impl->channels = options.channels;
  impl->max_packet_bytes = options.max_packet_bytes;
  impl->max_queued_packets = options.max_queued_packets;
  impl->max_queued_bytes = options.max_queued_bytes;
  impl->disconnect_timeout_ms = options.disconnect_timeout_ms;
  impl->handshake_timeout_ms = options.handshake_timeout_ms;
  impl->configure_host();
  return std::unique_ptr<EnetHost>(new EnetHost(std::move(impl)));
}

Result<std::unique_ptr<EnetHost>> EnetHost::create_client(const Clock& clock,
                                                          const EnetClientOptions& options) try {
  if (options.host.empty() || options.port < 1 || options.port > 65535 || options.channels < 1 ||
      options.channels > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT || options.max_queued_packets < 1) {
    return Error::invalid_parameter;
  }
  enet_init_once();
  auto impl = std::make_unique<Impl>(clock, options.max_queued_packets, options.max_queued_bytes,
                                     ConnectionShareLimits{});
  ENetAddress local{};
  local.host = ENET_HOST_ANY;
  local.port = ENET_PORT_ANY;
  if (!options.bind_address.empty() &&
      enet_address_set_host_ip(&local, options.bind_address.c_str()) != 0) {
    return Error::invalid_parameter;
  }
  impl->host =
      enet_host_create(options.bind_address.empty() ? nullptr : &local, 1, options.channels, 0, 0);
  if (!impl->host) return Error::cant_open;
  impl->channels = options.channels;
  impl->max_packet_bytes = options.max_packet_bytes;
  impl->max_queued_packets = options.max_queued_packets;
  impl->max_queued_bytes = options.max_queued_bytes;
  impl->disconnect_timeout_ms = options.disconnect_timeout_ms;
  impl->configure_host();
  impl->link = LinkStatus::connecting;
  impl->connect_deadline_ms = clock.ticks_msec() + options.connect_timeout_ms;
  ENetAddress address{};
  address.port = static_cast<enet_uint16>(options.port);
  // A dotted address connects now; a name is looked up first, without holding up the frame.
  if (enet_address_set_host_ip(&address, options.host.c_str()) == 0) {
    impl->start_connect(address);
  } else {
    impl->start_lookup(options.host, options.port);
  }
  return std::unique_ptr<EnetHost>(new EnetHost(std::move(impl)));
} catch (...) {
  return Error::failed;
}

int EnetHost::port() const {
  return _impl->host ? _impl->host->address.port : 0;
}
int EnetHost::channel_count() const {
  return _impl->channels;
}

int EnetHost::pending_handshakes() const {
  if (!_impl->server || !_impl->host) return 0;
  int n = 0;
  for (std::size_t i = 0; i < _impl->host->peerCount; ++i)
    n += Impl::half_open_state(_impl->host->peers[i]);
  return n;
}

int EnetHost::round_trip_ms(int peer_id) const {
  auto it = _impl->peers.find(peer_id);
  if (it == _impl->peers.end()) return -1;
  return static_cast<int>(it->second.peer->roundTripTime);
}

void EnetHost::poll() {
  Impl& d = *_impl;
  if (d.host) {
    try {
      d.lookup.poll();
    } catch (...) {
      // Only allocation can fail in the lookup; end the attempt rather than the process.
      d.lookup.cancel();
      d.link = LinkStatus::disconnected;
      d.events.failed(DisconnectReason::resolve_failed);
    }
    d.service_all();
    d.check_clock();
    if (d.host) enet_host_flush(d.host);
  }
  d.events.deliver(*this);
}

void EnetHost::flush() {
  if (_impl->host) enet_host_flush(_impl->host);
}

bool EnetHost::is_server() const {
  return _impl->server;
}
LinkStatus EnetHost::status() const {
  return _impl->link;
}
int EnetHost::available_packets() const {
  return _impl->inbound.size();
}

std::optional<Packet> EnetHost::take_packet() {
  return _impl->inbound.take();
}

Error EnetHost::send(int peer_id, std::string_view data, int channel, Delivery delivery) {
  if (peer_id == ALL_PEERS) return send_many(peer_ids(), data, channel, delivery);
  Impl& d = *_impl;
  if (Error e = d.sendable(channel, data.size()); e != Error::ok) return e;
  auto it = d.peers.find(peer_id);
  if (it == d.peers.end()) return Error::unavailable;
  Impl::PeerState* target = &it->second;
  return d.send_to(&target, 1, data, channel, delivery, Error::ok, nullptr);
}

Error EnetHost::send_many(const std::vector<int>& ids, std::string_view data, int channel,
                          Delivery delivery, std::vector<int>* failed) {
  Impl& d = *_impl;
  if (Error e = d.sendable(channel, data.size()); e != Error::ok) return e;
  Error result = Error::ok;
  std::vector<Impl::PeerState*> targets;
  targets.reserve(ids.size());
  for (int id : ids) {
    auto it = d.peers.find(id);
    if (it == d.peers.end()) {
      result = Error::unavailable;
      if (failed) failed->push_back(id);
    } else {
      targets.push_back(&it->second);
    }
  }
  return d.send_to(targets.data(), targets.size(), data, channel, delivery, result, failed);
}

void EnetHost::wait_handles(std::vector<int>& handles) const {
  if (_impl->host) handles.push_back(static_cast<int>(_impl->host->socket));
}

void EnetHost::mark_admitted(int peer_id) {
  if (_impl->server) _impl->share.admit(peer_id);
}

bool EnetHost::has_peer(int peer_id) const {
  if (!_impl->server && _impl->link != LinkStatus::connected) return false;
  return _impl->peers.count(peer_id) > 0;
}

std::vector<int> EnetHost::peer_ids() const {
  std::vector<int> ids;
  if (!_impl->server && _impl->link != LinkStatus::connected) return ids;
  for (const auto& [id, state] : _impl->peers) ids.push_back(id);
  return ids;
}

void EnetHost::disconnect_peer(int peer_id, bool now) {
  Impl& d = *_impl;
  auto it = d.peers.find(peer_id);
  if (!d.host || it == d.peers.end()) return;
  Impl::PeerState state = it->second;
  bool was_up = d.server || d.link == LinkStatus::connected;
  d.peers.erase(it);
  d.inbound.remove_peer(peer_id);
  d.share.remove(peer_id);
  if (now) {
    enet_peer_disconnect_now(state.peer, CODE_CLOSED);
  } else {
    enet_peer_disconnect_later(state.peer, CODE_CLOSED);
    state.leave_deadline_ms = d.clock.ticks_msec() + d.disconnect_timeout_ms;
    d.leaving[peer_id] = state;
  }
  if (!d.server) d.link = LinkStatus::disconnected;
  if (was_up) d.events.disconnected(peer_id, DisconnectReason::closed_locally);
}

void EnetHost::close() {
  _impl->shut();
}
