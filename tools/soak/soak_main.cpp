// The room server under a hostile mix, for as long as asked: the real ravelmoor-server and devsite,
// good rooms over ENet and the loopback WebSocket keeping the published pace, strangers beside
// them, and every period a line of what the good players saw and what the server did.
//
//   ravelmoor-soak [--seconds 60] [--report-seconds 60] [--enet-rooms 2] [--ws-rooms 2]
//                  [--guests 2] [--state-bytes 2048] [--action-ms 25] [--trial-seconds 10]
//                  [--hostile flood=2,garbage=2,...|none] [--max-p99-ms 0] [--keep-dir]
//
// Ends with 0 when every good room held, every new room could be made and joined, and (when
// --max-p99-ms is given) every period's relay p99 stayed within it; 1 otherwise; 2 when the
// programs could not be started.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/build_environment.h"
#include "platform/core/clock.h"
#include "platform/core/json_full.h"
#include "sdk/quova_room_server_tally.h"
#include "tools/soak/soak_hostile.h"
#include "tools/soak/soak_process.h"
#include "tools/soak/soak_rooms.h"
#include "tools/soak/soak_site.h"

namespace soak {
namespace {

const std::string SECRET = "soak-secret-0123456789-abcdefghijklmnopqrstuvwxyz-0123";
const char* const DEFAULT_MIX =
    "flood=2,garbage=4,forged=4,held_enet=24,held_ws=64,half_open_ws=32,slowloris=16";

struct Options {
  double seconds = 60;
  double report_seconds = 60;
  int enet_rooms = 2;
  int ws_rooms = 2;
  int guests = 2;
  std::size_t state_bytes = 2048;
  int64_t action_ms = 25;
  double trial_seconds = 10;
  double max_p99_ms = 0;
  bool keep_dir = false;
  HostileMix mix;
};

bool parse(int argc, char** argv, Options& o) {
  if (!o.mix.parse(DEFAULT_MIX)) return false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--keep-dir") {
      o.keep_dir = true;
    } else if (!(v = next())) {
      return false;
    } else if (arg == "--seconds") {
      o.seconds = std::atof(v);
    } else if (arg == "--report-seconds") {
      o.report_seconds = std::max(1.0, std::atof(v));
    } else if (arg == "--enet-rooms") {
      o.enet_rooms = std::atoi(v);
    } else if (arg == "--ws-rooms") {
      o.ws_rooms = std::atoi(v);
    } else if (arg == "--guests") {
      o.guests = std::clamp(std::atoi(v), 1, 3);
    } else if (arg == "--state-bytes") {
      o.state_bytes = std::strtoul(v, nullptr, 10);
    } else if (arg == "--action-ms") {
      o.action_ms = std::max<int64_t>(1, std::atoll(v));
    } else if (arg == "--trial-seconds") {
      o.trial_seconds = std::max(1.0, std::atof(v));
    } else if (arg == "--max-p99-ms") {
      o.max_p99_ms = std::atof(v);
    } else if (arg == "--hostile") {
      o.mix = HostileMix{};
      if (!o.mix.parse(v)) return false;
    } else {
      return false;
    }
  }
  return true;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

int website_port() {
  std::string_view url = BuildEnvironment::WEBSITE_BASE_URL;
  return std::atoi(std::string(url.substr(url.rfind(':') + 1)).c_str());
}

// The refusal lines the server wrote since the last call, their fields joined.
class ServerLog {
 public:
  explicit ServerLog(const Child& server) : _server(server) {}
  std::string take_refusals() {
    std::string out = _server.out();
    std::string fields;
    for (std::size_t at = out.find('\n', _read); _read < out.size() && at != std::string::npos;
         at = out.find('\n', _read)) {
      std::string line = out.substr(_read, at - _read);
      _read = at + 1;
      const std::string tag = "QUOVA_ROOM_SERVER | refusals | ";
      if (line.rfind(tag, 0) == 0)
        fields += (fields.empty() ? "" : " ; ") + line.substr(tag.size());
    }
    return fields.empty() ? "none yet" : fields;
  }

 private:
  const Child& _server;
  std::size_t _read = 0;
};

struct Trials {
  int tried = 0;
  int joined = 0;
  std::vector<double> join_ms;
  std::vector<std::string> failures;
};

class Soak {
 public:
  Soak(const Options& o, Site& site, Child& server, const ServerAddress& address)
      : _o(o), _site(site), _server(server), _address(address), _log(server) {}

