#pragma once

// The cloud save client over a transport that records every call and answers only when told,
// with a signed-in account set by hand, the real button and dialog on a canvas drawn in memory,
// and a stand-in main scene that counts its starts.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/core/tree_harness.h"
#include "platform/core/user_files.h"
#include "platform/net/http_fake.h"
#include "platform/ui/button.h"
#include "platform/ui/dialog.h"
#include "platform/ui/painter.h"
#include "platform/ui/viewport.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_cloud_save_client.h"
#include "sdk/quova_cloud_save_client_face.h"
#include "sdk/quova_cloud_save_client_overlay.h"

namespace cloud_test {

inline constexpr std::string_view SAVE = "user://ravelmoor_save.json";
inline constexpr std::string_view BASE = "https://site.test";

inline Json bundle_of(const std::string& text) {
  return {{"format", "vantrel-file-bundle-v1"},
          {"schema_version", 1},
          {"game_key", "ravelmoor"},
          {"files", {{std::string(SAVE), text}}}};
}

inline std::string answer_with_save(const std::string& text, int64_t revision) {
  return json_text(
      {{"ok", true}, {"has_save", true}, {"revision", revision}, {"save", bundle_of(text)}});
}
inline const std::string NO_SAVE = R"({"ok":true,"has_save":false,"revision":0})";

// An account client whose sign-in the test decides.
class HandLinkedAccount : public QuovaAccountClient {
 public:
  using QuovaAccountClient::QuovaAccountClient;
  void sign_in(const Json& summary, const std::string& token = "tok") {
    access_token = token;
    _set_account(summary);
    _report("linked", Json::object());
  }
};

class CountingScene : public Node {
 public:
  explicit CountingScene(int* started) : Node("Main"), _started(started) {}
  void ready() override { ++*_started; }

 private:
  int* _started;
};

class CloudClientTest : public ::testing::Test {
 protected:
  CloudClientTest()
      : h(Features{}, TreeServices{.http = http}),
        painter(make_cairo_painter()),
        viewport(h.tree, *painter) {}

  void SetUp() override {
    SceneTree& tree = h.tree;
    tree.add_global(std::make_unique<QuovaCloudSaveFaceMaker>(
        [] { return std::make_unique<QuovaCloudSaveClientOverlay>(); }));
    int* started = &scene_starts;
    tree.register_scene("res://main",
                        [started] { return std::make_unique<CountingScene>(started); });
    if (with_main_scene) {
      ASSERT_EQ(tree.start_main_scene("res://main"), Error::ok);
    }
    account = tree.root()->emplace_child<HandLinkedAccount>("CloudAccount");
    account->configure({{"api_base_url", std::string(BASE)},
                        {"game_key", "ravelmoor"},
                        {"client_version", "0.1.6"}});
    h.step(0);
    sync = tree.root()->get_node_as<QuovaCloudSaveClient>(QuovaCloudSaveClient::NODE_NAME);
    ASSERT_NE(sync, nullptr);
    overlay = dynamic_cast<QuovaCloudSaveClientOverlay*>(sync->face());
    ASSERT_NE(overlay, nullptr);
  }

  // Signs in and lets the identity check send its download.
  void sign_in(int64_t id) {
    account->sign_in({{"id", id}, {"username", "ada"}});
    h.step(0);
  }
  const FakeHttpTransport::Sent& last_call() const { return *http->last(); }
  Json last_body() const { return parse_json_object(last_call().call.body).value_or(Json()); }
  bool in_flight() const { return !http->pending().empty(); }
  // Answers the call in flight; the answer is taken in the next frame.
  void answer(int status, const std::string& body) {
    ASSERT_TRUE(http->answer_last(status, body));
    h.step(0);
  }
  void write_save(const std::string& text) {
    ASSERT_EQ(h.tree.user_files().write(SAVE, text), Error::ok);
  }
  std::string save_text() const { return h.tree.user_files().read(SAVE).value_or("<none>"); }
  // Every file of the user folder and its contents, by user path.
  std::map<std::string, std::string> user_folder(const std::string& dir = "user://") const {
    std::map<std::string, std::string> files;
    const UserFiles& user = h.tree.user_files();
    for (const std::string& name : user.list(dir).value_or(std::vector<std::string>{})) {
      std::string path = dir == "user://" ? dir + name : dir + "/" + name;
      if (user.is_directory(path)) {
        files.merge(user_folder(path));
      } else {
        files[path] = user.read(path).value_or("<unreadable>");
      }
    }
    return files;
  }
  // Steps until a call goes out or the time is up; the clock moves in quarter seconds.
  bool step_until_call(double seconds) {
    std::size_t calls = http->calls().size();
    for (int i = 0; i < static_cast<int>(seconds * 4); ++i) {
      h.step(0.25);
      if (http->calls().size() > calls) return true;
    }
    return false;
  }
  std::vector<std::string> dialog_buttons() const {
    std::vector<std::string> labels;
    for (const auto& child : overlay->dialog()->children()) {
      auto* b = dynamic_cast<Button*>(child.get());
      if (b && b->visible() && b != overlay->dialog()->close_button()) labels.push_back(b->text());
    }
    return labels;
  }
  void press(const std::string& label) {
    for (const auto& child : overlay->dialog()->children()) {
      auto* b = dynamic_cast<Button*>(child.get());
      if (b && b->visible() && b->text() == label) {
        b->automation_press();
        return;
      }
    }
    ADD_FAILURE() << "no visible button " << label;
  }
  // A signed-in device agreeing with the cloud on `text` at revision 1.
  void agree_on(const std::string& text) {
    write_save(text);
    sign_in(7);
    answer(200, answer_with_save(text, 1));
    ASSERT_EQ(sync->get_status(), "Cloud save: choose which progress to keep")
        << "a fresh device asks first";
    sync->open_dialog();
    press("Keep this device save");
    answer(200, R"({"ok":true,"revision":2})");
    ASSERT_EQ(sync->get_status(), "Cloud save: backed up");
  }

  std::shared_ptr<FakeHttpTransport> http = std::make_shared<FakeHttpTransport>();
  TreeHarness h;
  std::unique_ptr<Painter> painter;
  Viewport viewport;
  int scene_starts = 0;
  bool with_main_scene = true;  // set before SetUp
  HandLinkedAccount* account = nullptr;
  QuovaCloudSaveClient* sync = nullptr;
  QuovaCloudSaveClientOverlay* overlay = nullptr;
};

}  // namespace cloud_test
