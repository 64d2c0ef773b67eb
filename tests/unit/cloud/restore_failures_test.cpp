// What a restore or a "keep this device save" that cannot finish leaves behind: the player is
// told why, the choice stays open, and neither the device's files nor the cloud copy are lost.
// Writes are made to fail by putting a folder where a file has to go.
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "cloud_client_rig.h"
#include "platform/core/crypto.h"
#include "sdk/quova_cloud_save_bundle.h"
#include "sdk/quova_cloud_save_store.h"

namespace cloud_test {
namespace {

using Store = QuovaCloudSaveStore;

const std::string DEVICE = "{\"day\":1,\"note\":\"caf\xC3\xA9\"}\n";
const std::string CLOUD = R"({"day":5})";

class CloudFailure : public CloudClientTest {
 public:
  UserFiles& files() { return h.tree.user_files(); }
  Node* main_scene() { return h.tree.current_scene(); }
  void put(std::string_view path, const std::string& bytes) {
    ASSERT_EQ(files().write(path, bytes), Error::ok);
  }
  void folder_at(std::string_view path) { ASSERT_EQ(files().make_directories(path), Error::ok); }
  // A JSON array of exactly n bytes, so only its size can be wrong with it.
  static std::string json_of_size(int64_t n) {
    return "[" + std::string(static_cast<std::size_t>(n - 3), ' ') + "1]";
  }
  // The index names another account of this website.
  void device_owned_by(const std::string& owner) {
    Json index = {{"owner", owner},
                  {"environment", QuovaCloudSaveBundle::_environment_key(std::string(BASE))},
                  {"game_key", "ravelmoor"},
                  {"schema_version", 1}};
    put("user://vantrel-cloud-cache/ravelmoor/owner.json", json_text(index));
  }
  std::string backup_dir() const {
    return "user://vantrel-cloud-cache/ravelmoor/" + sync->environment_key() + "/backups";
  }
  // The backup with this label, if it were written now, cannot be: a folder is where its
  // temporary copy goes. Nothing may step the clock between this and the press.
  void block_backup(std::string_view label) {
    folder_at(backup_dir() + "/" + sync->disk_owner() + "_" +
              std::to_string(h.clock.unix_seconds()) + "_" + std::to_string(h.clock.ticks_msec()) +
              "_" + std::string(label) + ".json.tmp");
  }
  void block_index() { folder_at("user://vantrel-cloud-cache/ravelmoor/owner.json.tmp"); }
  // The one backup with this label; null when there is none.
  Json backup(std::string_view label) {
    Json found;
    for (const auto& [path, text] : user_folder(backup_dir())) {
      if (!path.ends_with("_" + std::string(label) + ".json")) continue;
      EXPECT_TRUE(found.is_null()) << "two backups " << label;
      found = parse_json_object(text).value_or(Json());
    }
    return found;
  }

  // Signs in as account 7 and takes the cloud's answer, which leaves a choice open in the dialog.
  void arrive_at_choice(const std::string& cloud_answer, const std::string& choice) {
    sign_in(7);
    answer(200, cloud_answer);
    ASSERT_EQ(sync->choice(), choice);
    sync->open_dialog();
    ASSERT_TRUE(sync->dialog_visible());
  }

  // What the player and the folder show before the press, to hold the result against.
  struct Before {
    std::map<std::string, std::string> folder;
    std::string dialog_text;
    std::vector<std::string> buttons;
    std::string choice;
    std::string disk_owner;
    Json remote;
    std::size_t calls = 0;
  };
  Before take_before() {
    return {user_folder(),       overlay->dialog()->text(), dialog_buttons(),
            sync->choice(),      sync->disk_owner(),        sync->remote(),
            http->calls().size()};
  }

