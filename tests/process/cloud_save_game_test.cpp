// The cloud save of the real game against the real devsite on the build's own website address:
// games with their own user folders link accounts from the dialog, and every choice the dialog
// offers is pressed through automation, with screenshots of each.
#include <httplib.h>

#include "e2e/game/game_process.h"
#include "platform/core/build_environment.h"
#include "process_fixture.h"

namespace process_test {
namespace {

// What the cloud save button says of its state.
std::string status_of(const Json& dump) {
  return GameProcess::control(dump, "CloudSaveButton").value("tooltip", std::string());
}

class CloudSaveGames : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(start_site_on_website_port(
        site, {DEVSITE_PATH, "--port", std::to_string(website_port()), "--db", ":memory:"}, dir));
  }
  void TearDown() override {
    site.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::filesystem::path folder(const std::string& name) const {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    std::filesystem::create_directories(p);
    return p;
  }
  static std::string save_of(const std::filesystem::path& folder) {
    return Child::slurp((folder / "ravelmoor_save.json").string());
  }
  static void write_save(const std::filesystem::path& folder, const std::string& text) {
    std::ofstream(folder / "ravelmoor_save.json") << text;
  }

  // Frames until the dump satisfies the condition; calls on the wire finish in real time.
  Json until(GameProcess& game, const std::function<bool(const Json&)>& done,
             const std::string& what) {
    Json dump;
    for (int i = 0; i < 3000; ++i) {
      dump = game.dump();
      if (done(dump)) return dump;
      game.ok("frames 1");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "never came: " << what << "; last status: " << status_of(dump);
    return dump;
  }
  Json until_status(GameProcess& game, const std::string& status) {
    return until(
        game, [&](const Json& d) { return status_of(d) == status; }, status);
  }

  // Links the game's account from the dialog, approving its code for the user name.
  void link(GameProcess& game, const std::string& username) {
    Json before = game.dump();
    if (GameProcess::text_of(before, "Title") == "<hidden>") {
      game.click(GameProcess::text_of(before, "CloudSaveButton"));
    }
    game.press("Link VANTREL account");
    Json shown = until(
        game,
        [](const Json& d) {
          return GameProcess::text_of(d, "Text").rfind("Approve account code ", 0) == 0;
        },
        "the pairing code");
    std::string text = GameProcess::text_of(shown, "Text");
    std::string code = text.substr(21, text.find(" on the") - 21);
    std::string expected = "Approve account code " + code +
                           " on the VANTREL website. Return here after approving to check your "
                           "cloud save.";
    if (shown.value("paused", false)) {
      expected += "\n\nPlay is paused until the correct save is loaded.";
    }
    EXPECT_EQ(text, expected);
    // The site's approval address is not https: no button opens it.
    std::vector<std::string> offered = GameProcess::actions(shown);
    EXPECT_EQ(std::count(offered.begin(), offered.end(), "Open approval page"), 0);
    // A connection of its own: the site closes kept-alive ones after a few calls.
    httplib::Client once("127.0.0.1", website_port());
    auto approved =
        once.Post("/dev/pair/approve", json_text({{"pair_code", code}, {"username", username}}),
                  "application/json");
    ASSERT_TRUE(approved) << httplib::to_string(approved.error());
    ASSERT_EQ(approved->status, 200) << approved->body;
    game.ok("seconds 2");  // the pairing's next poll
    until(
        game,
        [](const Json& d) {
          return status_of(d).rfind("Cloud save: checking", 0) != 0 &&
                 status_of(d).rfind("Account link", 0) != 0;
        },
        "the first answer after linking");
  }

  std::string shot(GameProcess& game, const std::string& name) {
    std::string path = std::string(RAVELMOOR_BINARY_DIR) + "/cloud-save-" + name + ".png";
    game.ok("screenshot " + path);
    return path;
  }

  std::string dir;
  Child site;
};

TEST_F(CloudSaveGames, EveryChoiceOfTheDialogOnTheRealGame) {
  // A: a fresh device links and backs up its first practice.
  auto a_dir = folder("a");
  std::string a_save;
  {
    GameProcess a(a_dir);
    a.ok("frames 3");
    ASSERT_NO_FATAL_FAILURE(link(a, "ada"));
    Json ready = until_status(a, "Cloud save: ready");
    EXPECT_EQ(GameProcess::text_of(ready, "Text"), "Cloud save: ready.")
        << "the open dialog follows";
    EXPECT_EQ(GameProcess::actions(ready), std::vector<std::string>{"Close"});
    a.press("Close");
    a.press("BEGIN NEW PRACTICE");
    a.ok("seconds 5");
    until_status(a, "Cloud save: backed up");
    EXPECT_EQ(GameProcess::text_of(a.dump(), "CloudSaveButton"), "Cloud: saved");
    a_save = save_of(a_dir);
    ASSERT_FALSE(a_save.empty());
  }

  // B: a guest's own progress meets ada's cloud save: a conflict, asked only when opened.
  auto b_dir = folder("b");
  const std::string b_guest = R"({"note":"guest progress of b"})";
  write_save(b_dir, b_guest);
  {
    GameProcess b(b_dir);
    b.ok("frames 3");
    ASSERT_NO_FATAL_FAILURE(link(b, "ada"));
    until_status(b, "Cloud save: choose which progress to keep");
    b.press("×");
    b.ok("frames 1");
    EXPECT_EQ(GameProcess::text_of(b.dump(), "Title"), "<hidden>")
        << "a conflict does not open it by itself";
    b.click("Cloud: choose");
    Json conflict = b.dump();
    EXPECT_EQ(GameProcess::text_of(conflict, "Text"),
              "Your device and cloud contain different progress. Choose one complete save. "
              "Cloud ends the current run and reloads the game; Device replaces the cloud copy. "
              "Both copies are backed up first.");
    EXPECT_EQ(GameProcess::actions(conflict),
              (std::vector<std::string>{"Use cloud & reload", "Keep this device save", "Later"}));
    shot(b, "conflict");
    b.press("Use cloud & reload");
    b.ok("frames 2");
    EXPECT_EQ(status_of(b.dump()), "Cloud save loaded");
    EXPECT_EQ(save_of(b_dir), a_save);
    EXPECT_TRUE(b.shows("CONTINUE LEDGER")) << "the reloaded game finds ada's practice";
  }

  // C: guest progress and an account without a cloud save: keep it as the account's.
  auto c_dir = folder("c");
  const std::string c_guest = R"({"note":"guest progress of c"})";
  write_save(c_dir, c_guest);
  {
    GameProcess c(c_dir);
    c.ok("frames 3");
    ASSERT_NO_FATAL_FAILURE(link(c, "bea"));
    Json claim = until_status(c, "Cloud save: choose a starting save");
    c.ok("frames 1");
    claim = c.dump();
    EXPECT_EQ(GameProcess::text_of(claim, "Text"),
              "This account has no cloud save yet. Keep this device's guest progress as your "
              "account save? A separate guest backup is kept first.");
    EXPECT_EQ(GameProcess::actions(claim),
              (std::vector<std::string>{"Keep this device save", "Later"}));
    shot(c, "claim-guest");
    c.press("Keep this device save");
    until_status(c, "Cloud save: backed up");
    EXPECT_EQ(save_of(c_dir), c_guest);
  }

  // B again: its link is gone with the run (memory keyring), so it holds ada's progress signed
  // out; bea signs in there: bea's cloud save is offered and play waits for it.
  {
    GameProcess b(b_dir);
    b.ok("frames 3");
    Json signed_out = until_status(b, "Device save belongs to another account");
    EXPECT_TRUE(signed_out.value("paused", false));
    ASSERT_NO_FATAL_FAILURE(link(b, "bea"));
    Json other = until_status(b, "Cloud save: choose which progress to keep");
    b.ok("frames 1");
    other = b.dump();
    EXPECT_TRUE(other.value("paused", false));
    EXPECT_EQ(GameProcess::text_of(other, "Text"),
              "This device contains another account's progress. Load this account's cloud save "
              "to continue. The device copy will be backed up separately.\n\nPlay is paused "
              "until the correct save is loaded.");
    EXPECT_EQ(GameProcess::actions(other),
              (std::vector<std::string>{"Use cloud & reload", "Later"}));
    shot(b, "switch-cloud");
    b.press("Use cloud & reload");
    b.ok("frames 2");
    Json loaded = b.dump();
    EXPECT_FALSE(loaded.value("paused", true));
    EXPECT_EQ(save_of(b_dir), c_guest);
  }

  // C again, signed out, then cyd, who has no cloud save: a fresh save for cyd.
  {
    GameProcess c(c_dir);
    c.ok("frames 3");
    until_status(c, "Device save belongs to another account");
    ASSERT_NO_FATAL_FAILURE(link(c, "cyd"));
    until_status(c, "Cloud save: choose a starting save");
    c.ok("frames 1");
    Json empty = c.dump();
    EXPECT_TRUE(empty.value("paused", false));
    EXPECT_EQ(GameProcess::text_of(empty, "Text"),
              "This account has no cloud save yet. Start a fresh save for this account. The "
              "other account's device progress will be backed up separately.\n\nPlay is paused "
              "until the correct save is loaded.");
    EXPECT_EQ(GameProcess::actions(empty),
              (std::vector<std::string>{"Start a fresh save", "Later"}));
    shot(c, "switch-empty");
    c.press("Start a fresh save");
    c.ok("frames 2");
    EXPECT_FALSE(c.dump().value("paused", true));
    EXPECT_FALSE(std::filesystem::exists(c_dir / "ravelmoor_save.json"));
  }

  // D: a device save that cannot be read, and ada's cloud copy to recover from.
  auto d_dir = folder("d");
  write_save(d_dir, "this is not a save");
  {
    GameProcess d(d_dir);
    d.ok("frames 3");
    ASSERT_NO_FATAL_FAILURE(link(d, "ada"));
    until_status(d, "Device save needs recovery · cloud copy available");
    d.press("×");
    d.click("Cloud: choose");
    Json recover = d.dump();
    EXPECT_EQ(GameProcess::text_of(recover, "Text"),
              "The device save could not be read. You can load your cloud backup and reload the "
              "game. The original device files will be preserved first.");
    EXPECT_EQ(GameProcess::actions(recover),
              (std::vector<std::string>{"Use cloud & reload", "Later"}));
    shot(d, "recover");
    d.press("Use cloud & reload");
    d.ok("frames 2");
    EXPECT_EQ(save_of(d_dir), a_save);
  }

  // E: a fresh device of ada's has no progress of its own: it loads ada's cloud save, and is
  // never offered to keep (upload) its nothing over it.
  auto e_dir = folder("e");
  {
    GameProcess e(e_dir);
    e.ok("frames 3");
    EXPECT_FALSE(e.shows("CONTINUE LEDGER"));
    link(e, "ada");
    until_status(e, "Cloud save loaded");
    e.ok("frames 2");
    EXPECT_EQ(save_of(e_dir), a_save);
    EXPECT_TRUE(e.shows("CONTINUE LEDGER")) << "the reloaded title offers ada's practice";
    EXPECT_FALSE(e.shows("Keep this device save"));
    shot(e, "fresh-device-loaded");
  }
}

}  // namespace
}  // namespace process_test
