#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/core/json.h"
#include "platform/core/node.h"
#include "platform/core/signal.h"

class QuovaManagedLobbySession;

// What the room session needs of the lobby panel. The panel draws, so it lives in the drawing
// library; the room session, which draws nothing, reaches it through this face and gets it from
// a factory the program hands over.
class QuovaLobbyPanelFace : public Node {
 public:
  explicit QuovaLobbyPanelFace(std::string name = "QuovaManagedLobbyPanel")
      : Node(std::move(name)) {}

  // Attaches the lobby session whose buttons the panel drives and whose texts it shows.
  virtual void configure(QuovaManagedLobbySession* session) = 0;
  // Shows the card; asks for the room list when the lobby session is idle.
  virtual void show_panel() = 0;
  // Hides the card and raises closed.
  virtual void hide_panel() = 0;
  virtual bool is_panel_shown() const = 0;
  // The room the player is in: {"room_code", "players" (objects with "id" and "name"), "host_id",
  // "local_id", "max_players"}; an empty object when not in one. The room session tells it at
  // every "joined", "roster" and close.
  virtual void set_room(const Json& room) { (void)room; }
  // This build cannot reach a room at all (a page served without the secure room address): the
  // panel offers no rooms and shows the line instead, saying how to play online.
  virtual void set_unavailable(const std::string& line) { (void)line; }

  // Each time the card is hidden through hide_panel.
  Signal<> closed;
  // The player pressed "Leave room", before the lobby session is cancelled.
  Signal<> leaving;
};

using QuovaLobbyPanelFactory = std::function<std::unique_ptr<QuovaLobbyPanelFace>()>;