  // The status is shown; the dialog still offers the same choice; the cloud copy was neither
  // replaced nor forgotten.
  void expect_told_and_choice_kept(const Before& before, const std::string& status) {
    EXPECT_EQ(sync->get_status(), status);
    EXPECT_EQ(overlay->button()->tooltip_text(), status);
    EXPECT_EQ(overlay->button()->text(), "Cloud: choose");
    EXPECT_TRUE(sync->dialog_visible());
    EXPECT_EQ(overlay->dialog()->text(), before.dialog_text);
    EXPECT_EQ(dialog_buttons(), before.buttons);
    EXPECT_EQ(sync->choice(), before.choice);
    EXPECT_EQ(sync->disk_owner(), before.disk_owner);
    EXPECT_FALSE(sync->reloading());
    EXPECT_EQ(http->calls().size(), before.calls) << "nothing went out to replace the cloud copy";
    EXPECT_TRUE(sync->holds_remote());
    EXPECT_TRUE(sync->remote() == before.remote) << "the cloud copy is still held";
  }
  // Every file the folder held before is still there with the same bytes (new backups may join).
  void expect_folder_kept(const Before& before) {
    std::map<std::string, std::string> after = user_folder();
    for (const auto& [path, bytes] : before.folder) {
      auto it = after.find(path);
      if (it == after.end()) {
        ADD_FAILURE() << path << " is gone";
      } else {
        EXPECT_TRUE(it->second == bytes) << path << " changed";
      }
    }
  }
};

// ---- a restore refused before anything is replaced ----

struct Refusal {
  const char* name;
  std::function<void(CloudFailure&)> device;  // before signing in
  const char* choice;
  std::function<void(CloudFailure&)> block;  // at the choice, just before the press
  const char* status;
};

void PrintTo(const Refusal& c, std::ostream* os) {
  *os << c.name;
}

class RestoreRefusal : public CloudFailure, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RestoreRefusal, ChangesNoFileAndLeavesTheChoiceOpen) {
  const Refusal& c = GetParam();
  c.device(*this);
  arrive_at_choice(answer_with_save(CLOUD, 2), c.choice);
  c.block(*this);
  const bool paused = h.tree.is_paused();
  EXPECT_EQ(paused, sync->ownership_paused());
  Before before = take_before();

