/*
 * HttpRequest nodes make real calls through the curl transport to an httplib server on loopback.
 * The server answers on its own threads, while a call is started by request() and ends in
 * request_completed during a later step of the tree. Steps are normally of zero length, so a
 * time-out passes only when a test steps further. The slow route waits on an atomic flag shared
 * with the test, which decides when those answers come. Two tests go below or around this: one
 * drives the transport directly, the other gives a node the null transport.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net_test_util.h"
#include "platform/net/http_request.h"
#include "tests/support/http_test_server.h"

namespace {

// What one request_completed signal delivered. The status starts at -1 so that an untouched record
// differs from a failed call, which reports 0 on a time-out.
struct Completion {
  bool done = false;
  Error result = Error::failed;
  int status = -1;
  std::vector<std::string> headers;
  std::string body;
};

// Finds the first header line with this name, in any letter case, and returns its value without
// leading spaces. An empty string means there was no such line, or nothing after its colon.
std::string header(const Completion& c, const std::string& name) {
  for (const auto& line : c.headers) {
    // The length check keeps the index of the colon and the start of the value inside the line.
    // For "X-Kind: status" the name has 6 characters, the colon is at 6, and the search from 7
    // finds the value at 8.
    if (line.size() > name.size() + 1 &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0 && line[name.size()] == ':') {
      return line.substr(line.find_first_not_of(' ', name.size() + 1));
    }
  }
  return "";
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A handler keeps its thread until it has answered, so the pool is larger than the 20 calls
    // the busiest test has in flight.
    server.new_task_queue = [] { return new httplib::ThreadPool(24); };
    server.set_keep_alive_max_count(1);  // so stop() need not wait out idle connections
    server.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("X-Kind", "status");
      res.set_content("status body", "text/plain");
    });
    server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("X-Token") + "|" + req.body, "text/plain");
    });
    server.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("put:" + req.body, "text/plain");
    });
    server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(10000, 'b'), "text/plain");
    });
    server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      // The flag ends the wait early. The cap of 5000 rounds keeps a handler from holding its
      // thread for ever if nobody sets it.
      for (int i = 0; i < 5000 && !release; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      res.set_content("late", "text/plain");
    });
    server.Get("/to-file", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "file://" + secret);
    });
    // Listening starts here, after every route is in place, so no request can meet a half-built
    // server.
    serving.emplace(server);
    port = serving->port();
    ASSERT_GT(port, 0) << "the test server did not come up";
  }
  void TearDown() override {
    // The flag goes first: stopping the server waits for its running handlers, and a slow one
    // would otherwise sit out its whole cap.
    release = true;
    serving.reset();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  // The tree owns the node. The handler writes through the pointer, so the record must stay alive
  // and in place for as long as the tree may still complete the call.
  HttpRequest* make(Completion* into) {
    auto* node = h.tree.root()->emplace_child<HttpRequest>();
    node->request_completed.connect([into](Error result, int status,
                                           const std::vector<std::string>& headers,
                                           const std::string& body) {
      *into = Completion{true, result, status, headers, body};
    });
    return node;
  }
  // Frames of zero length: the clock stands still unless a test moves it.
  bool pump(const std::function<bool()>& done) {
    return pump_until([this] { h.step(0.0); }, done);
  }

  // The nodes get their transport from the tree's services, which is why make() passes none.
  TreeHarness h{Features{}, TreeServices{.http = make_curl_http_transport()}};
  httplib::Server server;
  std::optional<test_support::HttpTestServer> serving;
  std::atomic<bool> release{false};
  int port = 0;
  // A local file no call may read.
  const std::string secret = ::testing::TempDir() + "http_secret_" + std::to_string(::getpid());
};

// A server nobody calls stops at once: its stop may not come before its listening loop, or the
// join waits for ever.
TEST(HttpTestServer, ComesUpAndStopsWhenNeverCalled) {
  // A clash between starting and stopping depends on timing, so one round would prove little.
  for (int i = 0; i < 50; ++i) {
    httplib::Server server;
    test_support::HttpTestServer serving(server);
    ASSERT_GT(serving.port(), 0);
    EXPECT_TRUE(server.is_running());
  }
}

TEST_F(HttpTest, StatusHeadersAndBodiesComeBack) {
  Completion not_found, posted, put;
  ASSERT_EQ(make(&not_found)->request(url("/status/404")), Error::ok);
  HttpRequest* poster = make(&posted);
  ASSERT_EQ(poster->request(url("/echo"), {"X-Token: abc", "Content-Type: application/json"},
                            HttpMethod::post, R"({"a":1})"),
            Error::ok);
  EXPECT_EQ(poster->status(), HttpRequest::Status::busy);
  // The second call is turned away without disturbing the first, whose answer is checked below.
  EXPECT_EQ(poster->request(url("/echo")), Error::busy);
  ASSERT_EQ(make(&put)->request(url("/echo"), {}, HttpMethod::put, "p"), Error::ok);
  ASSERT_TRUE(pump([&] { return not_found.done && posted.done && put.done; }));

  // A 404 is an answer, so the result is ok and only the status tells of it.
  EXPECT_EQ(not_found.result, Error::ok);
  EXPECT_EQ(not_found.status, 404);
  EXPECT_EQ(header(not_found, "X-Kind"), "status");
  EXPECT_EQ(not_found.body, "status body");
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, R"(abc|{"a":1})");
  EXPECT_EQ(put.body, "put:p");
  EXPECT_EQ(poster->status(), HttpRequest::Status::idle);
}

TEST_F(HttpTest, ManyRequestsInFlightAtOnce) {
  // Some connects wait out a SYN retry on the test server's short listen backlog; that is its cost.
  constexpr int N = 20;
  // The vector has its full size from the start, because the handlers hold pointers to its
  // elements and growth would move them.
  std::vector<Completion> done(N);
  for (int i = 0; i < N; ++i) {
    ASSERT_EQ(make(&done[i])->request(url("/echo"), {"X-Token: " + std::to_string(i)},
                                      HttpMethod::post, "x"),
              Error::ok);
  }
  ASSERT_TRUE(pump([&] {
    for (const auto& d : done)
      if (!d.done) return false;
    return true;
  }));
  // Each call sent its own number as the token, so an answer handed to the wrong node would show
  // here.
  for (int i = 0; i < N; ++i) EXPECT_EQ(done[i].body, std::to_string(i) + "|x");
}

TEST_F(HttpTest, LargerAnswerThanTheLimitEndsWithItsOwnResult) {
  Completion limited, fits;
  HttpRequest* a = make(&limited);
  a->set_body_size_limit(1000);
  ASSERT_EQ(a->request(url("/big")), Error::ok);
  HttpRequest* b = make(&fits);
  // The body is exactly 10000 bytes, so this checks that the limit itself is still allowed.
  b->set_body_size_limit(10000);
  ASSERT_EQ(b->request(url("/big")), Error::ok);
  ASSERT_TRUE(pump([&] { return limited.done && fits.done; }));
  EXPECT_EQ(limited.result, Error::body_size_limit_exceeded);
  // What had arrived before the limit was passed is not handed over.
  EXPECT_TRUE(limited.body.empty());
  EXPECT_EQ(fits.result, Error::ok);
  EXPECT_EQ(fits.body.size(), 10000u);
}

TEST_F(HttpTest, TimeOutRunsOnTheTreeClockAndCancelRaisesNothing) {
  Completion timed, cancelled;
  HttpRequest* slow = make(&timed);
  slow->set_timeout(12.0);
  ASSERT_EQ(slow->request(url("/slow")), Error::ok);
  HttpRequest* dropped = make(&cancelled);
  ASSERT_EQ(dropped->request(url("/slow")), Error::ok);
  dropped->cancel_request();
  EXPECT_EQ(dropped->status(), HttpRequest::Status::idle);

  // Time on the tree clock is 11.9 s here and 12.1 s after the next step, either side of the 12 s
  // limit, without any real waiting.
  h.step(11.9);
  EXPECT_FALSE(timed.done);
  h.step(0.2);
  ASSERT_TRUE(timed.done);
  EXPECT_EQ(timed.result, Error::timeout);
  EXPECT_EQ(timed.status, 0);
  release = true;

  // The node is free for the next call straight away.
  Completion again;
  // The first handler is still connected and will overwrite timed as well, so the checks on timed
  // have to come before this call.
  slow->request_completed.connect([&](Error r, int s, auto&, auto& body) {
    again = {true, r, s, {}, body};
  });
  ASSERT_EQ(slow->request(url("/status/201")), Error::ok);
  ASSERT_TRUE(pump([&] { return again.done; }));
  EXPECT_EQ(again.status, 201);
  // A call made after the slow answers were let go has come back; the cancelled one stays quiet.
  Completion after;
  // This call starts after the cancelled one, and waiting for it gives a stray answer to that one
  // time to turn up.
  ASSERT_EQ(make(&after)->request(url("/slow")), Error::ok);
  ASSERT_TRUE(pump([&] { return after.done; }));
  EXPECT_EQ(after.body, "late");
  EXPECT_FALSE(cancelled.done);
}

TEST_F(HttpTest, FailuresAreResultsNotStatuses) {
  Completion refused;
  // The call itself is accepted. That nothing answers on the port is learned later and arrives
  // through the signal.
  ASSERT_EQ(make(&refused)->request("http://127.0.0.1:1/"), Error::ok);
  ASSERT_TRUE(pump([&] { return refused.done; }));
  EXPECT_EQ(refused.result, Error::cant_connect);

  Completion unused;
  HttpRequest* node = make(&unused);
  EXPECT_EQ(node->request("ftp://127.0.0.1/x"), Error::invalid_parameter);
  // The line break would turn one header into two, so the call is refused before anything is sent.
  EXPECT_EQ(node->request(url("/echo"), {"X-Bad: a\r\nInjected: b"}, HttpMethod::post),
            Error::invalid_parameter);
  // This node was never put in a tree, so it has no transport to use.
  HttpRequest outside;
  EXPECT_EQ(outside.request(url("/echo")), Error::unconfigured);
}

// The transport itself fetches nothing but http:// and https://, whatever its caller checked.
TEST_F(HttpTest, OtherSchemesAreRefusedAndRedirectsAreHandedBack) {
  // The temporary stream closes at the end of this statement, so the file is complete before any
  // call could read it.
  std::ofstream(secret) << "secret";
  auto curl = make_curl_http_transport();
  const std::vector<std::string> addresses = {"file://" + secret, "FILE://" + secret,
                                              "ftp://127.0.0.1:1/x", "gopher://127.0.0.1:1/",
                                              "dict://127.0.0.1:1/x"};
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    HttpCall call;
    call.url = address;
    // Starting succeeds even for a scheme that will be refused. The refusal comes as a reply under
    // the returned id, like any other failure.
    auto started = curl->start(call);
    ASSERT_TRUE(started.ok());
    std::optional<HttpReply> reply;
    ASSERT_TRUE(
        pump_until([&] { curl->poll(); },
                   [&] { return (reply = curl->take_reply(started.value())).has_value(); }));
    EXPECT_EQ(reply->result, Error::invalid_parameter);
    EXPECT_EQ(reply->body, "");
  }

  // A redirect, here to the file, comes back as the answer it is; nothing is fetched from there.
  Completion moved;
  ASSERT_EQ(make(&moved)->request(url("/to-file")), Error::ok);
  ASSERT_TRUE(pump([&] { return moved.done; }));
  EXPECT_EQ(moved.result, Error::ok);
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.body.find("secret"), std::string::npos);
  std::remove(secret.c_str());
}

TEST(HttpNull, FailsEveryRequest) {
  TreeHarness h;
  auto null = make_null_http_transport();
  auto* node = h.tree.root()->emplace_child<HttpRequest>("R", null.get());
  Error result = Error::ok;
  int calls = 0;
  node->request_completed.connect([&](Error r, int, auto&, auto&) {
    result = r;
    ++calls;
  });
  // Even with this transport the call is accepted first. The failure arrives in the next step, and
  // exactly once.
  ASSERT_EQ(node->request("http://127.0.0.1:9/"), Error::ok);
  h.step();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(result, Error::unavailable);
}

}  // namespace
