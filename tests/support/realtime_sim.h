#pragma once

// A realtime game on one machine, deterministic: the realtime client and a dedicated server in
// one tree on the manual clock, over the in-memory network (seeded loss, duplication, delay and
// jitter), with a scripted website that hands out allocations and verifies their tickets at
// once. The server's game logic is small: it records each player's inputs, sends a snapshot of a
// moving value at 20 Hz with the last input applied, and a delta every tick in between.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "platform/core/tree_harness.h"
#include "platform/net/http_fake.h"
#include "platform/net/http_transport.h"
#include "platform/net/memory_transport.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_multiplayer.h"
#include "sdk/quova_web_api.h"

namespace realtime_sim {

inline constexpr int PORT = 7800;
inline constexpr const char* GAME = "lanternfall";
inline constexpr const char* PROTOCOL = "lanternfall-rt-1";
inline constexpr const char* LOBBY = "lby_sim_1";
inline const std::string SITE = "http://site.invalid";

// A memory connector whose network is made after the tree, so both run on the tree's clock.
class LateMemoryConnector final : public Connector {
 public:
  MemoryNetwork* network = nullptr;
  int cut_timeout_ms = 0;
  Result<std::unique_ptr<PacketTransport>> connect(const Endpoint& e) override {
    if (!network) return Error::unavailable;
    return MemoryConnector(*network, cut_timeout_ms).connect(e);
  }
  Result<std::unique_ptr<PacketTransport>> listen(const Endpoint& e) override {
    if (!network) return Error::unavailable;
    return MemoryConnector(*network, cut_timeout_ms).listen(e);
  }
};

// The website's realtime calls, answered in the frame they are made.
class ScriptedSite final : public AnsweringHttpTransport {
 public:
  struct Allocation {
    std::string id, token, ticket, lobby;
    bool ticket_used = false;
    bool released = false;
  };

  std::string endpoint = "enet://127.0.0.1:" + std::to_string(PORT);
  // When set, the next resumption (or every one, with refuse_every_resume) is refused with it.
  std::optional<std::pair<int, std::string>> resume_refusal;
  bool refuse_every_resume = false;
  // When set, the next allocate of any kind is answered with it.
  std::optional<std::pair<int, std::string>> allocate_refusal;
  std::optional<std::pair<int, std::string>> release_refusal;
  // Changes every allocation answer before it goes out.
  std::function<void(Json&)> edit_answer;

  std::vector<Json> allocate_bodies;
  std::vector<Json> release_bodies;
  std::vector<std::vector<std::string>> allocate_headers;
  int fresh = 0, resumed = 0, consumed = 0, disconnected_reports = 0;
  std::map<std::string, Allocation> allocations;

 private:
  HttpReply answer(const HttpCall& call) override {
    Json body = parse_json_object(call.body).value_or(Json::object());
    std::string path = call.url.substr(std::min(call.url.size(), SITE.size()));
    return answer_path(path, body, call.headers);
  }
  static HttpReply reply(int status, const Json& body) {
    return HttpReply{Error::ok, status, {}, json_text(body)};
  }
  static HttpReply refusal(const std::pair<int, std::string>& r) {
    return reply(r.first, {{"ok", false}, {"error", r.second}});
  }
  HttpReply offer(Allocation& a) {
    a.ticket = "tkt_" + std::to_string(++_serial);
    a.ticket_used = false;
    Json body = {{"ok", true},
                 {"allocation_id", a.id},
                 {"allocation_token", a.token},
                 {"lobby_id", a.lobby},
                 {"game_key", GAME},
                 {"protocol_version", PROTOCOL},
                 {"ticket", {{"ticket", a.ticket}}},
                 {"server", {{"server_id", "rt-1"}, {"endpoint", endpoint}, {"region_id", "eu"}}}};
    if (edit_answer) edit_answer(body);
    return reply(200, body);
  }

