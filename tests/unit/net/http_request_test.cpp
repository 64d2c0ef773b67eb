/*
 * Drives an HttpRequest node against a fake transport, with no network and with time moved only by
 * stepping the tree. A test starts a call, reads what the transport recorded, hands it an answer,
 * and then steps a frame so that the node can raise its completion. The fixture's handler copies
 * each completion into one record, whose count shows whether an event came at all and whether it
 * came twice. The last test builds its own trees to check which transport a node picks.
 */
#include <gtest/gtest.h>

#include "platform/core/tree_harness.h"
#include "platform/net/http_fake.h"
#include "platform/net/http_request.h"

namespace {

struct Done {
  int count = 0;
  Error result = Error::failed;
  int status = -1;
  std::vector<std::string> headers;
  std::string body;
};

class HttpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node = h.tree.root()->emplace_child<HttpRequest>("Request", &fake);
    node->request_completed.connect(
        [this](Error r, int s, const std::vector<std::string>& hd, const std::string& b) {
          // The whole record is replaced but the count carries over, so a stray second completion
          // shows even if its values match the first.
          done = Done{done.count + 1, r, s, hd, b};
        });
  }
  FakeHttpTransport fake;  // outlives the tree, whose node uses it
  TreeHarness h;
  HttpRequest* node = nullptr;
  Done done;
};

TEST_F(HttpRequestTest, SendsTheCallAsGivenAndReportsTheAnswerOnTheNextFrame) {
  node->set_body_size_limit(262144);
  ASSERT_EQ(node->request("https://site.test/api/x", {"Content-Type: application/json"},
                          HttpMethod::post, "{}"),
            Error::ok);
  ASSERT_NE(fake.last(), nullptr);
  const HttpCall& call = fake.last()->call;
  EXPECT_EQ(call.url, "https://site.test/api/x");
  EXPECT_EQ(call.method, HttpMethod::post);
  EXPECT_EQ(call.headers, std::vector<std::string>{"Content-Type: application/json"});
  EXPECT_EQ(call.body, "{}");
  EXPECT_EQ(call.body_size_limit, 262144);
  // A second request during a call is turned away with busy; the first call stays the one that
  // gets answered.
  EXPECT_EQ(node->request("https://site.test/again"), Error::busy);

  ASSERT_TRUE(fake.answer_last(409, R"({"ok":false})", {"X-A: 1"}));
  EXPECT_EQ(done.count, 0);  // events come from the frame, not from the transport
  h.step();
  EXPECT_EQ(done.count, 1);
  EXPECT_EQ(done.result, Error::ok);
  // The result tells how the transfer went, so a 409 still arrives with Error::ok and the handler
  // must look at the status itself.
  EXPECT_EQ(done.status, 409);
  EXPECT_EQ(done.headers, std::vector<std::string>{"X-A: 1"});
  EXPECT_EQ(done.body, R"({"ok":false})");
  EXPECT_EQ(node->status(), HttpRequest::Status::idle);
}

TEST_F(HttpRequestTest, TimeOutCancelsTheCallAndALateAnswerIsIgnored) {
  node->set_timeout(15.0);
  ASSERT_EQ(node->request("http://site.test/slow"), Error::ok);
  uint64_t id = fake.last()->id;
  // Stops 0.1 s short of the 15 s limit, so the next step is the one that reaches it.
  h.step_seconds(14.9, 0.1);
  EXPECT_EQ(done.count, 0);
  h.step(0.1);
  EXPECT_EQ(done.count, 1);
  EXPECT_EQ(done.result, Error::timeout);
  EXPECT_TRUE(fake.calls()[0].cancelled);
  EXPECT_FALSE(fake.answer(id, HttpReply{Error::ok, 200, {}, "late"}));
  h.step();
  EXPECT_EQ(done.count, 1);
}

TEST_F(HttpRequestTest, CancelRemovalAndStartFailuresRaiseNothing) {
  ASSERT_EQ(node->request("http://site.test/a"), Error::ok);
  node->cancel_request();
  EXPECT_TRUE(fake.pending().empty());
  h.step();
  EXPECT_EQ(done.count, 0);

  fake.fail_next_start(Error::cant_resolve);
  // A call that cannot start reports through the return value alone and leaves the node idle,
  // ready for the next request.
  EXPECT_EQ(node->request("http://site.test/b"), Error::cant_resolve);
  EXPECT_EQ(node->status(), HttpRequest::Status::idle);

  // A node that leaves the tree gives up its call.
  ASSERT_EQ(node->request("http://site.test/c"), Error::ok);
  // The result is held until the test ends, so the cancel checked next comes from leaving the
  // tree.
  auto detached = h.tree.root()->remove_child(node);
  EXPECT_TRUE(fake.calls().back().cancelled);
  EXPECT_EQ(done.count, 0);
}

TEST_F(HttpRequestTest, AHandlerMayStartTheNextCall) {
  // The node must be free again before it raises the event, or this request would return busy. The
  // check for ok ends the chain: the second call fails, so no third one starts.
  node->request_completed.connect([this](Error result, int, auto&, auto&) {
    if (result == Error::ok) {
      EXPECT_EQ(node->request("http://site.test/second"), Error::ok);
    }
  });
  // The limit is inclusive and lasts across calls: "fits" is exactly 4 bytes and passes, "too
  // long" is 8 and fails.
  node->set_body_size_limit(4);
  ASSERT_EQ(node->request("http://site.test/first"), Error::ok);
  fake.answer_last(200, "fits");
  h.step();
  ASSERT_EQ(fake.calls().size(), 2u);
  EXPECT_EQ(fake.calls()[1].call.url, "http://site.test/second");
  EXPECT_EQ(node->status(), HttpRequest::Status::busy);
  fake.answer_last(200, "too long");
  h.step();
  EXPECT_EQ(done.result, Error::body_size_limit_exceeded);
  EXPECT_EQ(fake.calls().size(), 2u);
}

}  // namespace

namespace {

TEST(HttpRequestTransport, ANodeUsesItsTreesTransportUnlessGivenOne) {
  FakeHttpTransport own;  // outlives the tree, whose node uses it
  auto tree_fake = std::make_shared<FakeHttpTransport>();
  TreeHarness h(Features{}, TreeServices{.http = tree_fake});
  auto* from_tree = h.tree.root()->emplace_child<HttpRequest>("FromTree");
  auto* given = h.tree.root()->emplace_child<HttpRequest>("Given", &own);
  ASSERT_EQ(from_tree->request("https://site.test/tree"), Error::ok);
  ASSERT_EQ(given->request("https://site.test/own"), Error::ok);
  ASSERT_NE(tree_fake->last(), nullptr);
  ASSERT_NE(own.last(), nullptr);
  EXPECT_EQ(tree_fake->last()->call.url, "https://site.test/tree");
  EXPECT_EQ(own.last()->call.url, "https://site.test/own");

  // With neither a tree transport nor one of its own, the node refuses at request time.
  TreeHarness without;
  auto* unconfigured = without.tree.root()->emplace_child<HttpRequest>();
  EXPECT_EQ(unconfigured->request("https://site.test/x"), Error::unconfigured);
}

}  // namespace
