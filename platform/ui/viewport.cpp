/*
 * Connects a scene tree to a painter and, if there is one, a window. On each input pump it polls
 * events, offers them to the controls and passes what they leave to the tree, then brings hover
 * and tooltip up to date. Drawing, hit testing and focus moves all work from the same flat list of
 * visible controls, built afresh from the tree and read forwards to paint and backwards to find
 * what is on top. Handlers may free controls at almost any point, so those needed after a call are
 * held as ObjectRefs and looked up again.
 */
#include "platform/ui/viewport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/ui/canvas_layer.h"
#include "platform/ui/dialog.h"
#include "platform/ui/line_edit.h"
#include "platform/ui/painter.h"
#include "platform/ui/window.h"

namespace {

std::map<const SceneTree*, Viewport*>& registry() {
  static std::map<const SceneTree*, Viewport*> viewports;
  return viewports;
}

// Walks depth first and adds a parent before its children, so later entries lie on top. A canvas
// layer starts again at the origin with no clip, whatever encloses it; a node that is neither
// layer nor control passes its parent's values on.
void collect(const Node* node, Vec2 origin, int layer, std::optional<Rect> clip,
             std::vector<Viewport::Entry>& out) {
  for (const auto& child : node->children()) {
    Node* n = child.get();
    if (n->is_queued_for_deletion()) continue;
    if (auto* l = dynamic_cast<CanvasLayer*>(n)) {
      if (l->visible()) collect(l, {}, l->layer(), std::nullopt, out);
    } else if (auto* c = dynamic_cast<Control*>(n)) {
      // Skipping here leaves out the whole subtree, so children of a hidden control neither draw
      // nor get input.
      if (!c->visible()) continue;
      Rect r = c->rect().translated(origin);
      out.push_back({c, r, clip, layer});
      std::optional<Rect> inner = clip;
      // A control's own clip applies to its children, not to itself. Nested clips shrink: 0 to 100
      // met by a box from 50 to 150 leaves 50 to 100.
      if (c->clips_children()) inner = clip ? clip->intersection(r) : r;
      collect(c, r.position() + c->child_offset(), layer, inner, out);
    } else {
      collect(n, origin, layer, clip, out);
    }
  }
}

bool hit(const Viewport::Entry& e, Vec2 p) {
  if (e.control->mouse_filter() == MouseFilter::ignore || !e.control->can_process()) return false;
  // The part of a control that is scrolled out of its box cannot be hit.
  if (e.clip && !e.clip->has_point(p)) return false;
  return e.rect.has_point(p);
}

bool is_pointer(InputType t) {
  return t == InputType::mouse_button || t == InputType::mouse_motion ||
         t == InputType::mouse_wheel;
}

}  // namespace

Viewport::Viewport(SceneTree& tree, Painter& painter, Window* window)
    : _tree(tree), _painter(painter), _window(window) {
  registry()[&tree] = this;
  tree.set_input_pump([this](SceneTree&) { pump(); });
}

Viewport::~Viewport() {
  // The pump holds a pointer to this object, so it has to go before the object does.
  _tree.set_input_pump({});
  auto it = registry().find(&_tree);
  if (it != registry().end() && it->second == this) registry().erase(it);
}

Viewport* Viewport::of(const SceneTree* tree) {
  if (!tree) return nullptr;
  auto it = registry().find(tree);
  return it == registry().end() ? nullptr : it->second;
}

std::vector<Viewport::Entry> Viewport::visible_controls() const {
  std::vector<Entry> out;
  collect(_tree.root(), {}, 0, std::nullopt, out);
  // The sort must be stable: within one layer the tree order decides what lies on top.
  std::stable_sort(out.begin(), out.end(),
                   [](const Entry& a, const Entry& b) { return a.layer < b.layer; });
  return out;
}

Control* Viewport::control_at(Vec2 point) const {
  auto entries = visible_controls();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (hit(*it, point)) return it->control;
  }
  return nullptr;
}

std::optional<Viewport::Entry> Viewport::_entry_of(const Control* control) const {
  for (const auto& e : visible_controls()) {
    if (e.control == control) return e;
  }
  return std::nullopt;
}

bool Viewport::push_event(InputEvent event) {
  // Has to come before dispatch, which asks the event for its ui_* actions.
  _input.annotate(event);
  bool used = is_pointer(event.type) ? _dispatch_pointer(event) : _dispatch_keys(event);
  // A press a control used (a letter typed into a field, Space on a focused button) does not
  // also count for the game's actions; releases always do, so nothing stays held.
  if (!used || !event.pressed) _input.update(event);
  if (used) return true;
  return _tree.dispatch_unhandled_input(event);
}

