#include "platform/net/enet_host.h"

#include <enet/enet.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/clock.h"

namespace {

// Bounds the work of one poll under a flood; what is left waits for the next frame.
constexpr int MAX_EVENTS_PER_POLL = 4096;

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
    int queued_in = 0;
    std::size_t queued_bytes = 0;
    int64_t leave_deadline_ms = 0;
  };
  struct HalfOpen {
    enet_uint32 connect_id = 0;
    int64_t since_ms = -1;
  };
  enum class EventKind { connected, disconnected, failed };

  Impl(const Clock& c) : clock(c) {}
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
  std::deque<Packet> inbound;
  std::vector<std::pair<EventKind, int>> events;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  void configure_host() {
    host->maximumPacketSize = max_packet_bytes;
    host->maximumWaitingData = max_packet_bytes * 2 + 65536;
  }

  void shut() {
    if (!host) return;
    // Every slot, so that connections still being made hear of the end too.
    for (std::size_t i = 0; i < host->peerCount; ++i) {
      ENetPeer& peer = host->peers[i];
      if (peer.state != ENET_PEER_STATE_DISCONNECTED) enet_peer_disconnect_now(&peer, 0);
    }
    enet_host_flush(host);
    enet_host_destroy(host);
    host = nullptr;
    peers.clear();
    leaving.clear();
    events.clear();
    link = LinkStatus::disconnected;
  }

  void lose_peer(int id) {
    peers.erase(id);
    if (server) {
      events.emplace_back(EventKind::disconnected, id);
    } else if (link == LinkStatus::connected) {
      link = LinkStatus::disconnected;
      events.emplace_back(EventKind::disconnected, id);
    } else {
      link = LinkStatus::disconnected;
      events.emplace_back(EventKind::failed, id);
    }
  }

  void handle(ENetEvent& ev) {
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        if (server) {
          int id = next_id++;
          ev.peer->data = reinterpret_cast<void*>(static_cast<intptr_t>(id));
          peers[id] = PeerState{ev.peer};
          events.emplace_back(EventKind::connected, id);
        } else if (link == LinkStatus::connecting) {
          link = LinkStatus::connected;
          peers[SERVER_PEER_ID] = PeerState{ev.peer};
          events.emplace_back(EventKind::connected, SERVER_PEER_ID);
        }
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE: {
        int id = peer_id_of(ev.peer);
        auto it = peers.find(id);
        if (it != peers.end()) {
          if (it->second.queued_in >= max_queued_packets ||
              it->second.queued_bytes + ev.packet->dataLength > max_queued_bytes) {
            // Sends faster than we read: a flood.
            enet_peer_disconnect_now(ev.peer, 0);
            lose_peer(id);
          } else {
            ++it->second.queued_in;
            it->second.queued_bytes += ev.packet->dataLength;
            inbound.push_back(Packet{id, ev.channelID,
                                     std::string(reinterpret_cast<const char*>(ev.packet->data),
                                                 ev.packet->dataLength)});
          }
        }
        enet_packet_destroy(ev.packet);
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT: {
        int id = peer_id_of(ev.peer);
        if (peers.count(id) && peers[id].peer == ev.peer) {
          lose_peer(id);
        } else {
          leaving.erase(id);
        }
        break;
      }
      default:
        break;
    }
  }

  void check_clock() {
    int64_t now = clock.ticks_msec();
    if (!server && link == LinkStatus::connecting && now >= connect_deadline_ms) {
      auto it = peers.find(SERVER_PEER_ID);
      if (it != peers.end()) enet_peer_reset(it->second.peer);
      peers.clear();
      link = LinkStatus::disconnected;
      events.emplace_back(EventKind::failed, SERVER_PEER_ID);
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

  Error send_one(PeerState& state, std::string_view data, int channel, Delivery delivery) {
    ENetPeer* peer = state.peer;
    if (static_cast<int>(list_size(&peer->outgoingCommands) +
                         list_size(&peer->sentReliableCommands)) >= max_queued_packets) {
      return Error::busy;
    }
    enet_uint32 flags = 0;
    if (delivery == Delivery::reliable) flags = ENET_PACKET_FLAG_RELIABLE;
    if (delivery == Delivery::unreliable) flags = ENET_PACKET_FLAG_UNSEQUENCED;
    ENetPacket* packet = enet_packet_create(data.data(), data.size(), flags);
    if (!packet) return Error::out_of_memory;
    if (enet_peer_send(peer, static_cast<enet_uint8>(channel), packet) < 0) {
      enet_packet_destroy(packet);
      return Error::connection_error;
    }
    return Error::ok;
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
  auto impl = std::make_unique<Impl>(clock);
  impl->host = enet_host_create(&address, options.max_peers, options.channels, 0, 0);
  if (!impl->host) return Error::already_in_use;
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
                                                          const EnetClientOptions& options) {
  if (options.host.empty() || options.port < 1 || options.port > 65535 || options.channels < 1 ||
      options.channels > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT || options.max_queued_packets < 1) {
    return Error::invalid_parameter;
  }
  enet_init_once();
  ENetAddress address{};
  address.port = static_cast<enet_uint16>(options.port);
  if (enet_address_set_host(&address, options.host.c_str()) != 0) return Error::cant_resolve;
  auto impl = std::make_unique<Impl>(clock);
  impl->host = enet_host_create(nullptr, 1, options.channels, 0, 0);
  if (!impl->host) return Error::cant_open;
  impl->channels = options.channels;
  impl->max_packet_bytes = options.max_packet_bytes;
  impl->max_queued_packets = options.max_queued_packets;
  impl->max_queued_bytes = options.max_queued_bytes;
  impl->disconnect_timeout_ms = options.disconnect_timeout_ms;
  impl->configure_host();
  ENetPeer* peer = enet_host_connect(impl->host, &address, options.channels, 0);
  if (!peer) return Error::cant_connect;
  peer->data = reinterpret_cast<void*>(static_cast<intptr_t>(SERVER_PEER_ID));
  impl->peers[SERVER_PEER_ID] = Impl::PeerState{peer};
  impl->link = LinkStatus::connecting;
  impl->connect_deadline_ms = clock.ticks_msec() + options.connect_timeout_ms;
  return std::unique_ptr<EnetHost>(new EnetHost(std::move(impl)));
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
    ENetEvent ev;
    for (int i = 0; i < MAX_EVENTS_PER_POLL && d.host && enet_host_service(d.host, &ev, 0) > 0;
         ++i) {
      d.handle(ev);
    }
    d.check_clock();
    if (d.host) enet_host_flush(d.host);
  }
  auto events = std::move(d.events);
  d.events.clear();
  std::weak_ptr<bool> alive = d.alive;
  for (auto [kind, id] : events) {
    if (alive.expired() || !_impl->host) return;
    if (kind == Impl::EventKind::connected) peer_connected.emit(id);
    if (kind == Impl::EventKind::disconnected) peer_disconnected.emit(id);
    if (kind == Impl::EventKind::failed) connection_failed.emit();
  }
}

bool EnetHost::is_server() const {
  return _impl->server;
}
LinkStatus EnetHost::status() const {
  return _impl->link;
}
int EnetHost::available_packets() const {
  return static_cast<int>(_impl->inbound.size());
}

std::optional<Packet> EnetHost::take_packet() {
  if (_impl->inbound.empty()) return std::nullopt;
  Packet packet = std::move(_impl->inbound.front());
  _impl->inbound.pop_front();
  auto it = _impl->peers.find(packet.peer_id);
  if (it != _impl->peers.end() && it->second.queued_in > 0) {
    --it->second.queued_in;
    it->second.queued_bytes -= std::min(it->second.queued_bytes, packet.data.size());
  }
  return packet;
}

Error EnetHost::send(int peer_id, std::string_view data, int channel, Delivery delivery) {
  Impl& d = *_impl;
  if (!d.host) return Error::unavailable;
  if (channel < 0 || channel >= d.channels) return Error::invalid_parameter;
  if (data.size() > d.max_packet_bytes) return Error::invalid_parameter;
  if (!d.server && d.link != LinkStatus::connected) return Error::unavailable;
  if (peer_id == ALL_PEERS) {
    Error result = Error::ok;
    for (auto& [id, state] : d.peers) {
      Error e = d.send_one(state, data, channel, delivery);
      if (e != Error::ok) result = e;
    }
    return result;
  }
  auto it = d.peers.find(peer_id);
  if (it == d.peers.end()) return Error::unavailable;
  return d.send_one(it->second, data, channel, delivery);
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
  if (now) {
    enet_peer_disconnect_now(state.peer, 0);
  } else {
    enet_peer_disconnect_later(state.peer, 0);
    state.leave_deadline_ms = d.clock.ticks_msec() + d.disconnect_timeout_ms;
    d.leaving[peer_id] = state;
  }
  if (!d.server) d.link = LinkStatus::disconnected;
  if (was_up) d.events.emplace_back(Impl::EventKind::disconnected, peer_id);
}

void EnetHost::close() {
  _impl->shut();
}
