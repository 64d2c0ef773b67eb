// The dedicated server's handling of received peer calls, for an admitted player and a stranger,
// over the memory network on a manual clock. The website stand-in accepts every ticket at once.
//
// Input format: packets separated by the two bytes "\n\n". The first byte of each packet picks
// the sender and channel: bit 0 the stranger instead of the admitted player, bits 1-2 the
// channel (3 means 0). The rest is the packet as it arrives. Each packet is followed by one
// frame. Afterwards the admitted player must still be admitted unless it sent an admission
// (which a second admission takes away), and the stranger never is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/clock.h"
#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/core/tree_services.h"
#include "platform/net/connector.h"
#include "platform/net/http_fake.h"
#include "platform/net/http_transport.h"
#include "platform/net/memory_transport.h"
#include "platform/net/plain_codec.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_web_api.h"

namespace {

constexpr double FRAME = 1.0 / 60.0;
constexpr int MAX_PACKETS = 64;

// Accepts every ticket it is asked about, for the peer that presents it.
class YesWebsite final : public AnsweringHttpTransport {
 public:
  bool accept = true;

 private:
  HttpReply answer(const HttpCall& call) override {
    Json answer = {{"ok", true}};
    if (call.url.find(web_api::PATH_ADMISSION_CONSUME) != std::string::npos) {
      Json sent = parse_json_object(call.body).value_or(Json::object());
      answer = {{"ok", accept},
                {"account_id", json_int(sent, "peer_id")},
                {"lobby_id", "l"},
                {"allocation_id", "al"}};
    }
    return HttpReply{Error::ok, 200, {}, json_text(answer)};
  }
};

struct Rig {
  Rig() {
    TreeServices s;
    s.http = website;
    s.connector = std::make_shared<MemoryConnector>(network);
    tree = std::make_unique<SceneTree>(clock, Features{}, std::move(s));
    server = static_cast<QuovaDedicatedServer*>(
        tree->root()->add_child(std::make_unique<QuovaDedicatedServer>()));
    server->configure({{"server_id", "rt-1"},
                       {"game_key", "g"},
                       {"protocol_version", "p"},
                       {"registry_api_base_url", "http://site.invalid"},
                       {"server_auth_secret", std::string(48, 's')},
                       {"max_packet_bytes", 4096},
                       {"heartbeat_enabled", false}});
    if (server->start(7000, "*") != Error::ok) std::abort();
  }

  void frame() {
    clock.advance_seconds(FRAME);
    tree->step(FRAME);
    for (auto* link : {player.get(), stranger.get()}) {
      if (!link) continue;
      link->poll();
      while (link->take_packet()) {
      }
    }
  }

  std::unique_ptr<PacketTransport> join() {
    Endpoint e;
    e.host = std::string("127.0.0.1");
    e.port = 7000;
    e.channels = QuovaDedicatedServer::CHANNEL_COUNT;
    auto made = MemoryConnector(network).connect(e);
    if (!made) std::abort();
    return std::move(made).value();
  }

  ManualClock clock;
  MemoryNetwork network{clock};
  std::shared_ptr<YesWebsite> website = std::make_shared<YesWebsite>();
  std::unique_ptr<SceneTree> tree;
  QuovaDedicatedServer* server = nullptr;
  std::unique_ptr<PacketTransport> player, stranger;
};

bool is_admission(std::string_view packet) {
  auto decoded = decode_plain(packet);
  return decoded && decoded->is_array() && decoded->size() == 2 && (*decoded)[0].is_string() &&
         (*decoded)[0].get<std::string>() == "server_admission";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Rig rig;
  rig.player = rig.join();
  for (int i = 0; i < 4; ++i) rig.frame();
  std::string admission = encode_plain(Json::array(
      {"server_admission", {{"ticket", "t"}, {"allocation_id", "a"}, {"allocation_token", "k"}}}));
  if (rig.player->send(SERVER_PEER_ID, admission, 0) != Error::ok) std::abort();
  for (int i = 0; i < 4; ++i) rig.frame();
  std::vector<int> admitted = rig.server->admitted_peer_ids();
  if (admitted.size() != 1) std::abort();
  rig.website->accept = false;
  rig.stranger = rig.join();
  for (int i = 0; i < 4; ++i) rig.frame();

  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool player_sent_admission = false;
  int packets = 0;
  while (!input.empty() && packets++ < MAX_PACKETS) {
    std::size_t end = input.find("\n\n");
    std::string_view chunk = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 2);
    if (chunk.empty()) continue;
    auto head = static_cast<uint8_t>(chunk[0]);
    std::string_view packet = chunk.substr(1);
    bool from_stranger = (head & 1) != 0;
    int channel = ((head >> 1) & 3) % 3;
    PacketTransport& link = from_stranger ? *rig.stranger : *rig.player;
    // A packet the client end refuses (too large, a full queue) never reaches the server.
    if (link.send(SERVER_PEER_ID, packet, channel, Delivery::reliable) == Error::ok) {
      if (!from_stranger && is_admission(packet)) player_sent_admission = true;
    }
    rig.frame();
  }
  for (int i = 0; i < 4; ++i) rig.frame();
  if (!player_sent_admission && !rig.server->is_admitted(admitted[0])) std::abort();
  for (int peer : rig.server->admitted_peer_ids()) {
    if (peer != admitted[0]) std::abort();
  }
  return 0;
}
