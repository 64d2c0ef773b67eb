// Accounts, device pairing and the page-session check.
#include "tools/devsite/accounts.h"

#include <openssl/evp.h>

#include <httplib.h>
#include "platform/core/json_full.h"

#include "platform/core/crypto.h"
#include "platform/core/text.h"

namespace devsite {

namespace {

// Letters and digits that cannot be mistaken for one another when read aloud or typed.
constexpr std::string_view CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// Stored accounts hold a salt and a hash but not the round count, so changing this number makes
// password_hash give different results from the ones already stored.
constexpr int PBKDF2_ROUNDS = 20000;

// Turns eight random bytes into a nine-character code in the form XXXX-XXXX. Each byte picks one
// of the 32 letters by remainder: 33 gives index 1, 'B', and 200 gives index 8, 'J', since 'I' is
// left out.
std::string make_pair_code() {
  std::string raw = crypto::random_bytes(8);
  // A short result throws, so the loop below can count on eight bytes.
  if (raw.size() != 8) throw DbError{"secure random source failed"};
  std::string code;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (i == 4) code.push_back('-');
    // 256 is a multiple of 32, so every letter is equally likely.
    code.push_back(CODE_ALPHABET[static_cast<unsigned char>(raw[i]) % CODE_ALPHABET.size()]);
  }
  return code;
}

// Starts a pairing for one device and game. The reply carries two values with different jobs: the
// code, which goes into the approval link and names the row, and the secret, which the device must
// show to pair_status before it learns the outcome.
Reply pair_start(Site& site, Call& call) {
  std::string game_key = sanitize_token(to_lower_ascii(json_string(call.body, "game_key")), 80);
  std::string device_id = sanitize_token(json_string(call.body, "device_id"), 64);
  std::string version = clean_display_name(json_string(call.body, "client_version"));
  if (game_key.empty()) return error_reply(400, "game_key is required.");
  if (device_id.empty()) return error_reply(400, "device_id is required.");
  Db& db = site.db();
  int64_t now = site.now();
  // The expiry of the earlier code and the insert of the new one belong to one transaction, so a
  // device is not left with its old code cancelled and no new one.
  Transaction tx(db);
  // A new code for the same device and game replaces the one it was waiting on.
  db.run(
      "UPDATE pairings SET state = 'expired' WHERE state = 'pending' AND device_id = ? AND "
      "game_key = ?",
      device_id, game_key);
  // The table gets just the hash of this secret; the plain text leaves in this reply and cannot be
  // read back later.
  std::string secret = random_token("", 32);
  std::string code;
  // A candidate that any row already uses, even an expired one, is dropped and drawn again. The
  // loop ends at the first free code or after eight tries, and an empty code afterwards means that
  // all eight were taken.
  for (int attempt = 0; attempt < 8 && code.empty(); ++attempt) {
    std::string candidate = make_pair_code();
    if (!db.query("SELECT 1 FROM pairings WHERE code = ?", candidate).step()) code = candidate;
  }
  if (code.empty()) return error_reply(503, "No pairing code is free right now. Try again.");
  db.run(
      "INSERT INTO pairings (code, secret_hash, game_key, client_version, device_id, state, "
      "created_unix, expires_unix) VALUES (?, ?, ?, ?, ?, 'pending', ?, ?)",
      code, hash_secret(secret), game_key, version, device_id, now, now + PAIRING_TTL);
  tx.commit();
  Json body = Json::object();
  body["pair_code"] = code;
  body["pair_secret"] = secret;
  body["approval_url"] = site.base_url() + "/link?code=" + code;
  body["expires_at"] = iso_time(now + PAIRING_TTL);
  body["expires_in"] = PAIRING_TTL;
  body["poll_interval"] = 2;
  return ok_reply(std::move(body));
}

// The device's poll. The code finds the row and the secret proves that the caller started the
// pairing, so both are checked before any state is told. A linked pairing hands out an access
// token on each successful poll within the collection time.
Reply pair_status(Site& site, Call& call) {
  std::string code = normalize_pair_code(json_string(call.body, "pair_code"));
  std::string secret = json_string(call.body, "pair_secret");
  if (code.empty() || secret.empty())
    return error_reply(400, "pair_code and pair_secret are required.");
  Db& db = site.db();
  auto stmt = db.query(
      "SELECT id, secret_hash, state, account_id, expires_unix, decided_unix FROM pairings WHERE "
      "code = ?",
      code);
  if (!stmt.step()) return error_reply(404, "Unknown pairing code.");
  // The row holds a hash, so the given secret is hashed the same way before the two are compared.
  if (!crypto::constant_time_equal(stmt.text(1), hash_secret(secret))) {
    return error_reply(403, "This pairing secret does not match the code.");
  }
  int64_t id = stmt.integer(0);
  std::string state = stmt.text(2);
  int64_t account_id = stmt.integer(3);
  int64_t expires = stmt.integer(4);
  int64_t decided = stmt.integer(5);
  int64_t now = site.now();
  Json body = Json::object();
  // An approval can be collected for PAIRING_COLLECT_TTL after the decision, and the poll at
  // exactly that moment is already too late. The change is made to the local copy for this reply;
  // the row stays linked.
  if (state == "linked" && now >= decided + PAIRING_COLLECT_TTL) state = "expired";
  body["state"] = state;
  if (state == "pending") {
    body["expires_at"] = iso_time(expires);
    return ok_reply(std::move(body));
  }
  // Rejected, revoked and expired pairings are normal answers with the state alone, not errors.
  if (state != "linked") return ok_reply(std::move(body));
  auto account = site.account_by_id(account_id);
  if (!account) return error_reply(410, "This account no longer exists.");
  // The token is kept only as a hash, so a poll whose answer was lost gets a fresh one and the
  // unseen earlier one stops working.
  Transaction tx(db);
  // On the first poll this matches no rows. On later ones it retires the earlier token, so a
  // pairing has one working token at a time.
  db.run("UPDATE access_tokens SET revoked = 1 WHERE pairing_id = ?", id);
  std::string token = random_token("vat_", 32);
  std::string device;
  {
    // The device id comes from the row that pair_start wrote, not from this call's body.
    auto p = db.query("SELECT device_id FROM pairings WHERE id = ?", id);
    if (p.step()) device = p.text(0);
  }
  db.run(
      "INSERT INTO access_tokens (token_hash, account_id, pairing_id, device_id, created_unix) "
      "VALUES (?, ?, ?, ?, ?)",
      hash_secret(token), account->id, id, device, now);
  // The commit comes before the token enters the reply, so the device does not receive a token
  // that was never stored.
  tx.commit();
  body["access_token"] = token;
  body["token_type"] = "Bearer";
  body["account"] = site.account_summary(*account);
  return ok_reply(std::move(body));
}

Reply session_check(Site& site, Call& call) {
  // Either header will do and its value is not looked at. Lacking both gives the same answer as
  // having no session.
  if (!call.req.has_header("X-VANTREL-Kestro-Web") && !call.req.has_header("X-VANTREL-Game-Web")) {
    return error_reply(401, "Sign in on the website first.");
  }
  auto account = site.web_session_account(call.req, nullptr);
  if (!account) return error_reply(401, "Sign in on the website first.");
  Json body = Json::object();
  body["signed_in"] = true;
  body["account"] = site.account_summary(*account);
  return ok_reply(std::move(body));
}

// Finds or makes an account by user name. The salt and hash come from the preparation step in
// register_accounts. For a name that exists, the display name and password sent here are ignored.
Reply dev_account(Site& site, Call& call) {
  std::string username = normalize_username(json_string(call.body, "username"));
  if (username.empty()) {
    return error_reply(400, "username must be 3 to 32 letters, digits, '.', '_' or '-'.");
  }
  bool created = false;
  auto account = find_or_create(site, username, json_string(call.body, "display_name"),
                                json_string(call.prepared, "salt"),
                                json_string(call.prepared, "hash"), &created);
  if (!account) return error_reply(409, "The user name was just taken; try again.");
  Json body = Json::object();
  body["created"] = created;
  body["account"] = site.account_summary(*account);
  // This token has no pairing_id, so revoking a pairing does not touch it.
  if (json_bool(call.body, "issue_token")) {
    std::string token = random_token("vat_", 32);
    site.db().run(
        "INSERT INTO access_tokens (token_hash, account_id, device_id, created_unix) VALUES (?, "
        "?, ?, ?)",
        hash_secret(token), account->id, sanitize_token(json_string(call.body, "device_id"), 64),
        site.now());
    body["access_token"] = token;
  }
  return ok_reply(std::move(body));
}

// Makes a decision in place of the website's page, as the named account, which is created without
// a password if needed. A missing decision counts as approve; decide_pairing judges any other
// text.
Reply dev_pair_decide(Site& site, Call& call) {
  std::string username = normalize_username(json_string(call.body, "username"));
  if (username.empty()) return error_reply(400, "username is required.");
  auto account = find_or_create(site, username, json_string(call.body, "display_name"), "", "");
  if (!account) return error_reply(409, "The user name was just taken; try again.");
  std::string decision = json_string(call.body, "decision", "approve");
  std::string error = decide_pairing(site, normalize_pair_code(json_string(call.body, "pair_code")),
                                     *account, decision);
  if (!error.empty()) return error_reply(409, error);
  Json body = Json::object();
  body["account"] = site.account_summary(*account);
  return ok_reply(std::move(body));
}

}  // namespace

