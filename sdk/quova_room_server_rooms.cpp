// The room server's connections and rooms: packet checks, hellos and admissions, relaying,
// refusals, departures and the end of rooms.
#include <algorithm>

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "platform/net/packet_transport.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_room_server.h"
#include "sdk/quova_room_server_tables.h"
#include "sdk/quova_server_admission_client.h"

namespace rp = room_protocol;

// The admitted flag stays set until _departure erases the entry, so a refused player who is still
// closing keeps its place. Both capacity checks, at the hello and at the website's answer, use
// this count.
int QuovaRoomServer::session_count() const {
  int count = 0;
  for (const auto& [key, c] : _t->connections) count += c.admitted ? 1 : 0;
  return count;
}

// An entry in pending_drops is the only closing mark. The connection stays in its table and in its
// room's member list until _departure removes it, so code that walks either must ask here.
bool QuovaRoomServer::_awaiting_drop(const std::string& key) const {
  return _t->pending_drops.count(key) > 0;
}

// Any name other than "enet" gives the WebSocket listener. The result is null when that listener
// is not set, so callers test it.
PacketTransport* QuovaRoomServer::_transport_of(const Connection& c) const {
  return c.transport == "enet" ? _listeners.enet.get() : _listeners.websocket.get();
}

// The key joins the listener's name and the peer number, so equal numbers on the two listeners
// stay apart. A second event for a key already in the table changes nothing.
void QuovaRoomServer::_on_connected(const std::string& transport, int peer) {
  std::string key = transport + ":" + std::to_string(peer);
  if (_t->connections.count(key)) return;
  Connection c;
  c.transport = transport;
  c.peer = peer;
  // Every connection takes an id, admitted or not, so the players' ids may have gaps. The first is
  // 1, which leaves 0 free for _player_id to mean "no such connection".
  c.id = ++_player_counter;
  c.joined = c.last_seen = c.rate_started = _now();
  _t->connections.emplace(key, std::move(c));
  // The entry must be in the table by now, since _refuse does nothing for an unknown key. With a
  // capacity of 64 the limit is 64 + 8 + 256 = 328 held places. The newcomer, still in its grace,
  // is not among those counted.
  if (_draining || _held_places() > _settings.capacity + EXTRA_PEERS + STRANGER_ROOM) {
    _refuse(key, rp::TEXT_BUSY);
  }
}

// Newcomers still within their hello grace hold no place (the listeners bound how many there
// are): strangers that reconnect the moment they are closed would otherwise keep the table full
// and every player out.
int64_t QuovaRoomServer::_held_places() const {
  int64_t now = _now();
  int64_t n = 0;
  for (const auto& [key, c] : _t->connections) {
    if (_awaiting_drop(key)) continue;
    // The whole condition adds 0 or 1. A silent connection that joined at 10000 ms counts from
    // 12000 ms on; an admitted or verifying one counts at once.
    n += c.admitted || c.verifying || now - c.joined >= HELLO_GRACE_MS;
  }
  return n;
}

int64_t QuovaRoomServer::_open_connections() const {
  // Relies on every pending drop naming a connection still in the table, which _departure keeps
  // true by erasing both entries together. A drop scheduled for an absent key would make this
  // count too low.
  return static_cast<int64_t>(_t->connections.size() - _t->pending_drops.size());
}

