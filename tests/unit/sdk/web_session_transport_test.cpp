/*
 * Drives the bridge that sends JSON requests through the browser page, with a fake page in place
 * of a real one. A request installs the page program if needed, hands the page its arguments and a
 * callback, and returns a positive id or a negated error number. The answer arrives later through
 * that callback and is emitted as response_received with the same id. The tests cover refusals,
 * cleaning of the custom header, the reading of odd answers, and several bridges sharing one page.
 */
#include <gtest/gtest.h>

#include "platform/core/json_full.h"
#include "platform/core/tree_harness.h"
#include "sdk/quova_web_session_transport.h"
#include "unit/sdk/fake_web_page.h"

namespace {

// One response_received event, with its arguments in the order the signal gives them, so tests can
// check events after the fact.
struct Heard {
  int64_t id;
  int status;
  Json payload;
  std::string error;
};

class PageBridge : public ::testing::Test {
 protected:
  // The handler keeps a reference to the given vector, so the vector must be alive whenever this
  // bridge emits an answer. Each bridge gets its own vector, which lets a test tell whose answer
  // arrived.
  QuovaWebSessionTransport* add_bridge(std::vector<Heard>& heard) {
    auto* b = h.tree.root()->emplace_child<QuovaWebSessionTransport>("Bridge", &page);
    b->response_received.connect(
        [&heard](int64_t id, int status, const Json& payload, const std::string& error) {
          heard.push_back({id, status, payload, error});
        });
    return b;
  }
  // Errors share the return value with request ids: ids are positive, so a negated error number
  // cannot be taken for one.
  static int64_t refused(Error e) { return -static_cast<int64_t>(error_number(e)); }

  FakeWebPage page;  // outlives the tree
  TreeHarness h{Features{.browser_page = true}};
  std::vector<Heard> heard;
  QuovaWebSessionTransport* bridge = add_bridge(heard);
};

TEST_F(PageBridge, OutsideABrowserPageEveryRequestIsRefused) {
  // This harness is built without the browser_page feature that the fixture's harness turns on, so
  // the fake page given to the bridge must stay untouched.
  TreeHarness native;
  FakeWebPage unused;
  auto* b = native.tree.root()->emplace_child<QuovaWebSessionTransport>("Bridge", &unused);
  int events = 0;
  b->response_received.connect([&](int64_t, int, const Json&, const std::string&) { ++events; });
  b->configure("X-Test", "1");
  EXPECT_FALSE(b->is_available());
  EXPECT_EQ(b->request_json("POST", "/api/x", {{"a", 1}}), refused(Error::unavailable));
  // Stepping some frames would bring out an event that was merely deferred.
  native.step_frames(3);
  EXPECT_EQ(events, 0);
  EXPECT_TRUE(unused.scripts.empty());
  EXPECT_TRUE(unused.fetches.empty());

  // In a page but with the platform's page of a native build: nothing to install into.
  auto* platform_page = h.tree.root()->emplace_child<QuovaWebSessionTransport>("Native");
  platform_page->configure("X-Test");
  EXPECT_EQ(platform_page->request_json("GET", "/api/x"), refused(Error::unconfigured));
}

TEST_F(PageBridge, HeaderNamesAndValuesAreCleaned) {
  struct Case {
    std::string name, value, name_seen, value_seen;
  };
  // Letters, digits and hyphens stay in a name while underscores, spaces and other marks go; a
  // name with nothing left becomes the default, and an empty value becomes 1. The limits are 80
  // for names and 160 for values, counted in characters, not bytes: in the last row 159 letters
  // and one two-byte character stay, 161 bytes in all, and the second such character is dropped
  // whole.
  const Case cases[] = {
      {" X_Game Web!*2 ", "  yes ", "XGameWeb2", "yes"},
      {"__ !!", "", "X-VANTREL-Game-Web", "1"},
      {"", "v", "X-VANTREL-Game-Web", "v"},
      {std::string(90, 'H'), std::string(170, 'v'), std::string(80, 'H'), std::string(160, 'v')},
      {"X-Name", std::string(159, 'v') + "\xc3\xa9\xc3\xa9", "X-Name",
       std::string(159, 'v') + "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    bridge->configure(c.name, c.value);
    EXPECT_EQ(bridge->custom_header_name, c.name_seen) << c.name;
    EXPECT_EQ(bridge->custom_header_value, c.value_seen) << c.name;
  }
}

TEST_F(PageBridge, ARequestReachesThePageAndItsAnswerComesBackAsAnEvent) {
  bridge->configure("X-VANTREL-Kestro-Web", "1");
  ASSERT_EQ(page.scripts.size(), 1u);
  EXPECT_EQ(page.scripts[0], QuovaWebSessionTransport::PAGE_SCRIPT);
  EXPECT_TRUE(bridge->is_available());

  // The method is trimmed and put in upper case before it reaches the page, as the fetch arguments
  // below show.
  EXPECT_EQ(bridge->request_json(" post ", "/api/games/account/session", {{"game_key", "rm"}}), 1);
  ASSERT_EQ(page.fetches.size(), 1u);
  // A copy stays valid while the second request adds to page.fetches.
  const auto fetch = page.fetches[0];
  ASSERT_EQ(fetch.args.size(), 7u);
  // The id crosses to the page as a floating-point number and comes back the same way.
  EXPECT_EQ(fetch.args[0], PageValue(1.0));
  EXPECT_EQ(fetch.args[1], PageValue(std::string("POST")));
  EXPECT_EQ(fetch.args[2], PageValue(std::string("/api/games/account/session")));
  EXPECT_EQ(fetch.args[3], PageValue(std::string(R"({"game_key":"rm"})")));
  EXPECT_EQ(fetch.args[4], PageValue(std::string("X-VANTREL-Kestro-Web")));
  EXPECT_EQ(fetch.args[5], PageValue(std::string("1")));
  EXPECT_TRUE(std::holds_alternative<PageCallback>(fetch.args[6]));
  EXPECT_EQ(bridge->request_json("GET", "/api/games/rooms/list?game_key=rm"), 2);

  EXPECT_TRUE(heard.empty()) << "nothing is answered before the page answers";
  // The second request is answered first: events follow the order of the answers, and the id is
  // what ties each one to its request.
  ASSERT_TRUE(page.answer(page.fetches[1], 200, R"({"ok":true,"lobbies":[]})"));
  ASSERT_TRUE(page.answer(fetch, 401, R"({"ok":false,"error":"Sign in first."})"));
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].id, 2);
  EXPECT_EQ(heard[0].status, 200);
  EXPECT_EQ(heard[0].payload, (Json{{"ok", true}, {"lobbies", Json::array()}}));
  EXPECT_EQ(heard[0].error, "");
  // An error status with an object body is delivered as it is; judging it is the caller's task.
  EXPECT_EQ(heard[1].id, 1);
  EXPECT_EQ(heard[1].status, 401);
  EXPECT_EQ(heard[1].payload["error"], "Sign in first.");
  EXPECT_EQ(heard[1].error, "");
}

