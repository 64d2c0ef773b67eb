/*
 * Draws the card for online rooms and the button that opens it, and turns presses into calls on a
 * lobby session it borrows. The session answers through three signals, for the status text, the
 * public rooms and the lobby it holds, and a handler for each rewrites the controls. Separately,
 * set_room switches the card between two modes: lobby actions outside a room, a roster inside one.
 * The controls exist only once ready has run _build, so the handlers return early while their
 * pointers are null. The card's height comes from one running y in layout, so changes of text,
 * font size or visibility must be followed by a new layout.
 */
#include "sdk/quova_managed_lobby_panel.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas_layer.h"
#include "platform/ui/check_box.h"
#include "platform/ui/label.h"
#include "platform/ui/line_edit.h"
#include "platform/ui/painter.h"
#include "platform/ui/panel.h"
#include "platform/ui/scroll_box.h"
#include "platform/ui/viewport.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_managed_lobby_session.h"

namespace {

StyleBox box(Color fill, Color border, double radius, double width) {
  return StyleBox::flat(fill, border, radius, width).set_margins(10, 8, 10, 8);
}

// Hover gets its own fill and a lighter border, pressed a darker version of the normal fill. Focus
// keeps the normal fill and differs by its border, 3 wide instead of 2 and in its own colour, so a
// button reached by keyboard stands out without looking hovered.
ButtonStyle plain_button(Color fill, Color border, Color hover, Color focus, Color text) {
  ButtonStyle s;
  s.normal = box(fill, border, 8, 2);
  s.hover = box(hover, border.lightened(0.12), 8, 2);
  s.pressed = box(fill.darkened(0.15), border, 8, 2);
  s.focus = box(fill, focus, 8, 3);
  s.text_color = text;
  s.hover_text_color = Color::white();
  return s;
}

constexpr double PRIMARY_TEXT_SIZE = 15.0;
constexpr double OTHER_TEXT_SIZE = 14.0;

// Widths the buttons ask for before a row is fitted to the card.
constexpr double CREATE_WIDTH = 132.0;
constexpr double INVITE_WIDTH = 124.0;
constexpr double REFRESH_WIDTH = 100.0;
constexpr double JOIN_WIDTH = 84.0;
constexpr double CODE_MIN_WIDTH = 120.0;
constexpr double TITLE_HEIGHT = 32.0;
constexpr double LINE_HEIGHT = 40.0;  // two lines of wrapped text
constexpr double ROOM_ROW_HEIGHT = 40.0;

// _on_status looks for these anywhere in a status text it has turned to lower case, so an entry
// with a capital letter would never match.
const char* const STATUS_OPENERS[] = {"could not", "unavailable", "ended"};

}  // namespace

// Serves as the constructor's default argument, for a panel that is handed no look of its own.
QuovaManagedLobbyPanel::Look QuovaManagedLobbyPanel::default_look() {
  const Color ink = Color::hex("#f1e7d2");
  const Color gold = Color::hex("#e4cf9f");
  const Color dark = Color::hex("#15100c").with_alpha(0.95);
  Look look;
  look.primary =
      plain_button(Color::hex("#6e553c"), Color::hex("#b19569"), Color::hex("#806447"), gold, ink);
  look.secondary = plain_button(dark, Color::hex("#75654f"), Color::hex("#342a22"), gold, ink);
  look.danger =
      plain_button(Color::hex("#653b35"), Color::hex("#a9675f"), Color::hex("#7c4941"), gold, ink);
  look.text = ink;
  look.heading = gold;
  look.quiet = Color::hex("#b8a88c");
  look.card_fill = Color::hex("#1b1410");
  look.card_border = Color::hex("#8a7557");
  look.field_fill = dark;
  look.field_border = Color::hex("#75654f");
  return look;
}

// The room starts as an empty object, which shows_room reads as not being in a room.
QuovaManagedLobbyPanel::QuovaManagedLobbyPanel(Look look)
    : QuovaLobbyPanelFace("QuovaManagedLobbyPanel"),
      _look(std::move(look)),
      _room(std::make_unique<Json>(Json::object())) {
  // Opaque whatever the look says: the town's own texts must not read through the card.
  _look.card_fill = _look.card_fill.with_alpha(1.0);
}