  HttpReply answer_path(const std::string& path, const Json& body,
                        const std::vector<std::string>& headers) {
    if (path == web_api::PATH_ALLOCATE) {
      allocate_bodies.push_back(body);
      allocate_headers.push_back(headers);
      return allocate(body);
    }
    if (path == web_api::PATH_ALLOCATION_RELEASE) {
      release_bodies.push_back(body);
      if (release_refusal) return refusal(*std::exchange(release_refusal, std::nullopt));
      auto it = allocations.find(json_string(body, "allocation_id"));
      if (it == allocations.end()) return reply(404, {{"ok", false}, {"error", "Unknown."}});
      it->second.released = true;
      return reply(200, {{"ok", true}, {"allocation_id", it->first}});
    }
    if (path == web_api::PATH_ADMISSION_CONSUME) return consume(body);
    if (path == web_api::PATH_SESSION_DISCONNECTED) {
      ++disconnected_reports;
      return reply(200, {{"ok", true}, {"state", "disconnected"}});
    }
    return reply(404, {{"ok", false}, {"error", "Not found."}});
  }

  HttpReply allocate(const Json& body) {
    if (allocate_refusal) return refusal(*std::exchange(allocate_refusal, std::nullopt));
    std::string resume_id = json_string(body, "resume_allocation_id");
    if (!resume_id.empty()) {
      if (resume_refusal) {
        auto r = *resume_refusal;
        if (!refuse_every_resume) resume_refusal.reset();
        return refusal(r);
      }
      auto it = allocations.find(resume_id);
      if (it == allocations.end() ||
          it->second.token != json_string(body, "resume_allocation_token")) {
        return refusal({403, "The resume proof was rejected."});
      }
      ++resumed;
      return offer(it->second);
    }
    ++fresh;
    Allocation a;
    a.id = "alc_" + std::to_string(++_serial);
    a.token = "atk_" + std::to_string(++_serial);
    a.lobby = json_string(body, "lobby_id");
    auto& kept = allocations[a.id] = a;
    return offer(kept);
  }

  HttpReply consume(const Json& body) {
    auto it = allocations.find(json_string(body, "allocation_id"));
    if (it == allocations.end() || it->second.released ||
        it->second.ticket != json_string(body, "ticket") || it->second.ticket_used) {
      return reply(403, {{"ok", false}, {"error", "ticket_invalid"}});
    }
    it->second.ticket_used = true;
    ++consumed;
    return reply(200, {{"ok", true},
                       {"account_id", 7},
                       {"lobby_id", it->second.lobby},
                       {"allocation_id", it->second.id},
                       {"peer_id", json_int(body, "peer_id")}});
  }

  int _serial = 0;
};

// The sample game's server side: a value moving at one unit per 100 ms, a snapshot every 50 ms
// with the last input applied per player, and a delta every tick.
class SimGame : public Node {
 public:
  static constexpr int64_t SNAPSHOT_INTERVAL_MS = 50;

  explicit SimGame(bool defer_start = false) : Node("SimGame"), _defer(defer_start) {}

  static double value_at(int64_t server_time_ms) {
    return static_cast<double>(server_time_ms) / 100.0;
  }

  void ready() override {
    server = emplace_child<QuovaDedicatedServer>("Server");
    server->configure({{"server_id", "rt-1"},
                       {"game_key", GAME},
                       {"protocol_version", PROTOCOL},
                       {"registry_api_base_url", SITE},
                       {"server_auth_secret", std::string(48, 's')},
                       {"endpoint", "enet://127.0.0.1:" + std::to_string(PORT)},
                       {"capacity", 8},
                       {"heartbeat_enabled", false}});
    server->admission_accepted.connect(this, [this](int peer, const Json& claims) {
      admitted_allocations.push_back(json_string(claims, "allocation_id"));
      last_input[peer] = 0;
    });
    server->peer_session_disconnected.connect(
        this, [this](int peer, const Json&) { last_input.erase(peer); });
    server->input_received.connect(this, [this](int peer, const Json& packet) {
      int64_t seq = json_int(packet, "sequence");
      inputs[json_string(packet, "resume")].push_back(seq);
      last_input[peer] = seq;
    });
    server->reliable_event_received.connect(
        this, [this](int, const Json& event) { events.push_back(event); });
    if (!_defer) start_result = server->start(PORT, "127.0.0.1");
  }

  void process(double) override {
    if (!server || !server->is_started()) return;
    int64_t now = tree()->clock().ticks_msec();
    ++state_sequence;
    if (now - _last_snapshot_ms >= SNAPSHOT_INTERVAL_MS) {
      _last_snapshot_ms = now;
      for (auto& [peer, ack] : last_input) {
        Json s = {{"server_time_ms", now},
                  {"state_sequence", state_sequence},
                  {"ack_input_sequence", ack},
                  {"x", value_at(now)}};
        if (entities > 0) s["entities"] = entity_records(now);
        (void)server->send_snapshot(peer, s);
      }
      return;
    }
    (void)server->broadcast_delta(
        {{"state_sequence", state_sequence}, {"packet_sequence", ++packet_sequence}});
  }