// Players first: a newcomer is let in past the table's size (up to STRANGER_ROOM more) and has
// HELLO_GRACE_MS to say hello; while the table is over its size, the connections that have
// waited longest past that without a hello are closed. Admitted players and those whose hello
// is with the website are never closed for room, so strangers that never speak cannot hold the
// server against players, however many they open; while the table has room, each still has the
// whole hello window.
void QuovaRoomServer::_close_silent_strangers() {
  // With a capacity of 64 the table's size is 72, so 75 open connections give 3, and at most three
  // silent ones are closed below.
  int64_t over = _open_connections() - (_settings.capacity + EXTRA_PEERS);
  if (over <= 0) return;
  int64_t now = _now();
  // The keys are copied out first because _drop erases from the connection table, which must not
  // happen while the loop walks it.
  std::vector<std::pair<int64_t, std::string>> silent;
  for (const auto& [key, c] : _t->connections) {
    if (c.admitted || c.verifying || _awaiting_drop(key)) continue;
    if (now - c.joined >= HELLO_GRACE_MS) silent.emplace_back(c.joined, key);
  }
  // Pairs compare by join time first, so the longest waiting come first; equal times fall back to
  // the key.
  std::sort(silent.begin(), silent.end());
  for (std::size_t i = 0; i < silent.size() && over > 0; ++i, --over) {
    const std::string& key = silent[i].second;
    _t->tally.count(RoomServerTally::Reason::stranger_closed, now);
    // The text goes out ahead of the close; the place is free at once.
    _send(key, rp::error(rp::TEXT_BUSY));
    // If the send above failed it has scheduled a drop; the departure inside this call clears that
    // entry too.
    _drop(key);
  }
}

// The link is already gone, so only the tables need cleaning. For a peer that _drop has removed
// before, _departure finds no entry and sends no second notice.
void QuovaRoomServer::_on_disconnected(const std::string& transport, int peer) {
  _departure(transport + ":" + std::to_string(peer));
}

// Packets ------------------------------------------------------------------------------------

void QuovaRoomServer::_handle_packet(const std::string& key, const std::string& bytes) {
  auto it = _t->connections.find(key);
  if (it == _t->connections.end()) return;
  if (_awaiting_drop(key)) {
    _t->tally.count(RoomServerTally::Reason::ignored_closing, _now());
    return;
  }
  Connection& c = it->second;
  auto size = static_cast<int64_t>(bytes.size());
  // The size is judged before anything is parsed. A 20000-byte packet is refused from a stranger,
  // whose limit is 16384, but passes here from an admitted player.
  if (size == 0 || size > MAX_PACKET_BYTES || (!c.admitted && size > MAX_HELLO_BYTES)) {
    _refuse(key, rp::TEXT_INVALID_UPDATE);
    return;
  }
  // Counted before parsing, so malformed packets use up the allowance as well.
  if (!_within_rate(c, bytes.size())) {
    _refuse(key, rp::TEXT_TOO_QUICK);
    return;
  }
  // One fast pass decides; a record is built only for what the server keeps.
  rp::PacketReading packet = _t->reader.read(bytes);
  // The reader still holds this packet after the read: the handlers below take its text and
  // payload from there, so no other packet may be read before they finish.
  if (!packet.is_object) {
    _refuse(key, rp::TEXT_INVALID_UPDATE);
    return;
  }
  if (packet.type == "hello") {
    if (auto hello = _t->reader.packet()) _handle_hello(key, c, *hello);
    return;
  }
  _handle_admitted_packet(key, c, packet, bytes.size());
}

// A fixed window that restarts with the first packet at least 1000 ms after its start. The packet
// is counted before the test, so the 90th in a window passes and the 91st fails; the byte limit is
// 20 * 262144 = 5242880.
bool QuovaRoomServer::_within_rate(Connection& c, std::size_t bytes) {
  int64_t now = _now();
  if (now - c.rate_started >= RATE_WINDOW_MS) {
    c.rate_started = now;
    c.rate_packets = 0;
    c.rate_bytes = 0;
  }
  c.rate_packets += 1;
  c.rate_bytes += static_cast<int64_t>(bytes);
  return c.rate_packets <= RATE_MAX_PACKETS && c.rate_bytes <= RATE_MAX_BYTES;
}

void QuovaRoomServer::_handle_admitted_packet(const std::string& key, Connection& c,
                                              const rp::PacketReading& packet, std::size_t bytes) {
  if (!c.admitted) {
    _t->tally.count(RoomServerTally::Reason::ignored_stranger, _now());
    return;
  }
  auto room = _t->rooms.find(c.lobby_id);
  if (room == _t->rooms.end()) return;
  const std::string& type = packet.type;
  if (type == "ping") {
    // Only a ping or an accepted state or action renews last_seen, so ignored packets do not keep
    // a session alive.
    c.last_seen = _now();
    _send(key, rp::pong());
  } else if (type == "leave") {
    // This erases the connection and may erase the room, so neither c nor room may be used after
    // it.
    _drop(key);
  } else if (type == "state") {
    _handle_state(key, c, room->second, packet.payload_passes);
  } else if (type == "action") {
    _handle_action(key, c, room->second, packet.payload_passes, bytes);
  }
}