TEST_F(PageBridge, RefusesPathsOffThePageOriginAndUnknownMethods) {
  bridge->configure("X-Test");
  // A path must start with exactly one slash. Two slashes would make a browser take the next part
  // as another host, so that form is refused along with full addresses.
  const std::pair<const char*, const char*> cases[] = {
      {"POST", "api/x"}, {"POST", "//evil.example/x"}, {"POST", "https://evil.example/x"},
      {"POST", ""},      {"HEAD", "/api/x"},           {"FETCH", "/api/x"},
      {"", "/api/x"},
  };
  for (const auto& [method, path] : cases) {
    EXPECT_EQ(bridge->request_json(method, path), refused(Error::invalid_parameter))
        << method << " " << path;
  }
  EXPECT_TRUE(page.fetches.empty());
  for (const char* method : {"get", "Put", "PATCH", "delete"}) {
    EXPECT_GT(bridge->request_json(method, "/api/x"), 0) << method;
  }
}

TEST_F(PageBridge, InstallsOnFirstUseAndRefusesWhenThePageWillNotHaveIt) {
  // Never configured: the first request installs the page object.
  EXPECT_EQ(bridge->request_json("POST", "/api/x"), 1);
  EXPECT_EQ(page.scripts.size(), 1u);

  FakeWebPage broken;
  broken.fail_scripts = true;
  auto* b = h.tree.root()->emplace_child<QuovaWebSessionTransport>("Broken", &broken);
  b->configure("X-Test");
  EXPECT_FALSE(b->is_available());
  EXPECT_EQ(b->request_json("POST", "/api/x"), refused(Error::unconfigured));
  // One attempt comes from configure and the other from request_json, which retries the install
  // when the page object is not there yet.
  EXPECT_EQ(broken.scripts.size(), 2u) << "tried again before refusing";
  // The fake page is local to this test, so the bridge pointing at it has to leave the tree first;
  // queue_free takes effect only when the harness steps.
  b->queue_free();
  h.step(0);
}

