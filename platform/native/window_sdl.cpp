// The desktop window: SDL2 shows the canvas scaled to fit (letterboxed) and maps the pointer
// back to canvas units; keyboard, mouse and game controllers come in as InputEvents.
#include <SDL.h>

#include <cstdlib>
#include <map>
#include <string_view>

#include "platform/ui/painter.h"
#include "platform/ui/window.h"

namespace {

// The letter and digit ranges rely on Key listing a to z and num0 to num9 in the same unbroken
// order as SDL: SDLK_c is 2 past SDLK_a, so it becomes Key::a + 2. A key without a match becomes
// unknown, which _key drops.
Key map_key(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::a) + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) {
    return static_cast<Key>(static_cast<int>(Key::num0) + (k - SDLK_0));
  }
  switch (k) {
    case SDLK_SPACE:
      return Key::space;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return Key::enter;
    case SDLK_ESCAPE:
      return Key::escape;
    case SDLK_TAB:
      return Key::tab;
    case SDLK_BACKSPACE:
      return Key::backspace;
    case SDLK_DELETE:
      return Key::del;
    case SDLK_LEFT:
      return Key::left;
    case SDLK_RIGHT:
      return Key::right;
    case SDLK_UP:
      return Key::up;
    case SDLK_DOWN:
      return Key::down;
    case SDLK_HOME:
      return Key::home;
    case SDLK_END:
      return Key::end;
    case SDLK_F11:
      return Key::f11;
    default:
      return Key::unknown;
  }
}

// SDL names the face buttons by the Xbox layout, so A is the bottom one and maps to south.
// Shoulder buttons, stick clicks and the like become none, and pad_button sends nothing for them.
PadButton map_pad_button(uint8_t b) {
  switch (b) {
    case SDL_CONTROLLER_BUTTON_A:
      return PadButton::south;
    case SDL_CONTROLLER_BUTTON_B:
      return PadButton::east;
    case SDL_CONTROLLER_BUTTON_X:
      return PadButton::west;
    case SDL_CONTROLLER_BUTTON_Y:
      return PadButton::north;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      return PadButton::dpad_left;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      return PadButton::dpad_right;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      return PadButton::dpad_up;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      return PadButton::dpad_down;
    case SDL_CONTROLLER_BUTTON_START:
      return PadButton::start;
    case SDL_CONTROLLER_BUTTON_BACK:
      return PadButton::back;
    default:
      return PadButton::none;
  }
}

MouseButton map_mouse_button(uint8_t b) {
  switch (b) {
    case SDL_BUTTON_LEFT:
      return MouseButton::left;
    case SDL_BUTTON_RIGHT:
      return MouseButton::right;
    case SDL_BUTTON_MIDDLE:
      return MouseButton::middle;
    default:
      return MouseButton::none;
  }
}

// Extra buttons, such as the side ones, map to none and are dropped here. The position needs no
// scaling, because SDL has already turned it into canvas units.
void mouse_button(const SDL_MouseButtonEvent& e, std::vector<InputEvent>& out) {
  MouseButton b = map_mouse_button(e.button);
  if (b == MouseButton::none) return;
  out.push_back(
      InputEvent::mouse_button_event({double(e.x), double(e.y)}, b, e.type == SDL_MOUSEBUTTONDOWN));
}

void pad_button(const SDL_ControllerButtonEvent& e, std::vector<InputEvent>& out) {
  PadButton b = map_pad_button(e.button);
  if (b != PadButton::none) {
    out.push_back(InputEvent::pad_button_event(b, e.type == SDL_CONTROLLERBUTTONDOWN));
  }
}

// Only the left stick moves the doctor; the other axes are not read.
void pad_axis(const SDL_ControllerAxisEvent& e, std::vector<InputEvent>& out) {
  PadAxis axis = e.axis == SDL_CONTROLLER_AXIS_LEFTX   ? PadAxis::left_x
                 : e.axis == SDL_CONTROLLER_AXIS_LEFTY ? PadAxis::left_y
                                                       : PadAxis::none;
  // SDL's range is -32768 to 32767, so full right gives exactly 1.0, 16384 about 0.5, and full
  // left a hair past -1.0. No dead zone is applied here.
  if (axis != PadAxis::none) out.push_back(InputEvent::pad_axis_event(axis, e.value / 32767.0));
}

// Owns the window, renderer, texture and opened controllers it holds. poll turns SDL's queue into
// InputEvents, and present uploads the painter's pixels and shows them.
class SdlWindow final : public Window {
 public:
  SdlWindow(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture, int w, int h)
      : _window(window), _renderer(renderer), _texture(texture), _width(w), _height(h) {}

