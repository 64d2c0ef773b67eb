/*
 * Checks how the account client learns who is signed in when the game runs in a web page. A test
 * starts a client in a fresh tree, a zero-length step sends the session check to the fake page,
 * and the test then answers, fails or ignores that fetch. Results are read from the client's
 * getters and from the events the rig recorded, which are cleared at each start. A second start in
 * a test replaces the client but meets the same page and disk. The last test turns the page
 * feature off and expects pairing over HTTP instead.
 */
#include <gtest/gtest.h>

#include "platform/core/json_full.h"
#include "platform/net/http_fake.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_web_session_transport.h"
#include "unit/sdk/account_rig.h"
#include "unit/sdk/fake_web_page.h"

namespace {

const Json OPTIONS = {
    {"api_base_url", "https://site.test"}, {"game_key", "ravelmoor"}, {"client_version", "0.1.6"}};
const char* NOT_READY = "Your account connection is not ready. Please try again.";
const char* CHECK_FAILED = "Could not check your VANTREL sign-in. Please try again.";
const char* TIMED_OUT = "Your account check timed out. Please try again.";
const char* SIGNED_IN = R"({"ok":true,"signed_in":true,"account":{"id":9,"username":"ada"}})";

// Notes when the cloud save would attach, and what the page had been asked by then.
class ObservedClient : public QuovaBrowserAccountClient {
 public:
  ObservedClient(FakeWebPage* page) : QuovaBrowserAccountClient("Account", page), _page(page) {}
  std::vector<std::size_t> binds;  // fetches made when each attachment ran

 protected:
  // The base attaches first and the note is taken after it, so a fetch made by the attachment
  // itself would be counted too. An entry of 0 means that the account check had not gone out yet.
  void _bind_cloud_save() override {
    QuovaBrowserAccountClient::_bind_cloud_save();
    binds.push_back(_page->fetches.size());
  }

 private:
  FakeWebPage* _page;
};

class BrowserClient : public ::testing::Test {
 protected:
  ObservedClient* start(const Json& options = OPTIONS) {
    auto* c = rig.start(options, &page);
    rig.harness->step(0);  // the end of the configure frame: the sign-in check goes out
    return c;
  }
  // Settles the newest fetch. A failed ASSERT leaves this helper only, and the calling test runs
  // on.
  void answer(int status, const std::string& body) {
    ASSERT_FALSE(page.fetches.empty());
    ASSERT_TRUE(page.answer(page.fetches.back(), status, body));
  }

