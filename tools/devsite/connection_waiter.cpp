/*
 * Gathers HTTP requests from many sockets on one thread and passes each connection to a callback
 * once enough of its request is there. Other threads put connections into a list under the mutex
 * and wake the thread through an eventfd; the thread moves them into its own table, reads them
 * through epoll, and hands them on or closes them. The table, the per-address counts and the byte
 * total belong to that thread alone, so they need no lock, and each change to the table must keep
 * both counts in step.
 */
#include "tools/devsite/connection_waiter.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace devsite {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view HEAD_REFUSED =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 52\r\n"
    "Connection: close\r\n\r\n{\"ok\":false,\"error\":\"The request head is too large.\"}";

void close_socket(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// The bytes a request needs gathered before a worker takes it: its head, and a body of known
// and modest length; 0 while the head is incomplete.
size_t wanted_bytes(const HeadReader& head, const ConnectionLimits& limits, size_t buffered) {
  if (head.state() != HeadReader::State::complete) return 0;
  // A body without a known length, or one over either limit, counts as nothing here. With a head
  // of 200 bytes and a body of 1000 the result is 1200 if the body is gathered, else 200.
  auto body = head.plain_body_length();
  bool gather =
      body && *body <= limits.max_waiting_body && buffered + *body <= limits.max_waiting_bytes;
  return head.head_size() + (gather ? static_cast<size_t>(*body) : 0);
}

}  // namespace

// Parses what is already pending, and if that falls short reads one chunk and parses again. It
// uses a reader of its own, and the bytes read stay in pending, so after a false result the
// connection can go to add() with nothing lost.
bool next_request_arrived(Connection& connection, const ConnectionLimits& limits) {
  HeadReader head(limits.max_head_bytes, limits.max_header_lines);
  for (int look = 0; look < 2; ++look) {
    head.advance(connection.pending);
    size_t wanted = wanted_bytes(head, limits, 0);
    if (wanted > 0 && connection.pending.size() >= wanted) return true;
    if (head.state() == HeadReader::State::refused || look == 1) return false;
    pollfd pfd{connection.fd, POLLIN, 0};
    if (::poll(&pfd, 1, 1) <= 0) return false;
    std::array<char, 16384> chunk;  // filled by recv: no need to clear it
    ssize_t got = ::recv(connection.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got <= 0) return false;  // the waiter sees the end or the error again
    connection.pending.append(chunk.data(), static_cast<size_t>(got));
  }
  return false;
}

// The limits are kept by reference and must outlive the waiter. The thread starts last because
// run() uses both descriptors at once.
ConnectionWaiter::ConnectionWaiter(const ConnectionLimits& limits, Ready ready)
    : _limits(limits), _ready(std::move(ready)) {
  _epoll = ::epoll_create1(EPOLL_CLOEXEC);
  _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = _wake;
  ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _wake, &event);
  _thread = std::thread([this] { run(); });
}

ConnectionWaiter::~ConnectionWaiter() {
  // Joins the thread before the descriptors it waits on are closed.
  stop();
  ::close(_wake);
  ::close(_epoll);
}

void ConnectionWaiter::add(std::shared_ptr<Connection> connection) {
  // Set before the connection is shared, so these writes need no lock. Bytes already in pending
  // are kept.
  connection->waiting_since = Clock::now();
  connection->deadline = connection->waiting_since + _limits.request_deadline;
  connection->head = HeadReader(_limits.max_head_bytes, _limits.max_header_lines);
  connection->wanted = 0;
  {
    std::lock_guard<std::mutex> guard(_mutex);
    if (!_stopped) {
      _incoming.push_back(std::move(connection));
      connection = nullptr;
    }
  }
  // Still set only if the waiter had stopped; otherwise the pointer was moved into the list.
  if (connection) {
    close_socket(connection->fd);
    return;
  }
  uint64_t one = 1;
  (void)!::write(_wake, &one, sizeof one);
}

// Must not be called from the ready callback, which runs on the waiter's thread: the join would
// then wait for itself. After the join both containers can be emptied without the lock, as the
// thread is gone and add() no longer fills the list.
void ConnectionWaiter::stop() {
  {
    std::lock_guard<std::mutex> guard(_mutex);
    if (_stopped) return;
    _stopped = true;
  }
  uint64_t one = 1;
  (void)!::write(_wake, &one, sizeof one);
  _thread.join();
  for (auto& [fd, connection] : _waiting) close_socket(fd);
  _waiting.clear();
  for (auto& connection : _incoming) close_socket(connection->fd);
  _incoming.clear();
}

void ConnectionWaiter::run() {
  std::array<epoll_event, 128> events{};
  auto next_sweep = Clock::now();
  for (;;) {
    // The timeout lets the sweep for deadlines run even when no socket has anything to report.
    int n = ::epoll_wait(_epoll, events.data(), static_cast<int>(events.size()), 50);
    {
      std::lock_guard<std::mutex> guard(_mutex);
      if (_stopped) return;
    }
    for (int i = 0; i < n; ++i) {
      if (events[i].data.fd == _wake) {
        // Reading resets the eventfd's counter. Several adds may share one wake-up, which is
        // enough because take_new empties the whole list.
        uint64_t count = 0;
        (void)!::read(_wake, &count, sizeof count);
        take_new();
      } else {
        read_from(events[i].data.fd);
      }
    }
    if (Clock::now() >= next_sweep) {
      close_expired();
      next_sweep = Clock::now() + std::chrono::milliseconds(50);
    }
  }
}