  // The texture goes before its renderer and the renderer before its window: destroying a renderer
  // also frees its textures, so the reverse order would leave _texture dangling.
  ~SdlWindow() override {
    for (auto& [id, pad] : _pads) SDL_GameControllerClose(pad);
    SDL_DestroyTexture(_texture);
    SDL_DestroyRenderer(_renderer);
    SDL_DestroyWindow(_window);
    // The video subsystem stays up until the process ends: quitting it unloads the display
    // libraries SDL opened, whose caches would then show as leaks of an unknown module.
  }

  // Drains SDL's queue, appending to out in the order things happened; what out already holds is
  // kept.
  void poll(std::vector<InputEvent>& out) override {
    SDL_Event e;
    while (SDL_PollEvent(&e)) _translate(e, out);
  }

  bool close_requested() const override { return _close; }

  void present(const Painter& painter) override {
    // SDL_UpdateTexture reads _height rows from the painter's buffer, so a painter of another size
    // must not reach it. In that case the last uploaded picture is shown again.
    if (painter.width() == _width && painter.height() == _height) {
      SDL_UpdateTexture(_texture, nullptr, painter.data(), painter.stride());
    }
    SDL_SetRenderDrawColor(_renderer, 0, 0, 0, 255);
    // Clearing each frame paints the letterbox bars black; the copy below covers just the canvas
    // area.
    SDL_RenderClear(_renderer);
    SDL_RenderCopy(_renderer, _texture, nullptr, nullptr);
    SDL_RenderPresent(_renderer);
  }

  void set_clipboard(std::string_view text) override {
    // SDL wants a null-terminated string, which a string_view does not promise, hence the copy.
    SDL_SetClipboardText(std::string(text).c_str());
  }

  std::string clipboard() const override {
    // SDL hands over a buffer that the caller must release with SDL_free, so the text is copied
    // out first.
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
  }

  void set_fullscreen(bool fullscreen) override {
    // The desktop kind of fullscreen keeps the screen's resolution and lets SDL scale the canvas.
    // The flag changes only on success, so F11 toggles from the state the window is really in.
    if (SDL_SetWindowFullscreen(_window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0) {
      _fullscreen = fullscreen;
    }
  }

  bool fullscreen() const override { return _fullscreen; }

  // While this is on, SDL sends SDL_TEXTINPUT events beside the plain key events.
  void set_text_input(bool on) override {
    if (on) {
      SDL_StartTextInput();
    } else {
      SDL_StopTextInput();
    }
  }

 private:
  // Turns one SDL event into at most one InputEvent; quitting, F11 and controllers coming or going
  // change the window's own state instead.
  void _translate(const SDL_Event& e, std::vector<InputEvent>& out) {
    switch (e.type) {
      case SDL_QUIT:
        // Just raises a flag for close_requested; nothing here lowers it again, and the window
        // stays up until it is destroyed.
        _close = true;
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        _key(e.key, out);
        break;
      case SDL_TEXTINPUT:
        // Typed characters come from here as UTF-8, with keyboard layout and Shift already
        // applied, rather than from key events.
        out.push_back(InputEvent::text_event(e.text.text));
        break;
      case SDL_MOUSEMOTION:
        // The renderer's logical size makes SDL rewrite motion and button positions into canvas
        // units before they are polled.
        out.push_back(InputEvent::mouse_motion_event({double(e.motion.x), double(e.motion.y)}));
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        mouse_button(e.button, out);
        break;
      case SDL_MOUSEWHEEL:
        _wheel(e.wheel, out);
        break;
      case SDL_CONTROLLERDEVICEADDED:
        // SDL also sends this for controllers plugged in before the start, so no separate scan is
        // needed.
        _open_pad(e.cdevice.which);
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        _close_pad(e.cdevice.which);
        break;
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        pad_button(e.cbutton, out);
        break;
      case SDL_CONTROLLERAXISMOTION:
        pad_axis(e.caxis, out);
        break;
      default:
        break;
    }
  }

  void _key(const SDL_KeyboardEvent& e, std::vector<InputEvent>& out) {
    Key key = map_key(e.keysym.sym);
    bool down = e.type == SDL_KEYDOWN;
    // F11 is kept from the program, press and release alike. Repeats are skipped, or holding the
    // key would flip the mode back and forth.
    if (key == Key::f11) {
      if (down && !e.repeat) set_fullscreen(!_fullscreen);
      return;
    }
    if (key == Key::unknown) return;
    // KMOD_SHIFT and KMOD_CTRL are masks covering the left and right keys, so either one counts.
    InputEvent ev = InputEvent::key_event(key, down, (e.keysym.mod & KMOD_SHIFT) != 0);
    ev.ctrl = (e.keysym.mod & KMOD_CTRL) != 0;
    ev.echo = e.repeat != 0;
    // Ctrl+V pastes into the focused text field as typed text.
    if (down && ev.ctrl && key == Key::v) {
      // The press of V is replaced by the text, while its release still goes out as a key event.
      // Holding Ctrl+V pastes again on each repeat.
      out.push_back(InputEvent::text_event(clipboard()));
      return;
    }
    out.push_back(std::move(ev));
  }

  // The wheel's event carries no position: the pointer's, mapped into the canvas, is used.
  void _wheel(const SDL_MouseWheelEvent& e, std::vector<InputEvent>& out) {
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    float lx = 0, ly = 0;
    // Unlike event positions, SDL_GetMouseState answers in window coordinates, so the conversion
    // has to be done by hand.
    SDL_RenderWindowToLogical(_renderer, x, y, &lx, &ly);
    // With reversed ("natural") scrolling SDL negates y and says so; undoing that turns a flipped
    // -1 into 1. A purely sideways scroll has y 0 and sends nothing.
    double amount = e.y * (e.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1);
    if (amount != 0) out.push_back(InputEvent::wheel_event({lx, ly}, amount));
  }

  void _open_pad(int device_index) {
    if (SDL_GameController* pad = SDL_GameControllerOpen(device_index)) {
      // Filed under the instance id, which stays the same while the controller is connected, so
      // _close_pad can find it.
      _pads[SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad))] = pad;
    }
  }

  // A removal names the controller's instance id, not the device index it was added with.
  void _close_pad(SDL_JoystickID instance) {
    auto it = _pads.find(instance);
    // A controller that failed to open was never stored, so its removal is ignored.
    if (it == _pads.end()) return;
    SDL_GameControllerClose(it->second);
    // Forgetting the closed controller keeps the destructor from closing it a second time.
    _pads.erase(it);
  }

  SDL_Window* _window;
  SDL_Renderer* _renderer;
  SDL_Texture* _texture;
  // The canvas and texture size, not the window's, which the user can change.
  int _width;
  int _height;
  bool _close = false;
  bool _fullscreen = false;
  std::map<SDL_JoystickID, SDL_GameController*> _pads;
};

