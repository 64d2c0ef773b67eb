// The options screen: reached from the title and the home, the volumes and mute handed to the
// audio hook and kept in their own file, and keys rebound so that the street follows them.
#include "game/game_settings.h"
#include "game/options_screen.h"
#include "platform/core/audio.h"
#include "platform/core/scene_tree.h"
#include "platform/ui/line_edit.h"
#include "screen_fixture.h"

namespace {

class Options : public ScreenTest {
 protected:
  // The visible control of that name, or null.
  Control* named(const std::string& name) const {
    for (const auto& e : controls()) {
      if (e.control->name() == name) return e.control;
    }
    return nullptr;
  }
  void click_named(const std::string& name) {
    Control* c = named(name);
    ASSERT_NE(c, nullptr) << "no control named " << name << " on " << screen();
    click_at(c->global_rect().center());
  }
  std::string text_of(const std::string& name) const {
    Control* c = named(name);
    return c ? c->display_text() : "<none>";
  }
  std::string settings_text() const {
    std::ifstream in(_dir / "settings.cfg");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Records every call of the audio hook.
  void listen() {
    main->audio_settings_changed.connect(
        [this](const AudioLevels& levels, Main::AudioChange c) { heard.emplace_back(levels, c); });
  }
  std::vector<std::pair<AudioLevels, Main::AudioChange>> heard;
};

TEST_F(Options, ReachedFromTheTitleAndBackAgain) {
  start();
  EXPECT_EQ(kind("OPTIONS"), "secondary");
  EXPECT_EQ(kind("QUIT"), "secondary");
  click("OPTIONS");
  ASSERT_EQ(screen(), "options");
  EXPECT_TRUE(shows("OPTIONS"));
  EXPECT_TRUE(shows(FULLSCREEN_LINE));
  EXPECT_TRUE(shows(MUTE_HINT));
  for (const auto& action : BINDABLE_ACTIONS) EXPECT_TRUE(shows(std::string(action.title)));
  EXPECT_EQ(text_of("Bind_move_left"), "A");
  EXPECT_EQ(text_of("Bind_menu_back"), "ESC");
  EXPECT_TRUE(shows("or LEFT ARROW"));
  EXPECT_EQ(text_of("Volume_master_value"), "8");
  click("BACK");
  EXPECT_EQ(screen(), "title");
  click("OPTIONS");
  back();
  EXPECT_EQ(screen(), "title");
  // Nothing was changed, so nothing was written.
  EXPECT_FALSE(std::filesystem::exists(_dir / "settings.cfg"));
}

TEST_F(Options, ReachedFromTheHomeAndBackThere) {
  start_in_town();
  click("HOME");
  click("OPTIONS");
  ASSERT_EQ(screen(), "options");
  EXPECT_TRUE(shows_containing("DAY 1"));  // the top bar keeps the practice's counters
  click("BACK");
  EXPECT_EQ(screen(), "home");
  click("OPTIONS");
  back();
  EXPECT_EQ(screen(), "home");
}

TEST_F(Options, VolumeStepsAreKeptAndHandedToTheAudioHook) {
  start();
  listen();
  click("OPTIONS");
  click_named("Volume_music_down");
  EXPECT_EQ(text_of("Volume_music_value"), "5");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].second, Main::AudioChange::volume_music);
  EXPECT_DOUBLE_EQ(heard[0].first.music, 0.5);
  EXPECT_DOUBLE_EQ(heard[0].first.master, 0.8);
  for (int i = 0; i < 4; ++i) click_named("Volume_effects_up");
  EXPECT_EQ(text_of("Volume_effects_value"), "10");
  // The last two presses were past the top: no change, no call.
  EXPECT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard.back().second, Main::AudioChange::volume_effects);
  EXPECT_DOUBLE_EQ(heard.back().first.effects, 1.0);
  EXPECT_EQ(settings_from_text(settings_text()).music, 5);
  EXPECT_EQ(settings_from_text(settings_text()).effects, 10);
  // The audio layer has the levels, and a step that changed one played the test cue at it.
  Audio& audio = main->tree()->audio();
  EXPECT_DOUBLE_EQ(audio.bus_volume(AudioBus::music), 0.5);
  EXPECT_DOUBLE_EQ(audio.bus_volume(AudioBus::effects), 1.0);
  EXPECT_DOUBLE_EQ(audio.bus_volume(AudioBus::master), 0.8);
  (void)audio.take_played_cues();
  click_named("Volume_effects_up");  // past the top: the button's own click only
  const std::vector<std::string> unchanged = audio.take_played_cues();
  click_named("Volume_effects_down");
  const std::vector<std::string> changed = audio.take_played_cues();
  EXPECT_EQ(changed.size(), unchanged.size() + 1);
  EXPECT_EQ(changed.back(), std::string(Audio::TEST_CUE));
  click_named("Volume_effects_up");

  // A new run reads them back.
  restart();
  EXPECT_EQ(main->settings().music, 5);
  EXPECT_EQ(main->settings().effects, 10);
  click("OPTIONS");
  EXPECT_EQ(text_of("Volume_effects_value"), "10");
}

