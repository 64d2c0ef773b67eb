// The laboratory and the doctor's home.
#include "game/main.h"
#include "game/sounds.h"

#include <algorithm>

// Draws the laboratory and the doctor's home, and handles the purchases made in them. Each card or
// row reads its level or state from the practice while drawing, and its button keeps the key and
// the price shown. A press hands both to the rule function with the player's role; the result then
// goes to the room's host or to _after_act with the same screen to show. The home screen also
// sizes its panels after their rows are drawn and offers to save the ledger.
void Main::_show_lab() {
  current_screen_ = "lab";
  _clear_screen();
  _kit->background("res://art/lab.svg", Color::hex("#14201a"));
  _kit->hud("LABORATORY", _hud_state());
  _kit->add_button(
      "BACK TO TOWN", {24, 76, 160, 36}, [this] { _show_town(); }, "small");
  _kit->panel({24, 122, 1232, 582}, palette::PANEL_FILL, Color::hex("#6f8f62"));
  _kit->label("Research & Practice", {48, 138, 1184, 36}, 26, palette::GOLD);
  _kit->label("Spend crowns on practical improvements. Upgrades are permanent in this save.",
              {48, 178, 1184, 24}, 16, palette::MUTED);
  for (std::size_t i = 0; i < UPGRADES.size(); ++i) {
    // Two cards to a row: index 3 lands at x = 648, y = 462 and ends at 680, inside the panel's
    // bottom at 704. A fifth card would start at 698 and fall outside.
    double x = 48 + static_cast<double>(i % 2) * 600;
    double y = 226 + static_cast<double>(i / 2) * 236;
    _upgrade_card(UPGRADES[i], {x, y, 584, 218});
  }
}

void Main::_upgrade_card(const Upgrade& upgrade, const Rect& r) {
  std::string key(upgrade.key);
  int64_t level = research_level(_practice.state, key);
  // Read once for both the label and the callback, so a press passes on exactly the price the
  // player saw, even if the level has changed since.
  int64_t price = upgrade_price(_practice.state, key);
  _kit->panel(r, Color::hex("#101a14").with_alpha(0.9), Color::hex("#4f6b47"));
  _kit->label(std::string(upgrade.title) + "  \u2022  Lv " + std::to_string(level),
              {r.x + 24, r.y + 26, r.w - 210, 56}, 22, palette::GOLD);
  _kit->label(upgrade.description, {r.x + 24, r.y + 88, r.w - 210, 110}, 17, palette::INK);
  // The button keeps 24 from the card's right edge (168 - 144) and is centred in height: (218 -
  // 72) / 2 = 73. The texts, r.w - 210 wide, stop 18 before it.
  _kit->add_button(
      "UPGRADE\n" + std::to_string(price) + " crowns",
      {r.x + r.w - 168, r.y + (r.h - 72) / 2, 144, 72},
      [this, key, price] { _buy_upgrade(key, price); }, "small");
}

void Main::_buy_upgrade(const std::string& key, int64_t cost) {
  ActResult result = buy_upgrade(_practice, key, cost, _play_role());
  if (result.changed || result.send) sounds::play(*this, sounds::COINS);
  // A sent purchase leaves the screen as it is; the new level and price appear when the host's
  // snapshot redraws it.
  if (_sent_to_host(result)) return;
  _after_act(result, &Main::_show_lab);
}

