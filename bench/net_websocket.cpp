// Round trips over WebSocket on loopback, with every connected peer keeping one message in
// flight, and the cost of one idle server poll.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/relay_latency.h"
#include "bench/transport_bench.h"
#include "platform/core/clock.h"
#include "platform/net/websocket.h"

namespace {

// Brings up a loopback WebSocket server and its clients, then hands them to the shared measuring
// helpers. The rig's open() must succeed before a round-trip or idle-poll measurement starts; the
// relay benchmark makes its own server and lets the helper create clients through a callback. The
// clock is declared first, so it is destroyed after the server and clients created with it.
struct WsRig {
  SystemClock clock;
  std::unique_ptr<WebSocketServer> server;
  std::vector<std::unique_ptr<WebSocketClient>> clients;

  bool open(int peers) {
    WebSocketServerOptions options;
    options.subprotocol = "ravelmoor-rooms-v1";
    auto made = WebSocketServer::listen(clock, options);
    if (!made) return false;
    server = std::move(made).value();
    for (int i = 0; i < peers; ++i) {
      WebSocketClientOptions c;
      c.url = "ws://127.0.0.1:" + std::to_string(server->port()) + "/";
      c.subprotocol = options.subprotocol;
      clients.push_back(std::move(WebSocketClient::connect(clock, c)).value());
    }
    // Both ends are polled in turn on this one thread, so neither can block waiting for the other.
    // The bound turns a connection that never completes into false, not a hang.
    for (int round = 0; round < 100000; ++round) {
      server->poll();
      int up = 0;
      for (auto& c : clients) {
        c->poll();
        up += c->state() == WebSocketState::open;
      }
      // Both sides must agree: with 40 peers, 40 clients report open and the server lists 40 ids.
      if (up == peers && static_cast<int>(server->peer_ids().size()) == peers) return true;
    }
    return false;
  }
};

void BM_WebSocketRoundTrips(benchmark::State& state) {
  WsRig rig;
  if (!rig.open(static_cast<int>(state.range(0))))
    return state.SkipWithError("peers did not connect");
  measure_round_trips(state, *rig.server, rig.clients);
}
BENCHMARK(BM_WebSocketRoundTrips)->Arg(1)->Arg(40)->UseRealTime();

void BM_WebSocketIdlePoll(benchmark::State& state) {
  WsRig rig;
  if (!rig.open(static_cast<int>(state.range(0))))
    return state.SkipWithError("peers did not connect");
  measure_idle_poll(state, *rig.server);
}
BENCHMARK(BM_WebSocketIdlePoll)->Arg(40);

}  // namespace

namespace {

// 0: the frame cap's plain sleep; 1: woken by the sockets (traffic pump); 2: the floor; 3: the
// pump with the room server's gather.
void BM_WebSocketRelayLatency(benchmark::State& state) {
  SystemClock clock;
  WebSocketServerOptions options;
  options.subprotocol = "bench";
  auto server = std::move(WebSocketServer::listen(clock, options)).value();
  // The helper supplies the clock, so a client need not share the server's.
  measure_relay_latency(state, *server, server->port(), [](const Clock& own, int port) {
    WebSocketClientOptions c;
    c.url = "ws://127.0.0.1:" + std::to_string(port) + "/";
    c.subprotocol = "bench";
    return std::move(WebSocketClient::connect(own, c)).value();
  });
}
// Four modes times two second arguments gives eight runs, each of one iteration.
BENCHMARK(BM_WebSocketRelayLatency)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 31}})
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
