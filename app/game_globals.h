// The game's global nodes, shared by the desktop and the browser page so both start alike.
#pragma once

#include "sdk/quova_managed_lobby_panel.h"

class SceneTree;

// The cloud save's face maker, the room session with its lobby panel, and the cloud save
// bootstrap, in that order.
void add_game_globals(SceneTree& tree);

// The rooms card in the screen kit's colours and buttons.
QuovaManagedLobbyPanel::Look lobby_panel_look();
