#pragma once

#include <array>
#include <string>
#include <string_view>

// The street in front of the four houses: where the doctor may walk, how fast, and which front
// door is in reach. Plain functions so the town screen only draws what they decide.
namespace street {

struct Point {
  double x = 0.0;
  double y = 0.0;
};

inline constexpr double TOWN_WALK_MIN = 42.0;
inline constexpr double TOWN_WALK_MAX = 1238.0;
inline constexpr double TOWN_WALK_TOP = 500.0;
inline constexpr double TOWN_WALK_BOTTOM = 650.0;
inline constexpr double TOWN_INTERACT_DISTANCE = 92.0;
inline constexpr double TOWN_WALK_SPEED = 235.0;
inline constexpr Point DOCTOR_START{560.0, 604.0};
inline constexpr std::array<Point, 4> HOUSE_DOORS{
    {{185, 488}, {467, 488}, {790, 488}, {1090, 488}}};
// The picture's box and where it hangs from the feet.
inline constexpr double DOCTOR_WIDTH = 90.0;
inline constexpr double DOCTOR_HEIGHT = 135.0;
inline constexpr Point DOCTOR_ANCHOR{45.0, 118.0};
// Frames per second of the two-frame walk.
inline constexpr double WALK_FRAME_RATE = 7.0;

enum class DoctorPicture { idle, walk_a, walk_b };
std::string_view picture_path(DoctorPicture picture);

// Strengths of the four move actions (0..1) and the four touch flags.
struct MoveInput {
  double left = 0, right = 0, up = 0, down = 0;
  bool touch_left = false, touch_right = false, touch_up = false, touch_down = false;
};

// Keys limited to length 1, touch added, the sum limited to length 1 again.
Point movement(const MoveInput& input);

struct Walker {
  Point position = DOCTOR_START;
  bool mirrored = false;
  double walk_clock = 0.0;
  int frame = 0;
  DoctorPicture picture = DoctorPicture::idle;
};

// One frame of walking (or standing) with the given movement and elapsed seconds.
void step(Walker& walker, Point move, double delta);
Point clamp_to_band(Point p);
// Top-left corner of the doctor's picture for a feet position.
Point picture_origin(Point feet);

// Index of the door in reach of the position, -1 when none; an exact tie goes to the later house.
int nearby_house(Point position);

inline constexpr std::string_view NO_HOUSE_PROMPT =
    "Approach a marked front door to make a house call.";
// "House • Name • long status" for a house in reach.
std::string house_prompt(std::string_view house, std::string_view name,
                         std::string_view long_status);
// "ENTER " and the house name in capitals.
std::string enter_button_text(std::string_view house);

}  // namespace street
