#pragma once

#include <memory>
#include <string>

class Audio;

// The platform's sound device: SDL_mixer on the desktop, Web Audio in the browser page. Null,
// with the reason in `error`, when no device can be opened (no sound card, a test machine); the
// caller then keeps the silent Audio of platform/core/audio.h.
std::shared_ptr<Audio> make_device_audio(std::string* error);
