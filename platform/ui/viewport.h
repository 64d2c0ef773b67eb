#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/object.h"
#include "platform/ui/control.h"
#include "platform/ui/input_map.h"

class SceneTree;
class Painter;
class Window;

// The canvas of one tree: finds the visible controls in drawing order, sends them input
// (topmost under the pointer, the focused one for keys) before the nodes get what is left as
// unhandled input, keeps focus, hover and tooltips, and draws when something changed.
class Viewport {
 public:
  static constexpr double TOOLTIP_DELAY = 0.5;

  // Installs itself as the tree's input pump. The window may be null (no input, in-memory
  // clipboard).
  Viewport(SceneTree& tree, Painter& painter, Window* window = nullptr);
  ~Viewport();
  Viewport(const Viewport&) = delete;
  Viewport& operator=(const Viewport&) = delete;

  static Viewport* of(const SceneTree* tree);

  SceneTree& tree() const { return _tree; }
  Painter& painter() const { return _painter; }
  InputMap& input() { return _input; }
  Window* window() const { return _window; }

  // One visible control with where it is drawn.
  struct Entry {
    Control* control;
    Rect rect;                 // canvas units
    std::optional<Rect> clip;  // set inside scroll boxes
    int layer;
  };
  // Every visible control, back to front.
  std::vector<Entry> visible_controls() const;
  // The topmost control under the point that the pointer can hit, or null.
  Control* control_at(Vec2 point) const;

  // Sends one event through the controls, then to the nodes as unhandled input. True when
  // something used it.
  bool push_event(InputEvent event);
  // The input pump: starts the frame's input and takes the window's events.
  void pump();

  Control* focus_owner() const;
  void set_focus(Control* control);
  Control* hovered() const { return _hovered.get(); }
  Vec2 mouse_position() const { return _mouse; }
  // The tooltip text showing now, empty when none.
  std::string tooltip() const;

  void set_clipboard(std::string_view text);
  std::string clipboard() const;

  // The canvas units the player can see: the window shows the whole canvas, letterboxed.
  Vec2 visible_size() const;

  void set_background(Color color);
  // Draws the canvas when anything changed since the last draw (or when forced); true when
  // it drew.
  bool draw(bool force = false);
  // Draws if needed and shows the canvas in the window.
  void present();

 private:
  bool _dispatch_pointer(InputEvent& event);
  bool _pointer_motion(const InputEvent& event);
  bool _release_captured(const InputEvent& event);
  std::vector<Entry> _hits_at(Vec2 point) const;
  bool _pointer_wheel(const InputEvent& event, const std::vector<Entry>& hits);
  bool _pointer_button(const InputEvent& event, const std::vector<Entry>& hits);
  bool _dispatch_keys(InputEvent& event);
  void _update_hover(Vec2 point);
  bool _move_focus_next(bool backward);
  bool _move_focus_direction(Vec2 direction);
  std::vector<Entry> _focusable() const;
  std::optional<Entry> _entry_of(const Control* control) const;
  void _draw_tooltip();

  SceneTree& _tree;
  Painter& _painter;
  Window* _window;
  InputMap _input;
  ObjectRef<Control> _focus;
  ObjectRef<Control> _hovered;
  ObjectRef<Control> _captured;
  Vec2 _mouse{-1.0, -1.0};
  int64_t _hover_since_usec = 0;
  bool _tooltip_shown = false;
  std::string _clipboard;
  Color _background{0.0, 0.0, 0.0, 1.0};
  uint64_t _drawn_revision = 0;
  std::vector<uint64_t> _drawn_controls;
};
