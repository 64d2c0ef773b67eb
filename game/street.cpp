/*
 * Works out the doctor's walk as plain arithmetic on the values passed in. The vector from
 * movement goes to step, which moves the Walker and picks its picture; the resulting position can
 * then be given to nearby_house and picture_origin. What lasts between frames is held in the
 * caller's Walker.
 */
#include "game/street.h"

#include "platform/core/text.h"

#include <algorithm>
#include <cmath>

namespace street {

std::string_view picture_path(DoctorPicture picture) {
  switch (picture) {
    case DoctorPicture::walk_a:
      return "art/doctor_walk_a.svg";
    case DoctorPicture::walk_b:
      return "art/doctor_walk_b.svg";
    case DoctorPicture::idle:
      break;
  }
  return "art/doctor_idle.svg";
}

namespace {

Point limit_length(Point p) {
  double length = std::hypot(p.x, p.y);
  // Scales down only: (1, 1) becomes about (0.71, 0.71), so a diagonal is no faster than a
  // straight walk, while a strength of 0.5 stays 0.5.
  if (length > 1.0) return {p.x / length, p.y / length};
  return p;
}

double clamp_strength(double s) {
  // NaN is replaced first because std::clamp would hand it back unchanged; infinity counts as 0
  // too, not as 1.
  return std::clamp(std::isfinite(s) ? s : 0.0, 0.0, 1.0);
}

}  // namespace

Point movement(const MoveInput& in) {
  Point keys = limit_length({clamp_strength(in.right) - clamp_strength(in.left),
                             clamp_strength(in.down) - clamp_strength(in.up)});
  Point touch{double(in.touch_right) - double(in.touch_left),
              double(in.touch_down) - double(in.touch_up)};
  return limit_length({keys.x + touch.x, keys.y + touch.y});
}

Point clamp_to_band(Point p) {
  return {std::clamp(p.x, TOWN_WALK_MIN, TOWN_WALK_MAX),
          std::clamp(p.y, TOWN_WALK_TOP, TOWN_WALK_BOTTOM)};
}

Point picture_origin(Point feet) {
  return {feet.x - DOCTOR_ANCHOR.x, feet.y - DOCTOR_ANCHOR.y};
}

void step(Walker& w, Point move, double delta) {
  // Compares the squared length, so a movement of 0.1 or less counts as standing. Resetting the
  // clock makes the next walk start again from frame 0.
  if (move.x * move.x + move.y * move.y <= 0.01) {
    w.walk_clock = 0.0;
    w.frame = 0;
    w.picture = DoctorPicture::idle;
    return;
  }
  w.position = clamp_to_band({w.position.x + move.x * TOWN_WALK_SPEED * delta,
                              w.position.y + move.y * TOWN_WALK_SPEED * delta});
  // Set afresh on each walking step: straight up or down clears it, while standing leaves it as it
  // was.
  w.mirrored = move.x < -0.05;
  w.walk_clock += delta;
  // At 7 frames a second, 0.2 s gives floor(1.4) = 1 and walk_b; 0.3 s gives floor(2.1) = 2, so
  // frame 0 and walk_a.
  int frame = static_cast<int>(std::floor(w.walk_clock * WALK_FRAME_RATE)) % 2;
  // The picture changes only when the frame index does, so the first seventh of a second of a
  // walk still shows the standing picture.
  if (frame != w.frame) {
    w.frame = frame;
    w.picture = frame == 0 ? DoctorPicture::walk_a : DoctorPicture::walk_b;
  }
}

int nearby_house(Point position) {
  int house = -1;
  double best = TOWN_INTERACT_DISTANCE;
  for (std::size_t i = 0; i < HOUSE_DOORS.size(); ++i) {
    double d = std::hypot(position.x - HOUSE_DOORS[i].x, position.y - HOUSE_DOORS[i].y);
    // Starts at the reach of 92, which itself still counts: from (185, 580) the first door is
    // exactly 92 away and is chosen.
    if (d <= best) {
      house = static_cast<int>(i);
      best = d;
    }
  }
  return house;
}

std::string house_prompt(std::string_view house, std::string_view name,
                         std::string_view long_status) {
  std::string out(house);
  out += " \u2022 ";
  out += name;
  out += " \u2022 ";
  out += long_status;
  return out;
}

std::string enter_button_text(std::string_view house) {
  return "ENTER " + to_upper_ascii(house);
}

}  // namespace street
