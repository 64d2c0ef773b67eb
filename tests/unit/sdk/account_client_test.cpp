#include <gtest/gtest.h>

#include "platform/core/json_full.h"
#include "platform/net/http_fake.h"
#include "sdk/quova_account_client.h"
#include "unit/sdk/account_rig.h"

namespace {

// The address ends in a slash on purpose: the client takes it off, and the addresses checked below
// have a single slash before "api".
const Json OPTIONS = {
    {"api_base_url", "https://site.test/"}, {"game_key", "ravelmoor"}, {"client_version", "0.1.6"}};
// The secret and the token in these answers are short, distinct texts, so the tests can follow
// where each one goes and search the link file for the token.
const char* START_ANSWER =
    R"({"ok":true,"pair_code":"ABCD-EFGH","pair_secret":"sec-1","approval_url":"https://site.test/link?code=ABCD-EFGH","expires_at":"2027-01-01T00:10:00Z"})";
const char* LINKED_ANSWER =
    R"({"ok":true,"state":"linked","access_token":"tok-1","account":{"id":7,"display_name":"Ada"}})";

// A test may start several clients one after another. The transport is shared by them and its list
// of calls keeps growing, which is why later checks compare with a count taken just before.
class AccountClient : public ::testing::Test {
 protected:
  QuovaAccountClient* start(const Json& options = OPTIONS) {
    QuovaAccountClient* c = rig.start(options);
    rig.harness->step(0);  // the stored credentials come back on the next frame
    return c;
  }
  // Answers the newest call and lets the client see it.
  void answer(int status, const std::string& body) {
    // Stepping by zero seconds delivers the answer without moving the polling clock, so the two
    // seconds to the next call are still whole.
    ASSERT_TRUE(http->answer_last(status, body));
    rig.harness->step(0);
  }
  // Starts a pairing and lets the start call answer.
  void paired() {
    // Works on the rig's newest client and leaves it pending, with the code and secret in hand and
    // the first status call two seconds away.
    ASSERT_EQ(rig.client->begin_pairing(), Error::ok);
    answer(200, START_ANSWER);
  }
  // A body that is not a JSON object becomes null here, so a comparison with the expected fields
  // fails instead of throwing.
  Json sent_body() const { return parse_json_object(http->last()->call.body).value_or(Json()); }
  std::size_t calls() const { return http->calls().size(); }

