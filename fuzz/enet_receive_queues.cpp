// The ENet host's receive-side bookkeeping driven as the host drives it: peers connecting from a
// few addresses (given a place or turned down by the share for strangers), packets arriving into
// their bounded queues (a peer past its share is dropped as a flood), takes in turn, goodbyes,
// losses, admissions and time passing. Each input byte is one event:
//   bits 0-2 the kind, bits 3-7 its argument (a peer among the last few, an address, a size).
// Afterwards and throughout: no queue is past its bound, no player was ever pushed out, takes go
// round the peers, and once everyone has gone and everything is taken nothing is left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "platform/net/connection_share.h"
#include "platform/net/peer_queues.h"

namespace {

constexpr int PER_PEER = 6;
constexpr std::size_t PER_PEER_BYTES = 64;

void check(bool ok) {
  if (!ok) std::abort();
}

struct Host {
  PeerQueues queues{PER_PEER, PER_PEER_BYTES};
  ConnectionShare share{[] {
    ConnectionShareLimits l;
    l.max_peers = 6;
    l.max_unadmitted = 3;
    l.max_unadmitted_per_address = 2;
    l.grace_ms = 100;
    return l;
  }()};
  std::vector<int> visible;
  std::set<int> admitted;
  int next_id = 2;
  int64_t now = 0;
  // The order the peers are owed their turns in: each with packets waiting once, newest last.
  std::deque<int> turns;

  int pick(int arg) const { return visible.empty() ? 0 : visible[arg % visible.size()]; }

  void forget(int id, bool goodbye) {
    std::erase(visible, id);
    admitted.erase(id);
    share.remove(id);
    if (goodbye) {
      queues.retire_peer(id);
      // Past the bound of kept goodbyes the oldest goes whole.
      std::erase_if(turns, [this](int t) { return !queues.has_peer(t); });
    } else {
      queues.remove_peer(id);
      turns.erase(std::remove(turns.begin(), turns.end(), id), turns.end());
    }
  }

  void connect(int arg) {
    std::string address = "10.0.0." + std::to_string(arg % 3);
    int id = next_id++;
    ConnectionShare::Verdict v = share.on_open(id, address, now);
    if (!v.accept) return;
    if (v.evict) {
      check(!admitted.count(v.evict));
      check(share.stage(v.evict) == ConnectionShare::Stage::unadmitted);
      forget(v.evict, false);
    }
    share.open(id, address, now);
    queues.add_peer(id);
    visible.push_back(id);
  }

  void receive(int arg) {
    int id = pick(arg);
    if (!id) return;
    share.hear(id);
    std::string data(static_cast<std::size_t>(arg % 4) * 7 + 1, 'x');
    bool was_empty = queues.queued(id) == 0;
    PeerQueues::Push got = queues.push(id, 0, std::move(data));
    if (got == PeerQueues::Push::over_limit) forget(id, false);
    if (got == PeerQueues::Push::kept && was_empty) turns.push_back(id);
  }

  void take() {
    check(queues.waiting_peers() == turns.size());
    auto p = queues.take();
    check(p.has_value() == !turns.empty());
    if (!p) return;
    check(p->peer_id == turns.front());
    turns.pop_front();
    if (queues.queued(p->peer_id) > 0) turns.push_back(p->peer_id);
  }

  void step(uint8_t byte) {
    int arg = byte >> 3;
    switch (byte & 7) {
      case 0:
        connect(arg);
        break;
      case 1:
      case 2:
        receive(arg);
        break;
      case 3:
        take();
        break;
      case 4:
        if (int id = pick(arg)) forget(id, arg & 1);
        break;
      case 5:
        if (int id = pick(arg)) {
          share.admit(id);
          admitted.insert(id);
        }
        break;
      case 6:
        now += arg * 10;
        break;
      default:
        for (int i = 0; i < arg; ++i) take();
        break;
    }
    // Silent newcomers within their grace are kept beside the share, in a bounded room.
    constexpr int silent_room = 3 * ConnectionShare::SILENT_ROOM_PER_PLACE;
    check(share.count(ConnectionShare::Stage::admitted) <= 6);
    check(share.count(ConnectionShare::Stage::unadmitted) <= 3 + silent_room);
    check(share.open_count() <= 6 + silent_room);
    check(static_cast<int>(visible.size()) == share.open_count());
    for (int id : visible) check(queues.queued(id) <= PER_PEER);
    check(queues.size() <= PER_PEER * static_cast<int>(queues.peer_count()));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Host host;
  for (size_t i = 0; i < size; ++i) host.step(data[i]);
  while (!host.visible.empty()) host.forget(host.visible.back(), true);
  while (host.queues.take()) {
  }
  check(host.queues.size() == 0 && host.queues.bytes() == 0 && host.queues.peer_count() == 0);
  return 0;
}
