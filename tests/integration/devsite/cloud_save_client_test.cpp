// The cloud save synchroniser, its dialog and the restore against the stand-in website over real
// HTTP, with one or two devices linked to accounts through the real pairing calls.
#include "cloud_save_rig.h"
#include "platform/core/crypto.h"

namespace devsite_test {
namespace {

class CloudSaveClient : public Devsite {
 protected:
  std::unique_ptr<CloudDevice> device() { return std::make_unique<CloudDevice>(*this, http); }
  // The cloud's copy of the save text; "<none>" without a save.
  std::string cloud_text(const Player& p) {
    Answer a = post("/api/games/save/download", {{"game_key", GAME}}, p.token);
    EXPECT_EQ(a.status, 200) << a.text;
    if (!json_bool(a.body, "has_save")) return "<none>";
    return json_string(json_object(json_object(a.body, "save"), "files"), SAVE);
  }
  int64_t cloud_revision(const Player& p) {
    return json_int(post("/api/games/save/download", {{"game_key", GAME}}, p.token).body,
                    "revision", -1);
  }
  // Another device's upload, made straight to the site.
  void upload_elsewhere(const Player& p, const std::string& text) {
    Json body = {{"game_key", GAME},
                 {"known_revision", cloud_revision(p)},
                 {"client_saved_unix", 1800000000},
                 {"save", bundle_of(text)},
                 {"expected_account_id", p.id}};
    Answer a = post("/api/games/save/upload", body, p.token);
    ASSERT_EQ(a.status, 200) << a.text;
  }
  void fault(const std::string& path, Json fault) {
    fault["path"] = path;
    Answer a = post("/dev/faults", fault);
    ASSERT_EQ(a.status, 200) << a.text;
  }
  void clear_faults() { ASSERT_EQ(post("/dev/faults/clear", Json::object()).status, 200); }

  // A linked device whose save "text" is backed up and agreed with the cloud.
  std::unique_ptr<CloudDevice> synced_device(const std::string& user, const std::string& text,
                                             Player& player) {
    auto d = device();
    player = d->link(user);
    EXPECT_EQ(d->sync->get_status(), "Cloud save: ready");
    d->write_save(text);
    d->advance(5);
    EXPECT_EQ(d->sync->get_status(), "Cloud save: backed up");
    EXPECT_EQ(cloud_text(player), text);
    return d;
  }

