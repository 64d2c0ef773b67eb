// The room server under load over ENet on loopback, as its own program (not a Google Benchmark
// loop: each run is a timed soak), beside its floor: plain libenet doing the same relaying. The
// server runs in-process in its own tree and thread on the system clock at 30 frames per second;
// the clients run in the main thread and are measured apart. Admission is answered by raising
// the admission client's event, as the website would.
//
//   bench_room_server_load [all|full|floor|idle|unpumped] [seconds] [state_bytes ...] [gather=USEC]
//
// full   8 rooms of 4: hosts send a state every 100 ms, guests a 200-byte action every 25 ms
//        (the published pace); state_bytes 0 sends actions only
// floor  the same clients against plain libenet relaying at 30 frames per second, and against
//        plain libenet relaying each packet as it arrives (the latency floor), and relaying on
//        arrival but gathering as long as the server does after each relay (the floor at the
//        server's latency)
// idle   40 connected peers (32 admitted) that only ping
// unpumped  full, but the server's frames end in a plain sleep, without the traffic pump: packets
//        wait for the next frame (what the pump changes)
// all    full and floor at 0, 8, 64 and 128 KiB (or the sizes given), then idle
// gather=USEC  how long the server (and the gathering floor) gathers packets after each relay
//        between frames, instead of the server's own RELAY_GATHER_USEC: the CPU/latency trade
// Each run prints what users see: states and actions sent and delivered, latency p50/p99 of
// both, and the relay's CPU per action sent and relayed; full runs also give their CPU as a
// ratio to the three floors at the same size. The server's tree runs its own loop (SceneTree::run:
// the frame cap, and the traffic pump while it sleeps), as the real server does. Sends refused
// under load are packets lost, which the delivery counts show; the load loops do not stop for them.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/json_full.h"

#include "bench/plain_enet_relay.h"
#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/tree_services.h"
#include "platform/net/connector.h"
#include "platform/net/http_transport.h"
#include "platform/net/packet_transport.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_room_server.h"
#include "sdk/quova_server_admission_client.h"
#include "tests/support/room_server_stand_ins.h"

namespace rp = room_protocol;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int ROOMS = 8;
constexpr int ROOM_SIZE = 4;
constexpr int PLAYERS = ROOMS * ROOM_SIZE;
constexpr int EXTRA_IDLE_PEERS = 8;
constexpr auto FRAME = std::chrono::microseconds(33333);
const std::string GAME = "ravelmoor";
const std::string PROTOCOL = "ravelmoor-rooms-v1";
constexpr int NATIVE_PORT = 39471;
constexpr int WEB_PORT = 39472;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch())
      .count();
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

managed_environment::Settings server_settings() {
  managed_environment::Settings s = room_server_stand_ins::valid_settings();
  s.capacity = PLAYERS;
  s.room_capacity = ROOM_SIZE;
  s.native_port = NATIVE_PORT;
  s.web_port = WEB_PORT;
  s.server_id = "bench-1";
  s.public_endpoint = "enet://127.0.0.1:" + std::to_string(NATIVE_PORT);
  return s;
}

Endpoint enet_to_server() {
  Endpoint e;
  e.kind = TransportKind::enet;
  e.host = "127.0.0.1";
  e.port = NATIVE_PORT;
  e.channels = 1;
  return e;
}

// Send times travel as 19 digits (an offset keeps them that long) so a state's text can be
// stamped in place.
constexpr int64_t STAMP_OFFSET = 1'000'000'000'000'000'000;
const std::string STAMP_FIELD = "\"sent_ns\":";

// A game state of about `bytes` bytes of compact text, within the value limits, with a stamp.
Json game_state(std::size_t bytes) {
  Json state = {{"sent_ns", STAMP_OFFSET}, {"units", Json::array()}};
  int id = 0;
  while (rp::packet_text(rp::state(state)).size() + 80 < bytes) {
    state["units"].push_back({{"id", id},
                              {"x", 12.5 + id},
                              {"y", -3.25 * id},
                              {"hp", 100 - id % 50},
                              {"name", "unit-" + std::to_string(id)},
                              {"alive", id % 7 != 0}});
    ++id;
  }
  return state;
}

void stamp(std::string& text, std::size_t at) {
  std::string digits = std::to_string(STAMP_OFFSET + now_ns());
  text.replace(at, digits.size(), digits);
}

