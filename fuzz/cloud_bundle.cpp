// A save bundle as the website sends it: the input is the bundle's JSON text. It is accepted or
// refused by _validate_snapshot; an accepted bundle is committed to a user folder of its own and
// read back, and must come back with the same hash. The input is also tried as a file text of
// both kinds, and the fast check of save texts must agree with the record parser on it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/clock.h"
#include "platform/core/json_check.h"
#include "platform/core/json_full.h"
#include "platform/core/user_files.h"
#include "sdk/quova_cloud_save_bundle.h"
#include "sdk/quova_cloud_save_store.h"

namespace {

std::unique_ptr<UserFiles> folder;

void make_folder() {
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/ravelmoor-fuzz-bundle-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  folder = std::make_unique<UserFiles>(pattern);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder->root(), ec);
  });
}

QuovaCloudSaveBundle make_bundle() {
  QuovaCloudSaveBundle bundle;
  bundle.set_game_key("ravelmoor");
  (void)bundle.configure({"user://ravelmoor_save.json", "user://options.cfg"});  // both safe
  return bundle;
}

void check_accepted(const QuovaCloudSaveBundle& bundle, const Json& cloud) {
  for (const auto& [path, text] : cloud["files"].items()) {
    if (!bundle.is_save_path(path) || !text.is_string()) std::abort();
  }
  ManualClock clock;
  QuovaCloudSaveStore store(*folder, clock, bundle);
  if (!store._commit_files(cloud["files"])) std::abort();
  Json device = store._snapshot();
  if (store.read_error().empty()) {
    if (bundle._snapshot_hash(device) != bundle._snapshot_hash(cloud)) std::abort();
    if (!bundle._validate_snapshot(device)) std::abort();
  } else if (store.read_error() != QuovaCloudSaveStore::SAVE_UNREADABLE) {
    // Only the lower total of texts on the device may refuse what the bundle limit let in.
    std::abort();
  }
  if (!store._commit_files(bundle._empty_snapshot()["files"])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!folder) make_folder();
  static const QuovaCloudSaveBundle bundle = make_bundle();
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // The fast check of save texts answers as the record parser the game loads its save with.
  auto cloud = parse_json(text);
  const bool container = cloud && (cloud->is_object() || cloud->is_array());
  if (json_text_is_container(text) != container) std::abort();
  (void)QuovaCloudSaveBundle::_valid_file_text("user://ravelmoor_save.json", text);  // no crash
  (void)QuovaCloudSaveBundle::_valid_file_text("user://options.cfg", text);          // no crash

  if (!cloud) return 0;
  const std::string hash = bundle._snapshot_hash(*cloud);
  if (hash.size() != 64) std::abort();
  if (bundle._validate_snapshot(*cloud)) check_accepted(bundle, *cloud);
  return 0;
}
