#pragma once

#include "platform/core/node.h"

// A drawing layer: its controls draw above those of lower layers (the game is layer 0) and get
// the pointer first. Order numbers of the kit: lobby panel 90, cloud overlay 120.
class CanvasLayer : public Node {
 public:
  explicit CanvasLayer(std::string name = "CanvasLayer", int layer = 1);
  ~CanvasLayer() override;

  int layer() const { return _layer; }
  void set_layer(int layer);
  bool visible() const { return _visible; }
  void set_visible(bool visible);

  void enter_tree() override;
  void exit_tree() override;

 private:
  int _layer;
  bool _visible = true;
};
