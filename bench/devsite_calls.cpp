// The local website's speed over kept-alive connections: requests per second and the 99th
// percentile of one call, for a cheap call (the development clock) and a signed room-server
// call (a heartbeat), before and after 100 000 signed calls have left their nonces behind. The
// same measure of a bare HTTP server answering a constant is the yardstick: each site row also
// reports its time per call and its p99 as multiples of the constant's, taken in the same run
// (x_constant_time, x_constant_p99; 1.0 would be the bare library's cost).
//
// The site measured is the one this build made; DEVSITE_BENCH_PROGRAM names another build of it
// (an older one, to compare). Run the benchmarks in their order: "after" needs the fill before.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/crypto.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string SECRET = "bench-secret-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGH";
const std::string SERVER_ID = "bench-room-1";
const std::string HEARTBEAT =
    R"({"server_id":"bench-room-1","game_key":"ravelmoor","region_id":"eu",)"
    R"("endpoint":"enet://127.0.0.1:47001","transport":"enet_udp","protocol_version":"bench",)"
    R"("status":"online","capacity":8,"current_sessions":0,"tick_rate":30,"snapshot_rate":10,)"
    R"("build_version":"0.1.6","metadata":{"runtime_instance_id":"runtime_bench",)"
    R"("process_started_unix":1,"pending_admissions":0}})";

