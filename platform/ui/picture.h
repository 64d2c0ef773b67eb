#pragma once

#include "platform/ui/control.h"
#include "platform/ui/painter.h"

// An SVG picture. A missing or broken file draws nothing. Lets the pointer through.
class Picture : public Control {
 public:
  explicit Picture(std::string name = "Picture", std::string path = {});

  const std::string& path() const { return _path; }
  void set_path(std::string path);
  const PictureStyle& picture_style() const { return _style; }
  void set_fit(PictureFit fit);
  void set_opacity(double opacity);
  void set_tint(Color tint);
  void set_mirror(bool mirror);

  std::string_view type_name() const override { return "Picture"; }
  void draw(Painter& painter, const Rect& global) const override;

 private:
  std::string _path;
  PictureStyle _style;
};
