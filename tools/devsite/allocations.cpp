// Realtime allocations: a place on a room server for one lobby member, with a one-time ticket.
#include "tools/devsite/allocations.h"

#include <algorithm>

#include <httplib.h>
#include "platform/core/json_full.h"

#include "platform/core/crypto.h"
#include "platform/core/text.h"
#include "tools/devsite/lobbies.h"

namespace devsite {

namespace {

// Filled by position from the first five columns of LIVE_SERVERS and of the query in server_of, so
// the field order and those column lists must change together. An empty server_id means the
// endpoint from the configuration, which has no row in servers.
struct ServerChoice {
  std::string server_id;
  std::string protocol_version;
  std::string endpoint;
  std::string websocket_endpoint;
  std::string region_id;
};

// Counts admitted players plus allocated ones that can still come in with an unused, unexpired
// ticket. A ticket that runs out therefore frees its place without any clean-up, and disconnected,
// released or expired allocations hold none.
int64_t places_held(Site& site, const std::string& server_id) {
  auto stmt = site.db().query(
      "SELECT COUNT(*) FROM allocations a WHERE server_id = ? AND (state = 'admitted' OR (state "
      "= 'allocated' AND EXISTS (SELECT 1 FROM tickets t WHERE t.allocation_id = a.id AND t.used "
      "= 0 AND t.expires_unix > ?)))",
      server_id, site.now());
  return stmt.step() ? stmt.integer(0) : 0;
}

// Ends in a space because callers append further AND conditions. The single placeholder is the
// oldest heartbeat that no longer counts, so it must be bound first. read_candidate reads the
// columns by index: 5 is the capacity, 6 the current sessions.
constexpr const char* LIVE_SERVERS =
    "SELECT server_id, protocol_version, endpoint, websocket_endpoint, region_id, capacity, "
    "current_sessions FROM servers WHERE status = 'online' AND last_heartbeat_unix > ? ";

struct Candidate {
  ServerChoice choice;
  int64_t free = 0;
};

// Takes the larger of the sessions the server's row gives and the places held here, since either
// can run ahead of the other: a player with a fresh ticket is not a session yet. With capacity 8,
// 5 sessions and 6 places held, 2 are free. The result can be zero or negative, so callers test
// for more than 0.
Candidate read_candidate(Site& site, Stmt& stmt) {
  Candidate c{{stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4)}, 0};
  int64_t used = std::max(stmt.integer(6), places_held(site, c.choice.server_id));
  c.free = stmt.integer(5) - used;
  return c;
}

// The lobby's own server while it lives (a room exists on one server only), else the live server
// of the game and protocol with a free place, in the preferred region first, then the emptiest.
std::optional<ServerChoice> choose_server(Site& site, const Lobby& lobby, const std::string& region,
                                          Reply& refusal) {
  int64_t fresh_after = site.now() - SERVER_HEARTBEAT_TTL;
  // The members of a lobby have to meet on one server, so a full one is refused here and not
  // swapped for another. If the lobby's server is offline, stale or no longer matches the game and
  // protocol, no row comes back and the search below picks a new one.
  if (!lobby.server_id.empty()) {
    auto stmt = site.db().query(
        std::string(LIVE_SERVERS) + "AND server_id = ? AND game_key = ? AND protocol_version = ?",
        fresh_after, lobby.server_id, lobby.game_key, lobby.protocol_version);
    if (stmt.step()) {
      Candidate c = read_candidate(site, stmt);
      if (c.free > 0) return c.choice;
      refusal = error_reply(503, "The room's server is full right now.");
      return std::nullopt;
    }
  }
  std::vector<Candidate> candidates;
  // Remembered apart from the candidates, to tell "all full" from "none running" once the list
  // turns out empty.
  bool any_live = false;
  {
    auto stmt = site.db().query(
        std::string(LIVE_SERVERS) + "AND game_key = ? AND protocol_version = ? ORDER BY server_id",
        fresh_after, lobby.game_key, lobby.protocol_version);
    while (stmt.step()) {
      any_live = true;
      Candidate c = read_candidate(site, stmt);
      if (c.free > 0) candidates.push_back(std::move(c));
    }
  }
  if (!candidates.empty()) {
    // The comparison says whether a ranks below b: a region match decides first, free places only
    // between equals. A server in the preferred region with 1 free place beats one elsewhere with
    // 10. On a full tie max_element keeps the first, which is the lowest server_id because of the
    // ORDER BY.
    auto best = std::max_element(candidates.begin(), candidates.end(),
                                 [&](const Candidate& a, const Candidate& b) {
                                   bool ra = a.choice.region_id == region;
                                   bool rb = b.choice.region_id == region;
                                   if (ra != rb) return rb;
                                   return a.free < b.free;
                                 });
    return best->choice;
  }
  // Full servers do not lead to the configured endpoint below; that one is used only when no
  // registered server for this game and protocol is live.
  if (any_live) {
    refusal = error_reply(503, "Every room server is full right now. Try again soon.");
    return std::nullopt;
  }
  const Config& config = site.config();
  if (!config.room_server_endpoint.empty()) {
    return ServerChoice{"", lobby.protocol_version, config.room_server_endpoint,
                        config.room_server_websocket_endpoint, config.room_server_region};
  }
  refusal = error_reply(503, "No room server is available right now.");
  return std::nullopt;
}

// Issues a new ticket for the allocation and builds the reply that allocate and resume share. Only
// the ticket's hash is stored, so this reply is the one place where its plain text appears. The
// allocation token is passed in for the same reason: the allocation row has just its hash. Both
// callers run this inside allocate's transaction, so the ticket is kept only if that commits.
Json answer(Site& site, const Allocation& allocation, const std::string& token,
            const ServerChoice& server) {
  std::string ticket = random_token("tkt_", 32);
  int64_t expires = site.now() + TICKET_TTL;
  site.db().run("INSERT INTO tickets (ticket_hash, allocation_id, expires_unix) VALUES (?, ?, ?)",
                hash_secret(ticket), allocation.id, expires);
  Json body = Json::object();
  body["allocation_id"] = allocation.id;
  body["allocation_token"] = token;
  body["lobby_id"] = allocation.lobby_id;
  body["game_key"] = allocation.game_key;
  body["protocol_version"] = allocation.protocol_version;
  Json t = Json::object();
  t["ticket"] = ticket;
  t["expires_unix"] = expires;
  t["expires_at"] = iso_time(expires);
  body["ticket"] = std::move(t);
  Json s = Json::object();
  s["server_id"] = server.server_id;
  s["protocol_version"] = server.protocol_version;
  s["endpoint"] = server.endpoint;
  // Absent rather than empty: a browser falls back to the site's own room address then.
  if (!server.websocket_endpoint.empty()) s["websocket_endpoint"] = server.websocket_endpoint;
  s["region_id"] = server.region_id;
  s["transport"] = "enet_udp";
  body["server"] = std::move(s);
  return body;
}

// The server an existing allocation is bound to, for a resume; it never picks another. An
// allocation without a server_id takes the endpoint from the current configuration, while a
// registered server must still be online with a fresh heartbeat.
std::optional<ServerChoice> server_of(Site& site, const Allocation& allocation) {
  if (allocation.server_id.empty()) {
    const Config& config = site.config();
    return ServerChoice{"", allocation.protocol_version, config.room_server_endpoint,
                        config.room_server_websocket_endpoint, config.room_server_region};
  }
  if (!server_accepts_players(site, allocation.server_id)) return std::nullopt;
  auto stmt = site.db().query(
      "SELECT server_id, protocol_version, endpoint, websocket_endpoint, region_id FROM servers "
      "WHERE server_id = ?",
      allocation.server_id);
  if (!stmt.step()) return std::nullopt;
  return ServerChoice{stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4)};
}