// Returns the trimmed, lower-case name, or an empty string when it is not acceptable. " Ann.B "
// becomes "ann.b", while "ab" is too short and gives "".
std::string normalize_username(std::string_view text) {
  std::string name = to_lower_ascii(trim(text));
  if (name.size() < 3 || name.size() > 32) return {};
  for (char c : name) {
    bool fine =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!fine) return {};
  }
  return name;
}

// Raises letters to upper case and drops characters other than letters, digits and the dash, so "
// ab2d-efgh " becomes "AB2D-EFGH". The dash stays because stored codes contain it. More than 16
// kept characters give an empty string, which callers treat as no code.
std::string normalize_pair_code(std::string_view text) {
  std::string code;
  for (char c : trim(text)) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') code.push_back(c);
    if (code.size() > 16) return {};
  }
  return code;
}

// The 32-byte result is returned as 64 hex digits. The same password and salt must always be
// passed in the same form to get the same text.
std::string password_hash(std::string_view password, std::string_view salt) {
  unsigned char out[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), PBKDF2_ROUNDS, EVP_sha256(), sizeof out, out);
  return crypto::hex(std::string_view(reinterpret_cast<char*>(out), sizeof out));
}

// Matches the name as given, so callers normalize it first.
std::optional<Credentials> find_credentials(Site& site, const std::string& username) {
  auto stmt = site.db().query(
      "SELECT id, username, display_name, password_salt, password_hash FROM accounts WHERE "
      "username = ?",
      username);
  if (!stmt.step()) return std::nullopt;
  return Credentials{{stmt.integer(0), stmt.text(1), stmt.text(2)}, stmt.text(3), stmt.text(4)};
}

