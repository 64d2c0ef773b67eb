/*
 * Simulates packet links inside one process, with delay, loss, duplication, jitter and cuts, timed
 * by a Clock. All endpoints share one State: send() queues a packet, flush() turns it into a
 * Flight with an arrival time, and the receiver's poll() takes the flights that are due and acts
 * on them. Opening and orderly closing travel the same way, as connect, accept, refuse and bye
 * flights, so nothing arrives before the receiver polls. Events gathered on the way are delivered
 * at the end of poll().
 */
#include "platform/net/memory_transport.h"

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <tuple>

#include "platform/core/clock.h"
#include "platform/net/connection_share.h"
#include "platform/net/transport_events.h"

// Held by the network object and by every open transport through a shared_ptr, so links go on
// working after the network object is gone. It refers to endpoints by raw pointer, which is why an
// Impl has to pass through shut() before it is destroyed.
struct MemoryNetwork::State {
  enum class Kind { connect, accept, refuse, data, bye };
  struct Flight {
    int64_t at_usec;
    // Stamped by post(), whatever the caller put there; it settles which of two flights due at the
    // same microsecond comes first.
    uint64_t order;
    uint64_t from, to;
    // The client end of the link it travels on, which names the link.
    uint64_t link;
    Kind kind;
    int channel = 0;
    Delivery delivery = Delivery::reliable;
    // Counted from 1 per peer and channel by the sender; on_data() uses it to drop
    // unreliable_ordered packets that come late.
    uint64_t seq = 0;
    std::string data{};
    // A bye's reason, as the receiver sees it.
    DisconnectReason reason = DisconnectReason::closed_by_peer;
  };

  State(const Clock& c, uint32_t seed) : clock(c), rng(seed) {}

  // Loss, duplication and jitter all draw from this one generator, so changing the number or order
  // of draws changes the outcome of every later one for the same seed.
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
  // Counts what the receiver has not polled yet, including both copies of a duplicated packet and
  // reliable packets held back by a cut.
  int data_on_way(uint64_t from, uint64_t to) const {
    int n = 0;
    for (const auto& f : flights) n += f.from == from && f.to == to && f.kind == Kind::data;
    return n;
  }
  void post(Flight f) {
    if (!endpoints.count(f.to)) return;  // nobody there any more
    f.order = next_order++;
    flights.push_back(std::move(f));
  }
  void drop_link(uint64_t link) {
    // Clears both directions, since flights either way carry the client's uid as their link.
    std::erase_if(flights, [link](const Flight& f) { return f.link == link; });
  }
  // When the link (by its client end, on the server of that name) was cut; -1 while it is up.
  int64_t cut_since(uint64_t link, const std::string& name) const {
    int64_t since = -1;
    auto by_link = cut_links.find(link);
    if (by_link != cut_links.end()) since = by_link->second;
    auto by_name = cut_names.find(name);
    // The earlier cut wins when both apply: a link cut at 5 s on a name cut at 3 s has been silent
    // since 3 s.
    if (by_name != cut_names.end() && (since < 0 || by_name->second < since)) {
      since = by_name->second;
    }
    return since;
  }

  // A reference, so the clock must outlive the network and all transports still open on it.
  const Clock& clock;
  std::mt19937 rng;
  LinkConditions conditions;
  uint64_t next_uid = 1;
  uint64_t next_order = 0;
  std::map<std::string, uint64_t, std::less<>> listeners;
  std::map<uint64_t, MemoryTransport::Impl*> endpoints;
  std::vector<Flight> flights;
  // Latest arrival given to a reliable packet, by sender, receiver and channel; send_one() never
  // schedules the next one earlier.
  std::map<std::tuple<uint64_t, uint64_t, int>, int64_t> last_reliable;
  // Time of the cut by the client's uid, and below by listener name. A cut name also covers links
  // opened while it lasts.
  std::map<uint64_t, int64_t> cut_links;
  std::map<std::string, int64_t, std::less<>> cut_names;
};

using Kind = MemoryNetwork::State::Kind;
using Flight = MemoryNetwork::State::Flight;

struct MemoryTransport::Impl {
  struct Remote {
    uint64_t uid = 0;
    // Packets and bytes of this peer still in inbound: on_data() adds to them and take_packet()
    // subtracts.
    int queued_in = 0;
    std::size_t queued_bytes = 0;
  };
  struct Outgoing {
    int peer_id;
    std::string data;
    int channel;
    Delivery delivery;
  };

