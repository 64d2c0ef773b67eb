#pragma once

#include <string>
#include <vector>

#include "platform/ui/button.h"

// The screen kit's push button. On a screen where some keys belong to the game rather than to
// the buttons (the street: walking and entering), a focused button lets go of the focus when
// one of those keys is pressed, so the key reaches the game instead of moving the focus or
// pressing the button.
class KitButton : public Button {
 public:
  using Button::Button;

  // The input actions whose keys this button yields to the game.
  void yield_actions(std::vector<std::string> actions) { _yielded = std::move(actions); }

  bool gui_input(const InputEvent& event, Vec2 local) override;

 private:
  std::vector<std::string> _yielded;
};