// A kind other than "danger" or "secondary" gets the primary look, but only the exact word
// "primary" gets the larger text.
ButtonStyle QuovaManagedLobbyPanel::_button_style(std::string_view kind) const {
  ButtonStyle s = kind == "danger"      ? _look.danger
                  : kind == "secondary" ? _look.secondary
                                        : _look.primary;
  // Written over whatever size the look carries, so a look handed in cannot make the texts outgrow
  // the fixed button widths.
  s.font_size = kind == "primary" ? PRIMARY_TEXT_SIZE : OTHER_TEXT_SIZE;
  return s;
}

// Defined here, below json_full.h, because destroying the unique_ptr to the room needs the
// complete Json type.
QuovaManagedLobbyPanel::~QuovaManagedLobbyPanel() = default;

// Leaves a margin on both sides, then holds the result between the two limits. A visible width of
// 400 gives 376, 1280 gives 460, and 200 gives 260, since the lower limit wins over the margins.
double QuovaManagedLobbyPanel::card_width_for(double visible_width) {
  return std::max(CARD_MIN_WIDTH, std::min(CARD_MAX_WIDTH, visible_width - 2 * MARGIN));
}

// The name comes from the best source at hand: the host's entry among the players, then host_name,
// then name, then the code itself. A room with code AB12, host_name Fox, player_count 2 and no
// max_players reads "Fox · AB12 · 2/4 · Join".
std::string QuovaManagedLobbyPanel::room_row_text(const Json& room) {
  std::string code = json_text_or_whole(room, "room_code");
  std::string name;
  if (json_has(room, "host_name")) {
    name = json_text_or_whole(room, "host_name");
  } else if (json_has(room, "name")) {
    name = json_text_or_whole(room, "name");
  } else {
    name = "Room " + code;
  }
  // Only the first player with the host role counts. If that entry has no name, the name found
  // above stays and the search still ends.
  for (const Json& player : json_array(room, "players")) {
    if (!player.is_object() || json_string(player, "role") != "host") continue;
    if (json_has(player, "name")) name = json_text_or_whole(player, "name");
    break;
  }
  std::string occupancy = std::to_string(json_int(room, "player_count", 0)) + "/" +
                          std::to_string(json_int(room, "max_players", 4));
  return name + " · " + code + " · " + occupancy + " · Join";
}

// _build must come first, as the viewport is asked for through the toggle it makes. Without a
// viewport the card is laid out for the full canvas width.
void QuovaManagedLobbyPanel::ready() {
  set_process_mode(ProcessMode::always);
  _build();
  Viewport* view = _toggle->viewport();
  layout(view ? view->visible_size().x : CANVAS_WIDTH);
}

void QuovaManagedLobbyPanel::process(double) {
  Viewport* view = _toggle ? _toggle->viewport() : nullptr;
  if (!view) return;
  // The width is polled each frame. layout stores the very value it was given, so an exact
  // comparison is enough and an unchanged width costs no new layout.
  double width = view->visible_size().x;
  if (width != _laid_out_width) layout(width);
}

// The button gets a height but no width here; layout sets the width of those on the card, and
// _build that of the toggle. The act is a member function of this panel, called on each press.
Button* QuovaManagedLobbyPanel::_add_button(Control* parent, std::string_view text,
                                            void (QuovaManagedLobbyPanel::*act)(),
                                            std::string_view kind) {
  auto* b = parent->emplace_child<Button>("Button " + std::string(text), std::string(text));
  b->set_button_style(_button_style(kind));
  b->set_style_kind(std::string(kind));
  b->set_clip_text(true);
  b->set_focus_mode(FocusMode::all);
  b->set_size({0, BUTTON_HEIGHT});
  b->pressed.connect(this, [this, act] { (this->*act)(); });
  return b;
}