  std::shared_ptr<MemoryNetwork::State> net;
  uint64_t uid = 0;
  bool server = false;
  std::string name;  // listened on, or connected to
  MemoryTransportOptions options;
  LinkStatus link = LinkStatus::disconnected;
  int64_t connect_deadline_usec = 0;
  uint64_t server_uid = 0;  // a client's, once known
  std::map<int, Remote> peers;
  // Only grows, so a server never gives the id of a departed peer to a newcomer.
  int next_id = 2;
  std::map<std::pair<int, int>, uint64_t> out_seq;
  std::map<std::pair<uint64_t, int>, uint64_t> in_seq;
  std::vector<Outgoing> outgoing;  // sent, not yet flushed
  // Not purged when a peer leaves, so packets received before that can still be taken.
  std::deque<Packet> inbound;
  std::unique_ptr<ConnectionShare> share;  // a server's
  TransportEvents events;

  // Made on first use, because the options are filled in after the Impl is constructed. Only
  // server paths come here, so a client's share stays null and the other methods test for that.
  ConnectionShare& admission() {
    if (!share) {
      ConnectionShareLimits limits;
      limits.max_peers = options.max_peers;
      limits.max_unadmitted = std::max(0, options.max_unadmitted_peers);
      limits.grace_ms = options.unadmitted_grace_ms;
      share = std::make_unique<ConnectionShare>(limits);
    }
    return *share;
  }

  // Gives 0 for an unknown uid, which callers test as "no such peer".
  int peer_of(uint64_t remote) const {
    for (const auto& [id, other] : peers) {
      if (other.uid == remote) return id;
    }
    return 0;
  }
  // Both ends must arrive at the same name for a link, so it is the client's uid: the remote one
  // on a server, the own one on a client.
  uint64_t link_to(uint64_t remote) const { return server ? remote : uid; }

  void post(Kind kind, uint64_t to, int64_t at, std::string data = {}, int channel = 0,
            Delivery delivery = Delivery::reliable, uint64_t seq = 0,
            DisconnectReason reason = DisconnectReason::closed_by_peer) {
    net->post(
        Flight{at, 0, uid, to, link_to(to), kind, channel, delivery, seq, std::move(data), reason});
  }
  void post_bye(uint64_t to, DisconnectReason reason, int64_t at) {
    post(Kind::bye, to, at, {}, 0, Delivery::reliable, 0, reason);
  }

  // The peer is gone: forget it and what it still had on its way here.
  void lose_peer(int id, DisconnectReason reason) {
    auto it = peers.find(id);
    if (it == peers.end()) return;
    uint64_t other = it->second.uid;
    peers.erase(it);
    if (share) share->remove(id);
    std::erase_if(outgoing, [id](const Outgoing& o) { return o.peer_id == id; });
    // Only flights towards this end are removed. What is on its way to the other end still
    // arrives, including a bye posted just before this call.
    std::erase_if(net->flights, [&](const Flight& f) { return f.from == other && f.to == uid; });
    if (!server) link = LinkStatus::disconnected;
    events.disconnected(id, reason);
  }

  void fail_connect(DisconnectReason reason) {
    link = LinkStatus::disconnected;
    events.failed(reason);
  }

  void on_connect(const Flight& f) {
    if (!server || link != LinkStatus::connected) return;
    int64_t now_ms = net->now() / 1000;
    // Asks for a verdict first and records the newcomer with open() only after any evicted peer
    // has been removed.
    ConnectionShare::Verdict verdict = admission().on_open(next_id, "", now_ms);
    if (!verdict.accept) {
      post(Kind::refuse, f.from, net->now() + net->delay());
      return;
    }
    if (auto victim = peers.find(verdict.evict); victim != peers.end()) {
      // The bye needs the victim's uid, so it goes out before lose_peer() erases the entry. The
      // victim hears refused, while this side reports closed_locally.
      post_bye(victim->second.uid, DisconnectReason::refused, net->now() + net->delay());
      lose_peer(verdict.evict, DisconnectReason::closed_locally);
    }
    admission().open(next_id, "", now_ms);
    peers[next_id] = Remote{f.from};
    events.connected(next_id++);
    post(Kind::accept, f.from, net->now() + net->delay());
  }