  std::shared_ptr<HttpTransport> http{make_curl_http_transport()};
};

const std::string DAY1 = R"({"day":1,"crowns":10})";
const std::string DAY2 = R"({"day":2,"crowns":24})";
const std::string DAY3 = R"({"day":3,"crowns":31})";

TEST_F(CloudSaveClient, AFreshDeviceIsReadyAfterLinkingAndUploadsItsFirstSave) {
  auto d = device();
  EXPECT_EQ(d->sync->get_status(), "Cloud save: checking account");
  EXPECT_EQ(d->overlay->button()->text(), "Cloud save");
  // Neither linked nor signed out: a guest only after the grace.
  d->advance(4.25);
  EXPECT_EQ(d->sync->owner(), "");
  EXPECT_EQ(d->sync->get_status(), "Cloud save: checking account");
  d->advance(1.5);  // the next scan after the grace
  EXPECT_EQ(d->sync->get_status(), "Device save · sign in for cloud backup");
  EXPECT_EQ(d->overlay->button()->text(), "Cloud: sign in");

  Player p = d->link("ada");
  EXPECT_EQ(d->sync->get_status(), "Cloud save: ready");
  EXPECT_EQ(d->sync->disk_owner(), std::to_string(p.id));
  Json index = parse_json_object(
                   d->files().read("user://vantrel-cloud-cache/ravelmoor/owner.json").value_or(""))
                   .value_or(Json());
  EXPECT_EQ(index["owner"], std::to_string(p.id));

  d->write_save(DAY1);
  d->advance(5);
  EXPECT_EQ(cloud_text(p), DAY1);
  EXPECT_EQ(cloud_revision(p), 1);
  EXPECT_EQ(d->sync->revision(), 1);
  EXPECT_EQ(d->sync->get_status(), "Cloud save: backed up");
  EXPECT_EQ(d->overlay->button()->text(), "Cloud: saved");
  EXPECT_EQ(d->overlay->button()->tooltip_text(), "Cloud save: backed up");
  Json state = parse_json_object(d->files()
                                     .read("user://vantrel-cloud-cache/ravelmoor/" +
                                           d->sync->environment_key() + "/accounts/" +
                                           std::to_string(p.id) + ".json")
                                     .value_or(""))
                   .value_or(Json());
  EXPECT_EQ(json_int(state, "revision"), 1);
  EXPECT_EQ(json_string(state, "synced_hash"), d->sync->synced_hash());
  EXPECT_EQ(d->scene->started, 1);
}

TEST_F(CloudSaveClient, GuestProgressIsKeptAsTheAccountSaveWhenThePlayerSaysSo) {
  auto d = device();
  d->write_save(DAY1);
  Player p = d->link("bea");
  EXPECT_EQ(d->sync->choice(), "claim_guest");
  EXPECT_EQ(d->sync->get_status(), "Cloud save: choose a starting save");
  EXPECT_TRUE(d->sync->dialog_visible()) << "opens by itself";
  EXPECT_EQ(d->overlay->dialog()->text(),
            "This account has no cloud save yet. Keep this device's guest progress as your "
            "account save? A separate guest backup is kept first.");
  EXPECT_EQ(d->dialog_buttons(), (std::vector<std::string>{"Keep this device save", "Later"}));
  EXPECT_EQ(d->overlay->button()->text(), "Cloud: choose");
  // Nothing goes up while the choice waits.
  d->advance(20);
  EXPECT_EQ(cloud_text(p), "<none>");

  d->press("Keep this device save");
  d->settle();
  EXPECT_FALSE(d->sync->dialog_visible());
  EXPECT_EQ(cloud_text(p), DAY1);
  EXPECT_EQ(d->save_text(), DAY1);
  EXPECT_EQ(d->sync->get_status(), "Cloud save: backed up");
  EXPECT_EQ(d->backup("device_choice")["files"][std::string(SAVE)], DAY1);
  EXPECT_EQ(d->backup("cloud_choice")["files"], Json::object()) << "the empty cloud bundle";
}

TEST_F(CloudSaveClient, UploadsWaitForQuietFilesOrAtMostFifteenSeconds) {
  Player p;
  auto d = synced_device("cyd", DAY1, p);

  // When each upload went out, by the clock of the frame that sent it.
  int64_t sent = -1;
  d->sync->status_changed.connect([&](const std::string& status) {
    if (status == "Cloud save: backing up") sent = d->now_ms();
  });

  // Written once: up at the first scan 3 s after the scan that saw it.
  d->write_save(DAY2);
  int64_t seen = d->sync->next_scan_ms();
  for (int i = 0; i < 40 && sent < 0; ++i) {
    d->harness.step(0.25);
    d->settle();
  }
  EXPECT_EQ(sent, seen + 3000);
  EXPECT_EQ(cloud_text(p), DAY2);

  // Rewritten every second: up at the scan 15 s after the one that saw the first change,
  // though the files were never quiet for 3 s.
  sent = -1;
  seen = -1;
  for (int second = 0; second < 20 && sent < 0; ++second) {
    d->write_save(R"({"day":4,"tick":)" + std::to_string(second) + "}");
    if (seen < 0) seen = d->sync->next_scan_ms();
    for (int i = 0; i < 4 && sent < 0; ++i) {
      d->harness.step(0.25);
      d->settle();
    }
  }
  EXPECT_EQ(sent, seen + 15000);
  EXPECT_EQ(cloud_revision(p), 3);
}

TEST_F(CloudSaveClient, ASaveThatNeverExistsIsNeverUploaded) {
  auto d = device();
  Player p = d->link("dee");
  d->advance(130);
  EXPECT_EQ(cloud_text(p), "<none>");
  EXPECT_FALSE(d->has_save());
}

// Two devices of one account, both agreeing on DAY1 at revision 1.
class TwoDevices : public CloudSaveClient {
 protected:
  void SetUp() override {
    CloudSaveClient::SetUp();
    a = synced_device("eve", DAY1, player);
    b = device();
    ASSERT_EQ(b->link("eve").id, player.id);
    // A fresh device of an account with a cloud save has nothing of its own to keep: it
    // loads the account's progress, with no choice and no upload over it.
    EXPECT_TRUE(b->sync->choice().empty());
    EXPECT_FALSE(b->sync->dialog_visible());
    b->harness.step(0);  // the reload happens at the end of the frame
    EXPECT_EQ(b->save_text(), DAY1);
    EXPECT_EQ(b->sync->get_status(), "Cloud save loaded");
    EXPECT_EQ(b->scene->started, 2);
    EXPECT_EQ(b->sync->revision(), 1);
  }

