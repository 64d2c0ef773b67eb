/*
 * Keeps the failures of accounts and addresses in one map and turns them into lock times. A
 * sign-in asks wait_seconds() first and then reports the outcome through failed() or succeeded().
 * The public methods take the mutex and the private helpers do not, so the helpers may run only
 * while it is held.
 */
#include "tools/devsite/login_guard.h"

#include <algorithm>

namespace devsite {

namespace {

// The prefixes keep a user name and an address with the same text apart in the shared map.
std::string account_key(const std::string& username) {
  return "account:" + username;
}
std::string address_key(const std::string& address) {
  return "address:" + address;
}

}  // namespace

int64_t LoginGuard::wait_for(const std::string& key, int64_t now) const {
  auto it = _entries.find(key);
  if (it == _entries.end()) return 0;
  return std::max<int64_t>(0, it->second.locked_until - now);
}

int64_t LoginGuard::wait_seconds(const std::string& username, const std::string& address,
                                 int64_t now) {
  std::lock_guard<std::mutex> guard(_mutex);
  return std::max(wait_for(account_key(username), now), wait_for(address_key(address), now));
}

void LoginGuard::count(const std::string& key, int64_t free_failures, int64_t now) {
  auto it = _entries.find(key);
  if (it != _entries.end() && it->second.last_failure <= now - _limits.forget_after_seconds) {
    it->second = Entry{};
  }
  if (it == _entries.end()) {
    make_room(now);
    it = _entries.emplace(key, Entry{}).first;
  }
  Entry& entry = it->second;
  entry.failures += 1;
  entry.last_failure = now;
  // With 5 free failures, the fifth gives 0 and locks for 30 s; the tenth gives 30 << 5 = 960, cut
  // to 900. From 20 on the cap is used directly, which keeps the shift from overflowing.
  int64_t over = entry.failures - free_failures;
  if (over < 0) return;
  // 30 s, 60 s, 120 s ... up to the cap: about a dozen guesses an hour.
  int64_t lock = over >= 20
                     ? _limits.max_lock_seconds
                     : std::min(_limits.first_lock_seconds << over, _limits.max_lock_seconds);
  entry.locked_until = now + lock;
}

void LoginGuard::make_room(int64_t now) {
  if (_entries.size() < _limits.max_keys) return;
  for (auto it = _entries.begin(); it != _entries.end();) {
    // A key whose lock still runs is kept here, however old its last failure is.
    bool forgotten = it->second.last_failure <= now - _limits.forget_after_seconds &&
                     it->second.locked_until <= now;
    it = forgotten ? _entries.erase(it) : std::next(it);
  }
  if (_entries.size() < _limits.max_keys) return;
  auto oldest = std::min_element(
      _entries.begin(), _entries.end(),
      [](const auto& a, const auto& b) { return a.second.last_failure < b.second.last_failure; });
  _entries.erase(oldest);
}

void LoginGuard::failed(const std::string& username, const std::string& address, int64_t now) {
  std::lock_guard<std::mutex> guard(_mutex);
  count(account_key(username), _limits.account_free_failures, now);
  count(address_key(address), _limits.address_free_failures, now);
}

void LoginGuard::succeeded(const std::string& username) {
  std::lock_guard<std::mutex> guard(_mutex);
  _entries.erase(account_key(username));
}

size_t LoginGuard::keys() const {
  std::lock_guard<std::mutex> guard(_mutex);
  return _entries.size();
}

}  // namespace devsite
