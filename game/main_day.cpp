// The end of the day: the confirmation, the night, the morning report and the lost practice.
#include "game/main.h"

#include <algorithm>
#include <cmath>

#include "game/sounds.h"
#include "platform/core/timer.h"

void Main::_end_day() {
  int64_t open = unresolved_count(_practice);
  // A guest cannot end the shared day: told so at once, not after confirming.
  if (open > 0 && _play_role() != PlayRole::guest) {
    _confirm_end_day(open);
  } else {
    _advance_day();
  }
}

void Main::_confirm_end_day(int64_t unresolved) {
  _kit->keep_focus_above();
  _kit->modal_shade(palette::shade(0.72));
  _kit->panel({370, 220, 540, 270}, palette::PANEL_FILL, palette::PANEL_BORDER);
  _kit->label("END THE DAY EARLY?", {390, 242, 500, 36}, 26, palette::GOLD, HAlign::center);
  _kit->label(confirm_end_day_text(unresolved), {400, 292, 480, 100}, 17, palette::INK,
              HAlign::center);
  _kit->add_button(
          "KEEP WORKING", {400, 414, 220, 48}, [this] { _show_town(); }, "secondary")
      ->grab_focus();
  _kit->add_button(
      "END DAY ANYWAY", {660, 414, 220, 48}, [this] { _advance_day(); }, "danger");
  _overlay = [this] {
    if (int64_t still = unresolved_count(_practice); still > 0) _confirm_end_day(still);
  };
}

void Main::_advance_day() {
  int64_t living = sounds::living_patients(_practice);
  NightReport report = advance_day(_practice, *_random, _play_role());
  if (!report.resolved) {
    if (report.notice.empty()) return;
    // The guest's refusal replaces the confirmation it may have come from.
    if (current_screen_ == "town") _show_town();
    _notice(report.notice);
    return;
  }
  _save_game();
  if (_play_role() == PlayRole::host) {
    online_report = {_practice.state.day, report.lines, report.infection_shift};
  }
  _show_day_report(report.lines, report.infection_shift);
  sounds::play(*this, sounds::NIGHT_BELL);
  // The morning's bell once the night's has rung out, on the report's screen only (a timer of the
  // screen goes with it); a death in the night sounds with it.
  bool died = sounds::living_patients(_practice) < living;
  auto* morning = _ui_root->emplace_child<Timer>("MorningBell", sounds::MORNING_BELL_DELAY, true);
  morning->timeout.connect(this, [this, died] {
    sounds::play(*this, sounds::MORNING_BELL);
    if (died) sounds::play(*this, sounds::DEATH);
  });
  morning->start();
}

void Main::_show_day_report(const std::vector<std::string>& lines, int64_t infection_shift) {
  current_screen_ = "report";
  _clear_screen();
  _kit->background("res://art/town.svg", palette::NEAR_BLACK, 0.72);
  _kit->shade({0, 0, CANVAS_WIDTH, CANVAS_HEIGHT}, palette::shade(0.48));
  // Laid out from the panel's top edge so the totals follow the last line, then the panel is
  // centred on the canvas.
  Panel* panel = _kit->panel({240, 0, 800, 0}, palette::PANEL_FILL, palette::PANEL_BORDER);
  std::vector<Control*> placed;
  placed.push_back(_kit->label(report_heading(_practice.state), {270, 22, 740, 40}, 30,
                               palette::GOLD, HAlign::center));
  placed.push_back(_kit->label(report_change_text(_practice.state, infection_shift),
                               {270, 72, 740, 26}, 17, palette::MUTED, HAlign::center));
  double y = 120;
  for (const auto& line : lines) {
    Label* row = _kit->label("\u2022 " + line, {300, y, 680, 26}, 18, palette::INK);
    double height = std::max(26.0, _text_height(*row));
    row->set_size({680, height});
    placed.push_back(row);
    y += height + 14;
  }
  y += 14;
  placed.push_back(_kit->label(report_totals_text(_practice.state), {270, y, 740, 26}, 17,
                               palette::INK, HAlign::center));
  y += 26 + 24;
  Button* begin = _kit->add_button("BEGIN ROUNDS", {520, y, 240, 52}, [this] { _show_town(); });
  begin->grab_focus();
  placed.push_back(begin);
  double height = y + 52 + 28;
  double top = std::max(24.0, std::floor((CANVAS_HEIGHT - height) / 2));
  panel->set_rect({240, top, 800, height});
  for (Control* c : placed) c->set_position({c->rect().x, c->rect().y + top});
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