  // Declared before the rig because members are made in the order of their declaration and the rig
  // is built with this transport.
  std::shared_ptr<FakeHttpTransport> http = std::make_shared<FakeHttpTransport>();
  // The client alone: a run without a display, so the cloud save does not attach and add its own
  // calls (tests/unit/cloud and tests/integration/devsite cover it).
  AccountRig<QuovaAccountClient> rig{http, Features{.headless = true}};
};

// Covers the cleaning of each option by itself, then a partial second configuration, then the
// device id, which is made once and has to survive everything that follows.
TEST_F(AccountClient, ConfigureCleansItsOptionsAndMakesADeviceIdOnce) {
  struct Case {
    Json options;
    std::string base, key, version;
  };
  // One slash is taken off the address, so two leave one. The game key is put in small letters,
  // loses spaces and punctuation and is cut at 80 characters; the version is cut at 40. Values of
  // the wrong type become empty.
  const Case cases[] = {
      {{{"api_base_url", "https://site.test/"}}, "https://site.test", "", ""},
      {{{"api_base_url", "https://site.test//"}}, "https://site.test/", "", ""},
      {{{"game_key", "  Ravel Moor! "}}, "", "ravelmoor", ""},
      {{{"game_key", std::string(100, 'k')}}, "", std::string(80, 'k'), ""},
      {{{"client_version", std::string(50, 'v')}}, "", "", std::string(40, 'v')},
      {{{"game_key", 5}, {"client_version", Json::array()}}, "", "", ""},
  };
  for (const auto& c : cases) {
    auto* client = start(c.options);
    EXPECT_EQ(client->api_base_url, c.base) << c.options.dump();
    EXPECT_EQ(client->game_key, c.key) << c.options.dump();
    EXPECT_EQ(client->client_version, c.version) << c.options.dump();
    // Removes the link file, so that each case begins as a first run.
    std::filesystem::remove_all(rig.dir);
  }
  // An absent key keeps what the client had.
  auto* client = start(OPTIONS);
  client->configure({{"client_version", "0.2"}});
  EXPECT_EQ(client->game_key, "ravelmoor");
  EXPECT_EQ(client->client_version, "0.2");

  const std::string id = client->device_id;
  // Seven characters of prefix and 32 random ones make 39.
  ASSERT_EQ(id.size(), 39u);
  EXPECT_TRUE(id.starts_with("device_"));
  // The search begins at index 7, just behind the prefix, and finds nothing outside the allowed
  // characters.
  EXPECT_EQ(
      id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_", 7),
      std::string::npos);
  EXPECT_EQ(rig.file()["device_id"], id) << "saved at once";
  // Configuring again, unlinking and restarting never change it.
  client->configure(OPTIONS);
  // Unlinking clears the account but not the id, which names this installation and not the link.
  client->unlink_local();
  EXPECT_EQ(start()->device_id, id);
  EXPECT_NE(QuovaAccountClient::make_device_id(), QuovaAccountClient::make_device_id());
}

// Follows one pairing from the first call to the linked state and into the next run, checking at
// each stage what is sent, what is reported and what reaches the file.
TEST_F(AccountClient, PairsByCodeAndKeepsTheCredentialsOutOfTheFile) {
  auto* client = start();
  ASSERT_EQ(client->begin_pairing(), Error::ok);
  // Reported as soon as the call is under way, before any answer has come.
  EXPECT_EQ(rig.events.last_state(), "requesting");
  const HttpCall& call = http->last()->call;
  EXPECT_EQ(call.url, "https://site.test/api/games/account/pair/start");
  EXPECT_EQ(call.method, HttpMethod::post);
  EXPECT_EQ(call.headers, (std::vector<std::string>{"Accept: application/json",
                                                    "Content-Type: application/json"}));
  // The limit is 256 KiB, 256 times 1024 bytes; a longer answer counts as a failed request.
  EXPECT_EQ(call.body_size_limit, 262144);
  EXPECT_EQ(sent_body(), (Json{{"game_key", "ravelmoor"},
                               {"client_version", "0.1.6"},
                               {"device_id", client->device_id}}));

  answer(200, START_ANSWER);
  EXPECT_EQ(rig.events.last_state(), "pending");
  EXPECT_EQ(client->pair_code, "ABCD-EFGH");
  EXPECT_EQ(client->pair_secret, "sec-1");
  // The file is written while the pairing is still pending. It keeps the code and the expiry but
  // leaves the secret empty, although the client holds "sec-1" in memory.
  Json file = rig.file();
  std::vector<std::string> keys;
  // The keys are gathered in the order of the file, so the comparison checks their order as well
  // as their names.
  for (auto it = file.begin(); it != file.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"schema_version", "device_id", "access_token", "account",
                                      "pair_code", "pair_secret", "approval_url", "expires_at"}));
  EXPECT_EQ(file["pair_code"], "ABCD-EFGH");
  EXPECT_EQ(file["pair_secret"], "");
  EXPECT_EQ(file["expires_at"], "2027-01-01T00:10:00Z");

  // The first status call goes out 2 seconds later, and a pending answer keeps polling.
  rig.harness->step(1.9);
  EXPECT_EQ(calls(), 1u);
  rig.harness->step(0.1);
  ASSERT_EQ(calls(), 2u);
  EXPECT_EQ(http->last()->call.url, "https://site.test/api/games/account/pair/status");
  EXPECT_EQ(sent_body(), (Json{{"pair_code", "ABCD-EFGH"}, {"pair_secret", "sec-1"}}));
  answer(200, R"({"ok":true})");  // no "state": still pending
  EXPECT_EQ(rig.events.last_state(), "pending");
  rig.harness->step(2.0);
  ASSERT_EQ(calls(), 3u);

  rig.events.clear();
  answer(200, LINKED_ANSWER);
  // Listeners hear of the account before they hear of the new state.
  EXPECT_EQ(rig.events.order, (std::vector<std::string>{"account_linked", "state:linked"}));
  EXPECT_TRUE(client->is_linked());
  EXPECT_EQ(client->account(), (Json{{"id", 7}, {"display_name", "Ada"}}));
  // Once linked, the code and secret have done their work and are dropped from memory.
  EXPECT_TRUE(client->pair_code.empty() && client->pair_secret.empty());
  EXPECT_EQ(client->authorization_headers().back(), "Authorization: Bearer tok-1");
  // Searches the whole text of the file, so the token may not hide under any key.
  EXPECT_EQ(rig.file_text().find("tok-1"), std::string::npos) << rig.file_text();
  EXPECT_EQ(rig.file()["account"]["id"], 7);
  rig.harness->step_seconds(10, 2.0);
  EXPECT_EQ(calls(), 3u) << "polling stopped";

  // The next run reads the token back from the store.
  auto* next = start();
  EXPECT_TRUE(next->link_is_loaded());
  EXPECT_EQ(next->access_token, "tok-1");
  EXPECT_EQ(next->account()["display_name"], "Ada");
}