bool Viewport::_dispatch_pointer(InputEvent& event) {
  _mouse = event.position;
  if (event.type == InputType::mouse_motion) return _pointer_motion(event);
  // A button or the wheel hides the tooltip and starts its delay again.
  _tooltip_shown = false;
  _hover_since_usec = _tree.clock().ticks_usec();
  if (event.type == InputType::mouse_button && !event.pressed && _captured) {
    return _release_captured(event);
  }
  std::vector<Entry> hits = _hits_at(event.position);
  if (event.type == InputType::mouse_wheel) return _pointer_wheel(event, hits);
  if (event.pressed) {
    Control* focused = focus_owner();
    // A press anywhere but on the focused control takes its focus away. This happens before the
    // button is delivered, so a field that was pressed can still grab the focus in its handler.
    if (focused && (hits.empty() || hits.front().control != focused)) set_focus(nullptr);
  }
  return _pointer_button(event, hits);
}

// Motion goes to the control holding the pointer (a dragged scroll bar), then moves the hover.
bool Viewport::_pointer_motion(const InputEvent& event) {
  bool used = false;
  if (Control* c = _captured.get()) {
    // The entry's rectangle has the scroll offsets of its parents worked in. A control that is no
    // longer visible has no entry and gets no motion.
    if (auto e = _entry_of(c)) used = c->gui_input(event, event.position - e->rect.position());
  }
  _update_hover(event.position);
  return used;
}

// The release of a press a control took goes to that control, wherever the pointer is now.
bool Viewport::_release_captured(const InputEvent& event) {
  Control* c = _captured.get();
  // Let go before the handler runs, so that the handler may free the control.
  _captured.reset();
  Rect r = c->global_rect();
  c->gui_input(event, event.position - r.position());
  return true;
}

// The controls under the point, topmost first.
std::vector<Viewport::Entry> Viewport::_hits_at(Vec2 point) const {
  std::vector<Entry> hits;
  auto entries = visible_controls();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (hit(*it, point)) hits.push_back(*it);
  }
  return hits;
}

// The wheel goes up from the control under the pointer until a scroll box takes it.
bool Viewport::_pointer_wheel(const InputEvent& event, const std::vector<Entry>& hits) {
  if (hits.empty()) return false;
  // Read now, since a handler may free the control before the filter is needed below.
  MouseFilter top_filter = hits.front().control->mouse_filter();
  std::vector<ObjectRef<Control>> chain;
  for (Node* n = hits.front().control; n; n = n->parent()) {
    if (auto* c = dynamic_cast<Control*>(n)) chain.emplace_back(c);
  }
  for (const auto& ref : chain) {
    Control* c = ref.get();
    if (c && c->gui_input(event, event.position - c->global_rect().position())) return true;
  }
  // Even if no control in the chain scrolled, a stopping control on top keeps the wheel from the
  // game.
  return top_filter == MouseFilter::stop;
}

// A button goes to the controls under the pointer, topmost first, until one uses it or stops it.
bool Viewport::_pointer_button(const InputEvent& event, const std::vector<Entry>& hits) {
  // Handlers may free controls further down the list: each is looked up again before its turn.
  std::vector<std::pair<ObjectRef<Control>, Vec2>> targets;
  for (const auto& h : hits) targets.emplace_back(h.control, h.rect.position());
  for (const auto& [ref, origin] : targets) {
    Control* c = ref.get();
    if (!c) continue;
    MouseFilter filter = c->mouse_filter();
    bool used = c->gui_input(event, event.position - origin);
    if (used) {
      // Taking a press captures the pointer until the release, which is how a drag goes on outside
      // the control. A control that freed itself cannot capture.
      if (event.pressed && ref) _captured = ref;
      return true;
    }
    // A control freed by its own handler ends the search too, so the press does not fall through
    // to what was beneath it.
    if (!ref || filter == MouseFilter::stop) return true;
  }
  return false;
}

bool Viewport::_dispatch_keys(InputEvent& event) {
  Control* focused = focus_owner();
  // Typed text is for the focused control alone and is not tried as a shortcut.
  if (event.type == InputType::text) return focused && focused->gui_input(event, {});
  // Comes before the focused control's own handler, so a text field cannot hold on to the key that
  // leaves it.
  if (event.is_action_pressed("ui_focus_next")) return _move_focus_next(event.shift);
  if (focused) {
    ObjectRef<Control> ref(focused);
    if (focused->gui_input(event, {})) return true;
    // Arrows move the focus only if the focused control left them unused and still exists. If no
    // control lies that way, the key goes on to the shortcuts.
    if (ref && event.pressed) {
      if (event.is_action("ui_left") && _move_focus_direction({-1, 0})) return true;
      if (event.is_action("ui_right") && _move_focus_direction({1, 0})) return true;
      if (event.is_action("ui_up") && _move_focus_direction({0, -1})) return true;
      if (event.is_action("ui_down") && _move_focus_direction({0, 1})) return true;
    }
  }
  auto entries = visible_controls();
  std::vector<ObjectRef<Control>> order;
  // Shortcuts are offered topmost first, so a control in front can use a key before those behind
  // it.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) order.emplace_back(it->control);
  for (const auto& ref : order) {
    Control* c = ref.get();
    if (c && c->can_process() && c->shortcut_input(event)) return true;
  }
  return false;
}

