// The desktop's sound: SDL_mixer mixes on SDL's audio thread. Every sound is decoded once into
// memory (cues are short, the tracks under a minute of mono), so a loop is sample-exact. Two
// reserved channels carry the music, so one track fades out while the next fades in; the rest
// carry cues.
#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <map>

#include "platform/core/audio.h"
#include "platform/ui/audio_device.h"
#include "platform/ui/painter.h"

namespace {

constexpr int MIX_RATE = 44100;
constexpr int MIX_BUFFER_FRAMES = 1024;
constexpr int CHANNELS = 16;
constexpr int MUSIC_CHANNELS = 2;  // 0 and 1

int mixer_volume(double gain) {
  return static_cast<int>(std::lround(std::clamp(gain, 0.0, 1.0) * MIX_MAX_VOLUME));
}

// Scales a music channel by the music bus: the channel's own volume is SDL_mixer's fade.
void music_bus_effect(int, void* stream, int length, void* gain_ptr) {
  float gain = static_cast<std::atomic<float>*>(gain_ptr)->load(std::memory_order_relaxed);
  auto* samples = static_cast<Sint16*>(stream);
  for (int i = 0; i < length / 2; ++i) {
    samples[i] = static_cast<Sint16>(static_cast<float>(samples[i]) * gain);
  }
}

// What the mixer has made so far, in frames of the device's 16-bit samples.
struct MixedCount {
  std::atomic<int64_t> frames{0};
  int bytes_per_frame = 4;
};

void count_mixed(void* count, Uint8*, int length) {
  auto* c = static_cast<MixedCount*>(count);
  c->frames.fetch_add(length / c->bytes_per_frame, std::memory_order_relaxed);
}

class SdlMixerAudio : public Audio {
 public:
  ~SdlMixerAudio() override {
    if (!_open) return;
    Mix_HaltChannel(-1);
    for (auto& [name, chunk] : _chunks) {
      if (chunk) Mix_FreeChunk(chunk);
    }
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool open(std::string* error) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail(error, SDL_GetError(), false);
    if ((Mix_Init(MIX_INIT_OGG) & MIX_INIT_OGG) == 0) return fail(error, Mix_GetError(), true);
    if (Mix_OpenAudio(MIX_RATE, AUDIO_S16SYS, 2, MIX_BUFFER_FRAMES) != 0) {
      Mix_Quit();
      return fail(error, Mix_GetError(), true);
    }
    Mix_AllocateChannels(CHANNELS);
    Mix_ReserveChannels(MUSIC_CHANNELS);
    int rate = 0, channels = 0;
    Uint16 format = 0;
    if (Mix_QuerySpec(&rate, &format, &channels) != 0 && channels > 0)
      _mixed.bytes_per_frame = 2 * channels;
    Mix_SetPostMix(count_mixed, &_mixed);
    _open = true;
    volumes_changed();
    return true;
  }

  std::string backend() const override { return "sdl_mixer"; }
  int64_t mixed_frames() const override { return _mixed.frames.load(std::memory_order_relaxed); }

 protected:
  void start_cue(const std::string& name, double volume) override {
    Mix_Chunk* chunk = load(name);
    if (!chunk || volume * effects_gain() <= 0.0) return;
    // The channel is chosen and its volume set before it starts, so no sample goes out louder.
    for (int ch = MUSIC_CHANNELS; ch < CHANNELS; ++ch) {
      if (Mix_Playing(ch)) continue;
      _cue_volume[ch] = volume;
      Mix_Volume(ch, mixer_volume(volume * effects_gain()));
      Mix_PlayChannel(ch, chunk, 0);
      return;
    }
  }

  void start_music(const std::string& name, double fade_seconds) override {
    end_music(fade_seconds);
    Mix_Chunk* chunk = load(name);
    if (!chunk) return;
    _music_channel = (_music_channel + 1) % MUSIC_CHANNELS;
    Mix_HaltChannel(_music_channel);
    Mix_Volume(_music_channel, MIX_MAX_VOLUME);
    // Effects go when a channel stops, so the bus is registered with every start, before it.
    Mix_RegisterEffect(_music_channel, music_bus_effect, nullptr, &_music_bus);
    Mix_FadeInChannel(_music_channel, chunk, -1, fade_ms(fade_seconds));
  }

  void end_music(double fade_seconds) override {
    if (_music_channel < 0 || !Mix_Playing(_music_channel)) return;
    int ms = fade_ms(fade_seconds);
    if (ms > 0) {
      Mix_FadeOutChannel(_music_channel, ms);
    } else {
      Mix_HaltChannel(_music_channel);
    }
  }

  void volumes_changed() override {
    _music_bus.store(static_cast<float>(music_gain()), std::memory_order_relaxed);
    // Cues still ringing follow the new volume too (a mute silences them at once).
    for (int ch = MUSIC_CHANNELS; ch < CHANNELS; ++ch) {
      if (Mix_Playing(ch)) Mix_Volume(ch, mixer_volume(_cue_volume[ch] * effects_gain()));
    }
  }

 private:
  static bool fail(std::string* error, const char* why, bool quit_sdl) {
    if (error) *error = std::string("no sound device: ") + why;
    if (quit_sdl) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }

  static int fade_ms(double seconds) { return static_cast<int>(std::lround(seconds * 1000.0)); }

  // Decoded on first use and kept; a missing file is remembered as missing.
  Mix_Chunk* load(const std::string& name) {
    auto it = _chunks.find(name);
    if (it != _chunks.end()) return it->second;
    Mix_Chunk* chunk = Mix_LoadWAV(resolve_resource_path(sound_resource(name)).c_str());
    _chunks[name] = chunk;
    return chunk;
  }

  bool _open = false;
  std::map<std::string, Mix_Chunk*> _chunks;
  std::array<double, CHANNELS> _cue_volume{};
  int _music_channel = -1;
  std::atomic<float> _music_bus{1.0f};
  MixedCount _mixed;
};

}  // namespace

std::shared_ptr<Audio> make_device_audio(std::string* error) {
  auto audio = std::make_shared<SdlMixerAudio>();
  if (!audio->open(error)) return nullptr;
  return audio;
}
