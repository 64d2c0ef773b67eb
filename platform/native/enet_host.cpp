#include "platform/net/enet_host.h"

#include <enet/enet.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/clock.h"
#include "platform/native/name_lookup.h"
#include "platform/net/transport_events.h"

namespace {

// Sent with every disconnect of ours, so the other end can tell a close from a time-out: ENet
// reports a peer that went silent as a disconnect carrying 0.
enum : enet_uint32 { CODE_CLOSED = 1, CODE_OVER_LIMIT = 2 };

DisconnectReason reason_of(enet_uint32 code) {
  if (code == 0) return DisconnectReason::timed_out;
  if (code == CODE_OVER_LIMIT) return DisconnectReason::over_limit;
  return DisconnectReason::closed_by_peer;
}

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
  TransportEvents events;
  // A client given a host name looks it up before connecting, polled with the host.
  NameLookup lookup;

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
    events.clear();
    link = LinkStatus::disconnected;
  }

  void lose_peer(int id, DisconnectReason reason) {
    peers.erase(id);
    if (server) {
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
        if (server) {
          int id = next_id++;
          ev.peer->data = reinterpret_cast<void*>(static_cast<intptr_t>(id));
          peers[id] = PeerState{ev.peer};
          events.connected(id);
        } else if (link == LinkStatus::connecting) {
          link = LinkStatus::connected;
          peers[SERVER_PEER_ID] = PeerState{ev.peer};
          events.connected(SERVER_PEER_ID);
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
            enet_peer_disconnect_now(ev.peer, CODE_OVER_LIMIT);
            lose_peer(id, DisconnectReason::over_limit);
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
                                                          const EnetClientOptions& options) try {
  if (options.host.empty() || options.port < 1 || options.port > 65535 || options.channels < 1 ||
      options.channels > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT || options.max_queued_packets < 1) {
    return Error::invalid_parameter;
  }
  enet_init_once();
  auto impl = std::make_unique<Impl>(clock);
  impl->host = enet_host_create(nullptr, 1, options.channels, 0, 0);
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
    ENetEvent ev;
    for (int i = 0; i < MAX_EVENTS_PER_POLL && d.host && enet_host_service(d.host, &ev, 0) > 0;
         ++i) {
      d.handle(ev);
    }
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