// Makes the controls once. The node tree owns them, and the members are plain pointers into it.
// Fonts and texts are set before the last call, because _apply_mode runs a layout that measures
// them.
void QuovaManagedLobbyPanel::_build() {
  _layer = emplace_child<CanvasLayer>("LobbyLayer", LAYER);

  auto* toggle_holder = _layer->emplace_child<Control>("ToggleHolder");
  // The holder is only a parent for the toggle, so it must not take clicks meant for what lies
  // beneath it.
  toggle_holder->set_mouse_filter(MouseFilter::ignore);
  _toggle = _add_button(toggle_holder, "Rooms", &QuovaManagedLobbyPanel::_on_toggle, "primary");
  // _add_button derives the node name from the text. A fixed name is set instead, since _on_lobby
  // later changes the text to the room's code.
  _toggle->set_name("RoomsToggle");
  // The game's own buttons keep the keyboard; the toggle is for the pointer.
  _toggle->set_focus_mode(FocusMode::none);
  _toggle->set_rect({MARGIN, MARGIN, TOGGLE_WIDTH, TOGGLE_HEIGHT});

  _card = _layer->emplace_child<Panel>("LobbyCard", box(_look.card_fill, _look.card_border, 12, 2));
  _card->set_style_kind("panel");
  _card->hide();

  _title = _card->emplace_child<Label>("Title", "Play together");
  _title->set_font_size(24);
  _title->set_color(_look.heading);
  _title->set_mouse_filter(MouseFilter::ignore);

  _room_label = _card->emplace_child<Label>("RoomLine", std::string(TEXT_ROOM_LINE));
  _room_label->set_font_size(15);
  _room_label->set_color(_look.text);
  _room_label->set_wrap(true);
  _room_label->set_mouse_filter(MouseFilter::ignore);

  _create_button = _add_button(_card, "Create room", &QuovaManagedLobbyPanel::_create, "primary");
  _private_room = _card->emplace_child<CheckBox>("InviteOnly", "Invite only");
  _private_room->set_font_size(15);
  _private_room->set_text_color(_look.text);
  _private_room->set_focus_mode(FocusMode::all);
  _private_room->set_size({INVITE_WIDTH, BUTTON_HEIGHT});
  _refresh_button = _add_button(_card, "Refresh", &QuovaManagedLobbyPanel::_refresh, "secondary");

  _code = _card->emplace_child<LineEdit>("RoomCode");
  _code->set_placeholder("Room code");
  _code->set_max_length(CODE_MAX_CHARS);
  _code->set_font_size(16);
  _code->set_text_color(_look.text);
  _code->set_styles(box(_look.field_fill, _look.field_border, 8, 2),
                    box(_look.field_fill, _look.heading, 8, 2));
  _code->set_focus_mode(FocusMode::all);
  // Enter in the field takes the same path as the Join button; the submitted text is ignored
  // because _join reads the field itself.
  _code->text_submitted.connect(this, [this](const std::string&) { _join(); });
  _join_button = _add_button(_card, "Join", &QuovaManagedLobbyPanel::_join, "primary");

  _room_list = _card->emplace_child<ScrollBox>("RoomList");

  _status_label = _card->emplace_child<Label>("StatusLine", std::string(TEXT_FIRST_STATUS));
  _status_label->set_font_size(14);
  _status_label->set_color(_look.quiet);
  _status_label->set_wrap(true);
  _status_label->set_mouse_filter(MouseFilter::ignore);

  _keyring_label = _card->emplace_child<Label>("KeyringLine", std::string(TEXT_NO_KEYRING));
  _keyring_label->set_font_size(14);
  _keyring_label->set_color(_look.heading);
  _keyring_label->set_wrap(true);
  _keyring_label->set_mouse_filter(MouseFilter::ignore);
  _keyring_label->hide();

  // The braced list runs left to right, so the buttons join the card in the order they stand in
  // the row. No separate pointers are kept, as these three are only sized, placed and hidden
  // together.
  _account_row = {
      _add_button(_card, "Link account", &QuovaManagedLobbyPanel::_link, "secondary"),
      _add_button(_card, "Open account link", &QuovaManagedLobbyPanel::_open_link, "secondary"),
      _add_button(_card, "Copy link code", &QuovaManagedLobbyPanel::_copy_link_code, "secondary")};
  _copy_button =
      _add_button(_card, "Copy room code", &QuovaManagedLobbyPanel::_copy_room_code, "secondary");
  _leave_button = _add_button(_card, "Leave room", &QuovaManagedLobbyPanel::_leave, "danger");
  // Copy and leave also have members of their own, because their style changes with the mode while
  // the close button's does not.
  _room_row = {_copy_button, _leave_button,
               _add_button(_card, "Close", &QuovaManagedLobbyPanel::hide_panel, "secondary")};
  // Must stay last: it reaches into nearly all the controls made above.
  _apply_mode();
}

