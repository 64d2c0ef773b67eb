// The synchroniser's exact requests and its answers' outcomes, over a recording transport.
#include <functional>

#include "cloud_client_rig.h"
#include "platform/core/clock.h"

namespace cloud_test {
namespace {

using CloudSync = CloudClientTest;

// Compares the whole "Name: value" line, case included, so a header with the right name and
// another value does not count.
bool has_header(const FakeHttpTransport::Sent& sent, const std::string& line) {
  for (const auto& h : sent.call.headers) {
    if (h == line) return true;
  }
  return false;
}

// Follows one account from sign-in to its first backup: a download that finds nothing, a save
// written on the device, the upload the scan then sends, and the revision taken from its answer.
TEST_F(CloudSync, DownloadsAndUploadsAsTheSiteExpects) {
  sign_in(7);
  ASSERT_TRUE(in_flight());
  EXPECT_EQ(last_call().call.url, "https://site.test/api/games/save/download");
  EXPECT_EQ(last_call().call.method, HttpMethod::post);
  EXPECT_TRUE(has_header(last_call(), "Authorization: Bearer tok"));
  EXPECT_TRUE(has_header(last_call(), "Content-Type: application/json"));
  EXPECT_EQ(last_call().call.body_size_limit, 589824);
  // The whole body is compared, so an extra field would fail here as much as a missing one.
  EXPECT_EQ(last_body(), (Json{{"game_key", "ravelmoor"},
                               {"client_version", "0.1.6"},
                               {"device_id", account->device_id},
                               {"expected_account_id", 7}}));
  EXPECT_EQ(sync->get_status(), "Cloud save: checking your backup");
  answer(200, NO_SAVE);
  EXPECT_EQ(sync->get_status(), "Cloud save: ready");

  write_save(R"({"day":2})");
  ASSERT_TRUE(step_until_call(5));
  EXPECT_EQ(last_call().call.url, "https://site.test/api/games/save/upload");
  Json body = last_body();
  // The revision the download reported for an empty cloud, sent back so that the site can tell
  // whether its copy has moved on since.
  EXPECT_EQ(body["known_revision"], 0);
  // step_until_call() stops on the step that sent the call, so the clock still shows the moment of
  // sending.
  EXPECT_EQ(body["client_saved_unix"], h.clock.unix_seconds());
  EXPECT_EQ(body["save"], bundle_of(R"({"day":2})"));
  EXPECT_EQ(body["expected_account_id"], 7);
  EXPECT_EQ(sync->get_status(), "Cloud save: backing up");
  EXPECT_EQ(overlay->button()->text(), "Cloud: saving");
  answer(200, R"({"ok":true,"revision":1})");
  EXPECT_EQ(sync->revision(), 1);
  EXPECT_EQ(overlay->button()->text(), "Cloud: saved");
}

// The trailing "/api/" is dropped before the path is added; otherwise the address would read
// "/api/api/games".
TEST_F(CloudSync, ABaseEndingInApiReachesTheSameAddresses) {
  account->configure({{"api_base_url", "https://site.test/api/"}});
  h.step(0);
  sign_in(7);
  EXPECT_EQ(last_call().call.url, "https://site.test/api/games/save/download");
}

// Each round fails the download in flight, notes the wait and steps to the next attempt. The wait
// doubles from 10 to 20 to 40 seconds, and 80 is capped at 60. The download still in flight after
// the sixth round is the one that succeeds.
TEST_F(CloudSync, FailuresBackOffTenTwentyFortySixtySixtyAndASuccessResets) {
  sign_in(7);
  std::vector<int64_t> waits;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(in_flight()) << "attempt " << i;
    answer(500, R"({"ok":false})");
    EXPECT_EQ(sync->get_status(), "Cloud unavailable · device save kept");
    EXPECT_EQ(overlay->button()->text(), "Cloud: offline");
    // answer() runs a frame of no length, so the clock has not moved since the failure and the
    // difference is the full wait.
    waits.push_back(sync->retry_at_ms() - h.clock.ticks_msec());
    // Nothing goes out during the wait; the first scan after it downloads.
    int64_t wait_s = waits.back() / 1000;
    // For a wait of 10 seconds this covers 9.5 without a call; the next line goes on to 11.25,
    // which leaves room for the scan that follows the wait.
    EXPECT_FALSE(step_until_call(static_cast<double>(wait_s) - 0.5));
    EXPECT_TRUE(step_until_call(1.75));
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{10000, 20000, 40000, 60000, 60000, 60000}));
  // Six failures but a count of five: the counter stops rising once the wait has reached its cap.
  EXPECT_EQ(sync->failures(), 5);
  answer(200, NO_SAVE);
  EXPECT_EQ(sync->failures(), 0);
  EXPECT_EQ(sync->retry_at_ms(), 0);
}

