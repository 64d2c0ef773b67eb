#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/practice_rules.h"
#include "game/practice_state.h"

class RandomSource;

// The end of a day: the night that resolves every house, the morning report's texts and the
// game-over condition.

struct NightReport {
  bool resolved = false;           // false: refused (guest) or no practice; nothing changed
  std::string notice;              // the guest's refusal
  std::vector<std::string> lines;  // the report lines, in order ("• " is the screen's)
  int64_t infection_shift = 0;     // S, the night's unclamped sum of infection changes
};

// The confirmation text for `unresolved` open cases ("2 patients still need a decision. ...").
std::string confirm_end_day_text(int64_t unresolved);

// Resolves the night ending the current day: recoveries, deaths, debts, new patients (they draw
// from `random` through make_patient), the day, infection (kept within 0..100) and, above 75,
// one unit() draw for the wider outbreak. Appends the journal line. The caller saves and shows
// the report.
NightReport advance_day(Practice& practice, RandomSource& random,
                        PlayRole role = PlayRole::offline);

// "MORNING REPORT — DAY 4"
std::string report_heading(const PracticeState& state);
// "Overnight infection change: +7 • Town infection now 100%"
std::string report_change_text(const PracticeState& state, int64_t infection_shift);
// "Crowns: 30     Saved: 1     Lost: 0     Reputation: 3"
std::string report_totals_text(const PracticeState& state);

// The practice is lost at population 0 or infection 100; false without a practice.
bool is_game_over(const Practice& practice);
// "The outbreak can no longer be contained. Your final ledger records ..."
std::string game_over_text(const PracticeState& state);
