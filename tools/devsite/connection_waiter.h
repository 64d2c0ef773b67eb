#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tools/devsite/guarded_server.h"
#include "tools/devsite/request_head.h"

namespace devsite {

// One client connection between requests.
struct Connection {
  Connection(int socket, std::string peer, const ConnectionLimits& limits)
      : fd(socket),
        address(std::move(peer)),
        head(limits.max_head_bytes, limits.max_header_lines) {}

  int fd;
  std::string address;
  // The two ends as the HTTP library asks for them on every request, looked up once.
  int peer_port = 0;
  std::string local_address;
  int local_port = -1;  // -1 until first asked for
  std::string pending;  // received and not yet read by the HTTP library
  size_t served = 0;    // requests answered on it
  std::chrono::steady_clock::time_point waiting_since;
  std::chrono::steady_clock::time_point deadline;
  HeadReader head;
  size_t wanted = 0;  // once the head is complete: the bytes to gather before handing it on
};

// True when the connection's next request is gathered (as the waiter would hand it on), after
// a look at the socket of at most a millisecond.
bool next_request_arrived(Connection& connection, const ConnectionLimits& limits);

// Waits for whole requests on many connections with one thread (epoll): a connection that
// trickles or sends nothing costs a table entry, not a worker. A complete request is handed to
// `ready`; one that runs past the deadline, or over the head limits (answered 400), is closed.
class ConnectionWaiter {
 public:
  using Ready = std::function<void(std::shared_ptr<Connection>)>;

  ConnectionWaiter(const ConnectionLimits& limits, Ready ready);
  ~ConnectionWaiter();

  // From any thread: waits for the connection's next request, from now. After stop() the
  // connection is closed instead.
  void add(std::shared_ptr<Connection> connection);
  // Closes every waiting connection and ends the thread.
  void stop();

 private:
  void run();
  void take_new();
  void watch(std::shared_ptr<Connection> connection);
  void read_from(int fd);
  // True when the connection is done with here: handed on or closed.
  bool advance(Connection& connection);
  void hand_over(int fd);
  void close(int fd);
  void close_expired();
  void make_room(const std::string& address);

  const ConnectionLimits& _limits;
  Ready _ready;
  int _epoll = -1;
  int _wake = -1;
  std::mutex _mutex;
  std::vector<std::shared_ptr<Connection>> _incoming;
  bool _stopped = false;
  std::unordered_map<int, std::shared_ptr<Connection>> _waiting;
  std::unordered_map<std::string, size_t> _per_address;
  size_t _buffered = 0;  // bytes held in waiting connections' buffers
  std::thread _thread;
};

}  // namespace devsite
