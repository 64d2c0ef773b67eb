// The options file: written and read back, bad or missing values giving the defaults, kept out
// of the ledger and of the cloud save, and the rules of binding a key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "game/game_settings.h"
#include "game/save_file.h"
#include "platform/core/user_files.h"
#include "platform/ui/input_map.h"
#include "sdk/quova_cloud_save_catalog.h"
#include "unit/game/scripted_random.h"

namespace {

class SettingsFile : public UserDirTest {
 protected:
  std::filesystem::path settings_path() const { return _dir / "settings.cfg"; }
  void write_text(const std::string& text) const {
    std::filesystem::create_directories(_dir);
    std::ofstream(settings_path(), std::ios::binary) << text;
  }
};

GameSettings changed_settings() {
  GameSettings s;
  s.master = 3;
  s.music = 0;
  s.effects = 10;
  s.muted = true;
  s.keys = {Key::j, Key::l, Key::i, Key::k, Key::num5, Key::backspace};
  return s;
}

TEST_F(SettingsFile, WrittenAndReadBack) {
  GameSettings s = changed_settings();
  ASSERT_EQ(save_settings(*files, s), Error::ok);
  ASSERT_TRUE(std::filesystem::exists(settings_path()));
  EXPECT_EQ(load_settings(*files), s);
  // Its own file: no ledger is written with it.
  EXPECT_FALSE(std::filesystem::exists(save_path()));
  // And a second write replaces the first.
  GameSettings defaults;
  ASSERT_EQ(save_settings(*files, defaults), Error::ok);
  EXPECT_EQ(load_settings(*files), defaults);
}

TEST_F(SettingsFile, MissingOrUnreadableFileGivesTheDefaults) {
  EXPECT_EQ(load_settings(*files), GameSettings{});
  // A folder where the file should be.
  std::filesystem::create_directories(settings_path());
  EXPECT_EQ(load_settings(*files), GameSettings{});
  std::filesystem::remove(settings_path());
  // Longer than any real file: not read at all, though its first line is good.
  write_text("[audio]\nmaster = 2\n" + std::string(MAX_SETTINGS_BYTES, '#'));
  EXPECT_EQ(load_settings(*files), GameSettings{});
  write_text(std::string("\0\xff\xfe[audio]\x01", 10));
  EXPECT_EQ(load_settings(*files), GameSettings{});
}

// Each row: the file's text, then what one field reads back as.
struct Row {
  const char* text;
  int master;
  bool muted;
  Key left;
  Key right;
};

TEST(SettingsText, BadOrMissingValuesGiveTheDefaults) {
  const GameSettings d;
  const Row rows[] = {
      {"", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[audio]\nmaster = 3\nmuted = true\n", 3, true, d.keys[0], d.keys[1]},
      {"[audio]\nmaster = 0\n", 0, d.muted, d.keys[0], d.keys[1]},
      {"[audio]\nmaster = 10\n", 10, d.muted, d.keys[0], d.keys[1]},
      {"[audio]\nmaster = 11\n", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[audio]\nmaster = -1\n", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[audio]\nmaster = 3.5\n", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[audio]\nmaster = loud\n", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[audio]\nmaster = 99999999999999999999\n", d.master, d.muted, d.keys[0], d.keys[1]},
      // Outside its section a value is not the same setting.
      {"master = 3\n", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[audio]\nmuted = maybe\n", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[audio]\nmuted = TRUE\n", d.master, true, d.keys[0], d.keys[1]},
      // A broken line is skipped; the good ones around it count.
      {"[audio]\nmaster = 2\nthis is not a setting\nmuted = true\n", 2, true, d.keys[0], d.keys[1]},
      {"[keys]\nmove_left = q\nmove_right = z\n", d.master, d.muted, Key::q, Key::z},
      {"[keys]\nmove_left = LEFT\n", d.master, d.muted, Key::left, d.keys[1]},
      // Kept by the game, or another action's fixed key, or no key at all.
      {"[keys]\nmove_left = m\n", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[keys]\nmove_left = f11\n", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[keys]\nmove_left = enter\n", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[keys]\nmove_left = space\n", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[keys]\nmove_left = right\n", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[keys]\nmove_left = banana\n", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[keys]\nmove_left =\n", d.master, d.muted, d.keys[0], d.keys[1]},
      // Two actions on one key: every key goes back to its default.
      {"[keys]\nmove_left = q\nmove_right = q\n", d.master, d.muted, d.keys[0], d.keys[1]},
      {"[keys]\nmove_left = q\ninteract = d\n", d.master, d.muted, d.keys[0], d.keys[1]},
  };
  for (const Row& row : rows) {
    GameSettings s = settings_from_text(row.text);
    EXPECT_EQ(s.master, row.master) << row.text;
    EXPECT_EQ(s.muted, row.muted) << row.text;
    EXPECT_EQ(s.keys[0], row.left) << row.text;
    EXPECT_EQ(s.keys[1], row.right) << row.text;
    // What was not in the text is its default.
    EXPECT_EQ(s.music, d.music) << row.text;
    EXPECT_EQ(s.keys[5], d.keys[5]) << row.text;
  }
}

TEST(SettingsText, EveryWrittenFieldReadsBack) {
  GameSettings s = changed_settings();
  EXPECT_EQ(settings_from_text(settings_to_text(s)), s);
}

// The cloud save carries this game's ledger only; the options stay on the device.
TEST(SettingsFileCloud, IsNotInTheCloudSaveCatalog) {
  auto files = QuovaCloudSaveCatalog::files_for("ravelmoor");
  EXPECT_NE(std::find(files.begin(), files.end(), std::string(SAVE_PATH)), files.end());
  EXPECT_EQ(std::find(files.begin(), files.end(), std::string(SETTINGS_PATH)), files.end());
  auto backups = QuovaCloudSaveCatalog::backup_paths_for("ravelmoor");
  EXPECT_EQ(std::find(backups.begin(), backups.end(), std::string(SETTINGS_PATH)), backups.end());
}

TEST(BindingKeys, BindSwapOrRefuse) {
  struct Case {
    std::size_t action;
    Key key;
    BindResult result;
    std::array<Key, BINDABLE_COUNT> after;
  };
  const auto d = GameSettings{}.keys;
  const Case cases[] = {
      {1, Key::l, BindResult::bound, {Key::a, Key::l, Key::w, Key::s, Key::e, Key::escape}},
      // D belongs to MOVE RIGHT: it takes MOVE LEFT's A.
      {0, Key::d, BindResult::swapped, {Key::d, Key::a, Key::w, Key::s, Key::e, Key::escape}},
      {4, Key::escape, BindResult::swapped, {Key::a, Key::d, Key::w, Key::s, Key::escape, Key::e}},
      {0, Key::left, BindResult::bound, {Key::left, Key::d, Key::w, Key::s, Key::e, Key::escape}},
      {0, Key::m, BindResult::reserved, d},
      {0, Key::tab, BindResult::reserved, d},
      {0, Key::enter, BindResult::reserved, d},
      {0, Key::f11, BindResult::reserved, d},
      {0, Key::space, BindResult::reserved, d},
      {2, Key::left, BindResult::reserved, d},
      {0, Key::unknown, BindResult::reserved, d},
      {BINDABLE_COUNT, Key::q, BindResult::reserved, d},
  };
  for (const Case& c : cases) {
    GameSettings s;
    EXPECT_EQ(bind_action_key(s, c.action, c.key), c.result) << c.action << " " << key_name(c.key);
    EXPECT_EQ(s.keys, c.after) << c.action << " " << key_name(c.key);
  }
}

// The input actions follow the settings: the chosen key and the fixed one hold the action, the
// key taken away no longer does, and M is the mute action.
TEST(BindingKeys, AppliedToTheInputActions) {
  InputMap input;
  GameSettings s;
  ASSERT_EQ(bind_action_key(s, 1, Key::l), BindResult::bound);
  apply_key_bindings(input, s);
  EXPECT_EQ(input.keys_of("move_right"), (std::vector<Key>{Key::l, Key::right}));
  EXPECT_EQ(input.keys_of("menu_back"), (std::vector<Key>{Key::escape}));
  EXPECT_EQ(input.keys_of(MUTE_ACTION), (std::vector<Key>{Key::m}));

  auto held = [&](Key key) {
    InputEvent down = InputEvent::key_event(key, true);
    input.feed(down);
    double strength = input.get_action_strength("move_right");
    InputEvent up = InputEvent::key_event(key, false);
    input.feed(up);
    return strength;
  };
  EXPECT_EQ(held(Key::l), 1.0);
  EXPECT_EQ(held(Key::right), 1.0);
  EXPECT_EQ(held(Key::d), 0.0);

  // A key held while it is taken away lets go of the action.
  InputEvent down = InputEvent::key_event(Key::l, true);
  input.feed(down);
  ASSERT_TRUE(input.is_action_pressed("move_right"));
  apply_key_bindings(input, GameSettings{});
  EXPECT_FALSE(input.is_action_pressed("move_right"));
}

TEST(BindingKeys, KeyNamesReadBack) {
  for (Key key : {Key::a, Key::z, Key::num0, Key::num9, Key::space, Key::escape, Key::left,
                  Key::backspace, Key::del, Key::home, Key::f11}) {
    EXPECT_EQ(key_by_name(key_name(key)), key) << key_name(key);
  }
  EXPECT_EQ(key_label(Key::a), "A");
  EXPECT_EQ(key_label(Key::escape), "ESC");
  EXPECT_EQ(key_label(Key::left), "LEFT ARROW");
  EXPECT_EQ(key_label(Key::num7), "7");
}

TEST(AudioLevelsFromSettings, StepsBecomeGains) {
  GameSettings s;
  s.master = 10;
  s.music = 0;
  s.effects = 5;
  s.muted = true;
  AudioLevels levels = audio_levels(s);
  EXPECT_DOUBLE_EQ(levels.master, 1.0);
  EXPECT_DOUBLE_EQ(levels.music, 0.0);
  EXPECT_DOUBLE_EQ(levels.effects, 0.5);
  EXPECT_TRUE(levels.muted);
  EXPECT_EQ(step_volume(10, 1), 10);
  EXPECT_EQ(step_volume(0, -1), 0);
  EXPECT_EQ(step_volume(4, 1), 5);
}

}  // namespace
