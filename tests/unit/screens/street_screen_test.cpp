// The street as the player meets it: keys and hold buttons through the real input map, the
// prompt and enter button, the doctor's picture, the badges and where the doctor is kept.
#include <cmath>

#include "screen_fixture.h"

namespace {

using Street = ScreenTest;

// Measures the straight line between two points, so a diagonal walk can be compared directly with
// speed times time.
double distance(street::Point a, street::Point b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

TEST_F(Street, DiagonalKeysWalkNoFasterThanOneKey) {
  start_in_town();
  street::Point from = main->doctor_position();
  hold_keys({Key::d, Key::w}, 30);  // half a second
  street::Point to = main->doctor_position();
  EXPECT_NEAR(distance(from, to), 235.0 * 0.5, 0.5);
  // y grows downwards, so walking up makes it smaller and the subtraction is turned round. From y
  // 604 the climb of about 83 stays clear of the band's upper edge at 500, which would otherwise
  // cut one axis short.
  EXPECT_NEAR(to.x - from.x, from.y - to.y, 1e-6);
  // Arrow keys move too.
  from = to;
  hold_keys({Key::left}, 30);
  EXPECT_NEAR(from.x - main->doctor_position().x, 117.5, 0.5);
}

// Key and button ask for the same direction by two routes. Their wishes must merge into one,
// giving 117.5 in half a second and not 235.
TEST_F(Street, KeyAndHoldButtonTogetherStillWalkAtOneSpeed) {
  start_in_town();
  Vec2 right = button("\u25b6")->global_rect().center();
  viewport->push_event(InputEvent::mouse_motion_event(right));
  // The press is sent without its release, so the button stays held through the steps that follow.
  viewport->push_event(InputEvent::mouse_button_event(right, MouseButton::left, true));
  street::Point from = main->doctor_position();
  hold_keys({Key::d}, 30);
  EXPECT_NEAR(main->doctor_position().x - from.x, 117.5, 0.5);
  // The hold button alone keeps walking until it is let go.
  from = main->doctor_position();
  harness.step_frames(30);
  EXPECT_NEAR(main->doctor_position().x - from.x, 117.5, 0.5);
  viewport->push_event(InputEvent::mouse_button_event(right, MouseButton::left, false));
  from = main->doctor_position();
  harness.step_frames(30);
  // Compared exactly, since after the release not even a small drift is allowed.
  EXPECT_EQ(main->doctor_position().x, from.x);
}

// Ten seconds of diagonal walking cover about 1660 on each axis, more than the band's 1196 by 150,
// so each walk ends in a corner whatever its starting point. The edges are compared exactly
// because the position is held at them, not merely near them.
TEST_F(Street, TheDoctorStaysInTheBand) {
  start_in_town();
  hold_keys({Key::a, Key::w}, 600);
  EXPECT_EQ(main->doctor_position().x, 42.0);
  EXPECT_EQ(main->doctor_position().y, 500.0);
  hold_keys({Key::d, Key::s}, 600);
  EXPECT_EQ(main->doctor_position().x, 1238.0);
  EXPECT_EQ(main->doctor_position().y, 650.0);
}

// Gives the four houses one state each and checks that the prompt follows the house in reach. With
// no house in reach the general hint stands in its place and the enter key does nothing.
TEST_F(Street, PromptAndEnterButtonFollowTheNearbyHouse) {
  // One house in each state the prompt tells apart.
  Json record = fresh_record();
  record["tutorial_intro_seen"] = true;
  record["tutorial_patient_seen"] = true;
  Json& patients = record["patients"];
  patients[0]["alive"] = false;
  patients[1]["recovered"] = true;
  patients[1]["severity"] = 0;
  patients[2]["resolved_today"] = true;
  patients[3]["severity"] = 4;
  // Four symptoms are given, but the prompt expected below names just the first, "thirst".
  // Severity 4 is what makes it read "Critical".
  patients[3]["symptoms"] = {"thirst", "weak pulse", "stomach cramps", "red-stained stool"};
  continue_with(record);
  ASSERT_EQ(screen(), "town");
  EXPECT_TRUE(shows("Approach a marked front door to make a house call."));
  EXPECT_EQ(main->nearby_house(), -1);
  EXPECT_FALSE(shows_containing("ENTER "));  // hidden, so not among the visible controls
  key(Key::e);                               // nothing in reach: nothing happens
  EXPECT_EQ(screen(), "town");

  const char* const enter_texts[] = {"ENTER BRIAR LANE", "ENTER WILLOW ROW", "ENTER CHAPEL ROAD",
                                     "ENTER MILL STREET"};
  const char* const prompts[] = {
      "Briar Lane \u2022 Mara Bell \u2022 Deceased \u2022 room remains contaminated",
      "Willow Row \u2022 Edwin Pike \u2022 Recovered \u2022 account settled",
      "Chapel Road \u2022 Agnes Reed \u2022 Treated today \u2022 return tomorrow",
      "Mill Street \u2022 Tomas Venn \u2022 Critical \u2022 thirst"};
  // Counting down leaves the doctor at house 0, whose enter button the click after the loop needs.
  for (int house = 3; house >= 0; --house) {
    SCOPED_TRACE(house);
    walk_to(house);
    EXPECT_TRUE(shows(prompts[house])) << all_texts();
    // The button keeps its primary look for a dead, recovered or already treated patient too; the
    // state changes the prompt, not the way in.
    EXPECT_EQ(kind(enter_texts[house]), "primary");
  }
  // The enter button takes the doctor in as E does.
  click("ENTER BRIAR LANE");
  EXPECT_EQ(screen(), "patient");
  // House 0 holds the dead patient, so this also shows that such a room can still be entered.
  EXPECT_EQ(scene_state()["patient_index"], 0);
}

// Enters through the named action instead of the E key, so the house call does not depend on one
// particular key.
TEST_F(Street, InteractActionEntersTheHouseInReach) {
  start_in_town();
  walk_to(2);
  // The action is set in the held state of the input map and also sent as an event, then cleared
  // after one step so that it does not stay down on the next screen.
  viewport->input().set_action("interact", true);
  viewport->push_event(InputEvent::action_event("interact", true));
  harness.step();
  viewport->input().set_action("interact", false);
  EXPECT_EQ(screen(), "patient");
  EXPECT_TRUE(shows("CHAPEL ROAD"));
}

// Follows the picture through one walk to the left, then standing, then walking down, and checks
// its file, its facing and its place relative to the doctor's position.
TEST_F(Street, PictureFacesTheWayOfWalkingAndAlternatesTwoFrames) {
  start_in_town();
  Picture* doctor = doctor_picture();
  ASSERT_NE(doctor, nullptr);
  EXPECT_NE(doctor->path().find("doctor_idle"), std::string::npos);
  // The key is pressed by hand because the picture has to be read after every single step, between
  // press and release.
  viewport->push_event(InputEvent::key_event(Key::a, true));
  std::vector<std::string> seen;
  for (int i = 0; i < 40; ++i) {
    harness.step();
    Picture* now = doctor_picture();
    ASSERT_NE(now, nullptr);
    // A path is noted only when it differs from the last one, which shrinks forty steps to the
    // order of the pictures: idle, B, A, B, A.
    if (seen.empty() || seen.back() != now->path()) seen.push_back(now->path());
  }
  viewport->push_event(InputEvent::key_event(Key::a, false));
  // The frame index starts at 0, the standing frame, so the first change is to B after a
  // seventh of a second; 40 frames hold four changes.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_NE(seen[0].find("doctor_idle"), std::string::npos);
  EXPECT_NE(seen[1].find("doctor_walk_b"), std::string::npos);
  EXPECT_NE(seen[2].find("doctor_walk_a"), std::string::npos);
  EXPECT_EQ(seen[3], seen[1]);
  EXPECT_EQ(seen[4], seen[2]);
  // Mirrored means facing left; the picture is drawn facing right.
  EXPECT_TRUE(scene_state()["doctor_mirrored"].get<bool>());
  // Standing keeps the facing and shows the idle picture.
  harness.step();
  EXPECT_NE(doctor_picture()->path().find("doctor_idle"), std::string::npos);
  EXPECT_TRUE(scene_state()["doctor_mirrored"].get<bool>());
  // Straight down faces right again.
  hold_keys({Key::s}, 5);
  EXPECT_FALSE(scene_state()["doctor_mirrored"].get<bool>());
  // The picture hangs from the feet.
  Rect r = doctor_picture()->global_rect();
  // The position is the middle of the picture's width, 45 of 90. Of its height of 135, 118 lies
  // above the position and 17 below.
  EXPECT_EQ(r.x, main->doctor_position().x - 45.0);
  EXPECT_EQ(r.y, main->doctor_position().y - 118.0);
  EXPECT_EQ(r.w, 90.0);
  EXPECT_EQ(r.h, 135.0);
}

// The walk to the left mirrors the picture first, so an unmirrored one afterwards shows that the
// facing is not carried over a visit to another screen, although the doctor keeps it while
// standing in the street.
TEST_F(Street, TownStartsUnmirroredWithTheIdlePicture) {
  start_in_town();
  hold_keys({Key::a}, 10);
  click("HOME");
  click("BACK TO TOWN");
  EXPECT_FALSE(scene_state()["doctor_mirrored"].get<bool>());
  EXPECT_NE(doctor_picture()->path().find("doctor_idle"), std::string::npos);
}

// Entering a house is a storing moment: the position is kept in the practice and used when the
// town is built again. It is compared exactly, and the same house must be in reach at once.
TEST_F(Street, DoctorComesBackWhereTheHouseWasEntered) {
  start_in_town();
  walk_to(1);
  street::Point at_door = main->doctor_position();
  key(Key::e);
  click("BACK TO TOWN");
  EXPECT_EQ(main->doctor_position().x, at_door.x);
  EXPECT_EQ(main->doctor_position().y, at_door.y);
  EXPECT_EQ(main->nearby_house(), 1);
  // The stored point reaches the file with the next save.
  click("HOME");
  click("SAVE LEDGER");
  // The file holds the position as a list, x first and then y.
  EXPECT_EQ(read_save()["doctor_position"][0].get<double>(), at_door.x);
  EXPECT_EQ(read_save()["doctor_position"][1].get<double>(), at_door.y);
}

// Walks that end without a storing moment are undone when the town is built again.
TEST_F(Street, AnUnstoredWalkIsUndoneWhenTheTownIsRebuilt) {
  start_in_town();
  const street::Point start = main->doctor_position();
  struct Case {
    const char* name;
    std::function<void()> rebuild;
  };
  // Each case is a way of building the town again without storing the position. They can share one
  // run because each of them puts the doctor back at the start.
  const Case cases[] = {
      {"back action", [&] { back(); }},
      {"keep working",
       [&] {
         click("END DAY");
         click("KEEP WORKING");
       }},
      {"how to play",
       [&] {
         click("HOW TO PLAY");
         click("BACK TO STREET");
       }},
      {"closed notice",
       [&] {
         // The notice is raised directly, without the game event that would normally cause it;
         // closing it is what rebuilds the town.
         main->_notice("A test notice.");
         click("CLOSE");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hold_keys({Key::d}, 20);
    // Twenty frames move the doctor about 78. Without this check a walk that never happened would
    // look like one that was undone.
    ASSERT_NE(main->doctor_position().x, start.x);
    c.rebuild();
    EXPECT_EQ(screen(), "town");
    EXPECT_EQ(main->doctor_position().x, start.x);
    EXPECT_EQ(main->doctor_position().y, start.y);
  }
  // Nothing was saved by walking.
  EXPECT_EQ(read_save()["doctor_position"][0].get<double>(), 560.0);
}

// Each axis is brought to its nearest edge by itself: x 5000 becomes 1238 while y -3 becomes 500.
// The huge values must end at the edges like any others, and a point inside the band is left as it
// is.
TEST_F(Street, AStoredPointOutsideTheBandIsBroughtBackIntoIt) {
  const std::pair<std::array<double, 2>, street::Point> cases[] = {
      {{5000.0, -3.0}, {1238.0, 500.0}},
      {{-1e300, 1e300}, {42.0, 650.0}},
      {{300.0, 520.0}, {300.0, 520.0}},
  };
  for (const auto& [stored, expected] : cases) {
    SCOPED_TRACE(stored[0]);
    Json record = fresh_record();
    record["doctor_position"] = Json::array({stored[0], stored[1]});
    continue_with(record);
    ASSERT_EQ(screen(), "town");
    EXPECT_EQ(main->doctor_position().x, expected.x);
    EXPECT_EQ(main->doctor_position().y, expected.y);
  }
}

// The first round opens with a notice over the street. The doctor covers the usual 117.5 in half a
// second beneath it, so a notice does not stop the walking.
TEST_F(Street, WalkingGoesOnBeneathANotice) {
  start_new_practice();
  click("START FIRST ROUND");
  ASSERT_NE(button("CLOSE"), nullptr);
  street::Point from = main->doctor_position();
  hold_keys({Key::d}, 30);
  EXPECT_NEAR(main->doctor_position().x - from.x, 117.5, 0.5);
}

// A hold button that is replaced while pressed never sees its release. The walk it started must
// end with it, or the doctor would go on up the street with nothing held.
TEST_F(Street, AHeldButtonIsReleasedWhenTheTownIsRebuilt) {
  start_in_town();
  Vec2 up = button("\u25b2")->global_rect().center();
  viewport->push_event(InputEvent::mouse_motion_event(up));
  viewport->push_event(InputEvent::mouse_button_event(up, MouseButton::left, true));
  harness.step_frames(10);
  // Ten frames bring y from 604 to about 565. That leaves room above the edge at 500, so a button
  // still held would show as movement in the checks below.
  ASSERT_LT(main->doctor_position().y, 604.0);
  main->_notice("A test notice.");
  // The notice is closed with the keyboard while the pointer still holds the old button.
  viewport->set_focus(button("CLOSE"));
  key(Key::enter);
  ASSERT_EQ(button("CLOSE"), nullptr);
  // The reference is taken after the rebuild, because the rebuild itself may move the doctor.
  street::Point after = main->doctor_position();
  harness.step_frames(30);
  EXPECT_EQ(main->doctor_position().y, after.y);
  // The late release arrives when the pressed button is gone, and it must not set anything moving
  // either.
  viewport->push_event(InputEvent::mouse_button_event(up, MouseButton::left, false));
  harness.step_frames(2);
  EXPECT_EQ(main->doctor_position().y, after.y);
}

TEST_F(Street, HoldButtonsAndTheirCaption) {
  start_in_town();
  for (const char* arrow : {"\u25b2", "\u25bc", "\u25c0", "\u25b6"}) {
    Button* b = button(arrow);
    ASSERT_NE(b, nullptr) << arrow;
    // The arrows take no keyboard focus, so pressing one leaves the focus alone.
    EXPECT_EQ(b->focus_mode(), FocusMode::none);
    EXPECT_EQ(b->button_style().font_size, 18.0);
  }
  EXPECT_TRUE(shows("MOVE"));
  // The arrows form an upturned T: up stands straight above down, with left and right on either
  // side of down in the same row.
  Rect up = button("\u25b2")->global_rect();
  Rect down = button("\u25bc")->global_rect();
  Rect left = button("\u25c0")->global_rect();
  Rect right = button("\u25b6")->global_rect();
  EXPECT_LT(up.y, down.y);
  EXPECT_EQ(up.x, down.x);
  EXPECT_EQ(left.y, down.y);
  EXPECT_EQ(right.y, down.y);
  EXPECT_LT(left.x, down.x);
  EXPECT_GT(right.x, down.x);
}

// In a new practice all four patients need a visit, but the marker for the guided one appears on a
// single badge.
TEST_F(Street, BadgesNameEachPatientAndMarkTheGuidedOne) {
  start_in_town();
  for (int house = 0; house < 4; ++house) {
    EXPECT_TRUE(shows(patient(house).name)) << house;
  }
  EXPECT_EQ(count_showing("SICK \u2022 NEEDS VISIT"), 4);
  EXPECT_EQ(count_showing("\u25bc GUIDED FIRST PATIENT"), 1);
  // Badges never take the pointer: a click on one does nothing to the street.
  click_at({185, 450});
  EXPECT_EQ(screen(), "town");
}

}  // namespace
