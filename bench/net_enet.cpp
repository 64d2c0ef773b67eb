// Round trips over ENet on loopback, with every connected peer keeping one packet in flight, and
// the cost of one idle server poll.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/transport_bench.h"
#include "platform/core/clock.h"
#include "platform/net/enet_host.h"

namespace {

struct EnetRig {
  SystemClock clock;
  std::unique_ptr<EnetHost> server;
  std::vector<std::unique_ptr<EnetHost>> clients;

  bool open(int peers) {
    EnetServerOptions options;
    options.bind_address = "127.0.0.1";
    options.max_peers = peers + 1;
    auto made = EnetHost::create_server(clock, options);
    if (!made) return false;
    server = std::move(made).value();
    for (int i = 0; i < peers; ++i) {
      clients.push_back(
          std::move(EnetHost::create_client(clock, {"127.0.0.1", server->port(), 1})).value());
    }
    for (int round = 0; round < 100000; ++round) {
      server->poll();
      int up = 0;
      for (auto& c : clients) {
        c->poll();
        up += c->status() == LinkStatus::connected;
      }
      if (up == peers && static_cast<int>(server->peer_ids().size()) == peers) return true;
    }
    return false;
  }
};

void BM_EnetRoundTrips(benchmark::State& state) {
  EnetRig rig;
  if (!rig.open(static_cast<int>(state.range(0))))
    return state.SkipWithError("peers did not connect");
  measure_round_trips(state, *rig.server, rig.clients);
}
BENCHMARK(BM_EnetRoundTrips)->Arg(1)->Arg(40)->UseRealTime();

void BM_EnetIdlePoll(benchmark::State& state) {
  EnetRig rig;
  if (!rig.open(static_cast<int>(state.range(0))))
    return state.SkipWithError("peers did not connect");
  measure_idle_poll(state, *rig.server);
}
BENCHMARK(BM_EnetIdlePoll)->Arg(40);

}  // namespace
