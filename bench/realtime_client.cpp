// The realtime client's cost, against a 16.7 ms frame. The client and a dedicated server share
// one tree on a manual clock over the in-memory network; each snapshot carries 32 moving
// entities.
//
// BM_ClientFrameInterpolating  with 64 snapshots buffered: the client's own frame (poll, tick
//                              clock, ping) and one interpolation of 32 entities between the two
//                              snapshots around the render time.
// BM_SimulatedFrame            one whole frame of the tree: the server's tick, a state packet
//                              over the network, the client taking it in, the interpolation.
// BM_MetricsPong, BM_MetricsStatePacket   recording one packet in the network figures.
#include <benchmark/benchmark.h>

#include "platform/core/json_full.h"

#include "sdk/quova_multiplayer.h"
#include "sdk/quova_network_metrics.h"
#include "tests/support/realtime_sim.h"

namespace {

constexpr int ENTITIES = 32;

// Positions of the entities at the render time, drawn from the pair.
double interpolate(const Json& pair) {
  const Json& older = pair["older"];
  const Json& newer = pair["newer"];
  double alpha = pair["alpha"].get<double>();
  Json a = json_array(older, "entities");
  Json b = json_array(newer, "entities");
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    double x = json_number(a[i], "x") + alpha * (json_number(b[i], "x") - json_number(a[i], "x"));
    double y = json_number(a[i], "y") + alpha * (json_number(b[i], "y") - json_number(a[i], "y"));
    sum += x + y;
  }
  return sum;
}

std::unique_ptr<realtime_sim::Rig> filled_rig() {
  auto r = std::make_unique<realtime_sim::Rig>();
  r->game->entities = ENTITIES;
  if (!r->join()) return nullptr;
  r->step_seconds(4.0);  // 20 snapshots a second: the buffer is full
  return r;
}

void BM_ClientFrameInterpolating(benchmark::State& state) {
  auto r = filled_rig();
  if (!r || r->client->snapshot_count() != QuovaMultiplayer::MAX_SNAPSHOTS) {
    state.SkipWithError("the buffer did not fill");
    return;
  }
  int64_t render = r->now_ms();
  for (auto _ : state) {
    r->client->process(0.0);
    Json pair = r->client->interpolation_pair(render, 100);
    benchmark::DoNotOptimize(interpolate(pair));
  }
  state.counters["snapshots"] = static_cast<double>(r->client->snapshot_count());
}
BENCHMARK(BM_ClientFrameInterpolating)->Unit(benchmark::kMicrosecond);

void BM_SimulatedFrame(benchmark::State& state) {
  auto r = filled_rig();
  if (!r) {
    state.SkipWithError("no admission");
    return;
  }
  for (auto _ : state) {
    (void)r->client->send_input({{"x", 1}});
    r->step();
    Json pair = r->client->interpolation_pair(r->now_ms(), 100);
    benchmark::DoNotOptimize(interpolate(pair));
  }
  state.counters["snapshots"] = static_cast<double>(r->client->snapshot_count());
}
BENCHMARK(BM_SimulatedFrame)->Unit(benchmark::kMicrosecond);

void BM_MetricsPong(benchmark::State& state) {
  QuovaNetworkMetrics m;
  int64_t sequence = 0;
  for (auto _ : state) {
    ++sequence;
    m.record_ping_sent();
    m.record_pong(40.0 + static_cast<double>(sequence % 7), sequence);
  }
  benchmark::DoNotOptimize(m.jitter_ms);
}
BENCHMARK(BM_MetricsPong);

void BM_MetricsStatePacket(benchmark::State& state) {
  QuovaNetworkMetrics m;
  int64_t sequence = 0;
  for (auto _ : state) {
    sequence += (sequence % 10 == 0) ? 2 : 1;
    m.record_state_packet(sequence);
  }
  benchmark::DoNotOptimize(m.packet_loss_percent);
}
BENCHMARK(BM_MetricsStatePacket);

}  // namespace
