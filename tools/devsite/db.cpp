/*
 * Keeps the site's data in one SQLite database and wraps the C interface in types that clean up
 * after themselves. Db::open must succeed before anything else is used; it narrows the file's
 * permissions, sets the connection up and creates the tables. Db::prepare then lends out compiled
 * statements from a cache, and Stmt's destructor gives them back. Transaction runs its own
 * commands through the same path and undoes the work unless commit() succeeded. SQLite failures
 * while preparing, binding or stepping surface as DbError, while open returns its error as text.
 */
#include "tools/devsite/db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <sqlite3.h>

namespace devsite {

namespace {

// Tables are created when missing, so a file made by an earlier run keeps its data.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  username TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  password_salt TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL DEFAULT '',
  created_unix INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS web_sessions (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL,
  csrf TEXT NOT NULL,
  expires_unix INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS pairings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  code TEXT NOT NULL UNIQUE,
  secret_hash TEXT NOT NULL,
  game_key TEXT NOT NULL,
  client_version TEXT NOT NULL,
  device_id TEXT NOT NULL,
  state TEXT NOT NULL,
  account_id INTEGER NOT NULL DEFAULT 0,
  created_unix INTEGER NOT NULL,
  expires_unix INTEGER NOT NULL,
  decided_unix INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS access_tokens (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL,
  pairing_id INTEGER NOT NULL DEFAULT 0,
  device_id TEXT NOT NULL DEFAULT '',
  created_unix INTEGER NOT NULL,
  revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS saves (
  account_id INTEGER NOT NULL,
  game_key TEXT NOT NULL,
  revision INTEGER NOT NULL,
  save TEXT NOT NULL,
  device_id TEXT NOT NULL DEFAULT '',
  client_saved_unix INTEGER NOT NULL DEFAULT 0,
  updated_unix INTEGER NOT NULL,
  PRIMARY KEY (account_id, game_key)
);
CREATE TABLE IF NOT EXISTS lobbies (
  id TEXT PRIMARY KEY,
  game_key TEXT NOT NULL,
  protocol_version TEXT NOT NULL,
  visibility TEXT NOT NULL,
  room_code TEXT NOT NULL,
  name TEXT NOT NULL,
  host_account_id INTEGER NOT NULL,
  max_players INTEGER NOT NULL,
  state TEXT NOT NULL,
  server_id TEXT NOT NULL DEFAULT '',
  created_unix INTEGER NOT NULL,
  ended_unix INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS lobbies_code ON lobbies (game_key, room_code, state);
CREATE TABLE IF NOT EXISTS lobby_members (
  lobby_id TEXT NOT NULL,
  account_id INTEGER NOT NULL,
  role TEXT NOT NULL,
  joined_unix INTEGER NOT NULL,
  heartbeat_unix INTEGER NOT NULL,
  PRIMARY KEY (lobby_id, account_id)
);
CREATE TABLE IF NOT EXISTS servers (
  server_id TEXT PRIMARY KEY,
  game_key TEXT NOT NULL,
  protocol_version TEXT NOT NULL,
  region_id TEXT NOT NULL,
  endpoint TEXT NOT NULL,
  websocket_endpoint TEXT NOT NULL DEFAULT '',
  transport TEXT NOT NULL,
  status TEXT NOT NULL,
  capacity INTEGER NOT NULL,
  current_sessions INTEGER NOT NULL,
  tick_rate INTEGER NOT NULL,
  snapshot_rate INTEGER NOT NULL,
  build_version TEXT NOT NULL,
  runtime_instance_id TEXT NOT NULL,
  process_started_unix INTEGER NOT NULL,
  pending_admissions INTEGER NOT NULL,
  first_seen_unix INTEGER NOT NULL,
  last_heartbeat_unix INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS allocations (
  id TEXT PRIMARY KEY,
  token_hash TEXT NOT NULL,
  lobby_id TEXT NOT NULL,
  account_id INTEGER NOT NULL,
  game_key TEXT NOT NULL,
  protocol_version TEXT NOT NULL,
  server_id TEXT NOT NULL,
  endpoint TEXT NOT NULL,
  websocket_endpoint TEXT NOT NULL,
  region_id TEXT NOT NULL,
  state TEXT NOT NULL,
  created_unix INTEGER NOT NULL,
  changed_unix INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tickets (
  ticket_hash TEXT PRIMARY KEY,
  allocation_id TEXT NOT NULL,
  expires_unix INTEGER NOT NULL,
  used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS server_nonces (
  server_id TEXT NOT NULL,
  nonce TEXT NOT NULL,
  seen_unix INTEGER NOT NULL,
  PRIMARY KEY (server_id, nonce)
);
-- Every column the sweep judges expiry by, so a sweep reads only the rows that ran out.
CREATE INDEX IF NOT EXISTS pairings_pending_expiry ON pairings (state, expires_unix);
CREATE INDEX IF NOT EXISTS web_sessions_expiry ON web_sessions (expires_unix);
CREATE INDEX IF NOT EXISTS server_nonces_seen ON server_nonces (seen_unix);
CREATE INDEX IF NOT EXISTS tickets_expiry ON tickets (expires_unix);
CREATE INDEX IF NOT EXISTS tickets_allocation ON tickets (allocation_id);
CREATE INDEX IF NOT EXISTS allocations_state_changed ON allocations (state, changed_unix);
CREATE INDEX IF NOT EXISTS allocations_lobby ON allocations (lobby_id, account_id);
CREATE INDEX IF NOT EXISTS lobby_members_heartbeat ON lobby_members (heartbeat_unix);
CREATE TABLE IF NOT EXISTS results (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  server_id TEXT NOT NULL,
  body TEXT NOT NULL,
  received_unix INTEGER NOT NULL
);
)sql";

// The file holds password hashes and tokens, so only its owner may read it. SQLite gives the
// journal, WAL and shared-memory files it creates the database file's mode; ones left by an
// earlier run are narrowed too.
std::optional<std::string> make_private(const std::string& path) {
  // The mode given to open() counts only when the file is created, so fchmod follows for a file
  // that already exists. This must run before SQLite opens the database: closing a descriptor
  // drops the process's POSIX locks on that file.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  int changed = ::fchmod(fd, 0600);
  // Saved at once, since close() may overwrite errno.
  int error = errno;
  ::close(fd);
  if (changed != 0) return std::string(std::strerror(error));
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::string side = path + suffix;
    // A missing side file is normal, for instance on a first run; other failures stop the open.
    if (::chmod(side.c_str(), 0600) != 0 && errno != ENOENT) {
      return side + ": " + std::strerror(errno);
    }
  }
  return std::nullopt;
}

}  // namespace

// A moved-from statement holds nullptr and does nothing here. A borrowed one is reset, which also
// ends its read, and loses its bound values before the flag clears, so the next borrower starts
// with no old parameters.
Stmt::~Stmt() {
  if (!_stmt) return;
  if (_in_use) {
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
    *_in_use = false;
  } else {
    sqlite3_finalize(_stmt);
  }
}

// Parameters count from 1. SQLite refuses to bind on a statement that has been stepped and not
// reset, so bind everything before the first step().
Stmt& Stmt::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(_stmt, index, value) != SQLITE_OK) throw DbError{sqlite3_errmsg(_db)};
  return *this;
}

Stmt& Stmt::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may point at a
  // temporary that is gone before step(). The explicit length means no terminating zero is needed.
  if (sqlite3_bind_text64(_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    throw DbError{sqlite3_errmsg(_db)};
  }
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // A lock still held elsewhere when the busy timeout ends arrives here too.
  throw DbError{sqlite3_errmsg(_db)};
}

int64_t Stmt::integer(int column) const {
  return sqlite3_column_int64(_stmt, column);
}

std::string Stmt::text(int column) const {
  // The text is fetched before its length, because fetching may convert the value and change its
  // size. SQLite's pointer lasts only until the next step or conversion, hence the copy. NULL
  // comes back as an empty string; is_null() tells the two apart.
  const unsigned char* p = sqlite3_column_text(_stmt, column);
  int n = sqlite3_column_bytes(_stmt, column);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

bool Stmt::is_null(int column) const {
  // Ask this before text() or integer() on the same column: SQLite leaves the type undefined after
  // a conversion.
  return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

Db::~Db() {
  // sqlite3_close refuses to close while statements remain, so the cached ones go first. For the
  // same reason no Stmt may outlive its Db.
  for (auto& [sql, cached] : _cache) sqlite3_finalize(cached.stmt);
  if (_db) sqlite3_close(_db);
}

std::optional<std::string> Db::open(const std::string& path) {
  // SQLite's memory statistics take a process-wide lock on every allocation; the site reads
  // none of them. Set before SQLite first starts up, and only then.
  static const bool configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
  (void)configured;
  bool on_disk = !path.empty() && path != ":memory:";
  if (on_disk) {
    if (auto error = make_private(path)) return error;
  }
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use one Db
  // at the same time.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &_db, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // message is copied first.
    std::string message = _db ? sqlite3_errmsg(_db) : "out of memory";
    sqlite3_close(_db);
    _db = nullptr;
    return message;
  }
  // Waits up to 2 seconds for another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(_db, 2000);
  try {
    if (on_disk) {
      exec("PRAGMA journal_mode=WAL");
      // In WAL mode a crash of the site loses nothing committed; only a power cut may lose
      // the last calls, which is fine for a local stand-in and saves a disk flush per call.
      exec("PRAGMA synchronous=NORMAL");
    }
    // This setting belongs to the connection, not the file, so each open repeats it.
    exec("PRAGMA foreign_keys=ON");
    exec(SCHEMA);
  } catch (const DbError& e) {
    // The handle stays open here and is closed by the destructor.
    return e.message;
  }
  return std::nullopt;
}

Stmt Db::prepare(std::string_view sql) {
  std::string text(sql);
  auto found = _cache.find(text);
  // A cached copy serves one Stmt at a time. If a loop is still stepping through a text and its
  // body prepares the same text, the inner call skips the cached copy, which would otherwise be
  // reset under the loop.
  if (found != _cache.end() && !found->second.in_use) {
    found->second.in_use = true;
    return Stmt(_db, found->second.stmt, &found->second.in_use);
  }
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in the text is compiled and the rest is ignored; use exec() for
  // several.
  if (sqlite3_prepare_v3(_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK) {
    throw DbError{sqlite3_errmsg(_db)};
  }
  // Without a flag pointer the Stmt owns its copy and finalises it. Nothing is evicted: once 256
  // texts are kept, a new one is compiled on each use.
  if (found != _cache.end() || _cache.size() >= MAX_CACHED) return Stmt(_db, stmt);
  Cached& cached = _cache[std::move(text)];
  cached = {stmt, true};
  return Stmt(_db, stmt, &cached.in_use);
}

bool Db::in_transaction() const {
  // SQLite leaves autocommit mode between BEGIN and the matching COMMIT or ROLLBACK.
  return sqlite3_get_autocommit(_db) == 0;
}

void Db::exec(std::string_view sql) {
  std::string text(sql);
  char* error = nullptr;
  // Runs every statement in the text, as SCHEMA needs, and requires a terminated string, hence the
  // copy.
  if (sqlite3_exec(_db, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "sqlite error";
    sqlite3_free(error);
    throw DbError{message};
  }
}

int64_t Db::last_insert_id() const {
  return sqlite3_last_insert_rowid(_db);
}
int Db::changes() const {
  // Counts rows of the latest INSERT, UPDATE or DELETE. Other statements leave the number as it
  // was, so what run() returns means something only for those three.
  return sqlite3_changes(_db);
}

Transaction::Transaction(Db& db) : _db(db), _nested(db.in_transaction()) {
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
  // not halfway through the work. Savepoints may share a name: SQLite picks the most recent one,
  // so deeper nesting works.
  _db.run(_nested ? "SAVEPOINT inner" : "BEGIN IMMEDIATE");
}

void Transaction::commit() {
  _db.run(_nested ? "RELEASE inner" : "COMMIT");
  // Set only after the command succeeded; if it throws, the destructor still rolls back.
  _done = true;
}

Transaction::~Transaction() {
  if (_done) return;
  try {
    if (_nested) {
      // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE must follow to
      // remove it.
      _db.run("ROLLBACK TO inner");
      _db.run("RELEASE inner");
    } else {
      _db.run("ROLLBACK");
    }
  } catch (const DbError&) {
  }
}

}  // namespace devsite