// Looks at three ways a call cannot begin: options missing, another call still open, and the
// transport refusing to start it.
TEST_F(AccountClient, RefusesToStartUnconfiguredOrWhileACallIsInFlight) {
  // The address is there but the game key is not. That is enough to refuse, and no call may go
  // out.
  auto* client = start({{"api_base_url", "https://site.test"}});
  EXPECT_EQ(client->begin_pairing(), Error::unconfigured);
  EXPECT_EQ(rig.events.failures, std::vector<std::string>{"Account link is not configured."});
  EXPECT_EQ(calls(), 0u);

  client->configure(OPTIONS);
  paired();
  rig.harness->step(2.0);  // a status call is now in flight
  rig.events.clear();
  // A busy client refuses through its return value alone. No event is sent, so the running pairing
  // is not shown as failed.
  EXPECT_EQ(client->begin_pairing(), Error::busy);
  EXPECT_TRUE(rig.events.order.empty());
  // Ticks while it is in flight send nothing more.
  rig.harness->step(2.0);
  EXPECT_EQ(calls(), 2u);

  // The refusal is set up before the pending answer but is not used by it, since receiving an
  // answer starts no call. The next tick tries to and meets it.
  http->fail_next_start(Error::cant_connect);
  answer(200, R"({"ok":true,"state":"pending"})");
  rig.events.clear();
  rig.harness->step(2.0);
  EXPECT_EQ(rig.events.failures,
            std::vector<std::string>{"Account service request could not start (20)."});
}

// Polling may begin only after a successful answer to the start call. Neither a call that never
// left nor one answered with an error may set it going.
TEST_F(AccountClient, AFailedStartLeavesNoPolling) {
  auto* client = start();
  http->fail_next_start(Error::cant_resolve);
  EXPECT_EQ(client->begin_pairing(), Error::cant_resolve);
  EXPECT_EQ(rig.events.failures.back(), "Account service request could not start (21).");
  // The failed attempt must not leave the client busy, so a second one is accepted straight away.
  ASSERT_TRUE(client->begin_pairing() == Error::ok);
  answer(500, R"({"ok":false,"error":"Pairing is down."})");
  rig.harness->step_seconds(6, 2.0);
  // Six seconds would hold three polls. The single call counted is the second attempt, as the one
  // refused by the transport is not listed.
  EXPECT_EQ(calls(), 1u);
}

