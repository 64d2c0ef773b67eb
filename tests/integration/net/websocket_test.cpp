/*
 * Drives WebSocketServer and WebSocketClient over real loopback sockets from a single thread, and
 * pins down their limits, close reasons and time-outs. The fixture starts a server, owns the
 * clients it connects, and records peer events in opened, closed and closed_why. Queued messages
 * leave when an end is polled or flushed, so a test can set up a known state first and then pump
 * until a condition holds. Handshake time-outs follow a ManualClock that the test moves by hand,
 * while real time only limits how long pumping goes on. Raw sockets play the peers that send
 * broken, unfinished or no handshakes.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/json_full.h"

#include "net_test_util.h"
#include "platform/core/clock.h"
#include "platform/net/peer_calls.h"
#include "platform/net/websocket.h"

namespace {

constexpr const char* PROTOCOL = "ravelmoor-rooms-v1";
using Reason = DisconnectReason;

// A bare TCP connection, for peers that do not speak WebSocket properly.
struct RawSocket {
  explicit RawSocket(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the TCP connection from the listen backlog, so this can succeed before
    // the server has been polled.
    connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawSocket() { ::close(fd); }
  // MSG_NOSIGNAL turns a write to a closed connection into an error that the check reports,
  // instead of a SIGPIPE that would end the test process.
  void write(const std::string& text) {
    EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size());
  }
  // 0 once the server has closed; -1 while nothing has come.
  ssize_t read_some(std::string* into = nullptr) {
    char buf[4096];
    // Must not block, because the server is polled from this same thread.
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0 && into) into->append(buf, n);
    return n;
  }
  int fd = -1;
  bool connected = false;
};

class WebSocketTest : public ::testing::Test {
 protected:
  // Port 0 lets the system choose a free port, which connect() reads back through server->port().
  // An empty subprotocol is filled in because listen() refuses to start without one.
  void start(WebSocketServerOptions options = {}) {
    options.port = 0;
    if (options.subprotocol.empty()) options.subprotocol = PROTOCOL;
    auto made = WebSocketServer::listen(clock, options);
    ASSERT_TRUE(made.ok());
    server = std::move(made).value();
    server->peer_connected.connect([this](int id) { opened.push_back(id); });
    server->peer_disconnected.connect([this](int id, Reason why) {
      // The two lists grow together, so entry i of closed_why is the reason for entry i of closed.
      closed.push_back(id);
      closed_why.push_back(why);
    });
  }
  // Returns a borrowed pointer: clients owns the object, whose address stays the same when the
  // vector grows. The client is still connecting at this point and opens during later polls. The
  // url and subprotocol in options are overwritten.
  WebSocketClient* connect(std::string protocol = PROTOCOL, WebSocketClientOptions options = {}) {
    options.url = "ws://127.0.0.1:" + std::to_string(server->port()) + "/room";
    options.subprotocol = protocol;
    auto made = WebSocketClient::connect(clock, options);
    EXPECT_TRUE(made.ok());
    clients.push_back(std::move(made).value());
    return clients.back().get();
  }
  // Needs a live server. A test that closes or destroys the server runs its own loop instead.
  void poll() {
    server->poll();
    for (auto& c : clients) c->poll();
  }
  bool pump(const std::function<bool()>& done) {
    return pump_until([this] { poll(); }, done);
  }

  // Declared first and so destroyed last, after the server and the clients that were created with
  // it.
  ManualClock clock;
  std::unique_ptr<WebSocketServer> server;
  std::vector<std::unique_ptr<WebSocketClient>> clients;
  std::vector<int> opened, closed;
  std::vector<Reason> closed_why;
};

// Small packets leave at once: a server socket left to Nagle's rule holds a packet behind an
// unacknowledged one until the peer's delayed acknowledgement, some 40 ms under steady traffic.
TEST_F(WebSocketTest, ServerConnectionsSendWithoutDelay) {
  start();
  WebSocketClient* client = connect();
  ASSERT_TRUE(pump([&] { return client->state() == WebSocketState::open && opened.size() == 1; }));
  std::vector<int> handles;
  // The listener comes first in the list, so index 1 is the server's end of the connection.
  server->wait_handles(handles);
  ASSERT_EQ(handles.size(), 2u) << "the listener and the one connection";
  // Starts at 0, so a nonzero value can only have come from getsockopt.
  int on = 0;
  socklen_t size = sizeof on;
  ASSERT_EQ(::getsockopt(handles[1], IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
  EXPECT_NE(on, 0);
}

TEST_F(WebSocketTest, MessagesTravelBothWaysOnePacketEach) {
  start();
  WebSocketClient* client = connect();
  EXPECT_EQ(client->state(), WebSocketState::connecting);
  ASSERT_TRUE(pump([&] { return client->state() == WebSocketState::open && opened.size() == 1; }));
  int peer = opened[0];
  EXPECT_GE(peer, 2);
  EXPECT_TRUE(server->has_peer(peer));

  ASSERT_EQ(client->send(SERVER_PEER_ID, "one"), Error::ok);
  // The length of 5 is needed because the text begins with a zero byte, where a plain C string
  // would end. The last byte is not valid UTF-8, so this also shows that arbitrary bytes get
  // through unchanged.
  ASSERT_EQ(client->send(SERVER_PEER_ID, std::string("\0two\xff", 5)), Error::ok);
  ASSERT_TRUE(pump([&] { return server->available_packets() == 2; }));
  auto first = server->take_packet();
  auto second = server->take_packet();
  EXPECT_EQ(first->peer_id, peer);
  EXPECT_EQ(first->data, "one");
  EXPECT_EQ(second->data, std::string("\0two\xff", 5));

  ASSERT_EQ(server->send(peer, "back"), Error::ok);
  ASSERT_EQ(server->send(ALL_PEERS, "all"), Error::ok);
  // The addressed message and the broadcast arrive as two separate packets, in the order they were
  // sent.
  ASSERT_TRUE(pump([&] { return client->available_packets() == 2; }));
  EXPECT_EQ(client->take_packet()->data, "back");
  auto all = client->take_packet();
  EXPECT_EQ(all->peer_id, SERVER_PEER_ID);
  EXPECT_EQ(all->data, "all");
}

TEST_F(WebSocketTest, FlushWritesTheWholeQueueWithoutAnotherPoll) {
  start();
  WebSocketClient* client = connect();
  ASSERT_TRUE(pump([&] { return opened.size() == 1 && client->state() == WebSocketState::open; }));
  for (const char* text : {"one", "two", "three"})
    ASSERT_EQ(client->send(SERVER_PEER_ID, text), Error::ok);
  // If this wrote only the first message, the other two would stay in the client's queue and the
  // wait below would run out.
  client->flush();
  // From here on only the server polls.
  ASSERT_TRUE(
      pump_until([&] { server->poll(); }, [&] { return server->available_packets() == 3; }));
  EXPECT_EQ(server->take_packet()->data, "one");
  EXPECT_EQ(server->take_packet()->data, "two");
  EXPECT_EQ(server->take_packet()->data, "three");
}

TEST_F(WebSocketTest, OnlyTheOneSubprotocolIsAccepted) {
  start();
  WebSocketClient* wrong = connect("other-v1");
  std::vector<Reason> failed;
  // Attaching the handler after connect() is early enough, because the refusal is raised while
  // polling.
  wrong->connection_failed.connect([&](Reason why) { failed.push_back(why); });
  ASSERT_TRUE(pump([&] { return wrong->state() == WebSocketState::closed; }));
  EXPECT_EQ(failed, std::vector<Reason>{Reason::refused});

  RawSocket bare(server->port());
  // A complete upgrade request that offers no subprotocol at all. It is answered with 400 and not
  // accepted without one.
  bare.write(
      "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  std::string answer;
  // The answer may come in pieces, so this waits for the blank line that ends the HTTP header.
  ASSERT_TRUE(pump_until(
      [&] {
        poll();
        bare.read_some(&answer);
      },
      [&] { return answer.find("\r\n\r\n") != std::string::npos; }));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
  EXPECT_TRUE(opened.empty());

  // The two refusals leave the server able to accept, and only this client is counted as opened.
  WebSocketClient* right = connect(PROTOCOL);
  ASSERT_TRUE(pump([&] { return right->state() == WebSocketState::open; }));
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(WebSocketTest, OversizedMessageClosesThatPeerOnly) {
  WebSocketServerOptions options;
  options.inbound_buffer_bytes = 1024;
  start(options);
  WebSocketClient* big = connect();
  WebSocketClient* small = connect();
  ASSERT_TRUE(pump([&] {
    return opened.size() == 2 && big->state() == WebSocketState::open &&
           small->state() == WebSocketState::open;
  }));
  std::vector<Reason> big_why;
  big->peer_disconnected.connect([&](int, Reason why) { big_why.push_back(why); });
  // The limit is inclusive: 1024 bytes pass and 1025 do not. Sending still returns ok, because the
  // limit is the server's and is applied when the message arrives.
  ASSERT_EQ(big->send(SERVER_PEER_ID, std::string(1025, 'x')), Error::ok);
  ASSERT_EQ(small->send(SERVER_PEER_ID, std::string(1024, 'y')), Error::ok);
  ASSERT_TRUE(pump([&] { return closed.size() == 1 && big->state() == WebSocketState::closed; }));
  EXPECT_EQ(small->state(), WebSocketState::open);
  // Both ends know a limit ended it: the server's close frame says the message was too big.
  EXPECT_EQ(closed_why, std::vector<Reason>{Reason::over_limit});
  EXPECT_EQ(big_why, std::vector<Reason>{Reason::over_limit});
  // Waited for separately, since the message from small may arrive after the other peer's close.
  ASSERT_TRUE(pump([&] { return server->available_packets() == 1; }));
  EXPECT_EQ(server->take_packet()->data.size(), 1024u);
}

TEST_F(WebSocketTest, SendingFailsWhenThePeerQueueIsFull) {
  WebSocketServerOptions options;
  // The two ends get different limits, 4 packets here and 3 for the client, so each refusal below
  // is tied to the limit of its own end.
  options.max_queued_packets = 4;
  options.outbound_buffer_bytes = 64 * 1024;
  start(options);
  WebSocketClientOptions client_options;
  client_options.max_queued_packets = 3;
  WebSocketClient* client = connect(PROTOCOL, client_options);
  ASSERT_TRUE(pump([&] { return opened.size() == 1 && client->state() == WebSocketState::open; }));
  int peer = opened[0];

  // Nothing is polled between sends, so nothing leaves the queue.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(server->send(peer, "q"), Error::ok);
  // With four packets queued the fifth is refused with busy; the call neither blocks nor replaces
  // an older packet.
  EXPECT_EQ(server->send(peer, "q"), Error::busy);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(client->send(SERVER_PEER_ID, "c"), Error::ok);
  EXPECT_EQ(client->send(SERVER_PEER_ID, "c"), Error::busy);
  // One byte more than the whole outbound buffer can never fit, so this is invalid_parameter and
  // not busy, which a later try could get past. The queue is still full here, so the size is
  // judged first.
  EXPECT_EQ(server->send(peer, std::string(64 * 1024 + 1, 'z')), Error::invalid_parameter);

  // A client that stops reading: the server's bytes for it pile up until sending is refused.
  Error last = Error::ok;
  std::string chunk(16 * 1024, 'z');
  // The client is not polled, so the kernel's socket buffers fill first and then the server's own.
  // Up to 2000 chunks of 16 KiB make about 31 MiB, and the loop stops at the first busy.
  for (int round = 0; round < 2000 && last != Error::busy; ++round) {
    server->poll();
    last = server->send(peer, chunk);
  }
  EXPECT_EQ(last, Error::busy);
}

TEST_F(WebSocketTest, ReadingPausesWhileReceivedMessagesWaitAndLosesNothing) {
  WebSocketServerOptions options;
  options.max_queued_packets = 4;
  start(options);
  WebSocketClient* client = connect();
  ASSERT_TRUE(pump([&] { return opened.size() == 1 && client->state() == WebSocketState::open; }));
  // Ten one-character messages against a limit of four packets, so the joined text shows both loss
  // and order.
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(client->send(SERVER_PEER_ID, std::to_string(i)), Error::ok);
  // Keeps the peak, so a single poll that took in more than four packets would show below as a
  // value over 4.
  int most = 0;
  ASSERT_TRUE(pump([&] {
    most = std::max(most, server->available_packets());
    return most >= 4;
  }));
  // Reading stays paused while four wait, however long the rest sit on the wire.
  EXPECT_FALSE(pump_until([&] { poll(); }, [&] { return server->available_packets() > 4; }, 200));
  EXPECT_EQ(most, 4);
  EXPECT_EQ(server->available_packets(), 4);
  std::string got;
  // Taking packets makes room, so reading resumes: the first four come out at once and the other
  // six follow in later rounds.
  ASSERT_TRUE(pump([&] {
    while (auto p = server->take_packet()) got += p->data;
    return got.size() == 10;
  }));
  EXPECT_EQ(got, "0123456789");
}

TEST_F(WebSocketTest, HalfOpenAndGarbageHandshakesAreDropped) {
  WebSocketServerOptions options;
  options.handshake_timeout_ms = 10000;
  options.max_pending_handshakes = 8;
  start(options);
  RawSocket silent(server->port());
  RawSocket garbage(server->port());
  // The blank line at the end completes the header, so the server can reject it at once instead of
  // waiting for more.
  garbage.write("\x16\x03\x01 not http at all\r\n\r\n");
  ASSERT_TRUE(pump_until([&] { poll(); }, [&] { return garbage.read_some() == 0; }));
  // Only the silent connection is left, since the garbage one has been closed.
  ASSERT_TRUE(pump([&] { return server->pending_handshakes() == 1; }));

  // The clock stood still while pumping, so the silent connection is now exactly 9999 ms old and
  // still within its 10000. The next millisecond reaches the limit and it is dropped.
  clock.advance_msec(9999);
  poll();
  EXPECT_EQ(server->pending_handshakes(), 1);
  clock.advance_msec(1);
  poll();
  EXPECT_EQ(server->pending_handshakes(), 0);
  ASSERT_TRUE(pump_until([&] { poll(); }, [&] { return silent.read_some() == 0; }));

  // A flood of connections that never finish: at most 8 wait; the rest are closed at once.
  std::vector<std::unique_ptr<RawSocket>> flood;
  for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<RawSocket>(server->port()));
  // Counts the sockets that have reached end of stream. recv goes on returning 0 for those, so
  // counting afresh in each round gives the full number; -1 means still open with nothing to read.
  auto closed_at_once = [&] {
    int n = 0;
    for (auto& s : flood) n += s->read_some() == 0 ? 1 : 0;
    return n;
  };
  // 40 connections for 8 places leave 32 to be closed.
  ASSERT_TRUE(pump([&] { return closed_at_once() == 32 && server->pending_handshakes() == 8; }))
      << closed_at_once() << " closed, " << server->pending_handshakes() << " waiting";
  EXPECT_TRUE(opened.empty());
  clock.advance_msec(10000);
  poll();
  EXPECT_EQ(server->pending_handshakes(), 0);
  // The time-out has freed all eight places, so a proper client gets in again.
  WebSocketClient* late = connect();
  ASSERT_TRUE(pump([&] { return late->state() == WebSocketState::open; }));
}

TEST_F(WebSocketTest, EitherSideCloses) {
  start();
  WebSocketClient* leaving = connect();
  WebSocketClient* kicked = connect();
  ASSERT_TRUE(pump([&] {
    return opened.size() == 2 && leaving->state() == WebSocketState::open &&
           kicked->state() == WebSocketState::open;
  }));
  int kicked_events = 0;
  // The reason is told from the side of the end that reports it: this client was dropped by the
  // server and sees closed_by_peer, while the one that leaves by itself sees closed_locally.
  kicked->peer_disconnected.connect([&](int, Reason why) {
    EXPECT_EQ(why, Reason::closed_by_peer);
    ++kicked_events;
  });
  std::vector<Reason> leaving_why;
  leaving->peer_disconnected.connect([&](int, Reason why) { leaving_why.push_back(why); });

  // The client's last message arrives before its close.
  ASSERT_EQ(leaving->send(SERVER_PEER_ID, "last"), Error::ok);
  // This only begins the close. The message queued before it still goes out, and the state stays
  // closing until the server has been polled.
  leaving->disconnect_peer(SERVER_PEER_ID);
  EXPECT_EQ(leaving->state(), WebSocketState::closing);
  ASSERT_TRUE(
      pump([&] { return closed.size() == 1 && leaving->state() == WebSocketState::closed; }));
  // A packet stays available after the peer that sent it has gone.
  ASSERT_EQ(server->available_packets(), 1);
  EXPECT_EQ(server->take_packet()->data, "last");

  // The other client has left, so the one remaining id belongs to kicked.
  int kicked_id = server->peer_ids().at(0);
  ASSERT_EQ(server->send(kicked_id, "goodbye"), Error::ok);
  // The server forgets the peer at once and refuses further sends, yet the goodbye queued before
  // this still reaches the client in later polls.
  server->disconnect_peer(kicked_id);
  EXPECT_FALSE(server->has_peer(kicked_id));
  EXPECT_EQ(server->send(kicked_id, "too late"), Error::unavailable);
  ASSERT_TRUE(pump([&] { return kicked_events == 1; }));
  EXPECT_EQ(kicked->take_packet()->data, "goodbye");
  // One entry per departure, as the server saw them: first the client that left, then the one it
  // dropped itself.
  EXPECT_EQ(closed_why, (std::vector<Reason>{Reason::closed_by_peer, Reason::closed_locally}));
  EXPECT_EQ(leaving_why, std::vector<Reason>{Reason::closed_locally});

  server->close();
  EXPECT_EQ(server->status(), LinkStatus::disconnected);
  EXPECT_EQ(server->send(kicked_id, "x"), Error::unavailable);
}

TEST_F(WebSocketTest, PeerLimitAndShutdownReachTheClients) {
  WebSocketServerOptions options;
  options.max_peers = 2;
  start(options);
  WebSocketClient* a = connect();
  WebSocketClient* b = connect();
  ASSERT_TRUE(pump([&] { return opened.size() == 2; }));
  // Both places are taken, so this client is turned away during its handshake. It therefore gets
  // connection_failed and never counts as opened.
  WebSocketClient* extra = connect();
  std::vector<Reason> extra_why;
  extra->connection_failed.connect([&](Reason why) { extra_why.push_back(why); });
  ASSERT_TRUE(pump([&] { return extra->state() == WebSocketState::closed; }));
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(extra_why, std::vector<Reason>{Reason::refused});

  int gone = 0;
  for (WebSocketClient* c : {a, b}) {
    c->peer_disconnected.connect([&](int, Reason why) {
      EXPECT_EQ(why, Reason::closed_by_peer);
      ++gone;
    });
  }
  server->close();
  // Only the clients are polled, so close() has to have ended the connections by itself.
  ASSERT_TRUE(pump_until(
      [&] {
        for (auto& c : clients) c->poll();
      },
      [&] { return gone == 2; }));
  EXPECT_TRUE(closed.empty());  // close() raises nothing on the server
}

TEST_F(WebSocketTest, ConnectionsArrivingTogetherStopAtThePeerLimit) {
  WebSocketServerOptions options;
  options.max_peers = 2;
  start(options);
  std::vector<Reason> refusals;
  // All five attempts are under way before the first poll, so the limit must also hold for
  // handshakes that finish together, not just for a latecomer.
  for (int i = 0; i < 5; ++i) {
    connect()->connection_failed.connect([&](Reason why) { refusals.push_back(why); });
  }
  // Settled means that no client is still between open and closed, and that the server has
  // reported as many peers as there are open clients.
  ASSERT_TRUE(pump([&] {
    int open = 0;
    for (auto& c : clients) {
      if (c->state() == WebSocketState::open) {
        ++open;
      } else if (c->state() != WebSocketState::closed) {
        return false;
      }
    }
    return static_cast<int>(opened.size()) == open;
  }));
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(server->peer_ids().size(), 2u);
  // Five attempts for two places leave three refusals.
  EXPECT_EQ(refusals, std::vector<Reason>(3, Reason::refused));
}

// Both ends dropped from their own handlers: the client when it opens, the server when it sees
// the client gone. Under AddressSanitizer a later read of either in poll() fails.
TEST_F(WebSocketTest, HandlersMayDestroyTheirOwnEnds) {
  start();
  WebSocketClientOptions options;
  options.url = "ws://127.0.0.1:" + std::to_string(server->port()) + "/room";
  options.subprotocol = PROTOCOL;
  // Built by hand instead of through connect(), because the test must own the client to be able to
  // destroy it from a handler.
  auto client = std::move(WebSocketClient::connect(clock, options)).value();
  int late = 0;
  // The first handler destroys its own end and the second would count. If late stays 0, the
  // remaining handlers were not run once the object was gone.
  client->peer_connected.connect([&](int) { client.reset(); });
  client->peer_connected.connect([&](int) { ++late; });
  // Destroying the client ends the connection, and that makes the server raise this event, so the
  // first destruction leads to the second.
  server->peer_disconnected.connect([&](int, Reason) { server.reset(); });
  server->peer_disconnected.connect([&](int, Reason) { ++late; });
  ASSERT_TRUE(pump_until(
      [&] {
        // Either pointer may have been reset by a handler in an earlier poll, so each is tested
        // before use.
        if (server) server->poll();
        if (client) client->poll();
      },
      [&] { return !client && !server; }));
  EXPECT_EQ(late, 0);
  // The fixture's own handler was connected in start(), ahead of the one that destroys the server,
  // so it still ran once.
  EXPECT_EQ(closed.size(), 1u);
}

TEST_F(WebSocketTest, PeerCallsRideOneStreamWhateverTheirChannel) {
  start();
  WebSocketClient* client = connect();
  ASSERT_TRUE(pump([&] { return opened.size() == 1 && client->state() == WebSocketState::open; }));
  PeerCalls at_server, at_client;
  for (PeerCalls* calls : {&at_server, &at_client}) {
    // Channels 1 and 2 have no counterpart on a WebSocket, which is one ordered stream. The calls
    // must still be accepted there, and arrive in the order they were sent.
    ASSERT_EQ(calls->declare("server_input", 1, Delivery::unreliable_ordered), Error::ok);
    ASSERT_EQ(calls->declare("server_ping", 2, Delivery::unreliable_ordered), Error::ok);
  }
  // Only raw pointers are handed over; the fixture owns both ends and outlives these local
  // objects.
  at_server.set_transport(server.get());
  at_client.set_transport(client);
  std::vector<std::pair<int, int64_t>> got;
  for (const char* name : {"server_input", "server_ping"}) {
    ASSERT_EQ(
        at_server.on(
            name, [&](int from, const Json& r) { got.emplace_back(from, r["n"].get<int64_t>()); }),
        Error::ok);
  }
  ASSERT_EQ(at_client.call(SERVER_PEER_ID, "server_input", {{"n", 1}}), Error::ok);
  ASSERT_EQ(at_client.call(SERVER_PEER_ID, "server_ping", {{"n", 2}}), Error::ok);
  // Polling the PeerCalls objects also moves their transports, so the fixture's poll() is not used
  // here.
  ASSERT_TRUE(pump_until(
      [&] {
        at_server.poll();
        at_client.poll();
      },
      [&] { return got.size() == 2; }));
  EXPECT_EQ(got, (std::vector<std::pair<int, int64_t>>{{opened[0], 1}, {opened[0], 2}}));
}

TEST(WebSocketClientUrl, RefusesWhatItCannotOpen) {
  ManualClock clock;
  // One fault per URL: wrong scheme, no host, port 0, port above 65535, unclosed IPv6 bracket, a
  // user part, and a space in the path. Each is refused by connect() itself, without any polling.
  for (const char* url : {"http://127.0.0.1/", "ws://", "ws://host:0/", "ws://host:99999/",
                          "ws://[::1/", "ws://user@host/", "ws://host/a b"}) {
    WebSocketClientOptions options;
    options.url = url;
    options.subprotocol = PROTOCOL;
    EXPECT_EQ(WebSocketClient::connect(clock, options).error(), Error::invalid_parameter) << url;
  }
  WebSocketClientOptions no_offer;
  // The URL is good here, so the error comes from the subprotocol that was left unset. A server
  // without one is refused in the same way.
  no_offer.url = "ws://127.0.0.1:9/";
  EXPECT_EQ(WebSocketClient::connect(clock, no_offer).error(), Error::invalid_parameter);
  WebSocketServerOptions no_protocol;
  EXPECT_EQ(WebSocketServer::listen(clock, no_protocol).error(), Error::invalid_parameter);
}

TEST(WebSocketClientTimeout, ConnectingPastTheHandshakeTimeOutFails) {
  ManualClock clock;
  // A listener that accepts TCP but never answers the upgrade.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections into the backlog, so the client's TCP connect succeeds
  // although nobody has called accept yet.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  WebSocketClientOptions options;
  options.url = "ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  options.subprotocol = PROTOCOL;
  options.handshake_timeout_ms = 5000;
  auto client = std::move(WebSocketClient::connect(clock, options)).value();
  std::vector<Reason> failed;
  client->connection_failed.connect([&](Reason why) { failed.push_back(why); });
  // Wait until the upgrade request has arrived: the client is then waiting for its answer.
  ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
  int peer = -1;
  std::string request;
  ASSERT_TRUE(pump_until([&] { client->poll(); },
                         [&] {
                           // Accepts once and then keeps the socket. It is non-blocking, because
                           // this thread must go on polling the client.
                           if (peer < 0) peer = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
                           char buf[4096];
                           // Until a connection exists n is -1, so nothing is appended.
                           ssize_t n = peer < 0 ? -1 : ::recv(peer, buf, sizeof buf, 0);
                           if (n > 0) request.append(buf, static_cast<std::size_t>(n));
                           return request.find("\r\n\r\n") != std::string::npos;
                         }));
  EXPECT_EQ(client->state(), WebSocketState::connecting);
  // The clock has not moved since connect(), so the attempt is 4999 ms old and still allowed. One
  // more millisecond makes 5000 and ends it with timed_out.
  clock.advance_msec(4999);
  client->poll();
  EXPECT_EQ(client->state(), WebSocketState::connecting);
  EXPECT_TRUE(failed.empty());
  clock.advance_msec(1);
  client->poll();
  EXPECT_EQ(client->state(), WebSocketState::closed);
  EXPECT_EQ(failed, std::vector<Reason>{Reason::timed_out});
  // Kept open until now, since closing it earlier would have ended the attempt before the time-out
  // could.
  if (peer >= 0) ::close(peer);
  ::close(fd);
}

TEST(WebSocketClientRefusal, NoListenerAndUnknownNamesFailWithTheirReasons) {
  ManualClock clock;
  // A port that was just free: nothing listens there.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  struct Case {
    std::string url;
    Reason reason;
  };
  // Both URLs are well formed, so connect() returns a client and the failure comes later through
  // connection_failed. Names under .invalid are reserved and do not resolve.
  for (const Case& c :
       {Case{"ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", Reason::refused},
        Case{"ws://no-such-host.invalid:80/", Reason::resolve_failed}}) {
    WebSocketClientOptions options;
    options.url = c.url;
    options.subprotocol = PROTOCOL;
    auto client = std::move(WebSocketClient::connect(clock, options)).value();
    std::vector<Reason> failed;
    client->connection_failed.connect([&](Reason why) { failed.push_back(why); });
    // Ten times the usual number of rounds, at least 30 seconds in all, because a name lookup can
    // take real time that the manual clock does not measure.
    ASSERT_TRUE(pump_until([&] { client->poll(); }, [&] { return !failed.empty(); }, 30000));
    EXPECT_EQ(failed, std::vector<Reason>{c.reason}) << c.url;
  }
}

}  // namespace
