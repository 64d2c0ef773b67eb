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

// A socket stream whose reads stop at the request's deadline and whose head is measured as it
// is handed over, so neither a trickling client nor a flood of headers can hold a worker.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(socket_t sock, const ConnectionLimits& limits, Millis read_timeout,
                 Millis write_timeout)
      : _sock(sock), _limits(limits), _read_timeout(read_timeout), _write_timeout(write_timeout) {}

  // Starts the wait for the next request: its deadline runs from now.
  void start_request() {
    _read_deadline = Clock::now() + _limits.request_deadline;
    _write_deadline.reset();
    _read_since_write = false;
    _in_head = true;
    _head_bytes = 0;
    _head_lines = 0;
    _line_length = 0;
  }

  // True once the next request has bytes to read; false after waiting `step` for them.
  bool request_arrived(Millis step) const {
    return _buffered < _filled || wait(POLLIN, _read_deadline, step);
  }
  bool expired() const { return Clock::now() >= _read_deadline; }

  // The head went over its limits or the deadline passed: the connection is to be closed.
  bool refused() const { return _refused; }

  bool is_readable() const override {
    return _buffered < _filled || wait(POLLIN, _read_deadline, _read_timeout);
  }

  bool is_writable() const override {
    return wait(POLLOUT, _write_deadline.value_or(Clock::now() + _limits.request_deadline),
                _write_timeout);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (_refused) return -1;
    if (_buffered == _filled) {
      if (!is_readable()) return refuse();
      ssize_t n = 0;
      do {
        n = ::recv(_sock, _buffer.data(), _buffer.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      _buffered = 0;
      _filled = static_cast<size_t>(n);
    }
    _read_since_write = true;
    size_t count = std::min(size, _filled - _buffered);
    if (_in_head && !measure_head(_buffer.data() + _buffered, count)) return refuse();
    std::copy_n(_buffer.data() + _buffered, count, ptr);
    _buffered += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // Each answer (a "100 Continue" and the reply after the body count apart) gets its own time.
    if (!_write_deadline || _read_since_write) {
      _write_deadline = Clock::now() + _limits.request_deadline;
      _read_since_write = false;
    }
    if (!is_writable()) return -1;
    ssize_t n = 0;
    do {
      n = ::send(_sock, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      ip = address_text(addr, port);
    }
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(_sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      ip = address_text(addr, port);
    }
  }

  socket_t socket() const override { return _sock; }

 private:
  ssize_t refuse() {
    _refused = true;
    return -1;
  }

  // Counts the head's bytes and lines up to the empty line that ends it.
  bool measure_head(const char* data, size_t count) {
    for (size_t i = 0; i < count && _in_head; ++i) {
      if (++_head_bytes > _limits.max_head_bytes) return false;
      char c = data[i];
      if (c == '\n') {
        if (_line_length == 0) {
          _in_head = false;
        } else if (++_head_lines > _limits.max_header_lines + 1) {  // + the request line
          return false;
        }
        _line_length = 0;
      } else if (c != '\r') {
        ++_line_length;
      }
    }
    return true;
  }

  // Waits for the socket to be ready, at most `step` and never past the deadline.
  bool wait(short events, Clock::time_point deadline, Millis step) const {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{_sock, events, 0};
    int ms = static_cast<int>(std::min<int64_t>(std::min(left, step).count(), 60000));
    int ready = 0;
    do {
      ready = ::poll(&pfd, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0 && (pfd.revents & (events | POLLHUP | POLLERR));
  }

  socket_t _sock;
  const ConnectionLimits& _limits;
  Millis _read_timeout;
  Millis _write_timeout;
  Clock::time_point _read_deadline = Clock::now();
  std::optional<Clock::time_point> _write_deadline;
  std::array<char, 4096> _buffer{};
  size_t _buffered = 0;
  size_t _filled = 0;
  bool _in_head = true;
  bool _refused = false;
  bool _read_since_write = false;
  size_t _head_bytes = 0;
  size_t _head_lines = 0;
  size_t _line_length = 0;
};

Millis to_millis(time_t sec, time_t usec) {
  return Millis(sec * 1000 + usec / 1000);
}

}  // namespace

GuardedServer::GuardedServer(ConnectionLimits limits) : _limits(limits) {
  size_t workers = _limits.workers;
  new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  // An answer goes out in two writes (head, then body); with Nagle's algorithm on, the second
  // waits for the client's delayed acknowledgement, about 40 ms on a kept-alive connection.
  int on = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  DeadlineStream stream(sock, _limits, to_millis(read_timeout_sec_, read_timeout_usec_),
                        to_millis(write_timeout_sec_, write_timeout_usec_));
  bool ok = false;
  for (size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
    stream.start_request();
    // Waits in short steps so a stopping server is not held up by idle connections.
    bool arrived = false;
    while (!(arrived = stream.request_arrived(Millis(100)))) {
      if (stream.expired() || svr_sock_ == INVALID_SOCKET) break;
    }
    if (!arrived) break;
    bool closed = false;
    ok = process_request(stream, left == 1, closed, nullptr);
    if (!ok || closed || stream.refused()) break;
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace devsite
