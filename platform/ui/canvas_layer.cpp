/*
 * Keeps a layer's order number and visible flag, and advances the shared UI revision when either
 * changes, on entering or leaving the tree and on destruction.
 */
#include "platform/ui/canvas_layer.h"

#include "platform/ui/control.h"

CanvasLayer::CanvasLayer(std::string name, int layer) : Node(std::move(name)), _layer(layer) {}

CanvasLayer::~CanvasLayer() {
  bump_ui_revision();
}

void CanvasLayer::set_layer(int layer) {
  _layer = layer;
  bump_ui_revision();
}

void CanvasLayer::set_visible(bool visible) {
  if (_visible == visible) return;
  _visible = visible;
  bump_ui_revision();
}

void CanvasLayer::enter_tree() {
  bump_ui_revision();
}
void CanvasLayer::exit_tree() {
  bump_ui_revision();
}