// Gives an existing allocation a new ticket in place of making a new allocation. It runs inside
// allocate's transaction and does not commit; the caller does so when the status is 200.
Reply resume(Site& site, Call& call, const Lobby& lobby, const std::string& id) {
  std::string token(trim(json_string(call.body, "resume_allocation_token")));
  auto allocation = find_allocation(site, id);
  // An unknown id, another account's allocation and a wrong token get the same answer, so the
  // reply does not tell which of them it was. The state is looked at only after this proof holds.
  if (!allocation || allocation->account_id != call.account.id ||
      !crypto::constant_time_equal(allocation->token_hash, hash_secret(token))) {
    return error_reply(403, "The resume proof was rejected.");
  }
  if (allocation->lobby_id != lobby.id)
    return error_reply(409, "The lobby/server binding changed.");
  if (allocation->state == "expired") return error_reply(410, "The allocation expired.");
  if (allocation->state == "released") {
    return error_reply(409, "This allocation can no longer be resumed.");
  }
  // Allocated, admitted and disconnected allocations reach this point, as only expired and
  // released ones were turned away above.
  auto server = server_of(site, *allocation);
  if (!server) {
    return error_reply(409, "The room server is no longer available for reconnect.");
  }
  // Only the newest ticket of an allocation admits.
  site.db().run("UPDATE tickets SET used = 1 WHERE allocation_id = ?", allocation->id);
  // Back to allocated even if the player was admitted before: from here the place is held by the
  // new ticket that answer adds, and is free again if that ticket expires unused. The old tickets
  // have to be marked used before answer runs, or the new one would be marked too.
  site.db().run("UPDATE allocations SET state = 'allocated', changed_unix = ? WHERE id = ?",
                site.now(), allocation->id);
  return ok_reply(answer(site, *allocation, token, *server));
}

