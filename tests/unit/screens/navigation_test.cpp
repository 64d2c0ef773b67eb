// Moving between screens: the town's buttons, the ways back, the back action and where a closed
// notice lands.
#include "screen_fixture.h"

namespace {

using Navigation = ScreenTest;
using Buttons = std::vector<std::pair<std::string, std::string>>;

TEST_F(Navigation, TownFrameHasItsBarHintAndButtons) {
  start_in_town();
  EXPECT_TRUE(shows("TOWN ROUNDS"));
  EXPECT_TRUE(shows("DAY 1     CROWNS 28     INFECTION 18%     POP. 48     REP. 0"));
  EXPECT_TRUE(shows("Walk to a front door \u2022 WASD / arrows \u2022 E or Space to enter"));
  Buttons bar;
  for (const auto& b : buttons()) {
    if (b.second == "small") bar.push_back(b);
  }
  EXPECT_EQ(
      bar,
      (Buttons{
          {"HOW TO PLAY", "small"}, {"HOME", "small"}, {"LAB", "small"}, {"END DAY", "small"}}));
}

// Each button of the town and the way back from where it leads.
TEST_F(Navigation, TownButtonsAndTheirWaysBack) {
  struct Case {
    const char* open;
    const char* screen;
    const char* heading;  // a text only that screen shows
    const char* way_back;
    const char* way_back_kind;
  };
  const Case cases[] = {
      {"HOW TO PLAY", "help", "KEEP THE TOWN ALIVE", "BACK TO STREET", "secondary"},
      {"HOME", "home", "DOCTOR'S HOME", "BACK TO TOWN", "small"},
      {"LAB", "lab", "LABORATORY", "BACK TO TOWN", "small"},
  };
  start_in_town();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open);
    click(c.open);
    EXPECT_EQ(screen(), c.screen);
    EXPECT_TRUE(shows(c.heading)) << all_texts();
    EXPECT_EQ(kind(c.way_back), c.way_back_kind);
    EXPECT_EQ(button("END DAY"), nullptr) << "the town was not cleared";
    click(c.way_back);
    EXPECT_EQ(screen(), "town");
    EXPECT_NE(button("END DAY"), nullptr);
  }
}

TEST_F(Navigation, ScreensWithoutATopBar) {
  start_new_practice();
  EXPECT_FALSE(shows_containing("CROWNS"));  // tutorial introduction
  click("START FIRST ROUND");
  click("CLOSE");
  click("HOW TO PLAY");
  EXPECT_FALSE(shows_containing("CROWNS"));
  EXPECT_FALSE(shows("TOWN ROUNDS"));
  click("BACK TO STREET");
  click("END DAY");
  click("END DAY ANYWAY");
  ASSERT_EQ(screen(), "report");
  EXPECT_FALSE(shows_containing("CROWNS "));
}

// The back action leads to the town from every screen and overlay of a practice.
TEST_F(Navigation, BackActionReturnsToTheTownFromEveryScreen) {
  struct Case {
    const char* name;
    std::function<void()> go;
    const char* gone;  // a text of what was showing, absent once back in the town
  };
  const Case cases[] = {
      {"help", [&] { click("HOW TO PLAY"); }, "KEEP THE TOWN ALIVE"},
      {"lab", [&] { click("LAB"); }, "Research & Practice"},
      {"home", [&] { click("HOME"); }, "Your Rooms"},
      {"patient", [&] { enter(1); }, "CHOOSE DIAGNOSIS"},
      {"guided overlay",
       [&] {
         walk_to(0);
         key(Key::e);
       },
       "BEGIN EXAMINATION"},
      {"confirmation", [&] { click("END DAY"); }, "END THE DAY EARLY?"},
      {"notice on the laboratory",
       [&] {
         click("LAB");
         main->_notice("A test notice.");
       },
       "A test notice."},
  };
  start_in_town();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.go();
    ASSERT_TRUE(shows(c.gone)) << all_texts();
    back();
    EXPECT_EQ(screen(), "town");
    EXPECT_FALSE(shows(c.gone));
    EXPECT_NE(button("END DAY"), nullptr);
    EXPECT_EQ(scene_state()["patient_index"], -1);
  }
  // The guided overlay was left by the back action: it is still unseen.
  EXPECT_FALSE(practice().state.tutorial_patient_seen);
}