// Places a row of controls left to right at their own widths, wrapping a control that does not
// fit onto a further line; returns the y below the last line.
double QuovaManagedLobbyPanel::_place_row(const std::vector<Control*>& row, double y,
                                          double inner_width) {
  double x = PADDING;
  double line_height = 0.0;
  bool any = false;
  for (Control* c : row) any = any || c->visible();
  // A row with nothing shown takes no room; the caller's gap goes with it.
  if (!any) return y - GAP;
  for (Control* c : row) {
    if (!c->visible()) continue;
    // The width written back may be smaller than the one asked for, which is why layout sets the
    // sizes afresh before it places a row. Otherwise a card that had once been narrow would keep
    // its shrunken controls.
    double w = std::min(c->rect().w, inner_width);
    double h = std::max(c->rect().h, BUTTON_HEIGHT);
    // The first control of a line is never wrapped, so an oversized one cannot cause empty lines.
    // At the least card width, 260, the inner width is 232 and the right edge 246: the check box
    // would end at 155 + 124 = 279 and wraps, then Refresh at 147 + 100 = 247 wraps too.
    if (x > PADDING && x + w > PADDING + inner_width) {
      x = PADDING;
      y += line_height + GAP;
      line_height = 0.0;
    }
    c->set_rect({x, y, w, h});
    x += w + GAP;
    line_height = std::max(line_height, h);
  }
  return y + line_height;
}