std::optional<Account> create_account(Site& site, const std::string& username,
                                      const std::string& display_name, const std::string& salt,
                                      const std::string& hash) {
  std::string name = clean_display_name(display_name);
  if (name.empty()) name = username;
  Db& db = site.db();
  // No inserted row means that the name was taken between the caller's lookup and this insert; the
  // caller gets nullopt instead of a second account.
  if (db.run("INSERT OR IGNORE INTO accounts (username, display_name, password_salt, "
             "password_hash, created_unix) VALUES (?, ?, ?, ?, ?)",
             username, name, salt, hash, site.now()) == 0) {
    return std::nullopt;
  }
  return Account{db.last_insert_id(), username, name};
}

// An existing account is returned unchanged. The flag is set to true on creation but never
// cleared, so the caller must start it at false.
std::optional<Account> find_or_create(Site& site, const std::string& username,
                                      const std::string& display_name, const std::string& salt,
                                      const std::string& hash, bool* created) {
  if (auto found = find_credentials(site, username)) return found->account;
  auto account = create_account(site, username, display_name, salt, hash);
  if (account && created) *created = true;
  return account;
}

// Returns an empty string on success and otherwise a message for the user. Approve and reject need
// a pending pairing; revoke needs one linked to this same account. No token is made here: approval
// just marks the row, and pair_status issues the token at the next poll.
std::string decide_pairing(Site& site, const std::string& code, const Account& account,
                           const std::string& decision) {
  Db& db = site.db();
  auto stmt = db.query("SELECT id, state, account_id FROM pairings WHERE code = ?", code);
  if (code.empty() || !stmt.step()) return "Unknown pairing code.";
  int64_t id = stmt.integer(0);
  std::string state = stmt.text(1);
  int64_t now = site.now();
  if (decision == "revoke") {
    if (state != "linked" || stmt.integer(2) != account.id) return "This device is not linked.";
    Transaction tx(db);
    // The state and the tokens change together. With tokens alone revoked, a poll within the
    // collection time would still find the pairing linked and issue a new one.
    db.run("UPDATE pairings SET state = 'revoked', decided_unix = ? WHERE id = ?", now, id);
    db.run("UPDATE access_tokens SET revoked = 1 WHERE pairing_id = ?", id);
    tx.commit();
    return {};
  }
  if (decision != "approve" && decision != "reject") return "Unknown decision.";
  if (state == "expired") return "This code has expired. Ask the game for a new one.";
  if (state != "pending") return "This code has already been used.";
  // The time written here starts the collection time that pair_status checks.
  db.run(
      "UPDATE pairings SET state = ?, account_id = ?, decided_unix = ? WHERE id = ? AND state = "
      "'pending'",
      decision == "approve" ? "linked" : "rejected", account.id, now, id);
  return {};
}