  void on_accept(const Flight& f) {
    if (server || link != LinkStatus::connecting) {
      // The client has already given up, for example by timing out, yet the server has counted it
      // as a peer; the bye lets the server drop it.
      post_bye(f.from, DisconnectReason::closed_by_peer, net->now() + net->delay());
      return;
    }
    peers[SERVER_PEER_ID] = Remote{f.from};
    link = LinkStatus::connected;
    events.connected(SERVER_PEER_ID);
  }

  void on_data(const Flight& f) {
    int id = peer_of(f.from);
    // poll() works through a batch, so data may follow the bye that removed its sender. The test
    // must precede peers[id], which would otherwise create an entry for id 0.
    if (!id || f.data.size() > options.max_packet_bytes) return;
    Remote& remote = peers[id];
    // With a limit of 1024 packets, the 1025th that arrives while none has been taken costs the
    // peer its connection.
    if (remote.queued_in >= options.max_queued_packets ||
        remote.queued_bytes + f.data.size() > options.max_queued_bytes) {
      // Sends faster than we read: a flood.
      post_bye(f.from, DisconnectReason::over_limit, net->now() + net->delay());
      lose_peer(id, DisconnectReason::over_limit);
      return;
    }
    if (f.delivery == Delivery::unreliable_ordered) {
      // Starts at 0, below the first sequence number. After 5, a late 4 or a second 5 is dropped,
      // while 7 passes although 6 is missing.
      uint64_t& last = in_seq[{f.from, f.channel}];
      if (f.seq <= last) return;  // older than one already delivered
      last = f.seq;
    }
    ++remote.queued_in;
    remote.queued_bytes += f.data.size();
    if (share) share->hear(id);
    inbound.push_back(Packet{id, f.channel, f.data});
  }

  void receive(const Flight& f) {
    switch (f.kind) {
      case Kind::connect:
        return on_connect(f);
      case Kind::accept:
        return on_accept(f);
      case Kind::refuse:
        if (!server && link == LinkStatus::connecting) fail_connect(DisconnectReason::refused);
        return;
      case Kind::data:
        return on_data(f);
      case Kind::bye:
        // Both ends may say goodbye at once; a bye from a peer already forgotten is ignored.
        if (int id = peer_of(f.from)) lose_peer(id, f.reason);
        return;
    }
  }

  // What is due here, in arrival order. On a cut link unreliable packets are lost and the rest
  // waits.
  std::vector<Flight> take_due() {
    auto& flights = net->flights;
    int64_t now = net->now();
    std::vector<Flight> due;
    for (auto it = flights.begin(); it != flights.end();) {
      bool mine = it->to == uid && it->at_usec <= now;
      if (mine && net->cut_since(it->link, name) >= 0) {
        // A packet is lost only if the cut still holds at a poll after it falls due. Reliable data
        // and control flights stay in the list and come through once the link is restored.
        bool lost = it->kind == Kind::data && it->delivery != Delivery::reliable;
        it = lost ? flights.erase(it) : it + 1;
      } else if (mine) {
        due.push_back(std::move(*it));
        it = flights.erase(it);
      } else {
        ++it;
      }
    }
    // The list is in order of posting, not arrival: jitter or a changed delay can make a later
    // flight due sooner. Equal times fall back to the order of posting.
    std::sort(due.begin(), due.end(), [](const Flight& a, const Flight& b) {
      return std::tie(a.at_usec, a.order) < std::tie(b.at_usec, b.order);
    });
    return due;
  }

  void check_clock() {
    int64_t now = net->now();
    if (!server && link == LinkStatus::connecting && now >= connect_deadline_usec) {
      // Tell the server, in case it took the connect and the answer is what got lost.
      if (server_uid) post_bye(server_uid, DisconnectReason::timed_out, now + net->delay());
      fail_connect(DisconnectReason::timed_out);
    }
    if (options.cut_timeout_ms <= 0) return;
    int64_t limit = static_cast<int64_t>(options.cut_timeout_ms) * 1000;
    // Collected first, because time_out() erases from peers and would upset this loop.
    std::vector<int> silent;
    for (const auto& [id, remote] : peers) {
      int64_t since = net->cut_since(link_to(remote.uid), name);
      // With a time-out of 3000 ms, a link cut at 10 s is given up by the first poll at 13 s or
      // later.
      if (since >= 0 && now - since >= limit) silent.push_back(id);
    }
    for (int id : silent) time_out(id);
  }

