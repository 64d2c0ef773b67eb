#pragma once

#include <string>
#include <string_view>

#include "platform/core/node.h"
#include "platform/ui/geometry.h"
#include "platform/ui/input_event.h"

class Painter;
class Viewport;
class CanvasLayer;

// What a control does with the pointer: stop takes the event, pass takes it and lets the
// controls beneath have it too, ignore is never hit.
enum class MouseFilter { stop, pass, ignore };
enum class FocusMode { none, all };

// A rectangle of the canvas that draws and takes input. Its rectangle is relative to the nearest
// Control above it (the canvas for the top ones). Later controls draw above earlier ones.
class Control : public Node {
 public:
  explicit Control(std::string name = "Control");
  ~Control() override;

  const Rect& rect() const { return _rect; }
  void set_rect(const Rect& rect);
  void set_position(Vec2 position) { set_rect({position.x, position.y, _rect.w, _rect.h}); }
  void set_size(Vec2 size) { set_rect({_rect.x, _rect.y, size.x, size.y}); }
  // The rectangle in canvas units (scroll offsets of the boxes above included).
  Rect global_rect() const;

  bool visible() const { return _visible; }
  void set_visible(bool visible);
  void show() { set_visible(true); }
  void hide() { set_visible(false); }
  // This control, the controls above it and its layer are all visible.
  bool is_visible_in_tree() const;

  MouseFilter mouse_filter() const { return _mouse_filter; }
  void set_mouse_filter(MouseFilter filter) { _mouse_filter = filter; }
  const std::string& tooltip_text() const { return _tooltip; }
  void set_tooltip_text(std::string text);

  FocusMode focus_mode() const { return _focus_mode; }
  void set_focus_mode(FocusMode mode);
  bool has_focus() const { return _focused; }
  void grab_focus();
  void release_focus();
  bool is_hovered() const { return _hovered; }

  // A name for the look the builder chose ("primary", "secondary", ...), shown by automation.
  const std::string& style_kind() const { return _style_kind; }
  void set_style_kind(std::string kind) { _style_kind = std::move(kind); }

  // The nearest canvas layer above, or null for the game's own layer.
  CanvasLayer* layer() const;
  int layer_order() const;

  virtual std::string_view type_name() const { return "Control"; }
  // The text a player reads on it; automation finds controls by it.
  virtual std::string display_text() const { return {}; }
  // Draws at the given canvas rectangle. Never changes state.
  virtual void draw(Painter& painter, const Rect& global) const {}
  // Where the children's rectangles start inside this one (a scroll box moves them up).
  virtual Vec2 child_offset() const { return {}; }
  virtual bool clips_children() const { return false; }

  // Handlers, called by the viewport. Return true when the event was used.
  // Pointer events carry positions relative to this control's rectangle.
  virtual bool gui_input(const InputEvent& event, Vec2 local) { return false; }
  // Keys nobody with focus used, offered to every visible control, topmost first.
  virtual bool shortcut_input(const InputEvent& event) { return false; }
  virtual void hover_changed() {}
  virtual void focus_changed() {}
  // The pointer was captured by a press on this control and the capture ended elsewhere.
  virtual void capture_lost() {}
  // Automation's "press": what a press and release does. False when it cannot be pressed.
  virtual bool automation_press() { return false; }

  Signal<> mouse_entered;
  Signal<> mouse_exited;

  void enter_tree() override;
  void exit_tree() override;

  Viewport* viewport() const;

 protected:
  // Marks the canvas as changed, so the next frame draws again.
  static void queue_redraw();

 private:
  friend class Viewport;
  void _set_hovered(bool hovered);
  void _set_focused(bool focused);

  Rect _rect;
  bool _visible = true;
  bool _hovered = false;
  bool _focused = false;
  MouseFilter _mouse_filter = MouseFilter::stop;
  FocusMode _focus_mode = FocusMode::none;
  std::string _tooltip;
  std::string _style_kind;
};

// Changes whenever anything drawn may have changed.
uint64_t ui_revision();
void bump_ui_revision();

// Runs a signal's handlers from a copy, so a handler may free the control that owns the signal.
template <class... Args>
void emit_detached(Signal<Args...>& signal, const Args&... args) {
  Signal<Args...> copy = signal;
  copy.emit(args...);
}
