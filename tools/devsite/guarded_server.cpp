#include "tools/devsite/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>

#include "tools/devsite/connection_waiter.h"

namespace devsite {

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

std::string address_text(const sockaddr_storage& addr, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    auto* in = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
    port = ntohs(in->sin6_port);
  }
  return text;
}

std::string peer_address(int sock, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  return address_text(addr, port);
}

// One request's reading and answering on a connection whose head (and usually body) has
// already been gathered: the library reads those bytes first; anything more (a body too large to
// gather) comes from the socket until the request's deadline, whatever the pace of the bytes.
// The library writes an answer's head and body apart; a small head is held and goes out with
// what follows it, so the client gets one segment and wakes once. Whatever is held is sent
// before the stream waits to read, and by flush() once the request is answered.
class RequestStream : public httplib::Stream {
 public:
  RequestStream(Connection& connection, Millis request_deadline, Millis read_timeout,
                Millis write_timeout)
      : _connection(connection),
        _request_deadline(request_deadline),
        _read_timeout(read_timeout),
        _write_timeout(write_timeout) {}

  // What the library left unread (a pipelined next request) stays with the connection.
  ~RequestStream() override { _connection.pending.erase(0, _read_at); }

  bool is_readable() const override {
    if (_read_at < _connection.pending.size()) return true;
    return const_cast<RequestStream*>(this)->flush() &&
           wait(POLLIN, _connection.deadline, _read_timeout);
  }

  bool is_writable() const override {
    return wait(POLLOUT, _write_deadline.value_or(Clock::now() + _request_deadline),
                _write_timeout);
  }