  // Both ends give up on a link that stayed cut, as both would notice the silence.
  void time_out(int id) {
    uint64_t other = peers[id].uid;
    // Removes held-back flights too, so nothing stale turns up if the cut is lifted afterwards.
    net->drop_link(link_to(other));
    lose_peer(id, DisconnectReason::timed_out);
    auto far = net->endpoints.find(other);
    if (far == net->endpoints.end()) return;
    // The far end is changed directly, since a bye flight would be held up by the very cut that
    // caused this. Its owner learns of it when it next polls and its events are delivered.
    if (int back = far->second->peer_of(uid)) {
      far->second->lose_peer(back, DisconnectReason::timed_out);
    }
  }

  // Puts a packet on the network; loss is the network's and not a failure of the send.
  void send_one(int peer_id, uint64_t to, std::string_view data, int channel, Delivery delivery) {
    auto& n = *net;
    int64_t at = n.now() + n.delay();
    // Counted before loss is decided, so a lost packet leaves a gap that the receiver accepts.
    uint64_t seq = ++out_seq[{peer_id, channel}];
    if (delivery == Delivery::reliable) {
      int64_t& last = n.last_reliable[{uid, to, channel}];
      // Keeps reliable packets in order when the delay drops. One sent at 0 ms with a 100 ms delay
      // is due at 100; one sent at 10 ms with a 20 ms delay would be due at 30 and is moved to
      // 100, where the order of posting decides.
      at = std::max(at, last);
      last = at;
      post(Kind::data, to, at, std::string(data), channel, delivery, seq);
      return;
    }
    if (n.uniform() < n.conditions.loss) return;
    int copies = n.uniform() < n.conditions.duplication ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
      // Drawn anew for each copy, so packets may overtake each other. With 20 ms of jitter, a draw
      // of 0.25 adds 5000 microseconds.
      int64_t jitter = n.conditions.jitter_ms > 0
                           ? static_cast<int64_t>(n.uniform() * n.conditions.jitter_ms * 1000)
                           : 0;
      post(Kind::data, to, at + jitter, std::string(data), channel, delivery, seq);
    }
  }

  Error queue_one(int peer_id, std::string_view data, int channel, Delivery delivery) {
    // The peer must exist, since operator[] would add it; send() makes sure of that.
    const Remote& remote = peers[peer_id];
    int waiting = net->data_on_way(uid, remote.uid);
    for (const auto& o : outgoing) waiting += o.peer_id == peer_id;
    // Unflushed packets and those on the way share one limit. With a limit of 2, one of each makes
    // the next send busy until the receiver polls.
    if (waiting >= options.max_queued_packets) return Error::busy;
    outgoing.push_back(Outgoing{peer_id, std::string(data), channel, delivery});
    return Error::ok;
  }

  void flush() {
    if (!net) return;
    auto batch = std::move(outgoing);
    outgoing.clear();
    for (auto& o : batch) {
      auto it = peers.find(o.peer_id);
      if (it != peers.end()) send_one(o.peer_id, it->second.uid, o.data, o.channel, o.delivery);
    }
  }

  // Runs from close() and again from the destructor; resetting net at the end turns the second run
  // into a no-op. Packets not yet flushed are discarded.
  void shut() {
    if (!net) return;
    outgoing.clear();
    for (const auto& [id, other] : peers) {
      post_bye(other.uid, DisconnectReason::closed_by_peer, net->now() + net->delay());
    }
    peers.clear();
    if (share) share->clear();
    // Events not yet delivered and packets not yet taken go as well, so a closed transport reports
    // nothing more.
    events.clear();
    inbound.clear();
    link = LinkStatus::disconnected;
    if (server) net->listeners.erase(name);
    // Comes after the byes, which are addressed to other endpoints and stay in the list. Later
    // posts to this uid are dropped by State::post().
    net->endpoints.erase(uid);
    std::erase_if(net->flights, [this](const Flight& f) { return f.to == uid; });
    if (!server) net->cut_links.erase(uid);
    net.reset();
  }
};

namespace {

bool valid(const MemoryTransportOptions& o) {
  // A packet limit of 0 would make every send busy, so such options are refused before a transport
  // exists.
  return o.channels >= 1 && o.max_peers >= 1 && o.max_queued_packets >= 1 &&
         o.max_packet_bytes > 0 && o.max_queued_bytes > 0;
}

}  // namespace

MemoryNetwork::MemoryNetwork(const Clock& clock, uint32_t seed)
    : _state(std::make_shared<State>(clock, seed)) {}
MemoryNetwork::~MemoryNetwork() = default;

void MemoryNetwork::set_conditions(const LinkConditions& conditions) {
  // Holds for packets flushed from now on; flights already under way keep their arrival times.
  _state->conditions = conditions;
}