  bool open_rooms() {
    for (int i = 0; i < _o.enet_rooms + _o.ws_rooms; ++i) {
      std::string transport = i < _o.enet_rooms ? "enet" : "websocket";
      auto& room =
          _rooms.emplace_back(std::make_unique<GoodRoom>(transport, _o.state_bytes, _o.action_ms));
      if (!room->open(_site, *_connector, _address, "good" + std::to_string(i), _o.guests,
                      [this] { pump_rooms(); })) {
        std::fprintf(stderr, "soak: good room %d (%s) did not open: %s\n", i, transport.c_str(),
                     room->trouble().c_str());
        return false;
      }
    }
    return true;
  }

  int run() {
    _strangers = std::make_unique<Strangers>(_o.mix, *_connector, _address);
    int64_t start = now_ns();
    int64_t end = start + static_cast<int64_t>(_o.seconds * 1e9);
    int64_t next_report = start + static_cast<int64_t>(_o.report_seconds * 1e9);
    int64_t next_trial = start + static_cast<int64_t>(_o.trial_seconds * 1e9) / 2;
    int period = 0;
    while (now_ns() < end && !_server.exited()) {
      pump();
      int64_t now = now_ns();
      if (now >= next_trial) {
        trial();
        next_trial = now_ns() + static_cast<int64_t>(_o.trial_seconds * 1e9);
      }
      if (now >= next_report) {
        report(++period, static_cast<double>(now - start) * 1e-9);
        next_report += static_cast<int64_t>(_o.report_seconds * 1e9);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    report(++period, static_cast<double>(now_ns() - start) * 1e-9);
    return verdict();
  }

 private:
  void pump_rooms() {
    int64_t now = now_ns();
    for (auto& room : _rooms) room->step(now, _figures[room->transport()]);
  }
  void pump() {
    pump_rooms();
    if (_strangers) _strangers->step(now_ns());
  }

  void trial() {
    std::string transport = _trials.tried % 2 ? "websocket" : "enet";
    GoodRoom room(transport, _o.state_bytes, _o.action_ms);
    int64_t began = now_ns();
    ++_trials.tried;
    bool ok = room.open(_site, *_connector, _address, "trial" + std::to_string(_trials.tried), 1,
                        [this] { pump(); });
    if (ok) {
      ++_trials.joined;
      _trials.join_ms.push_back(static_cast<double>(now_ns() - began) * 1e-6);
    } else {
      _trials.failures.push_back(transport + ": " + room.trouble());
    }
    room.close();
  }

  void report(int period, double at_s) {
    std::printf("SOAK | period=%d | t=%.0fs", period, at_s);
    for (const char* transport : {"enet", "websocket"}) {
      RelayFigures& f = _figures[transport];
      double expected_states = static_cast<double>(f.states_sent * _o.guests);
      double action_p99 = percentile(f.action_ms, 0.99);
      double state_p99 = percentile(f.state_ms, 0.99);
      std::printf(
          " | %s action p50=%.1f p99=%.1f ms (%zu/%lld) state p50=%.1f p99=%.1f ms "
          "(%zu/%.0f)",
          transport, percentile(f.action_ms, 0.5), action_p99, f.action_ms.size(),
          static_cast<long long>(f.actions_sent), percentile(f.state_ms, 0.5), state_p99,
          f.state_ms.size(), expected_states);
      _worst_p99 = std::max({_worst_p99, action_p99, state_p99});
      f.clear();
    }
    int broken = 0;
    for (auto& room : _rooms) broken += room->broken() ? 1 : 0;
    std::printf(" | rooms held=%d/%zu | joins=%d/%d (p50 %.0f ms)",
                static_cast<int>(_rooms.size()) - broken, _rooms.size(), _trials.joined,
                _trials.tried, percentile(_trials.join_ms, 0.5));
    pid_t pid = _server.pid();
    std::printf(" | server rss=%.1f MiB fds=%ld", static_cast<double>(rss_kib(pid)) / 1024.0,
                open_fds(pid));
    std::printf(" | strangers sent=%lld got:",
                static_cast<long long>(_strangers->take_packets_sent()));
    auto refusals = _strangers->take_refusals();
    if (refusals.empty()) std::printf(" nothing");
    for (const auto& [text, count] : refusals) {
      std::printf(" %s=%lld",
                  std::string(RoomServerTally::name(RoomServerTally::of_refusal(text))).c_str(),
                  static_cast<long long>(count));
    }
    std::printf(" | server log: %s\n", _log.take_refusals().c_str());
    std::fflush(stdout);
  }

  int verdict() {
    int failures = 0;
    for (auto& room : _rooms) {
      if (!room->broken()) continue;
      std::printf("SOAK | FAIL | a good %s room broke: %s\n", room->transport().c_str(),
                  room->trouble().c_str());
      ++failures;
    }
    for (const std::string& f : _trials.failures) {
      std::printf("SOAK | FAIL | a new room could not be made or joined: %s\n", f.c_str());
      ++failures;
    }
    if (auto code = _server.exited()) {
      std::printf("SOAK | FAIL | the server ended with %d\n", *code);
      ++failures;
    }
    if (_o.max_p99_ms > 0 && _worst_p99 > _o.max_p99_ms) {
      std::printf("SOAK | FAIL | relay p99 %.1f ms over %.1f ms\n", _worst_p99, _o.max_p99_ms);
      ++failures;
    }
    if (_trials.tried == 0) {
      std::printf("SOAK | FAIL | no new room was tried\n");
      ++failures;
    }
    std::printf("SOAK | %s | worst p99 %.1f ms | joins %d/%d\n", failures ? "FAILED" : "PASSED",
                _worst_p99, _trials.joined, _trials.tried);
    return failures ? 1 : 0;
  }

  const Options& _o;
  Site& _site;
  Child& _server;
  ServerAddress _address;
  ServerLog _log;
  SystemClock _clock;
  std::unique_ptr<Connector> _connector = make_platform_connector(_clock);
  std::vector<std::unique_ptr<GoodRoom>> _rooms;
  std::unique_ptr<Strangers> _strangers;
  std::map<std::string, RelayFigures> _figures;
  Trials _trials;
  double _worst_p99 = 0.0;
};

bool wait_until(const std::function<bool()>& done, int ms) {
  for (int i = 0; i < ms / 20; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

int run(const Options& o) {
  char pattern[] = "/tmp/ravelmoor-soak-XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  std::string dir = pattern;
  std::ofstream(dir + "/secret") << SECRET << "\n";
  ServerAddress address{free_port(SOCK_DGRAM), free_port(SOCK_STREAM)};

  Child site, server;
  int port = website_port();
  std::string port_file = dir + "/site.port";
  if (!site.start(
          {DEVSITE_PATH, "--port", std::to_string(port), "--db", ":memory:", "--server-secret-file",
           dir + "/secret", "--port-file", port_file, "--exit-with-parent"},
          {}, dir + "/site.out", dir + "/site.err") ||
      !wait_until([&] { return std::filesystem::exists(port_file) || site.exited(); }, 20000) ||
      site.exited()) {
    std::fprintf(stderr, "soak: devsite did not start on port %d: %s\n", port, site.err().c_str());
    return 2;
  }
  std::map<std::string, std::string> env = {
      {"GAME_SERVER_ENVIRONMENT", "live"},
      {"GAME_SERVER_PORT", std::to_string(address.udp_port)},
      {"GAME_SERVER_WEB_PORT", std::to_string(address.ws_port)},
      {"GAME_SERVER_API_BASE_URL", std::string(BuildEnvironment::WEBSITE_BASE_URL)},
      {"GAME_REALTIME_SERVER_AUTH_SECRET", SECRET},
      {"GAME_SERVER_WEBSOCKET_BIND", "127.0.0.1"},
      {"GAME_SERVER_ID", "soak-1"},
      {"GAME_SERVER_REGION", "eu"},
      {"GAME_SERVER_PUBLIC_ENDPOINT", "enet://127.0.0.1:" + std::to_string(address.udp_port)},
      {"GAME_SERVER_PUBLIC_WEBSOCKET_ENDPOINT",
       "ws://127.0.0.1:" + std::to_string(address.ws_port) + "/"}};
  if (!server.start({SERVER_PATH}, env, dir + "/server.out", dir + "/server.err")) return 2;
  Site calls(port);
  auto registered = [&] {
    for (const Json& s :
         json_array(calls.get("/api/games/realtime/servers?game_key=ravelmoor"), "servers")) {
      if (json_string(s, "server_id") == "soak-1") return true;
    }
    return false;
  };
  if (!wait_until(registered, 20000)) {
    std::fprintf(stderr, "soak: the room server did not register: %s\n", server.err().c_str());
    return 2;
  }
  std::printf(
      "SOAK | start | %.0f s | rooms enet=%d websocket=%d of %d | state %zu B | action "
      "every %lld ms | hostile %s | dir %s\n",
      o.seconds, o.enet_rooms, o.ws_rooms, o.guests + 1, o.state_bytes,
      static_cast<long long>(o.action_ms), o.mix.describe().c_str(), dir.c_str());
  std::fflush(stdout);
  int code = 2;
  {
    Soak soak(o, calls, server, address);
    if (soak.open_rooms()) code = soak.run();
  }
  server.stop();
  site.stop();
  if (!o.keep_dir) std::filesystem::remove_all(dir);
  return code;
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) {
  soak::Options options;
  if (!soak::parse(argc, argv, options)) {
    std::fprintf(stderr, "usage: see the top of tools/soak/soak_main.cpp\n");
    return 2;
  }
  return soak::run(options);
}
