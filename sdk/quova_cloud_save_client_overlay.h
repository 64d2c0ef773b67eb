#pragma once

#include <string>

#include "platform/ui/button.h"
#include "sdk/quova_cloud_save_client_face.h"

class CanvasLayer;
class ColorRect;
class Dialog;

// The cloud save's button and dialog, drawn on a layer of their own above the game (order 120)
// in the game's colours. They keep working while the game is paused; the pointer reaches the
// game everywhere but on them.
class QuovaCloudSaveClientOverlay : public QuovaCloudSaveFace {
 public:
  static constexpr double BUTTON_WIDTH = 154.0;
  static constexpr double BUTTON_HEIGHT = 38.0;
  static constexpr double BUTTON_TEXT_SIZE = 16.0;
  static constexpr double DIALOG_MIN_WIDTH = 520.0;
  static constexpr double DIALOG_MIN_HEIGHT = 230.0;
  static constexpr double DIALOG_WIDTH = 580.0;
  static constexpr double DIALOG_HEIGHT = 260.0;

  // The looks of the dialog's main choices and of everything else; the game hands in its own.
  struct Look {
    ButtonStyle primary;
    ButtonStyle secondary;
  };
  static Look default_look();

  explicit QuovaCloudSaveClientOverlay(std::string name = "CloudSaveOverlay",
                                       Look look = default_look());
  ~QuovaCloudSaveClientOverlay() override;

  void set_button(const std::string& label, const std::string& tooltip) override;
  void show_dialog(const DialogView& view) override;
  void hide_dialog() override;
  bool dialog_visible() const override;

  Button* button() const { return _button; }
  Dialog* dialog() const { return _dialog; }

 private:
  Look _look;
  CanvasLayer* _layer;
  Button* _button;
  ColorRect* _shade;
  Dialog* _dialog;
};