// Works downwards with one y, placing the list at its base height first. Once the total is known,
// the list is stretched and what stands below it is moved down by the same amount.
void QuovaManagedLobbyPanel::layout(double visible_width) {
  _laid_out_width = visible_width;
  double width = card_width_for(visible_width);
  double inner = width - 2 * PADDING;
  double y = PADDING;
  _title->set_rect({PADDING, y, inner, TITLE_HEIGHT});
  y += TITLE_HEIGHT + GAP;
  double room_line = std::max(LINE_HEIGHT, _text_height(_room_label, inner));
  _room_label->set_rect({PADDING, y, inner, room_line});
  y += room_line + GAP;

  _create_button->set_size({CREATE_WIDTH, BUTTON_HEIGHT});
  _private_room->set_size({INVITE_WIDTH, BUTTON_HEIGHT});
  _refresh_button->set_size({REFRESH_WIDTH, BUTTON_HEIGHT});
  y = _place_row({_create_button, _private_room, _refresh_button}, y, inner) + GAP;

  // The field takes what the Join button leaves. With an inner width of 432 that is 432 - 84 - 9 =
  // 339, and both fill the line exactly, so they stay on one line.
  double field = std::max(CODE_MIN_WIDTH, inner - JOIN_WIDTH - GAP);
  _code->set_size({field, BUTTON_HEIGHT});
  _join_button->set_size({JOIN_WIDTH, BUTTON_HEIGHT});
  y = _place_row({_code, _join_button}, y, inner) + GAP;

  // Kept for later, as the list's final height depends on the rows still to come.
  double list_y = y;
  y += LIST_HEIGHT + GAP;
  // A long text gets the lines it needs, so it never runs under the buttons.
  double status_height = std::max(LINE_HEIGHT, _text_height(_status_label, inner));
  _status_label->set_rect({PADDING, y, inner, status_height});
  y += status_height + GAP;
  // A hidden line reserves no space, so whoever shows or hides it must run a layout afterwards.
  if (_keyring_label->visible()) {
    double keyring_height = std::max(20.0, _text_height(_keyring_label, inner));
    _keyring_label->set_rect({PADDING, y, inner, keyring_height});
    y += keyring_height + GAP;
  }

  // Three equal buttons and two gaps fill the line: (432 - 18) / 3 = 138 each.
  double third = (inner - 2 * GAP) / 3.0;
  for (Control* c : _account_row) c->set_size({third, BUTTON_HEIGHT});
  for (Control* c : _room_row) c->set_size({third, BUTTON_HEIGHT});
  y = _place_row(_account_row, y, inner) + GAP;
  y = _place_row(_room_row, y, inner) + PADDING;

  // The list takes whatever the card's least height leaves over.
  double spare = std::max(0.0, CARD_MIN_HEIGHT - y);
  double list_height = std::max(LIST_MIN_HEIGHT, LIST_HEIGHT + spare);
  double shift = list_height - LIST_HEIGHT;
  _room_list->set_rect({PADDING, list_y, inner, list_height});
  for (Control* c : {static_cast<Control*>(_status_label), static_cast<Control*>(_keyring_label)}) {
    c->set_position({c->rect().x, c->rect().y + shift});
  }
  for (auto* row : {&_account_row, &_room_row}) {
    for (Control* c : *row) c->set_position({c->rect().x, c->rect().y + shift});
  }
  _card->set_rect({MARGIN, CARD_TOP, width, y + shift});
  // Rows already in the list were sized for the old width, so they follow the new one; their
  // heights stay.
  for (const auto& child : _room_list->children()) {
    if (auto* c = dynamic_cast<Control*>(child.get())) {
      c->set_size({_room_list->content_width(), c->rect().h});
    }
  }
  _room_list->arrange(6);
}

// Measures the text wrapped at the given width, in the label's own style, so a font size must be
// set before layout runs. Zero for an empty text or without a viewport is fine, as callers take
// the larger of it and a least height.
double QuovaManagedLobbyPanel::_text_height(const Label* label, double width) const {
  Viewport* view = _toggle ? _toggle->viewport() : nullptr;
  if (!view || label->text().empty()) return 0.0;
  return view->painter().measure_text(label->text(), label->text_style(), width).y;
}

// May be called again with another session, or with null to detach. The old session's signals are
// cut first, or both would write to the same labels. The panel does not own the session.
void QuovaManagedLobbyPanel::configure(QuovaManagedLobbySession* session) {
  if (_session) {
    _session->status_changed.disconnect_receiver(this);
    _session->lobbies_received.disconnect_receiver(this);
    _session->lobby_changed.disconnect_receiver(this);
  }
  _session = session;
  if (!_session) return;
  _session->status_changed.connect(this, &QuovaManagedLobbyPanel::_on_status);
  _session->lobbies_received.connect(this, &QuovaManagedLobbyPanel::_on_lobbies);
  _session->lobby_changed.connect(this, &QuovaManagedLobbyPanel::_on_lobby);
  // The session cannot reach the clipboard without a display; the panel can.
  _session->clipboard_writer = [this](std::string_view text) {
    // Looked up at each call, because the toggle may not be built yet when the session is handed
    // over.
    Viewport* view = _toggle ? _toggle->viewport() : nullptr;
    if (view) view->set_clipboard(text);
  };
  // Shows the lobby the new session already holds, replacing what the previous one left on the
  // card.
  if (_toggle) _on_lobby(_session->current_lobby());
}

bool QuovaManagedLobbyPanel::is_panel_shown() const {
  return _card && _card->visible();
}