  FakeWebPage page;  // outlives the tree
  std::shared_ptr<FakeHttpTransport> http = std::make_shared<FakeHttpTransport>();
  // Without a display the cloud save's attachment stands down, so only the client's own fetches
  // reach the page.
  AccountRig<ObservedClient> rig{http, Features{.headless = true, .browser_page = true}};
};

TEST_F(BrowserClient, AdoptsTheAccountThePageIsSignedInTo) {
  auto* client = start();
  EXPECT_EQ(client->binds, std::vector<std::size_t>{0}) << "the cloud save attaches first";
  ASSERT_EQ(page.fetches.size(), 1u);
  const auto& fetch = page.fetches[0];
  EXPECT_EQ(fetch.method, "POST");
  EXPECT_EQ(fetch.path, "/api/games/account/session");
  EXPECT_EQ(fetch.headers.at("X-VANTREL-Kestro-Web"), "1");
  EXPECT_EQ(parse_json_object(*fetch.body).value_or(Json()),
            (Json{{"game_key", "ravelmoor"},
                  {"client_version", "0.1.6"},
                  {"device_id", client->device_id}}));
  EXPECT_EQ(rig.events.last_state(), "requesting");
  EXPECT_FALSE(client->is_linked());

  rig.events.clear();
  answer(200, SIGNED_IN);
  EXPECT_EQ(rig.events.order, (std::vector<std::string>{"account_linked", "state:linked"}));
  // The state carries the whole answer, while account() keeps only the inner object.
  EXPECT_EQ(rig.events.states[0].second, *parse_json_object(SIGNED_IN));
  EXPECT_TRUE(client->is_linked());
  EXPECT_TRUE(client->uses_browser_session());
  EXPECT_EQ(client->account(), (Json{{"id", 9}, {"username", "ada"}}));
  EXPECT_EQ(client->access_token, "");
  EXPECT_EQ(client->authorization_headers().size(), 2u) << "no Authorization line";
  EXPECT_TRUE(http->calls().empty()) << "nothing went through the game's own HTTP client";
  EXPECT_FALSE(rig.files->exists(rig.LINK_FILE)) << "a page keeps no link file";

  // An unlink forgets it until the next check.
  client->unlink_local();
  EXPECT_FALSE(client->is_linked());
  EXPECT_FALSE(client->uses_browser_session());
  EXPECT_EQ(rig.events.last_state(), "unlinked");
  EXPECT_FALSE(rig.files->exists(rig.LINK_FILE));
  // begin_pairing in a page is a new check.
  EXPECT_EQ(client->begin_pairing(), Error::ok);
  EXPECT_EQ(page.fetches.size(), 2u);
}

TEST_F(BrowserClient, AnswersWithoutAnAccountAskForASignInOrReportAFailure) {
  struct Case {
    const char* what;
    int status;  // 0: the fetch failed
    const char* body;
    const char* state;    // "" when only a failure is reported
    const char* failure;  // "" when none
  };
  // The first six rows end as not signed in: an account counts only in a 200 answer whose ok is
  // true and whose account is an object with content, so the row with id 1 still gives
  // session_required. The last two leave the sign-in unknown and give a failure without a state
  // change.
  const Case cases[] = {
      {"401", 401, R"({"ok":false,"error":"Sign in."})", "session_required", ""},
      {"403", 403, R"({"ok":false})", "session_required", ""},
      {"200 with an empty account", 200, R"({"ok":true,"account":{}})", "session_required", ""},
      {"200 with an account that is no object", 200, R"({"ok":true,"account":"ada"})",
       "session_required", ""},
      {"200 with ok false", 200, R"({"ok":false,"account":{"id":1}})", "session_required", ""},
      {"200 not JSON", 200, "<html>", "session_required", ""},
      {"500", 500, R"({"ok":false,"error":"Down."})", "", CHECK_FAILED},
      {"no answer (status 0)", 0, "", "", CHECK_FAILED},
  };
  for (const auto& c : cases) {
    // The page outlives each round. Without the clear, a fetch left from the round before would
    // pass for one sent by this client, even if it had sent nothing.
    page.fetches.clear();
    auto* client = start();
    rig.events.clear();
    if (c.status == 0) {
      ASSERT_TRUE(page.fail(page.fetches.back(), "NetworkError"));
    } else {
      answer(c.status, c.body);
    }
    EXPECT_FALSE(client->is_linked()) << c.what;
    EXPECT_EQ(client->account(), Json::object()) << c.what;
    if (*c.state) {
      EXPECT_EQ(rig.events.states,
                (std::vector<std::pair<std::string, Json>>{{c.state, Json::object()}}))
          << c.what;
    } else {
      EXPECT_TRUE(rig.events.states.empty()) << c.what;
    }
    std::vector<std::string> failures;
    if (*c.failure) failures.push_back(c.failure);
    EXPECT_EQ(rig.events.failures, failures) << c.what;
  }
}

TEST_F(BrowserClient, OnlyTheAnswerToTheCheckInFlightCounts) {
  auto* client = start();
  auto fetch = page.fetches.back();
  // A second refresh while one is in flight sends and reports nothing.
  rig.events.clear();
  client->refresh_browser_session();
  EXPECT_EQ(page.fetches.size(), 1u);
  EXPECT_TRUE(rig.events.order.empty());

  // An answer for an id the client never asked is ignored.
  ASSERT_TRUE(
      page.call_back(fetch.callback, {static_cast<double>(fetch.id + 5), 200.0, SIGNED_IN, ""}));
  EXPECT_FALSE(client->is_linked());
  EXPECT_TRUE(rig.events.order.empty());

  ASSERT_TRUE(page.answer(fetch, 200, SIGNED_IN));
  EXPECT_TRUE(client->is_linked());
  // The same answer again, or a contrary one for the same id, changes nothing.
  rig.events.clear();
  // The contrary answer comes first: if the finished id still counted, the 401 would raise
  // session_required and be noticed.
  ASSERT_TRUE(page.answer(fetch, 401, R"({"ok":false})"));
  ASSERT_TRUE(page.answer(fetch, 200, SIGNED_IN));
  EXPECT_TRUE(client->is_linked());
  EXPECT_TRUE(rig.events.order.empty());
}

TEST_F(BrowserClient, ACheckNotAnsweredIn15SecondsIsGivenUp) {
  auto* client = start();
  answer(200, SIGNED_IN);
  client->refresh_browser_session();
  auto late = page.fetches.back();
  rig.events.clear();
  rig.harness->tree.set_paused(true);  // the deadline counts while paused too
  // 14.9 s is still within the deadline, and the next 0.1 s brings the total to 15.0, which is
  // enough to end the check.
  rig.harness->step(14.9);
  EXPECT_TRUE(rig.events.order.empty());
  rig.harness->step(0.1);
  EXPECT_EQ(rig.events.failures, std::vector<std::string>{TIMED_OUT});
  EXPECT_TRUE(client->is_linked()) << "what the client knew stays";
  ASSERT_TRUE(page.answer(late, 401, R"({"ok":false})"));
  EXPECT_TRUE(client->is_linked());
  // Only the timeout is on record, so the late 401 caused no event; it belongs to a check that is
  // no longer in flight.
  EXPECT_EQ(rig.events.order, std::vector<std::string>{"failed"});
  // A new check may go out now.
  client->refresh_browser_session();
  EXPECT_EQ(page.fetches.size(), 3u);
}

TEST_F(BrowserClient, RefusesToCheckWithoutAGameKeyOrAPageObject) {
  auto* client = start({{"api_base_url", "https://site.test"}});
  EXPECT_TRUE(page.fetches.empty());
  EXPECT_EQ(rig.events.failures, std::vector<std::string>{NOT_READY});
  rig.events.clear();
  // The call returns ok although nothing is sent; the refusal comes through request_failed.
  EXPECT_EQ(client->begin_pairing(), Error::ok);
  EXPECT_EQ(rig.events.failures, std::vector<std::string>{NOT_READY});

  // A page that will not take the page object: the bridge refuses, the check is not in flight.
  page.fail_scripts = true;
  page.defined = false;
  // This start has the full options, so only the page can be at fault. No state is expected, not
  // even "requesting", since that would announce a check that was not sent.
  start();
  EXPECT_EQ(rig.events.failures, std::vector<std::string>{CHECK_FAILED});
  EXPECT_TRUE(rig.events.states.empty());
}

TEST_F(BrowserClient, ASandboxBuildPutsItsPrefixBeforeThePath) {
  start({{"api_base_url", "https://site.test/SandBox/"}, {"game_key", "ravelmoor"}});
  ASSERT_EQ(page.fetches.size(), 1u);
  // The base URL's path keeps its letter case, and its closing slash is not doubled where the API
  // path begins.
  EXPECT_EQ(page.fetches[0].path, "/SandBox/api/games/account/session");
}

TEST_F(BrowserClient, EachPageLoadIsANewDevice) {
  auto* first = start();
  // Copied out, because the second start destroys the tree that owns the first client.
  std::string id = first->device_id;
  EXPECT_EQ(id.size(), 39u);
  auto* second = start();
  EXPECT_NE(second->device_id, id);
  EXPECT_FALSE(rig.files->exists(rig.LINK_FILE));
}

TEST_F(BrowserClient, OutsideAPageItIsThePairingClient) {
  // A second rig with default features and a folder of its own, so the link file found below can
  // only come from this client. The page is still passed in, to show that it is left alone.
  AccountRig<ObservedClient> native{http};
  auto* client = native.start(OPTIONS, &page);
  native.harness->step(0);
  EXPECT_EQ(client->binds, std::vector<std::size_t>{0});
  EXPECT_EQ(client->bridge(), nullptr);
  EXPECT_TRUE(page.scripts.empty() && page.fetches.empty());
  client->refresh_browser_session();
  EXPECT_TRUE(page.fetches.empty());
  EXPECT_TRUE(native.files->exists(native.LINK_FILE));

  EXPECT_EQ(client->begin_pairing(), Error::ok);
  ASSERT_EQ(http->calls().size(), 1u);
  EXPECT_EQ(http->last()->call.url, "https://site.test/api/games/account/pair/start");
  ASSERT_TRUE(http->answer_last(200, R"({"ok":true,"pair_code":"C","pair_secret":"S"})"));
  native.harness->step(0);
  // The pairing client waits before it asks again; two seconds are enough for the next call to go
  // out, and the answer below settles that call.
  native.harness->step(2.0);
  ASSERT_TRUE(http->answer_last(200, R"({"ok":true,"state":"linked","access_token":"T"})"));
  native.harness->step(0);
  EXPECT_TRUE(client->is_linked());
  EXPECT_FALSE(client->uses_browser_session());
  EXPECT_EQ(client->authorization_headers().back(), "Authorization: Bearer T");
  client->unlink_local();
  EXPECT_FALSE(client->is_linked());
}

}  // namespace
