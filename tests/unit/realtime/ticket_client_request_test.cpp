// The exact requests the ticket client makes, and how it reads answers, on a fake transport.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "platform/core/tree_harness.h"
#include "platform/net/http_fake.h"
#include "sdk/quova_realtime_ticket_client.h"

namespace {

using TC = QuovaRealtimeTicketClient;

// Ties a ticket client to a fake transport and records what its three signals deliver. The test
// keeps its own share of the transport, to read the requests and to script the answers. http must
// stay declared before harness, because members are initialised in that order and the harness is
// built from it.
struct Rig {
  Rig() : http(std::make_shared<FakeHttpTransport>()), harness(Features{}, {.http = http}) {
    client = harness.tree.root()->emplace_child<TC>();
    client->allocation_received.connect([this](const Json& a) { received.push_back(a); });
    client->allocation_released.connect([this](const std::string& id) { released.push_back(id); });
    client->allocation_failed.connect([this](const std::string& m) { failed.push_back(m); });
  }
  // Needs at least one request, as the last one is dereferenced. A body that is not a JSON object
  // becomes an empty Json, so a comparison fails instead of throwing.
  Json last_body() const { return parse_json_object(http->last()->call.body).value_or(Json()); }

  std::shared_ptr<FakeHttpTransport> http;
  TreeHarness harness;
  TC* client = nullptr;
  std::vector<Json> received;
  std::vector<std::string> released, failed;
};

TEST(TicketClientRequests, AllocateSendsTheCleanedBodyWithTheFourHeaders) {
  Rig r;
  // Before configure the call is refused at once. The count of one request further down also
  // proves that nothing was sent here.
  EXPECT_EQ(r.client->allocate("lobby"), Error::unconfigured);
  // Each value is cleaned differently: the address loses its trailing slash, the token its outer
  // spaces, the game key its space and capitals, and the blank region becomes "default". The
  // protocol version keeps its capitals, dash and colon.
  r.client->configure("https://site.test/", " tok ", "Lantern Fall", "LF-rt:1", "  ");
  // Characters outside the allowed set are dropped from the ids before the length is cut:
  // "alc_1extra" is 10 characters, and 54 of the 80 z's fill it up to 64.
  ASSERT_EQ(r.client->allocate(" lob<1>! ", " alc_1 extra??" + std::string(80, 'z'), "  atk  "),
            Error::ok);
  ASSERT_NE(r.http->last(), nullptr);
  const HttpCall& call = r.http->last()->call;
  EXPECT_EQ(call.url, "https://site.test/api/games/realtime/allocate");
  EXPECT_EQ(call.method, HttpMethod::post);
  EXPECT_EQ(call.headers,
            (std::vector<std::string>{"Accept: application/json", "Content-Type: application/json",
                                      "Authorization: Bearer tok", "Cache-Control: no-store"}));
  EXPECT_EQ(r.last_body(), Json({{"game_key", "lanternfall"},
                                 {"protocol_version", "LF-rt:1"},
                                 {"preferred_region", "default"},
                                 {"lobby_id", "lob1"},
                                 {"resume_allocation_id", "alc_1extra" + std::string(54, 'z')},
                                 {"resume_allocation_token", "atk"}}));
  EXPECT_EQ(r.client->pending_action(), "allocate");
  // One at a time: nothing more is sent.
  EXPECT_EQ(r.client->allocate("lobby"), Error::busy);
  EXPECT_EQ(r.client->release("a", "b"), Error::busy);
  EXPECT_EQ(r.http->calls().size(), 1u);

  ASSERT_TRUE(r.http->answer_last(200, R"({"ok":true,"allocation_id":"alc_9","lobby_id":"lob1"})"));
  // The answer is only queued on the fake transport. A step of zero seconds lets the client handle
  // it without moving the timeout on.
  r.harness.step(0.0);
  ASSERT_EQ(r.received.size(), 1u);
  EXPECT_EQ(json_string(r.received[0], "allocation_id"), "alc_9");
  EXPECT_EQ(r.client->pending_action(), "");
}

TEST(TicketClientRequests, AnswersThatAreNotASuccessFailWithTheSitesTextOrTheDefault) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  const std::string fallback(TC::DEFAULT_FAILURE);
  // Success takes a good status and an object whose "ok" is the boolean true; the string "true",
  // an array around the object or a status of 500 each spoil it. The site's own text is used only
  // when "error" is a string, so the number 7 gives the default message.
  const Case cases[] = {
      {200, "not json", fallback},
      {200, R"({"allocation_id":"x"})", fallback},
      {200, R"({"ok":"true"})", fallback},
      {200, R"([{"ok":true}])", fallback},
      {500, R"({"ok":true})", fallback},
      {409, R"({"ok":false,"error":"The allocation expired."})", "The allocation expired."},
      {200, R"({"ok":false,"error":"Nope."})", "Nope."},
      {503, R"({"ok":false,"error":7})", fallback},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps the failure count at exactly one.
    Rig r;
    r.client->configure("https://site.test", "tok", "g", "p");
    ASSERT_EQ(r.client->allocate("lob"), Error::ok);
    ASSERT_TRUE(r.http->answer_last(c.status, c.body));
    r.harness.step(0.0);
    EXPECT_TRUE(r.received.empty()) << c.body;
    ASSERT_EQ(r.failed.size(), 1u) << c.body;
    EXPECT_EQ(r.failed[0], c.message) << c.body;
  }
  // No answer within 15 s: a failure like any other.
  Rig r;
  r.client->configure("https://site.test", "tok", "g", "p");
  ASSERT_EQ(r.client->allocate("lob"), Error::ok);
  // The two steps add up to 14.5 s and then 15.5 s, one on each side of the limit.
  r.harness.step(TC::REQUEST_TIMEOUT_SECONDS - 0.5);
  EXPECT_TRUE(r.failed.empty());
  r.harness.step(1.0);
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0], fallback);
  // An answer over the size limit is no allocation.
  ASSERT_EQ(r.client->allocate("lob"), Error::ok);
  // The limit travels with the call, for the transport to apply. That this allocation could start
  // also shows that the timeout left no action pending.
  EXPECT_EQ(r.http->last()->call.body_size_limit, TC::MAX_RESPONSE_BYTES);
}