// A 403 keeps the account linked and the same identity tries again after the wait. A 401 means the
// sign-in itself is no longer accepted, so the link goes and the player becomes a guest.
TEST_F(CloudSync, A401DropsTheLinkAndA403OnlyWaits) {
  sign_in(7);
  answer(403, R"({"ok":false,"error":"Not this account."})");
  EXPECT_EQ(sync->get_status(), "Cloud save needs your account connection");
  EXPECT_TRUE(account->is_linked());
  EXPECT_EQ(sync->owner(), "7");
  ASSERT_TRUE(step_until_call(11));
  answer(401, R"({"ok":false})");
  EXPECT_FALSE(account->is_linked());
  h.step(0);
  EXPECT_EQ(sync->owner(), "guest");
  EXPECT_EQ(sync->get_status(), "Device save · sign in for cloud backup");
}

TEST_F(CloudSync, AnswersForAnEarlierIdentityAreDropped) {
  write_save(R"({"day":1})");
  sign_in(7);
  // Kept so that the first download can still be addressed after the second one has become the
  // latest call.
  uint64_t first = last_call().id;
  // Another account signs in while the first download is on the wire.
  account->sign_in({{"id", 8}});
  h.step(0);
  EXPECT_TRUE(http->calls().front().cancelled);
  EXPECT_EQ(sync->owner(), "8");
  // The transport refuses to answer a cancelled call, so revision 3 never reaches the client.
  EXPECT_FALSE(http->answer(first, {Error::ok, 200, {}, answer_with_save("{}", 3)}));
  ASSERT_TRUE(in_flight());
  EXPECT_EQ(last_body()["expected_account_id"], 8);
  answer(200, NO_SAVE);
  // Follows from account 8's own empty cloud and a device save that belongs to no account. With
  // the dropped answer's save it would have been a conflict.
  EXPECT_EQ(sync->choice(), "claim_guest");
  EXPECT_EQ(sync->remote_revision(), 0);
}

// Being linked is not enough: without a number for expected_account_id the client cannot say whose
// save it wants, so it holds back even when a scan comes round.
TEST_F(CloudSync, ALinkWithoutAnAccountIdSendsNothing) {
  account->sign_in({{"username", "ada"}});
  h.step(0);
  EXPECT_TRUE(http->calls().empty());
  EXPECT_EQ(sync->get_status(), "Cloud save: verifying account");
  EXPECT_FALSE(step_until_call(5));
  // "account_id", then "user_id", stand in for a missing "id".
  account->sign_in({{"user_id", 12}});
  h.step(0);
  ASSERT_TRUE(in_flight());
  EXPECT_EQ(last_body()["expected_account_id"], 12);
}

// Starts from an agreement at revision 2, spoils the copy that comes with a conflict, and checks
// that the client fetches a readable one before it decides anything.
TEST_F(CloudSync, AConflictWithoutAReadableSaveLeadsToADownloadAtOnce) {
  write_save(R"({"day":1})");
  agree_on(R"({"day":1})");
  write_save(R"({"day":2})");
  ASSERT_TRUE(step_until_call(5));
  Json broken = bundle_of("{}");
  // The bundle is otherwise good; the schema version alone makes it unreadable, so no choice can
  // be built on it.
  broken["schema_version"] = 2;
  answer(409, json_text({{"ok", false}, {"conflict", true}, {"revision", 5}, {"save", broken}}));
  EXPECT_TRUE(sync->choice().empty());
  // Five quarter-second steps, far less than the 10 seconds of a first back-off: the conflict is
  // not treated as a failure to wait out.
  ASSERT_TRUE(step_until_call(1.25));
  EXPECT_EQ(last_call().call.url, "https://site.test/api/games/save/download");
  // The cloud still holds what was agreed: only the device changed, so it goes up again.
  answer(200, answer_with_save(R"({"day":1})", 2));
  EXPECT_EQ(sync->get_status(), "Cloud save: device changes waiting");
  ASSERT_TRUE(step_until_call(5));
  // The revision of the download just compared, not the 5 named by the conflict whose copy was
  // rejected.
  EXPECT_EQ(last_body()["known_revision"], 2);
  answer(200, R"({"ok":true,"revision":3,"recovery_merged":true})");
  // The merged text exists on the site alone, so the client cannot count the device as in step
  // until it has downloaded it.
  EXPECT_FALSE(sync->initialized()) << "a merged copy is fetched at the next scan";
  ASSERT_TRUE(step_until_call(1.25));
  EXPECT_EQ(last_call().call.url, "https://site.test/api/games/save/download");
}