// The send time a packet carries, or -1.
int64_t stamp_of(const std::string& text) {
  auto at = text.find(STAMP_FIELD);
  if (at == std::string::npos) return -1;
  return std::strtoll(text.c_str() + at + STAMP_FIELD.size(), nullptr, 10) - STAMP_OFFSET;
}

// A 200-byte action packet that carries its send time.
std::string action_text(int64_t seq) {
  Json action = {{"sent_ns", STAMP_OFFSET + now_ns()}, {"seq", seq}, {"pad", ""}};
  std::string text = rp::packet_text(rp::action(action));
  action["pad"] = std::string(text.size() < 200 ? 200 - text.size() : 0, 'p');
  return rp::packet_text(rp::action(action));
}

struct Player {
  std::unique_ptr<PacketTransport> link;
  bool is_host = false;
  int64_t next_send_ns = 0;
  int64_t seq = 0;
  bool heard_farewell = false;
};

struct Figures {
  double server_cpu = 0.0;
  double wall = 0.0;
  int64_t actions_sent = 0;
  int64_t actions_relayed = 0;
  int64_t states_sent = 0;
  int64_t states_received = 0;
  std::vector<double> latency_ms;                         // guest's send to host's receipt
  std::vector<double> state_latency_ms;                   // host's send to a guest's receipt
  std::vector<std::pair<int64_t, int64_t>> action_times;  // sent and received, in ns
  std::vector<double> server_latency_ms;  // the server frame's start to the host's receipt
  // What players heard when they were sent away (an error packet's text, or the link's end
  // with none: the server closed them, as it does when a send to them fails).
  std::map<std::string, int> farewells;
};

// Runs frames on a thread until told to stop; reports its CPU time.
class FrameThread {
 public:
  template <class F>
  void start(F frame) {
    _thread = std::thread([this, frame] {
      double cpu_start = thread_cpu_seconds();
      auto next = SteadyClock::now();
      while (!_stop.load()) {
        _frame_starts.push_back(now_ns());
        frame();
        next += FRAME;
        std::this_thread::sleep_until(next);
      }
      _cpu = thread_cpu_seconds() - cpu_start;
    });
  }
  // The tree's own loop, as the server runs: its frame cap (the server sets it), and while the
  // cap sleeps its traffic pumps relay what arrives.
  void run_tree(SceneTree& tree) {
    _thread = std::thread([this, &tree] {
      double cpu_start = thread_cpu_seconds();
      tree.run([this, &tree] {
        _frame_starts.push_back(now_ns());
        if (_stop.load()) tree.quit();
      });
      _cpu = thread_cpu_seconds() - cpu_start;
    });
  }
  double stop() {
    _stop = true;
    _thread.join();
    return _cpu;
  }
  // Start times of the frames run, oldest first; read after stop().
  const std::vector<int64_t>& frame_starts() const { return _frame_starts; }

 private:
  std::vector<int64_t> _frame_starts;
  std::thread _thread;
  std::atomic<bool> _stop{false};
  double _cpu = 0.0;
};

// The server's tree with its connector and the players, admitted into rooms.
struct RoomRig {
  SystemClock clock;
  std::shared_ptr<Connector> connector = make_platform_connector(clock);
  SceneTree tree{clock, Features{}, services()};
  QuovaRoomServer* server = nullptr;
  std::vector<Player> players;

  TreeServices services() {
    TreeServices s;
    s.http = std::make_shared<room_server_stand_ins::SilentWebsite>();
    s.connector = connector;
    return s;
  }

  void step() {
    tree.step(1.0 / 30.0);
    for (Player& p : players) {
      p.link->poll();
      while (p.link->take_packet()) {
      }
    }
  }

  bool open() {
    server = static_cast<QuovaRoomServer*>(tree.root()->add_child(std::make_unique<QuovaRoomServer>(
        server_settings(), managed_environment::BuildIdentity{"live", "http://site.invalid"})));
    if (!server->is_running()) return false;
    server->registry()->configure({{"heartbeat_enabled", false}});
    return true;
  }

  bool connect_one(Player& p) {
    auto link = connector->connect(enet_to_server());
    if (!link) return false;
    p.link = std::move(link).value();
    for (int i = 0; i < 200 && p.link->status() != LinkStatus::connected; ++i) step();
    return p.link->status() == LinkStatus::connected;
  }