int MemoryNetwork::in_flight() const {
  return static_cast<int>(_state->flights.size());
}

bool MemoryNetwork::has_listener(const std::string& name) const {
  return _state->listeners.count(name) > 0;
}

void MemoryNetwork::cut(const std::string& name) {
  // A repeated cut keeps the first time, so it does not put off the time-out.
  _state->cut_names.try_emplace(name, _state->now());
}

void MemoryNetwork::restore(const std::string& name) {
  _state->cut_names.erase(name);
}

Result<std::unique_ptr<MemoryTransport>> MemoryNetwork::listen(
    const std::string& name, const MemoryTransportOptions& options) {
  if (name.empty() || !valid(options)) return Error::invalid_parameter;
  if (_state->listeners.count(name)) return Error::already_in_use;
  auto impl = std::make_unique<MemoryTransport::Impl>();
  impl->net = _state;
  impl->uid = _state->next_uid++;
  impl->server = true;
  impl->name = name;
  impl->options = options;
  impl->link = LinkStatus::connected;
  _state->listeners[name] = impl->uid;
  // The pointer stays valid when the unique_ptr moves into the transport, as the Impl itself does
  // not move.
  _state->endpoints[impl->uid] = impl.get();
  return std::unique_ptr<MemoryTransport>(new MemoryTransport(std::move(impl)));
}

Result<std::unique_ptr<MemoryTransport>> MemoryNetwork::connect(
    const std::string& name, const MemoryTransportOptions& options) {
  if (name.empty() || !valid(options)) return Error::invalid_parameter;
  auto impl = std::make_unique<MemoryTransport::Impl>();
  impl->net = _state;
  impl->uid = _state->next_uid++;
  impl->name = name;
  impl->options = options;
  impl->link = LinkStatus::connecting;
  impl->connect_deadline_usec =
      _state->now() + static_cast<int64_t>(options.connect_timeout_ms) * 1000;
  _state->endpoints[impl->uid] = impl.get();
  // The name is resolved now, not on arrival. If that listener closes before it takes the connect,
  // the client gets no answer and waits for its deadline.
  auto it = _state->listeners.find(name);
  int64_t at = _state->now() + _state->delay();
  if (it == _state->listeners.end()) {
    // Nobody listens there: the refusal comes back one round trip later.
    Flight refusal{at + _state->delay(), 0, 0, impl->uid, impl->uid, Kind::refuse};
    _state->post(std::move(refusal));
  } else {
    impl->server_uid = it->second;
    impl->post(Kind::connect, it->second, at);
  }
  return std::unique_ptr<MemoryTransport>(new MemoryTransport(std::move(impl)));
}

