// The cloud save's button and dialog in the real game, pressed through automation: a signed-out
// player, and a device holding another account's progress, which pauses play until the player
// starts a fresh save.
#include <fstream>

#include "game_process.h"
#include "platform/core/build_environment.h"
#include "sdk/quova_cloud_save_bundle.h"

namespace {

class CloudSaveE2E : public GameE2E {
 protected:
  std::filesystem::path store() const { return _dir / "vantrel-cloud-cache" / "ravelmoor"; }
  std::string environment() const {
    return QuovaCloudSaveBundle::_environment_key(BuildEnvironment::WEBSITE_BASE_URL);
  }
  // The device's save files recorded as belonging to account 42.
  void owned_by_account() const {
    std::filesystem::create_directories(store());
    std::ofstream(store() / "owner.json") << json_text({{"owner", "42"},
                                                        {"environment", environment()},
                                                        {"game_key", "ravelmoor"},
                                                        {"schema_version", 1}});
  }
  std::string screenshot(GameProcess& game, const std::string& name) const {
    std::string path =
        (std::filesystem::path(RAVELMOOR_BINARY_DIR) / ("cloud-save-" + name + ".png"));
    game.ok("screenshot " + path);
    return path;
  }
};

TEST_F(CloudSaveE2E, ASignedOutPlayerIsOfferedOnlyClosingAndLinking) {
  GameProcess game(_dir);
  game.ok("frames 3");  // the cloud save attaches a frame after start-up
  Json title = game.dump();
  EXPECT_EQ(GameProcess::text_of(title, "CloudSaveButton"), "Cloud save")
      << "still checking the account";
  // Neither linked nor signed out: a guest once the grace has passed.
  game.ok("seconds 6");
  Json guest = game.dump();
  EXPECT_EQ(GameProcess::text_of(guest, "CloudSaveButton"), "Cloud: sign in");
  Json button = GameProcess::control(guest, "CloudSaveButton");
  ASSERT_TRUE(button.is_object());
  EXPECT_EQ(button.value("tooltip", std::string()), "Device save · sign in for cloud backup");
  EXPECT_EQ(button.value("layer", 0), 120);
  EXPECT_EQ(button["rect"], Json::array({1110.0, 14.0, 154.0, 38.0}));

  game.press("Cloud: sign in");
  Json open = game.dump();
  EXPECT_EQ(GameProcess::text_of(open, "Title"), "Your saved progress");
  EXPECT_EQ(GameProcess::text_of(open, "Text"), "Device save · sign in for cloud backup.");
  EXPECT_EQ(GameProcess::actions(open),
            (std::vector<std::string>{"Close", "Link VANTREL account"}));
  EXPECT_FALSE(open.value("paused", true));
  screenshot(game, "signed-out");

  game.press("Close");
  Json closed = game.dump();
  EXPECT_EQ(GameProcess::text_of(closed, "Title"), "<hidden>");
  // The game goes on underneath.
  game.press("BEGIN NEW PRACTICE");
  EXPECT_EQ(game.screen(), "tutorial_intro");
}

TEST_F(CloudSaveE2E, AnotherAccountsProgressPausesPlayUntilAFreshGuestSave) {
  const std::string progress = R"({"day":3})";
  write_save(progress);
  owned_by_account();
  GameProcess game(_dir);
  game.ok("seconds 6");
  Json asked = game.dump();
  EXPECT_TRUE(asked.value("paused", false));
  EXPECT_EQ(GameProcess::text_of(asked, "CloudSaveButton"), "Cloud: choose");
  EXPECT_EQ(GameProcess::text_of(asked, "Text"),
            "You are signed out. Start a fresh guest save to play without changing the previous "
            "account's progress. Its device copy will be backed up separately.\n\nPlay is paused "
            "until the correct save is loaded.");
  EXPECT_EQ(GameProcess::actions(asked),
            (std::vector<std::string>{"Start a fresh save", "Later", "Link VANTREL account"}));
  screenshot(game, "another-account");

  // Later hides the dialog, but play stays paused: the game's own buttons take no press.
  game.press("Later");
  Json later = game.dump();
  EXPECT_TRUE(later.value("paused", false));
  EXPECT_EQ(GameProcess::text_of(later, "Title"), "<hidden>");
  Json refused = game.send("press CONTINUE LEDGER");
  EXPECT_FALSE(refused.value("ok", true)) << refused.dump();
  EXPECT_EQ(game.screen(), "title");

  game.press("Cloud: choose");
  game.press("Start a fresh save");
  game.ok("frames 2");
  Json fresh = game.dump();
  EXPECT_FALSE(fresh.value("paused", true));
  EXPECT_EQ(GameProcess::text_of(fresh, "Title"), "<hidden>");
  Json button = GameProcess::control(fresh, "CloudSaveButton");
  ASSERT_TRUE(button.is_object());
  EXPECT_EQ(button.value("tooltip", std::string()), "Fresh guest save ready");
  EXPECT_FALSE(std::filesystem::exists(save_path()));
  EXPECT_FALSE(game.shows("CONTINUE LEDGER")) << "the reloaded title finds no save";

  // The account's progress is kept in the device's backups, and the device is a guest's now.
  bool kept = false;
  for (const auto& entry :
       std::filesystem::directory_iterator(store() / environment() / "backups")) {
    std::string name = entry.path().filename().string();
    if (name.find("_before_restore.json") == std::string::npos) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    Json backup = Json::parse(text.str(), nullptr, false);
    kept = name.rfind("42_", 0) == 0 &&
           backup["files"]["user://ravelmoor_save.json"] == "eyJkYXkiOjN9";  // Base64 of it
  }
  EXPECT_TRUE(kept);
  std::ifstream index(store() / "owner.json");
  std::stringstream index_text;
  index_text << index.rdbuf();
  EXPECT_EQ(Json::parse(index_text.str(), nullptr, false)["owner"], "guest");

  game.press("BEGIN NEW PRACTICE");
  EXPECT_EQ(game.screen(), "tutorial_intro");
}

}  // namespace