void QuovaRoomServer::_handle_state(const std::string& key, Connection& c, Room& room,
                                    bool passes) {
  // Only the host's state counts. A guest's is dropped without a tally or a refusal.
  if (room.host != key) return;
  int64_t now = _now();
  if (!passes) {
    _t->tally.count(RoomServerTally::Reason::ignored_value, now);
    return;
  }
  // Tested after the value check, so a bad packet does not use up a place in the schedule. With
  // due 5066, previous read 5040 and now 5073, the place is 5066 and the next due is 5132. A due
  // of 6100 would be refused, being past 5073 + 1000.
  if (!c.state_pace.accept(now, _previous_read_at, STATE_PACE_MS, PACE_SLACK_MS)) {
    _t->tally.count(RoomServerTally::Reason::ignored_pace, now);
    return;
  }
  c.last_seen = now;
  // The room keeps the packet's text, not a record of it: the text is all it ever sends. A
  // packet of the relayed shape is kept as it came; any other is written in that shape.
  if (_t->reader.is_bare()) {
    room.state_packet.assign(_t->reader.text());
  } else if (auto state = _t->reader.payload()) {
    room.state_packet = rp::state_text(*state);
  }
  // The host is left out, since the state is its own. The kept text also serves guests who join
  // later, through _admit.
  _send_room_text(room, room.state_packet, key);
}

void QuovaRoomServer::_handle_action(const std::string& key, Connection& c, Room& room, bool passes,
                                     std::size_t bytes) {
  int64_t now = _now();
  // The limit is on the whole packet, not the payload alone. Breaking it costs the player only
  // this action, not the connection.
  if (static_cast<int64_t>(bytes) > MAX_ACTION_BYTES || !passes) {
    _t->tally.count(RoomServerTally::Reason::ignored_value, now);
    return;
  }
  if (!c.action_pace.accept(now, _previous_read_at, ACTION_PACE_MS, PACE_SLACK_MS)) {
    _t->tally.count(RoomServerTally::Reason::ignored_pace, now);
    return;
  }
  c.last_seen = now;
  // A bare action is passed on in its own bytes; any other is written from its record.
  if (auto text = _t->reader.bare_payload_text()) {
    // The id comes from the sender's own connection entry, not from anything the packet says.
    _send_text(room.host, rp::action_for_host_text(*text, c.id));
  } else if (auto action = _t->reader.payload()) {
    _send(room.host, rp::action_for_host(*action, c.id));
  }
}

// Admission ----------------------------------------------------------------------------------

void QuovaRoomServer::_handle_hello(const std::string& key, Connection& c, const Json& hello) {
  // A repeated hello is ignored, so one connection has at most one check under way.
  if (c.admitted || c.verifying) return;
  auto protocol = hello.find("protocol_version");
  if (protocol == hello.end() || !protocol->is_string() ||
      protocol->get_ref<const std::string&>() != _settings.protocol) {
    _refuse(key, rp::TEXT_NEEDS_UPDATE);
    return;
  }
  // Checked again when the website answers: with one place left, two hellos can both pass here
  // while neither is admitted yet.
  if (_draining || session_count() >= _settings.capacity) {
    _refuse(key, rp::TEXT_BUSY);
    return;
  }
  // All of this must be stored before verify() is called. A rejection raised inside that call
  // looks up the request in pending_admissions and compares it with admission_request; without
  // them the connection would get no refusal.
  c.verifying = true;
  int64_t request = ++_admission_counter;
  c.admission_request = request;
  _t->pending_admissions[request] = key;
  // A check that cannot start is refused from inside verify(), through the rejected event.
  (void)_admission->verify(request, hello);
}