void Viewport::_update_hover(Vec2 point) {
  Control* top = control_at(point);
  Control* old = _hovered.get();
  if (top == old) return;
  // Stored before the callbacks run, so code they call already finds the new hover.
  _hovered = ObjectRef<Control>(top);
  _hover_since_usec = _tree.clock().ticks_usec();
  if (_tooltip_shown) bump_ui_revision();
  _tooltip_shown = false;
  // Telling the old control may free the new one, hence the second lookup.
  ObjectRef<Control> top_ref(top);
  if (old) old->_set_hovered(false);
  if (Control* now = top_ref.get()) now->_set_hovered(true);
}

// The stored focus is kept while its control is hidden or cannot process, but does not count; once
// the control is usable again it has the focus back.
Control* Viewport::focus_owner() const {
  Control* c = _focus.get();
  if (!c || !c->is_visible_in_tree() || !c->can_process() || c->focus_mode() == FocusMode::none)
    return nullptr;
  return c;
}

void Viewport::set_focus(Control* control) {
  Control* old = _focus.get();
  if (old == control) return;
  _focus = ObjectRef<Control>(control);
  // The window takes text input only while a line edit has focus; clearing the focus casts null to
  // null and turns it off.
  if (_window) _window->set_text_input(dynamic_cast<LineEdit*>(control) != nullptr);
  ObjectRef<Control> ref(control);
  if (old) old->_set_focused(false);
  if (Control* now = ref.get()) now->_set_focused(true);
}

std::vector<Viewport::Entry> Viewport::_focusable() const {
  auto entries = visible_controls();
  // While a dialog shows, keyboard focus stays among its own controls.
  const Control* dialog = nullptr;
  // Searching from the end finds the topmost dialog that can process. One that cannot does not
  // confine the focus.
  for (auto it = entries.rbegin(); it != entries.rend() && !dialog; ++it) {
    if (dynamic_cast<const Dialog*>(it->control) && it->control->can_process())
      dialog = it->control;
  }
  auto inside = [dialog](const Node* n) {
    for (; n; n = n->parent()) {
      if (n == dialog) return true;
    }
    return false;
  };
  std::vector<Entry> out;
  for (const auto& e : entries) {
    if (e.control->focus_mode() != FocusMode::all || !e.control->can_process()) continue;
    if (dialog && !inside(e.control)) continue;
    out.push_back(e);
  }
  return out;
}

bool Viewport::_move_focus_next(bool backward) {
  auto candidates = _focusable();
  if (candidates.empty()) return false;
  Control* current = focus_owner();
  auto it = std::find_if(candidates.begin(), candidates.end(),
                         [&](const Entry& e) { return e.control == current; });
  std::size_t n = candidates.size();
  std::size_t index;
  if (it == candidates.end()) {
    index = backward ? n - 1 : 0;
  } else {
    std::size_t at = static_cast<std::size_t>(it - candidates.begin());
    // Wraps round at both ends. Adding n first keeps the unsigned index from going below zero:
    // among 4, backward from 0 gives (0 + 4 - 1) % 4 = 3.
    index = backward ? (at + n - 1) % n : (at + 1) % n;
  }
  set_focus(candidates[index].control);
  return true;
}

bool Viewport::_move_focus_direction(Vec2 direction) {
  Control* current = focus_owner();
  if (!current) return false;
  auto here = _entry_of(current);
  if (!here) return false;
  Vec2 from = here->rect.center();
  Control* best = nullptr;
  double best_score = std::numeric_limits<double>::max();
  for (const auto& e : _focusable()) {
    if (e.control == current) continue;
    Vec2 d = e.rect.center() - from;
    double along = d.x * direction.x + d.y * direction.y;
    // Leaves out controls behind or level with the current one, measured between centres.
    if (along <= 1.0) continue;
    double across = std::abs(d.x * direction.y - d.y * direction.x);
    // Straight ahead wins over nearer but far off to the side.
    double score = along + 2.0 * across;
    if (score < best_score) {
      best_score = score;
      best = e.control;
    }
  }
  if (!best) return false;
  set_focus(best);
  return true;
}