// A failed status call says nothing about the pairing itself, so the client reports it, keeps the
// code and asks again at the next tick. Each case gets a new pairing in an empty folder.
TEST_F(AccountClient, EveryFailedStatusCallIsReportedAndPollingGoesOn) {
  struct Case {
    const char* what;
    int status;  // -1: answer with a body over the limit; -2: never answer
    std::string body;
    std::string message;
    Json payload;  // of the "error" state
  };
  // The payload takes one of two forms. A bad status, an unreadable body or no answer gives the
  // message and the response code; a 200 answer whose object lacks a true "ok" is passed on as it
  // came. The text "yes" does not count as true, and an error that is not text gives way to the
  // general message.
  const Case cases[] = {
      {"500 with an error text",
       500,
       R"({"ok":false,"error":"Database is busy."})",
       "Database is busy.",
       {{"error", "Database is busy."}, {"response_code", 500}}},
      {"not JSON",
       200,
       "<html>oops</html>",
       "Account service request failed.",
       {{"error", "Account service request failed."}, {"response_code", 200}}},
      {"an array",
       200,
       "[1,2]",
       "Account service request failed.",
       {{"error", "Account service request failed."}, {"response_code", 200}}},
      {"error of the wrong type",
       502,
       R"({"error":7})",
       "Account service request failed.",
       {{"error", "Account service request failed."}, {"response_code", 502}}},
      {"ok not true",
       200,
       R"({"ok":"yes","error":"No."})",
       "No.",
       {{"ok", "yes"}, {"error", "No."}}},
      {"ok false without a text",
       200,
       R"({"ok":false})",
       "Account service rejected the request.",
       {{"ok", false}}},
      {"too large",
       -1,
       "",
       "Account service request failed.",
       {{"error", "Account service request failed."}, {"response_code", 0}}},
      {"no answer within 12 s",
       -2,
       "",
       "Account service request failed.",
       {{"error", "Account service request failed."}, {"response_code", 0}}},
  };
  for (const auto& c : cases) {
    auto* client = start();
    paired();
    rig.harness->step(2.0);
    rig.events.clear();
    if (c.status == -1) {
      // The padding alone is as long as the limit of 262144, so the text around it takes the body
      // over.
      answer(200, R"({"ok":true,"pad":")" + std::string(262144, 'x') + "\"}");
    } else if (c.status == -2) {
      // The call stays open for 11.9 seconds with nothing reported, and the last tenth brings it
      // to the limit of 12. The ticks in between send no second call.
      rig.harness->step(11.9);
      EXPECT_TRUE(rig.events.order.empty()) << c.what;
      rig.harness->step(0.1);
    } else {
      answer(c.status, c.body);
    }
    EXPECT_EQ(rig.events.order, (std::vector<std::string>{"failed", "state:error"})) << c.what;
    EXPECT_EQ(rig.events.failures, std::vector<std::string>{c.message}) << c.what;
    EXPECT_EQ(rig.events.states.back().second, c.payload) << c.what;
    // The code has to survive the failure, or the next tick would have nothing to ask about.
    EXPECT_EQ(client->pair_code, "ABCD-EFGH") << c.what;
    // The next tick asks again.
    std::size_t before = calls();
    rig.harness->step(2.0);
    EXPECT_EQ(calls(), before + 1) << c.what;
    std::filesystem::remove_all(rig.dir);
  }
}

// An expired, revoked or rejected pairing will not change, so asking again within the run is
// pointless. It is still kept, which lets the next run learn the state afresh from one call.
TEST_F(AccountClient, AFinalStateStopsPollingAndIsReportedAgainAfterARestart) {
  for (std::string state : {"expired", "revoked", "rejected"}) {
    auto* client = start();
    paired();
    rig.harness->step(2.0);
    answer(200, R"({"ok":true,"state":")" + state + "\"}");
    EXPECT_EQ(rig.events.last_state(), state);
    EXPECT_EQ(client->pair_code, "ABCD-EFGH");
    // The count runs on across the three states, because the transport outlives the clients.
    std::size_t before = calls();
    rig.harness->step_seconds(6, 2.0);
    EXPECT_EQ(calls(), before) << state;

    // The pairing was kept: the next run polls once and hears the same.
    start();
    rig.harness->step(2.0);
    ASSERT_EQ(calls(), before + 1) << state;
    EXPECT_EQ(sent_body()["pair_secret"], "sec-1") << "read back from the store";
    answer(200, R"({"ok":true,"state":")" + state + "\"}");
    EXPECT_EQ(rig.events.last_state(), state);
    std::filesystem::remove_all(rig.dir);
  }
}

// The code comes back from the file and the secret from the store. Both are needed to ask for the
// status, so polling resumes only when both are there.
TEST_F(AccountClient, APendingPairingResumesAtStartOnlyWithItsSecret) {
  start();
  paired();
  auto* next = start();
  EXPECT_EQ(next->pair_secret, "sec-1");
  rig.harness->step(2.0);
  EXPECT_EQ(http->last()->call.url, "https://site.test/api/games/account/pair/status");
  answer(200, LINKED_ANSWER);
  EXPECT_TRUE(next->is_linked());

  // A code without its secret (the store lost it) does not poll.
  std::filesystem::remove_all(rig.dir);
  // An empty store in place of the old one loses the secret, while the file written next still
  // names the code.
  rig.store = std::make_shared<KeyringStandIn>();
  rig.write_file(R"({"device_id":"device_x","pair_code":"ABCD-EFGH","pair_secret":""})");
  std::size_t before = calls();
  start();
  rig.harness->step_seconds(6, 2.0);
  EXPECT_EQ(calls(), before);
}