void Main::_show_home() {
  // _show_options reads this name to decide whether its way back leads here or to the title.
  current_screen_ = "home";
  _clear_screen();
  _kit->background("res://art/home.svg", palette::DARK_BROWN);
  _kit->hud("DOCTOR'S HOME", _hud_state());
  _kit->add_button(
      "BACK TO TOWN", {24, 76, 160, 36}, [this] { _show_town(); }, "small");
  _kit->add_button(
      "OPTIONS", {194, 76, 130, 36}, [this] { _show_options(); }, "small");
  // The panels are added with height 0 because they must lie behind their rows, while their height
  // is known only once the rows are placed.
  Panel* frame = _kit->panel({24, 122, 1232, 0}, palette::PANEL_FILL, palette::PANEL_BORDER);
  _kit->label("Your Rooms", {48, 138, 1184, 36}, 26, palette::GOLD);
  _kit->label(
      "Home keeps your practice ledger and cosmetic/decor progression inside the world instead of "
      "hiding everything in a generic settings screen.",
      {48, 178, 1184, 24}, 16, palette::MUTED);

  // The two cards are as tall as the taller one's content, and the frame ends below them.
  constexpr double card_top = 220;
  Color card_fill = Color::hex("#120d0a").with_alpha(0.9);
  Panel* ledger = _kit->panel({48, card_top, 560, 0}, card_fill, palette::PANEL_BORDER);
  double ledger_bottom = _home_ledger_rows(card_top);
  Panel* rooms = _kit->panel({632, card_top, 600, 0}, card_fill, palette::PANEL_BORDER);
  double rooms_bottom = _home_room_rows(card_top);
  // The row functions return the y where their content ends. If the ledger were the taller, ending
  // at 472, the cards would be 472 + 24 - 220 = 276 high and the frame 398, so it closes 24 below
  // them.
  double card_height = std::max(ledger_bottom, rooms_bottom) + 24 - card_top;
  ledger->set_size({560, card_height});
  rooms->set_size({600, card_height});
  frame->set_size({1232, card_top + card_height + 24 - 122});
}

double Main::_home_ledger_rows(double top) {
  const PracticeState& s = _practice.state;
  _kit->label("PRACTICE LEDGER", {72, top + 18, 512, 30}, 20, palette::GOLD);
  const std::string rows[] = {
      "Patients saved: " + std::to_string(s.patients_saved),
      "Patients lost: " + std::to_string(s.patients_lost),
      "Reputation: " + std::to_string(s.reputation),
      "Town population: " + std::to_string(s.population),
      "Days practiced: " + std::to_string(s.day),
  };
  double y = top + 66;
  for (const auto& row : rows) {
    _kit->label(row, {72, y, 512, 26}, 18, palette::INK);
    y += 40;
  }
  // After the loop y is one step of 40 past the last row, which is 26 high, so its bottom is y -
  // 14: with top 220, 486 - 14 = 472.
  return y - 14;
}

double Main::_home_room_rows(double top) {
  const PracticeState& s = _practice.state;
  _kit->label("ROOM IMPROVEMENTS", {656, top + 18, 552, 30}, 20, palette::GOLD);
  double y = top + 66;
  for (const auto& item : HOME_ITEMS) {
    std::string key(item.key);
    // Being installed changes only the text. The button stays, and buy_home_item decides on a
    // second purchase.
    bool installed = home_item_installed(s, key);
    _kit->label(std::string(item.row_label) + std::string(installed ? item.after : item.before),
                {656, y + 20, 340, 26}, 18, palette::INK);
    int64_t price = item.price;
    _kit->add_button(
        std::string(item.button) + "\n" + std::to_string(price) + " crowns", {1030, y, 178, 66},
        [this, key, price] { _buy_home_item(key, price); }, "small");
    // Each button is 66 high, which leaves 20 between rows; after the loop y is the top of the
    // save row.
    y += 86;
  }
  // In a room nothing is written to disk: the button only says the practice is shared.
  if (!_online_active()) {
    _kit->label("Write the ledger to disk now", {656, y + 12, 340, 26}, 18, palette::MUTED);
  }
  _kit->add_button(
      "SAVE LEDGER", {1030, y, 178, 48}, [this] { _save_and_notice(); }, "secondary");
  // Measured from the save button, which is there in a room or out of one, so the missing label
  // does not change the card's height.
  return y + 48;
}

void Main::_buy_home_item(const std::string& key, int64_t cost) {
  ActResult result = buy_home_item(_practice, key, cost, _play_role());
  if (result.changed || result.send) sounds::play(*this, sounds::COINS);
  if (_sent_to_host(result)) return;
  _after_act(result, &Main::_show_home);
}

void Main::_save_and_notice() {
  // A failed save only changes the notice; play goes on with the practice in memory. After a
  // success the words depend on the player's role.
  if (!_save_game()) {
    _notice("The ledger could not be saved. Your practice goes on, but it is not on disk.");
    return;
  }
  _notice(save_ledger_notice(_play_role()));
}
