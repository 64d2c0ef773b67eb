// A choice the cloud save would open by itself waits while a room is in use: the dialog would
// cover the shared town and the ownership pause would stop it. A real room session, joined over
// the memory network on a manual clock with the test playing the room server's end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/tree_services.h"
#include "platform/core/user_files.h"
#include "platform/net/memory_transport.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_cloud_save_client.h"
#include "sdk/quova_cloud_save_client_face.h"
#include "sdk/quova_managed_lobby_session.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_room_session.h"

namespace {

namespace fs = std::filesystem;
namespace rp = room_protocol;

// One frame in seconds. The clock and the tree's step get the same amount, so time read from
// either one agrees.
constexpr double FRAME = 1.0 / 60.0;
// The test listens under this name and hands the same name to the session as its endpoint; if the
// two differed, the join would find no listener.
const std::string SERVER_NAME = "enet://127.0.0.1:7777";
const std::string SAVE = "user://ravelmoor_save.json";

// Stands in for the drawn overlay and keeps what the client last asked for. dialog_visible()
// answers from the same flag the tests read, so client and test agree on whether the dialog is up.
class RecordingFace final : public QuovaCloudSaveFace {
 public:
  using QuovaCloudSaveFace::QuovaCloudSaveFace;
  void set_button(const std::string& text, const std::string&) override { label = text; }
  void show_dialog(const DialogView&) override {
    shown = true;
    ++opened;
  }
  void hide_dialog() override { shown = false; }
  bool dialog_visible() const override { return shown; }
  std::string label;
  bool shown = false;
  int opened = 0;
};

// The constructor prepares the disk and builds the tree, join_as_guest() makes the room active,
// and wait_for_guest_identity() lets the client settle on a guest. The room has to be active
// before the choice arises, or the dialog would open at once.
class CloudChoiceInARoom : public ::testing::Test {
 protected:
  CloudChoiceInARoom()
      : dir((fs::temp_directory_path() / ("ravelmoor-choice-room-" + std::to_string(::getpid())))
                .string()) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Another account's progress on the device and nobody signed in: a choice that opens by
    // itself and pauses play.
    UserFiles device(dir);
    EXPECT_EQ(device.write(SAVE, R"({"day":3})"), Error::ok);
    // An owner of 42 with nobody signed in leads to the choice "switch_guest". Both files are
    // written before the tree exists, so the client finds them when it starts.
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
    // The client owns the face it is given and the fixture keeps a raw pointer. That pointer is
    // null until the client asks for a face.
    tree->add_global(std::make_unique<QuovaCloudSaveFaceMaker>([this] {
      auto made = std::make_unique<RecordingFace>("CloudFace");
      face = made.get();
      return made;
    }));
    session =
        static_cast<QuovaRoomSession*>(tree->add_global(std::make_unique<QuovaRoomSession>()));
    // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the function
    // and cannot be used in a constructor.
    EXPECT_EQ(tree->start_main_scene("res://main"), Error::ok);
  }
  ~CloudChoiceInARoom() override {
    server.reset();
    // The tree goes before its folder, so a file written during teardown is removed too.
    tree.reset();
    fs::remove_all(dir);
  }

  // The server polls after the tree's step, so it sees what the client sent in this frame, and its
  // reply is taken in the next.
  void frame(int count = 1) {
    for (int i = 0; i < count; ++i) {
      clock.advance_seconds(FRAME);
      tree->step(FRAME);
      if (server) server->poll();
    }
  }
  void join_as_guest() {
    server = std::move(net.listen(SERVER_NAME)).value();
    // Connected before the admission is announced: the peer number arrives during the three frames
    // below and addresses the joined packet.
    server->peer_connected.connect([this](int peer) { server_peer = peer; });
    session->managed()->admission_ready.emit(
        Json{{"allocation_id", "alloc-1"},
             {"allocation_token", "token-1"},
             {"ticket", {{"ticket", "ticket-1"}}},
             {"server", {{"protocol_version", session->protocol()}, {"endpoint", SERVER_NAME}}}});
    frame(3);
    Json roster = Json::array({rp::roster_entry(1, "Alice"), rp::roster_entry(2, "Bob")});
    ASSERT_EQ(
        server->send(server_peer, rp::packet_text(rp::joined(2, false, roster, 1, "lobby-1"))),
        Error::ok);
    // Flushed by hand because the next frame steps the tree before it polls the server, and the
    // session must be active after that one frame.
    server->flush();
    frame();
    ASSERT_TRUE(session->is_active());
  }
  QuovaCloudSaveClient* sync() const {
    return tree->root()->get_node_as<QuovaCloudSaveClient>(QuovaCloudSaveClient::NODE_NAME);
  }
  void wait_for_guest_identity() {
    const double seconds =
        (QuovaCloudSaveClient::IDENTITY_GRACE_MS + QuovaCloudSaveClient::SCAN_PERIOD_MS) / 1000.0;
    // The cast cuts the fraction off, so 359.9 frames would become 359; ten spare frames make up
    // for that.
    frame(static_cast<int>(seconds / FRAME) + 10);
  }

  ManualClock clock;
  MemoryNetwork net{clock};
  std::string dir;
  std::unique_ptr<SceneTree> tree;
  QuovaRoomSession* session = nullptr;
  RecordingFace* face = nullptr;
  std::unique_ptr<MemoryTransport> server;
  int server_peer = 0;
};

TEST_F(CloudChoiceInARoom, TheChoiceWaitsForTheRoomToEndAndTheButtonSaysOneIsWaiting) {
  join_as_guest();
  wait_for_guest_identity();
  ASSERT_NE(sync(), nullptr);
  ASSERT_NE(face, nullptr);
  // Proves that a choice is pending, so the hidden dialog below means it is held back and not that
  // there was nothing to ask.
  ASSERT_EQ(sync()->choice(), "switch_guest");
  EXPECT_FALSE(face->shown) << "no dialog over the shared town";
  EXPECT_FALSE(tree->is_paused()) << "the shared practice keeps running";
  EXPECT_EQ(face->label, "Cloud: choose");
  // Another second in the room: the choice is still held at later scans, not just at the first.
  frame(60);
  EXPECT_FALSE(face->shown);
  EXPECT_TRUE(session->is_active());

  session->leave_room();
  frame(2);
  EXPECT_TRUE(face->shown) << "the waiting choice opens once the room is over";
  EXPECT_TRUE(tree->is_paused()) << "and the ownership pause with it";
}

TEST_F(CloudChoiceInARoom, ThePlayerMayStillOpenTheWaitingDialog) {
  join_as_guest();
  wait_for_guest_identity();
  ASSERT_EQ(sync()->choice(), "switch_guest");
  ASSERT_FALSE(face->shown);
  sync()->open_dialog();
  EXPECT_TRUE(face->shown);
  // Hides the dialog without settling the choice, which now counts as seen.
  sync()->press("later");
  EXPECT_FALSE(face->shown);
  session->leave_room();
  frame(2);
  EXPECT_FALSE(face->shown) << "seen already: it does not open again by itself";
  // The pause does not depend on the dialog: it starts with the room's end even though nothing
  // opens.
  EXPECT_TRUE(tree->is_paused());
}

}  // namespace
