// A restore leaves the online room before it replaces any file: a real room session, joined over
// the memory network on a manual clock with the test playing the room server's end, in the same
// tree as the cloud save that the session's own account client attaches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/tree_services.h"
#include "platform/core/user_files.h"
#include "platform/net/memory_transport.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_cloud_save_client.h"
#include "sdk/quova_managed_lobby_session.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_room_session.h"

namespace {

namespace fs = std::filesystem;
namespace rp = room_protocol;

constexpr double FRAME = 1.0 / 60.0;
const std::string SERVER_NAME = "enet://127.0.0.1:7777";
const std::string SAVE = "user://ravelmoor_save.json";
const std::string DAY3 = R"({"day":3})";

class CloudRestoreInARoom : public ::testing::Test {
 protected:
  CloudRestoreInARoom()
      : dir((fs::temp_directory_path() / ("ravelmoor-restore-room-" + std::to_string(::getpid())))
                .string()) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The device holds another account's progress and nobody is signed in: the cloud save
    // offers a fresh guest save.
    UserFiles device(dir);
    EXPECT_EQ(device.write(SAVE, DAY3), Error::ok);
    EXPECT_EQ(device.write("user://vantrel-cloud-cache/ravelmoor/owner.json",
                           R"({"owner":"42","environment":"elsewhere","game_key":"ravelmoor",)"
                           R"("schema_version":1})"),
              Error::ok);

    TreeServices s;
    s.user_files = std::make_shared<UserFiles>(dir);
    s.connector = std::make_shared<MemoryConnector>(net);
    auto project = std::make_shared<ProjectSettings>();
    project->set(std::string(settings::GAME_KEY), "ravelmoor");
    s.settings = project;
    tree = std::make_unique<SceneTree>(clock, Features{}, s);
    tree->register_scene("res://main", [] { return std::make_unique<Node>("Main"); });
    session =
        static_cast<QuovaRoomSession*>(tree->add_global(std::make_unique<QuovaRoomSession>()));
    EXPECT_EQ(tree->start_main_scene("res://main"), Error::ok);
  }
  ~CloudRestoreInARoom() override {
    server.reset();
    tree.reset();
    fs::remove_all(dir);
  }

  void frame(int count = 1) {
    for (int i = 0; i < count; ++i) {
      clock.advance_seconds(FRAME);
      tree->step(FRAME);
      if (server) server->poll();
    }
  }
  // Admitted by the website, connected, hello answered with "joined" in a room of two.
  void join_as_guest() {
    server = std::move(net.listen(SERVER_NAME)).value();
    server->peer_connected.connect([this](int peer) {
      server_peer = peer;
      peer_seen = true;
    });
    session->managed()->admission_ready.emit(
        Json{{"allocation_id", "alloc-1"},
             {"allocation_token", "token-1"},
             {"ticket", {{"ticket", "ticket-1"}}},
             {"server", {{"protocol_version", session->protocol()}, {"endpoint", SERVER_NAME}}}});
    frame(3);
    ASSERT_TRUE(peer_seen);
    Json roster = Json::array({rp::roster_entry(1, "Alice"), rp::roster_entry(2, "Bob")});
    ASSERT_EQ(
        server->send(server_peer, rp::packet_text(rp::joined(2, false, roster, 1, "lobby-1"))),
        Error::ok);
    server->flush();
    frame();
    ASSERT_TRUE(session->is_active());
  }

  ManualClock clock;
  MemoryNetwork net{clock};
  std::string dir;
  std::unique_ptr<SceneTree> tree;
  QuovaRoomSession* session = nullptr;
  std::unique_ptr<MemoryTransport> server;
  int server_peer = 0;
  bool peer_seen = false;
};

TEST_F(CloudRestoreInARoom, AFreshSaveLeavesTheRoomBeforeTheSaveIsReplaced) {
  // The synchroniser is the room session's account client's; a guest is known at the first scan
  // after the grace.
  const double guest_known_seconds =
      (QuovaCloudSaveClient::IDENTITY_GRACE_MS + QuovaCloudSaveClient::SCAN_PERIOD_MS) / 1000.0;
  frame(static_cast<int>(guest_known_seconds / FRAME) + 10);
  auto* sync = tree->root()->get_node_as<QuovaCloudSaveClient>(QuovaCloudSaveClient::NODE_NAME);
  ASSERT_NE(sync, nullptr);
  ASSERT_EQ(sync->choice(), "switch_guest");
  ASSERT_TRUE(tree->is_paused());

  join_as_guest();
  std::vector<std::string> save_when_left;
  session->session_ended.connect(
      [&] { save_when_left.push_back(tree->user_files().read(SAVE).value_or("<none>")); });
  int server_lost = 0;
  server->peer_disconnected.connect([&](int, DisconnectReason) { ++server_lost; });

  sync->press("fresh");
  EXPECT_EQ(sync->get_status(), "Fresh guest save ready");
  EXPECT_EQ(save_when_left, std::vector<std::string>{DAY3}) << "left once, before the restore";
  EXPECT_FALSE(session->is_active());
  EXPECT_FALSE(session->has_connection());
  EXPECT_FALSE(tree->user_files().exists(SAVE));
  frame(3);
  EXPECT_EQ(server_lost, 1) << "the room server sees the player go";
  EXPECT_FALSE(session->is_active());
}

}  // namespace
