// The page's sound: Web Audio through platform/web/ravelmoor_web_audio.js. The page starts it on
// the player's first key or click; what is asked before that is logged by the page, not heard.
#include "platform/core/audio.h"
#include "platform/ui/audio_device.h"

extern "C" {
int rm_audio_open();
void rm_audio_cue(const char* name, double volume);
void rm_audio_music(const char* name, double fade_seconds);
void rm_audio_music_stop(double fade_seconds);
void rm_audio_gains(double effects, double music);
}

namespace {

class WebAudio : public Audio {
 public:
  std::string backend() const override { return "web"; }

 protected:
  // The page scales by the effects bus itself (its gains follow volumes_changed).
  void start_cue(const std::string& name, double volume) override {
    rm_audio_cue(name.c_str(), volume);
  }
  void start_music(const std::string& name, double fade_seconds) override {
    rm_audio_music(name.c_str(), fade_seconds);
  }
  void end_music(double fade_seconds) override { rm_audio_music_stop(fade_seconds); }
  void volumes_changed() override { rm_audio_gains(effects_gain(), music_gain()); }
};

}  // namespace

std::shared_ptr<Audio> make_device_audio(std::string* error) {
  if (!rm_audio_open()) {
    if (error) *error = "the browser has no Web Audio";
    return nullptr;
  }
  return std::make_shared<WebAudio>();
}
