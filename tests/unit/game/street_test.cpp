/*
 * Exercises the street without drawing anything: input becomes a direction in movement, step moves
 * the walker and picks its picture, and further functions find the nearest door and build its
 * texts. Steps take their elapsed time as an argument, so the tests need no clock.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/street.h"

namespace {

using street::DoctorPicture;
using street::Point;

double length(Point p) {
  return std::hypot(p.x, p.y);
}

TEST(StreetMovement, DiagonalsAndKeysPlusTouchNeverExceedWalkingSpeed) {
  struct Case {
    street::MoveInput input;
    double expected_length;
  };
  // Key and touch on the same side do not add up, opposite keys cancel, and a diagonal of length
  // 1.414 is cut to 1. A half-pressed 0.5 stays 0.5 and is not stretched to full speed.
  const Case cases[] = {
      {{.right = 1, .down = 1}, 1.0},
      {{.right = 1, .touch_right = true}, 1.0},
      {{.right = 0.5}, 0.5},
      {{.left = 1, .right = 1}, 0.0},
      {{.touch_left = true, .touch_up = true}, 1.0},
      {{.right = 7.0}, 1.0},  // out-of-range strengths are clamped
  };
  for (const auto& c : cases)
    EXPECT_NEAR(length(street::movement(c.input)), c.expected_length, 1e-9);

  street::Walker w;
  Point start = w.position;
  street::step(w, street::movement({.right = 1, .down = 1}), 0.1);
  // 0.1 s at 235 units a second, the same distance on a diagonal as on a straight line.
  EXPECT_NEAR(std::hypot(w.position.x - start.x, w.position.y - start.y), 23.5, 1e-9);
}

TEST(StreetMovement, TheDoctorStaysInTheBand) {
  street::Walker w;
  // Ten seconds toward one corner, then fifteen toward the opposite one, so the walker ends
  // against each of the four edges.
  for (int i = 0; i < 600; ++i) street::step(w, {-1, -1}, 1.0 / 60);
  EXPECT_DOUBLE_EQ(w.position.x, street::TOWN_WALK_MIN);
  EXPECT_DOUBLE_EQ(w.position.y, street::TOWN_WALK_TOP);
  for (int i = 0; i < 900; ++i) street::step(w, {1, 1}, 1.0 / 60);
  EXPECT_DOUBLE_EQ(w.position.x, street::TOWN_WALK_MAX);
  EXPECT_DOUBLE_EQ(w.position.y, street::TOWN_WALK_BOTTOM);
}

TEST(StreetMovement, FacingAndWalkFrames) {
  street::Walker w;
  street::step(w, {-1, 0}, 1.0 / 60);
  EXPECT_TRUE(w.mirrored);
  EXPECT_EQ(w.picture, DoctorPicture::idle);  // frame index still 0
  // Seven frames a second: at 1/7 s the index turns to 1 (picture B), at 2/7 s back to A.
  street::step(w, {-1, 0}, 1.0 / 7);
  // The clock stands at 1/60 + 1/7 s; times seven that is about 1.12, so index 1.
  EXPECT_EQ(w.picture, DoctorPicture::walk_b);
  street::step(w, {-1, 0}, 1.0 / 7);
  EXPECT_EQ(w.picture, DoctorPicture::walk_a);
  street::step(w, {0, 1}, 1.0 / 60);  // straight down faces right
  EXPECT_FALSE(w.mirrored);
  street::step(w, {-1, 0}, 1.0 / 60);
  street::step(w, {0, 0}, 1.0 / 60);  // stopping keeps the facing, shows the idle picture
  EXPECT_TRUE(w.mirrored);
  EXPECT_EQ(w.picture, DoctorPicture::idle);
  // Standing still resets clock and frame, so the next walk begins at index 0 again.
  EXPECT_EQ(w.walk_clock, 0.0);
  EXPECT_EQ(w.frame, 0);
}

TEST(StreetDoors, ReachAndPrompts) {
  EXPECT_EQ(street::nearby_house({185, 500}), 0);
  // -1 means no door within reach. The points 92 and, below, 91 units to the side lie close to
  // either side of the limit.
  EXPECT_EQ(street::nearby_house({277, 500}), -1);  // 92.8 away
  EXPECT_EQ(street::nearby_house(street::DOCTOR_START), -1);
  EXPECT_EQ(street::nearby_house({1090, 560}), 3);
  EXPECT_EQ(street::nearby_house({467 + 91, 500}), 1);
  EXPECT_EQ(street::enter_button_text("Briar Lane"), "ENTER BRIAR LANE");
  EXPECT_EQ(street::house_prompt("Briar Lane", "Mara Bell", "Feverish"),
            "Briar Lane \u2022 Mara Bell \u2022 Feverish");
  // The picture starts 45 units left of and 118 above the doctor's position.
  Point origin = street::picture_origin({560, 604});
  EXPECT_EQ(origin.x, 515);
  EXPECT_EQ(origin.y, 486);
}

}  // namespace
