#pragma once

// A device of the cloud save against the stand-in website: its own tree, user folder and
// keyring, a stand-in main scene that counts its starts and frames, the pairing account client
// linked through the real pairing calls, the synchroniser that client attaches and its real
// button and dialog. Frames of zero seconds while a call is on the wire; the manual clock moves
// only between calls, so a time-out never depends on the machine's speed.
#include <functional>
#include <memory>
#include <string>

#include "devsite_fixture.h"
#include "platform/core/credential_store.h"
#include "platform/core/scene_tree.h"
#include "platform/core/tree_harness.h"
#include "platform/core/user_files.h"
#include "platform/net/http_transport.h"
#include "platform/ui/button.h"
#include "platform/ui/dialog.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_cloud_save_client.h"
#include "sdk/quova_cloud_save_client_face.h"
#include "sdk/quova_cloud_save_client_overlay.h"
#include "tests/support/wait_for.h"

namespace devsite_test {

inline constexpr std::string_view SAVE = "user://ravelmoor_save.json";
inline constexpr std::string_view MAIN_SCENE = "res://main";

// Stands in for the game: counts how often it was started and how many frames it ran.
struct SceneCounts {
  int started = 0;
  int frames = 0;
};

class StandInGame : public Node {
 public:
  explicit StandInGame(std::shared_ptr<SceneCounts> counts)
      : Node("Main"), _counts(std::move(counts)) {}
  void ready() override { ++_counts->started; }
  void process(double) override { ++_counts->frames; }

 private:
  std::shared_ptr<SceneCounts> _counts;
};

class CloudDevice {
 public:
  CloudDevice(Devsite& site, std::shared_ptr<HttpTransport> http)
      : _site(site),
        harness(Features{}, TreeServices{.credentials = std::make_shared<MemoryCredentialStore>(),
                                         .http = std::move(http)}) {
    SceneTree& tree = harness.tree;
    tree.add_global(std::make_unique<QuovaCloudSaveFaceMaker>(
        [] { return std::make_unique<QuovaCloudSaveClientOverlay>(); }));
    auto counts = scene;
    tree.register_scene(std::string(MAIN_SCENE),
                        [counts] { return std::make_unique<StandInGame>(counts); });
    EXPECT_EQ(tree.start_main_scene(MAIN_SCENE), Error::ok);
    account = tree.root()->emplace_child<QuovaAccountClient>("CloudAccount");
    account->configure(
        {{"api_base_url", base_url()}, {"game_key", GAME}, {"client_version", "0.1.6"}});
    harness.step(0);  // the attachment runs at the end of the frame
    sync = tree.root()->get_node_as<QuovaCloudSaveClient>(QuovaCloudSaveClient::NODE_NAME);
    EXPECT_NE(sync, nullptr);
    overlay = sync ? dynamic_cast<QuovaCloudSaveClientOverlay*>(sync->face()) : nullptr;
    EXPECT_NE(overlay, nullptr);
    if (sync) {
      sync->status_changed.connect([this](const std::string& s) { statuses.push_back(s); });
    }
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(_site.port); }

  // Frames of zero seconds until the condition holds; the bound only stops a hang.
  bool pump(const std::function<bool()>& done) {
    return done() || test_support::wait_for(
                         done, 20000, [&] { harness.step(0); }, 1);
  }
  // Until nothing is in flight.
  void settle() {
    EXPECT_TRUE(pump([&] { return !sync->busy(); })) << sync->get_status();
  }
  // Moves the manual clock in frames, letting every call that a frame starts finish first.
  void advance(double seconds, double frame = 0.25) {
    int frames = static_cast<int>(seconds / frame + 0.5);
    for (int i = 0; i < frames; ++i) {
      harness.step(frame);
      settle();
    }
  }
  int64_t now_ms() const { return harness.clock.ticks_msec(); }

  // Links through the real pairing calls; the account is made on approval when new.
  Devsite::Player link(const std::string& username) {
    EXPECT_EQ(account->begin_pairing(), Error::ok);
    EXPECT_TRUE(pump([&] { return !account->pair_code.empty(); }));
    Answer approved = _site.post("/dev/pair/approve",
                                 {{"pair_code", account->pair_code}, {"username", username}});
    EXPECT_EQ(approved.status, 200) << approved.text;
    harness.step(QuovaAccountClient::POLL_PERIOD);
    EXPECT_TRUE(pump([&] { return account->is_linked(); }));
    Devsite::Player player{account->access_token, json_int(account->account(), "id")};
    // The link event starts the identity check and its download.
    harness.step(0);
    settle();
    EXPECT_EQ(sync->owner(), std::to_string(player.id));
    return player;
  }

  void write_save(const std::string& text) {
    ASSERT_EQ(harness.tree.user_files().write(SAVE, text), Error::ok);
  }
  std::string save_text() const { return harness.tree.user_files().read(SAVE).value_or("<none>"); }
  bool has_save() const { return harness.tree.user_files().exists(SAVE); }
  UserFiles& files() const { return harness.tree.user_files(); }

  // The visible dialog buttons' labels, in order.
  std::vector<std::string> dialog_buttons() const {
    std::vector<std::string> labels;
    for (const auto& [name, label] : sync->dialog_actions()) labels.push_back(label);
    return labels;
  }
  // Presses the dialog button with this label, as the player does; it must be shown.
  void press(const std::string& label) {
    ASSERT_TRUE(overlay->dialog_visible()) << "no dialog to press " << label << " in";
    Dialog* dialog = overlay->dialog();
    for (const auto& child : dialog->children()) {
      auto* b = dynamic_cast<Button*>(child.get());
      if (b && b->visible() && b->text() == label) {
        b->automation_press();
        return;
      }
    }
    ADD_FAILURE() << "no visible button " << label;
  }
  void open_dialog() { overlay->button()->automation_press(); }

  // Backups kept for this account and environment, by file name.
  std::vector<std::string> backups() const {
    std::string dir =
        "user://vantrel-cloud-cache/ravelmoor/" + sync->environment_key() + "/backups";
    return files().list(dir).value_or(std::vector<std::string>{});
  }
  Json backup(const std::string& label) const {
    std::string dir =
        "user://vantrel-cloud-cache/ravelmoor/" + sync->environment_key() + "/backups/";
    for (const std::string& name : backups()) {
      if (name.find("_" + label + ".json") != std::string::npos) {
        return parse_json_object(files().read(dir + name).value_or("")).value_or(Json());
      }
    }
    return Json();
  }

  Devsite& _site;
  TreeHarness harness;
  std::shared_ptr<SceneCounts> scene = std::make_shared<SceneCounts>();
  QuovaAccountClient* account = nullptr;
  QuovaCloudSaveClient* sync = nullptr;
  QuovaCloudSaveClientOverlay* overlay = nullptr;
  std::vector<std::string> statuses;
};

// A save bundle of this game holding one save text.
inline Json bundle_of(const std::string& text) {
  return {{"format", "vantrel-file-bundle-v1"},
          {"schema_version", 1},
          {"game_key", GAME},
          {"files", {{std::string(SAVE), text}}}};
}

}  // namespace devsite_test