TEST_F(Navigation, BackActionOnTheReportAndOnANotice) {
  start_in_town();
  click("END DAY");
  click("END DAY ANYWAY");
  ASSERT_EQ(screen(), "report");
  back();
  EXPECT_EQ(screen(), "town");
  click("LAB");
  click("UPGRADE\n20 crowns");
  click("UPGRADE\n35 crowns");  // 8 crowns left: refused
  ASSERT_TRUE(shows("You need 35 crowns for that laboratory improvement."));
  back();
  EXPECT_EQ(screen(), "town");
  EXPECT_EQ(button("CLOSE"), nullptr);
}

TEST_F(Navigation, BackActionOnTheTutorialIntroductionSkipsItsNotice) {
  start_new_practice();
  back();
  EXPECT_EQ(screen(), "town");
  EXPECT_FALSE(practice().state.tutorial_intro_seen);
  EXPECT_EQ(button("CLOSE"), nullptr);
  EXPECT_FALSE(shows_containing("Walk to Briar Lane first."));
  EXPECT_EQ(read_save()["tutorial_intro_seen"], false);
}

TEST_F(Navigation, EscapeWithAFocusedButtonStillGoesBack) {
  start_in_town();
  click("LAB");
  key(Key::tab);  // a focused button must not swallow the back action
  ASSERT_NE(viewport->focus_owner(), nullptr);
  back();
  EXPECT_EQ(screen(), "town");
}

// A notice closes onto the screen it was raised on, or onto the town.
TEST_F(Navigation, ClosingANoticeRedrawsTheRightScreen) {
  struct Case {
    const char* name;
    std::function<void()> go;
    const char* lands_on;
  };
  const Case cases[] = {
      {"patient", [&] { enter(1); }, "patient"},
      {"lab", [&] { click("LAB"); }, "lab"},
      {"home", [&] { click("HOME"); }, "home"},
      {"help", [&] { click("HOW TO PLAY"); }, "town"},
      {"town", [] {}, "town"},
      {"report",
       [&] {
         click("END DAY");
         click("END DAY ANYWAY");
       },
       "town"},
  };
  start_in_town();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.go();
    std::string raised_on = screen();
    main->_notice("A test notice.");
    EXPECT_EQ(screen(), raised_on) << "a notice keeps the screen id";
    ASSERT_TRUE(shows("A test notice."));
    EXPECT_EQ(kind("CLOSE"), "secondary");
    click("CLOSE");
    EXPECT_EQ(screen(), c.lands_on);
    EXPECT_FALSE(shows("A test notice."));
    EXPECT_EQ(button("CLOSE"), nullptr);
    if (screen() != "town") back();
  }
}

TEST_F(Navigation, RefusalNoticesCloseOntoTheirScreens) {
  start_in_town();
  enter(1);
  click("GIVE TREATMENT");
  ASSERT_TRUE(shows("Choose both a diagnosis and a treatment before signing the visit."));
  click("CLOSE");
  EXPECT_EQ(screen(), "patient");
  EXPECT_TRUE(shows("CHOOSE DIAGNOSIS"));
  EXPECT_TRUE(shows("WILLOW ROW"));
}

TEST_F(Navigation, NoticeOnTheTitleClosesOntoTheTitle) {
  start();
  main->_notice("A test notice.");
  click("CLOSE");
  EXPECT_EQ(screen(), "title");
  EXPECT_NE(button("BEGIN NEW PRACTICE"), nullptr);
  EXPECT_EQ(button("CLOSE"), nullptr);
}

// The shade under a notice lets the pointer through; its panel does not.
TEST_F(Navigation, ControlsOutsideANoticeKeepWorking) {
  start_new_practice();
  click("START FIRST ROUND");
  ASSERT_TRUE(shows("Walk to Briar Lane first. The gold marker identifies your guided patient."));
  click("LAB");
  EXPECT_EQ(screen(), "lab");
}

}  // namespace
