// Calls from room servers: signed with the shared server secret, checked before anything else.
#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include <httplib.h>
#include "platform/core/json_full.h"

#include "platform/core/crypto.h"
#include "platform/core/text.h"
#include "tools/devsite/allocations.h"
#include "tools/devsite/lobbies.h"

namespace devsite {

namespace {

bool all_of_set(std::string_view text, bool (*allowed)(char)) {
  return std::all_of(text.begin(), text.end(), allowed);
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_base64url(char c) {
  // The cast matters: std::isalnum is undefined for a negative value, which a byte of 0x80 or more
  // is where char is signed.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// Space and DEL are refused too, and so are bytes from 0x80 up, whether char is signed (they are
// negative) or unsigned (they exceed 0x7e). Empty text passes, which is how a cleared websocket
// address gets through heartbeat.
bool printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// The signature covers the body but not the path, so each signed path takes only bodies of its
// own shape: a body signed for one path and sent to another is refused before it is acted on.
struct BodyShape {
  std::vector<std::string_view> keys;   // every key the path's body may have
  std::vector<std::string_view> marks;  // keys that together say "this is that call's body"
};

// allocation_id and peer_id are allowed but are not marks: a body with just ticket and
// allocation_token already counts as this call's in not_shaped_like_others.
const BodyShape CONSUME_SHAPE{{"ticket", "allocation_id", "allocation_token", "peer_id"},
                              {"ticket", "allocation_token"}};
const BodyShape DISCONNECTED_SHAPE{{"allocation_id"}, {"allocation_id"}};
const BodyShape HEARTBEAT_SHAPE{
    {"server_id", "game_key", "region_id", "endpoint", "websocket_endpoint", "transport",
     "protocol_version", "status", "capacity", "current_sessions", "tick_rate", "snapshot_rate",
     "build_version", "metadata"},
    {"server_id", "game_key", "endpoint", "status"}};
const BodyShape DRAIN_SHAPE{{"server_id", "offline"}, {"server_id", "offline"}};
// not_shaped_like_others goes through this list, so the shape of a new fixed signed path has to be
// added here, or a result could carry that path's body.
const BodyShape* const FIXED_SHAPES[] = {&CONSUME_SHAPE, &DISCONNECTED_SHAPE, &HEARTBEAT_SHAPE,
                                         &DRAIN_SHAPE};

// Says nothing about missing keys: an empty object passes for each shape, and the handlers test
// the fields they need.
bool only_keys_of(const Json& body, const BodyShape& shape) {
  for (const auto& [key, value] : body.items()) {
    if (std::find(shape.keys.begin(), shape.keys.end(), key) == shape.keys.end()) return false;
  }
  return true;
}

bool has_marks_of(const Json& body, const BodyShape& shape) {
  return std::all_of(shape.marks.begin(), shape.marks.end(),
                     [&](std::string_view key) { return body.contains(std::string(key)); });
}

// A fixed path's handler, run only for a body of that path's shape.
Site::Handler shaped(const BodyShape& shape, Site::Handler handler) {
  // The lambda keeps a reference to the shape, so the shape has to outlive the routes, as the
  // namespace constants above do. A temporary BodyShape would leave it dangling.
  return [&shape, handler](Site& site, Call& call) {
    if (!only_keys_of(call.body, shape)) return error_reply(400, "body_shape_mismatch");
    return handler(site, call);
  };
}

// A result may hold anything, except a body that is, in full, another signed call's.
Site::Handler not_shaped_like_others(Site::Handler handler) {
  return [handler](Site& site, Call& call) {
    for (const BodyShape* shape : FIXED_SHAPES) {
      // Both tests are needed. {"allocation_id"} alone is in full a disconnected call and is
      // refused; {"allocation_id", "score"} has the mark but also a foreign key, so it goes
      // through as a result.
      if (has_marks_of(call.body, *shape) && only_keys_of(call.body, *shape)) {
        return error_reply(400, "body_shape_mismatch");
      }
    }
    return handler(site, call);
  };
}

// Turns a ticket into an admission for the calling server. The checks run from the ticket to the
// allocation, the server, the lobby and the account, and the writes that admit come after the last
// of them. A refusal is an ordinary return, so Site::api commits it and the spent ticket stays
// spent.
Reply consume(Site& site, Call& call) {
  std::string ticket = json_string(call.body, "ticket");
  std::string allocation_id = sanitize_token(json_string(call.body, "allocation_id"), 64);
  std::string token = json_string(call.body, "allocation_token");
  if (ticket.empty() || allocation_id.empty() || token.empty()) {
    return error_reply(400, "admission_credentials_incomplete");
  }
  Db& db = site.db();
  std::string ticket_hash = hash_secret(ticket);
  auto stmt = db.query(
      "SELECT ticket_hash, allocation_id, expires_unix, used FROM tickets WHERE ticket_hash = ?",
      ticket_hash);
  if (!stmt.step() || !crypto::constant_time_equal(stmt.text(0), ticket_hash)) {
    return error_reply(403, "ticket_invalid");
  }
  std::string ticket_allocation = stmt.text(1);
  int64_t expires = stmt.integer(2);
  // Single use: the first attempt spends the ticket, whatever it finds next.
  if (stmt.integer(3) != 0 ||
      db.run("UPDATE tickets SET used = 1 WHERE ticket_hash = ? AND used = 0", ticket_hash) == 0) {
    // Reached when the row already read as used, or when the update matched nothing: its `used =
    // 0` condition lets a ticket be spent just once.
    return error_reply(403, "ticket_already_used");
  }
  // A ticket ends at its expiry second: with expires 1000 it works at 999 and is refused at 1000.
  if (expires <= site.now()) return error_reply(403, "ticket_expired");
  if (ticket_allocation != allocation_id) return error_reply(403, "ticket_allocation_mismatch");
  auto allocation = find_allocation(site, allocation_id);
  if (!allocation || !crypto::constant_time_equal(allocation->token_hash, hash_secret(token))) {
    return error_reply(403, "allocation_token_mismatch");
  }
  // 'admitted' and 'disconnected' are accepted so that a player holding a new ticket can come back
  // to the same allocation. The states 'released' and 'expired', set by end_lobby,
  // release_allocations_of and the sweep, are refused.
  if (allocation->state != "allocated" && allocation->state != "admitted" &&
      allocation->state != "disconnected") {
    return error_reply(409, "allocation_not_active");
  }
  if (!allocation->server_id.empty() && allocation->server_id != call.server_id) {
    return error_reply(403, "ticket_server_mismatch");
  }
  if (allocation->server_id.empty()) {
    // A default-endpoint ticket still has to reach a server of its game and protocol.
    auto registered = db.query("SELECT game_key, protocol_version FROM servers WHERE server_id = ?",
                               call.server_id);
    if (registered.step() && (registered.text(0) != allocation->game_key ||
                              registered.text(1) != allocation->protocol_version)) {
      return error_reply(403, "ticket_server_mismatch");
    }
  }
  auto lobby = find_lobby(site, allocation->lobby_id);
  // Membership is looked up again because a guest may have been swept from the lobby after the
  // ticket was issued.
  if (!lobby || lobby->state != "open" || !is_member(site, lobby->id, allocation->account_id)) {
    return error_reply(409, "lobby_closed");
  }
  auto account = site.account_by_id(allocation->account_id);
  if (!account) return error_reply(409, "account_unknown");
  int64_t now = site.now();
  // A ticket for the default endpoint belongs to whichever server admits it first.
  db.run("UPDATE allocations SET state = 'admitted', server_id = ?, changed_unix = ? WHERE id = ?",
         call.server_id, now, allocation->id);
  if (lobby->server_id.empty()) {
    db.run("UPDATE lobbies SET server_id = ? WHERE id = ?", call.server_id, lobby->id);
  }
  Json context = Json::object();
  context["host_account_id"] = lobby->host_account_id;
  context["max_players"] = lobby->max_players;
  context["lobby_id"] = lobby->id;
  context["room_code"] = lobby->room_code;
  context["visibility"] = lobby->visibility;
  Json body = Json::object();
  body["account_id"] = account->id;
  body["display_name"] = account->display_name;
  body["lobby_id"] = lobby->id;
  body["game_key"] = allocation->game_key;
  body["protocol_version"] = allocation->protocol_version;
  body["allocation_id"] = allocation->id;
  body["server_id"] = call.server_id;
  body["peer_id"] = json_int(call.body, "peer_id", 0);
  // Worked out from the lobby on each call: with host_account_id 7, account 7 gets "host" and
  // account 9 gets "guest".
  body["role"] = lobby->host_account_id == account->id ? "host" : "guest";
  body["admitted_unix"] = now;
  body["context"] = std::move(context);
  return ok_reply(std::move(body));
}

// Can be repeated: an allocation already disconnected, released or expired is left alone and its
// present state is returned.
Reply disconnected(Site& site, Call& call) {
  std::string id = sanitize_token(json_string(call.body, "allocation_id"), 64);
  if (id.empty()) return error_reply(400, "allocation_id_missing");
  auto allocation = find_allocation(site, id);
  if (!allocation) return error_reply(404, "allocation_unknown");
  // An allocation still waiting for its first server has an empty server_id, which can't match, as
  // check_server_signature refuses an empty server name.
  if (allocation->server_id != call.server_id)
    return error_reply(403, "allocation_server_mismatch");
  // changed_unix starts the time in which the player may return; Site::sweep expires the
  // allocation RESUME_TTL seconds later. Without the test for 'admitted', a repeated call would
  // push that moment back.
  if (allocation->state == "admitted") {
    site.db().run("UPDATE allocations SET state = 'disconnected', changed_unix = ? WHERE id = ?",
                  site.now(), id);
    allocation->state = "disconnected";
  }
  Json body = Json::object();
  body["allocation_id"] = id;
  body["state"] = allocation->state;
  return ok_reply(std::move(body));
}

// Records what a server reports about itself in its one row of servers. A bad game, protocol,
// endpoint or status refuses the whole report, while a bad websocket address is only dropped and
// the capacity and session count are clamped.
Reply heartbeat(Site& site, Call& call) {
  const Json& b = call.body;
  // The signature vouches for the server named in the header, so the body may not speak for
  // another one.
  if (json_string(b, "server_id") != call.server_id) return error_reply(403, "server_id_mismatch");
  std::string game_key = sanitize_token(to_lower_ascii(json_string(b, "game_key")), 80);
  std::string protocol = sanitize_token(json_string(b, "protocol_version"), 80);
  std::string region = sanitize_token(to_lower_ascii(json_string(b, "region_id")), 48);
  // trim's result may view the temporary string, which lives until the end of the statement;
  // building a std::string here takes the copy in time.
  std::string endpoint(trim(json_string(b, "endpoint")));
  std::string websocket(trim(json_string(b, "websocket_endpoint")));
  std::string status = json_string(b, "status");
  if (game_key.empty() || protocol.empty()) return error_reply(400, "game_or_protocol_missing");
  if (endpoint.empty() || endpoint.size() > 256 || !printable_ascii(endpoint)) {
    return error_reply(400, "endpoint_invalid");
  }
  if (!starts_with(websocket, "wss://") && !starts_with(websocket, "ws://")) websocket.clear();
  if (websocket.size() > 256 || !printable_ascii(websocket)) websocket.clear();
  if (status != "online" && status != "draining") return error_reply(400, "status_invalid");
  // A missing capacity becomes 1 and 5000 becomes 1000. The lower limit also keeps the range for
  // sessions in order, since std::clamp needs its low bound not to exceed the high one.
  int64_t capacity = std::clamp<int64_t>(json_int(b, "capacity", 0), 1, 1000);
  int64_t sessions = std::clamp<int64_t>(json_int(b, "current_sessions", 0), 0, capacity);
  Json metadata = json_object(b, "metadata");
  std::string instance = sanitize_token(json_string(metadata, "runtime_instance_id"), 96);
  Db& db = site.db();
  // Bound twice at the end of the upsert, as first_seen_unix and last_heartbeat_unix. The update
  // part leaves first_seen_unix out, so it keeps the time of the first heartbeat.
  int64_t now = site.now();
  // Draining is one-way for a process; only a new process under the same id comes back online.
  // The upsert keeps or replaces the stored status; it is read back in the same transaction (a
  // RETURNING clause costs SQLite more than the second lookup by key).
  db.run(
      "INSERT INTO servers (server_id, game_key, protocol_version, region_id, endpoint, "
      "websocket_endpoint, transport, status, capacity, current_sessions, tick_rate, "
      "snapshot_rate, build_version, runtime_instance_id, process_started_unix, "
      "pending_admissions, first_seen_unix, last_heartbeat_unix) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (server_id) DO UPDATE SET game_key = "
      "excluded.game_key, protocol_version = excluded.protocol_version, region_id = "
      "excluded.region_id, endpoint = excluded.endpoint, websocket_endpoint = "
      "excluded.websocket_endpoint, transport = excluded.transport, status = CASE WHEN "
      "servers.status != 'online' AND servers.runtime_instance_id = excluded.runtime_instance_id "
      "THEN servers.status ELSE excluded.status END, capacity = excluded.capacity, "
      "current_sessions = excluded.current_sessions, tick_rate = excluded.tick_rate, "
      "snapshot_rate = excluded.snapshot_rate, build_version = excluded.build_version, "
      "runtime_instance_id = excluded.runtime_instance_id, process_started_unix = "
      "excluded.process_started_unix, pending_admissions = excluded.pending_admissions, "
      "last_heartbeat_unix = excluded.last_heartbeat_unix",
      call.server_id, game_key, protocol, region, endpoint, websocket,
      sanitize_token(json_string(b, "transport", "enet_udp"), 32), status, capacity, sessions,
      json_int(b, "tick_rate", 0), json_int(b, "snapshot_rate", 0),
      json_string(b, "build_version").substr(0, 80), instance,
      json_int(metadata, "process_started_unix", 0), json_int(metadata, "pending_admissions", 0),
      now, now);
  // Say the row is draining for instance a1. A report of online from a1 leaves it draining, and
  // the reply says so; the same report from b2 makes it online.
  auto stored = db.query("SELECT status FROM servers WHERE server_id = ?", call.server_id);
  if (stored.step()) status = stored.text(0);
  Json body = Json::object();
  body["server_id"] = call.server_id;
  body["status"] = status;
  body["heartbeat_interval_seconds"] = 15;
  body["server_time_unix"] = now;
  return ok_reply(std::move(body));
}

Reply drain(Site& site, Call& call) {
  if (json_string(call.body, "server_id") != call.server_id) {
    return error_reply(403, "server_id_mismatch");
  }
  std::string status = json_bool(call.body, "offline") ? "offline" : "draining";
  if (site.db().run("UPDATE servers SET status = ? WHERE server_id = ?", status, call.server_id) ==
      0) {
    return error_reply(404, "server_unknown");
  }
  Json body = Json::object();
  body["server_id"] = call.server_id;
  body["status"] = status;
  return ok_reply(std::move(body));
}

// The title is the first capture of the route's pattern, so for /api/games/chess/server/result it
// is chess. The body is kept whole as JSON text.
Reply result(Site& site, Call& call) {
  std::string title = call.req.matches.size() > 1 ? std::string(call.req.matches[1]) : "";
  site.db().run("INSERT INTO results (title, server_id, body, received_unix) VALUES (?, ?, ?, ?)",
                title, call.server_id, json_text(call.body), site.now());
  Json body = Json::object();
  // Has to follow the insert directly, since another insert on the connection would change it.
  body["result_id"] = site.db().last_insert_id();
  return ok_reply(std::move(body));
}

// The query sets an outer limit of 600 seconds of silence; a listed server whose last heartbeat is
// older than SERVER_HEARTBEAT_TTL is shown as stale.
Reply registry_list(Site& site, Call& call) {
  std::string game_key = sanitize_token(to_lower_ascii(call.req.get_param_value("game_key")), 80);
  if (game_key.empty()) return error_reply(400, "game_key is required.");
  int64_t now = site.now();
  Json servers = Json::array();
  int64_t healthy = 0;
  auto stmt = site.db().query(
      "SELECT server_id, region_id, protocol_version, status, capacity, current_sessions, "
      "endpoint, build_version, last_heartbeat_unix FROM servers WHERE game_key = ? AND "
      "last_heartbeat_unix > ? ORDER BY server_id",
      game_key, now - 600);
  while (stmt.step()) {
    bool fresh = stmt.integer(8) > now - SERVER_HEARTBEAT_TTL;
    bool ok = fresh && stmt.text(3) == "online";
    healthy += ok ? 1 : 0;
    Json s = Json::object();
    s["server_id"] = stmt.text(0);
    s["region_id"] = stmt.text(1);
    s["protocol_version"] = stmt.text(2);
    s["status"] = fresh ? stmt.text(3) : "stale";
    s["healthy"] = ok;
    s["capacity"] = stmt.integer(4);
    s["current_sessions"] = stmt.integer(5);
    s["endpoint"] = stmt.text(6);
    s["build_version"] = stmt.text(7);
    s["last_heartbeat_unix"] = stmt.integer(8);
    servers.push_back(std::move(s));
  }
  Json body = Json::object();
  body["game_key"] = game_key;
  body["healthy_servers"] = healthy;
  body["servers"] = std::move(servers);
  return ok_reply(std::move(body));
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A signed call's four headers, each the first of its name as the library's own lookup gives
// it, found in one pass (that lookup lowers both names a character at a time at every step).
struct SignatureHeaders {
  std::string_view timestamp, nonce, server, signature;
};

SignatureHeaders signature_headers(const httplib::Request& req) {
  SignatureHeaders found;
  constexpr std::string_view PREFIX = "x-qv-realtime-";
  for (const auto& [name, value] : req.headers) {
    std::string_view key(name);
    if (key.size() <= PREFIX.size() || !iequals_ascii(key.substr(0, PREFIX.size()), PREFIX)) {
      continue;
    }
    std::string_view rest = key.substr(PREFIX.size());
    std::string_view* slot = iequals_ascii(rest, "timestamp")   ? &found.timestamp
                             : iequals_ascii(rest, "nonce")     ? &found.nonce
                             : iequals_ascii(rest, "server")    ? &found.server
                             : iequals_ascii(rest, "signature") ? &found.signature
                                                                : nullptr;
    // A default view has a null data pointer, while a view of a std::string never has, even of an
    // empty one. So an empty first header still keeps its slot, and a later one of that name is
    // ignored.
    if (slot && slot->data() == nullptr) *slot = value;
  }
  return found;
}

}  // namespace

// Runs outside the site's lock, so it reads no tables: it proves who signed the body and when, and
// leaves the nonce's reuse to remember_server_nonce. The cheap format checks come before the
// signature over the body. server_id and nonce_out are written only on success.
bool check_server_signature(Site& site, const httplib::Request& req, std::string& server_id,
                            std::string& nonce_out, std::string& error) {
  const std::string& secret = site.config().server_secret;
  // Without a long enough secret each server call is refused; Site::check_unlocked turns this
  // error into 503 and the others into 401.
  if (secret.size() < MIN_SECRET_LENGTH) {
    error = "server_auth_unconfigured";
    return false;
  }
  SignatureHeaders headers = signature_headers(req);
  std::string timestamp(headers.timestamp);
  std::string nonce(headers.nonce);
  std::string server(headers.server);
  std::string_view signature = headers.signature;
  if (timestamp.empty() || nonce.empty() || server.empty() || signature.empty()) {
    error = "signature_headers_missing";
    return false;
  }
  if (sanitize_token(server, 96) != server) {
    error = "server_id_invalid";
    return false;
  }
  // Twelve digits fit well inside a 64-bit number, so std::stoll below can neither overflow nor
  // meet a sign or letter.
  if (timestamp.size() > 12 || !all_of_set(timestamp, is_digit)) {
    error = "timestamp_invalid";
    return false;
  }
  int64_t stamp = std::stoll(timestamp);
  if (stamp < site.now() - SIGNATURE_WINDOW || stamp > site.now() + SIGNATURE_WINDOW) {
    error = "timestamp_out_of_window";
    return false;
  }
  if (nonce.size() < 16 || nonce.size() > 128 || !all_of_set(nonce, is_base64url)) {
    error = "nonce_invalid";
    return false;
  }
  // The signed text is server, timestamp, nonce and body joined by newlines. Digits and base64url
  // can't contain a newline, so the timestamp and nonce can't run into their neighbours.
  std::string expected = crypto::base64url_encode(
      site.server_key().sign({server, "\n", timestamp, "\n", nonce, "\n", req.body}));
  if (!crypto::constant_time_equal(expected, signature)) {
    error = "signature_invalid";
    return false;
  }
  server_id = server;
  nonce_out = nonce;
  return true;
}

// Call it after the signature check, so that only signed calls add rows, and inside the
// transaction. A pair already stored is ignored by the insert, which then changes 0 rows and gives
// false.
bool remember_server_nonce(Site& site, const std::string& server_id, const std::string& nonce) {
  // Remembered past the timestamp window, so a replay inside the window is always caught.
  return site.db().run(
             "INSERT OR IGNORE INTO server_nonces (server_id, nonce, seen_unix) VALUES "
             "(?, ?, ?)",
             server_id, nonce, site.now()) != 0;
}

// Each signed route wraps its handler in shaped or not_shaped_like_others; a handler registered
// bare would take a body signed for another path.
void register_server_calls(Site& site, httplib::Server& server) {
  using A = Site::Auth;
  // Heartbeats first: every running server sends one each 15 seconds, and each pattern tried
  // before the matching one costs a regular-expression match.
  site.api(server, "POST", "/api/games/realtime/server/heartbeat", A::server, MAX_BODY,
           shaped(HEARTBEAT_SHAPE, heartbeat));
  site.api(server, "POST", "/api/games/realtime/server/admission/consume", A::server, MAX_BODY,
           shaped(CONSUME_SHAPE, consume));
  site.api(server, "POST", "/api/games/realtime/server/session/disconnected", A::server, MAX_BODY,
           shaped(DISCONNECTED_SHAPE, disconnected));
  site.api(server, "POST", "/api/games/realtime/server/drain", A::server, MAX_BODY,
           shaped(DRAIN_SHAPE, drain));
  // Result bodies may be as large as a server's packet limit allows.
  site.api(server, "POST", R"(/api/games/([a-z0-9_\-]{1,40})/server/result)", A::server,
           MAX_RESULT_BODY, not_shaped_like_others(result));
  // Open to callers without credentials. MAX_BODY has no effect here, as Site::api measures the
  // body of POST calls only.
  site.api(server, "GET", "/api/games/realtime/servers", A::none, MAX_BODY, registry_list);
}

}  // namespace devsite