// Pausing the game must not stop the client's clock, as the player may well be approving the link
// in a browser meanwhile.
TEST_F(AccountClient, PollingGoesOnWhileTheGameIsPaused) {
  start();
  paired();
  rig.harness->tree.set_paused(true);
  rig.harness->step(2.0);
  EXPECT_EQ(calls(), 2u);
  answer(200, LINKED_ANSWER);
  EXPECT_TRUE(rig.client->is_linked());
}

// Credentials found in the file itself are still accepted, then moved: the next save writes them
// empty there and puts them in the store, and the run after that reads them from the store.
TEST_F(AccountClient, AnOlderFileWithClearCredentialsIsReadAndMovedIntoTheStore) {
  // Written before the credentials moved to the keyring, and without a device id.
  rig.write_file(
      R"({"schema_version":1,"access_token":"old-token","account":{"id":3},"pair_code":"","pair_secret":"old-secret"})");
  // Started without options, the client makes no device id and so saves nothing yet. What is
  // checked next comes from the old file as it was written.
  auto* client = rig.start(Json());
  rig.harness->step(0);
  EXPECT_TRUE(client->is_linked());
  EXPECT_EQ(client->access_token, "old-token");
  EXPECT_EQ(client->pair_secret, "old-secret");
  // The next save (the device id being made) writes them empty and stores them.
  client->configure(OPTIONS);
  EXPECT_EQ(rig.file()["access_token"], "");
  EXPECT_EQ(rig.file()["pair_secret"], "");
  // Both credentials begin with "old-", so one search covers the two of them.
  EXPECT_EQ(rig.file_text().find("old-"), std::string::npos);
  auto* next = start();
  EXPECT_EQ(next->access_token, "old-token");
  EXPECT_EQ(next->pair_secret, "old-secret");
  EXPECT_EQ(next->account()["id"], 3);
}

// A file that cannot be read must not keep the client from starting. It loads with empty values,
// and the next configuration writes a good file in its place.
TEST_F(AccountClient, ABadLinkFileLeavesTheDefaults) {
  // The file cut short still shows a whole device id, yet the id comes out empty: nothing is
  // rescued from a text that does not parse.
  const std::string cases[] = {
      R"({"schema_version":1,"device_id":"device_abc","acc)",  // cut short
      "not json at all",
      "[1,2,3]",
      std::string(1024 * 1024, ' ') + "{}",  // far too long for a link file
      "\xff\xfe{}",
  };
  for (const auto& text : cases) {
    rig.write_file(text);
    auto* client = rig.start(Json());
    rig.harness->step(0);
    // Loading counts as finished even when nothing usable was found, so whoever waits for it is
    // not left waiting.
    EXPECT_TRUE(client->link_is_loaded());
    EXPECT_EQ(client->device_id, "");
    EXPECT_FALSE(client->is_linked());
    // Configuring makes a new device id and saves it at once, which replaces the bad text.
    client->configure(OPTIONS);
    EXPECT_EQ(rig.file()["device_id"], client->device_id);
  }
  // Fields of the wrong types are taken as empty.
  rig.write_file(
      R"({"device_id":12,"access_token":["t"],"account":"me","pair_code":{"a":1},"pair_secret":null,"approval_url":true,"expires_at":1.5})");
  auto* client = rig.start(Json());
  rig.harness->step(0);
  EXPECT_EQ(client->device_id, "");
  EXPECT_EQ(client->access_token, "");
  EXPECT_EQ(client->pair_code, "");
  EXPECT_EQ(client->approval_url, "");
  // An account that is plain text becomes an empty object, so its fields can be looked up as
  // usual.
  EXPECT_EQ(client->account(), Json::object());
}

// Unlinking is local: it clears the token, the account and the stored credentials and reports one
// state, without telling the website.
TEST_F(AccountClient, UnlinkingForgetsTheLinkHereButKeepsTheDeviceId) {
  auto* client = start();
  paired();
  rig.harness->step(2.0);
  answer(200, LINKED_ANSWER);
  const std::string id = client->device_id;
  rig.events.clear();
  client->unlink_local();
  EXPECT_EQ(rig.events.states,
            (std::vector<std::pair<std::string, Json>>{{"unlinked", Json::object()}}));
  EXPECT_FALSE(client->is_linked());
  EXPECT_EQ(client->account(), Json::object());
  // Only the two content headers are left; the bearer header goes with the token.
  EXPECT_EQ(client->authorization_headers().size(), 2u);
  EXPECT_EQ(client->device_id, id);
  EXPECT_EQ(rig.file()["account"], Json::object());
  EXPECT_EQ(calls(), 2u) << "no website call";
  auto* next = start();
  EXPECT_FALSE(next->is_linked()) << "the stored token was erased";
  EXPECT_EQ(next->device_id, id);
}