  press("Use cloud & reload");
  expect_told_and_choice_kept(before, c.status);
  expect_folder_kept(before);
  EXPECT_EQ(h.tree.is_paused(), paused) << "the ownership pause alone decides";
  h.step(0);
  EXPECT_EQ(scene_starts, 1) << "no reload is asked for";
}

INSTANTIATE_TEST_SUITE_P(
    CloudRestore, RestoreRefusal,
    ::testing::Values(
        Refusal{"ADeviceFileTooLargeToPreserve",
                [](CloudFailure& t) { t.put(SAVE, t.json_of_size(Store::RAW_FILE_LIMIT + 1)); },
                "recover", [](CloudFailure&) {},
                "Could not preserve a device file · save not changed"},
        Refusal{"AFolderInTheSavesPlace", [](CloudFailure& t) { t.folder_at(SAVE); }, "recover",
                [](CloudFailure&) {}, "Could not preserve a device file · save not changed"},
        Refusal{"TheDeviceCopysBackup", [](CloudFailure& t) { t.put(SAVE, DEVICE); }, "conflict",
                [](CloudFailure& t) { t.block_backup(Store::BEFORE_RESTORE); },
                "Could not preserve the device copy · save not changed"},
        Refusal{"TheCloudCopysBackup", [](CloudFailure& t) { t.put(SAVE, DEVICE); }, "conflict",
                [](CloudFailure& t) { t.block_backup(Store::CHOSEN_CLOUD); },
                "Could not preserve the cloud copy · save not changed"},
        Refusal{"TheCloudCopysBackupWhilePausedForOwnership",
                [](CloudFailure& t) {
                  t.put(SAVE, DEVICE);
                  t.device_owned_by("42");
                },
                "switch_cloud", [](CloudFailure& t) { t.block_backup(Store::CHOSEN_CLOUD); },
                "Could not preserve the cloud copy · save not changed"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// ---- a commit that fails after both copies were backed up ----

struct CommitFailure {
  const char* name;
  std::function<void(CloudFailure&)> block;
  const char* status;
  bool device_written_back;
};

void PrintTo(const CommitFailure& c, std::ostream* os) {
  *os << c.name;
}

class RestoreCommitFailure : public CloudFailure,
                             public ::testing::WithParamInterface<CommitFailure> {};

TEST_P(RestoreCommitFailure, KeepsBothCopiesAndStillReloads) {
  const CommitFailure& c = GetParam();
  put(SAVE, DEVICE);
  arrive_at_choice(answer_with_save(CLOUD, 2), "conflict");
  c.block(*this);
  Before before = take_before();

  press("Use cloud & reload");
  expect_told_and_choice_kept(before, c.status);
  EXPECT_FALSE(h.tree.is_paused());
  // The device's earlier bytes are in its backup whatever the device now holds, and the cloud
  // copy is in its own.
  Json device_backup = backup(Store::BEFORE_RESTORE);
  ASSERT_TRUE(device_backup.is_object());
  EXPECT_EQ(crypto::base64_decode(json_string(device_backup["files"], std::string(SAVE))),
            std::optional<std::string>(DEVICE));
  EXPECT_EQ(backup(Store::CHOSEN_CLOUD), bundle_of(CLOUD));
  if (c.device_written_back) {
    EXPECT_EQ(save_text(), DEVICE);
  } else {
    before.folder.erase(std::string(SAVE));  // taken by something else
  }
  expect_folder_kept(before);
  EXPECT_FALSE(files().exists(std::string(SAVE) + std::string(Store::STAGING_SUFFIX)));
  h.step(0);
  EXPECT_EQ(scene_starts, 2) << "the reload asked for still happens";
}

INSTANTIATE_TEST_SUITE_P(
    CloudRestore, RestoreCommitFailure,
    ::testing::Values(
        CommitFailure{"TheNewTextCannotBeStaged",
                      [](CloudFailure& t) {
                        t.folder_at(std::string(SAVE) + std::string(Store::STAGING_SUFFIX));
                      },
                      "Storage write failed · original device copy restored", true},
        // Something takes the save's place once both copies are backed up: the new text cannot
        // go there, nor can the old one come back.
        CommitFailure{
            "TheSavesPlaceIsTakenMeanwhile",
            [](CloudFailure& t) {
              t.main_scene()->register_method("_cloud_save_prepare_restore", [&t](const Json&) {
                EXPECT_EQ(t.files().remove(SAVE), Error::ok);
                t.put(std::string(SAVE) + "/in-the-way", "x");
                return Json();
              });
            },
            "Storage recovery needed · original copy preserved in device backups", false}),
    [](const ::testing::TestParamInfo<CommitFailure>& info) {
      return std::string(info.param.name);
    });

// ---- "keep this device save" that cannot keep both copies ----

struct KeepFailure {
  const char* name;
  bool cloud_has_save;  // a conflict; otherwise the account's empty cloud is claimed
  std::function<void(CloudFailure&)> block;
  const char* status;
};

void PrintTo(const KeepFailure& c, std::ostream* os) {
  *os << c.name;
}

class KeepDeviceFailure : public CloudFailure, public ::testing::WithParamInterface<KeepFailure> {};

TEST_P(KeepDeviceFailure, SendsNothingAndChangesNoFile) {
  const KeepFailure& c = GetParam();
  put(SAVE, DEVICE);
  arrive_at_choice(c.cloud_has_save ? answer_with_save(CLOUD, 2) : NO_SAVE,
                   c.cloud_has_save ? "conflict" : "claim_guest");
  c.block(*this);
  Before before = take_before();

  press("Keep this device save");
  expect_told_and_choice_kept(before, c.status);
  expect_folder_kept(before);
  EXPECT_FALSE(sync->initialized());
  EXPECT_FALSE(h.tree.is_paused());
}

INSTANTIATE_TEST_SUITE_P(
    CloudKeepDevice, KeepDeviceFailure,
    ::testing::Values(KeepFailure{"TheDeviceSaveGrewTooLarge", true,
                                  [](CloudFailure& t) {
                                    t.put(SAVE,
                                          t.json_of_size(QuovaCloudSaveBundle::MAX_BYTES + 1));
                                  },
                                  "Could not preserve the device copy · no cloud changes made"},
                      KeepFailure{"TheDeviceCopysBackup", true,
                                  [](CloudFailure& t) { t.block_backup(Store::DEVICE_CHOICE); },
                                  "Could not preserve the device copy · no cloud changes made"},
                      KeepFailure{"TheCloudCopysBackup", true,
                                  [](CloudFailure& t) { t.block_backup(Store::CLOUD_CHOICE); },
                                  "Could not preserve the cloud copy · no cloud changes made"},
                      KeepFailure{"TheEmptyCloudCopysBackup", false,
                                  [](CloudFailure& t) { t.block_backup(Store::CLOUD_CHOICE); },
                                  "Could not preserve the cloud copy · no cloud changes made"},
                      KeepFailure{"TheOwnerCannotBeRecorded", false,
                                  [](CloudFailure& t) { t.block_index(); },
                                  "Device storage is full · cloud changes paused"}),
    [](const ::testing::TestParamInfo<KeepFailure>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cloud_test