TEST(TicketClientRequests, ReleaseNeedsNoConfigurationButAStartableRequest) {
  Rig r;
  // A request that cannot start reports its error through the return value alone. No failure
  // signal follows, and the pending action is cleared, so the caller may try again at once.
  r.http->fail_next_start(Error::cant_connect);
  // The game key and protocol version are blank on purpose: releasing needs only the address and
  // the token, unlike allocating.
  r.client->configure("https://site.test", "tok", "", "");
  EXPECT_EQ(r.client->release("alc_1", "atk"), Error::cant_connect);
  EXPECT_EQ(r.client->pending_action(), "");
  r.client->configure("", "", "", "");
  EXPECT_EQ(r.client->release("alc_1", "atk"), Error::invalid_parameter);  // no http(s) address
  EXPECT_TRUE(r.failed.empty());

  r.client->configure("https://site.test", "tok", "", "");
  // The id goes through the same cleaning as in allocate, which keeps the colon and drops the
  // space and question mark. The allocation token is only trimmed.
  ASSERT_EQ(r.client->release(" alc:1 ?", " atk "), Error::ok);
  EXPECT_EQ(r.http->last()->call.url, "https://site.test/api/games/realtime/allocation/release");
  EXPECT_EQ(r.last_body(), Json({{"allocation_id", "alc:1"}, {"allocation_token", "atk"}}));
  ASSERT_TRUE(r.http->answer_last(200, R"({"ok":true})"));
  r.harness.step(0.0);
  // Success is still signalled when the site names no allocation, so a listener must accept an
  // empty id.
  EXPECT_EQ(r.released, std::vector<std::string>{""});  // no id in the answer
  ASSERT_EQ(r.client->release("alc_2", "atk"), Error::ok);
  ASSERT_TRUE(r.http->answer_last(403, R"({"ok":false,"error":"Not yours."})"));
  r.harness.step(0.0);
  // A refused release arrives on the same failure signal as a refused allocation, with the site's
  // text.
  EXPECT_EQ(r.failed, std::vector<std::string>{"Not yours."});
}

}  // namespace
