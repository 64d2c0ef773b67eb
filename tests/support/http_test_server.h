#pragma once

// An HTTP test server on a free loopback port, already serving when the constructor returns.
// The HTTP library's stop() does nothing until its listening loop has begun, so a test that
// stopped a server whose thread had not yet started would wait on join() for ever; here the
// start waits for the loop, and so does the stop.
#include <httplib.h>

#include <atomic>
#include <thread>

#include "tests/support/wait_for.h"

namespace test_support {

class HttpTestServer {
 public:
  // `server` has its routes already (they may not change while it serves) and outlives this.
  explicit HttpTestServer(httplib::Server& server) : _server(server) {
    int port = _server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return;
    _thread = std::thread([this] {
      _server.listen_after_bind();
      _ended = true;
    });
    // The bound only stops a hang; a thread that starts at all starts well within it.
    if (wait_for([this] { return _server.is_running() || _ended; }, 30000, {}, 1) &&
        _server.is_running())
      _port = port;
  }
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;
  ~HttpTestServer() {
    if (!_thread.joinable()) return;
    // Until the loop runs a stop would be lost: wait for it (or for the thread's end) first.
    while (!_server.is_running() && !_ended) std::this_thread::yield();
    if (!_ended) _server.stop();
    _thread.join();
  }

  // The port it serves on; 0 when it could not bind or did not come up, which the test asserts.
  int port() const { return _port; }

 private:
  httplib::Server& _server;
  std::thread _thread;
  std::atomic<bool> _ended{false};
  int _port = 0;
};

}  // namespace test_support