  bool admit_all(int extra_peers) {
    int64_t request = 0;
    for (int r = 0; r < ROOMS; ++r) {
      for (int m = 0; m < ROOM_SIZE; ++m) {
        Player& p = players.emplace_back();
        p.is_host = m == 0;
        if (!connect_one(p)) return false;
        (void)p.link->send(SERVER_PEER_ID, rp::packet_text(rp::hello(PROTOCOL, "t", "a", "k")));
        p.link->flush();
        for (int i = 0; i < 5; ++i) step();
        int64_t account = 1000 + r * 10 + m;
        int64_t host_account = 1000 + r * 10;
        Json claims = {{"ok", true},
                       {"lobby_id", "lobby-" + std::to_string(r)},
                       {"account_id", account},
                       {"display_name", "P" + std::to_string(account)},
                       {"game_key", GAME},
                       {"protocol_version", PROTOCOL},
                       {"allocation_id", "alloc_" + std::to_string(account)},
                       {"context", {{"host_account_id", host_account}}}};
        server->admission()->admission_accepted.emit(++request, claims);
        step();
      }
    }
    for (int i = 0; i < extra_peers; ++i) {
      if (!connect_one(players.emplace_back())) return false;
    }
    for (int i = 0; i < 5; ++i) step();
    return server->session_count() == PLAYERS && server->room_count() == ROOMS;
  }
};

