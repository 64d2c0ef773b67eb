// The WebSocket server's handshakes and its places for strangers, over real loopback sockets.
// The first byte: bit 0, the connections come from 127.0.0.2 (not the trusted proxy, so a
// forwarded address is ignored) instead of 127.0.0.1; bits 1-3, tens of milliseconds on the
// server's clock between connections. The rest: up to six requests separated by a 0xff byte, each
// written on its own connection (an empty one stays silent, a slow handshake). Afterwards the
// server holds no more handshakes and strangers than its limits, and a well-formed newcomer from
// another address, once the strangers have had their time, is still let in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/net/websocket.h"

namespace {

constexpr const char* PROTOCOL = "ravelmoor-rooms-v1";

void check(bool ok) {
  if (!ok) std::abort();
}

struct Conn {
  Conn(const char* local, int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    ::inet_pton(AF_INET, local, &me.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~Conn() { ::close(fd); }
  void write(const std::string& text) {
    if (!text.empty()) (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
  bool settled() {
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) answer.append(buf, static_cast<std::size_t>(n));
    if (n == 0) closed = true;
    return closed || answer.find("\r\n\r\n") != std::string::npos;
  }
  int fd = -1;
  bool ok = false;
  bool closed = false;
  std::string answer;
};

// Polls the server until the connections have their answers, or a few milliseconds pass.
void settle(WebSocketServer& server, std::vector<std::unique_ptr<Conn>>& conns, bool all) {
  for (int round = 0; round < 20; ++round) {
    server.poll();
    bool done = true;
    for (auto& c : conns) done = c->settled() && done;
    if (done && all) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

std::string good_request(const std::string& extra = "") {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Protocol: " +
         std::string(PROTOCOL) + "\r\n" + extra + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  ManualClock clock;
  WebSocketServerOptions options;
  options.subprotocol = PROTOCOL;
  options.max_peers = 4;
  options.max_pending_handshakes = 4;
  options.max_pending_per_address = 2;
  options.max_unadmitted_peers = 2;
  options.max_unadmitted_per_address = 1;
  options.unadmitted_grace_ms = 1000;
  auto made = WebSocketServer::listen(clock, options);
  if (!made) return 0;
  auto server = std::move(made).value();
  const char* from = (data[0] & 1) ? "127.0.0.2" : "127.0.0.1";
  int step_ms = ((data[0] >> 1) & 7) * 10;

  std::vector<std::string> requests(1);
  for (size_t i = 1; i < size && requests.size() <= 6; ++i) {
    if (data[i] == 0xff) {
      requests.emplace_back();
    } else {
      requests.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (requests.size() > 6) requests.resize(6);
  std::vector<std::unique_ptr<Conn>> conns;
  for (const std::string& request : requests) {
    conns.push_back(std::make_unique<Conn>(from, server->port()));
    if (!conns.back()->ok) return 0;
    conns.back()->write(request);
    clock.advance_msec(step_ms);
    settle(*server, conns, false);
    check(server->pending_handshakes() <= 4);
    check(server->peer_ids().size() <= 4);
  }

  // Everyone above has had more than the grace: a proper newcomer gets a place.
  clock.advance_msec(1000);
  std::vector<std::unique_ptr<Conn>> newcomer;
  newcomer.push_back(std::make_unique<Conn>("127.0.0.3", server->port()));
  if (!newcomer.back()->ok) return 0;
  newcomer.back()->write(good_request());
  settle(*server, newcomer, true);
  for (int round = 0; round < 200 && !newcomer.back()->settled(); ++round) {
    server->poll();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  check(newcomer.back()->answer.rfind("HTTP/1.1 101", 0) == 0);
  check(server->peer_ids().size() <= 4);
  return 0;
}
