// The room server under load over ENet on loopback, as its own program (not a Google Benchmark
// loop: each run is a timed soak). The server runs in-process in its own tree and thread on the
// system clock at 30 frames per second; the clients run in the main thread and are measured
// apart. Admission is answered by raising the admission client's event, as the website would.
//
//   bench_room_server_load [full|idle|actions|raw|all] [seconds] [state_bytes]
//
// full     8 rooms of 4: hosts send a state every 100 ms, guests a 200-byte action every 25 ms
// idle     40 connected peers (32 admitted) that only ping
// actions  as full without states: the server's cost per relayed action
// raw      the baseline: a bare ENet listener that forwards the same actions to the hosts
// Sends refused under load are packets lost, which the figures (dropped players, relayed
// counts) already show; the load loops do not stop for them.
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/json_full.h"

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

// A game state of about `bytes` bytes of compact text, within the value limits.
Json game_state(std::size_t bytes, int64_t tick) {
  Json units = Json::array();
  Json state = {{"tick", tick}, {"units", units}};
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

// A 200-byte action packet that carries its send time.
std::string action_text(int64_t seq) {
  Json action = {{"seq", seq}, {"sent_ns", now_ns()}, {"pad", ""}};
  std::string text = rp::packet_text(rp::action(action));
  action["pad"] = std::string(text.size() < 200 ? 200 - text.size() : 0, 'p');
  return rp::packet_text(rp::action(action));
}

struct Player {
  std::unique_ptr<PacketTransport> link;
  bool is_host = false;
  int64_t next_send_ns = 0;
  int64_t seq = 0;
};

struct Figures {
  double server_cpu = 0.0;
  double wall = 0.0;
  int64_t actions_sent = 0;
  int64_t actions_relayed = 0;
  int64_t states_sent = 0;
  int64_t states_received = 0;
  std::vector<double> latency_ms;                         // guest's send to host's receipt
  std::vector<std::pair<int64_t, int64_t>> action_times;  // sent and received, in ns
  std::vector<double> server_latency_ms;  // the server frame's start to the host's receipt
};

// Runs frames of `frame` on a thread at 30 per second until told to stop; reports its CPU time.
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

// The clients' side of a run: sends on their cadence, reads and times what arrives.
void drive_clients(std::vector<Player>& players, double seconds, std::size_t state_bytes,
                   bool send_actions, bool ping_only, Figures& f) {
  const int64_t start = now_ns();
  const int64_t end = start + static_cast<int64_t>(seconds * 1e9);
  int64_t tick = 0;
  // One state text per size, its tick changed in place so building it costs the clients little.
  std::string state = state_bytes ? rp::packet_text(rp::state(game_state(state_bytes, 0))) : "";
  for (std::size_t i = 0; i < players.size(); ++i) {
    players[i].next_send_ns = start + static_cast<int64_t>(i) * 3'000'000;
  }
  while (now_ns() < end) {
    int64_t now = now_ns();
    for (Player& p : players) {
      if (now < p.next_send_ns) continue;
      if (ping_only) {
        (void)p.link->send(SERVER_PEER_ID, rp::packet_text(rp::ping()));
        p.next_send_ns += 3'000'000'000;
      } else if (p.is_host) {
        p.next_send_ns += 100'000'000;
        if (state.empty()) continue;
        std::string text = state;
        std::string mark = "\"tick\":" + std::to_string(++tick % 10);
        auto at = text.find("\"tick\":0");
        if (at != std::string::npos) text.replace(at, mark.size(), mark);
        (void)p.link->send(SERVER_PEER_ID, text);
        ++f.states_sent;
      } else {
        p.next_send_ns += 25'000'000;
        if (!send_actions) continue;
        (void)p.link->send(SERVER_PEER_ID, action_text(++p.seq));
        ++f.actions_sent;
      }
      p.link->flush();
    }
    for (Player& p : players) {
      p.link->poll();
      while (auto packet = p.link->take_packet()) {
        int64_t arrived = now_ns();
        if (packet->data.size() > 1000) {
          ++f.states_received;
          continue;
        }
        auto parsed = rp::parse_packet(packet->data);
        if (!parsed || !p.is_host || rp::packet_type(*parsed) != "action") continue;
        ++f.actions_relayed;
        int64_t sent = json_int(json_object(*parsed, "action"), "sent_ns");
        f.latency_ms.push_back(static_cast<double>(arrived - sent) * 1e-6);
        f.action_times.emplace_back(sent, arrived);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  f.wall = static_cast<double>(now_ns() - start) * 1e-9;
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

void report(const char* name, const Figures& f) {
  std::printf(
      "%-8s wall %.1f s  server cpu %.3f s = %.2f %% of one core  states %lld sent %lld recv  "
      "actions %lld sent %lld relayed",
      name, f.wall, f.server_cpu, 100.0 * f.server_cpu / f.wall,
      static_cast<long long>(f.states_sent), static_cast<long long>(f.states_received),
      static_cast<long long>(f.actions_sent), static_cast<long long>(f.actions_relayed));
  if (f.actions_relayed > 0) {
    std::printf(
        "  cpu/relayed action %.1f us  latency guest->host p50 %.1f ms p99 %.1f ms, "
        "server frame->host p50 %.1f ms p99 %.1f ms",
        1e6 * f.server_cpu / static_cast<double>(f.actions_relayed), percentile(f.latency_ms, 0.5),
        percentile(f.latency_ms, 0.99), percentile(f.server_latency_ms, 0.5),
        percentile(f.server_latency_ms, 0.99));
  }
  std::printf("\n");
  std::fflush(stdout);
}

bool run_rooms(const char* name, double seconds, std::size_t state_bytes, bool actions, bool idle) {
  RoomRig rig;
  if (!rig.open() || !rig.admit_all(idle ? EXTRA_IDLE_PEERS : 0)) {
    std::fprintf(stderr, "%s: the rooms did not fill\n", name);
    return false;
  }
  Figures f;
  FrameThread server;
  server.start([&rig] { rig.tree.step(1.0 / 30.0); });
  drive_clients(rig.players, seconds, state_bytes, actions, idle, f);
  f.server_cpu = server.stop();
  server_latencies(server.frame_starts(), f);
  report(name, f);
  if (rig.server->session_count() != PLAYERS) {
    std::fprintf(stderr, "%s: players were dropped (%d left)\n", name, rig.server->session_count());
    return false;
  }
  return true;
}

// The baseline: a bare listener that hands every packet from a guest to its room's host.
bool run_raw(double seconds) {
  SystemClock clock;
  auto connector = make_platform_connector(clock);
  Endpoint listen = enet_to_server();
  listen.limits.max_peers = PLAYERS + EXTRA_IDLE_PEERS;
  auto listener = connector->listen(listen);
  if (!listener) return false;
  std::unique_ptr<PacketTransport> server = std::move(listener).value();
  std::vector<Player> players(PLAYERS);
  std::vector<int> peer_of_player;
  for (int i = 0; i < PLAYERS; ++i) {
    players[i].is_host = i % ROOM_SIZE == 0;
    players[i].link = std::move(connector->connect(enet_to_server())).value();
    for (int k = 0; k < 2000 && players[i].link->status() != LinkStatus::connected; ++k) {
      server->poll();
      players[i].link->poll();
    }
    server->poll();
    if (players[i].link->status() != LinkStatus::connected) return false;
  }
  // Peers are numbered in order of connection, so guest peer p's host is the room's first.
  std::vector<int> peers = server->peer_ids();
  std::sort(peers.begin(), peers.end());
  if (static_cast<int>(peers.size()) != PLAYERS) return false;
  std::vector<int> host_of(peers.back() + 1, 0);
  for (int i = 0; i < PLAYERS; ++i) host_of[peers[i]] = peers[i - i % ROOM_SIZE];
  Figures f;
  FrameThread thread;
  thread.start([&] {
    server->poll();
    for (int i = 0; i < 2 * rp::SERVER_PACKETS_PER_FRAME && server->available_packets() > 0; ++i) {
      auto packet = server->take_packet();
      if (!packet) break;
      (void)server->send(host_of[packet->peer_id], packet->data, 0, Delivery::reliable);
    }
    server->flush();
  });
  drive_clients(players, seconds, 0, true, false, f);
  f.server_cpu = thread.stop();
  server_latencies(thread.frame_starts(), f);
  report("raw", f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "all";
  double seconds = argc > 2 ? std::atof(argv[2]) : 30.0;
  std::size_t state_bytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 8192;
  bool ok = true;
  if (what == "full" || what == "all") ok &= run_rooms("full", seconds, state_bytes, true, false);
  if (what == "all") ok &= run_rooms("full64k", seconds, 65536, true, false);
  if (what == "actions" || what == "all") ok &= run_rooms("actions", seconds, 0, true, false);
  if (what == "raw" || what == "all") ok &= run_raw(seconds);
  if (what == "idle" || what == "all")
    ok &= run_rooms("idle", std::min(seconds, 12.0), 0, false, true);
  return ok ? 0 : 1;
}
