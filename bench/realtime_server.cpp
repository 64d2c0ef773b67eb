// The sample realtime server with 32 players admitted over ENet on loopback, in one thread on a
// manual clock: the players send an input every 1/60 s and receive the snapshots (20 Hz) and
// deltas (the ticks between) that the sample sends.
//
// BM_SampleServerTick        one server frame of 1/60 s: 32 inputs in, one tick, 32 state
//                            packets out. The time is the frame's thread CPU time.
// BM_PeerCallVersusRawSend   in the same iteration, 32 deltas sent as peer calls through the
//                            dedicated server, then the same encoded bytes sent by a bare ENet
//                            listener to 32 bare clients; the counters give the cost of each send
//                            (up to the packet queued; the flush to the socket is the same for
//                            both and measured in neither) and their ratio.
//
// The website is a stand-in that answers every call at once, so admission costs nothing here.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/json_full.h"

#include "platform/core/tree_harness.h"
#include "platform/net/connector.h"
#include "platform/net/enet_host.h"
#include "platform/net/http_fake.h"
#include "platform/net/http_transport.h"
#include "platform/net/plain_codec.h"
#include "sample_server.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_web_api.h"
#include "tests/support/late_connector.h"
#include "tests/support/realtime_test_client.h"

namespace {

constexpr int PLAYERS = 32;
constexpr double FRAME = 1.0 / 60.0;
const std::string SECRET(48, 'b');

int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Answers every call at once: a ticket is accepted with claims made from its peer id.
class InstantWebsite final : public AnsweringHttpTransport {
  HttpReply answer(const HttpCall& call) override {
    Json sent = parse_json_object(call.body).value_or(Json::object());
    Json answer = {{"ok", true}};
    if (call.url.find(web_api::PATH_ADMISSION_CONSUME) != std::string::npos) {
      int64_t peer = json_int(sent, "peer_id");
      answer = {{"ok", true},
                {"account_id", 1000 + peer},
                {"lobby_id", "bench"},
                {"allocation_id", "al-" + std::to_string(peer)},
                {"display_name", "P" + std::to_string(peer)}};
    }
    return HttpReply{Error::ok, 200, {}, json_text(answer)};
  }
};

using test_support::LateConnector;

// Waiting for loopback packets is not measured; the bound only stops a hang.
template <class Poll, class Done>
bool wait_for(Poll poll, Done done, int max_ms = 5000) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    poll();
    std::this_thread::yield();
  }
  return true;
}

struct World {
  World() {
    connector = std::make_shared<LateConnector>();
    TreeServices services;
    services.http = std::make_shared<InstantWebsite>();
    services.connector = connector;
    harness = std::make_unique<TreeHarness>(Features{}, services);
    connector->clock = &harness->clock;
  }

  bool start(int port) {
    RealtimeSampleServer::Options o;
    o.server = std::make_shared<const Json>(Json{{"server_id", "bench-1"},
                                                 {"game_key", "ravelmoor"},
                                                 {"protocol_version", "bench-rt-1"},
                                                 {"registry_api_base_url", "http://bench.invalid"},
                                                 {"server_auth_secret", SECRET},
                                                 {"capacity", PLAYERS},
                                                 {"tick_rate", 60},
                                                 {"snapshot_rate", 20}});
    o.port = port;
    o.bind_address = "127.0.0.1";
    o.exit_on_start_failure = false;
    sample = static_cast<RealtimeSampleServer*>(
        harness->tree.root()->add_child(std::make_unique<RealtimeSampleServer>(o)));
    if (sample->start_result() != Error::ok) return false;
    server = sample->server();
    for (int i = 0; i < PLAYERS; ++i) {
      auto link = connector->connect(realtime_test::TestClient::endpoint(port));
      if (!link) return false;
      players.push_back(std::make_unique<realtime_test::TestClient>(std::move(link).value()));
    }
    if (!wait_for([&] { step(0.0); }, [&] { return all_up(); })) return false;
    for (auto& p : players) {
      Json request = {{"ticket", "t"}, {"allocation_id", "a"}, {"allocation_token", "k"}};
      if (p->call("server_admission", request) != Error::ok) return false;
    }
    return wait_for([&] { step(0.0); },
                    [&] { return server->admitted_peer_ids().size() == PLAYERS; });
  }

  bool all_up() const {
    for (const auto& p : players) {
      if (!p->up()) return false;
    }
    return static_cast<int>(json_int(json_object(server->heartbeat_body(), "metadata"),
                                     "pending_admissions")) == PLAYERS;
  }

  void step(double delta) {
    harness->step(delta);
    drain_players();
  }
  void drain_players() {
    for (auto& p : players) {
      p->poll();
      p->received.clear();
    }
  }

  std::shared_ptr<LateConnector> connector;
  std::unique_ptr<TreeHarness> harness;
  RealtimeSampleServer* sample = nullptr;
  QuovaDedicatedServer* server = nullptr;
  std::vector<std::unique_ptr<realtime_test::TestClient>> players;
};

