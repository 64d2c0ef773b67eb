/*
 * Plays the well-behaved clients of a room: a host that sends states and guests that send actions,
 * each timed by its receiver. open() gets accounts, a lobby and allocations from the site and
 * admits the host before the guests; step() then polls, measures and sends for one player after
 * another. The send time travels inside the packet, so sender and receiver must read the same
 * steady clock. The first trouble text marks the whole room broken, and step() does nothing after
 * that.
 */
#include "tools/soak/soak_rooms.h"

#include <chrono>
#include <thread>

#include "platform/core/json_full.h"

#include "sdk/quova_room_protocol.h"

namespace soak {

namespace rp = room_protocol;

namespace {

constexpr int64_t STATE_EVERY_NS = 100'000'000;
constexpr int64_t PING_EVERY_NS = 3'000'000'000;
// A good player that hears nothing for this long counts its room as broken.
constexpr int64_t SILENCE_NS = 10'000'000'000;

// Measures the packet with an empty pad, then fills the gap with one-byte letters: 90 bytes of
// text and a target of 2000 give 1910 letters. A packet already at the target or above goes out
// unpadded.
std::string state_packet(std::size_t bytes, int64_t tick) {
  Json state = {{"sent_ns", now_ns()}, {"tick", tick}, {"pad", ""}};
  std::string text = rp::state_text(state);
  if (text.size() < bytes) state["pad"] = std::string(bytes - text.size(), 'p');
  return rp::state_text(state);
}

std::string action_packet(int64_t seq) {
  return rp::packet_text(rp::action({{"sent_ns", now_ns()}, {"seq", seq}, {"act", "treat"}}));
}

}  // namespace

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Endpoint ServerAddress::endpoint(const std::string& transport) const {
  Endpoint e;
  // Every name other than "enet" selects the websocket.
  if (transport == "enet") {
    e.kind = TransportKind::enet;
    e.host = "127.0.0.1";
    e.port = udp_port;
  } else {
    e.kind = TransportKind::websocket;
    e.url = "ws://127.0.0.1:" + std::to_string(ws_port) + "/";
    e.subprotocol = PROTOCOL;
  }
  return e;
}

void RelayFigures::clear() {
  action_ms.clear();
  state_ms.clear();
  actions_sent = 0;
  states_sent = 0;
}

bool admit(GoodPlayer& p, Connector& connector, const Endpoint& to, const std::string& hello,
           int64_t deadline_ns, const Pump& pump) {
  auto link = connector.connect(to);
  if (!link) {
    p.trouble = "could not open a link";
    return false;
  }
  p.link = std::move(link).value();
  bool said_hello = false;
  // A host has nobody to receive a state from, so "joined" alone admits it.
  bool has_state = p.is_host;
  while (now_ns() < deadline_ns) {
    // The pump runs on each pass, so the other clients are not starved while this one waits.
    pump();
    p.link->poll();
    if (p.link->status() == LinkStatus::disconnected) {
      p.trouble = said_hello ? "closed before joining" : "no connection";
      return false;
    }
    // The hello needs a live link and goes out once.
    if (!said_hello && p.link->status() == LinkStatus::connected) {
      (void)p.link->send(SERVER_PEER_ID, hello);
      p.link->flush();
      said_hello = true;
    }
    while (auto packet = p.link->take_packet()) {
      auto parsed = rp::parse_packet(packet->data);
      if (!parsed) continue;
      std::string type = rp::packet_type(*parsed);
      if (type == "joined") p.joined = true;
      if (type == "state") has_state = true;
      if (type == "error" || type == "ended") {
        p.trouble = rp::end_message(*parsed);
        return false;
      }
    }
    if (p.joined && has_state) {
      p.last_heard_ns = now_ns();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  p.trouble = said_hello ? "no answer to the hello" : "no connection";
  return false;
}

bool GoodRoom::open(Site& site, Connector& connector, const ServerAddress& server,
                    const std::string& name, int guests, const Pump& pump) {
  std::string host_token = site.account(name + "-host");
  // The host takes a seat too: 3 guests need a lobby for 4.
  Json lobby = site.create_lobby(host_token, guests + 1);
  std::string lobby_id = json_string(lobby, "lobby_id");
  if (host_token.empty() || lobby_id.empty()) {
    _trouble = "the site made no lobby";
    return false;
  }
  std::vector<std::string> tokens = {host_token};
  for (int g = 0; g < guests; ++g) {
    tokens.push_back(site.account(name + "-guest" + std::to_string(g)));
    if (!site.join_lobby(tokens.back(), json_string(lobby, "room_code"))) {
      _trouble = "the site refused a guest";
      return false;
    }
  }
  Endpoint to = server.endpoint(_transport);
  _players.resize(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    GoodPlayer& p = _players[i];
    p.is_host = i == 0;
    Json allocation = site.allocate(tokens[i], lobby_id);
    if (allocation.empty()) {
      _trouble = "no allocation";
      return false;
    }
    // Each player gets 15 s of its own, counted from this call.
    if (!admit(p, connector, to, hello_text(allocation), now_ns() + 15'000'000'000, pump)) {
      _trouble = (p.is_host ? "host: " : "guest: ") + p.trouble;
      return false;
    }
    // The host's first state, so that guests are admitted into a room that holds one.
    if (p.is_host) {
      (void)p.link->send(SERVER_PEER_ID, state_packet(_state_bytes, _tick++));
      p.link->flush();
    }
  }
  int64_t now = now_ns();
  for (std::size_t i = 0; i < _players.size(); ++i) {
    // First sends are staggered by 7 ms a player: the host at 0, the guests at 7, 14 and so on,
    // rather than all at once.
    _players[i].next_send_ns = now + static_cast<int64_t>(i) * 7'000'000;
    _players[i].next_ping_ns = now + PING_EVERY_NS;
    // Admitting the later guests can take longer than the silence limit, so everyone's silence is
    // counted from here.
    _players[i].last_heard_ns = now;
  }
  _open = true;
  return true;
}

void GoodRoom::step(int64_t now, RelayFigures& figures) {
  if (!_open || broken()) return;
  for (GoodPlayer& p : _players) {
    _read(p, now, figures);
    if (!p.trouble.empty()) {
      _trouble = (p.is_host ? "host: " : "guest: ") + p.trouble;
      return;
    }
    _send(p, now, figures);
  }
}

void GoodRoom::_read(GoodPlayer& p, int64_t now, RelayFigures& figures) {
  p.link->poll();
  if (p.link->status() == LinkStatus::disconnected) {
    p.trouble = "the link dropped";
    return;
  }
  while (auto packet = p.link->take_packet()) {
    // Any packet counts as a sign of life, even one that does not parse or is not timed.
    p.last_heard_ns = now_ns();
    auto parsed = rp::parse_packet(packet->data);
    if (!parsed) continue;
    std::string type = rp::packet_type(*parsed);
    if (type == "error" || type == "ended") {
      p.trouble = rp::end_message(*parsed);
      return;
    }
    // Only states at guests and actions at the host are timed. A stamp of 1,000,000,000 heard at
    // 1,002,500,000 gives 2.5 ms.
    const char* field = type == "state" && !p.is_host   ? "state"
                        : type == "action" && p.is_host ? "action"
                                                        : nullptr;
    if (!field) continue;
    int64_t sent = json_int(json_object(*parsed, field), "sent_ns");
    double ms = static_cast<double>(p.last_heard_ns - sent) * 1e-6;
    (type == "state" ? figures.state_ms : figures.action_ms).push_back(ms);
  }
  // `now` was taken before the packets were drained, so the difference can be negative, which is
  // no silence.
  if (now - p.last_heard_ns > SILENCE_NS) p.trouble = "nothing heard for 10 s";
}

void GoodRoom::_send(GoodPlayer& p, int64_t now, RelayFigures& figures) {
  bool sent = false;
  if (now >= p.next_send_ns) {
    // One counter numbers the host's states and all the guests' actions, so neither series is
    // without gaps on its own.
    if (p.is_host) {
      (void)p.link->send(SERVER_PEER_ID, state_packet(_state_bytes, _tick++));
      // Counting from the due time, not from `now`, stops small delays adding up: due at 1000 ms
      // and sent at 1003, the next is due at 1100.
      p.next_send_ns += STATE_EVERY_NS;
      ++figures.states_sent;
    } else {
      (void)p.link->send(SERVER_PEER_ID, action_packet(_tick++));
      p.next_send_ns += _action_every_ns;
      ++figures.actions_sent;
    }
    // A client that fell behind sends late rather than in a burst: it keeps the pace.
    if (p.next_send_ns < now) p.next_send_ns = now;
    sent = true;
  }
  if (now >= p.next_ping_ns) {
    (void)p.link->send(SERVER_PEER_ID, rp::packet_text(rp::ping()));
    p.next_ping_ns += PING_EVERY_NS;
    sent = true;
  }
  if (sent) p.link->flush();
}

void GoodRoom::close() {
  for (GoodPlayer& p : _players) {
    // A room that failed to open may hold players that never got a link.
    if (!p.link) continue;
    p.link->disconnect_peer(SERVER_PEER_ID);
    p.link->flush();
  }
  _players.clear();
}

}  // namespace soak
