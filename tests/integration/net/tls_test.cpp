/*
 * Checks that TLS clients accept a server whose self-signed certificate they were given, and
 * refuse it otherwise. Both tests create a fresh certificate, connect one client without it and
 * one with it, and expect the first to fail and the second to exchange data. The HTTPS test steps
 * a tree of request nodes against an httplib server. The WebSocket test puts TlsTerminator in
 * front of a plain WebSocketServer and polls server and client from the test's own thread.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <optional>

#include "net_test_util.h"
#include "platform/core/clock.h"
#include "platform/net/http_request.h"
#include "platform/net/websocket.h"
#include "tests/support/http_test_server.h"
#include "tls_fixture.h"

namespace {

std::string scratch_dir(const char* name) {
  // Per process, so that runs side by side do not swap certificates.
  return std::string(RAVELMOOR_BINARY_DIR) + "/test-scratch/" + name + "-" +
         std::to_string(::getpid());
}

TEST(Tls, HttpsTrustsTheExtraCaFileOnly) {
  TestCertificate cert(scratch_dir("https"));
  httplib::SSLServer server(cert.cert_path.c_str(), cert.key_path.c_str());
  // With one request per connection, no idle keep-alive connection is left when the server is
  // stopped.
  server.set_keep_alive_max_count(1);
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  // Held in an optional so that the server can be stopped by reset() before the results are
  // checked.
  std::optional<test_support::HttpTestServer> serving(std::in_place, server);
  int port = serving->port();
  ASSERT_GT(port, 0) << "the test server did not come up";

  auto system_only = make_curl_http_transport();
  auto with_extra = make_curl_http_transport({cert.cert_path});
  TreeHarness h;
  // Each result starts as the opposite of what is expected, so a handler that never runs makes its
  // check fail.
  Error untrusted = Error::ok, trusted = Error::failed;
  std::string body;
  auto* a = h.tree.root()->emplace_child<HttpRequest>("A", system_only.get());
  a->request_completed.connect([&](Error r, int, auto&, auto&) { untrusted = r; });
  auto* b = h.tree.root()->emplace_child<HttpRequest>("B", with_extra.get());
  b->request_completed.connect([&](Error r, int, auto&, const std::string& got) {
    trusted = r;
    body = got;
  });
  std::string url = "https://127.0.0.1:" + std::to_string(port) + "/hello";
  ASSERT_EQ(a->request(url), Error::ok);
  ASSERT_EQ(b->request(url), Error::ok);
  // Both requests were accepted above, so being idle again means that each has ended, whatever its
  // outcome.
  EXPECT_TRUE(pump_until([&] { h.step(0.0); },
                         [&] {
                           return a->status() == HttpRequest::Status::idle &&
                                  b->status() == HttpRequest::Status::idle;
                         }));
  serving.reset();
  EXPECT_EQ(untrusted, Error::tls_handshake_error);
  EXPECT_EQ(trusted, Error::ok);
  EXPECT_EQ(body, "secure");
}

TEST(Tls, WssClientReachesOurServerThroughATlsProxy) {
  TestCertificate cert(scratch_dir("wss"));
  ManualClock clock;
  WebSocketServerOptions options;
  options.subprotocol = "ravelmoor-rooms-v1";
  auto server = std::move(WebSocketServer::listen(clock, options)).value();
  // Declared after the certificate and the server, so it is destroyed first and its thread has
  // ended before they go.
  TlsTerminator proxy(cert, server->port());

  WebSocketClientOptions untrusted;
  untrusted.url = "wss://127.0.0.1:" + std::to_string(proxy.port) + "/ravelmoor/ws";
  untrusted.subprotocol = options.subprotocol;
  // connect() still returns a client here, because the certificate is only judged while polling.
  // The server needs no polling: the handshake fails before the proxy opens its upstream
  // connection.
  auto refused = std::move(WebSocketClient::connect(clock, untrusted)).value();
  ASSERT_TRUE(pump_until([&] { refused->poll(); },
                         [&] { return refused->state() == WebSocketState::closed; }));

  // Copied from the refused client's options, so the extra CA file is the only difference between
  // the two attempts.
  WebSocketClientOptions trusting = untrusted;
  trusting.extra_ca_file = cert.cert_path;
  auto client = std::move(WebSocketClient::connect(clock, trusting)).value();
  // The server answers each packet to the peer that sent it, so the reply below has crossed the
  // proxy in both directions.
  auto poll = [&] {
    server->poll();
    client->poll();
    while (auto p = server->take_packet())
      EXPECT_EQ(server->send(p->peer_id, "echo:" + p->data), Error::ok);
  };
  ASSERT_TRUE(pump_until(poll, [&] { return client->state() == WebSocketState::open; }));
  ASSERT_EQ(client->send(SERVER_PEER_ID, "over tls"), Error::ok);
  ASSERT_TRUE(pump_until(poll, [&] { return client->available_packets() == 1; }));
  EXPECT_EQ(client->take_packet()->data, "echo:over tls");
  client->disconnect_peer(SERVER_PEER_ID);
  // Closing takes an exchange between the two ends, so both are polled until the client reports
  // closed.
  ASSERT_TRUE(pump_until(poll, [&] { return client->state() == WebSocketState::closed; }));
}

}  // namespace
