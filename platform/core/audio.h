#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The three volume controls: master scales the other two.
enum class AudioBus { master, music, effects };

// What the game hears through: short cues and one looping music track, by name (a file
// art/sounds/NAME.ogg). This base keeps the volumes, the mute and the record of what was asked
// for; a backend (SDL_mixer on the desktop, Web Audio in the page) makes the sound. The base alone
// is the null backend: headless runs, tests and the room server hear nothing, and the record is
// kept all the same.
class Audio {
 public:
  // Cues kept for take_played_cues, the oldest dropped first.
  static constexpr std::size_t KEPT_CUES = 256;
  // The cue the options screen plays when a volume changes.
  static constexpr std::string_view TEST_CUE = "click";

  virtual ~Audio() = default;

  // A cue at `volume` (0..1) of the effects bus. Names are lower-case letters, digits and '_';
  // any other name is refused and neither played nor recorded.
  void play_cue(std::string_view name, double volume = 1.0);
  void play_test_cue() { play_cue(TEST_CUE); }
  // Loops the track, fading it in over `fade_seconds` while the one playing fades out. The track
  // already playing goes on as it is.
  void play_music(std::string_view name, double fade_seconds = 1.0);
  void stop_music(double fade_seconds = 1.0);
  const std::string& music() const { return _music; }

  // 0..1, clamped; master scales music and effects.
  void set_bus_volume(AudioBus bus, double volume);
  double bus_volume(AudioBus bus) const;
  void set_muted(bool muted);
  bool muted() const { return _muted; }
  // What a cue at full volume and the music are played at now, mute and master included.
  double effects_gain() const;
  double music_gain() const;

  // The cues asked for since the last take, oldest first.
  std::vector<std::string> take_played_cues();
  // The backend's name for logs and automation: "null", "sdl_mixer", "web".
  virtual std::string backend() const { return "null"; }
  // Output frames the device has mixed so far (the mixing benchmark counts with it); 0 when
  // the backend cannot tell.
  virtual int64_t mixed_frames() const { return 0; }

 protected:
  // The backend's part; the base has already checked the name and recorded the cue. `volume` is
  // the cue's own (0..1): the backend scales it by effects_gain().
  virtual void start_cue(const std::string& name, double volume) {}
  virtual void start_music(const std::string& name, double fade_seconds) {}
  virtual void end_music(double fade_seconds) {}
  // Volumes or mute changed: apply effects_gain() and music_gain() to what plays.
  virtual void volumes_changed() {}

 private:
  double _volumes[3] = {1.0, 1.0, 1.0};
  bool _muted = false;
  std::string _music;
  std::deque<std::string> _played;
};

// Whether `name` can name a sound file: 1 to 40 of [a-z0-9_].
bool is_sound_name(std::string_view name);
// "res://art/sounds/NAME.ogg".
std::string sound_resource(std::string_view name);
