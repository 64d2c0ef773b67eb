#pragma once

// How long a server paced by the frame cap (30 fps, as the room server runs) holds a packet
// before relaying it. A client on its own thread sends at random moments of the frame and times
// the echo. state.range(0) picks the server: 0, the cap's plain sleep (packets wait for the
// next frame); 1, the sleep waits on the transport's sockets and a traffic pump relays at once;
// 2, the floor, a server that polls without a cap (every core it can get); 3, the pump
// gathering 2 ms after each relay, as the room server does. state.range(1) more
// peers load the server meanwhile, each sending a 200-byte packet every 25 ms (the room
// server's action pace) that is echoed too. What the frame adds is a row's round trip less the
// floor's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/node.h"
#include "platform/core/scene_tree.h"
#include "platform/net/packet_transport.h"

class RelayEcho : public Node {
 public:
  RelayEcho(PacketTransport& transport, bool pump, const std::atomic<bool>& done)
      : Node("RelayEcho"), _t(transport), _pump(pump), _done(done) {}
  void ready() override {
    tree()->add_frame_flush(this, [this] { _t.flush(); });
    if (!_pump) return;
    tree()->add_traffic_pump(
        this, [this](std::vector<int>& handles) { _t.wait_handles(handles); },
        [this] {
          _t.poll();
          echo();
          _t.flush();
        });
  }
  void process(double) override {
    _t.poll();
    echo();
    if (_done) tree()->quit();
  }

 private:
  void echo() {
    while (auto p = _t.take_packet()) (void)_t.send(p->peer_id, p->data);
  }
  PacketTransport& _t;
  bool _pump;
  const std::atomic<bool>& _done;
};

// QuovaRoomServer::RELAY_GATHER_USEC, which this platform-level bench does not link.
constexpr int64_t ROOM_SERVER_GATHER_USEC = 2000;

inline double percentile_ms(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// make_client(port) gives a connecting client transport.
template <class MakeClient>
void measure_relay_latency(benchmark::State& state, PacketTransport& server, int port,
                           MakeClient make_client, int samples = 240) {
  const int mode = static_cast<int>(state.range(0));
  std::vector<double> rtt_ms;
  for (auto _ : state) {
    SystemClock clock;
    SceneTree tree(clock);
    tree.set_max_fps(mode == 2 ? 0 : 30);
    if (mode == 3) tree.set_traffic_gather_usec(ROOM_SERVER_GATHER_USEC);
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    tree.root()->emplace_child<RelayEcho>(server, mode == 1 || mode == 3, done);
    std::thread client([&] {
      SystemClock own;
      auto c = make_client(own, port);
      std::vector<decltype(make_client(own, port))> load;
      for (int i = 0; i < state.range(1); ++i) load.push_back(make_client(own, port));
      const std::string action(200, 'a');
      int64_t next_load = 0;
      // The load's packets go out on their pace whatever the measured client is doing.
      auto run_load = [&] {
        bool due = own.ticks_usec() >= next_load;
        if (due) next_load = own.ticks_usec() + 25000;
        for (auto& l : load) {
          l->poll();
          while (l->take_packet()) {
          }
          if (due && l->status() == LinkStatus::connected) (void)l->send(SERVER_PEER_ID, action);
          l->flush();
        }
      };
      auto settle = [&] {
        run_load();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      };
      auto all_up = [&] {
        for (auto& l : load) {
          if (l->status() != LinkStatus::connected) return false;
        }
        return c->status() == LinkStatus::connected;
      };
      for (int i = 0; i < 100000 && !all_up(); ++i) {
        c->poll();
        settle();
      }
      std::mt19937 random(7);
      for (int i = 0; i < samples && c->status() == LinkStatus::connected; ++i) {
        int64_t gap_end = own.ticks_usec() + static_cast<int64_t>(random() % 40000);
        while (own.ticks_usec() < gap_end) settle();
        int64_t sent = own.ticks_usec();
        (void)c->send(SERVER_PEER_ID, "ping");
        c->flush();
        bool back = false;
        while (!back && own.ticks_usec() - sent < 1000000) {
          c->poll();
          while (auto p = c->take_packet()) back = back || p->data == "ping";
          if (!back) settle();
        }
        if (!back) {
          failed = true;
          break;
        }
        rtt_ms.push_back(static_cast<double>(own.ticks_usec() - sent) / 1000.0);
      }
      if (static_cast<int>(rtt_ms.size()) < samples) failed = true;
      c->close();
      for (auto& l : load) l->close();
      done = true;
    });
    tree.run();
    client.join();
    if (failed) return state.SkipWithError("an echo did not come back");
  }
  state.counters["rtt_p50_ms"] = percentile_ms(rtt_ms, 0.5);
  state.counters["rtt_p99_ms"] = percentile_ms(rtt_ms, 0.99);
  state.counters["rtt_max_ms"] = percentile_ms(rtt_ms, 1.0);
}
