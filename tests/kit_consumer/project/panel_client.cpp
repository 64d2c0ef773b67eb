// The drawn half of the installed kit: a room session with the kit's lobby panel, made in a
// tree without a window, shows its first status text and ends.
#include <cstdio>
#include <memory>

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "sdk/quova_managed_lobby_panel.h"
#include "sdk/quova_room_session.h"

int main() {
  ManualClock clock;
  auto project = std::make_shared<ProjectSettings>();
  project->set(std::string(settings::GAME_KEY), "ravelmoor");
  TreeServices services;
  services.settings = project;
  Features features;
  features.headless = true;
  SceneTree tree(clock, features, services);
  tree.register_scene("res://main", [] { return std::make_unique<Node>("Main"); });
  auto* session = static_cast<QuovaRoomSession*>(tree.add_global(std::make_unique<QuovaRoomSession>(
      [] { return std::make_unique<QuovaManagedLobbyPanel>(); })));
  if (tree.start_main_scene("res://main") != Error::ok) return 1;
  tree.step(0.016);
  if (!session->panel()) {
    std::printf("failed | no lobby panel\n");
    return 1;
  }
  std::printf("panel | %s\n", session->panel()->name().c_str());
  return 0;
}
