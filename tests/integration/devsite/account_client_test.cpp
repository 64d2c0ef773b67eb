// The pairing client against the stand-in website over real HTTP: frames of zero seconds while
// a call is on the wire, frames of 2 s to make the poll timer tick.
#include <chrono>
#include <thread>

#include "devsite_fixture.h"
#include "platform/core/credential_store.h"
#include "platform/net/http_request.h"
#include "platform/net/http_transport.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_browser_account_client.h"
#include "unit/sdk/account_rig.h"
#include "unit/sdk/fake_web_page.h"

namespace devsite_test {
namespace {

class AccountLink : public Devsite {
 protected:
  void SetUp() override {
    Devsite::SetUp();
    options = {{"api_base_url", "http://127.0.0.1:" + std::to_string(port) + "/"},
               {"game_key", GAME},
               {"client_version", "0.1.6"}};
  }

  // A new run of the program on the same user folder and keyring.
  QuovaAccountClient* run() {
    auto* c = rig.start(options);
    EXPECT_TRUE(pump([&] { return c->link_is_loaded(); }));
    return c;
  }
  // Frames of zero seconds until the condition holds; the bound only stops a hang.
  bool pump(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      rig.harness->step(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Waits for the next link state the client reports.
  std::string next_state() {
    std::size_t seen = rig.events.states.size();
    EXPECT_TRUE(pump([&] { return rig.events.states.size() > seen; }));
    return rig.events.last_state();
  }
  // The poll timer's next tick and the state its call ends in.
  std::string poll() {
    rig.harness->step(QuovaAccountClient::POLL_PERIOD);
    return next_state();
  }
  std::string begin() {
    EXPECT_EQ(rig.client->begin_pairing(), Error::ok);
    EXPECT_EQ(rig.events.last_state(), "requesting");
    return next_state();
  }
  int decide(const std::string& decision, const std::string& username = "ada") {
    return post("/dev/pair/approve", {{"pair_code", rig.client->pair_code},
                                      {"username", username},
                                      {"display_name", "Ada Lovelace"},
                                      {"decision", decision}})
        .status;
  }
  // A signed-in call made with the client's own headers: the cloud save's download.
  int signed_in_call() {
    auto* request = rig.harness->tree.root()->emplace_child<HttpRequest>("Call");
    int status = -1;
    Json body;
    request->request_completed.connect(
        [&](Error, int s, const std::vector<std::string>&, const std::string& text) {
          status = s;
          body = parse_json_object(text).value_or(Json());
        });
    Json download = {
        {"game_key", GAME}, {"client_version", "0.1.6"}, {"device_id", rig.client->device_id}};
    EXPECT_EQ(
        request->request(web_url("/api/games/save/download"), rig.client->authorization_headers(),
                         HttpMethod::post, json_text(download)),
        Error::ok);
    EXPECT_TRUE(pump([&] { return status >= 0; }));
    request->queue_free();
    if (status == 200) {
      EXPECT_EQ(body["ok"], true);
    }
    return status;
  }
  std::string web_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  Json options;
  // The client alone: without a display the cloud save does not attach (its own tests are in
  // cloud_save_client_test.cpp), so nothing pauses the tree or adds calls.
  AccountRig<QuovaAccountClient> rig{std::shared_ptr<HttpTransport>(make_curl_http_transport()),
                                     Features{.headless = true}};
};

TEST_F(AccountLink, PairsWithTheSiteAndTheLinkSurvivesARestart) {
  auto* client = run();
  EXPECT_EQ(begin(), "pending");
  EXPECT_EQ(client->pair_code.size(), 9u);
  EXPECT_NE(client->approval_url.find("/link?code="), std::string::npos);
  EXPECT_FALSE(client->expires_at.empty());
  EXPECT_EQ(poll(), "pending");

  ASSERT_EQ(decide("approve"), 200);
  EXPECT_EQ(poll(), "linked");
  EXPECT_TRUE(client->is_linked());
  EXPECT_EQ(client->account()["username"], "ada");
  EXPECT_EQ(rig.events.linked.size(), 1u);
  const std::string token = client->access_token;
  EXPECT_EQ(signed_in_call(), 200);
  EXPECT_EQ(rig.file_text().find(token), std::string::npos);
  EXPECT_EQ(rig.file()["access_token"], "");

  // The next run reads the token back from the keyring; the site still takes it.
  client = run();
  EXPECT_EQ(client->access_token, token);
  EXPECT_EQ(client->account()["username"], "ada");
  EXPECT_EQ(signed_in_call(), 200);

  // Unlinking forgets it here only; the next run starts unlinked, with the same device.
  std::string device = client->device_id;
  client->unlink_local();
  EXPECT_EQ(signed_in_call(), 401);
  client = run();
  EXPECT_FALSE(client->is_linked());
  EXPECT_EQ(client->device_id, device);
  EXPECT_EQ(rig.file()["account"], Json::object());
}

TEST_F(AccountLink, ACodeLeftTooLongExpiresAndSaysSoAgainAfterARestart) {
  run();
  ASSERT_EQ(begin(), "pending");
  shift_clock(601);
  EXPECT_EQ(poll(), "expired");
  rig.harness->step_frames(3, QuovaAccountClient::POLL_PERIOD);
  std::size_t states = rig.events.states.size();
  EXPECT_EQ(states, 3u) << "requesting, pending, expired: polling stopped";

  run();
  EXPECT_EQ(poll(), "expired");
}

TEST_F(AccountLink, RejectedAndRevokedCodesEndThePairing) {
  for (std::string decision : {"reject", "revoke"}) {
    run();
    ASSERT_EQ(begin(), "pending");
    if (decision == "revoke") {
      ASSERT_EQ(decide("approve"), 200);
    }
    ASSERT_EQ(decide(decision), 200) << decision;
    EXPECT_EQ(poll(), decision == "reject" ? "rejected" : "revoked");
    EXPECT_FALSE(rig.client->is_linked());
    EXPECT_TRUE(rig.client->access_token.empty());
  }
}

TEST_F(AccountLink, AFailingSiteIsReportedAtEveryPollAndPollingGoesOn) {
  run();
  ASSERT_EQ(begin(), "pending");
  ASSERT_EQ(post("/dev/faults", {{"path", "/api/games/account/pair/status"},
                                 {"count", 2},
                                 {"status", 500},
                                 {"body", {{"ok", false}, {"error", "Database is busy."}}}})
                .status,
            200);
  for (int i = 0; i < 2; ++i) {
    rig.events.clear();
    EXPECT_EQ(poll(), "error");
    EXPECT_EQ(rig.events.failures, std::vector<std::string>{"Database is busy."});
    EXPECT_EQ(rig.events.states.back().second,
              (Json{{"error", "Database is busy."}, {"response_code", 500}}));
  }
  // Text that is not JSON, then a call that takes longer than the 12 s time-out.
  ASSERT_EQ(post("/dev/faults", {{"path", "/api/games/account/pair/status"},
                                 {"status", 200},
                                 {"body", "<html>maintenance</html>"}})
                .status,
            200);
  EXPECT_EQ(poll(), "error");
  EXPECT_EQ(rig.events.failures.back(), "Account service request failed.");
  ASSERT_EQ(
      post("/dev/faults", {{"path", "/api/games/account/pair/status"}, {"delay_ms", 1500}}).status,
      200);
  rig.harness->step(QuovaAccountClient::POLL_PERIOD);
  rig.harness->step(QuovaAccountClient::REQUEST_TIMEOUT);
  EXPECT_EQ(rig.events.last_state(), "error");
  EXPECT_EQ(rig.events.states.back().second["response_code"], 0);

  ASSERT_EQ(decide("approve"), 200);
  EXPECT_EQ(poll(), "linked");
  EXPECT_EQ(signed_in_call(), 200);
}

TEST_F(AccountLink, APairingLeftPendingResumesInTheNextRun) {
  run();
  ASSERT_EQ(begin(), "pending");
  std::string code = rig.client->pair_code;
  ASSERT_EQ(decide("approve"), 200);
  // The program ends before its next poll; the next run picks the pairing up.
  auto* client = run();
  EXPECT_EQ(client->pair_code, code);
  EXPECT_EQ(poll(), "linked");
  EXPECT_EQ(signed_in_call(), 200);
}

// The browser client in a page whose fetch reaches the site as the page program makes it: the
// program's headers, and the site's session cookie once the player has signed in on the site.
class PageSignIn : public Devsite {
 protected:
  void SetUp() override {
    Devsite::SetUp();
    options = {{"api_base_url", "http://127.0.0.1:" + std::to_string(port)},
               {"game_key", GAME},
               {"client_version", "0.1.6"}};
  }
  QuovaBrowserAccountClient* load_page() {
    page.fetches.clear();
    return rig.start(options, "Account", &page);
  }
  // Frames until the page has nothing left to fetch; each fetch goes to the site for real.
  void run_page() {
    for (int frame = 0; frame < 10; ++frame) {
      rig.harness->step(0);
      auto due = std::move(page.fetches);
      page.fetches.clear();
      for (const auto& fetch : due) {
        httplib::Headers headers(fetch.headers.begin(), fetch.headers.end());
        if (!cookie.empty()) headers.emplace("Cookie", cookie);
        headers.erase("Content-Type");  // given with the body below
        auto answer =
            client->Post(fetch.path.c_str(), headers, fetch.body.value_or(""), "application/json");
        if (answer) {
          page.answer(fetch, answer->status, answer->body);
        } else {
          page.fail(fetch, "NetworkError when attempting to fetch resource.");
        }
      }
    }
  }
  void sign_in(const std::string& username, const std::string& display_name) {
    auto login = client->Post("/login", httplib::Params{{"username", username},
                                                        {"password", "pw-1234"},
                                                        {"display_name", display_name},
                                                        {"next", "/account"}});
    ASSERT_TRUE(login);
    for (const auto& [name, value] : login->headers) {
      if (name == "Set-Cookie" && value.rfind("devsite_session=", 0) == 0) {
        cookie = value.substr(0, value.find(';'));
      }
    }
    ASSERT_FALSE(cookie.empty());
  }

  Json options;
  std::string cookie;
  FakeWebPage page;  // outlives the tree
  AccountRig<QuovaBrowserAccountClient> rig{
      std::shared_ptr<HttpTransport>(make_null_http_transport()), Features{.browser_page = true}};
};

TEST_F(PageSignIn, ASignedOutPageAsksForASignInAndASignedInOneAdoptsTheAccount) {
  auto* account = load_page();
  run_page();
  EXPECT_EQ(rig.events.last_state(), "session_required");
  EXPECT_FALSE(account->is_linked());

  sign_in("dora", "Dora");
  account->refresh_browser_session();
  run_page();
  EXPECT_EQ(rig.events.last_state(), "linked");
  EXPECT_TRUE(account->uses_browser_session());
  EXPECT_EQ(account->account()["display_name"], "Dora");
  EXPECT_EQ(account->access_token, "");
  EXPECT_EQ(rig.events.linked.size(), 1u);

  // A sandbox build reaches the same site under its prefix.
  options["api_base_url"] = "http://127.0.0.1:" + std::to_string(port) + "/SandBox";
  account = load_page();
  run_page();
  EXPECT_TRUE(account->is_linked());
  EXPECT_EQ(account->account()["display_name"], "Dora");
}

}  // namespace
}  // namespace devsite_test