  ssize_t read(char* ptr, size_t size) override {
    std::string& pending = _connection.pending;
    // The library reads a head one byte at a time.
    if (size == 1 && _read_at < pending.size()) {
      _read_since_write = true;
      *ptr = pending[_read_at++];
      return 1;
    }
    if (_read_at == pending.size()) {
      if (!is_readable()) return -1;
      std::array<char, 16384> chunk;  // filled by recv: no need to clear it
      ssize_t n = 0;
      do {
        n = ::recv(_connection.fd, chunk.data(), chunk.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      pending.assign(chunk.data(), static_cast<size_t>(n));
      _read_at = 0;
    }
    _read_since_write = true;
    size_t count = std::min(size, pending.size() - _read_at);
    std::copy_n(pending.data() + _read_at, count, ptr);
    _read_at += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // Each answer (a "100 Continue" and the reply after the body count apart) gets its own time.
    if (!_write_deadline || _read_since_write) {
      _write_deadline = Clock::now() + _request_deadline;
      _read_since_write = false;
    }
    if (_held.empty() && size <= HOLD_LIMIT) {
      _held.assign(ptr, size);
      return static_cast<ssize_t>(size);
    }
    return send_with_held(ptr, size);
  }

  // Sends what is held; false when it cannot go out within the answer's time.
  bool flush() { return _held.empty() || send_with_held(nullptr, 0) == 0; }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = _connection.address;
    port = _connection.peer_port;
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (_connection.local_port < 0) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      if (getsockname(_connection.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
      _connection.local_address = address_text(addr, _connection.local_port);
    }
    ip = _connection.local_address;
    port = _connection.local_port;
  }

  socket_t socket() const override { return _connection.fd; }

 private:
  static constexpr size_t HOLD_LIMIT = 4096;  // an answer's head, not a body

  // Sends what is held and then `data`, as one segment where they fit: the bytes of `data` sent
  // (at least one unless it is empty) once all that was held is out, or -1. Waits for room only
  // when the socket has none, and never past the answer's time.
  ssize_t send_with_held(const char* data, size_t size) {
    size_t held_sent = 0;
    for (;;) {
      iovec parts[2] = {{_held.data() + held_sent, _held.size() - held_sent},
                        {const_cast<char*>(data), size}};
      msghdr message{};
      message.msg_iov = parts[0].iov_len ? parts : parts + 1;
      message.msg_iovlen = parts[0].iov_len ? 2 : 1;
      Clock::time_point deadline = *_write_deadline;
      if (Clock::now() >= deadline) return -1;
      ssize_t n = ::sendmsg(_connection.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(POLLOUT, deadline, _write_timeout))
          return -1;
        continue;
      }
      size_t count = static_cast<size_t>(n);
      size_t from_held = std::min(count, _held.size() - held_sent);
      held_sent += from_held;
      count -= from_held;
      if (held_sent < _held.size()) continue;
      _held.clear();
      if (count > 0 || size == 0) return static_cast<ssize_t>(count);
      held_sent = 0;  // all held is out; `data` has yet to start
    }
  }

  // Waits for the socket to be ready, at most `step` and never past the deadline.
  bool wait(short events, Clock::time_point deadline, Millis step) const {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{_connection.fd, events, 0};
    int ms = static_cast<int>(std::min<int64_t>(std::min(left, step).count(), 60000));
    int ready = 0;
    do {
      ready = ::poll(&pfd, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (pfd.revents & (events | POLLHUP | POLLERR));
  }

  Connection& _connection;
  Millis _request_deadline;
  Millis _read_timeout;
  Millis _write_timeout;
  std::optional<Clock::time_point> _write_deadline;
  size_t _read_at = 0;
  bool _read_since_write = false;
  std::string _held;
};

Millis to_millis(time_t sec, time_t usec) {
  return Millis(sec * 1000 + usec / 1000);
}

}  // namespace

// The library hands each accepted socket to its task queue. This one takes it on the accepting
// thread (which only registers it with the waiter) and stops the waiter and the workers when
// the server stops.
class GuardedServer::Queue : public httplib::TaskQueue {
 public:
  explicit Queue(GuardedServer& server) : _server(server) {}
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override { _server.shut_down(); }

 private:
  GuardedServer& _server;
};

GuardedServer::GuardedServer(ConnectionLimits limits) : _limits(limits) {
  new_task_queue = [this] {
    _workers = std::make_unique<httplib::ThreadPool>(_limits.workers);
    _waiter = std::make_unique<ConnectionWaiter>(_limits, [this](std::shared_ptr<Connection> c) {
      _workers->enqueue([this, c] { serve(c); });
    });
    return new Queue(*this);
  };
}

GuardedServer::~GuardedServer() {
  shut_down();
}

bool GuardedServer::listen_after_bind() {
  // Linux takes a second listen() on a listening socket as a new backlog.
  if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, _limits.listen_backlog);
  return httplib::Server::listen_after_bind();
}

void GuardedServer::shut_down() {
  _stopping = true;
  if (_waiter) _waiter->stop();
  if (_workers) {
    _workers->shutdown();
    _workers.reset();
  }
  _waiter.reset();
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  // An answer goes out in two writes (head, then body); with Nagle's algorithm on, the second
  // waits for the client's delayed acknowledgement, about 40 ms on a kept-alive connection.
  int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int peer_port = 0;
  std::string peer = peer_address(sock, peer_port);
  auto connection = std::make_shared<Connection>(sock, std::move(peer), _limits);
  connection->peer_port = peer_port;
  _waiter->add(std::move(connection));
  return true;
}

void GuardedServer::serve(const std::shared_ptr<Connection>& connection) {
  for (;;) {
    bool last = connection->served + 1 >= keep_alive_max_count_;
    bool closed = false;
    bool ok = false;
    {
      RequestStream stream(*connection, _limits.request_deadline,
                           to_millis(read_timeout_sec_, read_timeout_usec_),
                           to_millis(write_timeout_sec_, write_timeout_usec_));
      ok = process_request(stream, last, closed, nullptr);
      ok = stream.flush() && ok;
    }
    ++connection->served;
    if (!ok || closed || last || _stopping) break;
    // A client that sends its next request at once keeps this worker for it; one that pauses
    // waits without a worker.
    if (!next_request_arrived(*connection, _limits)) {
      _waiter->add(connection);
      return;
    }
    connection->deadline = std::chrono::steady_clock::now() + _limits.request_deadline;
  }
  ::shutdown(connection->fd, SHUT_RDWR);
  ::close(connection->fd);
}

}  // namespace devsite