// Checks the request against the lobby, then either resumes the allocation named in the request or
// makes a new one. All writes share one transaction, and a refusal returns before the commit.
Reply allocate(Site& site, Call& call) {
  std::string game_key = sanitize_token(to_lower_ascii(json_string(call.body, "game_key")), 80);
  std::string protocol = sanitize_token(json_string(call.body, "protocol_version"), 80);
  std::string lobby_id = sanitize_token(json_string(call.body, "lobby_id"), 96);
  std::string region =
      sanitize_token(to_lower_ascii(json_string(call.body, "preferred_region")), 48);
  // The region is only a preference in choose_server, so a missing one is no error.
  if (region.empty()) region = "default";
  if (game_key.empty() || protocol.empty() || lobby_id.empty()) {
    return error_reply(400, "game_key, protocol_version and lobby_id are required.");
  }
  auto lobby = find_lobby(site, lobby_id);
  // A lobby of another game is reported like a missing one.
  if (!lobby || lobby->game_key != game_key) return error_reply(404, "This room does not exist.");
  if (lobby->state != "open") return error_reply(410, "This room has ended.");
  if (!is_member(site, lobby->id, call.account.id))
    return error_reply(403, "You are not in this room.");
  if (lobby->protocol_version != protocol) {
    return error_reply(409, "This room uses a different multiplayer protocol.");
  }
  Db& db = site.db();
  Transaction tx(db);
  db.run("UPDATE lobby_members SET heartbeat_unix = ? WHERE lobby_id = ? AND account_id = ?",
         site.now(), lobby->id, call.account.id);
  // When a resume id is given, its result is final: a failed resume does not fall through to a
  // fresh allocation.
  std::string resume_id = sanitize_token(json_string(call.body, "resume_allocation_id"), 64);
  if (!resume_id.empty()) {
    Reply reply = resume(site, call, *lobby, resume_id);
    if (reply.status == 200) tx.commit();
    return reply;
  }
  // A fresh allocation replaces the caller's earlier one in this lobby.
  release_allocations_of(site, lobby->id, call.account.id);
  Reply refusal;
  // Runs after the release above so that the caller's own earlier allocation need not stand in the
  // way: places_held counts only admitted and allocated rows. On a server with one place left, a
  // player asking twice would otherwise compete with himself.
  auto server = choose_server(site, *lobby, region, refusal);
  if (!server) return refusal;
  // Binds the lobby to the chosen server, so that later members are sent to the same one by
  // choose_server. The configured endpoint has no id and leaves the lobby unbound.
  if (!server->server_id.empty() && lobby->server_id != server->server_id) {
    db.run("UPDATE lobbies SET server_id = ? WHERE id = ?", server->server_id, lobby->id);
  }
  std::string token = random_token("atk_", 32);
  // Positional initialisation in the field order of Allocation. The plain token is kept beside it
  // for the reply, as the row gets only the hash.
  Allocation allocation{random_token("alc_", 12), hash_secret(token), lobby->id,
                        call.account.id,          game_key,           protocol,
                        server->server_id,        "allocated"};
  int64_t now = site.now();
  db.run(
      "INSERT INTO allocations (id, token_hash, lobby_id, account_id, game_key, protocol_version, "
      "server_id, endpoint, websocket_endpoint, region_id, state, created_unix, changed_unix) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'allocated', ?, ?)",
      allocation.id, allocation.token_hash, allocation.lobby_id, allocation.account_id,
      allocation.game_key, allocation.protocol_version, allocation.server_id, server->endpoint,
      server->websocket_endpoint, server->region_id, now, now);
  Json body = answer(site, allocation, token, *server);
  tx.commit();
  return ok_reply(std::move(body));
}

