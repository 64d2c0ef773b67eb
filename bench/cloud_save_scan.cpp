// One scan of the cloud save: the save file read from the user folder, checked and put into a
// bundle, and the bundle hashed. The synchroniser does this once a second. Goal: under 2 ms for
// a 512 KiB save file, so a scan never costs a frame. The scan takes a file whole up to the total
// of file texts (508 KiB); a 512 KiB file is read and then refused for passing it.
#include <string>

#include <benchmark/benchmark.h>

#include "platform/core/json_full.h"
#include "platform/core/tree_harness.h"
#include "platform/core/user_files.h"
#include "sdk/quova_cloud_save_bundle.h"
#include "sdk/quova_cloud_save_store.h"

namespace {

const std::string SAVE = "user://ravelmoor_save.json";

// A save-like record: the practice's fields and many small case records of names, numbers and
// flags, grown to exactly `bytes` with spaces before the closing brace.
std::string save_text(std::size_t bytes) {
  std::string text = R"({"version":3,"day":40,"crowns":1234,"cases":[)";
  for (int i = 0;; ++i) {
    std::string item = (i ? "," : "") + json_text(Json{{"house", i % 4},
                                                       {"patient", "Patient " + std::to_string(i)},
                                                       {"symptoms", {"fever", "cough", "rash"}},
                                                       {"diagnosis", "marsh fever"},
                                                       {"remedy", "willow bark"},
                                                       {"paid", i * 3},
                                                       {"recovered", i % 2 == 0}});
    if (text.size() + item.size() + 2 > bytes) break;
    text += item;
  }
  text += "]";
  text += std::string(bytes - text.size() - 1, ' ');
  return text + "}";
}

void scan(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  TreeHarness harness;
  QuovaCloudSaveBundle bundle;
  bundle.set_game_key("ravelmoor");
  (void)bundle.configure({SAVE});  // a safe path
  QuovaCloudSaveStore store(harness.tree.user_files(), harness.clock, bundle);
  const std::string text = save_text(bytes);
  if (text.size() != bytes || harness.tree.user_files().write(SAVE, text) != Error::ok) {
    state.SkipWithError("cannot write the save file");
    return;
  }
  for (auto _ : state) {
    Json snapshot = store._snapshot();
    std::string hash = bundle._snapshot_hash(snapshot);
    benchmark::DoNotOptimize(hash);
  }
  state.counters["accepted"] = store.read_error().empty() ? 1 : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(scan)
    ->Arg(QuovaCloudSaveBundle::MAX_TEXT_TOTAL)
    ->Arg(QuovaCloudSaveBundle::MAX_BYTES)
    ->Unit(benchmark::kMillisecond);
