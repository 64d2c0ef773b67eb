/*
 * Holds received packets per peer and hands them out round-robin. A peer's id enters the turn list
 * when its queue goes from empty to non-empty, and returns to the back after each take while
 * packets remain. The totals change together with the queues, so size and byte counts need no walk
 * over the peers.
 */
#include "platform/net/peer_queues.h"

#include <algorithm>

void PeerQueues::add_peer(int peer_id) {
  _peers.try_emplace(peer_id);
}

void PeerQueues::remove_peer(int peer_id) {
  auto it = _peers.find(peer_id);
  if (it == _peers.end()) return;
  _packets -= static_cast<int>(it->second.packets.size());
  _bytes -= it->second.bytes;
  if (!it->second.packets.empty()) {
    auto turn = std::find(_turns.begin(), _turns.end(), peer_id);
    if (turn != _turns.end()) _turns.erase(turn);
  }
  if (it->second.retired) {
    auto old = std::find(_retired.begin(), _retired.end(), peer_id);
    if (old != _retired.end()) _retired.erase(old);
  }
  _peers.erase(it);
}

void PeerQueues::retire_peer(int peer_id) {
  auto it = _peers.find(peer_id);
  if (it == _peers.end() || it->second.retired) return;
  if (it->second.packets.empty()) {
    _peers.erase(it);
    return;
  }
  it->second.retired = true;
  _retired.push_back(peer_id);
  // The 65th retired peer pushes out the oldest one, whose untaken packets are lost; remove_peer()
  // also takes its id off this list.
  if (_retired.size() > MAX_RETIRED) remove_peer(_retired.front());
}

PeerQueues::Push PeerQueues::push(int peer_id, int channel, std::string data) {
  auto it = _peers.find(peer_id);
  if (it == _peers.end()) return Push::unknown_peer;
  Queue& q = it->second;
  if (q.retired) return Push::unknown_peer;
  // The byte limit is inclusive: with a limit of 10 and 8 held, 2 more bytes fit but 3 do not.
  // Nothing has been changed yet when a packet is refused.
  if (static_cast<int>(q.packets.size()) >= _max_packets || data.size() > _max_bytes ||
      q.bytes + data.size() > _max_bytes) {
    return Push::over_limit;
  }
  if (q.packets.empty()) _turns.push_back(peer_id);
  q.bytes += data.size();
  _bytes += data.size();
  ++_packets;
  q.packets.push_back(Packet{peer_id, channel, std::move(data)});
  return Push::kept;
}

std::optional<Packet> PeerQueues::take() {
  while (!_turns.empty()) {
    int peer_id = _turns.front();
    _turns.pop_front();
    auto it = _peers.find(peer_id);
    if (it == _peers.end() || it->second.packets.empty()) continue;
    Queue& q = it->second;
    Packet packet = std::move(q.packets.front());
    q.packets.pop_front();
    q.bytes -= packet.data.size();
    _bytes -= packet.data.size();
    --_packets;
    if (!q.packets.empty()) {
      // Going to the back gives the others their turn: a1, a2 from one peer and b1 from the next
      // come out as a1, b1, a2.
      _turns.push_back(peer_id);
    } else if (q.retired) {
      // The queue is empty and its bytes already subtracted, so removal does not lower the totals
      // twice. It destroys q, which must not be used afterwards.
      remove_peer(peer_id);
    }
    return packet;
  }
  return std::nullopt;
}

void PeerQueues::clear() {
  _peers.clear();
  _turns.clear();
  _retired.clear();
  _packets = 0;
  _bytes = 0;
}

int PeerQueues::queued(int peer_id) const {
  auto it = _peers.find(peer_id);
  return it == _peers.end() ? 0 : static_cast<int>(it->second.packets.size());
}
