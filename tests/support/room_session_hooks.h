#pragma once

// The main scene's hooks that a room session calls (capture, apply, action), recorded.
#include <vector>

#include "platform/core/json_full.h"
#include "platform/core/node.h"

namespace room_session_test {

class HookScene final : public Node {
 public:
  HookScene() : Node("Main") {
    register_method("quova_online_capture", [this](const Json&) {
      ++captures;
      return capture_answer;
    });
    register_method("quova_online_apply", [this](const Json& args) {
      applied.push_back(args.at(0));
      return Json();
    });
    register_method("quova_online_action", [this](const Json& args) {
      actions.push_back(args);
      return Json();
    });
  }
  int captures = 0;
  Json capture_answer = Json{{"revision", 1}};
  std::vector<Json> applied;
  std::vector<Json> actions;  // [action, sender id]
};

}  // namespace room_session_test
