// The local website's speed over kept-alive connections, for a cheap call (the development
// clock) and a signed room-server call (a heartbeat), before and after 100 000 signed calls have
// left their nonces behind. Each row reports the wall time of one call (mean, p50, p99) and the
// server's CPU per call. The yardstick is the same HTTP library, stock, in a process of its own,
// answering a constant to the same request over the same kind of connection: a GET for the
// cheap call, the same signed heartbeat POST (head, body and signing alike) for the signed call.
// Each site row gives its figures as multiples of its floor's, taken in the same run
// (x_floor_time, x_floor_p50, x_floor_p99, x_floor_cpu; 1.0 would be the bare library's cost).
//
// The site measured is the one this build made; DEVSITE_BENCH_PROGRAM names another build of it
// (an older one, to compare). Run the benchmarks in their order: "after" needs the fill before.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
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
  pid_t pid() const { return _pid; }

 private:
  std::string _dir;
  pid_t _pid = -1;
};

SiteProcess& site() {
  static SiteProcess process;
  return process;
}

// The yardstick: the same HTTP library on its own, in a child process (so its CPU is counted
// apart from the clients'), with Nagle off and the site's timeouts, answering a constant of the
// site's size and headers. Forked before the bench starts any thread.
class FloorProcess {
 public:
  FloorProcess() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    _pid = ::fork();
    if (_pid == 0) {
      ::close(fds[0]);
      serve(fds[1]);
    }
    ::close(fds[1]);
    if (_pid < 0 || ::read(fds[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) {
      port = 0;
    }
    ::close(fds[0]);
  }
  ~FloorProcess() {
    if (_pid > 0) {
      ::kill(_pid, SIGTERM);
      int status = 0;
      ::waitpid(_pid, &status, 0);
    }
  }

  int port = 0;
  pid_t pid() const { return _pid; }

 private:
  [[noreturn]] static void serve(int port_pipe) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    httplib::Server server;
    server.set_tcp_nodelay(true);
    server.set_read_timeout(10);
    server.set_write_timeout(10);
    auto constant = [](const char* body) {
      return [body](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(body, "application/json");
      };
    };
    server.Get("/constant", constant(R"({"ok":true,"now_unix":1798900000,"offset_seconds":0})"));
    server.Post("/api/games/realtime/server/heartbeat",
                constant(R"({"ok":true,"heartbeat_interval_seconds":15,)"
                         R"("server_id":"bench-room-1","server_time_unix":1798900000,)"
                         R"("status":"online"})"));
    int bound = server.bind_to_any_port("127.0.0.1");
    (void)!::write(port_pipe, &bound, sizeof bound);
    ::close(port_pipe);
    server.listen_after_bind();
    ::_exit(0);
  }

  pid_t _pid = -1;
};

FloorProcess& floor_server() {
  static FloorProcess process;
  return process;
}

// The CPU time, user and system, a process has used so far, in microseconds.
double process_cpu_micros(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0) {
    return -1;
  }
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

using Call = std::function<bool(httplib::Client&)>;

// Kept alive, with Nagle off on the client's side as well, as the game's HTTP library has it: a
// POST goes out as head and body, and the body would otherwise wait for an acknowledgement.
void prepare(httplib::Client& client) {
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(10, 0);
}

struct Figures {
  double mean = 0;  // wall time of one call, microseconds
  double p50 = 0;
  double p99 = 0;
  double server_cpu = 0;  // the server process's CPU per call, microseconds
};
Figures get_floor;   // measured first, by floor_get
Figures post_floor;  // then by floor_post

double percentile(const std::vector<double>& sorted, size_t percent) {
  return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
}

// Times each call of the loop on one kept-alive client, and the server's CPU over the loop;
// reports them, and their multiples of `floor` when one is given.
Figures measure(benchmark::State& state, int port, pid_t server, const Call& call,
                const Figures* floor) {
  if (port <= 0) {
    state.SkipWithError("the server did not start");
    return {};
  }
  httplib::Client client("127.0.0.1", port);
  prepare(client);
  if (!call(client)) {  // the connection is made before the clocks start
    state.SkipWithError("a call failed");
    return {};
  }
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(state.max_iterations));
  double cpu_begin = process_cpu_micros(server);
  auto begin = Clock::now();
  for (auto _ : state) {
    auto start = Clock::now();
    if (!call(client)) {
      state.SkipWithError("a call failed");
      return {};
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  double wall = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
  double cpu = process_cpu_micros(server) - cpu_begin;
  std::sort(micros.begin(), micros.end());
  double calls = static_cast<double>(micros.size());
  Figures figures{wall / calls, percentile(micros, 50), percentile(micros, 99), cpu / calls};
  state.counters["p50_us"] = figures.p50;
  state.counters["p99_us"] = figures.p99;
  state.counters["server_cpu_us"] = figures.server_cpu;
  if (floor && floor->mean > 0) {
    state.counters["x_floor_time"] = figures.mean / floor->mean;
    state.counters["x_floor_p50"] = figures.p50 / floor->p50;
    state.counters["x_floor_p99"] = figures.p99 / floor->p99;
    state.counters["x_floor_cpu"] = figures.server_cpu / floor->server_cpu;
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

void floor_get(benchmark::State& state) {
  get_floor = measure(
      state, floor_server().port, floor_server().pid(),
      [](httplib::Client& c) { return get_ok(c, "/constant"); }, nullptr);
}

void floor_post(benchmark::State& state) {
  post_floor = measure(state, floor_server().port, floor_server().pid(), signed_heartbeat, nullptr);
}

void cheap_call(benchmark::State& state) {
  measure(
      state, site().port, site().pid(), [](httplib::Client& c) { return get_ok(c, "/dev/clock"); },
      &get_floor);
}

void signed_call(benchmark::State& state) {
  measure(state, site().port, site().pid(), signed_heartbeat, &post_floor);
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
  floor_server();  // forked while the bench has no other thread
  add("floor/get_constant", floor_get);
  add("floor/post_constant", floor_post);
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