// A variable set to an empty string counts as unset.
bool env_set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// SDL falls back to drivers that show nothing (offscreen, dummy) when it finds no display; a
// window there would run unseen. Those drivers count only when SDL_VIDEODRIVER asked for them.
bool invisible_driver_unasked(const char* driver) {
  if (!driver) return false;
  std::string_view name = driver;
  if (name != "offscreen" && name != "dummy") return false;
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  // The variable may list several drivers, so a substring search is used: "x11,dummy" counts as
  // asking for dummy.
  return !asked || std::string_view(asked).find(name) == std::string_view::npos;
}

}  // namespace

// Builds window, renderer and texture in that order; a failing step undoes the earlier ones, and
// null is returned with the reason in error, which may itself be null.
std::unique_ptr<Window> make_sdl_window(const std::string& title, int canvas_width,
                                        int canvas_height, std::string* error) {
  auto fail = [&](const char* what) -> std::unique_ptr<Window> {
    // SDL_GetError holds the latest message, so callers run fail before their cleanup, which could
    // replace it.
    if (error) *error = std::string(what) + ": " + SDL_GetError();
    return nullptr;
  };
  if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY") && !env_set("SDL_VIDEODRIVER")) {
    if (error) *error = "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    return nullptr;
  }
  // With one kind of display named, SDL tries that one only, so a display that cannot be
  // reached ends here in one line instead of warnings from the other kinds.
  if (!env_set("SDL_VIDEODRIVER") && env_set("DISPLAY") != env_set("WAYLAND_DISPLAY")) {
    // The hint must come before SDL_InitSubSystem, which picks the driver.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, env_set("DISPLAY") ? "x11" : "wayland");
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return fail("SDL");
  if (invisible_driver_unasked(SDL_GetCurrentVideoDriver())) {
    // The driver's name has to be read before the subsystem is shut down, after which SDL returns
    // null for it.
    if (error)
      *error =
          std::string("no display (SDL found only its ") + SDL_GetCurrentVideoDriver() + " driver)";
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    return nullptr;
  }
  // Textures take their scaling filter from this hint when created, so it must precede
  // SDL_CreateTexture; "1" is linear filtering.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, canvas_width,
                       canvas_height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) {
    auto r = fail("window");
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    return r;
  }
  SDL_Renderer* renderer =
      SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  // Without a usable accelerated renderer, drawing falls back to software, here without asking for
  // vsync.
  if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer) {
    auto r = fail("renderer");
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    return r;
  }
  // The canvas keeps its proportions inside any window size; SDL maps the pointer back.
  SDL_RenderSetLogicalSize(renderer, canvas_width, canvas_height);
  // Sized like the canvas, as present requires, and streaming because its pixels are replaced
  // often.
  SDL_Texture* texture = SDL_CreateTexture(
      renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, canvas_width, canvas_height);
  if (!texture) {
    auto r = fail("texture");
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
    return r;
  }
  // SDL can start with text input on, so it is switched off until set_text_input asks for it.
  SDL_StopTextInput();
  return std::make_unique<SdlWindow>(window, renderer, texture, canvas_width, canvas_height);
}