// The bare baseline: an ENet listener with 32 clients, nothing on top.
struct RawWorld {
  bool start(const Clock& clock) {
    EnetServerOptions options;
    options.bind_address = "127.0.0.1";
    options.channels = QuovaDedicatedServer::CHANNEL_COUNT;
    options.max_peers = PLAYERS;
    auto made = EnetHost::create_server(clock, options);
    if (!made) return false;
    host = std::move(made).value();
    host->peer_connected.connect([this](int id) { peers.push_back(id); });
    for (int i = 0; i < PLAYERS; ++i) {
      auto client = EnetHost::create_client(
          clock, {"127.0.0.1", host->port(), QuovaDedicatedServer::CHANNEL_COUNT});
      if (!client) return false;
      clients.push_back(std::move(client).value());
    }
    return wait_for([&] { poll(); }, [&] { return static_cast<int>(peers.size()) == PLAYERS; });
  }
  void poll() {
    host->poll();
    for (auto& c : clients) {
      c->poll();
      while (c->take_packet()) {
      }
    }
  }
  std::unique_ptr<EnetHost> host;
  std::vector<std::unique_ptr<EnetHost>> clients;
  std::vector<int> peers;
};

World* world() {
  static World* w = [] {
    auto* made = new World();  // lives for the program: its sockets close at exit
    if (!made->start(39581)) {
      delete made;
      return static_cast<World*>(nullptr);
    }
    return made;
  }();
  return w;
}

Json input_packet(int64_t sequence) {
  return {{"sequence", sequence},
          {"tick", sequence},
          {"input", {{"x", (sequence % 3) - 1}, {"y", 0.5}}},
          {"resume", "atk_0123456789abcdef"}};
}

void BM_SampleServerTick(benchmark::State& state) {
  if (!world()) {
    state.SkipWithError("the sample server did not start");
    return;
  }
  World& w = *world();
  int64_t sequence = 1000000;
  int64_t cpu_ns = 0;
  int64_t inputs = 0;
  int64_t sent_before = w.sample->packets_sent();
  int64_t ticks_before = w.sample->ticks();
  int received = 0;
  auto counted = w.server->input_received.connect([&](int, const Json&) { ++received; });
  for (auto _ : state) {
    ++sequence;
    for (auto& p : w.players) (void)p->call("server_input", input_packet(sequence));
    // Give loopback the time to carry them; not measured.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    received = 0;
    int64_t t0 = thread_cpu_ns();
    w.harness->step(FRAME);
    int64_t spent = thread_cpu_ns() - t0;
    state.SetIterationTime(static_cast<double>(spent) / 1e9);
    cpu_ns += spent;
    inputs += received;
    w.drain_players();
  }
  w.server->input_received.disconnect(counted);
  double n = static_cast<double>(state.iterations());
  state.counters["cpu_us_per_tick"] = static_cast<double>(cpu_ns) / 1e3 / n;
  state.counters["inputs_per_tick"] = static_cast<double>(inputs) / n;
  state.counters["state_packets_per_tick"] =
      static_cast<double>(w.sample->packets_sent() - sent_before) / n;
  state.counters["ticks_per_frame"] = static_cast<double>(w.sample->ticks() - ticks_before) / n;
}
BENCHMARK(BM_SampleServerTick)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_PeerCallVersusRawSend(benchmark::State& state) {
  if (!world()) {
    state.SkipWithError("the sample server did not start");
    return;
  }
  World& w = *world();
  static RawWorld* raw = [&] {
    auto* made = new RawWorld();
    return made->start(w.harness->clock) ? made : nullptr;
  }();
  if (!raw) {
    state.SkipWithError("the raw ENet listener did not start");
    return;
  }
  // A delta as the sample makes one for a busy arena: every dot moved.
  Json moved = Json::array();
  for (int i = 0; i < PLAYERS; ++i) {
    moved.push_back({{"peer", i + 2}, {"x", 12.34 + i}, {"y", 56.78 - i}});
  }
  Json delta = {{"server_time_ms", 123456},
                {"state_sequence", 4321},
                {"packet_sequence", 2880},
                {"tick", 8640},
                {"moved", moved}};
  const std::string bytes = encode_plain(Json::array({"client_delta", delta}));
  std::vector<int> peers = w.server->admitted_peer_ids();
  int64_t call_ns = 0;
  int64_t raw_ns = 0;
  int64_t sends = 0;
  for (auto _ : state) {
    int64_t t0 = thread_cpu_ns();
    for (int peer : peers) benchmark::DoNotOptimize(w.server->send_delta(peer, delta));
    int64_t t1 = thread_cpu_ns();
    // Handing the queued packets to the socket costs both the same; it is left out of both.
    w.harness->tree.step(0.0);
    int64_t t2 = thread_cpu_ns();
    for (int peer : raw->peers) {
      benchmark::DoNotOptimize(raw->host->send(peer, bytes, QuovaDedicatedServer::CHANNEL_STATE,
                                               Delivery::unreliable_ordered));
    }
    int64_t t3 = thread_cpu_ns();
    raw->host->flush();
    call_ns += t1 - t0;
    raw_ns += t3 - t2;
    sends += static_cast<int64_t>(peers.size());
    w.drain_players();
    raw->poll();
  }
  state.counters["packet_bytes"] = static_cast<double>(bytes.size());
  state.counters["ns_per_peer_call"] = static_cast<double>(call_ns) / static_cast<double>(sends);
  state.counters["ns_per_raw_send"] = static_cast<double>(raw_ns) / static_cast<double>(sends);
  state.counters["call_to_raw_ratio"] =
      raw_ns > 0 ? static_cast<double>(call_ns) / static_cast<double>(raw_ns) : 0.0;
}
BENCHMARK(BM_PeerCallVersusRawSend)->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace
