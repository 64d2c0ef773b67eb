#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/input_event.h"

class Painter;

// Where the canvas is shown and input comes from. The desktop backend is an SDL window; the
// null window (headless runs, tests) shows nothing, has no input and keeps the clipboard itself.
class Window {
 public:
  virtual ~Window() = default;
  // Events since the last poll, pointer positions already mapped to the canvas.
  virtual void poll(std::vector<InputEvent>& events) = 0;
  virtual bool close_requested() const = 0;
  virtual void present(const Painter& painter) = 0;
  virtual void set_clipboard(std::string_view text) = 0;
  virtual std::string clipboard() const = 0;
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual bool fullscreen() const = 0;
  // Turns the platform's text input on while a text field has focus.
  virtual void set_text_input(bool on) = 0;
};

std::unique_ptr<Window> make_null_window();
// Null with the reason in `error` when no display can be opened.
std::unique_ptr<Window> make_sdl_window(const std::string& title, int canvas_width,
                                        int canvas_height, std::string* error);
