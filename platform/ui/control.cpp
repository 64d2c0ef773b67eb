/*
 * Implements what controls share: placement, visibility, focus, hover and the revision counter
 * that tells when the canvas may look different. Position and visibility are worked out on demand
 * by walking up the parents, so nothing is cached. Focus requests go out through the viewport, and
 * the results come back through _set_focused and _set_hovered.
 */
#include "platform/ui/control.h"

#include "platform/ui/canvas_layer.h"
#include "platform/ui/viewport.h"

namespace {
uint64_t revision = 1;
}

uint64_t ui_revision() {
  return revision;
}
void bump_ui_revision() {
  ++revision;
}

Control::Control(std::string name) : Node(std::move(name)) {}

Control::~Control() {
  bump_ui_revision();
}

void Control::queue_redraw() {
  bump_ui_revision();
}

void Control::set_rect(const Rect& rect) {
  if (_rect == rect) return;
  _rect = rect;
  bump_ui_revision();
}

Rect Control::global_rect() const {
  Vec2 origin;
  // Plain nodes on the way up add nothing, and the walk ends at the canvas layer. A control at (5,
  // 5) in a box at (100, 50) whose child offset is (0, -30) lands at (105, 25).
  for (Node* n = parent(); n; n = n->parent()) {
    if (dynamic_cast<CanvasLayer*>(n)) break;
    if (auto* c = dynamic_cast<Control*>(n)) {
      origin = origin + c->rect().position() + c->child_offset();
    }
  }
  return _rect.translated(origin);
}

void Control::set_visible(bool visible) {
  if (_visible == visible) return;
  _visible = visible;
  bump_ui_revision();
}

bool Control::is_visible_in_tree() const {
  for (const Node* n = this; n; n = n->parent()) {
    if (auto* c = dynamic_cast<const Control*>(n); c && !c->visible()) return false;
    if (auto* l = dynamic_cast<const CanvasLayer*>(n); l && !l->visible()) return false;
  }
  // With every flag set, a control outside the tree still counts as not visible.
  return is_inside_tree();
}

void Control::set_tooltip_text(std::string text) {
  if (_tooltip == text) return;
  _tooltip = std::move(text);
  bump_ui_revision();
}

void Control::set_focus_mode(FocusMode mode) {
  _focus_mode = mode;
  if (mode == FocusMode::none) release_focus();
}

void Control::grab_focus() {
  if (Viewport* v = viewport()) v->set_focus(this);
}

void Control::release_focus() {
  // Without this check, a control lacking focus would pass null to the viewport and could take the
  // focus from another.
  if (!_focused) return;
  if (Viewport* v = viewport()) v->set_focus(nullptr);
}

CanvasLayer* Control::layer() const {
  for (Node* n = parent(); n; n = n->parent()) {
    if (auto* l = dynamic_cast<CanvasLayer*>(n)) return l;
  }
  return nullptr;
}

int Control::layer_order() const {
  CanvasLayer* l = layer();
  return l ? l->layer() : 0;
}

void Control::enter_tree() {
  bump_ui_revision();
}

void Control::exit_tree() {
  if (_focused) release_focus();
  bump_ui_revision();
}

Viewport* Control::viewport() const {
  return Viewport::of(tree());
}

void Control::_set_hovered(bool hovered) {
  if (_hovered == hovered) return;
  _hovered = hovered;
  bump_ui_revision();
  hover_changed();
  emit_detached(hovered ? mouse_entered : mouse_exited);  // last: a handler may free this
}

void Control::_set_focused(bool focused) {
  if (_focused == focused) return;
  _focused = focused;
  bump_ui_revision();
  focus_changed();
}
