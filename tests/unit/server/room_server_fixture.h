#pragma once

// The room server in-process over the memory network on a manual clock, and its players' ends.
// The website's verdict on each hello is given by raising the admission client's events with the
// claims a case needs; HTTP goes nowhere.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "platform/core/scene_tree.h"
#include "platform/core/tree_services.h"
#include "platform/net/connector.h"
#include "platform/net/http_transport.h"
#include "platform/net/memory_transport.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_room_server.h"
#include "sdk/quova_server_admission_client.h"
#include "tests/support/room_server_stand_ins.h"

namespace room_server_fixture {

namespace rp = room_protocol;
using namespace room_server_stand_ins;

constexpr double FRAME = 1.0 / 30.0;
// A tree on a manual clock with the memory network as its connector and a silent website.
struct Rig {
  static TreeServices services(MemoryNetwork& network) {
    TreeServices s;
    s.http = std::make_shared<SilentWebsite>();
    s.connector = std::make_shared<MemoryConnector>(network);
    return s;
  }
  void step(double delta) {
    clock.advance_seconds(delta);
    tree.step(delta);
  }
  void step_seconds(double seconds, double delta) {
    for (int i = 0, n = static_cast<int>(seconds / delta + 0.5); i < n; ++i) step(delta);
  }

  ManualClock clock;
  MemoryNetwork net{clock};
  SceneTree tree{clock, Features{}, services(net)};
};

// One player's end of a connection.
struct Client {
  std::unique_ptr<PacketTransport> link;
  std::deque<Json> inbox;
  std::deque<std::string> raw;  // the same packets as they came
  bool closed = false;
  bool stalled = false;  // a player whose game has stopped reading

  void pump() {
    if (stalled) return;
    link->poll();
    while (auto packet = link->take_packet()) {
      raw.push_back(packet->data);
      if (auto parsed = rp::parse_packet(packet->data)) inbox.push_back(*parsed);
    }
  }
  // Sent at once, as a client's own frame flush would.
  void send(const Json& packet) { send_raw(rp::packet_text(packet)); }
  void send_raw(const std::string& bytes) {
    EXPECT_EQ(link->send(SERVER_PEER_ID, bytes), Error::ok);
    link->flush();
  }
  // Every packet of the type received so far, oldest first.
  std::vector<Json> of_type(const std::string& type) const {
    std::vector<Json> out;
    for (const Json& p : inbox) {
      if (rp::packet_type(p) == type) out.push_back(p);
    }
    return out;
  }
  Json last(const std::string& type) const {
    auto all = of_type(type);
    return all.empty() ? Json::object() : all.back();
  }
  std::string error_message() const { return json_string(last("error"), "message"); }
};

class RoomServerFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(valid_settings()); }

  void start(managed_environment::Settings settings) {
    server = static_cast<QuovaRoomServer*>(
        harness.tree.root()->add_child(std::make_unique<QuovaRoomServer>(
            std::move(settings),
            managed_environment::BuildIdentity{"live", "http://site.invalid"})));
    ASSERT_TRUE(server->is_running());
    // The registry has nowhere to go here; its fail-closed exit is tested on its own.
    server->registry()->configure({{"heartbeat_enabled", false}});
  }

  void frame(int count = 1) {
    for (int i = 0; i < count; ++i) {
      harness.step(FRAME);
      for (auto& c : clients) c->pump();
    }
  }

  Client& connect(const std::string& transport = "enet") {
    auto client = std::make_unique<Client>();
    Endpoint to = transport == "enet" ? QuovaRoomServer::enet_endpoint(valid_settings())
                                      : QuovaRoomServer::websocket_endpoint(valid_settings());
    if (transport != "enet") to.url = "ws://127.0.0.1:7778/";
    client->link = std::move(connector->connect(to)).value();
    clients.push_back(std::move(client));
    Client& c = *clients.back();
    for (int i = 0; i < 10 && c.link->status() != LinkStatus::connected; ++i) frame();
    EXPECT_EQ(c.link->status(), LinkStatus::connected);
    frame();
    return c;
  }

  // Sends a hello and returns the admission request number the server gives it.
  int64_t hello(Client& c, const std::string& protocol = PROTOCOL) {
    c.send(rp::hello(protocol, "tkt", "alloc", "token"));
    frame();
    return ++hellos_sent;
  }

  static Json claims(int64_t account, const std::string& lobby, int64_t host_account,
                     const std::string& name = "Doctor", Json context_extra = Json::object()) {
    Json context = {{"host_account_id", host_account}};
    for (auto& [k, v] : context_extra.items()) context[k] = v;
    return {{"ok", true},
            {"lobby_id", lobby},
            {"account_id", account},
            {"display_name", name},
            {"game_key", GAME},
            {"protocol_version", PROTOCOL},
            {"allocation_id", "alloc_" + std::to_string(account)},
            {"context", context}};
  }

  // A connected, admitted player of the lobby.
  Client& join(int64_t account, const std::string& lobby, int64_t host_account,
               const std::string& transport = "enet") {
    Client& c = connect(transport);
    int64_t request = hello(c);
    server->admission()->admission_accepted.emit(request, claims(account, lobby, host_account));
    frame();
    return c;
  }

  Rig harness;
  std::shared_ptr<Connector> connector = std::make_shared<MemoryConnector>(harness.net);
  QuovaRoomServer* server = nullptr;
  std::vector<std::unique_ptr<Client>> clients;
  int64_t hellos_sent = 0;
};

}  // namespace room_server_fixture