  // Other moving things each snapshot carries, for the benchmark: {id, x, y}.
  int entities = 0;
  Json entity_records(int64_t now) const {
    Json out = Json::array();
    for (int i = 0; i < entities; ++i) {
      out.push_back({{"id", i}, {"x", value_at(now) + i}, {"y", value_at(now) * 0.5 - i}});
    }
    return out;
  }

  QuovaDedicatedServer* server = nullptr;
  Error start_result = Error::unconfigured;
  int64_t state_sequence = 0;
  int64_t packet_sequence = 0;
  std::vector<std::string> admitted_allocations;
  std::map<std::string, std::vector<int64_t>> inputs;  // by allocation token
  std::map<int, int64_t> last_input;                   // peer → last input sequence
  std::vector<Json> events;

 private:
  bool _defer;
  int64_t _last_snapshot_ms = -SNAPSHOT_INTERVAL_MS;
};

struct StateEvent {
  std::string kind;  // "connection" or "admission"
  std::string state, detail;
  int64_t at_ms;
  int64_t next_at_ms;
};

// The tree, the network, the website, the server and one client.
class Rig {
 public:
  static constexpr double FRAME = 1.0 / 60.0;

  // Without the game, the test plays the server by hand.
  explicit Rig(uint32_t seed = 1, int cut_timeout_ms = 2000, bool with_game = true)
      : site(std::make_shared<ScriptedSite>()),
        connector(std::make_shared<LateMemoryConnector>()),
        harness(Features{}, TreeServices{.http = site, .connector = connector}) {
    _network = std::make_unique<MemoryNetwork>(harness.clock, seed);
    connector->network = _network.get();
    connector->cut_timeout_ms = cut_timeout_ms;
    if (with_game) game = harness.tree.root()->emplace_child<SimGame>();
    client = harness.tree.root()->emplace_child<QuovaMultiplayer>();
    client->configure({{"game_key", GAME},
                       {"protocol_version", PROTOCOL},
                       {"api_base_url", SITE + "/"},
                       {"account_token", "tok_player"},
                       {"preferred_region", "eu"}});
    client->connection_state_changed.connect([this](const std::string& s, const std::string& d) {
      states.push_back({"connection", s, d, now_ms(), client->reconnect_next_at_ms});
    });
    client->admission_state_changed.connect([this](const std::string& s, const std::string& d) {
      states.push_back({"admission", s, d, now_ms(), client->reconnect_next_at_ms});
    });
    client->network_metrics_changed.connect([this](const Json& m) { last_metrics = m; });
  }

  int64_t now_ms() const { return harness.clock.ticks_msec(); }
  std::string listen_name() const { return "enet://127.0.0.1:" + std::to_string(PORT); }

  void step(int frames = 1) { harness.step_frames(frames, FRAME); }
  void step_seconds(double seconds) { harness.step_seconds(seconds, FRAME); }
  bool step_until(const std::function<bool()>& done, double max_seconds) {
    return harness.step_until(done, static_cast<int>(max_seconds / FRAME) + 1, FRAME);
  }
  // Allocates, connects and waits for the admission.
  bool join() {
    if (client->allocate_and_connect(LOBBY) != Error::ok) return false;
    return step_until([this] { return client->is_ready_for_gameplay(); }, 5.0);
  }

  std::vector<StateEvent> connection_states(const std::string& state) const {
    std::vector<StateEvent> out;
    for (const auto& e : states) {
      if (e.kind == "connection" && e.state == state) out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> admission_states() const {
    std::vector<std::string> out;
    for (const auto& e : states) {
      if (e.kind == "admission") out.push_back(e.state + " " + e.detail);
    }
    return out;
  }

  std::shared_ptr<ScriptedSite> site;
  std::shared_ptr<LateMemoryConnector> connector;

 private:
  // Outlives the tree, whose transports run on it; made once the tree's clock exists.
  std::unique_ptr<MemoryNetwork> _network;

 public:
  TreeHarness harness;
  MemoryNetwork& network() { return *_network; }
  SimGame* game = nullptr;
  QuovaMultiplayer* client = nullptr;
  std::vector<StateEvent> states;
  Json last_metrics = Json::object();
};

}  // namespace realtime_sim
