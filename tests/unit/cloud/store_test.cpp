/*
 * Checks how the cloud save's store reads and writes the device's files, using a harness's user
 * folder and clock. Save files are read in two forms: a validated text snapshot, and a raw base64
 * capture that also covers backup copies. The capture has to be taken before a commit, because a
 * commit that fails midway leaves its partial result in place and the capture is what puts the old
 * bytes back. The owner index, account states and backups live in a cache folder whose path needs
 * a game key. Failures are staged with real obstacles, such as a folder where a file has to go.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/core/crypto.h"
#include "platform/core/json_full.h"
#include "platform/core/tree_harness.h"
#include "platform/core/user_files.h"
#include "sdk/quova_cloud_save_bundle.h"
#include "sdk/quova_cloud_save_store.h"

namespace {

namespace fs = std::filesystem;
using Bundle = QuovaCloudSaveBundle;
using Store = QuovaCloudSaveStore;

const std::string SAVE = "user://ravelmoor_save.json";
// Sits in a folder of its own, so a commit can be tested with that folder missing. It comes after
// SAVE both in the configured list and alphabetically, and the midway-failure test relies on SAVE
// being replaced first.
const std::string OPTIONS = "user://zz/options.cfg";
const std::string BAK = "user://ravelmoor_save.json.bak";
// Computed with the bundle's own key function, so expected paths and index contents follow it if
// the key's form changes.
const std::string ENV = Bundle::_environment_key("https://site.test");

class CloudStore : public ::testing::Test {
 protected:
  // BAK is registered apart from the two save files: a raw capture includes it and a commit
  // deletes it, but it is no part of what a commit writes. The store was already built from the
  // bundle when this body runs, so it has to see configuration made afterwards.
  CloudStore() {
    bundle.set_game_key("ravelmoor");
    (void)bundle.configure({SAVE, OPTIONS});  // both are safe: tested in the bundle tests
    bundle.configure_backup_paths({BAK});
    store.set_environment_key(ENV);
  }

  UserFiles& files() { return h.tree.user_files(); }
  std::string real(std::string_view path) { return *files().resolve(path); }
  // Writes the file, making its folders.
  void put(std::string_view path, std::string_view bytes) {
    // A failed ASSERT here returns from this helper, not from the calling test, which goes on with
    // the failure recorded.
    ASSERT_EQ(files().write(path, bytes), Error::ok);
  }
  // A file that cannot be read gives a marker text, so a comparison fails with a readable message.
  std::string get(std::string_view path) { return files().read(path).value_or("<none>"); }
  std::vector<std::string> backups() { return files().list(store.backup_dir()).value_or({}); }
  // A JSON array text of exactly n bytes.
  static std::string json_of_size(std::size_t n) { return "[" + std::string(n - 3, ' ') + "1]"; }

  TreeHarness h;
  Bundle bundle;
  // Members are initialised in declaration order, so h and bundle must stay above the store that
  // is built from them.
  Store store{h.tree.user_files(), h.clock, bundle};
};

TEST_F(CloudStore, SnapshotReadsExistingSaveFilesIntoABundle) {
  // No save files is a valid state: the result is the empty bundle with no error, unlike the bare
  // {} that a failed read returns.
  Json empty = store._snapshot();
  EXPECT_EQ(empty, bundle._empty_snapshot());
  EXPECT_EQ(store.read_error(), "");
  // A device without save files hashes like the empty bundle.
  EXPECT_EQ(bundle._snapshot_hash(empty), bundle._snapshot_hash(bundle._empty_snapshot()));

  put(SAVE, R"({"day":4})");
  put(OPTIONS, "[audio]\nvolume=3\n");
  // Not a configured path, so it must not turn up in the snapshot's files.
  put("user://unrelated.json", "{}");
  Json snap = store._snapshot();
  EXPECT_TRUE(bundle._validate_snapshot(snap));
  EXPECT_EQ(snap["files"], (Json{{SAVE, R"({"day":4})"}, {OPTIONS, "[audio]\nvolume=3\n"}}));
}

// Each case spoils one file and expects a bare {} with the matching error, never a partial bundle.
TEST_F(CloudStore, SnapshotReadErrorsLeaveNoBundle) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string_view error;
  };
  // The two size cases sit on either side of the per-file check. At MAX_BYTES + 1 the file is
  // refused as too large; at exactly MAX_BYTES it passes that check but breaks the total limit,
  // which is reported as unreadable.
  const Case cases[] = {
      {"a directory in the file's place",
       [&] { ASSERT_EQ(files().make_directories(SAVE), Error::ok); }, Store::SAVE_BUSY},
      {"longer than MAX_BYTES", [&] { put(SAVE, json_of_size(Bundle::MAX_BYTES + 1)); },
       Store::SAVE_TOO_LARGE},
      {"MAX_BYTES, over the total", [&] { put(SAVE, json_of_size(Bundle::MAX_BYTES)); },
       Store::SAVE_UNREADABLE},
      {"a bare number", [&] { put(SAVE, "12"); }, Store::SAVE_UNREADABLE},
      {"broken JSON", [&] { put(SAVE, R"({"day":)"); }, Store::SAVE_UNREADABLE},
      {"bad settings", [&] { put(OPTIONS, "x = SubResource (1)"); }, Store::SAVE_UNREADABLE},
      {"empty file", [&] { put(SAVE, ""); }, Store::SAVE_UNREADABLE},
  };
  for (const Case& c : cases) {
    // A case may leave a file, a folder or nothing at these paths. remove_all copes with all
    // three, and the error_code overload does not throw.
    std::error_code ec;
    fs::remove_all(real(SAVE), ec);
    fs::remove_all(real(OPTIONS), ec);
    c.arrange();
    EXPECT_EQ(store._snapshot(), Json::object()) << c.what;
    EXPECT_EQ(store.read_error(), c.error) << c.what;
  }
  // The error is cleared by the next good read.
  fs::remove_all(real(SAVE));
  fs::remove_all(real(OPTIONS));
  put(SAVE, "{}");
  EXPECT_TRUE(store._snapshot().is_object());
  EXPECT_EQ(store.read_error(), "");
}

TEST_F(CloudStore, SnapshotTotalLimitAtItsEdge) {
  const std::size_t first = 262144;
  // The two files add up to exactly MAX_TEXT_TOTAL: "a=" is 2 bytes and second - 2 letters follow.
  // One more letter below takes the sum over the limit, though neither file changes in any other
  // way.
  const std::size_t second = Bundle::MAX_TEXT_TOTAL - first;
  put(SAVE, json_of_size(first));
  put(OPTIONS, "a=" + std::string(second - 2, 'b'));
  Json snap = store._snapshot();
  EXPECT_EQ(store.read_error(), "");
  ASSERT_TRUE(snap.contains("files"));
  EXPECT_EQ(snap["files"].size(), 2u);

  put(OPTIONS, "a=" + std::string(second - 1, 'b'));
  EXPECT_EQ(store._snapshot(), Json::object());
  EXPECT_EQ(store.read_error(), Store::SAVE_UNREADABLE);
}

TEST_F(CloudStore, DiskOwnerComesFromTheIndex) {
  EXPECT_EQ(store.load_disk_owner(), "guest");  // no index
  struct Case {
    std::string index;
    std::string owner;
  };
  // An owner from another environment, or from an index that names none, gets a prefix so it
  // cannot be mistaken for the same id here. A guest stays "guest" in any environment, and an
  // owner that is missing or not a string, like the number 7, counts as guest too.
  const Case cases[] = {
      {R"({"owner":"42","environment":")" + ENV + R"("})", "42"},
      {R"({"owner":"42","environment":"0123456789abcdef"})", "other_environment_42"},
      {R"({"owner":"42"})", "other_environment_42"},
      {R"({"owner":"guest","environment":"0123456789abcdef"})", "guest"},
      {R"({"environment":"x"})", "guest"},
      {R"({"owner":7,"environment":")" + ENV + R"("})", "guest"},
      {"not json", "guest"},
      {"[1]", "guest"},
  };
  for (const Case& c : cases) {
    put(store.index_path(), c.index);
    EXPECT_EQ(store.load_disk_owner(), c.owner) << c.index;
    // Loading also updates the remembered owner, so both must agree after each index.
    EXPECT_EQ(store.disk_owner(), c.owner);
  }
  // An index past the store file limit is not read.
  std::string big = R"({"owner":"42","environment":")" + ENV + R"(","pad":")";
  // Pads to the exact limit: the text so far, LIMIT - size - 2 letters, then the 2 closing
  // characters.
  big += std::string(Store::STORE_FILE_LIMIT - big.size() - 2, 'p') + "\"}";
  ASSERT_EQ(big.size(), static_cast<std::size_t>(Store::STORE_FILE_LIMIT));
  put(store.index_path(), big);
  EXPECT_EQ(store.load_disk_owner(), "42");
  // Drops the 2 closing characters and adds 3, one byte past the limit. The JSON is still valid,
  // so size alone turns the owner into guest.
  put(store.index_path(), big.substr(0, big.size() - 2) + "p\"}");
  EXPECT_EQ(store.load_disk_owner(), "guest");
}

TEST_F(CloudStore, SetDiskOwnerWritesTheIndexAtomically) {
  ASSERT_TRUE(store._set_disk_owner("42"));
  EXPECT_EQ(store.index_path(), "user://vantrel-cloud-cache/ravelmoor/owner.json");
  EXPECT_EQ(parse_json(get(store.index_path())), (Json{{"owner", "42"},
                                                       {"environment", ENV},
                                                       {"game_key", "ravelmoor"},
                                                       {"schema_version", 1}}));
  EXPECT_FALSE(files().exists(store.index_path() + ".tmp"));
  EXPECT_EQ(store.disk_owner(), "42");

  // A directory where the temporary file goes: the write fails, the old index stays whole and
  // the disk owner does not change.
  const std::string before = get(store.index_path());
  ASSERT_EQ(files().make_directories(store.index_path() + ".tmp"), Error::ok);
  // The remembered owner may change only once the index is written; otherwise memory and disk
  // would name different owners after a failure.
  EXPECT_FALSE(store._set_disk_owner("guest"));
  EXPECT_EQ(get(store.index_path()), before);
  EXPECT_EQ(store.disk_owner(), "42");
  EXPECT_EQ(store.load_disk_owner(), "42");
}

TEST_F(CloudStore, StoreWritesFailWhenTheirFolderCannotBeMade) {
  // A plain file blocks the root of the cache, so the index, state and backup writes all fail at
  // making their folders.
  put("user://vantrel-cloud-cache", "a file in the folder's place");
  EXPECT_FALSE(store._set_disk_owner("42"));
  EXPECT_EQ(store.disk_owner(), "guest");
  EXPECT_FALSE(store._write_state("42", 3, "abc"));
  EXPECT_FALSE(store._preserve_backup(Store::DEVICE_CHOICE, bundle._empty_snapshot()));
  EXPECT_EQ(get("user://vantrel-cloud-cache"), "a file in the folder's place");
}

TEST_F(CloudStore, AccountStateRoundTripsPerAccountAndEnvironment) {
  EXPECT_EQ(store.read_state("42").revision, 0);
  EXPECT_EQ(store.read_state("42").synced_hash, "");
  ASSERT_TRUE(store._write_state("42", 9, "hash-9"));
  EXPECT_EQ(store.state_path("42"),
            "user://vantrel-cloud-cache/ravelmoor/" + ENV + "/accounts/42.json");
  EXPECT_EQ(
      parse_json(get(store.state_path("42"))),
      (Json{
          {"owner", "42"}, {"game_key", "ravelmoor"}, {"revision", 9}, {"synced_hash", "hash-9"}}));
  EXPECT_EQ(store.read_state("42").revision, 9);
  EXPECT_EQ(store.read_state("42").synced_hash, "hash-9");
  EXPECT_EQ(store.read_state("43").revision, 0);

  // Another environment has its own state.
  store.set_environment_key(Bundle::_environment_key("https://sandbox.site.test"));
  // The environment key is part of the state path, so switching it points at a file that does not
  // exist, which reads as revision 0.
  EXPECT_EQ(store.read_state("42").revision, 0);
  store.set_environment_key(ENV);

  // Guests have none.
  EXPECT_TRUE(store._write_state("guest", 5, "h"));
  EXPECT_TRUE(store._write_state("", 5, "h"));
  EXPECT_FALSE(files().exists(store.state_path("guest")));

  // Put straight on disk to bypass _write_state: a negative revision becomes 0, 7.9 is cut to 7,
  // and a string or a missing value reads as 0.
  const std::pair<const char*, int64_t> reads[] = {
      {R"({"revision":-4})", 0}, {R"({"revision":7.9})", 7}, {R"({"revision":"7"})", 0}, {"{}", 0}};
  for (const auto& [text, revision] : reads) {
    put(store.state_path("42"), text);
    EXPECT_EQ(store.read_state("42").revision, revision) << text;
  }
}

TEST_F(CloudStore, BackupsAreNamedByOwnerTimeAndLabelAndNeverReplaced) {
  h.clock.advance_msec(1234);
  const Json bundle_one = bundle._empty_snapshot();
  ASSERT_TRUE(store._preserve_backup(Store::DEVICE_CHOICE, bundle_one));
  // Same owner, label and clock reading as the backup before it, so the name would collide; the
  // second one gets "_2" instead of replacing the first.
  ASSERT_TRUE(store._preserve_backup(Store::DEVICE_CHOICE, Json{{"second", true}}));
  ASSERT_TRUE(store._set_disk_owner("42"));
  ASSERT_TRUE(store._preserve_backup(Store::CLOUD_CHOICE, bundle_one));
  // Built after the backups were written, which works because the harness clock moves only when
  // told to: the 1234 ms advanced above is the tick part.
  const std::string stamp = std::to_string(h.clock.unix_seconds()) + "_1234";
  EXPECT_EQ(backups(), (std::vector<std::string>{"42_" + stamp + "_cloud_choice.json",
                                                 "guest_" + stamp + "_device_choice.json",
                                                 "guest_" + stamp + "_device_choice_2.json"}));
  EXPECT_EQ(parse_json(get(store.backup_dir() + "/guest_" + stamp + "_device_choice.json")),
            bundle_one);
  EXPECT_EQ(parse_json(get(store.backup_dir() + "/guest_" + stamp + "_device_choice_2.json")),
            (Json{{"second", true}}));
}

TEST_F(CloudStore, RawDeviceFilesPreserveExactBytes) {
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end: 3 raw bytes plus 10 characters make 13.
  const std::string binary("\x00\xFF\x80 not text\n", 13);
  put(SAVE, R"({"day":1})");
  put(BAK, binary);
  Json raw = store._raw_device_files();
  EXPECT_EQ(store.read_error(), "");
  EXPECT_EQ(raw, (Json{{SAVE, crypto::base64_encode(R"({"day":1})")},
                       {BAK, crypto::base64_encode(binary)}}));
  EXPECT_EQ(store.raw_backup(raw), (Json{{"files", raw}, {"game_key", "ravelmoor"}}));

  // At the raw limit it is kept; past it nothing is.
  put(OPTIONS, std::string(Store::RAW_FILE_LIMIT, 'x'));
  EXPECT_EQ(store._raw_device_files().size(), 3u);
  put(OPTIONS, std::string(Store::RAW_FILE_LIMIT + 1, 'x'));
  // One file over the limit empties the whole capture, so a caller cannot take a partial one for a
  // full backup.
  EXPECT_EQ(store._raw_device_files(), Json::object());
  EXPECT_EQ(store.read_error(), Store::PRESERVE_FAILED);

  // Still over the limit, this file would fail the capture by itself and hide the folder case that
  // follows.
  fs::remove(real(OPTIONS));
  ASSERT_EQ(files().make_directories(BAK + "-dir"), Error::ok);
  fs::remove(real(BAK));
  fs::rename(real(BAK + "-dir"), real(BAK));  // a directory where a backup copy was
  EXPECT_EQ(store._raw_device_files(), Json::object());
  EXPECT_EQ(store.read_error(), Store::PRESERVE_FAILED);
}

TEST_F(CloudStore, CommitReplacesSaveFilesAndClearsBackupCopies) {
  put(SAVE, R"({"day":1})");
  put(OPTIONS, "a=1");
  put(BAK, "old copy");
  // The map is the complete wanted state: OPTIONS is configured but not listed, so it is deleted
  // rather than left alone.
  ASSERT_TRUE(store._commit_files(Json{{SAVE, R"({"day":9})"}}));
  EXPECT_EQ(get(SAVE), R"({"day":9})");
  EXPECT_FALSE(files().exists(OPTIONS));  // not in the bundle
  EXPECT_FALSE(files().exists(BAK));
  EXPECT_FALSE(files().exists(SAVE + std::string(Store::STAGING_SUFFIX)));

  // A file in a folder that does not exist yet.
  fs::remove_all(real("user://zz"));
  ASSERT_TRUE(store._commit_files(Json{{OPTIONS, "b=2"}}));
  EXPECT_EQ(get(OPTIONS), "b=2");
  EXPECT_FALSE(files().exists(SAVE));

  // The empty bundle removes every save file and backup copy.
  put(SAVE, "{}");
  put(BAK, "x");
  ASSERT_TRUE(store._commit_files(bundle._empty_snapshot()["files"]));
  EXPECT_FALSE(files().exists(SAVE));
  EXPECT_FALSE(files().exists(OPTIONS));
  EXPECT_FALSE(files().exists(BAK));
}

TEST_F(CloudStore, CommitThatCannotStageChangesNothing) {
  put(SAVE, R"({"day":1})");
  put(BAK, "copy");
  // A directory where the second file would be staged.
  ASSERT_EQ(files().make_directories(OPTIONS + std::string(Store::STAGING_SUFFIX)), Error::ok);
  // Staging has to finish for both files before either is replaced. Here the second cannot be
  // staged, so SAVE keeps its old text, the backup copy survives and the first staged file is
  // cleaned up.
  EXPECT_FALSE(store._commit_files(Json{{SAVE, R"({"day":9})"}, {OPTIONS, "a=2"}}));
  EXPECT_EQ(get(SAVE), R"({"day":1})");
  EXPECT_EQ(get(BAK), "copy");
  EXPECT_FALSE(files().exists(SAVE + std::string(Store::STAGING_SUFFIX)));
}

TEST_F(CloudStore, CommitFailingMidwayIsRolledBackToTheExactBytes) {
  // Non-ASCII bytes and a final newline would expose a rollback that re-encoded or reformatted the
  // JSON.
  const std::string before = "{\"day\":1,\"note\":\"caf\xC3\xA9\"}\n";
  put(SAVE, before);
  put(BAK, "copy");
  // Must come before the folder is put at OPTIONS, since a folder in a file's place makes the
  // capture fail.
  Json raw = store._raw_device_files();
  ASSERT_EQ(store.read_error(), "");
  // Something puts a folder where the second save file goes after the device was preserved:
  // the first file is already replaced when the second cannot be.
  put(OPTIONS + "/inside", "x");
  EXPECT_FALSE(store._commit_files(Json{{SAVE, R"({"day":9})"}, {OPTIONS, "a=2"}}));
  // The commit does not undo itself: the new SAVE stays until the caller passes the capture to
  // _restore_raw_files.
  EXPECT_EQ(get(SAVE), R"({"day":9})");

  EXPECT_TRUE(store._restore_raw_files(raw));
  EXPECT_EQ(get(SAVE), before);
  EXPECT_EQ(get(BAK), "copy");
  EXPECT_FALSE(files().exists(OPTIONS));  // the device had no such file
  EXPECT_FALSE(files().exists(SAVE + std::string(Store::STAGING_SUFFIX)));
  EXPECT_FALSE(files().exists(OPTIONS + std::string(Store::STAGING_SUFFIX)));
}

TEST_F(CloudStore, RollbackGoesOnPastAFailure) {
  put(SAVE, "{\"day\":1}");
  put(OPTIONS, "a=1");
  Json raw = store._raw_device_files();
  put(SAVE, "{\"day\":2}");
  put(BAK, "a copy the device did not have");
  fs::remove(real(OPTIONS));
  ASSERT_EQ(files().make_directories(OPTIONS), Error::ok);  // cannot be written back

  // False means at least one path failed, not that the rollback stopped: SAVE is still written
  // back, and BAK, absent from the capture, is still removed.
  EXPECT_FALSE(store._restore_raw_files(raw));
  EXPECT_EQ(get(SAVE), "{\"day\":1}");
  EXPECT_FALSE(files().exists(BAK));

  // An entry that does not decode must leave the file as it is, neither emptied nor deleted.
  EXPECT_FALSE(store._restore_raw_files(Json{{SAVE, "not base64!"}}));
  EXPECT_EQ(get(SAVE), "{\"day\":1}");
}

TEST_F(CloudStore, NothingIsWrittenWithoutAGame) {
  // Has no game key, so index_path is empty and each write reports failure, while reading the
  // owner falls back to guest.
  Bundle no_game;
  Store bare(h.tree.user_files(), h.clock, no_game);
  bare.set_environment_key(ENV);
  EXPECT_EQ(bare.index_path(), "");
  EXPECT_FALSE(bare._set_disk_owner("42"));
  EXPECT_FALSE(bare._write_state("42", 1, "h"));
  EXPECT_FALSE(bare._preserve_backup(Store::DEVICE_CHOICE, Json::object()));
  EXPECT_EQ(bare.load_disk_owner(), "guest");
  // Not even the cache root may be created by the refused writes.
  EXPECT_FALSE(files().exists("user://vantrel-cloud-cache"));
}

}  // namespace
