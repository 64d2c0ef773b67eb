#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/crypto.h"
#include "platform/core/json.h"
#include "tools/devsite/db.h"
#include "tools/devsite/faults.h"
#include "tools/devsite/login_guard.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace devsite {

struct Config {
  std::string host = "127.0.0.1";
  int port = 8787;
  std::string db_path = ":memory:";
  std::string server_secret;  // trimmed; empty when none was given
  std::string room_server_endpoint;
  std::string room_server_websocket_endpoint;
  std::string room_server_region = "default";
  bool dev_endpoints = true;
};

// Limits the site enforces on every caller.
inline constexpr size_t MAX_BYTES = 524288;  // a cloud save bundle
inline constexpr size_t MAX_UPLOAD_BODY = MAX_BYTES + 65536;
inline constexpr size_t MAX_BODY = 65536;          // every other call
inline constexpr size_t MAX_RESULT_BODY = 262144;  // a server result, up to its packet limit
inline constexpr int64_t PAIRING_TTL = 600;
inline constexpr int64_t PAIRING_COLLECT_TTL = 600;  // after approval, to fetch the token
inline constexpr int64_t WEB_SESSION_TTL = 7 * 24 * 3600;
inline constexpr int64_t LOBBY_MEMBER_TTL = 90;      // three missed 30 s heartbeats
inline constexpr int64_t SERVER_HEARTBEAT_TTL = 45;  // three missed 15 s heartbeats
inline constexpr int64_t TICKET_TTL = 60;
inline constexpr int64_t RESUME_TTL = 120;  // a disconnected allocation
inline constexpr int64_t SIGNATURE_WINDOW = 300;
inline constexpr int64_t NONCE_TTL = 900;
inline constexpr size_t MIN_SECRET_LENGTH = 48;

struct Reply {
  int status = 200;
  Json body;
};

Reply ok_reply(Json body);
Reply error_reply(int status, std::string_view message);

struct Account {
  int64_t id = 0;
  std::string username;
  std::string display_name;
};

// One call being answered: the request, its parsed body and the caller once known.
struct Call {
  const httplib::Request& req;
  Json body;
  Account account;                 // set by player routes
  std::string server_id;           // set by signed routes
  Json prepared = Json::object();  // what a route's slow preparation made before the lock
};

class Site {
 public:
  Site(Config config, Db& db);

  const Config& config() const { return _config; }
  // The server secret, made ready once for checking signed calls.
  const crypto::HmacSha256& server_key() const { return _server_key; }
  Db& db() { return _db; }
  std::string base_url() const;

  // Site time: the system's Unix seconds plus the development offset.
  int64_t now() const;
  void shift_clock(int64_t seconds) { _offset += seconds; }
  int64_t clock_offset() const { return _offset; }

  using Handler = std::function<Reply(Site&, Call&)>;
  // Slow work that needs none of the data (a password hash), run before the lock is taken.
  using Prepare = std::function<void(Call&)>;
  enum class Auth { none, player, player_optional, server };
  // Registers a JSON API route under its path and under "/SandBox" + path.
  void api(httplib::Server& server, const std::string& method, const std::string& path, Auth auth,
           size_t max_body, Handler handler, Prepare prepare = nullptr);

  // The caller's account from a bearer token, or from the web session cookie when the call came
  // through the page bridge. nullopt with the refusal filled in otherwise.
  std::optional<Account> player(const httplib::Request& req, Reply& refusal);
  std::optional<Account> web_session_account(const httplib::Request& req, std::string* csrf);
  std::optional<Account> account_by_id(int64_t id);
  Json account_summary(const Account& account) const;

  // Serialises all data work: handlers run on the HTTP thread pool, SQLite sees one at a time.
  std::mutex& lock() { return _mutex; }
  Faults& faults() { return _faults; }
  LoginGuard& login_guard() { return _login_guard; }

  // Removes what has run out: pairings, lobbies whose host went silent, stale nonces. Called
  // under the lock before every call's work; it does the work once per second of site time.
  // Every row is written with the site's current second, so none runs out within a second it
  // was written in: a sweep made earlier in the same second leaves what a new one would.
  void sweep();

 private:
  // An injected fault for this call; true when it has answered (or dropped) the call.
  bool answer_fault(const httplib::Request& req, httplib::Response& res);
  // What the checks made outside the lock found, for the ones made under it.
  struct Admission {
    std::string nonce;  // a signed call's, remembered under the lock
    bool body_ok = true;
  };
  // Checks whose cost grows with the body, run before the lock: the signature (all but the
  // nonce's replay check) and the body's parse. The refusal, or nullopt.
  std::optional<Reply> check_unlocked(Call& call, Admission& admission, const std::string& method,
                                      Auth auth);
  // The nonce, body and caller checks under the lock; the refusal, or nullopt to go on.
  std::optional<Reply> admit(Call& call, const Admission& admission, const std::string& method,
                             Auth auth);

  Config _config;
  crypto::HmacSha256 _server_key;
  Db& _db;
  std::mutex _mutex;
  Faults _faults;
  LoginGuard _login_guard;
  SystemClock _clock;
  std::atomic<int64_t> _offset{0};
  std::optional<int64_t> _swept_at;  // the site second of the last sweep
};

// Areas register their routes here.
void register_accounts(Site& site, httplib::Server& server);
void register_pages(Site& site, httplib::Server& server);
void register_cloud_save(Site& site, httplib::Server& server);
void register_lobbies(Site& site, httplib::Server& server);
void register_allocations(Site& site, httplib::Server& server);
void register_server_calls(Site& site, httplib::Server& server);
void register_dev(Site& site, httplib::Server& server);

// Shared by the areas.
std::string random_token(std::string_view prefix, size_t bytes);
std::string hash_secret(std::string_view secret);
// A signed call's headers and HMAC, without touching the data; fills the server id and nonce.
bool check_server_signature(Site& site, const httplib::Request& req, std::string& server_id,
                            std::string& nonce, std::string& error);
// Records the nonce (under the site's lock); false when the server used it before.
bool remember_server_nonce(Site& site, const std::string& server_id, const std::string& nonce);
void end_lobby(Site& site, const std::string& lobby_id);
void release_allocations_of(Site& site, const std::string& lobby_id, int64_t account_id);
std::string iso_time(int64_t unix_seconds);
std::string clean_display_name(std::string_view text);
std::string html_escape(std::string_view text);
// Text safe for one log line: bytes outside printable ASCII, backslashes and the field bar '|'
// written as \xNN, so a request cannot start a line of its own or reach the terminal.
std::string log_text(std::string_view text);

}  // namespace devsite