// Returns the plain session token, which the caller must pass on, as the table keeps its hash.
std::string create_web_session(Site& site, const Account& account) {
  std::string token = random_token("", 32);
  site.db().run(
      "INSERT INTO web_sessions (token_hash, account_id, csrf, expires_unix) VALUES (?, ?, ?, ?)",
      hash_secret(token), account.id, random_token("", 24), site.now() + WEB_SESSION_TTL);
  return token;
}

void register_accounts(Site& site, httplib::Server& server) {
  using A = Site::Auth;
  // These routes ask for no sign-in from the site because each handler does its own check:
  // pair_status by the secret, session_check by the web session.
  site.api(server, "POST", "/api/games/account/pair/start", A::none, MAX_BODY, pair_start);
  site.api(server, "POST", "/api/games/account/pair/status", A::none, MAX_BODY, pair_status);
  site.api(server, "POST", "/api/games/account/session", A::none, MAX_BODY, session_check);
  if (site.config().dev_endpoints) {
    // A new account's password is hashed before the site's lock is taken.
    site.api(server, "POST", "/dev/accounts", A::none, MAX_BODY, dev_account, [](Call& call) {
      std::string password = json_string(call.body, "password");
      // Without a password nothing is prepared, and the account is made without one.
      if (password.empty()) return;
      // A fresh salt for each call makes equal passwords hash differently. This runs before the
      // name is looked up, so the result is simply unused when the account exists.
      std::string salt = random_token("", 16);
      call.prepared["salt"] = salt;
      call.prepared["hash"] = password_hash(password, salt);
    });
    site.api(server, "POST", "/dev/pair/approve", A::none, MAX_BODY, dev_pair_decide);
  }
}

}  // namespace devsite