// Takes effect once the layer exists, and only the first line is kept. From then on the label's
// pointer acts as the flag that stops show_panel and _on_status from opening the card.
void QuovaManagedLobbyPanel::set_unavailable(const std::string& line) {
  if (!_layer || _unavailable_line) return;
  _toggle->hide();
  _card->hide();
  // Low on the left, clear of the top bar's title and the street's buttons.
  _unavailable_line = _layer->emplace_child<Label>("RoomsUnavailable", line);
  _unavailable_line->set_font_size(13);
  _unavailable_line->set_color(_look.quiet);
  _unavailable_line->set_mouse_filter(MouseFilter::ignore);
  _unavailable_line->set_rect({MARGIN + 200, CANVAS_HEIGHT - 26, 760, 20});
}

void QuovaManagedLobbyPanel::show_panel() {
  if (!_card || _unavailable_line) return;
  _card->show();
  // An active session would answer a list request with its busy text, which would replace the
  // status the player should read. While a list is waiting or on its way, another is not needed
  // either.
  if (_session && !_session->active()) _session->list_lobbies();
}

void QuovaManagedLobbyPanel::hide_panel() {
  if (_card) _card->hide();
  // Closing the card counts as having read the keyring line. The layout closes the gap it leaves;
  // a negative stored width means no layout has run yet.
  if (_keyring_label && _keyring_label->visible()) {
    _keyring_label->hide();
    layout(_laid_out_width < 0 ? CANVAS_WIDTH : _laid_out_width);
  }
  // Sent even if the card was already hidden, so receivers must cope with a repeat.
  closed.emit();
}

void QuovaManagedLobbyPanel::_on_toggle() {
  if (is_panel_shown()) {
    hide_panel();
  } else {
    show_panel();
  }
}

// Said once a run, when a link starts or is made that will not outlive the program.
void QuovaManagedLobbyPanel::_tell_about_keyring() {
  // Nothing is said before there is a link to lose: the account must be linked or hold a pair
  // code. The flag is set only when the line is really shown, so earlier calls do not use up the
  // one showing.
  if (_keyring_told || !_session || _session->link_outlives_run()) return;
  QuovaBrowserAccountClient* account = _session->account();
  if (!account || (!account->is_linked() && account->pair_code.empty())) return;
  _keyring_told = true;
  _keyring_label->show();
}

void QuovaManagedLobbyPanel::_on_status(const std::string& text) {
  if (!_status_label) return;
  _status_label->set_text(text);
  // Comes before the layout, which gives the keyring line a place only if it is visible.
  _tell_about_keyring();
  layout(_laid_out_width < 0 ? CANVAS_WIDTH : _laid_out_width);
  if (is_panel_shown() || _unavailable_line) return;
  std::string lower = to_lower_ascii(text);
  // A failure opens a closed card so that it is not missed. "The room could not be reached. Please
  // try again." does so, while "Connecting to your room…" does not. The card is shown directly,
  // not through show_panel, whose list request could replace the message.
  for (const char* opener : STATUS_OPENERS) {
    if (lower.find(opener) != std::string::npos) {
      _card->show();
      return;
    }
  }
}

// Follows the lobby the session holds, which is separate from the room given to set_room. This
// changes the texts and the leave button; only set_room swaps the lobby actions for a roster.
void QuovaManagedLobbyPanel::_on_lobby(const Json& lobby) {
  if (!_room_label) return;
  bool empty = !lobby.is_object() || lobby.empty();
  _lobby_held = !empty;
  if (empty) {
    _room_label->set_text(std::string(TEXT_ROOM_LINE));
    _toggle->set_text("Rooms");
  } else {
    std::string code = json_text_or_whole(lobby, "room_code");
    _room_label->set_text("Room code: " + code);
    _toggle->set_text("Room " + code);
  }
  _apply_mode();
}

// ---- inside a room ----

bool QuovaManagedLobbyPanel::shows_room() const {
  return !_room->empty();
}