void QuovaRoomServer::_on_admission_accepted(int64_t request, const Json& claims) {
  std::string key;
  // The request is used up by its first answer. Without an entry the key stays empty, which no
  // connection has, so the claims come out unusable.
  if (auto it = _t->pending_admissions.find(request); it != _t->pending_admissions.end()) {
    key = it->second;
    _t->pending_admissions.erase(it);
  }
  bool usable = false;
  std::string refusal = _admission_refusal(key, request, claims, usable);
  auto c = _t->connections.find(key);
  // No connection will carry these claims to _departure, so the notice for their allocation is
  // sent from here.
  if (!usable) {
    // Best effort, as below.
    (void)_admission->notify_disconnected(json_string(claims, "allocation_id"));
    if (c != _t->connections.end()) _refuse(key, refusal);
    return;
  }
  // Usable claims imply that the connection was found, so c needs no further test.
  _admit(key, c->second, claims);
}

// Whether the claims may be used for this connection; the text to refuse it with when not.
std::string QuovaRoomServer::_admission_refusal(const std::string& key, int64_t request,
                                                const Json& claims, bool& usable) {
  usable = false;
  std::string lobby_id = json_string(claims, "lobby_id");
  int64_t account_id = json_int(claims, "account_id");
  Json context = json_object(claims, "context");
  int64_t host_account = json_int(context, "host_account_id");
  auto room = _t->rooms.find(lobby_id);
  bool room_exists = room != _t->rooms.end();
  std::string refusal(rp::TEXT_ADMISSION_UNAVAILABLE);
  // The text is settled before the checks and is the same whichever of them fails: a guest who
  // arrives before the host's room exists is told that the host is connecting.
  if (!room_exists && account_id != host_account) refusal = rp::TEXT_HOST_CONNECTING;

  auto c = _t->connections.find(key);
  // Time has passed since the hello, so the connection may have gone, be closing, or be a new one
  // under the same key; the request number tells the last case apart.
  if (c == _t->connections.end() || _awaiting_drop(key) || _draining ||
      session_count() >= _settings.capacity || c->second.admission_request != request) {
    return refusal;
  }
  if (lobby_id.empty() || utf8_length(lobby_id) > rp::MAX_LOBBY_ID_CHARS || account_id <= 0) {
    return refusal;
  }
  if (json_string(claims, "game_key") != _settings.game_key ||
      json_string(claims, "protocol_version") != _settings.protocol || host_account <= 0) {
    return refusal;
  }
  if (room_exists) {
    const Room& r = room->second;
    auto host = _t->connections.find(r.host);
    // Closing members still count, so a room for 4 with one of them leaving is full until that
    // departure. The claims must also name the same host account as the room's present host, whose
    // entry has to exist before its claims are read.
    if (r.ending || static_cast<int64_t>(r.members.size()) >= r.capacity ||
        host == _t->connections.end() ||
        json_int(host->second.claims, "account_id") != host_account) {
      return refusal;
    }
  } else if (account_id != host_account) {
    return refusal;
  }
  // One connection per account. A player who reconnects is refused until the old connection has
  // departed, even if that one is already closing.
  if (_account_admitted(account_id)) return refusal;
  usable = true;
  return "";
}

bool QuovaRoomServer::_account_admitted(int64_t account_id) const {
  for (const auto& [key, c] : _t->connections) {
    if (c.admitted && json_int(c.claims, "account_id") == account_id) return true;
  }
  return false;
}

void QuovaRoomServer::_admit(const std::string& key, Connection& c, const Json& claims) {
  c.claims = claims;
  c.lobby_id = json_string(claims, "lobby_id");
  c.name = rp::roster_name(json_string(claims, "display_name", "Player"));
  c.admitted = true;
  if (PacketTransport* link = _transport_of(c)) link->mark_admitted(c.peer);
  c.last_seen = _now();
  auto room_it = _t->rooms.find(c.lobby_id);
  if (room_it == _t->rooms.end()) {
    Room room;
    room.host = key;
    Json context = json_object(claims, "context");
    int64_t wanted = json_has(context, "max_players") ? json_int(context, "max_players")
                                                      : _settings.room_capacity;
    // With a room capacity of 8, a wish for 1 gives 2, 5 stays 5 and 20 gives 8. std::clamp needs
    // its bounds in order, so the setting must be at least 2.
    room.capacity = std::clamp<int64_t>(wanted, 2, _settings.room_capacity);
    room_it = _t->rooms.emplace(c.lobby_id, std::move(room)).first;
  }
  Room& room = room_it->second;
  // Added before the roster is built, so the newcomer finds itself in its own joined packet.
  room.members.push_back(key);
  bool is_host = room.host == key;
  int64_t host_id = _player_id(room.host);
  _send(key, rp::joined(c.id, is_host, _roster(room), host_id, c.lobby_id));
  _send_roster(room);
  // Sent last, after the newcomer has learnt its id and the host's. It spares a guest the wait for
  // the host's next state.
  if (!is_host && !room.state_packet.empty()) _send_text(key, room.state_packet);
}