// One devsite process for the whole run, on a free port, its log thrown away.
class SiteProcess {
 public:
  SiteProcess() {
    char pattern[] = "/tmp/devsite-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    _dir = pattern;
    std::ofstream(_dir + "/secret") << SECRET << "\n";
    const char* chosen = std::getenv("DEVSITE_BENCH_PROGRAM");
    std::string program = chosen && *chosen ? chosen : DEVSITE_PATH;
    std::vector<std::string> args = {program,
                                     "--port",
                                     "0",
                                     "--port-file",
                                     _dir + "/port",
                                     "--server-secret-file",
                                     _dir + "/secret",
                                     "--exit-with-parent"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      _pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 1000 && _pid > 0 && port == 0; ++i) {
      std::ifstream in(_dir + "/port");
      if (!(in >> port)) {
        port = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  ~SiteProcess() {
    if (_pid > 0) {
      ::kill(_pid, SIGTERM);
      int status = 0;
      ::waitpid(_pid, &status, 0);
    }
    std::error_code ignored;
    if (!_dir.empty()) std::filesystem::remove_all(_dir, ignored);
  }

  int port = 0;

 private:
  std::string _dir;
  pid_t _pid = -1;
};

SiteProcess& site() {
  static SiteProcess process;
  return process;
}

// The yardstick: the same HTTP library on its own, answering a constant with Nagle off.
class ConstantServer {
 public:
  ConstantServer() {
    _server.set_tcp_nodelay(true);
    _server.Get("/constant", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok":true})", "application/json");
    });
    port = _server.bind_to_any_port("127.0.0.1");
    _thread = std::thread([this] { _server.listen_after_bind(); });
    while (!_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ConstantServer() {
    _server.stop();
    _thread.join();
  }

  int port = 0;

 private:
  httplib::Server _server;
  std::thread _thread;
};

using Call = std::function<bool(httplib::Client&)>;

// Kept alive, with Nagle off on the client's side as well, as the game's HTTP library has it: a
// POST goes out as head and body, and the body would otherwise wait for an acknowledgement.
void prepare(httplib::Client& client) {
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(10, 0);
}

struct Figures {
  double rate = 0;
  double p99 = 0;
};
Figures constant_figures;  // measured first, by constant_answer

// Times each call of the loop on one kept-alive client; reports the rate and the p99, and both
// against the constant's.
Figures measure(benchmark::State& state, int port, const Call& call) {
  if (port <= 0) {
    state.SkipWithError("the server did not start");
    return {};
  }
  httplib::Client client("127.0.0.1", port);
  prepare(client);
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(state.max_iterations));
  auto begin = Clock::now();
  for (auto _ : state) {
    auto start = Clock::now();
    if (!call(client)) {
      state.SkipWithError("a call failed");
      return {};
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  std::sort(micros.begin(), micros.end());
  Figures figures{static_cast<double>(micros.size()) / seconds,
                  micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
  state.counters["requests_per_s"] = figures.rate;
  state.counters["p99_us"] = figures.p99;
  if (constant_figures.rate > 0 && figures.rate > 0) {
    state.counters["x_constant_time"] = constant_figures.rate / figures.rate;
    state.counters["x_constant_p99"] = figures.p99 / constant_figures.p99;
  }
  return figures;
}

bool get_ok(httplib::Client& client, const char* path) {
  auto result = client.Get(path);
  return result && result->status == 200;
}

// A heartbeat signed as a room server signs it, with a nonce never used before.
bool signed_heartbeat(httplib::Client& client) {
  static std::atomic<unsigned long long> counter{0};
  std::string nonce = crypto::base64url_encode("bench-nonce-" + std::to_string(++counter));
  std::string stamp = std::to_string(std::time(nullptr));
  std::string message = SERVER_ID + "\n" + stamp + "\n" + nonce + "\n" + HEARTBEAT;
  httplib::Headers headers = {
      {"X-QV-Realtime-Timestamp", stamp},
      {"X-QV-Realtime-Nonce", nonce},
      {"X-QV-Realtime-Server", SERVER_ID},
      {"X-QV-Realtime-Signature", crypto::base64url_encode(crypto::hmac_sha256(SECRET, message))},
  };
  auto result =
      client.Post("/api/games/realtime/server/heartbeat", headers, HEARTBEAT, "application/json");
  return result && result->status == 200;
}

void constant_answer(benchmark::State& state) {
  static ConstantServer server;
  constant_figures =
      measure(state, server.port, [](httplib::Client& c) { return get_ok(c, "/constant"); });
}

void cheap_call(benchmark::State& state) {
  measure(state, site().port, [](httplib::Client& c) { return get_ok(c, "/dev/clock"); });
}

void signed_call(benchmark::State& state) {
  measure(state, site().port, signed_heartbeat);
}

int env_count(const char* name, int fallback) {
  const char* text = std::getenv(name);
  int value = text ? std::atoi(text) : 0;
  return value >= 100 ? value : fallback;
}

// The nonces of 100 000 signed calls (DEVSITE_BENCH_FILL sets another number), sent by 32
// kept-alive clients at once so the fill is quick even for a slow site; its rate is reported.
void fill(benchmark::State& state) {
  constexpr int CLIENTS = 32;
  const int CALLS = env_count("DEVSITE_BENCH_FILL", 100000);
  for (auto _ : state) {
    std::atomic<bool> failed{false};
    auto begin = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < CLIENTS; ++t) {
      threads.emplace_back([&failed, CALLS] {
        httplib::Client client("127.0.0.1", site().port);
        prepare(client);
        for (int i = 0; i < CALLS / CLIENTS && !failed; ++i) {
          if (!signed_heartbeat(client)) failed = true;
        }
      });
    }
    for (auto& t : threads) t.join();
    if (failed) state.SkipWithError("a call failed");
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    state.counters["requests_per_s"] = CALLS / seconds;
    state.counters["calls"] = CALLS;
  }
}

// Each measured benchmark makes this many calls (DEVSITE_BENCH_SAMPLE sets another number, for
// an old build that answers slowly). Registered here, in the order they must run.
const bool registered = [] {
  int sample = env_count("DEVSITE_BENCH_SAMPLE", 20000);
  auto add = [sample](const char* name, void (*fn)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, fn)->Iterations(sample)->UseRealTime()->Unit(
        benchmark::kMicrosecond);
  };
  add("constant_answer", constant_answer);
  add("cheap_call/before", cheap_call);
  add("signed_call/before", signed_call);
  benchmark::RegisterBenchmark("signed_call/fill", fill)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  add("cheap_call/after", cheap_call);
  add("signed_call/after", signed_call);
  return true;
}();

}  // namespace