// One line for each player that is an object. If host_id and local_id are both 7, the player with
// id 7 named Fox reads "Fox · host (you)".
std::vector<std::string> QuovaManagedLobbyPanel::roster_lines(const Json& room) {
  std::vector<std::string> lines;
  std::string host = json_text_or_whole(room, "host_id");
  std::string local = json_text_or_whole(room, "local_id");
  for (const Json& player : json_array(room, "players")) {
    if (!player.is_object()) continue;
    std::string id = json_text_or_whole(player, "id");
    std::string line = json_text_or_whole(player, "name");
    if (line.empty()) line = "Player";
    // Without the check for an empty id, a player lacking one would match a host_id that is
    // missing too.
    if (!id.empty() && id == host) line += " \u00b7 host";
    if (!id.empty() && id == local) line += " (you)";
    lines.push_back(std::move(line));
  }
  return lines;
}

// Counts the same entries that roster_lines turns into lines, so number and roster agree. It reads
// the players themselves, unlike room_row_text, which relies on player_count.
std::string QuovaManagedLobbyPanel::occupancy_line(const Json& room) {
  std::size_t count = 0;
  for (const Json& player : json_array(room, "players")) count += player.is_object() ? 1 : 0;
  return std::to_string(count) + " of " + std::to_string(json_int(room, "max_players", 4)) +
         " players";
}

void QuovaManagedLobbyPanel::set_room(const Json& room) {
  // Read before the room is replaced, to tell leaving a room from never having been in one.
  bool was_in_room = shows_room();
  *_room = room.is_object() ? room : Json::object();
  if (!_card) return;
  // The list is cleared only on the step out of a room. An empty room given while outside must
  // leave the public rooms standing.
  if (shows_room()) {
    _show_roster();
  } else if (was_in_room) {
    // The roster goes; the public rooms come back with the next list.
    _clear_list();
    _room_list->arrange(6);
  }
  _apply_mode();
}

// Frees the rows, so no pointer to one may be kept past this call.
void QuovaManagedLobbyPanel::_clear_list() {
  while (_room_list->child_count() > 0) {
    (void)_room_list->remove_child(_room_list->children().back().get());  // freed here
  }
}

void QuovaManagedLobbyPanel::_show_roster() {
  _clear_list();
  double width = _room_list->content_width();
  // Ellipsis instead of wrapping keeps each line at its fixed height of 24, however long a name
  // is.
  auto line = [&](const std::string& name, const std::string& text, Color color) {
    auto* label = _room_list->emplace_child<Label>(name, text);
    label->set_font_size(15);
    label->set_color(color);
    label->set_ellipsis(true);
    label->set_mouse_filter(MouseFilter::ignore);
    label->set_rect({0, 0, width, 24});
  };
  line("Occupancy", occupancy_line(*_room), _look.heading);
  int serial = 0;
  for (const std::string& text : roster_lines(*_room)) {
    line("Player" + std::to_string(++serial), text, _look.text);
  }
  _room_list->set_scroll(0);
  _room_list->arrange(6);
}

// In a room the lobby actions would only be refused, so the card shows the room instead: its code
// large, who is in it, and the way out. Outside one there is nothing to leave.
void QuovaManagedLobbyPanel::_apply_mode() {
  if (!_card) return;
  bool in_room = shows_room();
  for (Control* c : std::initializer_list<Control*>{_create_button, _private_room, _refresh_button,
                                                    _code, _join_button}) {
    c->set_visible(!in_room);
  }
  for (Control* c : _account_row) c->set_visible(!in_room);
  _room_label->set_font_size(in_room ? ROOM_CODE_TEXT_SIZE : 15);
  _room_label->set_color(in_room ? _look.heading : _look.text);
  _copy_button->set_button_style(_button_style(in_room ? "primary" : "secondary"));
  _copy_button->set_style_kind(in_room ? "primary" : "secondary");
  // A lobby can be held before the room itself is shown, while the connection is being made, and
  // the player must be able to leave then too.
  _set_leave_enabled(in_room || _lobby_held);
  // Last, since the rows hidden above and the new font size change the heights.
  layout(_laid_out_width < 0 ? CANVAS_WIDTH : _laid_out_width);
}

