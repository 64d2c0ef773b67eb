/*
 * Keeps the clipboard text and the fullscreen flag in members, so a read returns the last value
 * set, empty and false at first; polling and presenting do nothing, and closing is never
 * requested.
 */
#include "platform/ui/window.h"

namespace {

class NullWindow final : public Window {
 public:
  void poll(std::vector<InputEvent>&) override {}
  bool close_requested() const override { return false; }
  void present(const Painter&) override {}
  void set_clipboard(std::string_view text) override { _clipboard = text; }
  std::string clipboard() const override { return _clipboard; }
  void set_fullscreen(bool fullscreen) override { _fullscreen = fullscreen; }
  bool fullscreen() const override { return _fullscreen; }
  void set_text_input(bool) override {}

 private:
  std::string _clipboard;
  bool _fullscreen = false;
};

}  // namespace

std::unique_ptr<Window> make_null_window() {
  return std::make_unique<NullWindow>();
}
