#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/node.h"
#include "platform/core/signal.h"

class QuovaCloudSaveClient;

// What the cloud save shows the player: its button and its dialog. The client decides every
// text and which choices are offered; a face only draws them and reports what was pressed. The
// drawing one lives in sdk_ui (quova_cloud_save_client_overlay); sdk code reaches it only
// through a maker the program puts under the root.
class QuovaCloudSaveFace : public Node {
 public:
  struct DialogView {
    std::string title;
    std::string text;
    // Action names in the order shown, with their labels; only the visible ones.
    std::vector<std::pair<std::string, std::string>> actions;
    // Those drawn as the choice to take; the rest are drawn plainly.
    std::vector<std::string> highlighted;
  };

  using Node::Node;

  virtual void set_button(const std::string& label, const std::string& tooltip) = 0;
  // Shows the dialog, or lays it out afresh when it is shown already.
  virtual void show_dialog(const DialogView& view) = 0;
  virtual void hide_dialog() = 0;
  virtual bool dialog_visible() const = 0;

  // "open" for the button, else a dialog action: "cloud", "device", "fresh", "later", "link",
  // "approval".
  Signal<std::string> pressed;
};

// The program's way to give every cloud save in its tree a face: a node of this name under the
// root. Without one the cloud save runs with no button or dialog.
class QuovaCloudSaveFaceMaker : public Node {
 public:
  static constexpr std::string_view NODE_NAME = "QuovaCloudSaveFaceMaker";
  using Make = std::function<std::unique_ptr<QuovaCloudSaveFace>()>;

  explicit QuovaCloudSaveFaceMaker(Make make)
      : Node(std::string(NODE_NAME)), _make(std::move(make)) {}

  std::unique_ptr<QuovaCloudSaveFace> make() const { return _make ? _make() : nullptr; }

 private:
  Make _make;
};