// The button stays visible and connected in both states. The dimmed one is kept inert by _leave,
// which tests this flag, and not by the style.
void QuovaManagedLobbyPanel::_set_leave_enabled(bool enabled) {
  _leave_enabled = enabled;
  if (enabled) {
    _leave_button->set_button_style(_button_style("danger"));
    _leave_button->set_style_kind("danger");
    _leave_button->set_focus_mode(FocusMode::all);
    _leave_button->set_tooltip_text("");
    return;
  }
  // Drawn dimmed and inert: one look whatever the pointer does.
  ButtonStyle off = _button_style("secondary");
  StyleBox dim = StyleBox::flat(_look.card_fill, _look.field_border.with_alpha(0.5), 8, 1)
                     .set_margins(10, 8, 10, 8);
  off.normal = off.hover = off.pressed = off.focus = dim;
  off.text_color = off.hover_text_color = _look.quiet.with_alpha(0.6);
  _leave_button->set_button_style(off);
  _leave_button->set_style_kind("disabled");
  _leave_button->set_focus_mode(FocusMode::none);
  _leave_button->set_tooltip_text("You are not in a room.");
}

void QuovaManagedLobbyPanel::_on_lobbies(const Json& lobbies) {
  // A list answer that arrives after the player has entered a room must not wipe the roster.
  if (!_room_list || shows_room()) return;
  _clear_list();
  double width = _room_list->content_width();
  if (!lobbies.is_array() || lobbies.empty()) {
    auto* none = _room_list->emplace_child<Label>("NoRooms", std::string(TEXT_NO_ROOMS));
    none->set_font_size(14);
    none->set_color(_look.quiet);
    none->set_wrap(true);
    none->set_mouse_filter(MouseFilter::ignore);
    none->set_rect({0, 0, width, 36});
  } else {
    int serial = 0;
    for (const Json& room : lobbies) {
      // Entries that are not objects are skipped and use up no serial number.
      if (!room.is_object()) continue;
      std::string code = json_text_or_whole(room, "room_code");
      auto* row =
          _room_list->emplace_child<Button>("Room" + std::to_string(++serial), room_row_text(room));
      row->set_button_style(_button_style("secondary"));
      row->set_style_kind("secondary");
      row->set_clip_text(true);
      row->set_text_align(HAlign::left);
      row->set_focus_mode(FocusMode::all);
      row->set_rect({0, 0, width, ROOM_ROW_HEIGHT});
      // The code is copied into the handler, as the room it came from belongs to the list passed
      // in and may be gone when the row is pressed.
      row->pressed.connect(this, [this, code] {
        if (_session) _session->join_lobby(code);
      });
    }
  }
  _room_list->set_scroll(0);
  _room_list->arrange(6);
}

void QuovaManagedLobbyPanel::_create() {
  if (_session) _session->create_lobby(_private_room->checked() ? "code" : "public");
}
void QuovaManagedLobbyPanel::_refresh() {
  if (_session) _session->list_lobbies();
}
void QuovaManagedLobbyPanel::_join() {
  // Handed over as typed: the session trims it, puts it in capitals and reports an empty one.
  if (_session) _session->join_lobby(_code->text());
}
void QuovaManagedLobbyPanel::_link() {
  if (_session) _session->link_account();
}
void QuovaManagedLobbyPanel::_open_link() {
  if (_session) _session->open_approval();
}
void QuovaManagedLobbyPanel::_copy_link_code() {
  if (_session) _session->copy_pair_code();
}
void QuovaManagedLobbyPanel::_copy_room_code() {
  if (!_session) return;
  // Read from the session, because the label's text carries words in front of the code.
  std::string code = json_text_or_whole(_session->current_lobby(), "room_code");
  Viewport* view = _toggle->viewport();
  if (view) view->set_clipboard(code);
}
void QuovaManagedLobbyPanel::_leave() {
  // The dimmed leave button still delivers presses, and they end here.
  if (!_leave_enabled) return;
  // Announced before cancel, so receivers hear of it ahead of the session's own clearing up, and
  // also when there is no session.
  leaving.emit();
  if (_session) _session->cancel();
}
