// The shared practice's snapshot ten times a second: the host's capture and its JSON text, and a
// guest's apply (a new revision redraws the street; the same revision only moves the doctors),
// for a practice after 60 days of history. Goal: each well under 1 ms.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/core/json_full.h"

#include "game/main.h"
#include "game/practice.h"
#include "platform/core/tree_harness.h"
#include "platform/core/user_files.h"

namespace {

// Sixty days of careful rounds: every open case treated rightly, then the night.
Practice sixty_days() {
  SeededRandom random(7);
  Practice p = new_practice(random);
  for (int day = 0; day < 60; ++day) {
    for (std::size_t i = 0; i < p.patients.size(); ++i) {
      const Patient& patient = p.patients[i];
      const Condition* c = find_condition(patient.condition);
      if (!is_open_case(patient) || !c) continue;
      (void)treat_patient(p, static_cast<int64_t>(i), patient.condition, c->remedies[0], random);
    }
    (void)advance_day(p, random);
  }
  return p;
}

// A game whose main scene holds the 60-day practice in the street (continued from its ledger).
struct Game {
  Game() {
    Practice p = sixty_days();
    history_lines = static_cast<int64_t>(p.state.history.size());
    (void)save_game(harness.tree.user_files(), p);  // the bench fails below if this did not land
    harness.tree.register_scene("res://main", [this] {
      auto scene = std::make_unique<Main>(std::make_unique<SeededRandom>(11));
      main = scene.get();
      return scene;
    });
    (void)harness.tree.start_main_scene("res://main");
    harness.step();
    main->_continue_game();
  }
  TreeHarness harness;
  Main* main = nullptr;
  int64_t history_lines = 0;
};

void capture_and_encode(benchmark::State& state) {
  Game game;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = json_text(game.main->call("quova_online_capture"));
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  if (game.main->current_screen() != "town") state.SkipWithError("the practice did not load");
  state.counters["snapshot_bytes"] = static_cast<double>(bytes);
  state.counters["history_lines"] = static_cast<double>(game.history_lines);
}

// The guest's side, the snapshot already parsed by the room session. A new revision replaces the
// practice and redraws the street; the same revision only moves the doctors.
void apply_snapshot(benchmark::State& state, bool new_revision) {
  Game host;
  Game guest;
  Json snapshot = host.main->call("quova_online_capture");
  snapshot["doctors"] = Json{{"1", {300.0, 600.0}}, {"2", {700.0, 520.0}}};
  int64_t revision = 100;
  snapshot["revision"] = revision;
  Json args = Json::array({std::move(snapshot)});
  for (auto _ : state) {
    if (new_revision) args[0]["revision"] = ++revision;
    guest.main->call("quova_online_apply", args);
  }
  if (guest.main->current_screen() != "town") state.SkipWithError("the guest left the street");
  if (guest.main->online_seen_revision_count() < 100) state.SkipWithError("nothing was applied");
}

// What the room session adds on a guest before the hook: the packet's text parsed.
void parse_snapshot_text(benchmark::State& state) {
  Game host;
  std::string text = json_text(host.main->call("quova_online_capture"));
  for (auto _ : state) {
    auto parsed = parse_json(text);
    benchmark::DoNotOptimize(parsed);
  }
}

}  // namespace

BENCHMARK(capture_and_encode)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(apply_snapshot, new_revision, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(apply_snapshot, same_revision, false)->Unit(benchmark::kMicrosecond);
BENCHMARK(parse_snapshot_text)->Unit(benchmark::kMicrosecond);