// Gives the place back. Repeating the call is harmless: an allocation that is already released or
// expired still answers 200, with "released" false and nothing changed.
Reply release(Site& site, Call& call) {
  std::string id = sanitize_token(json_string(call.body, "allocation_id"), 64);
  std::string token(trim(json_string(call.body, "allocation_token")));
  if (id.empty() || token.empty())
    return error_reply(400, "allocation_id and allocation_token are required.");
  auto allocation = find_allocation(site, id);
  if (!allocation) return error_reply(404, "Unknown allocation.");
  if (allocation->account_id != call.account.id ||
      !crypto::constant_time_equal(allocation->token_hash, hash_secret(token))) {
    return error_reply(403, "The allocation proof was rejected.");
  }
  bool active = allocation->state == "allocated" || allocation->state == "admitted" ||
                allocation->state == "disconnected";
  if (active) {
    // An allocation may still have a ticket nobody has used; marking it used goes with giving up
    // the place.
    site.db().run("UPDATE tickets SET used = 1 WHERE allocation_id = ?", id);
    site.db().run("UPDATE allocations SET state = 'released', changed_unix = ? WHERE id = ?",
                  site.now(), id);
  }
  Json body = Json::object();
  body["allocation_id"] = id;
  body["released"] = active;
  return ok_reply(std::move(body));
}

}  // namespace

// Looks up by id alone, in any state. Whoever acts for a player must compare the account and the
// token hash himself, as resume and release do.
std::optional<Allocation> find_allocation(Site& site, const std::string& id) {
  auto stmt = site.db().query(
      "SELECT id, token_hash, lobby_id, account_id, game_key, protocol_version, server_id, state "
      "FROM allocations WHERE id = ?",
      id);
  if (!stmt.step()) return std::nullopt;
  return Allocation{stmt.text(0), stmt.text(1), stmt.text(2), stmt.integer(3),
                    stmt.text(4), stmt.text(5), stmt.text(6), stmt.text(7)};
}

// The same conditions as LIVE_SERVERS, and the two should stay alike, or a server could be chosen
// and then refused on resume. The comparison is strict: a heartbeat exactly SERVER_HEARTBEAT_TTL
// old is already stale.
bool server_accepts_players(Site& site, const std::string& server_id) {
  return site.db()
      .query(
          "SELECT 1 FROM servers WHERE server_id = ? AND status = 'online' AND "
          "last_heartbeat_unix > ?",
          server_id, site.now() - SERVER_HEARTBEAT_TTL)
      .step();
}

// Both handlers use call.account without testing it, so they depend on the player level asked for
// here.
void register_allocations(Site& site, httplib::Server& server) {
  using A = Site::Auth;
  site.api(server, "POST", "/api/games/realtime/allocate", A::player, MAX_BODY, allocate);
  site.api(server, "POST", "/api/games/realtime/allocation/release", A::player, MAX_BODY, release);
}

}  // namespace devsite
