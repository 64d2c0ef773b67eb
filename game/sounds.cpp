/*
 * Sends cues and music to the audio of the tree a node belongs to. follow_screen asks
 * music_for_screen for a track and starts it only when the answer is non-empty, so an empty name
 * means "keep what plays", not "stop". A node outside a tree makes both calls do nothing.
 */
#include "game/sounds.h"

#include <algorithm>

#include "game/practice.h"
#include "platform/core/audio.h"
#include "platform/core/node.h"
#include "platform/core/scene_tree.h"

namespace sounds {

void play(const Node& node, std::string_view cue, double volume) {
  if (SceneTree* tree = node.tree()) tree->audio().play_cue(cue, volume);
}

std::string_view music_for_screen(std::string_view screen) {
  static constexpr std::string_view DAY_SCREENS[] = {"town", "patient", "lab", "home"};
  // Opened aside, from the title or the street: whatever plays goes on.
  static constexpr std::string_view ASIDE_SCREENS[] = {"help", "options"};
  auto among = [screen](const auto& screens) {
    return std::find(std::begin(screens), std::end(screens), screen) != std::end(screens);
  };
  if (among(ASIDE_SCREENS)) return {};
  // Any name in neither list, a misspelt one included, gets the night theme, so a new daytime
  // screen has to be added to DAY_SCREENS.
  return among(DAY_SCREENS) ? DAY_THEME : NIGHT_THEME;
}

void follow_screen(const Node& node, std::string_view screen) {
  std::string_view track = music_for_screen(screen);
  SceneTree* tree = node.tree();
  if (tree && !track.empty()) tree->audio().play_music(track, MUSIC_FADE_SECONDS);
}

int64_t living_patients(const Practice& practice) {
  return std::count_if(practice.patients.begin(), practice.patients.end(),
                       [](const Patient& p) { return p.alive; });
}

}  // namespace sounds