  Player player;
  std::unique_ptr<CloudDevice> a;
  std::unique_ptr<CloudDevice> b;
};

TEST_F(TwoDevices, ANewerUploadElsewhereBecomesAChoiceNotAReplacement) {
  b->write_save(DAY2);
  b->advance(5);
  ASSERT_EQ(cloud_text(player), DAY2);

  // A is unchanged; its next check finds the cloud moved on and asks.
  a->sync->sync_now();
  a->advance(1);
  EXPECT_EQ(a->sync->choice(), "conflict");
  EXPECT_EQ(a->sync->get_status(), "Cloud save: choose which progress to keep");
  EXPECT_EQ(a->save_text(), DAY1);
  a->open_dialog();
  EXPECT_EQ(a->overlay->dialog()->text(),
            "Your device and cloud contain different progress. Choose one complete save. Cloud "
            "ends the current run and reloads the game; Device replaces the cloud copy. Both "
            "copies are backed up first.");
  EXPECT_EQ(a->dialog_buttons(),
            (std::vector<std::string>{"Use cloud & reload", "Keep this device save", "Later"}));
  a->press("Later");
  EXPECT_FALSE(a->sync->dialog_visible());
  a->advance(90);
  EXPECT_EQ(a->save_text(), DAY1);
  EXPECT_EQ(cloud_text(player), DAY2);
}

TEST_F(TwoDevices, KeepDeviceReplacesTheCloudCopyWithBothBackedUp) {
  b->write_save(DAY2);
  b->advance(5);
  // A changed too: its upload meets the newer revision and is answered with a conflict.
  a->write_save(DAY3);
  a->advance(5);
  EXPECT_EQ(a->sync->choice(), "conflict");
  EXPECT_EQ(a->sync->remote()["files"][std::string(SAVE)], DAY2);
  EXPECT_EQ(cloud_text(player), DAY2);

  a->open_dialog();
  a->press("Keep this device save");
  a->settle();
  EXPECT_EQ(a->save_text(), DAY3);
  EXPECT_EQ(cloud_text(player), DAY3);
  EXPECT_EQ(cloud_revision(player), 3);
  EXPECT_EQ(a->backup("device_choice")["files"][std::string(SAVE)], DAY3);
  EXPECT_EQ(a->backup("cloud_choice")["files"][std::string(SAVE)], DAY2);
  EXPECT_EQ(a->scene->started, 1) << "keeping the device save reloads nothing";

  // B, unchanged since its upload, is asked in its turn.
  b->sync->sync_now();
  b->advance(1);
  EXPECT_EQ(b->sync->choice(), "conflict");
  EXPECT_EQ(b->save_text(), DAY2);
}

TEST_F(TwoDevices, UseCloudReplacesTheDeviceSaveAndReloadsTheGame) {
  b->write_save(DAY2);
  b->advance(5);
  a->sync->sync_now();
  a->advance(1);
  ASSERT_EQ(a->sync->choice(), "conflict");

  a->open_dialog();
  a->press("Use cloud & reload");
  EXPECT_EQ(a->save_text(), DAY2) << "in place before the new scene starts";
  a->harness.step(0);
  EXPECT_EQ(a->scene->started, 2);
  EXPECT_EQ(a->sync->get_status(), "Cloud save loaded");
  EXPECT_FALSE(a->sync->dialog_visible());
  EXPECT_EQ(cloud_text(player), DAY2);
  EXPECT_EQ(a->sync->revision(), 2);
  Json before = a->backup("before_restore");
  EXPECT_EQ(crypto::base64_decode(json_string(before["files"], SAVE)).value_or(""), DAY1);
  EXPECT_EQ(a->backup("chosen_cloud")["files"][std::string(SAVE)], DAY2);

  // Agreed from here on: the next check finds nothing to do.
  a->advance(61);
  EXPECT_EQ(a->sync->get_status(), "Cloud save: up to date");
  EXPECT_EQ(a->overlay->button()->text(), "Cloud: saved");
}

TEST_F(TwoDevices, ARestoreFailingMidwayPutsTheExactEarlierFileBack) {
  b->write_save(DAY2);
  b->advance(5);
  const std::string earlier = "{\"day\":1,\n \"note\":\"caf\xc3\xa9\"}\n";
  a->write_save(earlier);
  a->advance(5);
  ASSERT_EQ(a->sync->choice(), "conflict");

  // The staged copy cannot be written: a folder is in its way.
  ASSERT_EQ(a->files().make_directories("user://ravelmoor_save.json.vantrel-restore"), Error::ok);
  a->open_dialog();
  a->press("Use cloud & reload");
  EXPECT_EQ(a->sync->get_status(), "Storage write failed · original device copy restored");
  EXPECT_EQ(a->save_text(), earlier);
  a->harness.step(0);
  EXPECT_EQ(a->scene->started, 2) << "the game reloads with the files written back";
  EXPECT_FALSE(a->harness.tree.is_paused());
  EXPECT_EQ(a->sync->choice(), "conflict") << "still the player's to decide";
  EXPECT_EQ(cloud_text(player), DAY2);

  std::error_code removed;
  std::filesystem::remove(
      a->files().resolve("user://ravelmoor_save.json.vantrel-restore").value_or(""), removed);
  ASSERT_FALSE(removed);
  a->open_dialog();
  a->press("Use cloud & reload");
  a->harness.step(0);
  EXPECT_EQ(a->save_text(), DAY2);
  EXPECT_EQ(a->sync->get_status(), "Cloud save loaded");
}

TEST_F(CloudSaveClient, AnotherAccountsProgressPausesPlayUntilThePlayerDecides) {
  Player ada;
  auto d = synced_device("ada", DAY1, ada);
  const std::string ada_token = d->account->access_token;

  // Signed out with ada's progress on the device.
  d->account->unlink_local();
  d->harness.step(0);
  EXPECT_EQ(d->sync->owner(), "guest");
  EXPECT_EQ(d->sync->choice(), "switch_guest");
  EXPECT_EQ(d->sync->get_status(), "Device save belongs to another account");
  EXPECT_TRUE(d->harness.tree.is_paused());
  EXPECT_TRUE(d->sync->dialog_visible());
  EXPECT_EQ(d->overlay->dialog()->text(),
            "You are signed out. Start a fresh guest save to play without changing the previous "
            "account's progress. Its device copy will be backed up separately.\n\nPlay is paused "
            "until the correct save is loaded.");
  EXPECT_EQ(d->dialog_buttons(),
            (std::vector<std::string>{"Start a fresh save", "Later", "Link VANTREL account"}));
  int frames = d->scene->frames;
  d->advance(10);
  EXPECT_EQ(d->scene->frames, frames) << "the game does not run while paused";
  EXPECT_EQ(d->save_text(), DAY1);

  // Bob signs in on this device: still another account's progress, and bob has no save.
  Player bob = d->link("bob");
  EXPECT_EQ(d->sync->choice(), "switch_empty");
  EXPECT_TRUE(d->harness.tree.is_paused());
  EXPECT_TRUE(d->sync->dialog_visible());
  EXPECT_EQ(d->dialog_buttons(), (std::vector<std::string>{"Start a fresh save", "Later"}));
  d->press("Start a fresh save");
  d->harness.step(0);
  EXPECT_FALSE(d->has_save());
  EXPECT_FALSE(d->harness.tree.is_paused());
  EXPECT_EQ(d->sync->disk_owner(), std::to_string(bob.id));
  EXPECT_EQ(d->sync->get_status(), "Cloud save loaded");
  EXPECT_EQ(d->scene->started, 2);
  // Ada's progress: in her cloud and in the device's backups.
  EXPECT_EQ(post("/api/games/save/download", {{"game_key", GAME}}, ada_token).body["save"],
            bundle_of(DAY1));
  EXPECT_EQ(cloud_text(bob), "<none>");

  // Bob plays; then ada signs in again: her cloud save is offered, nothing else.
  d->write_save(DAY2);
  d->advance(5);
  ASSERT_EQ(cloud_text(bob), DAY2);
  d->account->unlink_local();
  d->harness.step(0);
  ASSERT_EQ(d->sync->choice(), "switch_guest");
  d->press("Later");
  d->link("ada");
  EXPECT_EQ(d->sync->choice(), "switch_cloud");
  EXPECT_TRUE(d->harness.tree.is_paused());
  EXPECT_EQ(d->dialog_buttons(), (std::vector<std::string>{"Use cloud & reload", "Later"}));
  EXPECT_EQ(d->overlay->dialog()->text(),
            "This device contains another account's progress. Load this account's cloud save "
            "to continue. The device copy will be backed up separately.\n\nPlay is paused until "
            "the correct save is loaded.");
  d->press("Use cloud & reload");
  d->harness.step(0);
  EXPECT_EQ(d->save_text(), DAY1);
  EXPECT_FALSE(d->harness.tree.is_paused());
  EXPECT_EQ(cloud_text(bob), DAY2);
}

// ---- the fault matrix ----

struct FaultKind {
  std::string name;
  Json fault;
  std::string status;  // what the player reads after it
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FaultKind& kind, std::ostream* out) {
  *out << kind.name;
}

std::vector<FaultKind> fault_kinds() {
  const std::string unavailable = "Cloud unavailable · device save kept";
  return {
      {"server_error", {{"status", 500}}, unavailable},
      {"other_account",
       {{"status", 403}, {"body", {{"ok", false}, {"error", "This is another account's save."}}}},
       "Cloud save needs your account connection"},
      {"conflict_without_save", {{"status", 409}}, ""},
      {"not_json", {{"status", 200}, {"body", "<html>maintenance</html>"}}, unavailable},
      // Twice: the HTTP client sends a call again once when a kept-alive connection drops it.
      {"dropped", {{"drop", true}, {"count", 2}}, unavailable},
      // Longer than the request's 18 s time-out on the manual clock; the real answer comes late.
      {"long_delay", {{"delay_ms", 1500}}, unavailable},
  };
}

class CloudSaveFaults : public CloudSaveClient, public ::testing::WithParamInterface<FaultKind> {
 protected:
  // Steps until the synchroniser sends its next call, then lets that call meet the fault: a
  // delayed one runs out on the manual clock before the site answers.
  void run_into_fault(CloudDevice& d, double max_seconds) {
    int64_t sent = d.sync->requests_sent();
    for (int i = 0; i < static_cast<int>(max_seconds * 4) && d.sync->requests_sent() == sent; ++i) {
      d.harness.step(0.25);
    }
    ASSERT_GT(d.sync->requests_sent(), sent) << "no call was sent";
    if (GetParam().name == "long_delay") d.harness.step(19.0);
    d.settle();
  }
  void expect_failure_status(CloudDevice& d, const std::string& operation) {
    const FaultKind& kind = GetParam();
    if (kind.name == "conflict_without_save" && operation == "upload") return;
    EXPECT_EQ(d.sync->get_status(),
              kind.status.empty() ? "Cloud unavailable · device save kept" : kind.status);
    EXPECT_FALSE(d.sync->initialized());
  }
  // The failure's wait runs out, and the devices settle with the site working again.
  void recover(CloudDevice& d) {
    clear_faults();
    d.advance(65, 1.0);
  }
};

TEST_P(CloudSaveFaults, AtTheDownloadNothingIsLost) {
  Player p;
  auto d = synced_device("fay", DAY1, p);
  fault("/api/games/save/download", GetParam().fault);
  d->sync->sync_now();
  run_into_fault(*d, 1);
  expect_failure_status(*d, "download");
  EXPECT_EQ(d->save_text(), DAY1);
  EXPECT_EQ(cloud_text(p), DAY1);
  EXPECT_TRUE(d->account->is_linked()) << "only a 401 drops the link";
  recover(*d);
  EXPECT_EQ(d->sync->get_status(), "Cloud save: up to date");
  EXPECT_EQ(d->save_text(), DAY1);
  EXPECT_EQ(d->sync->failures(), 0);
}

TEST_P(CloudSaveFaults, AtTheUploadNothingIsLost) {
  Player p;
  auto d = synced_device("gil", DAY1, p);
  fault("/api/games/save/upload", GetParam().fault);
  d->write_save(DAY2);
  run_into_fault(*d, 5);
  expect_failure_status(*d, "upload");
  EXPECT_EQ(d->save_text(), DAY2);
  // A late answer may still have been applied by the site: then the cloud holds the new save.
  std::string cloud = cloud_text(p);
  EXPECT_TRUE(cloud == DAY1 || (GetParam().name == "long_delay" && cloud == DAY2)) << cloud;
  recover(*d);
  EXPECT_EQ(d->save_text(), DAY2);
  EXPECT_EQ(cloud_text(p), DAY2);
  EXPECT_TRUE(d->sync->choice().empty());
}

TEST_P(CloudSaveFaults, AtTheMinutelyCheckNothingIsLost) {
  Player p;
  auto d = synced_device("hal", DAY1, p);
  fault("/api/games/save/download", GetParam().fault);
  run_into_fault(*d, 61);
  expect_failure_status(*d, "download");
  EXPECT_EQ(d->save_text(), DAY1);
  EXPECT_EQ(cloud_text(p), DAY1);
  recover(*d);
  EXPECT_EQ(d->sync->get_status(), "Cloud save: up to date");
}

TEST_P(CloudSaveFaults, AtThePlayersChoiceNothingIsLostAndTheChoiceComesBack) {
  Player p;
  auto d = synced_device("ivy", DAY1, p);
  upload_elsewhere(p, DAY2);
  d->sync->sync_now();
  d->advance(1);
  ASSERT_EQ(d->sync->choice(), "conflict");

  fault("/api/games/save/upload", GetParam().fault);
  d->open_dialog();
  int64_t sent = d->sync->requests_sent();
  d->press("Keep this device save");
  EXPECT_EQ(d->sync->requests_sent(), sent + 1) << "the device's copy goes up at once";
  if (GetParam().name == "long_delay") d->harness.step(19.0);
  d->settle();
  expect_failure_status(*d, "upload");
  EXPECT_EQ(d->save_text(), DAY1);
  std::string cloud = cloud_text(p);
  EXPECT_TRUE(cloud == DAY2 || (GetParam().name == "long_delay" && cloud == DAY1)) << cloud;
  EXPECT_EQ(d->backup("cloud_choice")["files"][std::string(SAVE)], DAY2);

  recover(*d);
  EXPECT_EQ(d->save_text(), DAY1);
  if (cloud_text(p) == DAY1) {
    EXPECT_EQ(d->sync->get_status(), "Cloud save: up to date");
  } else {
    // The disagreement is put to the player again, with both copies intact.
    EXPECT_EQ(d->sync->choice(), "conflict");
    EXPECT_EQ(cloud_text(p), DAY2);
  }

  // Then the player takes the cloud's copy after all: a restore with the site failing again.
  if (d->sync->choice() == "conflict") {
    fault("/api/games/save/download", GetParam().fault);
    d->open_dialog();
    d->press("Use cloud & reload");
    d->harness.step(0);
    EXPECT_EQ(d->save_text(), DAY2);
    run_into_fault(*d, 61);
    EXPECT_EQ(d->save_text(), DAY2);
    EXPECT_EQ(cloud_text(p), DAY2);
    recover(*d);
    EXPECT_EQ(d->sync->get_status(), "Cloud save: up to date");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKind, CloudSaveFaults, ::testing::ValuesIn(fault_kinds()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace devsite_test
