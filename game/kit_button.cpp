/*
 * Filters a focused button's key presses before the base Button handles them.
 */
#include "game/kit_button.h"

bool KitButton::gui_input(const InputEvent& event, Vec2 local) {
  if (event.type == InputType::key && event.pressed && has_focus()) {
    for (const auto& action : _yielded) {
      if (event.is_action(action)) {
        release_focus();
        // Returning early keeps the yielded key from Button.
        return false;
      }
    }
  }
  return Button::gui_input(event, local);
}
