// What mixing the sound costs a frame on the desktop: the day's music and six cues at once
// through the SDL_mixer backend, mixed as fast as the mixer can into SDL's file driver (written
// to /dev/null with no wait, so the mixer thread is the only limit). The floor is a plain loop
// mixing as many 16-bit voices with a volume and clipping. Read "ms_per_frame": milliseconds of
// mixing per 1/60 s of sound, counted from the frames the mixer reports (the file driver mixes
// ahead in large blocks, so an iteration holds more than its one second of sound).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/audio.h"
#include "platform/ui/audio_device.h"

namespace {

constexpr int RATE = 44100;
constexpr int VOICES = 7;  // the music and six cues
constexpr double FRAME_SECONDS = 1.0 / 60.0;
constexpr const char* CUES[] = {"step",  "door",  "sign",       "remedy",       "burn",
                                "coins", "click", "night_bell", "morning_bell", "death"};

std::shared_ptr<Audio> open_file_audio(std::string* error) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  return make_device_audio(error);
}

// Keeps six cues sounding: a new one every 40 ms of mixed sound.
void keep_cues_playing(Audio& audio, int64_t until_frame, std::size_t& next_cue) {
  int64_t next_at = audio.mixed_frames();
  while (audio.mixed_frames() < until_frame) {
    if (audio.mixed_frames() >= next_at) {
      audio.play_cue(CUES[next_cue++ % std::size(CUES)], 0.8);
      next_at += RATE / 25;
    }
    std::this_thread::yield();
  }
}

void BM_SdlMixerMusicAndCues(benchmark::State& state) {
  std::string error;
  auto audio = open_file_audio(&error);
  if (!audio) {
    state.SkipWithError(("no mixer: " + error).c_str());
    return;
  }
  audio->play_music("day_theme", 0.0);
  std::size_t next_cue = 0;
  for (std::size_t i = 0; i < 6; ++i) audio->play_cue(CUES[next_cue++]);
  const int64_t per_iteration = RATE;  // one second of sound
  // The first pass decodes the files; it is not timed.
  keep_cues_playing(*audio, audio->mixed_frames() + per_iteration, next_cue);
  int64_t mixed = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    int64_t start_frame = audio->mixed_frames();
    auto start = std::chrono::steady_clock::now();
    keep_cues_playing(*audio, start_frame + per_iteration, next_cue);
    auto end = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    mixed += audio->mixed_frames() - start_frame;
  }
  double sound_frames = static_cast<double>(mixed) / RATE / FRAME_SECONDS;
  state.counters["ms_per_frame"] = seconds * 1000.0 / sound_frames;
  state.counters["sound_s_per_iteration"] =
      static_cast<double>(mixed) / RATE / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SdlMixerMusicAndCues)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: the same voices summed by a plain loop into a stereo 16-bit buffer.
void BM_PlainMixFloor(benchmark::State& state) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> sample(-12000, 12000);
  constexpr int BLOCK = 1024;
  std::vector<std::vector<int16_t>> voices(VOICES, std::vector<int16_t>(RATE));
  for (auto& v : voices) std::generate(v.begin(), v.end(), [&] { return sample(random); });
  std::vector<int16_t> out(BLOCK * 2);
  int64_t mixed = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int at = 0; at + BLOCK <= RATE; at += BLOCK) {
      std::fill(out.begin(), out.end(), 0);
      for (const auto& v : voices) {
        for (int i = 0; i < BLOCK; ++i) {
          int s = v[static_cast<std::size_t>(at + i)] * 100 / 128;
          for (int c = 0; c < 2; ++c) {
            int16_t& o = out[static_cast<std::size_t>(i * 2 + c)];
            o = static_cast<int16_t>(std::clamp(o + s, -32768, 32767));
          }
        }
      }
      benchmark::DoNotOptimize(out.data());
      mixed += BLOCK;
    }
    auto end = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  double sound_frames = static_cast<double>(mixed) / RATE / FRAME_SECONDS;
  state.counters["ms_per_frame"] = seconds * 1000.0 / sound_frames;
}
BENCHMARK(BM_PlainMixFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
