#include "platform/net/memory_transport.h"

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <tuple>

#include "platform/core/clock.h"

struct MemoryNetwork::State {
  enum class Kind { connect, accept, refuse, data, bye };
  struct Flight {
    int64_t at_usec;
    uint64_t order;
    uint64_t from, to;
    Kind kind;
    int channel = 0;
    Delivery delivery = Delivery::reliable;
    uint64_t seq = 0;
    std::string data;
  };

  State(const Clock& c, uint32_t seed) : clock(c), rng(seed) {}

  double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng); }
  int64_t now() const { return clock.ticks_usec(); }
  int64_t delay() const { return static_cast<int64_t>(conditions.delay_ms) * 1000; }
  // Latest arrival of anything already on its way from one end to the other.
  int64_t last_on_link(uint64_t from, uint64_t to) const {
    int64_t last = 0;
    for (const auto& f : flights) {
      if (f.from == from && f.to == to) last = std::max(last, f.at_usec);
    }
    return last;
  }
  void post(Flight f) {
    f.order = next_order++;
    flights.push_back(std::move(f));
  }

  const Clock& clock;
  std::mt19937 rng;
  LinkConditions conditions;
  uint64_t next_uid = 1;
  uint64_t next_order = 0;
  std::map<std::string, uint64_t, std::less<>> listeners;
  std::map<uint64_t, MemoryTransport::Impl*> endpoints;
  std::vector<Flight> flights;
  std::map<std::tuple<uint64_t, uint64_t, int>, int64_t> last_reliable;
};

using Kind = MemoryNetwork::State::Kind;
using Flight = MemoryNetwork::State::Flight;

struct MemoryTransport::Impl {
  enum class EventKind { connected, disconnected, failed };

  std::shared_ptr<MemoryNetwork::State> net;
  uint64_t uid = 0;
  bool server = false;
  std::string name;
  int max_peers = 0;
  int channels = 1;
  LinkStatus link = LinkStatus::disconnected;
  std::map<int, uint64_t> peers;  // peer id -> the other end
  int next_id = 2;
  std::map<std::pair<int, int>, uint64_t> out_seq;
  std::map<std::pair<uint64_t, int>, uint64_t> in_seq;
  std::deque<Packet> inbound;
  std::vector<std::pair<EventKind, int>> events;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  int peer_of(uint64_t remote) const {
    for (const auto& [id, other] : peers) {
      if (other == remote) return id;
    }
    return 0;
  }

  void post(Kind kind, uint64_t to, int64_t at, std::string data = {}, int channel = 0,
            Delivery delivery = Delivery::reliable, uint64_t seq = 0) {
    net->post(Flight{at, 0, uid, to, kind, channel, delivery, seq, std::move(data)});
  }

  void receive(const Flight& f) {
    switch (f.kind) {
      case Kind::connect:
        if (!server || link != LinkStatus::connected) return;
        if (static_cast<int>(peers.size()) >= max_peers) {
          post(Kind::refuse, f.from, net->now() + net->delay());
          return;
        }
        peers[next_id] = f.from;
        events.emplace_back(EventKind::connected, next_id++);
        post(Kind::accept, f.from, net->now() + net->delay());
        return;
      case Kind::accept:
        if (server || link != LinkStatus::connecting) {
          post(Kind::bye, f.from, net->now() + net->delay());
          return;
        }
        peers[SERVER_PEER_ID] = f.from;
        link = LinkStatus::connected;
        events.emplace_back(EventKind::connected, SERVER_PEER_ID);
        return;
      case Kind::refuse:
        if (!server && link == LinkStatus::connecting) {
          link = LinkStatus::disconnected;
          events.emplace_back(EventKind::failed, SERVER_PEER_ID);
        }
        return;
      case Kind::data: {
        int id = peer_of(f.from);
        if (!id) return;
        if (f.delivery == Delivery::unreliable_ordered) {
          uint64_t& last = in_seq[{f.from, f.channel}];
          if (f.seq <= last) return;  // older than one already delivered
          last = f.seq;
        }
        inbound.push_back(Packet{id, f.channel, f.data});
        return;
      }
      case Kind::bye: {
        int id = peer_of(f.from);
        if (!id) return;
        peers.erase(id);
        if (!server) link = LinkStatus::disconnected;
        events.emplace_back(EventKind::disconnected, id);
        return;
      }
    }
  }

  Error send_one(int peer_id, uint64_t to, std::string_view data, int channel, Delivery delivery) {
    auto& n = *net;
    int64_t at = n.now() + n.delay();
    uint64_t seq = ++out_seq[{peer_id, channel}];
    if (delivery == Delivery::reliable) {
      int64_t& last = n.last_reliable[{uid, to, channel}];
      at = std::max(at, last);
      last = at;
      post(Kind::data, to, at, std::string(data), channel, delivery, seq);
      return Error::ok;
    }
    if (n.uniform() < n.conditions.loss) return Error::ok;
    int copies = n.uniform() < n.conditions.duplication ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      int64_t jitter = n.conditions.jitter_ms > 0
                           ? static_cast<int64_t>(n.uniform() * n.conditions.jitter_ms * 1000)
                           : 0;
      post(Kind::data, to, at + jitter, std::string(data), channel, delivery, seq);
    }
    return Error::ok;
  }

  void shut() {
    if (!net) return;
    for (const auto& [id, other] : peers) post(Kind::bye, other, net->now() + net->delay());
    peers.clear();
    events.clear();
    inbound.clear();
    link = LinkStatus::disconnected;
    if (server) net->listeners.erase(name);
    net->endpoints.erase(uid);
    std::erase_if(net->flights, [this](const Flight& f) { return f.to == uid; });
    net.reset();
  }
};

