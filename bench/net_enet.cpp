// Round trips over ENet on loopback, with every connected peer keeping one packet in flight, and
// the cost of one idle server poll; beside them the floor, plain libenet echoing the same
// packets (each sent back as the packet it came in, without a copy).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <enet/enet.h>

#include "bench/relay_latency.h"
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

// The floor: the same clients, the server plain libenet.
void BM_PlainEnetRoundTrips(benchmark::State& state) {
  const int peers = static_cast<int>(state.range(0));
  if (enet_initialize() != 0) return state.SkipWithError("enet did not start");
  ENetAddress address{};
  enet_address_set_host(&address, "127.0.0.1");
  address.port = 0;
  ENetHost* server = enet_host_create(&address, static_cast<size_t>(peers + 1), 1, 0, 0);
  if (!server) return state.SkipWithError("no listener");
  SystemClock clock;
  std::vector<std::unique_ptr<EnetHost>> clients;
  for (int i = 0; i < peers; ++i) {
    clients.push_back(
        std::move(EnetHost::create_client(clock, {"127.0.0.1", server->address.port, 1})).value());
  }
  ENetEvent event;
  auto serve = [&] {
    while (enet_host_service(server, &event, 0) > 0) {
      if (event.type != ENET_EVENT_TYPE_RECEIVE) continue;
      enet_peer_send(event.peer, 0, event.packet);
    }
    enet_host_flush(server);
  };
  for (int round = 0; round < 100000; ++round) {
    serve();
    int up = 0;
    for (auto& c : clients) {
      c->poll();
      up += c->status() == LinkStatus::connected;
    }
    if (up == peers) break;
  }
  const std::string payload(64, 'p');
  int64_t trips = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    for (auto& c : clients) {
      if (c->send(SERVER_PEER_ID, payload) != Error::ok) {
        clients.clear();
        enet_host_destroy(server);
        return state.SkipWithError("a client's send was refused");
      }
      c->flush();
    }
    int back = 0;
    while (back < peers) {
      serve();
      ++frames;
      for (auto& c : clients) {
        c->poll();
        while (c->take_packet()) ++back;
      }
    }
    trips += peers;
  }
  clients.clear();
  enet_host_destroy(server);
  state.SetItemsProcessed(trips);
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(trips), benchmark::Counter::kIsRate);
  state.counters["frames_per_round"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlainEnetRoundTrips)->Arg(1)->Arg(40)->UseRealTime();

}  // namespace

namespace {

// 0: the frame cap's plain sleep; 1: woken by the socket (traffic pump); 2: the floor; 3: the
// pump with the room server's gather.
void BM_EnetRelayLatency(benchmark::State& state) {
  SystemClock clock;
  EnetServerOptions options;
  options.bind_address = "127.0.0.1";
  options.max_peers = 40;
  auto server = std::move(EnetHost::create_server(clock, options)).value();
  measure_relay_latency(state, *server, server->port(), [](const Clock& own, int port) {
    return std::move(EnetHost::create_client(own, {"127.0.0.1", port, 1})).value();
  });
}
BENCHMARK(BM_EnetRelayLatency)->ArgsProduct({{0, 1, 2, 3}, {0, 31}})->Iterations(1)->UseRealTime();

}  // namespace

namespace {

// A flooder sending 400 packets a frame (reconnecting each time it is dropped) beside a player
// who says hello every frame, to a server read as the room server reads it: one poll and at most
// 128 packets a 33 ms frame, each hello answered. Counters: the hello's answer time during the
// flood and after it, the flooder's drops, and the packets still queued once it stopped.
void BM_EnetFloodBesideAPlayer(benchmark::State& state) {
  constexpr int FRAME_US = 33333;
  constexpr int FLOOD_FRAMES = 90;
  constexpr int AFTER_FRAMES = 30;
  SystemClock clock;
  EnetServerOptions options;
  options.bind_address = "127.0.0.1";
  auto server = std::move(EnetHost::create_server(clock, options)).value();
  int drops = 0;
  server->peer_disconnected.connect(
      [&](int, DisconnectReason why) { drops += why == DisconnectReason::over_limit; });
  auto client = [&] {
    return std::move(EnetHost::create_client(clock, {"127.0.0.1", server->port(), 1})).value();
  };
  auto player = client();
  std::unique_ptr<EnetHost> flooder = client();
  std::vector<double> during, after;
  int queued_after = 0;
  for (auto _ : state) {
    for (int frame = 0; frame < FLOOD_FRAMES + AFTER_FRAMES; ++frame) {
      int64_t start = clock.ticks_usec();
      bool flooding = frame < FLOOD_FRAMES;
      if (flooding && flooder->status() == LinkStatus::disconnected) flooder = client();
      if (flooding && flooder->status() == LinkStatus::connected) {
        for (int i = 0; i < 400; ++i) (void)flooder->send(SERVER_PEER_ID, std::string(64, 'f'));
      }
      if (!flooding && flooder) flooder.reset();
      if (player->status() == LinkStatus::connected) {
        (void)player->send(SERVER_PEER_ID, std::to_string(clock.ticks_usec()));
      }
      player->flush();
      if (flooder) flooder->flush();
      server->poll();
      for (int i = 0; i < 128 && server->available_packets() > 0; ++i) {
        auto p = server->take_packet();
        if (p && p->data[0] != 'f') (void)server->send(p->peer_id, p->data);
      }
      server->flush();
      while (clock.ticks_usec() - start < FRAME_US) {
        player->poll();
        if (flooder) flooder->poll();
        while (auto p = player->take_packet()) {
          double ms = static_cast<double>(clock.ticks_usec() - std::stoll(p->data)) / 1000.0;
          (flooding ? during : after).push_back(ms);
        }
      }
      if (frame == FLOOD_FRAMES + 5) queued_after = server->available_packets();
    }
  }
  state.counters["hello_during_p50_ms"] = percentile_ms(during, 0.5);
  state.counters["hello_during_p99_ms"] = percentile_ms(during, 0.99);
  state.counters["hello_after_p99_ms"] = percentile_ms(after, 0.99);
  state.counters["hellos_answered"] = static_cast<double>(during.size() + after.size());
  state.counters["flooder_drops"] = drops;
  state.counters["queued_after_flood"] = queued_after;
}
BENCHMARK(BM_EnetFloodBesideAPlayer)->Iterations(1)->UseRealTime();

}  // namespace
