/*
 * Decides whether a newcomer may connect and which older connection should give way, from a table
 * of entries keyed by id. An entry goes from pending through unadmitted to admitted, or straight
 * to admitted when strangers have no share. on_arrival and on_open compare counts with the limits
 * and, when a limit is reached, look for a victim through make_room. They change nothing
 * themselves: remove, add_pending and open update the table, so a verdict holds only until the
 * next change.
 */
#include "platform/net/connection_share.h"

ConnectionShare::Verdict ConnectionShare::on_arrival(const std::string& address,
                                                     int64_t now_ms) const {
  // The address cap is checked first, so an address at its limit can push out only its own
  // handshakes.
  if (_limits.max_pending_per_address > 0 &&
      count(Stage::pending, address) >= _limits.max_pending_per_address) {
    return make_room(Stage::pending, &address, 0, now_ms);
  }
  if (_limits.max_pending > 0 && count(Stage::pending) >= _limits.max_pending) {
    return make_room(Stage::pending, nullptr, 0, now_ms);
  }
  return {true, 0};
}

ConnectionShare::Verdict ConnectionShare::on_open(int id, const std::string& address,
                                                  int64_t now_ms) const {
  if (_limits.max_unadmitted <= 0) {
    // Without a stranger share open marks entries admitted at once, so no victim is found here and
    // a full server refuses the newcomer.
    return open_count() >= _limits.max_peers ? make_room(Stage::unadmitted, nullptr, id, now_ms)
                                             : Verdict{true, 0};
  }
  // Silent newcomers within their grace are bounded apart, by the room the transport keeps.
  if (open_count() >= _limits.max_peers + _limits.max_unadmitted * SILENT_ROOM_PER_PLACE) {
    return make_room(Stage::unadmitted, nullptr, id, now_ms);
  }
  if (_limits.max_unadmitted_per_address > 0 &&
      counted(&address, now_ms) >= _limits.max_unadmitted_per_address) {
    return make_room(Stage::unadmitted, &address, id, now_ms);
  }
  int strangers = counted(nullptr, now_ms);
  // Players can shrink the share: with 32 peers, 30 admitted and 2 counted strangers fill it even
  // if max_unadmitted is 4.
  if (strangers >= _limits.max_unadmitted ||
      count(Stage::admitted) + strangers >= _limits.max_peers) {
    return make_room(Stage::unadmitted, nullptr, id, now_ms);
  }
  return {true, 0};
}

// Strangers that hold a place in the share: those that have sent something, and silent ones
// once their grace is over.
int ConnectionShare::counted(const std::string* address, int64_t now_ms) const {
  int n = 0;
  for (const auto& [id, e] : _entries) {
    if (e.stage != Stage::unadmitted || (address && e.address != *address)) continue;
    // With a grace of 2000 ms, a silent stranger adds 0 at 1999 ms and 1 from 2000 ms; one that
    // has spoken adds 1 at once.
    n += e.heard || now_ms - e.since_ms >= _limits.grace_ms;
  }
  return n;
}

ConnectionShare::Verdict ConnectionShare::make_room(Stage stage, const std::string* address,
                                                    int except, int64_t now_ms) const {
  int victim = oldest(stage, address, except, now_ms);
  // 0 stands for no victim, so a real connection must not use 0 as its id.
  return {victim != 0, victim};
}

int ConnectionShare::oldest(Stage stage, const std::string* address, int except,
                            int64_t now_ms) const {
  if (stage == Stage::unadmitted) {
    int silent = oldest_of(stage, address, except, false, _limits.grace_ms, now_ms);
    if (silent != 0) return silent;
    return oldest_of(stage, address, except, true, _limits.grace_ms, now_ms);
  }
  return oldest_of(stage, address, except, false, _limits.grace_ms, now_ms);
}

// heard: for open strangers, which kind to look among; handshakes are never heard.
int ConnectionShare::oldest_of(Stage stage, const std::string* address, int except, bool heard,
                               int64_t min_age_ms, int64_t now_ms) const {
  int found = 0;
  int64_t since = 0;
  for (const auto& [id, e] : _entries) {
    if (id == except || e.stage != stage || e.heard != heard) continue;
    if (address && e.address != *address) continue;
    if (now_ms - e.since_ms < min_age_ms) continue;
    // The strict comparison gives ties to the lowest id, since the map is walked in rising order.
    if (found == 0 || e.since_ms < since) {
      found = id;
      since = e.since_ms;
    }
  }
  return found;
}

void ConnectionShare::add_pending(int id, const std::string& address, int64_t now_ms) {
  _entries[id] = Entry{address, now_ms, Stage::pending};
}

void ConnectionShare::open(int id, const std::string& address, int64_t now_ms) {
  // Reuses the pending entry or creates one. Restarting since_ms makes the grace run from the
  // opening, not from the handshake.
  Entry& e = _entries[id];
  e.address = address;
  e.since_ms = now_ms;
  e.stage = _limits.max_unadmitted > 0 ? Stage::unadmitted : Stage::admitted;
  e.heard = false;
}

void ConnectionShare::hear(int id) {
  auto it = _entries.find(id);
  if (it != _entries.end() && it->second.stage == Stage::unadmitted) it->second.heard = true;
}

void ConnectionShare::admit(int id) {
  auto it = _entries.find(id);
  // A pending or unknown id is left alone, so open must come before admit.
  if (it != _entries.end() && it->second.stage == Stage::unadmitted) {
    it->second.stage = Stage::admitted;
  }
}

void ConnectionShare::remove(int id) {
  _entries.erase(id);
}

ConnectionShare::Stage ConnectionShare::stage(int id) const {
  auto it = _entries.find(id);
  // An unknown id also reads as pending; has tells the two apart.
  return it == _entries.end() ? Stage::pending : it->second.stage;
}

int ConnectionShare::count(Stage stage) const {
  int n = 0;
  for (const auto& [id, e] : _entries) n += e.stage == stage;
  return n;
}

int ConnectionShare::count(Stage stage, const std::string& address) const {
  int n = 0;
  for (const auto& [id, e] : _entries) n += e.stage == stage && e.address == address;
  return n;
}
