// The room server's packet handling for one or two connections, over the memory network on a
// manual clock. The website is stood in for: its calls are taken and never answered, and the
// verdict on a hello is given by raising the admission client's events, as the room server's
// tests do.
//
// Input format:
//   byte 0, low four bits: 1 admit client A when its hello is checked (else leave it waiting),
//                          2 admit client B likewise, 4 connect client B as well,
//                          8 reject A's hello instead of admitting it.
//   the rest: packets, one per line ('\n'). A line that starts with '>' is sent by client B
//   (without the '>'), any other by client A. An empty line lets half a second pass.
// Each packet is followed by one frame. Afterwards the connections are closed and the room
// server runs on until it has let everyone go.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/clock.h"
#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/core/tree_services.h"
#include "platform/net/connector.h"
#include "platform/net/http_transport.h"
#include "platform/net/memory_transport.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_room_server.h"
#include "sdk/quova_server_admission_client.h"
#include "sdk/quova_web_api.h"
#include "tests/support/room_server_stand_ins.h"

namespace rp = room_protocol;
using namespace room_server_stand_ins;

namespace {

constexpr double FRAME = 1.0 / 30.0;
constexpr int MAX_PACKETS = 64;
Json claims(int64_t account) {
  return {{"ok", true},
          {"lobby_id", "lobby-a"},
          {"account_id", account},
          {"display_name", "Doctor"},
          {"game_key", GAME},
          {"protocol_version", PROTOCOL},
          {"allocation_id", "alloc_" + std::to_string(account)},
          {"context", {{"host_account_id", 100}}}};
}

struct Client {
  std::unique_ptr<PacketTransport> link;
  int64_t account = 0;
  bool admit = false;
  bool reject = false;
  bool answered = false;

  // Whatever the server sends must be a packet of the protocol.
  void pump() {
    link->poll();
    while (auto packet = link->take_packet()) {
      auto parsed = rp::parse_packet(packet->data);
      if (!parsed || rp::packet_type(*parsed).empty()) std::abort();
    }
  }
};

struct Rig {
  explicit Rig(uint8_t flags) {
    TreeServices s;
    s.http = website;
    s.connector = connector;
    tree = std::make_unique<SceneTree>(clock, Features{}, std::move(s));
    server =
        static_cast<QuovaRoomServer*>(tree->root()->add_child(std::make_unique<QuovaRoomServer>(
            valid_settings(), managed_environment::BuildIdentity{"live", "http://site.invalid"})));
    if (!server->is_running()) std::abort();
    server->registry()->configure({{"heartbeat_enabled", false}});
    a = connect(100, (flags & 1) != 0, (flags & 8) != 0);
    if (flags & 4) b = connect(200, (flags & 2) != 0, false);
  }

  std::unique_ptr<Client> connect(int64_t account, bool admit, bool reject) {
    auto c = std::make_unique<Client>();
    c->account = account;
    c->admit = admit;
    c->reject = reject;
    c->link =
        std::move(connector->connect(QuovaRoomServer::enet_endpoint(valid_settings()))).value();
    for (int i = 0; i < 10 && c->link->status() != LinkStatus::connected; ++i) {
      frame();
      c->pump();
    }
    if (c->link->status() != LinkStatus::connected) std::abort();
    return c;
  }

  void frame() {
    clock.advance_seconds(FRAME);
    tree->step(FRAME);
    for (Client* c : {a.get(), b.get()}) {
      if (c) c->pump();
    }
    check();
  }

  void check() const {
    if (server->connection_count() > 2 || server->session_count() > 2 ||
        server->session_count() > server->connection_count() || server->room_count() > 1) {
      std::abort();
    }
  }

  // A hello that started a check is answered at once, as the client's flags say.
  void send(Client& c, std::string_view bytes) {
    int64_t before = website->checks;
    // An input larger than the transport takes is refused here; that is an input like any other.
    (void)c.link->send(SERVER_PEER_ID, std::string(bytes));
    c.link->flush();
    frame();
    if (website->checks == before || c.answered || !(c.admit || c.reject)) return;
    c.answered = true;
    if (c.reject) {
      server->admission()->admission_rejected.emit(website->checks, "ticket_invalid");
    } else {
      server->admission()->admission_accepted.emit(website->checks, claims(c.account));
    }
    frame();
  }

  void run(std::string_view lines) {
    int packets = 0;
    while (packets < MAX_PACKETS) {
      std::size_t end = lines.find('\n');
      std::string_view line = lines.substr(0, end);
      if (line.empty()) {
        for (int i = 0; i < 15; ++i) frame();
      } else if (line[0] == '>') {
        if (b) send(*b, line.substr(1));
      } else {
        send(*a, line);
      }
      ++packets;
      if (end == std::string_view::npos) break;
      lines.remove_prefix(end + 1);
    }
  }

  // Both players go; the server must let every connection and room go.
  void finish() {
    for (Client* c : {a.get(), b.get()}) {
      if (c && c->link->status() == LinkStatus::connected) {
        c->link->disconnect_peer(SERVER_PEER_ID, true);
      }
    }
    for (int i = 0; i < 30; ++i) frame();
    if (server->connection_count() != 0 || server->session_count() != 0 ||
        server->room_count() != 0) {
      std::abort();
    }
  }

  ManualClock clock;
  MemoryNetwork net{clock};
  std::shared_ptr<SilentWebsite> website = std::make_shared<SilentWebsite>();
  std::shared_ptr<Connector> connector = std::make_shared<MemoryConnector>(net);
  std::unique_ptr<SceneTree> tree;
  QuovaRoomServer* server = nullptr;
  std::unique_ptr<Client> a;
  std::unique_ptr<Client> b;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Rig rig(data[0] & 0x0f);
  rig.run(text);
  rig.finish();
  return 0;
}