MemoryNetwork::MemoryNetwork(const Clock& clock, uint32_t seed)
    : _state(std::make_shared<State>(clock, seed)) {}
MemoryNetwork::~MemoryNetwork() = default;

void MemoryNetwork::set_conditions(const LinkConditions& conditions) {
  _state->conditions = conditions;
}

int MemoryNetwork::in_flight() const {
  return static_cast<int>(_state->flights.size());
}

Result<std::unique_ptr<MemoryTransport>> MemoryNetwork::listen(const std::string& name,
                                                               int max_peers, int channels) {
  if (name.empty() || max_peers < 1 || channels < 1) return Error::invalid_parameter;
  if (_state->listeners.count(name)) return Error::already_in_use;
  auto impl = std::make_unique<MemoryTransport::Impl>();
  impl->net = _state;
  impl->uid = _state->next_uid++;
  impl->server = true;
  impl->name = name;
  impl->max_peers = max_peers;
  impl->channels = channels;
  impl->link = LinkStatus::connected;
  _state->listeners[name] = impl->uid;
  _state->endpoints[impl->uid] = impl.get();
  return std::unique_ptr<MemoryTransport>(new MemoryTransport(std::move(impl)));
}

Result<std::unique_ptr<MemoryTransport>> MemoryNetwork::connect(const std::string& name,
                                                                int channels) {
  if (name.empty() || channels < 1) return Error::invalid_parameter;
  auto impl = std::make_unique<MemoryTransport::Impl>();
  impl->net = _state;
  impl->uid = _state->next_uid++;
  impl->channels = channels;
  impl->link = LinkStatus::connecting;
  _state->endpoints[impl->uid] = impl.get();
  auto it = _state->listeners.find(name);
  int64_t at = _state->now() + _state->delay();
  if (it == _state->listeners.end()) {
    _state->post(
        Flight{at + _state->delay(), 0, 0, impl->uid, Kind::refuse, 0, Delivery::reliable, 0, {}});
  } else {
    impl->post(Kind::connect, it->second, at);
  }
  return std::unique_ptr<MemoryTransport>(new MemoryTransport(std::move(impl)));
}

MemoryTransport::MemoryTransport(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
MemoryTransport::~MemoryTransport() {
  _impl->shut();
}

void MemoryTransport::poll() {
  Impl& d = *_impl;
  if (d.net) {
    auto& flights = d.net->flights;
    int64_t now = d.net->now();
    std::vector<Flight> due;
    for (auto it = flights.begin(); it != flights.end();) {
      if (it->to == d.uid && it->at_usec <= now) {
        due.push_back(std::move(*it));
        it = flights.erase(it);
      } else {
        ++it;
      }
    }
    std::sort(due.begin(), due.end(), [](const Flight& a, const Flight& b) {
      return std::tie(a.at_usec, a.order) < std::tie(b.at_usec, b.order);
    });
    for (const auto& f : due) {
      if (d.net) d.receive(f);
    }
  }
  auto events = std::move(d.events);
  d.events.clear();
  std::weak_ptr<bool> alive = d.alive;
  for (auto [kind, id] : events) {
    if (alive.expired() || !_impl->net) return;
    if (kind == Impl::EventKind::connected) peer_connected.emit(id);
    if (kind == Impl::EventKind::disconnected) peer_disconnected.emit(id);
    if (kind == Impl::EventKind::failed) connection_failed.emit();
  }
}

bool MemoryTransport::is_server() const {
  return _impl->server;
}
LinkStatus MemoryTransport::status() const {
  return _impl->link;
}
int MemoryTransport::channel_count() const {
  return _impl->channels;
}
int MemoryTransport::available_packets() const {
  return static_cast<int>(_impl->inbound.size());
}

std::optional<Packet> MemoryTransport::take_packet() {
  if (_impl->inbound.empty()) return std::nullopt;
  Packet packet = std::move(_impl->inbound.front());
  _impl->inbound.pop_front();
  return packet;
}

Error MemoryTransport::send(int peer_id, std::string_view data, int channel, Delivery delivery) {
  Impl& d = *_impl;
  if (!d.net) return Error::unavailable;
  if (channel < 0 || channel >= d.channels) return Error::invalid_parameter;
  if (peer_id == ALL_PEERS) {
    for (const auto& [id, other] : d.peers) d.send_one(id, other, data, channel, delivery);
    return Error::ok;
  }
  auto it = d.peers.find(peer_id);
  if (it == d.peers.end()) return Error::unavailable;
  return d.send_one(peer_id, it->second, data, channel, delivery);
}

bool MemoryTransport::has_peer(int peer_id) const {
  return _impl->peers.count(peer_id) > 0;
}

std::vector<int> MemoryTransport::peer_ids() const {
  std::vector<int> ids;
  for (const auto& [id, other] : _impl->peers) ids.push_back(id);
  return ids;
}

void MemoryTransport::disconnect_peer(int peer_id, bool now) {
  Impl& d = *_impl;
  auto it = d.peers.find(peer_id);
  if (!d.net || it == d.peers.end()) return;
  uint64_t other = it->second;
  d.peers.erase(it);
  if (!d.server) d.link = LinkStatus::disconnected;
  d.events.emplace_back(Impl::EventKind::disconnected, peer_id);
  int64_t at = d.net->now() + d.net->delay();
  if (now) {
    std::erase_if(d.net->flights,
                  [&](const Flight& f) { return f.from == d.uid && f.to == other; });
  } else {
    at = std::max(at, d.net->last_on_link(d.uid, other));
  }
  d.post(Kind::bye, other, at);
}

void MemoryTransport::close() {
  _impl->shut();
}
