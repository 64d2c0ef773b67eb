// The WebSocket server under abuse: slow handshakes, strangers holding places, and the address
// the local TLS proxy forwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "net_test_util.h"
#include "platform/core/clock.h"
#include "platform/net/websocket.h"

namespace {

constexpr const char* PROTOCOL = "ravelmoor-rooms-v1";
using Reason = DisconnectReason;

// A TCP connection from a chosen loopback address (Linux answers all of 127/8).
struct From {
  From(const char* local, int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    ::inet_pton(AF_INET, local, &me.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  }
  ~From() { ::close(fd); }
  void upgrade(const std::string& forwarded = "") {
    std::string head =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Protocol: " +
        std::string(PROTOCOL) + "\r\n";
    if (!forwarded.empty()) head += "X-Forwarded-For: " + forwarded + "\r\n";
    head += "\r\n";
    EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), (ssize_t)head.size());
  }
  // One masked text message, as a client sends it.
  void speak() {
    const char mask[4] = {1, 2, 3, 4};
    std::string frame = {char(0x81), char(0x82), mask[0], mask[1], mask[2], mask[3]};
    frame += char('h' ^ mask[0]);
    frame += char('i' ^ mask[1]);
    EXPECT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), (ssize_t)frame.size());
  }
  // Reads what has come; false once the server has closed.
  bool read() {
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) answer.append(buf, n);
    if (n == 0) closed = true;
    return !closed;
  }
  std::string status() const { return answer.substr(0, answer.find("\r\n")); }
  int fd = -1;
  std::string answer;
  bool closed = false;
};

struct Server {
  ManualClock clock;
  std::unique_ptr<WebSocketServer> ws;
  std::vector<int> opened;
  std::vector<std::pair<int, Reason>> gone;

  explicit Server(WebSocketServerOptions options) {
    options.subprotocol = PROTOCOL;
    ws = std::move(WebSocketServer::listen(clock, options)).value();
    ws->peer_connected.connect([this](int id) { opened.push_back(id); });
    ws->peer_disconnected.connect([this](int id, Reason why) { gone.emplace_back(id, why); });
  }
  // Upgrades a connection from the address and returns its answer's status line.
  std::string upgrade(From& c, const std::string& forwarded = "") {
    c.upgrade(forwarded);
    pump_until(
        [&] {
          ws->poll();
          c.read();
        },
        [&] { return c.answer.find("\r\n\r\n") != std::string::npos || c.closed; });
    return c.status();
  }
  // The connection sends a message and the server has read it.
  bool speak(From& c) {
    c.speak();
    return pump_until([&] { ws->poll(); }, [&] { return ws->take_packet().has_value(); });
  }
};

TEST(WebSocketAbuse, SlowHandshakesFromOneAddressLeaveRoomForEveryoneElse) {
  WebSocketServerOptions options;
  options.max_pending_handshakes = 4;
  options.max_pending_per_address = 2;
  options.unadmitted_grace_ms = 2000;
  Server s(options);
  std::vector<std::unique_ptr<From>> slow;
  for (int i = 0; i < 4; ++i) slow.push_back(std::make_unique<From>("127.0.0.2", s.ws->port()));
  ASSERT_TRUE(pump_until([&] { s.ws->poll(); },
                         [&] {
                           for (auto& c : slow) c->read();
                           return s.ws->pending_handshakes() == 2 && slow[2]->closed &&
                                  slow[3]->closed;
                         }));

  // Another address still gets in.
  WebSocketClientOptions client_options;
  client_options.url = "ws://127.0.0.1:" + std::to_string(s.ws->port()) + "/";
  client_options.subprotocol = PROTOCOL;
  auto client = std::move(WebSocketClient::connect(s.clock, client_options)).value();
  ASSERT_TRUE(pump_until(
      [&] {
        s.ws->poll();
        client->poll();
      },
      [&] { return client->state() == WebSocketState::open && s.opened.size() == 1; }));

  // A newcomer from the slow address takes the place of its oldest handshake once it had time.
  s.clock.advance_msec(2000);
  From late("127.0.0.2", s.ws->port());
  EXPECT_EQ(s.upgrade(late), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(pump_until([&] { s.ws->poll(); }, [&] { return !slow[0]->read(); }));
  EXPECT_EQ(s.ws->pending_handshakes(), 1);
}

TEST(WebSocketAbuse, StrangersAreCountedByTheAddressTheProxyForwards) {
  WebSocketServerOptions options;
  options.max_unadmitted_peers = 8;
  options.max_unadmitted_per_address = 1;
  options.unadmitted_grace_ms = 2000;
  Server s(options);
  int port = s.ws->port();
  From a("127.0.0.1", port), b("127.0.0.1", port), c("127.0.0.1", port);
  // The proxy appends the address it saw; what the client wrote before it does not count.
  // Each has said something, so it keeps its place within its grace.
  EXPECT_EQ(s.upgrade(a, "203.0.113.9, 198.51.100.1"), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(s.speak(a));
  EXPECT_EQ(s.upgrade(b, "198.51.100.1"), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(s.upgrade(c, "198.51.100.1, 198.51.100.2"), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(s.speak(c));
  // From anywhere but the proxy the header is ignored.
  From d("127.0.0.2", port), e("127.0.0.2", port);
  EXPECT_EQ(s.upgrade(d, "198.51.100.3"), "HTTP/1.1 101 Switching Protocols");
  ASSERT_TRUE(s.speak(d));
  EXPECT_EQ(s.upgrade(e, "198.51.100.4"), "HTTP/1.1 503 Service Unavailable");
  ASSERT_EQ(s.opened.size(), 3u);

  // An admitted player no longer counts; a stranger past its grace gives way to a newcomer.
  s.ws->mark_admitted(s.opened[0]);
  From f("127.0.0.1", port);
  EXPECT_EQ(s.upgrade(f, "198.51.100.1"), "HTTP/1.1 101 Switching Protocols");
  s.clock.advance_msec(2000);
  From g("127.0.0.1", port);
  EXPECT_EQ(s.upgrade(g, "198.51.100.2"), "HTTP/1.1 101 Switching Protocols");
  ASSERT_EQ(s.gone.size(), 1u);
  EXPECT_EQ(s.gone[0], std::make_pair(s.opened[1], Reason::closed_locally));
  EXPECT_TRUE(s.ws->has_peer(s.opened[0]));
}

TEST(WebSocketAbuse, SendManySharesOneMessageAmongThePeers) {
  Server s(WebSocketServerOptions{});
  std::vector<std::unique_ptr<WebSocketClient>> clients;
  WebSocketClientOptions options;
  options.url = "ws://127.0.0.1:" + std::to_string(s.ws->port()) + "/";
  options.subprotocol = PROTOCOL;
  for (int i = 0; i < 3; ++i)
    clients.push_back(std::move(WebSocketClient::connect(s.clock, options)).value());
  auto poll = [&] {
    s.ws->poll();
    for (auto& c : clients) c->poll();
  };
  ASSERT_TRUE(pump_until(poll, [&] { return s.opened.size() == 3; }));
  std::vector<int> targets = s.opened;
  targets.push_back(999);
  EXPECT_EQ(s.ws->send_many(targets, "state"), Error::unavailable);
  std::vector<int> got(3, 0);
  ASSERT_TRUE(pump_until(poll, [&] {
    for (int i = 0; i < 3; ++i) {
      while (auto p = clients[i]->take_packet()) got[i] += p->data == "state";
    }
    return got == std::vector<int>{1, 1, 1};
  }));
}

}  // namespace