TEST_F(Options, EnterOnAStepKeepsTheFocusOnThatStep) {
  start();
  click("OPTIONS");
  auto* up = dynamic_cast<Button*>(named("Volume_music_up"));
  ASSERT_NE(up, nullptr);
  up->grab_focus();
  key(Key::enter);
  key(Key::enter);
  EXPECT_EQ(main->settings().music, 8);
  Control* focused = viewport->focus_owner();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->name(), "Volume_music_up");
}

// Rebinding from the keyboard: Enter on the key's button, the new key, and the focus is back on
// that button, so the next action is one arrow away.
TEST_F(Options, RebindingByKeysKeepsTheFocusOnTheKeysButton) {
  start();
  click("OPTIONS");
  auto* bind = dynamic_cast<Button*>(named("Bind_move_up"));
  ASSERT_NE(bind, nullptr);
  bind->grab_focus();
  key(Key::enter);
  EXPECT_EQ(text_of("Bind_move_up"), "PRESS A KEY");
  EXPECT_EQ(viewport->focus_owner(), nullptr);
  key(Key::z);
  EXPECT_EQ(text_of("Bind_move_up"), "Z");
  ASSERT_NE(viewport->focus_owner(), nullptr);
  EXPECT_EQ(viewport->focus_owner()->name(), "Bind_move_up");
  // By the pointer, the screen's own first focus as ever.
  click_named("Bind_move_down");
  key(Key::x);
  ASSERT_NE(viewport->focus_owner(), nullptr);
  EXPECT_EQ(viewport->focus_owner()->display_text(), "BACK");
  EXPECT_EQ(text_of("Bind_move_down"), "X");
}

TEST_F(Options, MuteByButtonOrByTheMKeyAnywhere) {
  start_in_town();
  listen();
  key(Key::m);
  EXPECT_TRUE(main->settings().muted);
  EXPECT_EQ(screen(), "town");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].second, Main::AudioChange::mute);
  EXPECT_TRUE(heard[0].first.muted);
  EXPECT_TRUE(main->tree()->audio().muted());
  EXPECT_TRUE(settings_from_text(settings_text()).muted);

  click("HOME");
  click("OPTIONS");
  EXPECT_EQ(kind("SOUND MUTED"), "selected");
  click("SOUND MUTED");
  EXPECT_FALSE(main->settings().muted);
  EXPECT_EQ(kind("MUTE"), "small");
  key(Key::m);
  EXPECT_EQ(kind("SOUND MUTED"), "selected");
  EXPECT_EQ(heard.size(), 3u);
}

TEST_F(Options, MTypedIntoAFieldIsALetter) {
  start();
  auto* field = main->emplace_child<LineEdit>("Field");
  field->set_rect({10, 10, 200, 30});
  field->grab_focus();
  key(Key::m);
  EXPECT_FALSE(main->settings().muted);
}

TEST_F(Options, ReboundKeyWalksTheDoctorAndTheOldOneDoesNot) {
  start_in_town();
  click("HOME");
  click("OPTIONS");
  click_named("Bind_move_right");
  EXPECT_EQ(text_of("Bind_move_right"), "PRESS A KEY");
  EXPECT_TRUE(shows(rebind_prompt(1)));
  key(Key::l);
  EXPECT_EQ(text_of("Bind_move_right"), "L");
  EXPECT_TRUE(shows("MOVE RIGHT is now L."));
  EXPECT_EQ(settings_from_text(settings_text()).keys[1], Key::l);
  click("BACK");
  click("BACK TO TOWN");
  ASSERT_EQ(screen(), "town");

  double x = main->doctor_position().x;
  hold_keys({Key::l}, 30);
  EXPECT_NEAR(main->doctor_position().x - x, 30 * street::TOWN_WALK_SPEED / 60.0, 1.0);
  x = main->doctor_position().x;
  hold_keys({Key::d}, 30);
  EXPECT_EQ(main->doctor_position().x, x);
  // The arrow still walks, as the street's hint says.
  hold_keys({Key::right}, 10);
  EXPECT_GT(main->doctor_position().x, x);

  // And the binding holds in the next run.
  restart();
  click("BEGIN NEW PRACTICE");
  click("START FIRST ROUND");
  click("CLOSE");
  x = main->doctor_position().x;
  hold_keys({Key::l}, 10);
  EXPECT_GT(main->doctor_position().x, x);
}

