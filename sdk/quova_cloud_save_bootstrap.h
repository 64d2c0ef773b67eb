#pragma once

#include <string>

#include "platform/core/node.h"

class QuovaBrowserAccountClient;

// A global node of the game. One frame after start-up, when no account client has attached the
// cloud save yet, it makes its own account client "CloudAccount" for the cloud save's game key;
// configuring that client attaches the cloud save. A dedicated server, a headless run or a game
// without a key gets nothing.
class QuovaCloudSaveBootstrap : public Node {
 public:
  static constexpr std::string_view NODE_NAME = "QuovaCloudSaveBootstrap";
  static constexpr std::string_view ACCOUNT_NAME = "CloudAccount";
  static constexpr std::string_view SYNCHRONISER_NAME = "QuovaCloudSave";

  explicit QuovaCloudSaveBootstrap(std::string name = std::string(NODE_NAME));

  // The cloud save's game key from the project settings: "quova/cloud/game_key", else
  // "quova/online/game_key", else "".
  std::string game_key() const;
  // True once it has nothing more to do (stood down or made its client).
  bool is_done() const { return _done; }
  // The client it made; null when it stood down.
  QuovaBrowserAccountClient* account_client() const { return _account; }

  void ready() override;
  void process(double delta) override;

 private:
  void _start();

  QuovaBrowserAccountClient* _account = nullptr;
  int _frames_seen = 0;
  bool _done = false;
};
