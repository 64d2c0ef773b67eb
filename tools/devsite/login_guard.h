#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace devsite {

// Slows password guessing: each failed sign-in is counted against the account and against the
// caller's address; past a few free failures each further one locks that key, for twice as long
// as the lock before, up to a cap. Judged on the site's clock (seconds), so tests move the clock.
// The table is bounded: when full, the key whose last failure is oldest is forgotten first.
class LoginGuard {
 public:
  struct Limits {
    int64_t account_free_failures = 5;
    int64_t address_free_failures = 20;  // several people may share one address
    int64_t first_lock_seconds = 30;
    int64_t max_lock_seconds = 900;
    int64_t forget_after_seconds = 3600;  // since the key's last failure
    size_t max_keys = 4096;
  };

  LoginGuard() = default;
  explicit LoginGuard(Limits limits) : _limits(limits) {}

  // Seconds until the account or the address may try again; 0 when a try is allowed now.
  int64_t wait_seconds(const std::string& username, const std::string& address, int64_t now);
  void failed(const std::string& username, const std::string& address, int64_t now);
  // A right password clears the account's count; the address keeps its own, so one's own
  // account cannot be used to wash the count of guesses at others.
  void succeeded(const std::string& username);

  size_t keys() const;

 private:
  struct Entry {
    int64_t failures = 0;
    int64_t last_failure = 0;
    int64_t locked_until = 0;
  };
  int64_t wait_for(const std::string& key, int64_t now) const;
  void count(const std::string& key, int64_t free_failures, int64_t now);
  void make_room(int64_t now);

  Limits _limits;
  mutable std::mutex _mutex;
  std::unordered_map<std::string, Entry> _entries;
};

}  // namespace devsite