MemoryTransport::MemoryTransport(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
MemoryTransport::~MemoryTransport() {
  _impl->shut();
}

// Silences both directions, whichever end calls it. The peer stays listed until the cut time-out,
// if one is set.
void MemoryTransport::cut_link(int peer_id) {
  Impl& d = *_impl;
  auto it = d.peers.find(peer_id);
  if (!d.net || it == d.peers.end()) return;
  d.net->cut_links.try_emplace(d.link_to(it->second.uid), d.net->now());
}

void MemoryTransport::restore_link(int peer_id) {
  Impl& d = *_impl;
  auto it = d.peers.find(peer_id);
  if (!d.net || it == d.peers.end()) return;
  d.net->cut_links.erase(d.link_to(it->second.uid));
}

void MemoryTransport::poll() {
  Impl& d = *_impl;
  if (d.net) {
    for (const auto& f : d.take_due()) {
      if (d.net) d.receive(f);
    }
    d.check_clock();
    // Flushing after receiving sends answers queued since the last poll, and skips peers that have
    // just left.
    d.flush();
  }
  // Comes last, so handlers see the peers and status as this poll left them.
  d.events.deliver(*this);
}

void MemoryTransport::flush() {
  _impl->flush();
}

bool MemoryTransport::is_server() const {
  return _impl->server;
}
LinkStatus MemoryTransport::status() const {
  return _impl->link;
}
int MemoryTransport::channel_count() const {
  return _impl->options.channels;
}
int MemoryTransport::available_packets() const {
  return static_cast<int>(_impl->inbound.size());
}

std::optional<Packet> MemoryTransport::take_packet() {
  Impl& d = *_impl;
  if (d.inbound.empty()) return std::nullopt;
  Packet packet = std::move(d.inbound.front());
  d.inbound.pop_front();
  auto it = d.peers.find(packet.peer_id);
  // The sender may have left already; its packet is still handed out, and there are no counters to
  // adjust.
  if (it != d.peers.end() && it->second.queued_in > 0) {
    --it->second.queued_in;
    it->second.queued_bytes -= std::min(it->second.queued_bytes, packet.data.size());
  }
  return packet;
}

Error MemoryTransport::send(int peer_id, std::string_view data, int channel, Delivery delivery) {
  Impl& d = *_impl;
  if (!d.net) return Error::unavailable;
  if (channel < 0 || channel >= d.options.channels) return Error::invalid_parameter;
  if (data.size() > d.options.max_packet_bytes) return Error::invalid_parameter;
  if (peer_id == ALL_PEERS) {
    Error result = Error::ok;
    // One peer's failure does not stop the others. The last error is returned, and ok when there
    // are no peers.
    for (const auto& [id, other] : d.peers) {
      Error e = d.queue_one(id, data, channel, delivery);
      if (e != Error::ok) result = e;
    }
    return result;
  }
  if (!d.peers.count(peer_id)) return Error::unavailable;
  return d.queue_one(peer_id, data, channel, delivery);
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
  uint64_t other = it->second.uid;
  int64_t at = d.net->now() + d.net->delay();
  if (now) {
    // An immediate goodbye takes back what the peer has not received yet, both unflushed and on
    // the way.
    std::erase_if(d.outgoing, [peer_id](const Impl::Outgoing& o) { return o.peer_id == peer_id; });
    std::erase_if(d.net->flights,
                  [&](const Flight& f) { return f.from == d.uid && f.to == other; });
  } else {
    // What was sent before leaves first.
    d.flush();
    // The bye must not overtake earlier packets. If it would be due at 110 ms and the last packet
    // at 130 ms, it moves to 130 and follows by order of posting.
    at = std::max(at, d.net->last_on_link(d.uid, other));
  }
  d.post_bye(other, DisconnectReason::closed_by_peer, at);
  // The peer is gone here at once, in both cases; only the other end has to wait for the bye.
  d.lose_peer(peer_id, DisconnectReason::closed_locally);
}

void MemoryTransport::mark_admitted(int peer_id) {
  Impl& d = *_impl;
  if (d.server && d.peers.count(peer_id)) d.admission().admit(peer_id);
}

void MemoryTransport::close() {
  _impl->shut();
}

Result<std::unique_ptr<PacketTransport>> MemoryConnector::connect(const Endpoint& endpoint) {
  auto names = memory_connect_names(endpoint);
  if (names.empty() || names.front().empty()) return Error::invalid_parameter;
  // Kept when no candidate has a listener, so the caller gets a transport whose connection is
  // refused later, not an error from this call.
  std::string name = names.front();
  for (const auto& candidate : names) {
    if (_network.has_listener(candidate)) {
      name = candidate;
      break;
    }
  }
  MemoryTransportOptions options;
  options.channels = endpoint.channels;
  options.max_packet_bytes = endpoint.limits.max_packet_bytes;
  options.max_queued_packets = endpoint.limits.max_queued_packets;
  options.max_queued_bytes = endpoint.limits.max_queued_bytes;
  options.connect_timeout_ms = endpoint.limits.handshake_timeout_ms;
  options.cut_timeout_ms = _cut_timeout_ms;
  auto made = _network.connect(name, options);
  if (!made) return made.error();
  return std::unique_ptr<PacketTransport>(std::move(made).value());
}

Result<std::unique_ptr<PacketTransport>> MemoryConnector::listen(const Endpoint& endpoint) {
  std::string name = memory_listen_name(endpoint);
  MemoryTransportOptions options;
  options.channels = endpoint.channels;
  options.max_peers = endpoint.limits.max_peers;
  options.max_packet_bytes = endpoint.limits.max_packet_bytes;
  options.max_queued_packets = endpoint.limits.max_queued_packets;
  options.max_queued_bytes = endpoint.limits.max_queued_bytes;
  options.max_unadmitted_peers = endpoint.limits.max_unadmitted_peers;
  options.cut_timeout_ms = _cut_timeout_ms;
  // The network checks the name and limits, so an endpoint without a usable name fails here with
  // invalid_parameter.
  auto made = _network.listen(name, options);
  if (!made) return made.error();
  return std::unique_ptr<PacketTransport>(std::move(made).value());
}
