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
  static constexpr std::string_view DAY_SCREENS[] = {"town", "patient", "lab", "home", "help"};
  bool day =
      std::find(std::begin(DAY_SCREENS), std::end(DAY_SCREENS), screen) != std::end(DAY_SCREENS);
  return day ? DAY_THEME : NIGHT_THEME;
}

void follow_screen(const Node& node, std::string_view screen) {
  if (SceneTree* tree = node.tree())
    tree->audio().play_music(music_for_screen(screen), MUSIC_FADE_SECONDS);
}

int64_t living_patients(const Practice& practice) {
  return std::count_if(practice.patients.begin(), practice.patients.end(),
                       [](const Patient& p) { return p.alive; });
}

}  // namespace sounds
