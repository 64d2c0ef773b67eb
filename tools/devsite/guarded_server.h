#pragma once

#include <chrono>
#include <cstddef>

#include <httplib.h>

namespace devsite {

// What one connection may cost the site, so slow or silent clients cannot keep others waiting.
struct ConnectionLimits {
  // The whole head and body of one request must arrive within this, counted from when the site
  // starts waiting for it; one answer must be taken within it too.
  std::chrono::milliseconds request_deadline{10000};
  size_t max_head_bytes = 32768;  // request line and headers together
  size_t max_header_lines = 100;
  // Each open connection holds a worker, so there are enough for many idle ones.
  size_t workers = 64;
};

// The HTTP server with those limits applied to every connection it accepts.
class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(ConnectionLimits limits);

 private:
  bool process_and_close_socket(socket_t sock) override;

  ConnectionLimits _limits;
};

}  // namespace devsite