TEST_F(PageBridge, RequestIdsWrapBelowTwoBillion) {
  bridge->configure("X-Test");
  // 1999999999 is the last id handed out. The next is 1, not 0, so ids stay positive and cannot
  // look like a refusal.
  bridge->next_request_id = 1999999999;
  EXPECT_EQ(bridge->request_json("POST", "/a"), 1999999999);
  EXPECT_EQ(bridge->request_json("POST", "/a"), 1);
  EXPECT_EQ(bridge->request_json("POST", "/a"), 2);
}

TEST_F(PageBridge, AnswersAreReadAsThePageGivesThem) {
  bridge->configure("X-Test");
  ASSERT_GT(bridge->request_json("POST", "/a"), 0);
  // One callback serves all the cases below. The bridge does not check an answer's id against open
  // requests: ids 0 and INT64_MAX are delivered too.
  PageCallback back = page.fetches[0].callback;
  struct Case {
    const char* what;
    std::vector<PageValue> args;
    Heard seen;
  };
  const std::string big_number(400, '9');
  // The arguments are id, status, body and error text. An array is valid JSON but gets the same
  // message as broken text, since only an object counts as a payload. The page's own error text is
  // trimmed, and a blank one with status 0 is replaced by a general message. An id of 1e300 does
  // not fit int64_t and is held at INT64_MAX.
  const Case cases[] = {
      {"204 without a body", {1.0, 204.0, "", ""}, {1, 204, Json::object(), ""}},
      {"an array body",
       {1.0, 200.0, "[1]", ""},
       {1, 200, Json::object(), "Server response was not valid JSON."}},
      {"not JSON",
       {1.0, 502.0, "<html>", ""},
       {1, 502, Json::object(), "Server response was not valid JSON."}},
      {"a fetch failure",
       {1.0, 0.0, "{}", "  NetworkError when fetching  "},
       {1, 0, Json::object(), "NetworkError when fetching"}},
      {"no status and no message",
       {1.0, 0.0, "{}", "   "},
       {1, 0, Json::object(), "Browser request failed."}},
      {"numbers as texts",
       {std::string("1"), std::string("200"), R"({"ok":true})", ""},
       {1, 200, {{"ok", true}}, ""}},
      {"values of other kinds",
       {std::monostate{}, true, 12.0, std::monostate{}},
       {0, 1, Json::object(), "Server response was not valid JSON."}},
      {"a huge id", {1e300, 200.0, "{}", ""}, {INT64_MAX, 200, Json::object(), ""}},
  };
  for (const auto& c : cases) {
    // Clearing first makes heard[0] the event of this case and lets the size check catch a doubled
    // one.
    heard.clear();
    ASSERT_TRUE(page.call_back(back, c.args)) << c.what;
    ASSERT_EQ(heard.size(), 1u) << c.what;
    EXPECT_EQ(heard[0].id, c.seen.id) << c.what;
    EXPECT_EQ(heard[0].status, c.seen.status) << c.what;
    EXPECT_EQ(heard[0].payload, c.seen.payload) << c.what;
    EXPECT_EQ(heard[0].error, c.seen.error) << c.what;
  }
  heard.clear();
  ASSERT_TRUE(page.call_back(back, {1.0, 200.0, "{}"}));  // fewer than four: ignored
  ASSERT_TRUE(page.call_back(back, {}));
  EXPECT_TRUE(heard.empty());
}

TEST_F(PageBridge, EachBridgeHearsOnlyItsOwnAnswers) {
  std::vector<Heard> other_heard;
  auto* other = add_bridge(other_heard);
  bridge->configure("X-A");
  other->configure("X-B");
  // Both installs ran the program; the page keeps the one object (the program checks for it).
  EXPECT_EQ(page.scripts.size(), 2u);
  EXPECT_EQ(bridge->request_json("POST", "/a"), 1);
  EXPECT_EQ(other->request_json("POST", "/b"), 1);  // each counts its own ids
  // Both requests have id 1, so only the callback stored with each fetch can lead the answer to
  // the right bridge.
  ASSERT_TRUE(page.answer(page.fetches[1], 200, R"({"ok":true,"from":"b"})"));
  EXPECT_TRUE(heard.empty());
  ASSERT_EQ(other_heard.size(), 1u);
  EXPECT_EQ(other_heard[0].payload["from"], "b");

  // A bridge that is gone takes its callback with it; a late answer reaches no one.
  std::size_t callbacks = page.live_callbacks();
  other->queue_free();
  h.step(0);
  EXPECT_EQ(page.live_callbacks(), callbacks - 1);
  EXPECT_FALSE(page.answer(page.fetches[1], 200, "{}"));
  // The remaining bridge still gets its answer, so removing one leaves the other's callback in
  // place.
  ASSERT_TRUE(page.answer(page.fetches[0], 200, "{}"));
  EXPECT_EQ(heard.size(), 1u);
}

}  // namespace
