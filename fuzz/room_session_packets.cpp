// The room session's handling of what a room server sends, over the memory network on a manual
// clock. The fuzzer plays the server: it answers the hello with whatever bytes it likes.
//
// Input format:
//   byte 0, low two bits: 1 the game's capture hook answers an object (so a joined host sends
//                         state), 2 the game sends an action after every packet.
//   the rest: packets, one per line ('\n'), each sent to the session and followed by one frame.
//   An empty line lets five seconds pass, so the session's time-outs are reached too.
// Whatever happens, the session's own record must stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/clock.h"
#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/tree_services.h"
#include "platform/net/connector.h"
#include "platform/net/memory_transport.h"
#include "sdk/quova_managed_lobby_session.h"
#include "sdk/quova_room_session.h"

namespace {

constexpr double FRAME = 1.0 / 60.0;
constexpr int MAX_PACKETS = 64;
const char* SERVER = "enet://127.0.0.1:7777";

class Scene final : public Node {
 public:
  explicit Scene(bool capture) : Node("Main") {
    register_method("quova_online_capture", [capture](const Json&) {
      return capture ? Json{{"revision", 1}} : Json();
    });
    register_method("quova_online_apply", [](const Json&) { return Json(); });
    register_method("quova_online_action", [](const Json&) { return Json(); });
  }
};

TreeServices services(MemoryNetwork& net) {
  auto project = std::make_shared<ProjectSettings>();
  project->set(std::string(settings::GAME_KEY), "ravelmoor");
  TreeServices s;
  s.settings = project;
  s.connector = std::make_shared<MemoryConnector>(net);
  return s;
}

void check(const QuovaRoomSession& session) {
  if (session.is_host() && !session.is_active()) std::abort();
  if (!session.is_active() && !session.local_player_id().empty()) std::abort();
  Json players = session.get_players();
  if (!players.is_array()) std::abort();
  for (const Json& p : players) {
    if (!p.is_object() || !p["id"].is_string() || !p["name"].is_string()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  ManualClock clock;
  MemoryNetwork net(clock);
  SceneTree tree(clock, Features{}, services(net));
  bool capture = (flags & 1) != 0;
  tree.register_scene("res://main", [capture] { return std::make_unique<Scene>(capture); });
  auto* session =
      static_cast<QuovaRoomSession*>(tree.add_global(std::make_unique<QuovaRoomSession>()));
  if (tree.start_main_scene("res://main") != Error::ok) std::abort();
  auto listened = net.listen(SERVER);
  if (!listened.ok()) std::abort();
  std::unique_ptr<MemoryTransport> server = std::move(listened).value();
  int peer = 0;
  server->peer_connected.connect([&peer](int id) { peer = id; });
  auto step = [&](double delta) {
    clock.advance_seconds(delta);
    tree.step(delta);
    server->poll();
    while (server->take_packet()) {
    }
    check(*session);
  };

  session->managed()->admission_ready.emit(
      Json{{"allocation_id", "a"},
           {"allocation_token", "t"},
           {"ticket", {{"ticket", "k"}}},
           {"server", {{"protocol_version", "ravelmoor-rooms-v1"}, {"endpoint", SERVER}}}});
  for (int i = 0; i < 3; ++i) step(FRAME);

  int packets = 0;
  while (!rest.empty() && packets < MAX_PACKETS) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ++packets;
    if (line.empty()) {
      for (int i = 0; i < 5; ++i) step(1.0);
      continue;
    }
    if (peer != 0 && server->has_peer(peer)) {
      (void)server->send(peer, line);  // a full queue or a gone peer is the fuzzer's choice
      server->flush();
    }
    step(FRAME);
    if (flags & 2) session->send_action(Json{{"walk", "left"}});
  }
  session->leave_room();
  check(*session);
  if (session->is_active() || session->has_connection()) std::abort();
  return 0;
}
