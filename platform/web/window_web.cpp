// The window of a browser page: the page's canvas, letterboxed by the page itself. Keyboard,
// mouse and touch arrive from the page's listeners (platform/web/ravelmoor_web.js) with pointer
// positions already in canvas units; a touch is the left mouse button at the finger. Frames come
// from the browser's animation frames, and from a timer while the page is hidden.
#include <emscripten/emscripten.h>

#include <cstdlib>

#include "platform/core/json_full.h"
#include "platform/ui/input_event.h"
#include "platform/ui/window.h"
#include "platform/web/page_calls.h"
#include "platform/web/web_backends.h"

namespace {

// The page's keyboard also has the digits and the full-screen key.
Key key_named(const std::string& name) {
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    return static_cast<Key>(static_cast<int>(Key::num0) + (name[0] - '0'));
  }
  if (name == "f11") return Key::f11;
  return key_by_name(name);
}

MouseButton button_named(const std::string& name) {
  if (name == "left") return MouseButton::left;
  if (name == "right") return MouseButton::right;
  if (name == "middle") return MouseButton::middle;
  return MouseButton::none;
}

class PageWindow final : public Window {
 public:
  void poll(std::vector<InputEvent>& out) override {
    std::string text = take_page_text(rm_input_take());
    if (text.empty()) return;
    auto events = parse_json(text);
    if (!events || !events->is_array()) return;
    for (const Json& e : *events) _translate(e, out);
  }

  bool close_requested() const override { return false; }
  // The painter draws on the page's canvas itself.
  void present(const Painter&) override {}

  void set_clipboard(std::string_view text) override { rm_clipboard_set(text.data(), text.size()); }
  std::string clipboard() const override { return take_page_text(rm_clipboard_get()); }
  void set_fullscreen(bool fullscreen) override { rm_fullscreen_set(fullscreen ? 1 : 0); }
  bool fullscreen() const override { return rm_fullscreen_get() != 0; }
  void set_text_input(bool on) override { rm_input_text(on ? 1 : 0); }

 private:
  void _translate(const Json& e, std::vector<InputEvent>& out) {
    std::string type = json_string(e, "t");
    Vec2 at{json_number(e, "x"), json_number(e, "y")};
    if (type == "key") {
      Key key = key_named(json_string(e, "key"));
      if (key == Key::unknown) return;
      InputEvent k = InputEvent::key_event(key, json_bool(e, "pressed"), json_bool(e, "shift"));
      k.echo = json_bool(e, "echo");
      k.ctrl = json_bool(e, "ctrl");
      out.push_back(std::move(k));
    } else if (type == "text") {
      std::string typed = json_string(e, "text");
      if (!typed.empty()) out.push_back(InputEvent::text_event(std::move(typed)));
    } else if (type == "motion") {
      out.push_back(InputEvent::mouse_motion_event(at));
    } else if (type == "button") {
      MouseButton b = button_named(json_string(e, "button"));
      if (b != MouseButton::none) {
        out.push_back(InputEvent::mouse_button_event(at, b, json_bool(e, "pressed")));
      }
    } else if (type == "wheel") {
      out.push_back(InputEvent::wheel_event(at, json_number(e, "amount")));
    }
  }
};

}  // namespace

std::unique_ptr<Window> make_page_window() {
  return std::make_unique<PageWindow>();
}

void sync_user_files() {
  rm_files_sync();
}

double page_clock_ms() {
  return emscripten_get_now();
}

void run_page_frames(void (*frame)()) {
  emscripten_set_main_loop(frame, 0, 0);
  rm_frames_when_hidden(frame);
}

int page_timer_frames() {
  return rm_frames_timer_count();
}

int page_file_writes() {
  return rm_files_write_count();
}
