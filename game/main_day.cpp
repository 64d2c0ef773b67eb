// The end of the day: the confirmation, the night, the morning report and the lost practice.
#include "game/main.h"

void Main::_end_day() {
  int64_t open = unresolved_count(_practice);
  if (open > 0) {
    _confirm_end_day(open);
  } else {
    _advance_day();
  }
}

void Main::_confirm_end_day(int64_t unresolved) {
  _kit->keep_focus_above();
  _kit->shade({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT}, palette::shade(0.72));
  _kit->panel({370, 220, 540, 270}, palette::PANEL_FILL, palette::PANEL_BORDER);
  _kit->label("END THE DAY EARLY?", {390, 242, 500, 36}, 26, palette::GOLD, HAlign::center);
  _kit->label(confirm_end_day_text(unresolved), {400, 292, 480, 100}, 17, palette::INK,
              HAlign::center);
  _kit->add_button(
          "KEEP WORKING", {400, 414, 220, 48}, [this] { _show_town(); }, "secondary")
      ->grab_focus();
  _kit->add_button(
      "END DAY ANYWAY", {660, 414, 220, 48}, [this] { _advance_day(); }, "danger");
}

void Main::_advance_day() {
  NightReport report = advance_day(_practice, *_random);
  if (!report.resolved) {
    if (!report.notice.empty()) _notice(report.notice);
    return;
  }
  _save_game();
  _show_day_report(report.lines, report.infection_shift);
}

void Main::_show_day_report(const std::vector<std::string>& lines, int64_t infection_shift) {
  current_screen_ = "report";
  _clear_screen();
  _kit->background("res://art/town.svg", palette::NEAR_BLACK, 0.72);
  _kit->shade({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT}, palette::shade(0.48));
  _kit->panel({240, 70, 800, 580}, palette::PANEL_FILL, palette::PANEL_BORDER);
  _kit->label(report_heading(_practice.state), {270, 92, 740, 40}, 30, palette::GOLD,
              HAlign::center);
  _kit->label(report_change_text(_practice.state, infection_shift), {270, 142, 740, 26}, 17,
              palette::MUTED, HAlign::center);
  double y = 190;
  for (const auto& line : lines) {
    _kit->label("\u2022 " + line, {300, y, 680, 48}, 18, palette::INK);
    y += 40;
  }
  _kit->label(report_totals_text(_practice.state), {270, 520, 740, 26}, 17, palette::INK,
              HAlign::center);
  _kit->add_button("BEGIN ROUNDS", {520, 570, 240, 52}, [this] { _show_town(); })->grab_focus();
}

bool Main::_check_game_over() {
  if (!is_game_over(_practice)) return false;
  current_screen_ = "game_over";
  _clear_screen();
  _kit->background("res://art/town.svg", Color::hex("#2a1210"), 0.45);
  _kit->shade({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT}, palette::shade(0.72));
  _kit->panel({330, 200, 620, 300}, palette::PANEL_FILL, Color::hex("#8b4f49"));
  _kit->label("THE TOWN IS LOST", {350, 216, 580, 44}, 34, palette::RED, HAlign::center);
  _kit->label(game_over_text(_practice.state), {370, 280, 540, 120}, 18, palette::INK,
              HAlign::center);
  _kit->add_button("START A NEW PRACTICE", {490, 420, 300, 52}, [this] { _new_game(); })
      ->grab_focus();
  return true;
}
