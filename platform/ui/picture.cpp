/*
 * Draws the file at a path with a fit, opacity, tint and mirroring; the painter gets the path at
 * each draw, so changing the picture is only a matter of storing a new one and queuing a redraw.
 */
#include "platform/ui/picture.h"

#include <algorithm>

Picture::Picture(std::string name, std::string path)
    : Control(std::move(name)), _path(std::move(path)) {
  set_mouse_filter(MouseFilter::ignore);
}

void Picture::set_path(std::string path) {
  if (_path == path) return;
  _path = std::move(path);
  queue_redraw();
}

void Picture::set_fit(PictureFit fit) {
  _style.fit = fit;
  queue_redraw();
}

void Picture::set_opacity(double opacity) {
  _style.opacity = std::clamp(opacity, 0.0, 1.0);
  queue_redraw();
}

void Picture::set_tint(Color tint) {
  _style.tint = tint;
  queue_redraw();
}

void Picture::set_mirror(bool mirror) {
  _style.mirror = mirror;
  queue_redraw();
}

void Picture::draw(Painter& painter, const Rect& global) const {
  if (!_path.empty()) painter.draw_picture(global, _path, _style);
}