// The token is fetched from the store while the client is already running. An unlink made in that
// gap must win over the token that arrives after it.
TEST_F(AccountClient, AnUnlinkMadeBeforeTheStoreAnswersIsNotUndoneByIt) {
  auto* client = start();
  paired();
  rig.harness->step(2.0);
  answer(200, LINKED_ANSWER);
  // The next run unlinks in its first frame, before the stored token comes back.
  auto* next = rig.start(OPTIONS);
  EXPECT_FALSE(next->link_is_loaded());
  next->unlink_local();
  rig.harness->step(0);
  EXPECT_TRUE(next->link_is_loaded());
  EXPECT_FALSE(next->is_linked());
  // A further run finds no token either, so the unlink reached the store and not just the client's
  // memory.
  EXPECT_FALSE(start()->is_linked());
  (void)client;
}

// The link file is read when the client enters the tree. Configured before that, it must not make
// a device id yet, or the new one would take the place of the one in the file.
TEST_F(AccountClient, ConfiguredBeforeItEntersTheTreeItKeepsTheDeviceIdOfItsFile) {
  rig.write_file(R"({"device_id":"device_from_file"})");
  rig.start(Json());  // a tree to add it to
  auto client = std::make_unique<QuovaAccountClient>();
  client->configure(OPTIONS);
  EXPECT_EQ(client->device_id, "");
  auto* added =
      static_cast<QuovaAccountClient*>(rig.harness->tree.root()->add_child(std::move(client)));
  EXPECT_EQ(added->device_id, "device_from_file");
  EXPECT_EQ(added->game_key, "ravelmoor");
  // The file still holds its own id, so entering the tree did not write a new one over it.
  EXPECT_EQ(rig.file()["device_id"], "device_from_file");
}

}  // namespace

namespace {

// Without a keyring the credentials last only for the run, so the file says only what a restart
// can use: the device id, no account and no pairing.
TEST(AccountClientWithoutKeyring, TheLinkFileNamesNoLinkThatCannotComeBack) {
  auto http = std::make_shared<FakeHttpTransport>();
  AccountRig<QuovaAccountClient> rig(http, Features{.headless = true});
  // The store is exchanged before the client starts, so the client works with the memory store
  // from its first frame.
  rig.store = std::make_shared<MemoryCredentialStore>();
  ASSERT_FALSE(rig.store->persistent());
  QuovaAccountClient* client = rig.start(OPTIONS);
  rig.harness->step(0);
  ASSERT_EQ(client->begin_pairing(), Error::ok);
  ASSERT_TRUE(http->answer_last(200, START_ANSWER));
  rig.harness->step(0);
  EXPECT_EQ(client->pair_code, "ABCD-EFGH") << "this run keeps its pairing";
  // The secret will not outlast this run, and a code without its secret cannot be polled. The file
  // therefore leaves out the code and the approval address as well.
  EXPECT_EQ(rig.file()["pair_code"], "");
  EXPECT_EQ(rig.file()["approval_url"], "");
  rig.harness->step(2.0);
  ASSERT_TRUE(http->answer_last(200, LINKED_ANSWER));
  rig.harness->step(0);
  ASSERT_TRUE(client->is_linked());
  Json file = rig.file();
  // The client is linked at this moment, yet the file names no account: the token ends with the
  // run, and an account without one would promise a link that is gone.
  EXPECT_EQ(file["account"], Json::object());
  EXPECT_EQ(file["device_id"], client->device_id);
  const std::string device = client->device_id;

  // The next start (the memory keyring gone with the run): not linked, nothing to poll.
  rig.store = std::make_shared<MemoryCredentialStore>();
  std::size_t before = http->calls().size();
  QuovaAccountClient* next = rig.start(OPTIONS);
  rig.harness->step_seconds(6, 2.0);
  EXPECT_FALSE(next->is_linked());
  EXPECT_TRUE(next->account().empty());
  EXPECT_TRUE(next->pair_code.empty());
  EXPECT_EQ(next->device_id, device);
  // Six seconds pass without a call, so the next run found no pairing to resume; the device id is
  // what it kept.
  EXPECT_EQ(http->calls().size(), before);
}

}  // namespace
