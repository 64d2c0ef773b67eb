// The sound's volumes, mute and record, which every backend shares.
#include "platform/core/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Cues = std::vector<std::string>;

// The volumes and mute the options screen sets, and what the backends are handed.
TEST(AudioBuses, VolumesClampAndMuteSilencesBoth) {
  Audio audio;
  struct Case {
    double master, music, effects;
    bool muted;
    double music_gain, effects_gain;
  };
  const Case cases[] = {
      {1.0, 1.0, 1.0, false, 1.0, 1.0},          {0.5, 0.8, 0.4, false, 0.4, 0.2},
      {0.5, 0.8, 0.4, true, 0.0, 0.0},           {2.0, -1.0, 0.25, false, 0.0, 0.25},
      {std::nan(""), 1.0, 1.0, false, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    audio.set_bus_volume(AudioBus::master, c.master);
    audio.set_bus_volume(AudioBus::music, c.music);
    audio.set_bus_volume(AudioBus::effects, c.effects);
    audio.set_muted(c.muted);
    EXPECT_DOUBLE_EQ(audio.music_gain(), c.music_gain) << c.master << " " << c.music;
    EXPECT_DOUBLE_EQ(audio.effects_gain(), c.effects_gain) << c.master << " " << c.effects;
  }
}

TEST(AudioBuses, OnlySoundNamesAreRecorded) {
  Audio audio;
  audio.play_cue("coins");
  audio.play_cue("../secret");
  audio.play_cue("");
  audio.play_cue("Coins");
  audio.play_test_cue();
  audio.set_muted(true);
  audio.play_cue("door");  // muted: recorded all the same, so tests see it
  EXPECT_EQ(audio.take_played_cues(), (Cues{"coins", "click", "door"}));
  EXPECT_EQ(audio.take_played_cues(), Cues{});
  for (std::size_t i = 0; i < Audio::KEPT_CUES + 10; ++i) audio.play_cue("step");
  EXPECT_EQ(audio.take_played_cues().size(), Audio::KEPT_CUES);
  audio.play_music("day_theme");
  audio.play_music("../x");
  EXPECT_EQ(audio.music(), "day_theme");
  audio.stop_music();
  EXPECT_EQ(audio.music(), "");
}

}  // namespace
