#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace devsite {

// A thin SQLite layer: every value reaches SQL through a bound parameter, never through text.
class Stmt {
 public:
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : _db(db), _stmt(stmt) {}
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt(Stmt&& other) noexcept : _db(other._db), _stmt(other._stmt) { other._stmt = nullptr; }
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

  Stmt prepare(std::string_view sql);
  void exec(std::string_view sql);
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
  sqlite3* _db = nullptr;
};

// Runs the enclosed statements as one transaction; rolled back unless commit() was called.
class Transaction {
 public:
  explicit Transaction(Db& db) : _db(db) { _db.exec("BEGIN IMMEDIATE"); }
  ~Transaction();
  void commit() {
    _db.exec("COMMIT");
    _done = true;
  }

 private:
  Db& _db;
  bool _done = false;
};

}  // namespace devsite
