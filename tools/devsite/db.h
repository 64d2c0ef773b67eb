#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace devsite {

// A thin SQLite layer: every value reaches SQL through a bound parameter, never through text.
class Stmt {
 public:
  // `in_use` is the flag of the database's cached copy this statement borrows (nullptr: the
  // statement is its own and is finalised at the end).
  Stmt(sqlite3* db, sqlite3_stmt* stmt, bool* in_use = nullptr)
      : _db(db), _stmt(stmt), _in_use(in_use) {}
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt(Stmt&& other) noexcept : _db(other._db), _stmt(other._stmt), _in_use(other._in_use) {
    other._stmt = nullptr;
  }
  ~Stmt();

  Stmt& bind(int index, int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Stmt& bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Stmt& bind(int index, std::string_view value);
  Stmt& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, const char* value) { return bind(index, std::string_view(value)); }

  // True while a row is available; false when done. A failure is thrown as DbError and turned
  // into a 500 answer by the route wrapper.
  bool step();
  void run() {
    while (step()) {
    }
  }

  int64_t integer(int column) const;
  std::string text(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3* _db;
  sqlite3_stmt* _stmt;
  bool* _in_use;
};

struct DbError {
  std::string message;
};

class Db {
 public:
  Db() = default;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Opens (creating when needed) and brings the schema up to date; the error text on failure.
  std::optional<std::string> open(const std::string& path);

  // Each statement text is compiled once and kept (reset and unbound between uses); a text whose
  // kept copy is in use at the moment, or one past the cache's size, gets a copy of its own.
  Stmt prepare(std::string_view sql);
  void exec(std::string_view sql);
  bool in_transaction() const;
  int64_t last_insert_id() const;
  int changes() const;

  template <class... Args>
  Stmt query(std::string_view sql, const Args&... args) {
    Stmt stmt = prepare(sql);
    int index = 1;
    (stmt.bind(index++, args), ...);
    return stmt;
  }
  template <class... Args>
  int run(std::string_view sql, const Args&... args) {
    query(sql, args...).run();
    return changes();
  }

 private:
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  static constexpr size_t MAX_CACHED = 256;  // the site's statements are a fixed set of texts

  sqlite3* _db = nullptr;
  std::unordered_map<std::string, Cached> _cache;  // element addresses stay put on rehashing
};

// Runs the enclosed statements as one transaction; rolled back unless commit() was called.
// Inside another transaction (each API call runs in one) it is a savepoint of that one.
class Transaction {
 public:
  explicit Transaction(Db& db);
  ~Transaction();
  void commit();

 private:
  Db& _db;
  bool _nested = false;
  bool _done = false;
};

}  // namespace devsite
