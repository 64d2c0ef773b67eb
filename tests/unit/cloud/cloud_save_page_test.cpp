// In a browser page the cloud save reaches the website through the page's own fetch, signed in
// by the page's session: the bridge's calls, the sandbox prefix and the 22-second deadline.
#include <gtest/gtest.h>

#include "platform/core/json_full.h"
#include "platform/core/tree_harness.h"
#include "platform/net/http_fake.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_cloud_save_catalog.h"
#include "sdk/quova_cloud_save_client.h"
#include "unit/sdk/fake_web_page.h"

namespace {

// Account 9 here is the number the download must carry as expected_account_id.
const char* SIGNED_IN = R"({"ok":true,"signed_in":true,"account":{"id":9,"username":"ada"}})";

// start() builds both clients on one fake page, and their requests collect in page.fetches. A test
// then answers the newest fetch and reads the client's status. The native transport is there to
// show that it stays unused.
class CloudInPage : public ::testing::Test {
 protected:
  void start(const std::string& base = "https://site.test") {
    Node* root = h.tree.root();
    // Made before the client, on the test's page; the client's attachment then binds it.
    sync = root->emplace_child<QuovaCloudSaveClient>("QuovaCloudSave", &page);
    sync->configure(QuovaCloudSaveCatalog::files_for("ravelmoor"));
    account = root->emplace_child<QuovaBrowserAccountClient>("CloudAccount", &page);
    account->configure({{"api_base_url", base}, {"game_key", "ravelmoor"}});
    // A frame of no length: the clients start and the sign-in check goes out while the clock
    // stands still, so later waits count from zero.
    h.step(0);
  }
  const FakeWebPage::Fetch& last() const { return page.fetches.back(); }
  // Answers the newest fetch, then runs a frame so that the clients take the answer in.
  void answer(int status, const std::string& body) {
    ASSERT_TRUE(page.answer(last(), status, body));
    h.step(0);
  }

  FakeWebPage page;  // outlives the tree
  std::shared_ptr<FakeHttpTransport> http = std::make_shared<FakeHttpTransport>();
  TreeHarness h{Features{.browser_page = true}, TreeServices{.http = http}};
  QuovaCloudSaveClient* sync = nullptr;
  QuovaBrowserAccountClient* account = nullptr;
};

TEST_F(CloudInPage, UsesThePagesSignInAndItsFetch) {
  start();
  EXPECT_EQ(sync->account(), account);
  EXPECT_EQ(sync->get_status(), "Device save available · checking account connection");
  ASSERT_EQ(page.fetches.size(), 1u) << "one sign-in check, not one per component";
  EXPECT_EQ(last().path, "/api/games/account/session");
  answer(200, SIGNED_IN);

  ASSERT_EQ(page.fetches.size(), 2u);
  EXPECT_EQ(last().method, "POST");
  EXPECT_EQ(last().path, "/api/games/save/download");
  EXPECT_EQ(last().headers.at("X-VANTREL-Kestro-Web"), "1");
  // A body that does not parse becomes an empty value, so the comparisons below fail instead of
  // the test stopping on a bad access.
  Json body = parse_json_object(*last().body).value_or(Json());
  EXPECT_EQ(body["expected_account_id"], 9);
  EXPECT_EQ(body["game_key"], "ravelmoor");
  EXPECT_TRUE(http->calls().empty()) << "no native call carries a token from a page";
  answer(200, R"({"ok":true,"has_save":false,"revision":0})");
  EXPECT_EQ(sync->get_status(), "Cloud save: ready");
}

// The base already ends in "/api", which must not appear twice, and the capitals of "SandBox" are
// kept.
TEST_F(CloudInPage, ASandboxBasePutsItsPrefixBeforeTheSavePath) {
  start("https://site.test/SandBox/api");
  answer(200, SIGNED_IN);
  EXPECT_EQ(last().path, "/SandBox/api/games/save/download");
}

TEST_F(CloudInPage, AnUnansweredCallIsGivenUpAfter22SecondsAndItsLateAnswerIgnored) {
  start();
  answer(200, SIGNED_IN);
  // A copy, because last() would point at a different fetch once another one goes out.
  FakeWebPage::Fetch download = last();
  // The two waits enclose the deadline: still busy at 21.5 seconds, given up by 22.5.
  h.step_seconds(21.5, 0.5);
  EXPECT_TRUE(sync->busy());
  h.step_seconds(1.0, 0.5);
  EXPECT_FALSE(sync->busy());
  EXPECT_EQ(sync->get_status(), "Connection timed out · device save kept");
  EXPECT_EQ(sync->failures(), 1);
  // The page still delivers this answer, so ignoring it is the client's work. Had it been read,
  // its revision and odd save format would have changed the status or the choice.
  ASSERT_TRUE(page.answer(download, 200,
                          R"({"ok":true,"has_save":true,"revision":4,"save":{"format":"x"}})"));
  h.step(0);
  EXPECT_EQ(sync->get_status(), "Connection timed out · device save kept");
  EXPECT_TRUE(sync->choice().empty());
}

TEST_F(CloudInPage, WhileTheSignInIsOpenItIsAskedForAgainEvery20Seconds) {
  start();
  // The page's check fails without an answer: still open, asked again later.
  ASSERT_TRUE(page.fail(last(), "network"));
  h.step(0);
  // Counted after the failure: no new fetch in 19 seconds and exactly one by 21, which encloses
  // the 20-second period.
  std::size_t fetches = page.fetches.size();
  h.step_seconds(19.0, 0.5);
  EXPECT_EQ(page.fetches.size(), fetches);
  h.step_seconds(2.0, 0.5);
  EXPECT_EQ(page.fetches.size(), fetches + 1);
  EXPECT_EQ(last().path, "/api/games/account/session");
  // A signed-out page makes the player a guest.
  answer(401, R"({"ok":false})");
  h.step(0);
  EXPECT_EQ(sync->owner(), "guest");
  EXPECT_EQ(sync->get_status(), "Device save · sign in for cloud backup");
}

}  // namespace
