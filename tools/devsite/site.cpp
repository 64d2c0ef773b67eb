/*
 * Carries API calls from request to JSON reply and holds the helpers and cleanup that handlers
 * share. Site::api wraps each handler: planned faults and size limits first, then check_unlocked
 * without the lock, then sweep, admit and the handler under one mutex and in one transaction, and
 * write_reply at the end. The tables are shared state, so end_lobby, release_allocations_of and
 * sweep open no transaction of their own and count on the caller's. Times come from Site::now, so
 * its offset moves the expiries here together.
 */
#include "tools/devsite/site.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <httplib.h>
#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/crypto.h"
#include "platform/core/json_fast_reader.h"
#include "platform/core/os.h"
#include "platform/core/text.h"

namespace devsite {

namespace {

constexpr const char* SESSION_COOKIE = "devsite_session";

std::string cookie_value(const httplib::Request& req, std::string_view name) {
  std::string header = req.get_header_value("Cookie");
  std::string_view rest(header);
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string_view part = trim(rest.substr(0, end));
    // Split at the first '=', so a value that holds one stays whole: in `a=x=y` the value is x=y.
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && trim(part.substr(0, eq)) == name) {
      return std::string(trim(part.substr(eq + 1)));
    }
    // Has to come before the next line: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return to_lower_ascii(text.substr(0, prefix.size())) == to_lower_ascii(prefix);
}

void write_reply(httplib::Response& res, Reply reply) {
  if (!reply.body.is_object()) reply.body = Json::object();
  bool success = reply.status >= 200 && reply.status <= 299;
  // Rebuilt rather than appended to, so that ok goes in first; replies made by ok_reply and
  // error_reply already have it and skip this.
  if (!reply.body.contains("ok")) {
    Json with_ok = Json::object();
    with_ok["ok"] = success;
    for (auto& [key, value] : reply.body.items()) with_ok[key] = std::move(value);
    reply.body = std::move(with_ok);
  }
  if (!json_bool(reply.body, "ok") && !reply.body.contains("error")) {
    reply.body["error"] = "The request was refused.";
  }
  res.status = reply.status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(json_text(reply.body), "application/json");
}

}  // namespace

Reply ok_reply(Json body) {
  Json out = Json::object();
  // Set before the copy, so a body with an ok of its own replaces this one.
  out["ok"] = true;
  if (body.is_object()) {
    for (auto& [key, value] : body.items()) out[key] = std::move(value);
  }
  return {200, std::move(out)};
}

Reply error_reply(int status, std::string_view message) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = std::string(message);
  return {status, std::move(out)};
}

std::string random_token(std::string_view prefix, size_t bytes) {
  std::string raw = crypto::random_bytes(bytes);
  // A short read throws, so no token with fewer random bytes is handed out; within a call
  // Site::api turns it into a 500.
  if (raw.size() != bytes) throw DbError{"secure random source failed"};
  return std::string(prefix) + crypto::base64url_encode(raw);
}

// The same secret gives the same text each time, which lets tickets, sessions and tokens be found
// by their hash. Another hash here would make the stored ones unreachable.
std::string hash_secret(std::string_view secret) {
  return crypto::sha256_hex(secret);
}

