// Lobbies: public or by code, kept alive by the host's heartbeats.
#include "tools/devsite/lobbies.h"

#include <algorithm>
#include <cctype>

#include <httplib.h>
#include "platform/core/json_full.h"

#include "platform/core/crypto.h"
#include "platform/core/text.h"

namespace devsite {

namespace {

// Easy to read aloud: no 0/O, 1/I/L look-alikes.
constexpr std::string_view ROOM_CODE_ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
// Six places of 31 letters give about 887 million codes, so two open rooms of a game rarely draw
// the same one.
constexpr int ROOM_CODE_LENGTH = 6;
constexpr int LIST_LIMIT = 50;

// Draws 16 random bytes at a time and turns the accepted ones into letters until the code is full;
// a batch with too many rejected bytes simply leads to another draw. Whether the code is free is
// not checked here; create() does that.
std::string make_room_code() {
  std::string code;
  while (code.size() < ROOM_CODE_LENGTH) {
    std::string raw = crypto::random_bytes(16);
    // An empty result is the failure signal. Without the throw the loop would gain no letters and
    // spin forever.
    if (raw.empty()) throw DbError{"secure random source failed"};
    for (unsigned char c : raw) {
      // Rejection keeps every letter equally likely (31 letters do not divide 256).
      if (c < 248 && code.size() < ROOM_CODE_LENGTH) {
        // 248 is 8 * 31, so the accepted bytes 0 to 247 reach each index exactly eight times; 247
        // % 31 is 30, the last letter.
        code.push_back(ROOM_CODE_ALPHABET[c % ROOM_CODE_ALPHABET.size()]);
      }
    }
  }
  return code;
}

// Reads the current row by position, so the statement must select LOBBY_COLUMNS and have stepped
// onto a row. The same order must match the members of Lobby, because the aggregate is filled by
// position too.
Lobby read_lobby(Stmt& stmt) {
  return Lobby{stmt.text(0), stmt.text(1),    stmt.text(2),    stmt.text(3), stmt.text(4),
               stmt.text(5), stmt.integer(6), stmt.integer(7), stmt.text(8), stmt.text(9)};
}

// The names carry no table prefix, so the queries here keep lobbies as the sole table of the outer
// FROM and look at members in subqueries.
constexpr const char* LOBBY_COLUMNS =
    "id, game_key, protocol_version, visibility, room_code, name, host_account_id, max_players, "
    "state, server_id";

// Lower-cased so that the client's capitals do not matter. list() repeats the same steps on its
// query parameter; the two must agree, or rooms stored by create() would not be found.
std::string game_key_of(const Json& body) {
  return sanitize_token(to_lower_ascii(json_string(body, "game_key")), 80);
}

// Counts the host's row as well as the guests'. COUNT(*) yields a row even for an unknown lobby,
// which then counts 0.
int64_t player_count(Site& site, const std::string& lobby_id) {
  auto stmt = site.db().query("SELECT COUNT(*) FROM lobby_members WHERE lobby_id = ?", lobby_id);
  return stmt.step() ? stmt.integer(0) : 0;
}

// The host leaving ends the room for its guests too; a guest takes out just its own row and its
// allocations. Callers hold a transaction, so the steps take effect together.
void leave_lobby(Site& site, const Lobby& lobby, int64_t account_id) {
  if (lobby.host_account_id == account_id) {
    end_lobby(site, lobby.id);
    return;
  }
  site.db().run("DELETE FROM lobby_members WHERE lobby_id = ? AND account_id = ?", lobby.id,
                account_id);
  release_allocations_of(site, lobby.id, account_id);
}

// A player is in at most one open lobby of a game; entering one leaves the others.
void leave_other_lobbies(Site& site, const std::string& game_key, int64_t account_id,
                         const std::string& keep) {
  std::vector<Lobby> lobbies;
  {
    // Matches are copied out and the statement is closed by the inner block before any room
    // changes, because leave_lobby() writes to the tables this SELECT reads.
    auto stmt = site.db().query(std::string("SELECT ") + LOBBY_COLUMNS +
                                    " FROM lobbies l WHERE state = 'open' AND game_key = ? AND "
                                    "id != ? AND EXISTS (SELECT 1 FROM lobby_members m WHERE "
                                    "m.lobby_id = l.id AND m.account_id = ?)",
                                game_key, keep, account_id);
    while (stmt.step()) lobbies.push_back(read_lobby(stmt));
  }
  for (const auto& lobby : lobbies) leave_lobby(site, lobby, account_id);
}

// Updates nothing when the account has no member row, so join() and heartbeat() ask is_member()
// first.
void touch_member(Site& site, const std::string& lobby_id, int64_t account_id) {
  site.db().run("UPDATE lobby_members SET heartbeat_unix = ? WHERE lobby_id = ? AND account_id = ?",
                site.now(), lobby_id, account_id);
}

Reply lobby_answer(Site& site, const Lobby& lobby, int64_t viewer) {
  Json body = Json::object();
  body["lobby"] = lobby_record(site, lobby, viewer);
  return ok_reply(std::move(body));
}

// Works in two ways. With protocol_version it lists public rooms that still have space, for
// callers without an account too; without it, it lists the open rooms the caller is in, whether
// public, by code or full.
Reply list(Site& site, Call& call) {
  std::string game_key = sanitize_token(to_lower_ascii(call.req.get_param_value("game_key")), 80);
  if (game_key.empty()) return error_reply(400, "game_key is required.");
  Json lobbies = Json::array();
  if (call.req.has_param("protocol_version")) {
    std::string protocol = sanitize_token(call.req.get_param_value("protocol_version"), 80);
    // Full rooms are dropped inside the query, before LIMIT, so they do not use up places in the
    // list. rowid settles the order of rooms with the same created_unix, newest first.
    auto stmt = site.db().query(
        std::string("SELECT ") + LOBBY_COLUMNS +
            " FROM lobbies l WHERE state = 'open' AND visibility = 'public' AND game_key = ? AND "
            "protocol_version = ? AND (SELECT COUNT(*) FROM lobby_members m WHERE m.lobby_id = "
            "l.id) < max_players ORDER BY created_unix DESC, rowid DESC LIMIT ?",
        game_key, protocol, LIST_LIMIT);
    while (stmt.step()) {
      Lobby lobby = read_lobby(stmt);
      lobbies.push_back(lobby_record(site, lobby, call.account.id));
    }
  } else {
    // Only the caller's own lobbies: how a client finds a room whose create answer it lost.
    if (call.account.id == 0) return error_reply(401, "Sign in to your VANTREL account first.");
    auto stmt = site.db().query(std::string("SELECT ") + LOBBY_COLUMNS +
                                    " FROM lobbies l WHERE state = 'open' AND game_key = ? AND "
                                    "EXISTS (SELECT 1 FROM lobby_members m WHERE m.lobby_id = "
                                    "l.id AND m.account_id = ?) ORDER BY created_unix DESC",
                                game_key, call.account.id);
    while (stmt.step()) {
      Lobby lobby = read_lobby(stmt);
      lobbies.push_back(lobby_record(site, lobby, call.account.id));
    }
  }
  Json body = Json::object();
  body["lobbies"] = std::move(lobbies);
  return ok_reply(std::move(body));
}

// Input is checked before the transaction opens. Leaving the other rooms, choosing a code and
// inserting the room with its host then share one transaction, and commit() is reached after both
// inserts.
Reply create(Site& site, Call& call) {
  std::string game_key = game_key_of(call.body);
  std::string protocol = sanitize_token(json_string(call.body, "protocol_version"), 80);
  if (game_key.empty() || protocol.empty()) {
    return error_reply(400, "game_key and protocol_version are required.");
  }
  std::string visibility = json_string(call.body, "visibility", "public");
  if (visibility != "public" && visibility != "code") {
    return error_reply(400, "visibility must be \"public\" or \"code\".");
  }
  int64_t max_players = 4;
  if (json_has(call.body, "max_players")) {
    if (!call.body["max_players"].is_number())
      return error_reply(400, "max_players must be a number.");
    // A number out of range is adjusted, not refused: 1 becomes 2 and 100 becomes 32. Leaving the
    // field out gives 4.
    max_players = std::clamp<int64_t>(json_whole(call.body["max_players"]), 2, 32);
  }
  Db& db = site.db();
  Transaction tx(db);
  leave_other_lobbies(site, game_key, call.account.id, "");
  std::string code;
  // A code has to be unused among the open rooms of this game alone, so codes of ended rooms and
  // of other games can come up again. The loop stops at the first free candidate or after 16
  // tries.
  for (int attempt = 0; attempt < 16 && code.empty(); ++attempt) {
    std::string candidate = make_room_code();
    if (!db.query("SELECT 1 FROM lobbies WHERE game_key = ? AND room_code = ? AND state = 'open'",
                  game_key, candidate)
             .step()) {
      code = candidate;
    }
  }
  if (code.empty()) return error_reply(503, "No room code is free right now. Try again.");
  // Filled by position, in the member order of Lobby. The last value, server_id, starts empty and
  // is left out of the INSERT below.
  Lobby lobby{random_token("lob_", 12),
              game_key,
              protocol,
              visibility,
              code,
              call.account.display_name + "'s room",
              call.account.id,
              max_players,
              "open",
              ""};
  // One reading of the clock serves the room's creation, the host's joining and the first
  // heartbeat, so the three times agree.
  int64_t now = site.now();
  db.run(
      "INSERT INTO lobbies (id, game_key, protocol_version, visibility, room_code, name, "
      "host_account_id, max_players, state, created_unix) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
      "'open', ?)",
      lobby.id, lobby.game_key, lobby.protocol_version, lobby.visibility, lobby.room_code,
      lobby.name, lobby.host_account_id, lobby.max_players, now);
  // The host is a member like the others and takes a place: max_players of 4 leaves room for three
  // guests.
  db.run(
      "INSERT INTO lobby_members (lobby_id, account_id, role, joined_unix, heartbeat_unix) VALUES "
      "(?, ?, 'host', ?, ?)",
      lobby.id, call.account.id, now, now);
  tx.commit();
  return lobby_answer(site, lobby, call.account.id);
}

// Looks the room up by code, then checks protocol, membership and space in that order. An absent
// protocol_version ends in the 409 for a different protocol, since create() refuses to store an
// empty one.
Reply join(Site& site, Call& call) {
  std::string game_key = game_key_of(call.body);
  std::string protocol = sanitize_token(json_string(call.body, "protocol_version"), 80);
  std::string code(trim(json_string(call.body, "room_code")));
  // Codes are made of capitals and digits, so "abc234" has to become "ABC234" to match. The cast
  // to unsigned char is needed because toupper() is undefined for negative values.
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (game_key.empty() || code.empty())
    return error_reply(400, "game_key and room_code are required.");
  Db& db = site.db();
  // Visibility is not part of the lookup: public rooms have codes as well and can be joined by
  // them.
  auto stmt = db.query(std::string("SELECT ") + LOBBY_COLUMNS +
                           " FROM lobbies WHERE game_key = ? AND room_code = ? AND state = 'open'",
                       game_key, code);
  if (!stmt.step()) return error_reply(404, "No open room has that code.");
  Lobby lobby = read_lobby(stmt);
  if (lobby.protocol_version != protocol) {
    return error_reply(409, "This room uses a different multiplayer protocol.");
  }
  Transaction tx(db);
  // A member who joins again, for instance after losing the first answer, gets the room back with
  // a fresh heartbeat. This comes before the space check, which would otherwise turn a member away
  // from its own full room.
  if (is_member(site, lobby.id, call.account.id)) {
    touch_member(site, lobby.id, call.account.id);
    tx.commit();
    return lobby_answer(site, lobby, call.account.id);
  }
  if (player_count(site, lobby.id) >= lobby.max_players)
    return error_reply(409, "This room is full.");
  // Done after the space check, so a player refused by a full room stays in the room they had. The
  // room being joined is passed as the one to keep.
  leave_other_lobbies(site, game_key, call.account.id, lobby.id);
  int64_t now = site.now();
  db.run(
      "INSERT INTO lobby_members (lobby_id, account_id, role, joined_unix, heartbeat_unix) VALUES "
      "(?, ?, 'guest', ?, ?)",
      lobby.id, call.account.id, now, now);
  tx.commit();
  return lobby_answer(site, lobby, call.account.id);
}

// The lobby named in the body, when it belongs to the body's game.
std::optional<Lobby> lobby_of(Site& site, const Json& body, Reply& refusal) {
  std::string id = sanitize_token(json_string(body, "lobby_id"), 96);
  auto lobby = id.empty() ? std::nullopt : find_lobby(site, id);
  // An unknown id and a room of another game get the same answer. refusal is written just when
  // nullopt is returned, so callers may send it only then.
  if (!lobby || lobby->game_key != game_key_of(body)) {
    refusal = error_reply(404, "This room does not exist.");
    return std::nullopt;
  }
  return lobby;
}

// An ended room answers 410 before membership is looked at, so a player can tell an ended room
// from one they are not in. The answer carries the whole record, which also brings the client's
// player list up to date.
Reply heartbeat(Site& site, Call& call) {
  Reply refusal;
  auto lobby = lobby_of(site, call.body, refusal);
  if (!lobby) return refusal;
  if (lobby->state != "open") return error_reply(410, "This room has ended.");
  if (!is_member(site, lobby->id, call.account.id))
    return error_reply(403, "You are not in this room.");
  touch_member(site, lobby->id, call.account.id);
  return lobby_answer(site, *lobby, call.account.id);
}

Reply leave(Site& site, Call& call) {
  Reply refusal;
  auto lobby = lobby_of(site, call.body, refusal);
  if (!lobby) return refusal;
  // An ended room or a caller who is not in it skips the transaction and still gets a normal
  // answer, with "left" false.
  bool member = lobby->state == "open" && is_member(site, lobby->id, call.account.id);
  if (member) {
    Transaction tx(site.db());
    leave_lobby(site, *lobby, call.account.id);
    tx.commit();
  }
  // Leaving twice is not an error: a retried leave whose first answer was lost still succeeds.
  Json body = Json::object();
  body["left"] = member;
  body["lobby_id"] = lobby->id;
  return ok_reply(std::move(body));
}

}  // namespace

// Returns ended rooms as well; callers that need an open one check state themselves, as
// heartbeat() and leave() do.
std::optional<Lobby> find_lobby(Site& site, const std::string& id) {
  auto stmt =
      site.db().query(std::string("SELECT ") + LOBBY_COLUMNS + " FROM lobbies WHERE id = ?", id);
  if (!stmt.step()) return std::nullopt;
  return read_lobby(stmt);
}

bool is_member(Site& site, const std::string& lobby_id, int64_t account_id) {
  return site.db()
      .query("SELECT 1 FROM lobby_members WHERE lobby_id = ? AND account_id = ?", lobby_id,
             account_id)
      .step();
}

Json lobby_record(Site& site, const Lobby& lobby, int64_t viewer) {
  Json players = Json::array();
  std::string host_name;
  // The comparison m.role = 'guest' is 0 for the host and 1 for guests, which puts the host first;
  // guests follow by joining time, with rowid settling ties.
  auto stmt = site.db().query(
      "SELECT m.account_id, a.display_name, m.role FROM lobby_members m JOIN accounts a ON a.id = "
      "m.account_id WHERE m.lobby_id = ? ORDER BY m.role = 'guest', m.joined_unix, m.rowid",
      lobby.id);
  while (stmt.step()) {
    Json player = Json::object();
    player["account_id"] = stmt.integer(0);
    player["name"] = stmt.text(1);
    player["role"] = stmt.text(2);
    // host_name stays empty when the host has no row among the members read here.
    if (stmt.integer(0) == lobby.host_account_id) host_name = stmt.text(1);
    players.push_back(std::move(player));
  }
  Json record = Json::object();
  record["lobby_id"] = lobby.id;
  record["room_code"] = lobby.room_code;
  record["name"] = lobby.name;
  record["game_key"] = lobby.game_key;
  record["protocol_version"] = lobby.protocol_version;
  record["visibility"] = lobby.visibility;
  record["state"] = lobby.state;
  record["host_account_id"] = lobby.host_account_id;
  record["host_name"] = host_name;
  record["max_players"] = lobby.max_players;
  // Must be read before the next line moves players away.
  record["player_count"] = static_cast<int64_t>(players.size());
  record["players"] = std::move(players);
  // Account id 0 stands for a caller who is not signed in, who is never shown as the host.
  record["is_host"] = viewer != 0 && viewer == lobby.host_account_id;
  return record;
}

// list is the one call open to callers without an account, and it does its own 401 where it needs
// one. The other handlers use call.account.id without checking it, so they rely on A::player.
void register_lobbies(Site& site, httplib::Server& server) {
  using A = Site::Auth;
  site.api(server, "GET", "/api/games/rooms/list", A::player_optional, MAX_BODY, list);
  site.api(server, "POST", "/api/games/rooms/create", A::player, MAX_BODY, create);
  site.api(server, "POST", "/api/games/rooms/join", A::player, MAX_BODY, join);
  site.api(server, "POST", "/api/games/rooms/heartbeat", A::player, MAX_BODY, heartbeat);
  site.api(server, "POST", "/api/games/rooms/leave", A::player, MAX_BODY, leave);
}

}  // namespace devsite
