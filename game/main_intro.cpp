// The pages that explain the game: the tutorial introduction and how to play.
#include "game/main.h"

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
  _kit->add_button("START FIRST ROUND", {500, 600, 280, 52}, [this] { _begin_tutorial_round(); });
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
  _kit->panel({230, 60, 820, 600}, palette::PANEL_FILL, palette::PANEL_BORDER);
  _kit->label("HOW TO PLAY", {260, 82, 760, 40}, 32, palette::GOLD, HAlign::center);
  const ScreenKit::HeadedRow rows[] = {
      {"WALK THE TOWN",
       "Move with the keys or the on-screen direction buttons. Walk close to a door and enter when "
       "the "
       "prompt appears."},
      {"TREAT PATIENTS",
       "Read the symptoms, choose a diagnosis, then one treatment. Laboratory upgrades reveal more "
       "clues "
       "and improve successful care."},
      {"MANAGE THE DAY",
       "Visits are paid, sometimes only partly up front. Ending the day reveals the consequences; "
       "skipped patients worsen and raise the infection."},
      {"KEEP THE TOWN ALIVE",
       "Spend your earnings at the laboratory and watch the infection and the population. Do not "
       "let "
       "infection reach 100% or the population fall to zero."},
  };
  _kit->headed_rows(rows, {290, 144, 700, 52}, 100, 18, 16);
  _kit->add_button(
      "BACK TO STREET", {520, 580, 240, 50}, [this] { _show_town(); }, "secondary");
}