TEST_F(Options, RebindingSwapsRefusesCancelsAndResets) {
  start();
  click("OPTIONS");
  click_named("Bind_move_left");
  key(Key::d);  // MOVE RIGHT's key: the two swap
  EXPECT_EQ(text_of("Bind_move_left"), "D");
  EXPECT_EQ(text_of("Bind_move_right"), "A");
  EXPECT_TRUE(shows("MOVE LEFT is now D; MOVE RIGHT takes A."));

  click_named("Bind_interact");
  key(Key::m);  // the mute key stays the mute key
  EXPECT_EQ(text_of("Bind_interact"), "E");
  EXPECT_FALSE(main->settings().muted);
  EXPECT_TRUE(shows_containing("M stays with the game"));

  // Space on the waiting screen is a key to bind, not a press of a focused button; here it is
  // the fixed key of entering, so it is refused for going back.
  click_named("Bind_menu_back");
  key(Key::space);
  EXPECT_EQ(screen(), "options");
  EXPECT_EQ(text_of("Bind_menu_back"), "ESC");

  click_named("Bind_move_up");
  key(Key::escape);  // keeps the old key, and stays on the screen
  EXPECT_EQ(screen(), "options");
  EXPECT_EQ(text_of("Bind_move_up"), "W");

  click("RESET KEYS TO DEFAULTS");
  EXPECT_EQ(text_of("Bind_move_left"), "A");
  EXPECT_EQ(text_of("Bind_move_right"), "D");
  EXPECT_EQ(settings_from_text(settings_text()).keys, GameSettings{}.keys);
}

TEST_F(Options, BackBoundElsewhereGoesBackWithTheNewKey) {
  start_in_town();
  click("HOME");
  click("OPTIONS");
  click_named("Bind_menu_back");
  key(Key::q);
  click("BACK");
  ASSERT_EQ(screen(), "home");
  back();  // Escape is no longer the back key
  EXPECT_EQ(screen(), "home");
  key(Key::q);
  EXPECT_EQ(screen(), "town");
}

TEST_F(Options, BadSettingsFileGivesTheDefaultsOnScreen) {
  std::filesystem::create_directories(_dir);
  std::ofstream(_dir / "settings.cfg")
      << "[audio]\nmaster = 40\nmusic = 2\n[keys]\nmove_up = tab\n";
  start();
  click("OPTIONS");
  EXPECT_EQ(text_of("Volume_master_value"), "8");
  EXPECT_EQ(text_of("Volume_music_value"), "2");
  EXPECT_EQ(text_of("Bind_move_up"), "W");
}

TEST_F(Options, QuitOnTheTitleEndsTheProgram) {
  start();
  click("QUIT");
  EXPECT_TRUE(harness.tree.quit_requested());
  EXPECT_EQ(harness.tree.exit_code(), 0);
}

}  // namespace

// The browser page offers no QUIT (a page cannot close its tab) and no fullscreen line.
TEST(OptionsInThePage, NoQuitAndNoFullscreenLine) {
  TreeHarness h{Features{.browser_page = true}};
  auto painter = make_cairo_painter();
  Viewport viewport(h.tree, *painter);
  h.tree.register_scene("res://main",
                        [] { return std::make_unique<Main>(std::make_unique<ScriptedRandom>()); });
  ASSERT_EQ(h.tree.start_main_scene("res://main"), Error::ok);
  h.step();
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& e : viewport.visible_controls()) out.push_back(e.control->display_text());
    return out;
  };
  auto has = [&](const std::string& text) {
    auto all = texts();
    return std::find(all.begin(), all.end(), text) != all.end();
  };
  EXPECT_TRUE(has("OPTIONS"));
  EXPECT_FALSE(has("QUIT"));
  auto* main = dynamic_cast<Main*>(h.tree.current_scene());
  ASSERT_NE(main, nullptr);
  main->_show_options();
  EXPECT_TRUE(has(MUTE_HINT));
  EXPECT_FALSE(has(FULLSCREEN_LINE));
}