void QuovaRoomServer::_on_admission_rejected(int64_t request, const std::string&) {
  auto it = _t->pending_admissions.find(request);
  if (it == _t->pending_admissions.end()) return;
  std::string key = it->second;
  _t->pending_admissions.erase(it);
  auto c = _t->connections.find(key);
  // The connection may have left during the check, and its key may now belong to another one with
  // a different request.
  if (c != _t->connections.end() && c->second.admission_request == request) {
    _refuse(key, rp::TEXT_ADMISSION_REJECTED);
  }
}

// Sending ------------------------------------------------------------------------------------

int64_t QuovaRoomServer::_player_id(const std::string& key) const {
  auto it = _t->connections.find(key);
  return it == _t->connections.end() ? 0 : it->second.id;
}

Json QuovaRoomServer::_roster(const Room& room) const {
  Json players = Json::array();
  for (const std::string& member : room.members) {
    auto it = _t->connections.find(member);
    // Closing members are left out here though they remain in room.members, so a roster can be
    // shorter than the member list.
    if (it == _t->connections.end() || _awaiting_drop(member)) continue;
    Json entry = Json::object();
    entry["id"] = it->second.id;
    entry["name"] = it->second.name;
    players.push_back(std::move(entry));
  }
  return players;
}

void QuovaRoomServer::_send_roster(const Room& room) {
  _send_room(room, rp::roster(_roster(room), _player_id(room.host)));
}

void QuovaRoomServer::_send(const std::string& key, const Json& packet) {
  if (_t->connections.count(key)) _send_text(key, rp::packet_text(packet));
}

void QuovaRoomServer::_send_text(const std::string& key, const std::string& text) {
  auto it = _t->connections.find(key);
  if (it == _t->connections.end()) return;
  bool sent = false;
  if (static_cast<int64_t>(text.size()) <= MAX_PACKET_BYTES) {
    PacketTransport* transport = _transport_of(it->second);
    sent = transport && transport->send(it->second.peer, text, 0, Delivery::reliable) == Error::ok;
  }
  // An oversized text, a null transport and a failed send all end here. The drop is only
  // scheduled, never done on the spot, because callers may still hold references to the connection
  // or walk a room. One already closing keeps its deadline.
  if (!sent && !_awaiting_drop(key)) {
    _t->tally.count(RoomServerTally::Reason::send_failed, _now());
    _schedule_drop(key);
  }
}

void QuovaRoomServer::_send_room(const Room& room, const Json& packet, const std::string& except) {
  _send_room_text(room, rp::packet_text(packet), except);
}

// The packet is written once for the whole room, and each transport shares it among its peers.
void QuovaRoomServer::_send_room_text(const Room& room, const std::string& text,
                                      const std::string& except) {
  std::vector<std::string> members = room.members;
  for (PacketTransport* link : {_listeners.enet.get(), _listeners.websocket.get()}) {
    // The two lists run in parallel: keys[i] belongs to peers[i]. Failures come back as peer
    // numbers, which identify a connection only within one listener, so each listener is handled
    // separately.
    std::vector<int> peers;
    std::vector<std::string> keys;
    for (const std::string& member : members) {
      auto it = _t->connections.find(member);
      if (member == except || _awaiting_drop(member) || it == _t->connections.end() ||
          _transport_of(it->second) != link) {
        continue;
      }
      peers.push_back(it->second.peer);
      keys.push_back(member);
    }
    if (peers.empty() || !link) continue;
    std::vector<int> failed;
    if (static_cast<int64_t>(text.size()) > MAX_PACKET_BYTES) {
      failed = peers;
    } else {
      (void)link->send_many(peers, text, 0, Delivery::reliable, &failed);
    }
    for (std::size_t i = 0; i < peers.size(); ++i) {
      bool lost = std::find(failed.begin(), failed.end(), peers[i]) != failed.end();
      if (lost && !_awaiting_drop(keys[i])) {
        _t->tally.count(RoomServerTally::Reason::send_failed, _now());
        _schedule_drop(keys[i]);
      }
    }
  }
}

