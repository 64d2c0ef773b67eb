#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"
#include "platform/ui/button.h"
#include "sdk/quova_lobby_panel_face.h"

class Button;
class CanvasLayer;
class CheckBox;
class Control;
class Label;
class LineEdit;
class Panel;
class ScrollBox;

// The overlay through which the player drives online rooms: a "Rooms" toggle always on screen in
// the top-left corner and a card beneath it with the room actions, the public rooms, the status
// line and the account and room buttons. Drawn on layer 90, above every screen, and working
// while the game is paused. It keeps nothing but its controls: every button asks the lobby
// session, which decides.
class QuovaManagedLobbyPanel : public QuovaLobbyPanelFace {
 public:
  static constexpr int LAYER = 90;
  static constexpr double MARGIN = 12.0;
  static constexpr double TOGGLE_WIDTH = 124.0;
  static constexpr double TOGGLE_HEIGHT = 42.0;
  static constexpr double CARD_TOP = 62.0;
  static constexpr double CARD_MIN_WIDTH = 260.0;
  static constexpr double CARD_MAX_WIDTH = 460.0;
  static constexpr double CARD_MIN_HEIGHT = 380.0;
  static constexpr double GAP = 9.0;
  static constexpr double PADDING = 14.0;
  static constexpr double BUTTON_HEIGHT = 40.0;
  static constexpr double LIST_MIN_HEIGHT = 110.0;
  static constexpr double LIST_HEIGHT = 136.0;
  static constexpr std::size_t CODE_MAX_CHARS = 16;

  static constexpr std::string_view TEXT_ROOM_LINE = "Create a room or join your friends.";
  static constexpr std::string_view TEXT_FIRST_STATUS = "Use your VANTREL account to play online.";
  static constexpr std::string_view TEXT_NO_ROOMS = "No public rooms yet. Create the first one.";
  static constexpr double ROOM_CODE_TEXT_SIZE = 26.0;
  static constexpr std::string_view TEXT_NO_KEYRING =
      "This computer keeps no keyring: the link lasts until you quit.";

  // The card's colours and button looks; the text sizes are the card's own, which its rows are
  // measured for. The game hands in its screen kit's, so the card follows the game's style.
  struct Look {
    ButtonStyle primary;
    ButtonStyle secondary;
    ButtonStyle danger;
    Color text;     // labels, the field's and the check box's text
    Color heading;  // the title and the focused field's border
    Color quiet;    // the status line and the empty room list
    Color card_fill;
    Color card_border;
    Color field_fill;
    Color field_border;
  };
  static Look default_look();

  explicit QuovaManagedLobbyPanel(Look look = default_look());
  ~QuovaManagedLobbyPanel() override;

  void configure(QuovaManagedLobbySession* session) override;
  void set_room(const Json& room) override;
  void set_unavailable(const std::string& line) override;
  bool rooms_unavailable() const { return _unavailable_line != nullptr; }
  // In a room: the card shows the room instead of the lobby actions.
  bool shows_room() const;
  // The roster lines as the card shows them, for a room record of set_room.
  static std::vector<std::string> roster_lines(const Json& room);
  static std::string occupancy_line(const Json& room);
  Button* leave_button() const { return _leave_button; }
  bool leave_enabled() const { return _leave_enabled; }
  void show_panel() override;
  void hide_panel() override;
  bool is_panel_shown() const override;

  // The card's width for a visible canvas width.
  static double card_width_for(double visible_width);
  // The text of a room list button for one room summary.
  static std::string room_row_text(const Json& room);

  QuovaManagedLobbySession* session() const { return _session; }
  Button* toggle() const { return _toggle; }
  Panel* card() const { return _card; }
  Label* room_label() const { return _room_label; }
  CheckBox* private_room() const { return _private_room; }
  LineEdit* code() const { return _code; }
  ScrollBox* room_list() const { return _room_list; }
  Label* status_label() const { return _status_label; }
  Label* keyring_label() const { return _keyring_label; }

  // Sizes the card for a visible canvas width; runs at start and whenever that width changes.
  void layout(double visible_width);

  void ready() override;
  void process(double delta) override;

 private:
  void _build();
  Button* _add_button(Control* parent, std::string_view text, void (QuovaManagedLobbyPanel::*act)(),
                      std::string_view kind);
  double _text_height(const Label* label, double width) const;
  double _place_row(const std::vector<Control*>& row, double y, double inner_width);
  void _on_status(const std::string& text);
  void _on_lobby(const Json& lobby);
  void _on_lobbies(const Json& lobbies);
  void _clear_list();
  void _show_roster();
  void _apply_mode();
  void _set_leave_enabled(bool enabled);
  void _tell_about_keyring();
  void _on_toggle();
  void _create();
  void _refresh();
  void _join();
  void _link();
  void _open_link();
  void _copy_link_code();
  void _copy_room_code();
  void _leave();

  ButtonStyle _button_style(std::string_view kind) const;

  Look _look;
  QuovaManagedLobbySession* _session = nullptr;
  CanvasLayer* _layer = nullptr;
  Button* _toggle = nullptr;
  Panel* _card = nullptr;
  Label* _title = nullptr;
  Label* _room_label = nullptr;
  Button* _create_button = nullptr;
  CheckBox* _private_room = nullptr;
  Button* _refresh_button = nullptr;
  LineEdit* _code = nullptr;
  Button* _join_button = nullptr;
  ScrollBox* _room_list = nullptr;
  Label* _status_label = nullptr;
  Label* _keyring_label = nullptr;
  Label* _unavailable_line = nullptr;
  bool _keyring_told = false;  // the line has been shown this run; once closed it stays away
  std::vector<Control*> _account_row;
  std::vector<Control*> _room_row;
  Button* _copy_button = nullptr;
  Button* _leave_button = nullptr;
  bool _leave_enabled = true;
  bool _lobby_held = false;
  std::unique_ptr<Json> _room;  // {} when not in a room
  double _laid_out_width = -1.0;
};
