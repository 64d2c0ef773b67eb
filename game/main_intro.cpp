// The pages that explain the game (the tutorial introduction and how to play), and the title's
// question before a new practice replaces a saved ledger.
#include "game/main.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "game/save_file.h"
#include "platform/core/scene_tree.h"

void Main::_show_tutorial_intro() {
  current_screen_ = "tutorial_intro";
  _clear_screen();
  _kit->background("res://art/town.svg", palette::NEAR_BLACK, 0.78);
  _kit->shade({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT}, palette::shade(0.58));
  _kit->panel({230, 40, 820, 640}, palette::PANEL_FILL, palette::PANEL_BORDER);
  _kit->label("YOUR FIRST MORNING", {260, 62, 760, 40}, 32, palette::GOLD, HAlign::center);
  _kit->label(
      "Your job is not to pick patients from a menu. Walk the street, approach a house, enter it, "
      "examine the patient, then choose a diagnosis and a treatment.",
      {280, 112, 720, 52}, 17, palette::INK, HAlign::center);
  const ScreenKit::HeadedRow rows[] = {
      {"1  MOVE", "Use W, A, S, D or the arrow keys, or the on-screen touch buttons."},
      {"2  ENTER A HOUSE",
       "Walk close to a front door, then press E or Space, or use the enter button when it "
       "appears."},
      {"3  EXAMINE & DECIDE",
       "Symptoms are clues: choose the illness that fits them, then a remedy that makes sense for "
       "it."},
      {"4  WAIT FOR MORNING",
       "A treatment is a decision, not an instant answer. Finish your rounds and end the day to "
       "learn "
       "who improved, worsened, recovered or died. Unvisited patients worsen too."},
  };
  _kit->headed_rows(rows, {290, 184, 700, 48}, 92, 18, 16);
  _kit->label("Briar Lane is your guided tutorial patient. Follow the gold marker first.",
              {270, 556, 740, 26}, 17, palette::GOLD, HAlign::center);
  _kit->add_button("START FIRST ROUND", {500, 600, 280, 52}, [this] { _begin_tutorial_round(); })
      ->grab_focus();
}

void Main::_begin_tutorial_round() {
  if (_has_practice()) _practice.state.tutorial_intro_seen = true;
  _save_game();
  notice_text = "Walk to Briar Lane first. The gold marker identifies your guided patient.";
  _show_town();
}

void Main::_show_how_to_play() {
  current_screen_ = "help";
  _clear_screen();
  _kit->background("res://art/town.svg", palette::NEAR_BLACK, 0.52);
  _kit->shade({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT}, palette::shade(0.68));
  Panel* panel = _kit->panel({230, 0, 820, 0}, palette::PANEL_FILL, palette::PANEL_BORDER);
  // Laid out from the panel's top edge, then the whole panel is centred on the canvas.
  Label* title = _kit->label("HOW TO PLAY", {260, 22, 760, 40}, 32, palette::GOLD, HAlign::center);
  const std::pair<const char*, const char*> rows[] = {
      {"WALK THE TOWN",
       "Move with the keys or the on-screen direction buttons. Walk close to a door and enter "
       "when the prompt appears."},
      {"TREAT PATIENTS",
       "Read the symptoms, choose a diagnosis, then one treatment. Laboratory upgrades reveal "
       "more clues and improve successful care."},
      {"MANAGE THE DAY",
       "Visits are paid, sometimes only partly up front. Ending the day reveals the "
       "consequences; skipped patients worsen and raise the infection."},
      {"KEEP THE TOWN ALIVE",
       "Spend your earnings at the laboratory and watch the infection and the population. Do "
       "not let infection reach 100% or the population fall to zero."},
  };
  // Each row starts a fixed gap below the text above it, however many lines that text took.
  std::vector<Control*> placed = {title};
  double y = 84;
  for (const auto& [heading, text] : rows) {
    placed.push_back(_kit->label(heading, {290, y, 700, 26}, 18, palette::GOLD));
    Label* body = _kit->label(text, {290, y + 28, 700, 24}, 16, palette::INK);
    double height = _text_height(*body);
    body->set_size({700, height});
    placed.push_back(body);
    y += 28 + height + 24;
  }
  auto* back = _kit->add_button(
      "BACK TO STREET", {520, y + 8, 240, 50}, [this] { _show_town(); }, "secondary");
  back->grab_focus();
  placed.push_back(back);
  double height = y + 8 + 50 + 28;
  double top = std::floor((CANVAS_HEIGHT - height) / 2);
  panel->set_rect({230, top, 820, height});
  for (Control* c : placed) c->set_position({c->rect().x, c->rect().y + top});
}

// ---- The new-practice question and quitting ----

namespace {

// The day of the ledger on disk; 0 when there is none that could be continued.
int64_t saved_ledger_day(const UserFiles& files) {
  Practice saved;
  return load_game(files, saved) ? saved.state.day : 0;
}

}  // namespace

void Main::_begin_new_practice() {
  // A ledger of the first day loses nothing worth a question; an unreadable one would be
  // replaced by CONTINUE LEDGER as well.
  int64_t day = saved_ledger_day(tree()->user_files());
  if (day < 2) {
    _new_game();
    return;
  }
  _ask_new_practice(day);
}

void Main::_ask_new_practice(int64_t day) {
  _kit->keep_focus_above();
  _kit->modal_shade(palette::shade(0.72));
  _kit->panel({370, 250, 540, 200}, palette::PANEL_FILL, palette::PANEL_BORDER);
  _kit->label(
      "Begin a new practice? Your ledger of day " + std::to_string(day) + " will be replaced.",
      {400, 282, 480, 60}, 20, palette::INK, HAlign::center);
  // Keeping the ledger has focus, so a second Enter does not replace it.
  _kit->add_button(
          "KEEP MY LEDGER", {400, 370, 220, 48}, [this] { _show_title(); }, "secondary")
      ->grab_focus();
  _kit->add_button(
      "REPLACE LEDGER", {660, 370, 220, 48}, [this] { _new_game(); }, "danger");
  _asking_new_practice = true;
}

void Main::_quit_game() {
  tree()->quit(0);
}