// The clients' side of a run: sends on their cadence, reads and times what arrives. A client
// that falls behind sends late, never two at once: it keeps the published pace.
void drive_clients(std::vector<Player>& players, double seconds, std::size_t state_bytes,
                   bool send_actions, bool ping_only, Figures& f) {
  const int64_t start = now_ns();
  const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
  std::string state = state_bytes ? rp::packet_text(rp::state(game_state(state_bytes))) : "";
  const std::size_t stamp_at = state.find(STAMP_FIELD) + STAMP_FIELD.size();
  for (std::size_t i = 0; i < players.size(); ++i) {
    players[i].next_send_ns = start + static_cast<int64_t>(i) * 3'000'000;
  }
  // Past the end nothing more is sent; what is on its way still counts as delivered.
  const int64_t drained = end + 500'000'000;
  while (now_ns() < drained) {
    int64_t now = now_ns();
    for (Player& p : players) {
      if (now < p.next_send_ns || now >= end) continue;
      if (ping_only) {
        (void)p.link->send(SERVER_PEER_ID, rp::packet_text(rp::ping()));
        p.next_send_ns += 3'000'000'000;
      } else if (p.is_host) {
        p.next_send_ns += 100'000'000;
        if (state.empty()) continue;
        stamp(state, stamp_at);
        (void)p.link->send(SERVER_PEER_ID, state);
        ++f.states_sent;
      } else {
        p.next_send_ns += 25'000'000;
        if (!send_actions) continue;
        (void)p.link->send(SERVER_PEER_ID, action_text(++p.seq));
        ++f.actions_sent;
      }
      p.next_send_ns = std::max(p.next_send_ns, now);
      p.link->flush();
    }
    for (Player& p : players) {
      p.link->poll();
      while (auto packet = p.link->take_packet()) {
        int64_t arrived = now_ns();
        const std::string& text = packet->data;
        bool is_state = text.compare(0, 16, R"({"type":"state",)") == 0;
        bool is_action = text.compare(0, 17, R"({"type":"action",)") == 0;
        if (text.compare(0, 16, R"({"type":"error",)") == 0) {
          auto error = Json::parse(text, nullptr, false);
          if (error.is_object() && error.value("message", Json()).is_string()) {
            ++f.farewells[error["message"].get<std::string>()];
          }
          p.heard_farewell = true;
        }
        int64_t sent = is_state || is_action ? stamp_of(text) : -1;
        if (sent < 0) continue;
        double ms = static_cast<double>(arrived - sent) * 1e-6;
        if (is_state && !p.is_host) {
          ++f.states_received;
          f.state_latency_ms.push_back(ms);
        } else if (is_action && p.is_host) {
          ++f.actions_relayed;
          f.latency_ms.push_back(ms);
          f.action_times.emplace_back(sent, arrived);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  f.wall = static_cast<double>(now_ns() - start) * 1e-9;
  for (Player& p : players) {
    if (p.link->status() != LinkStatus::connected && !p.heard_farewell) {
      ++f.farewells[std::string(p.is_host ? "host" : "guest") + " closed without a word"];
    }
  }
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// What the server adds: from the start of the first frame after the guest sent (the frame that
// reads the action off a loopback link) to the host's receipt.
void server_latencies(const std::vector<int64_t>& frames, Figures& f) {
  for (auto [sent, arrived] : f.action_times) {
    auto frame = std::lower_bound(frames.begin(), frames.end(), sent);
    if (frame == frames.end() || *frame > arrived) continue;
    f.server_latency_ms.push_back(static_cast<double>(arrived - *frame) * 1e-6);
  }
}

double share(int64_t part, int64_t whole) {
  return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 100.0;
}

// The floors' CPU at one size, 0 for one not run: once a frame, on each arrival, and on arrival
// with the server's own gathering after each relay (the floor at the server's latency).
struct Floors {
  double framed = 0.0;
  double event = 0.0;
  double gathered = 0.0;
};

// One line per run, with the ratios to the floors given.
void report(const char* name, std::size_t state_bytes, const Figures& f, Floors floors = {}) {
  int64_t states_expected = f.states_sent * (ROOM_SIZE - 1);
  std::printf("%-12s %6zu B  cpu %6.2f %% of a core", name, state_bytes,
              100.0 * f.server_cpu / f.wall);
  if (floors.framed > 0) std::printf(" (%.2fx floor)", f.server_cpu / floors.framed);
  if (floors.event > 0) std::printf(" (%.2fx event floor)", f.server_cpu / floors.event);
  if (floors.gathered > 0) std::printf(" (%.2fx gather floor)", f.server_cpu / floors.gathered);
  std::printf("  actions %lld sent %lld relayed (%.2f %%)", static_cast<long long>(f.actions_sent),
              static_cast<long long>(f.actions_relayed), share(f.actions_relayed, f.actions_sent));
  if (f.states_sent > 0) {
    std::printf("  states %lld sent %lld of %lld delivered (%.2f %%)",
                static_cast<long long>(f.states_sent), static_cast<long long>(f.states_received),
                static_cast<long long>(states_expected), share(f.states_received, states_expected));
  }
  if (f.actions_sent > 0) {
    std::printf(
        "  cpu/action sent %.1f us relayed %.1f us",
        1e6 * f.server_cpu / static_cast<double>(f.actions_sent),
        f.actions_relayed ? 1e6 * f.server_cpu / static_cast<double>(f.actions_relayed) : 0.0);
  }
  std::printf("  action p50 %.1f p99 %.1f ms", percentile(f.latency_ms, 0.5),
              percentile(f.latency_ms, 0.99));
  if (!f.server_latency_ms.empty()) {
    std::printf(" (frame->host p50 %.1f p99 %.1f)", percentile(f.server_latency_ms, 0.5),
                percentile(f.server_latency_ms, 0.99));
  }
  if (f.states_sent > 0) {
    std::printf("  state p50 %.1f p99 %.1f ms", percentile(f.state_latency_ms, 0.5),
                percentile(f.state_latency_ms, 0.99));
  }
  std::printf("\n");
  std::fflush(stdout);
}

// The room server; its figures, or nothing when the rooms did not fill or players were lost.
std::optional<Figures> run_rooms(const char* name, double seconds, std::size_t state_bytes,
                                 bool idle, bool pumped = true,
                                 int64_t gather_usec = QuovaRoomServer::RELAY_GATHER_USEC) {
  RoomRig rig;
  if (!rig.open() || !rig.admit_all(idle ? EXTRA_IDLE_PEERS : 0)) {
    std::fprintf(stderr, "%s: the rooms did not fill\n", name);
    return std::nullopt;
  }
  rig.tree.set_traffic_gather_usec(gather_usec);
  Figures f;
  FrameThread server;
  if (pumped) {
    server.run_tree(rig.tree);
  } else {
    server.start([&rig] { rig.tree.step(1.0 / 30.0); });
  }
  drive_clients(rig.players, seconds, state_bytes, !idle, idle, f);
  f.server_cpu = server.stop();
  // With the pump no frame->host figure: it relays between frames, so the frame before a
  // receipt is not the one that relayed it.
  if (!pumped) server_latencies(server.frame_starts(), f);
  if (rig.server->session_count() != PLAYERS) {
    std::fprintf(stderr, "%s: players were dropped (%d left)\n", name, rig.server->session_count());
    for (const auto& [said, count] : f.farewells) {
      std::fprintf(stderr, "  %d heard: %s\n", count, said.c_str());
    }
    report(name, state_bytes, f);
    return std::nullopt;
  }
  return f;
}

// The floor: plain libenet relaying the same traffic, at 30 frames per second or (event_driven)
// each packet as soon as it arrives.
std::optional<Figures> run_floor(double seconds, std::size_t state_bytes, bool event_driven,
                                 int64_t gather_usec = 0) {
  SystemClock clock;
  auto connector = make_platform_connector(clock);
  PlainEnetRelay relay(ROOM_SIZE);
  if (!relay.open(NATIVE_PORT, PLAYERS + EXTRA_IDLE_PEERS)) return std::nullopt;
  std::vector<Player> players(PLAYERS);
  for (int i = 0; i < PLAYERS; ++i) {
    players[i].is_host = i % ROOM_SIZE == 0;
    players[i].link = std::move(connector->connect(enet_to_server())).value();
    for (int k = 0; k < 2000 && relay.peers() < static_cast<std::size_t>(i + 1); ++k) {
      relay.service(0);
      players[i].link->poll();
    }
    for (int k = 0; k < 200 && players[i].link->status() != LinkStatus::connected; ++k) {
      relay.service(1);
      players[i].link->poll();
    }
    if (players[i].link->status() != LinkStatus::connected) return std::nullopt;
  }
  Figures f;
  std::atomic<bool> stop{false};
  double cpu = 0.0;
  std::vector<int64_t> frame_starts;
  std::thread thread;
  FrameThread framed;
  if (event_driven) {
    thread = std::thread([&] {
      double cpu_start = thread_cpu_seconds();
      while (!stop.load()) {
        if (relay.service(1) > 0 && gather_usec > 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(gather_usec));
        }
      }
      cpu = thread_cpu_seconds() - cpu_start;
    });
  } else {
    framed.start([&relay] { relay.service(0); });
  }
  drive_clients(players, seconds, state_bytes, true, false, f);
  if (event_driven) {
    stop = true;
    thread.join();
    f.server_cpu = cpu;
  } else {
    f.server_cpu = framed.stop();
    server_latencies(framed.frame_starts(), f);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "all";
  double seconds = argc > 2 ? std::atof(argv[2]) : 20.0;
  std::vector<std::size_t> sizes;
  int64_t gather_usec = QuovaRoomServer::RELAY_GATHER_USEC;
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("gather=", 0) == 0) {
      gather_usec = std::strtoll(arg.c_str() + 7, nullptr, 10);
    } else {
      sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    }
  }
  if (sizes.empty())
    sizes = what == "all" ? std::vector<std::size_t>{0, 8192, 65536, 131072}
                          : std::vector<std::size_t>{8192};
  bool ok = true;
  const bool floors = what == "floor" || what == "all" || what == "full";
  for (std::size_t bytes : sizes) {
    Floors cpu;
    if (floors) {
      auto framed = run_floor(seconds, bytes, false);
      auto event = run_floor(seconds, bytes, true);
      auto gathered = run_floor(seconds, bytes, true,
                                getenv("GATHER_USEC") ? atoll(getenv("GATHER_USEC"))
                                                      : QuovaRoomServer::RELAY_GATHER_USEC);
      if (!framed || !event || !gathered) {
        std::fprintf(stderr, "the floor did not start\n");
        ok = false;
      }
      if (framed) cpu.framed = framed->server_cpu;
      if (event) cpu.event = event->server_cpu;
      if (gathered) cpu.gathered = gathered->server_cpu;
      if (what != "full") {
        if (framed) report("floor-framed", bytes, *framed);
        if (event) report("floor-event", bytes, *event);
        if (gathered) report("floor-gather", bytes, *gathered);
      }
    }
    if (what == "full" || what == "all") {
      auto f = run_rooms("server", seconds, bytes, false, true, gather_usec);
      if (f) report("server", bytes, *f, cpu);
      ok &= f.has_value();
    }
    if (what == "unpumped") {
      auto f = run_rooms("unpumped", seconds, bytes, false, false);
      if (f) report("unpumped", bytes, *f);
      ok &= f.has_value();
    }
  }
  if (what == "idle" || what == "all") {
    auto f = run_rooms("idle", std::min(seconds, 12.0), 0, true);
    if (f) report("idle", 0, *f);
    ok &= f.has_value();
  }
  return ok ? 0 : 1;
}