TEST_F(CloudSync, ASaveTooLargeToSendStaysOnTheDevice) {
  write_save(R"({"day":1})");
  agree_on(R"({"day":1})");
  // Backslashes double when the text goes into the body: the file fits, the body does not.
  write_save("[\"" + std::string(300000, '\\') + "\"]");
  std::size_t calls = http->calls().size();
  h.step_seconds(6, 0.25);
  EXPECT_EQ(http->calls().size(), calls);
  EXPECT_EQ(sync->get_status(), "Cloud save is too large · device save kept");
}

// Text that does not parse cannot be uploaded, so keeping the device copy is not among the
// buttons. Loading the cloud copy replaces the file, restarts the scene and takes over revision 3.
TEST_F(CloudSync, AnUnreadableDeviceSaveWithACloudCopyIsARecovery) {
  write_save("not a save");
  sign_in(7);
  answer(200, answer_with_save(R"({"day":4})", 3));
  EXPECT_EQ(sync->choice(), "recover");
  EXPECT_EQ(sync->get_status(), "Device save needs recovery · cloud copy available");
  EXPECT_FALSE(sync->dialog_visible()) << "only the ownership choices open by themselves";
  sync->open_dialog();
  EXPECT_EQ(overlay->dialog()->text(),
            "The device save could not be read. You can load your cloud backup and reload the "
            "game. The original device files will be preserved first.");
  EXPECT_EQ(dialog_buttons(), (std::vector<std::string>{"Use cloud & reload", "Later"}));
  press("Use cloud & reload");
  h.step(0);
  EXPECT_EQ(save_text(), R"({"day":4})");
  EXPECT_EQ(scene_starts, 2);
  EXPECT_EQ(sync->revision(), 3);
}

TEST_F(CloudSync, UseCloudWhileAnUploadIsInFlightDoesNothing) {
  write_save(R"({"day":1})");
  agree_on(R"({"day":1})");
  // A conflict leaves a cloud copy held; then a new change goes up.
  write_save(R"({"day":2})");
  ASSERT_TRUE(step_until_call(5));
  answer(409, json_text({{"ok", false},
                         {"conflict", true},
                         {"revision", 4},
                         {"save", bundle_of(R"({"day":9})")}}));
  ASSERT_EQ(sync->choice(), "conflict");
  sync->open_dialog();
  // Sends day 2 up while the cloud's day 9 is still held, which is why the dialog can still show
  // the other button.
  press("Keep this device save");
  ASSERT_TRUE(sync->busy());
  sync->open_dialog();
  press("Use cloud & reload");
  h.step(0);
  // Had the restore run, day 9 would be on the disk while day 2 was on its way to the cloud. The
  // unchanged file and the single scene start show that it did not.
  EXPECT_EQ(save_text(), R"({"day":2})");
  EXPECT_EQ(scene_starts, 1);
}

}  // namespace
}  // namespace cloud_test

namespace cloud_test {
namespace {

TEST_F(CloudSync, SigningBackInToTheAccountWhoseProgressItIsEndsThePause) {
  write_save(R"({"day":1})");
  agree_on(R"({"day":1})");
  // Account 7's progress stays on the device while the player becomes a guest, and that mismatch
  // brings both the choice and the pause.
  account->unlink_local();
  h.step(0);
  ASSERT_EQ(sync->choice(), "switch_guest");
  ASSERT_TRUE(h.tree.is_paused());
  sign_in(7);
  // Checked before the download is answered: the recorded owner matching the account ends the
  // pause, without waiting for the cloud.
  EXPECT_FALSE(h.tree.is_paused()) << "the device holds account 7's own progress";
  EXPECT_TRUE(sync->choice().empty());
  // Only the device changed since they agreed: its copy goes up, nothing is asked.
  write_save(R"({"day":2})");
  // The cloud still holds day 1, the text last agreed on, so its higher revision alone does not
  // make a conflict.
  answer(200, answer_with_save(R"({"day":1})", 2));
  EXPECT_EQ(sync->get_status(), "Cloud save: device changes waiting");
  EXPECT_FALSE(h.tree.is_paused());
}

}  // namespace
}  // namespace cloud_test