void QuovaRoomServer::_schedule_drop(const std::string& key) {
  // At 10000 ms the entry reads 10250. Another call moves the time later, so code that must keep
  // the first deadline tests _awaiting_drop beforehand.
  _t->pending_drops[key] = _now() + DROP_DELAY_MS;
}

void QuovaRoomServer::_refuse(const std::string& key, std::string_view text) {
  // The first refusal wins: a closing connection gets no second text.
  if (!_t->connections.count(key) || _awaiting_drop(key)) return;
  _t->tally.count(RoomServerTally::of_refusal(text), _now());
  // Sent before the drop is scheduled, because _send_text tallies a failed send only while the
  // connection is not yet closing.
  _send(key, rp::error(text));
  _schedule_drop(key);
}

// Leaving ------------------------------------------------------------------------------------

void QuovaRoomServer::_departure(const std::string& key) {
  // The key is used after the erasures below, so callers must not pass a reference into the erased
  // entry.
  auto it = _t->connections.find(key);
  if (it == _t->connections.end()) return;
  // Moved out because the claims and lobby id are needed after the erase. With the entry gone
  // first, the packets sent below skip the one who left.
  Connection gone = std::move(it->second);
  _t->connections.erase(it);
  _t->pending_drops.erase(key);
  // Best effort by the call's contract: a notice that cannot start is not retried, and the
  // departure goes on either way.
  if (gone.admitted)
    (void)_admission->notify_disconnected(json_string(gone.claims, "allocation_id"));
  // A connection that was never admitted has an empty lobby id, which admission refuses for rooms,
  // so it stops here.
  auto room_it = _t->rooms.find(gone.lobby_id);
  if (room_it == _t->rooms.end()) return;
  Room& room = room_it->second;
  room.members.erase(std::remove(room.members.begin(), room.members.end(), key),
                     room.members.end());
  // Tested before the empty case, since _end_room erases a memberless room itself.
  if (room.host == key) {
    _end_room(gone.lobby_id, rp::TEXT_HOST_LEFT);
  } else if (room.members.empty()) {
    // Also how an ended room finally goes: its last guest's departure arrives here.
    _t->rooms.erase(room_it);
  } else if (!room.ending && _t->connections.count(room.host)) {
    _send_roster(room);
  }
}

void QuovaRoomServer::_end_room(const std::string& lobby_id, std::string_view text) {
  auto it = _t->rooms.find(lobby_id);
  if (it == _t->rooms.end()) return;
  Room& room = it->second;
  // Keeps newcomers out while the members wait for their drops. The lobby id stays taken until the
  // room is erased, so even a returning host is refused until then.
  room.ending = true;
  room.state_packet.clear();
  room.state_packet.shrink_to_fit();
  std::vector<std::string> members = room.members;
  for (const std::string& member : members) {
    if (!_t->connections.count(member) || _awaiting_drop(member)) continue;
    _send(member, rp::ended(text));
    _schedule_drop(member);
  }
  // Sends above may have scheduled drops but never remove rooms, so `it` is still valid.
  if (it->second.members.empty()) _t->rooms.erase(it);
}

void QuovaRoomServer::_drop(const std::string& key) {
  auto it = _t->connections.find(key);
  if (it == _t->connections.end()) return;
  // Read before _departure, which destroys the entry. The tables are cleaned before the link is
  // closed, so a disconnect event for this peer then finds nothing left to undo.
  int peer = it->second.peer;
  PacketTransport* link = _transport_of(it->second);
  _departure(key);
  if (link) link->disconnect_peer(peer);
}
