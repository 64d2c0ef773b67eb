#pragma once

#include <cstdint>
#include <string_view>

class Node;
struct Practice;

// The game's cues and tracks (files art/sounds/NAME.ogg, made by tools/sounds/make_sounds.py),
// and the few calls the screens make to play them through their tree's audio.
namespace sounds {

inline constexpr std::string_view STEP = "step";
inline constexpr std::string_view DOOR = "door";  // the knock, then the door
inline constexpr std::string_view SIGN = "sign";  // paper and quill
inline constexpr std::string_view REMEDY = "remedy";
inline constexpr std::string_view BURN = "burn";
inline constexpr std::string_view NIGHT_BELL = "night_bell";
inline constexpr std::string_view MORNING_BELL = "morning_bell";
inline constexpr std::string_view DEATH = "death";
inline constexpr std::string_view COINS = "coins";
inline constexpr std::string_view CLICK = "click";

inline constexpr std::string_view DAY_THEME = "day_theme";
inline constexpr std::string_view NIGHT_THEME = "night_theme";
inline constexpr double MUSIC_FADE_SECONDS = 2.0;
// The night's bell has rung out before the morning's rings over the report.
inline constexpr double MORNING_BELL_DELAY = 3.0;

// Plays the cue through the node's tree; nothing when the node is not in one.
void play(const Node& node, std::string_view cue, double volume = 1.0);
// The street and the houses have the day's air; the title, the night's report and the lost town
// the night's. Empty for the screens opened aside (how to play, options): the track goes on.
std::string_view music_for_screen(std::string_view screen);
// Fades to the screen's track (a no-op while it plays already, or for an aside screen).
void follow_screen(const Node& node, std::string_view screen);
int64_t living_patients(const Practice& practice);

}  // namespace sounds
