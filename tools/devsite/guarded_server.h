#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include <httplib.h>

namespace devsite {

// What one connection may cost the site, so slow or silent clients cannot keep others waiting.
struct ConnectionLimits {
  // The whole head and body of one request must arrive within this, counted from when the site
  // starts waiting for it; one answer must be taken within it too.
  std::chrono::milliseconds request_deadline{10000};
  size_t max_head_bytes = 32768;  // request line and headers together
  size_t max_header_lines = 100;
  // Workers only serve requests that have arrived; connections waiting for theirs hold none.
  size_t workers = 64;
  // Connections waiting for a request. Past either count the one that has waited longest (of
  // all, or of that address) is closed, so a flood of idle connections pushes out its own
  // oldest and never the caller who just connected and sent its request.
  size_t max_waiting = 2048;
  size_t max_waiting_per_address = 1024;
  // A body announced by Content-Length is gathered before a worker is given the request when it
  // is at most this large and all waiting bodies stay within the total below.
  size_t max_waiting_body = 1u << 20;
  size_t max_waiting_bytes = 64u << 20;
  int listen_backlog = 1024;
};

struct Connection;
class ConnectionWaiter;

// The HTTP server with those limits applied to every connection it accepts. Accepted
// connections wait in one polling thread until a whole request has arrived; only then does a
// worker take it, serve it, and give a kept-alive connection back to wait for the next.
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits);
  ~GuardedServer() override;

  // Widens the listen backlog (the library's is 5) and serves until stop().
  bool listen_after_bind();

 private:
  class Queue;
  bool process_and_close_socket(socket_t sock) override;
  void serve(const std::shared_ptr<Connection>& connection);
  void shut_down();

  ConnectionLimits _limits;
  std::unique_ptr<httplib::ThreadPool> _workers;
  std::unique_ptr<ConnectionWaiter> _waiter;
  std::atomic<bool> _stopping{false};
};

}  // namespace devsite