std::string iso_time(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string clean_display_name(std::string_view text) {
  std::string out;
  for (unsigned char c : trim(text)) {
    if (c < 0x20 || c == 0x7f) c = ' ';
    out.push_back(static_cast<char>(c));
  }
  // Cut at 40 bytes without splitting a UTF-8 sequence.
  if (out.size() > 40) {
    // out[cut] is the first byte to go. If a two-byte character fills bytes 39 and 40, out[40] is
    // a continuation byte, so cut steps back to 39 and the whole character is dropped.
    size_t cut = 40;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  // Trimmed again, as replaced control characters or the cut can leave spaces at the ends. The
  // result may be empty.
  return std::string(trim(out));
}

std::string log_text(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    // The backslash is escaped so that an escape can't be mistaken for plain text, and '|' because
    // it separates the fields of a log line. A newline comes out as \x0a.
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '|') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// _server_key is built from _config, not from the moved-from parameter, so _config has to stay
// declared before it in the class.
Site::Site(Config config, Db& db)
    : _config(std::move(config)), _server_key(_config.server_secret), _db(db) {}

std::string Site::base_url() const {
  return "http://" + _config.host + ":" + std::to_string(_config.port);
}

int64_t Site::now() const {
  return _clock.unix_seconds() + _offset.load();
}

// True means the response is finished and the caller must stop. Runs before the lock is taken, so
// a planned delay doesn't hold up other calls.
bool Site::answer_fault(const httplib::Request& req, httplib::Response& res) {
  if (starts_with(req.path, "/dev/")) return false;
  auto fault = _faults.take(req.method, req.path);
  if (!fault) return false;
  _faults.wait(fault->delay_ms);
  if (fault->drop) {
    drop_connection(req.local_port, req.remote_port);
    res.status = 500;  // never arrives: the connection is gone
    return true;
  }
  if (fault->status == 0) return false;  // a delay only: the real answer follows
  res.status = fault->status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(fault->body, fault->body_is_text ? "text/plain" : "application/json");
  return true;
}

// Runs without the lock, possibly on several threads at once, so it must not touch the tables or
// other changing state.
std::optional<Reply> Site::check_unlocked(Call& call, Admission& admission,
                                          const std::string& method, Auth auth) {
  const httplib::Request& req = call.req;
  // A server's signature is checked before its body is even parsed.
  if (auth == Auth::server) {
    std::string error;
    if (!check_server_signature(*this, req, call.server_id, admission.nonce, error)) {
      return error_reply(error == "server_auth_unconfigured" ? 503 : 401, error);
    }
  }
  if (method == "POST") {
    auto parsed = read_json_object(req.body);
    // Only noted here. admit refuses it later, after the nonce is stored, so a signed call with a
    // broken body uses up its nonce too.
    admission.body_ok = parsed.has_value();
    if (parsed) call.body = std::move(*parsed);
  }
  return std::nullopt;
}

std::optional<Reply> Site::admit(Call& call, const Admission& admission, const std::string& method,
                                 Auth auth) {
  const httplib::Request& req = call.req;
  // Comes first, so that a signed call refused further on can't be sent again.
  if (auth == Auth::server && !remember_server_nonce(*this, call.server_id, admission.nonce)) {
    return error_reply(401, "nonce_replayed");
  }
  if (method == "POST" && !admission.body_ok) {
    return error_reply(400, "The request body must be a JSON object.");
  }
  // With player_optional, no credentials means an anonymous call, but credentials that fail are
  // refused rather than ignored.
  if (auth == Auth::player || (auth == Auth::player_optional &&
                               (req.has_header("Authorization") || req.has_header("Cookie")))) {
    Reply refusal;
    auto account = player(req, refusal);
    if (!account) return refusal;
    call.account = *account;
  }
  return std::nullopt;
}

void Site::api(httplib::Server& server, const std::string& method, const std::string& path,
               Auth auth, size_t max_body, Handler handler, Prepare prepare) {
  auto fn = [this, method, auth, max_body, handler, prepare](const httplib::Request& req,
                                                             httplib::Response& res) {
    if (answer_fault(req, res)) return;
    if (method == "POST") {
      if (req.body.size() > max_body) {
        return write_reply(res, error_reply(413, "The request body is too large."));
      }
      // A search, not an equality test, so `application/json; charset=utf-8` passes.
      if (req.get_header_value("Content-Type").find("application/json") == std::string::npos) {
        return write_reply(res, error_reply(415, "Send the request body as application/json."));
      }
    }
    Call call{req, Json::object(), {}, {}};
    Reply reply;
    try {
      // The costs that grow with the body (signature, parsing) are paid before taking the lock,
      // so one large body never holds up the other callers.
      Admission admission;
      auto refusal = check_unlocked(call, admission, method, auth);
      if (refusal) return write_reply(res, std::move(*refusal));
      // Also outside the lock, and before admit: call.account isn't filled in yet, and the call
      // may still be refused.
      if (prepare && admission.body_ok) prepare(call);
      // Declared before the transaction, so it is destroyed after it: a rollback still happens
      // under the lock.
      std::lock_guard<std::mutex> guard(_mutex);
      // One transaction per call: the sweep, the nonce, the lookups and the writes commit once.
      // A refusal commits too (a spent ticket or nonce stays spent); only a failure rolls back.
      Transaction tx(_db);
      // Goes first so that the checks and the handler no longer see sessions, lobbies or places
      // that have run out.
      sweep();
      refusal = admit(call, admission, method, auth);
      reply = refusal ? std::move(*refusal) : handler(*this, call);
      tx.commit();
    } catch (const DbError& e) {
      os::log_error("DEVSITE | db_error | path=" + log_text(req.path) + " | error=" + e.message);
      reply = error_reply(500, "The site could not complete the request.");
    } catch (const std::exception& e) {
      os::log_error("DEVSITE | internal_error | path=" + log_text(req.path) +
                    " | error=" + e.what());
      reply = error_reply(500, "The site could not complete the request.");
    }
    write_reply(res, std::move(reply));
  };
  // Each route answers under two paths, such as /api/x and /SandBox/api/x.
  for (const std::string prefix : {"", "/SandBox"}) {
    if (method == "GET") {
      server.Get(prefix + path, fn);
    } else {
      server.Post(prefix + path, fn);
    }
  }
}

std::optional<Account> Site::account_by_id(int64_t id) {
  auto stmt = _db.query("SELECT id, username, display_name FROM accounts WHERE id = ?", id);
  if (!stmt.step()) return std::nullopt;
  return Account{stmt.integer(0), stmt.text(1), stmt.text(2)};
}

Json Site::account_summary(const Account& account) const {
  Json summary = Json::object();
  summary["id"] = account.id;
  summary["account_id"] = account.id;
  summary["username"] = account.username;
  summary["display_name"] = account.display_name;
  return summary;
}

std::optional<Account> Site::web_session_account(const httplib::Request& req, std::string* csrf) {
  std::string token = cookie_value(req, SESSION_COOKIE);
  if (token.empty() || token.size() > 128) return std::nullopt;
  std::string hashed = hash_secret(token);
  auto stmt = _db.query(
      "SELECT token_hash, account_id, csrf FROM web_sessions WHERE token_hash = ? AND "
      "expires_unix > ?",
      hashed, now());
  if (!stmt.step() || !crypto::constant_time_equal(stmt.text(0), hashed)) return std::nullopt;
  if (csrf) *csrf = stmt.text(2);
  return account_by_id(stmt.integer(1));
}

std::optional<Account> Site::player(const httplib::Request& req, Reply& refusal) {
  std::string authorization = req.get_header_value("Authorization");
  if (!authorization.empty()) {
    // An Authorization header settles the matter: if it fails, the cookie isn't tried.
    if (!iequals_prefix(authorization, "Bearer ")) {
      refusal = error_reply(401, "Your account link is no longer valid. Link this device again.");
      return std::nullopt;
    }
    std::string token(trim(std::string_view(authorization).substr(7)));
    std::string hashed = hash_secret(token);
    auto stmt = _db.query(
        "SELECT token_hash, account_id FROM access_tokens WHERE token_hash = ? AND revoked = 0",
        hashed);
    if (token.empty() || !stmt.step() || !crypto::constant_time_equal(stmt.text(0), hashed)) {
      refusal = error_reply(401, "Your account link is no longer valid. Link this device again.");
      return std::nullopt;
    }
    auto account = account_by_id(stmt.integer(1));
    if (!account) refusal = error_reply(401, "This account no longer exists.");
    return account;
  }
  // A page call carries the site's cookie; the bridge's own header shows it came from our page,
  // which a cross-site form cannot add.
  if (req.has_header("X-VANTREL-Kestro-Web") || req.has_header("X-VANTREL-Game-Web")) {
    if (auto account = web_session_account(req, nullptr)) return account;
  }
  refusal = error_reply(401, "Sign in to your VANTREL account first.");
  return std::nullopt;
}

// Can be run twice: the 'open' condition keeps the first ended_unix, and the other statements then
// change nothing further. Spending the tickets stops players who still hold one from being
// admitted.
void end_lobby(Site& site, const std::string& lobby_id) {
  Db& db = site.db();
  int64_t now = site.now();
  db.run("UPDATE lobbies SET state = 'ended', ended_unix = ? WHERE id = ? AND state = 'open'", now,
         lobby_id);
  db.run("DELETE FROM lobby_members WHERE lobby_id = ?", lobby_id);
  db.run(
      "UPDATE tickets SET used = 1 WHERE allocation_id IN (SELECT id FROM allocations WHERE "
      "lobby_id = ?)",
      lobby_id);
  db.run(
      "UPDATE allocations SET state = 'released', changed_unix = ? WHERE lobby_id = ? AND state "
      "IN ('allocated', 'admitted', 'disconnected')",
      now, lobby_id);
}

// Does the same for one account's place. The lobby_members row is left to the caller; sweep
// deletes it just before.
void release_allocations_of(Site& site, const std::string& lobby_id, int64_t account_id) {
  Db& db = site.db();
  db.run(
      "UPDATE tickets SET used = 1 WHERE allocation_id IN (SELECT id FROM allocations WHERE "
      "lobby_id = ? AND account_id = ?)",
      lobby_id, account_id);
  db.run(
      "UPDATE allocations SET state = 'released', changed_unix = ? WHERE lobby_id = ? AND "
      "account_id = ? AND state IN ('allocated', 'admitted', 'disconnected')",
      site.now(), lobby_id, account_id);
}

void Site::sweep() {
  int64_t t = now();
  // At most one sweep for each second of site time, however many calls arrive.
  if (_swept_at == t) return;
  _swept_at = t;
  _db.run("UPDATE pairings SET state = 'expired' WHERE state = 'pending' AND expires_unix <= ?", t);
  _db.run("DELETE FROM web_sessions WHERE expires_unix <= ?", t);
  // A call stamped SIGNATURE_WINDOW ahead stays acceptable for twice that span, so NONCE_TTL has
  // to exceed it for replays to be caught.
  _db.run("DELETE FROM server_nonces WHERE seen_unix <= ?", t - NONCE_TTL);
  // Kept for an hour past expiry, so a late consume answers ticket_expired rather than
  // ticket_invalid: a ticket that ends at 1000 is deleted from 4600 on.
  _db.run("DELETE FROM tickets WHERE expires_unix <= ?", t - 3600);
  _db.run(
      "UPDATE allocations SET state = 'expired', changed_unix = ? WHERE state = 'disconnected' "
      "AND changed_unix <= ?",
      t, t - RESUME_TTL);
  // A lobby ends when its host stops sending heartbeats; a silent guest only loses its place.
  std::vector<std::string> silent_hosts;
  {
    // The ids are collected first and the query closed, because end_lobby changes the tables it
    // reads.
    auto stmt = _db.query(
        "SELECT l.id FROM lobbies l JOIN lobby_members m ON m.lobby_id = l.id AND m.account_id = "
        "l.host_account_id WHERE l.state = 'open' AND m.heartbeat_unix <= ?",
        t - LOBBY_MEMBER_TTL);
    while (stmt.step()) silent_hosts.push_back(stmt.text(0));
  }
  for (const auto& id : silent_hosts) end_lobby(*this, id);
  std::vector<std::pair<std::string, int64_t>> silent_guests;
  {
    // Runs after the silent hosts' lobbies are ended, so their guests are already gone and aren't
    // handled twice.
    auto stmt = _db.query(
        "SELECT lobby_id, account_id FROM lobby_members WHERE role = 'guest' AND heartbeat_unix "
        "<= ?",
        t - LOBBY_MEMBER_TTL);
    while (stmt.step()) silent_guests.emplace_back(stmt.text(0), stmt.integer(1));
  }
  for (const auto& [lobby, account] : silent_guests) {
    _db.run("DELETE FROM lobby_members WHERE lobby_id = ? AND account_id = ?", lobby, account);
    // Without this a removed guest would keep a live allocation and tickets for a lobby it is no
    // longer in.
    release_allocations_of(*this, lobby, account);
  }
}

}  // namespace devsite