namespace cloud_test {
namespace {

TEST_F(CloudSync, ACloudCopyThatFailsItsChecksLeavesEveryDeviceFileAsItWas) {
  // One way to spoil a good bundle. The rest of it stays valid, so a rejection can be traced to
  // that single change.
  struct Case {
    const char* what;
    std::function<void(Json&)> spoil;
  };
  const Case cases[] = {
      {"a file that is no save file (the account link)",
       [](Json& b) { b["files"][std::string(QuovaAccountClient::LINK_FILE)] = "{}"; }},
      {"another format", [](Json& b) { b["format"] = "vantrel-file-bundle-v2"; }},
      {"files as a list", [](Json& b) { b["files"] = Json::array({R"({"day":9})"}); }},
      {"a save file that is no text", [](Json& b) { b["files"][std::string(SAVE)] = 42; }},
  };
  // The space, the letter outside ASCII and the final newline would not all survive being parsed
  // and written again, so an equal text means the file was left alone.
  const std::string device = "{\"day\":1, \"name\":\"\xC3\x85sa\"}\n";
  write_save(device);
  int64_t id = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case under a new identity, so that its status and its back-off start afresh.
    sign_in(id++);
    ASSERT_TRUE(in_flight());
    ASSERT_EQ(sync->get_status(), "Cloud save: checking your backup");
    // Taken after the sign-in, which may write files of its own; a difference found later can then
    // come only from the answer.
    const std::map<std::string, std::string> before = user_folder();
    // The link file must already be there, or the first case would have nothing to overwrite.
    ASSERT_EQ(before.count(std::string(QuovaAccountClient::LINK_FILE)), 1u);
    Json save = bundle_of(R"({"day":9})");
    c.spoil(save);
    answer(200, json_text({{"ok", true}, {"has_save", true}, {"revision", 4}, {"save", save}}));
    EXPECT_EQ(sync->get_status(), "Cloud copy could not be read · device save kept");
    EXPECT_EQ(save_text(), device);
    EXPECT_EQ(user_folder(), before) << "nothing of the cloud copy reaches the disk";
    EXPECT_TRUE(sync->choice().empty());
    EXPECT_FALSE(sync->holds_remote());
    // The answer counts as a failed attempt: the client still has to download and sets a time to
    // try again, so a good copy can be taken later.
    EXPECT_FALSE(sync->initialized());
    EXPECT_EQ(sync->failures(), 1);
    EXPECT_GT(sync->retry_at_ms(), h.clock.ticks_msec());
    sync->open_dialog();
    EXPECT_EQ(dialog_buttons(), std::vector<std::string>{"Close"}) << "no cloud copy to offer";
    press("Close");
  }
  // The same bundle unspoiled is taken: the device holds a guest's progress, so it is a choice.
  sign_in(id);
  answer(200, answer_with_save(R"({"day":9})", 4));
  EXPECT_EQ(sync->choice(), "conflict");
  EXPECT_EQ(save_text(), device);
}

// Covers a cloud copy that disappears after both sides agreed. The missing copy is not taken as an
// order to delete the device's progress, and nothing is asked, because the device already belongs
// to this account.
TEST_F(CloudSync, ACloudWithoutASaveWaitsForThisAccountsFirstBackup) {
  write_save(R"({"day":1})");
  agree_on(R"({"day":1})");
  // The cloud's copy is gone (removed on the website): the minute's re-check finds none.
  ASSERT_TRUE(step_until_call(61));
  ASSERT_EQ(last_call().call.url, "https://site.test/api/games/save/download");
  answer(200, NO_SAVE);
  EXPECT_EQ(sync->get_status(), "Cloud save: first backup pending");
  EXPECT_TRUE(sync->choice().empty());
  EXPECT_FALSE(sync->dialog_visible());
  // The download counts as complete although it found nothing; without that the upload below would
  // have to wait for another one.
  EXPECT_TRUE(sync->initialized());
  EXPECT_EQ(sync->synced_hash(), "");
  EXPECT_EQ(sync->disk_owner(), "7");
  // This account's device progress goes up as the cloud's first save.
  ASSERT_TRUE(step_until_call(5));
  EXPECT_EQ(last_call().call.url, "https://site.test/api/games/save/upload");
  // Agreement had reached revision 2, but the empty cloud answered 0, and that is what the upload
  // must build on.
  EXPECT_EQ(last_body()["known_revision"], 0);
  EXPECT_EQ(last_body()["save"], bundle_of(R"({"day":1})"));
  answer(200, R"({"ok":true,"revision":1})");
  EXPECT_EQ(sync->get_status(), "Cloud save: backed up");

  // Without a save file on the device the first backup waits: nothing is sent.
  ASSERT_EQ(h.tree.user_files().remove(SAVE), Error::ok);
  ASSERT_TRUE(step_until_call(61));
  ASSERT_EQ(last_call().call.url, "https://site.test/api/games/save/download");
  answer(200, NO_SAVE);
  EXPECT_EQ(sync->get_status(), "Cloud save: first backup pending");
  // The client knows the cloud is empty, yet with no file there is nothing to put in a bundle, so
  // ten seconds pass without a call.
  EXPECT_FALSE(step_until_call(10));
}

// Two account clients share one cloud save client. The one configured last decides identity, token
// and client version, while the earlier one can still be heard signing out.
TEST_F(CloudSync, TheAccountClientConfiguredLastIsTheOneFollowed) {
  auto* lobby = h.tree.root()->emplace_child<HandLinkedAccount>("LobbyAccount");
  lobby->configure({{"api_base_url", std::string(BASE)},
                    {"game_key", "ravelmoor"},
                    {"client_version", "0.2.0"}});
  h.step(0);
  // The second account client attaches to the existing cloud save client instead of making
  // another.
  EXPECT_EQ(h.tree.root()->get_node(QuovaCloudSaveClient::NODE_NAME), sync);
  EXPECT_EQ(sync->account(), lobby);

  // The first client stays connected: its sign-out is heard at once, before the grace ends.
  account->unlink_local();
  h.step(0);
  EXPECT_EQ(sync->owner(), "guest");
  EXPECT_EQ(sync->get_status(), "Device save · sign in for cloud backup");
  // But the identity is the followed client's: the first one's sign-in sends nothing.
  account->sign_in({{"id", 7}});
  // Six seconds give several scans the chance to pick up the wrong client's account before the
  // owner is checked.
  h.step_seconds(6, 0.25);
  EXPECT_EQ(sync->owner(), "guest");
  EXPECT_TRUE(http->calls().empty());

  // A token of its own lets the header below show which client's sign-in was used.
  lobby->sign_in({{"id", 8}}, "tok-lobby");
  h.step(0);
  EXPECT_EQ(sync->owner(), "8");
  ASSERT_TRUE(in_flight());
  EXPECT_TRUE(has_header(last_call(), "Authorization: Bearer tok-lobby"));
  EXPECT_EQ(last_body()["client_version"], "0.2.0");
  EXPECT_EQ(last_body()["expected_account_id"], 8);
  answer(200, NO_SAVE);
  ASSERT_EQ(sync->get_status(), "Cloud save: ready");
  sync->open_dialog();
  EXPECT_EQ(dialog_buttons(), std::vector<std::string>{"Close"}) << "the followed client is linked";
  press("Close");

  // The first client signing out again changes nothing while the followed one is linked.
  int64_t generation = sync->generation();
  std::size_t calls = http->calls().size();
  account->unlink_local();
  h.step(0);
  EXPECT_EQ(sync->owner(), "8");
  EXPECT_EQ(sync->generation(), generation);
  EXPECT_EQ(http->calls().size(), calls);
  EXPECT_EQ(sync->get_status(), "Cloud save: ready");

  // Configured again, the first client is followed again.
  account->configure(Json::object());
  h.step(0);
  EXPECT_EQ(sync->account(), account);
  EXPECT_EQ(sync->owner(), "guest");
}

}  // namespace
}  // namespace cloud_test
