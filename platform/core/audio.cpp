/*
 * Checks and clamps what the game asks to hear, records it, then calls the virtual hooks a backend
 * overrides. The state changes before the hook runs, so a hook that reads music() or the gains
 * gets the new values.
 */
#include "platform/core/audio.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t MAX_SOUND_NAME = 40;

double clamp_volume(double volume) {
  // std::clamp would return NaN unchanged; infinity is silenced as well, not played at full
  // volume.
  if (!std::isfinite(volume)) return 0.0;
  return std::clamp(volume, 0.0, 1.0);
}

}  // namespace

bool is_sound_name(std::string_view name) {
  if (name.empty() || name.size() > MAX_SOUND_NAME) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string sound_resource(std::string_view name) {
  // Joins the name as given; is_sound_name is what keeps '/' and '.' out of the path.
  return "res://art/sounds/" + std::string(name) + ".ogg";
}

void Audio::play_cue(std::string_view name, double volume) {
  if (!is_sound_name(name)) return;
  std::string cue(name);
  _played.push_back(cue);
  if (_played.size() > KEPT_CUES) _played.pop_front();
  start_cue(cue, clamp_volume(volume));
}

void Audio::play_music(std::string_view name, double fade_seconds) {
  if (!is_sound_name(name) || name == _music) return;
  _music = std::string(name);
  start_music(_music, std::max(0.0, fade_seconds));
}

void Audio::stop_music(double fade_seconds) {
  if (_music.empty()) return;
  // Forgetting the name lets play_music start the same track again, which its equality test would
  // otherwise skip.
  _music.clear();
  end_music(std::max(0.0, fade_seconds));
}

void Audio::set_bus_volume(AudioBus bus, double volume) {
  _volumes[static_cast<int>(bus)] = clamp_volume(volume);
  volumes_changed();
}

double Audio::bus_volume(AudioBus bus) const {
  return _volumes[static_cast<int>(bus)];
}

void Audio::set_muted(bool muted) {
  _muted = muted;
  volumes_changed();
}

double Audio::effects_gain() const {
  if (_muted) return 0.0;
  // Master 0.5 and effects 0.4 give 0.2. Muting leaves the stored volumes alone, so unmuting
  // brings them back.
  return bus_volume(AudioBus::master) * bus_volume(AudioBus::effects);
}

double Audio::music_gain() const {
  if (_muted) return 0.0;
  return bus_volume(AudioBus::master) * bus_volume(AudioBus::music);
}

std::vector<std::string> Audio::take_played_cues() {
  std::vector<std::string> cues(_played.begin(), _played.end());
  _played.clear();
  return cues;
}