void ConnectionWaiter::take_new() {
  std::vector<std::shared_ptr<Connection>> arrived;
  {
    std::lock_guard<std::mutex> guard(_mutex);
    // Swapped out so that watch() runs without the mutex: it can reach the ready callback, and a
    // callback that calls add() would otherwise deadlock.
    arrived.swap(_incoming);
  }
  for (auto& connection : arrived) watch(std::move(connection));
}

void ConnectionWaiter::watch(std::shared_ptr<Connection> connection) {
  // Before the new connection enters the table, so it cannot be the one pushed out.
  make_room(connection->address);
  int fd = connection->fd;
  _buffered += connection->pending.size();
  ++_per_address[connection->address];
  _waiting.emplace(fd, std::move(connection));
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = fd;
  if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
    close(fd);
    return;
  }
  // A kept-alive connection may bring the next request along with the last one.
  if (!_waiting[fd]->pending.empty()) advance(*_waiting[fd]);
}

void ConnectionWaiter::read_from(int fd) {
  auto it = _waiting.find(fd);
  // An earlier event of the same batch may have closed this connection.
  if (it == _waiting.end()) return;
  Connection& connection = *it->second;
  std::array<char, 16384> chunk;  // filled by recv: no need to clear it
  // Level-triggered: what is left after one read is reported again on the next wait.
  size_t limit = connection.wanted > 0 ? connection.wanted : _limits.max_head_bytes + 1;
  // Reads no further than needed: with 1200 wanted and 500 pending, at most 700 bytes. While the
  // head is incomplete the limit is one byte over the maximum, so that an overlong head shows. The
  // 1 avoids a zero-length read, whose result would look like a closed connection.
  size_t room = limit > connection.pending.size() ? limit - connection.pending.size() : 1;
  ssize_t got = ::recv(fd, chunk.data(), std::min(room, chunk.size()), MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) return close(fd);  // gone before its request was complete
  connection.pending.append(chunk.data(), static_cast<size_t>(got));
  _buffered += static_cast<size_t>(got);
  advance(connection);
}

// After true the reference may be dangling, so callers must not touch the connection again.
bool ConnectionWaiter::advance(Connection& connection) {
  int fd = connection.fd;
  if (connection.wanted == 0) {
    auto state = connection.head.advance(connection.pending);
    if (state == HeadReader::State::refused) {
      (void)!::send(fd, HEAD_REFUSED.data(), HEAD_REFUSED.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      close(fd);
      return true;
    }
    if (state == HeadReader::State::reading) return false;
    // A body of known, modest length is gathered here too; any other is left to the worker,
    // which reads it within the same deadline.
    connection.wanted = wanted_bytes(connection.head, _limits, _buffered);
  }
  if (connection.pending.size() < connection.wanted) return false;
  hand_over(fd);
  return true;
}

// The counts and the epoll entry are settled before the callback, since from then on the
// connection belongs to the receiver, who may change its buffer or add it again at once.
void ConnectionWaiter::hand_over(int fd) {
  auto it = _waiting.find(fd);
  std::shared_ptr<Connection> connection = std::move(it->second);
  _waiting.erase(it);
  ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr);
  _buffered -= connection->pending.size();
  if (--_per_address[connection->address] == 0) _per_address.erase(connection->address);
  _ready(std::move(connection));
}

// An unknown descriptor is ignored, including the -1 make_room gets when nothing matches. The
// address refers into the connection, so the entry is erased only after its last use. The socket
// is closed last, as its number can be reused from then on.
void ConnectionWaiter::close(int fd) {
  auto it = _waiting.find(fd);
  if (it == _waiting.end()) return;
  _buffered -= it->second->pending.size();
  const std::string& address = it->second->address;
  if (--_per_address[address] == 0) _per_address.erase(address);
  ::epoll_ctl(_epoll, EPOLL_CTL_DEL, fd, nullptr);
  _waiting.erase(it);
  close_socket(fd);
}

void ConnectionWaiter::close_expired() {
  auto now = Clock::now();
  // Collected first, because close() erases from the table being walked.
  std::vector<int> expired;
  for (const auto& [fd, connection] : _waiting) {
    if (connection->deadline <= now) expired.push_back(fd);
  }
  for (int fd : expired) close(fd);
}

// Makes way by closing whoever has waited longest, first within the same address, then overall.
// With a limit of 4 per address, a fifth connection costs that address its oldest one, and other
// clients keep theirs.
void ConnectionWaiter::make_room(const std::string& address) {
  auto longest_waiting = [this](bool same_address, const std::string& address) {
    int oldest = -1;
    Clock::time_point since = Clock::time_point::max();
    for (const auto& [fd, connection] : _waiting) {
      if (same_address && connection->address != address) continue;
      if (connection->waiting_since < since) {
        since = connection->waiting_since;
        oldest = fd;
      }
    }
    return oldest;
  };
  auto same = _per_address.find(address);
  if (same != _per_address.end() && same->second >= _limits.max_waiting_per_address) {
    close(longest_waiting(true, address));
  }
  if (_waiting.size() >= _limits.max_waiting) close(longest_waiting(false, address));
}

}  // namespace devsite