std::string Viewport::tooltip() const {
  Control* h = _hovered.get();
  return (h && _tooltip_shown) ? h->tooltip_text() : std::string();
}

void Viewport::pump() {
  _input.begin_frame();
  // Deferred so that the frame stays open while the tree works on it; the "just pressed" state
  // belongs to that span.
  _tree.call_deferred([this] { _input.end_frame(); });
  // A control hidden in mid-drag would not get its motion, so it is told that the capture is lost
  // before new events are polled.
  if (Control* c = _captured.get(); c && !c->is_visible_in_tree()) {
    _captured.reset();
    c->capture_lost();
  }
  if (_window) {
    std::vector<InputEvent> events;
    _window->poll(events);
    for (auto& e : events) push_event(std::move(e));
    if (_window->close_requested()) _tree.quit(0);
  }
  // Screens are rebuilt under a still pointer; what is under it now is hovered.
  if (_mouse.x >= 0.0 && _mouse.y >= 0.0) _update_hover(_mouse);
  Control* h = _hovered.get();
  // The delay is in seconds and the clock in microseconds. The revision is raised because no
  // control changed and draw() would otherwise skip the frame.
  if (h && !_tooltip_shown && !h->tooltip_text().empty() &&
      _tree.clock().ticks_usec() - _hover_since_usec >= static_cast<int64_t>(TOOLTIP_DELAY * 1e6)) {
    _tooltip_shown = true;
    bump_ui_revision();
  }
}

void Viewport::set_clipboard(std::string_view text) {
  // Without a window the text is kept here, so copy and paste still work in headless runs.
  if (_window) {
    _window->set_clipboard(text);
  } else {
    _clipboard = std::string(text);
  }
}

std::string Viewport::clipboard() const {
  return _window ? _window->clipboard() : _clipboard;
}

Vec2 Viewport::visible_size() const {
  return {static_cast<double>(_painter.width()), static_cast<double>(_painter.height())};
}

void Viewport::set_background(Color color) {
  _background = color;
  bump_ui_revision();
}

bool Viewport::draw(bool force) {
  // Read before drawing, so a change made while controls draw leads to another redraw next time.
  uint64_t revision = ui_revision();
  auto entries = visible_controls();
  // Which controls show counts as well as the revision, so a control added or removed without
  // a setter being called is still drawn.
  std::vector<uint64_t> shown;
  shown.reserve(entries.size());
  for (const auto& e : entries) shown.push_back(e.control->object_id());
  if (!force && revision == _drawn_revision && shown == _drawn_controls) return false;
  _painter.clear(_background);
  for (const auto& e : entries) {
    // The list is flat and each entry carries the full intersection of its parents' clips, so one
    // push and pop per control is enough.
    if (e.clip) _painter.push_clip(*e.clip);
    e.control->draw(_painter, e.rect);
    if (e.clip) _painter.pop_clip();
  }
  // Drawn last, above all layers.
  _draw_tooltip();
  _drawn_revision = revision;
  _drawn_controls = std::move(shown);
  return true;
}

void Viewport::_draw_tooltip() {
  std::string text = tooltip();
  if (text.empty()) return;
  TextStyle style;
  style.size = 14.0;
  style.font = FontRole::sans;
  style.color = Color::hex("#f1e7d2");
  constexpr double PAD = 8.0;
  Vec2 size = _painter.measure_text(text, style, 340.0);
  Rect box{_mouse.x + 14.0, _mouse.y + 20.0, size.x + 2 * PAD, size.y + 2 * PAD};
  // Pushed left to stay on the canvas: at mouse x 1250 a box 200 wide would start at 1264 and is
  // moved to 1080 on a canvas of 1280.
  box.x = std::clamp(box.x, 0.0, std::max(0.0, _painter.width() - box.w));
  // With no room below, the box goes above the pointer: at mouse y 700 a box 40 high would end at
  // 760, past 720, so it starts at 654.
  if (box.bottom() > _painter.height()) box.y = _mouse.y - box.h - 6.0;
  box.y = std::max(0.0, box.y);
  _painter.draw_style_box(
      box, StyleBox::flat(Color::hex("#14100c").with_alpha(0.96), Color::hex("#75654f"), 6, 1));
  _painter.draw_text({box.x + PAD, box.y + PAD, size.x + 1.0, size.y}, text, style);
}

void Viewport::present() {
  // May draw nothing when nothing changed; the window is still given the canvas as it stands.
  draw();
  if (_window) _window->present(_painter);
}
