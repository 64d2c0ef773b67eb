// The desktop's sound device on SDL's dummy driver (no sound card needed): it opens, plays the
// game's files, a name with no file and every volume change without fault, mixes on its own
// thread, and closes so that the next one opens again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/core/audio.h"
#include "platform/ui/audio_device.h"

namespace {

// Waits (a real device's thread has its own pace) until the device has mixed past `frames`.
bool mixed_past(const Audio& audio, int64_t frames) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (audio.mixed_frames() > frames) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(AudioDevice, PlaysOnTheDummyDriverAndOpensAgainAfterClosing) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    std::string error;
    auto audio = make_device_audio(&error);
    ASSERT_NE(audio, nullptr) << error;
    EXPECT_EQ(audio->backend(), "sdl_mixer");
    audio->play_music("day_theme", 0.5);
    audio->play_cue("door");
    audio->play_cue("no_such_sound");
    EXPECT_TRUE(mixed_past(*audio, 0));
    audio->set_bus_volume(AudioBus::music, 0.3);
    audio->set_muted(true);
    audio->play_music("night_theme", 0.2);  // the day's fades out on the other channel
    audio->set_muted(false);
    audio->stop_music(0.0);
    EXPECT_TRUE(mixed_past(*audio, audio->mixed_frames()));
    EXPECT_EQ(audio->take_played_cues(), (std::vector<std::string>{"door", "no_such_sound"}));
  }
}

}  // namespace
