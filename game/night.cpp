/*
 * Turns the end of a day into the next morning's practice and words the result. advance_day goes
 * through the houses in order: a closed case may be replaced by a new patient, while a sick one is
 * resolved from the day's pending treatment or from neglect and then cleared for the new day. The
 * infection changes of all houses gather in one sum, applied to the town only after the last
 * house. The text functions and the game-over test read the practice as that night left it.
 */
#include "game/night.h"

#include <algorithm>

#include "game/practice_tables.h"
#include "game/random_source.h"

namespace {

// An unvisited patient spreads half the illness's contagion, rounded up, at least 1.
int64_t unvisited_spread(const Patient& p) {
  // An unknown condition counts as contagion 0 and still spreads 1. Contagion 3 gives (3 + 1) / 2
  // = 2, and 4 also gives 2, since the division drops the half.
  const Condition* c = find_condition(p.condition);
  int64_t contagion = c ? c->contagion : 0;
  return std::max<int64_t>(1, (contagion + 1) / 2);
}

// Must run after resolve_sick, which reads the pending fields. Severity, balance_due and
// last_outcome are kept, as they carry over to the next day.
void clear_today(Patient& p) {
  p.resolved_today = false;
  p.pending_delta = 0;
  p.pending_infection = 0;
  p.pending_result.clear();
  p.diagnosis.clear();
  p.treatment.clear();
  p.paid_today = 0;
}

// One sick patient's night; returns the report line.
std::string resolve_sick(PracticeState& s, Patient& p, int64_t ending_day, int64_t& shift) {
  p.days_sick = sat_add(p.days_sick, 1);
  if (p.resolved_today) {
    p.severity = sat_add(p.severity, p.pending_delta);
    shift = sat_add(shift, p.pending_infection);
    p.last_outcome = p.pending_result;
  } else {
    p.severity = sat_add(p.severity, 1);
    shift = sat_add(shift, unvisited_spread(p));
    p.last_outcome = "No visit was recorded. The illness advanced overnight.";
  }

  // Severity is judged after tonight's change: 2 with a pending change of -3 gives -1, which is
  // stored as 0 and counts as recovery.
  if (p.severity <= 0) {
    p.severity = 0;
    p.recovered = true;
    p.recovered_day = sat_add(ending_day, 1);
    s.patients_saved = sat_add(s.patients_saved, 1);
    s.reputation = sat_add(s.reputation, 2);
    p.last_outcome += " By morning the fever breaks. ";
    if (p.balance_due > 0) {
      s.coins = sat_add(s.coins, p.balance_due);
      p.last_outcome += "The remaining " + std::to_string(p.balance_due) + " crowns are paid.";
      p.balance_due = 0;
    } else {
      p.last_outcome += "The account was already settled.";
    }
    return p.name + " recovered.";
  }
  // A patient at severity 5 who gets no visit reaches 6 and dies the same night.
  if (p.severity >= 6) {
    p.alive = false;
    p.dead_day = sat_add(ending_day, 1);
    s.patients_lost = sat_add(s.patients_lost, 1);
    s.population = std::max<int64_t>(0, sat_sub(s.population, 1));
    s.reputation = sat_sub(s.reputation, 3);
    // This comes on top of the spread already added: an unvisited patient with contagion 3 who
    // dies adds 2 + 4 = 6.
    shift = sat_add(shift, 4);
    p.balance_due = 0;
    p.last_outcome += " The patient died before sunrise. Any unpaid balance is lost.";
    return p.name + " died overnight.";
  }
  // The wording follows the treatment's effect, not the change in severity. clear_today leaves
  // pending_delta at 0, so a patient with nothing pending is reported as unstable even though
  // neglect raised the severity by 1.
  if (p.pending_delta < 0) {
    if (p.balance_due > 0) {
      s.coins = sat_add(s.coins, p.balance_due);
      p.last_outcome += " The family pays the remaining " + std::to_string(p.balance_due) +
                        " crowns after seeing improvement.";
      p.balance_due = 0;
    }
    return p.name + " is improving.";
  }
  if (p.pending_delta > 0) return p.name + " is worse.";
  return p.name + " remains unstable.";
}

}  // namespace

std::string confirm_end_day_text(int64_t unresolved) {
  return std::to_string(unresolved) + " patient" + (unresolved == 1 ? "" : "s") +
         " still need a decision. Unvisited sick patients worsen overnight and increase "
         "infection pressure.";
}

NightReport advance_day(Practice& practice, RandomSource& random, PlayRole role) {
  NightReport report;
  if (role == PlayRole::guest) {
    report.notice = "The host ends the shared day after your crew finishes its house calls.";
    return report;
  }
  if (!practice.active) return report;
  PracticeState& s = practice.state;
  const int64_t ending_day = s.day;
  int64_t shift = 0;

  for (std::size_t house = 0; house < practice.patients.size(); ++house) {
    Patient& p = practice.patients[house];
    // A patient who recovers in the night ending day 3 has recovered_day 4. The night ending day 4
    // keeps the case (4 < 4 is false), and the night ending day 5 replaces it.
    if (p.recovered || !p.alive) {
      // Closed cases stay two mornings, then the household gets a new patient.
      bool replace = p.recovered ? p.recovered_day < ending_day : p.dead_day < ending_day;
      if (replace) {
        // The wording is chosen before make_patient overwrites the patient and the recovered flag
        // with it.
        const char* line =
            p.recovered ? " has a new patient waiting." : " has another household asking for help.";
        p = make_patient(static_cast<int64_t>(house), random, -1);
        report.lines.push_back(p.house + line);
      }
      // Skipping the rest keeps a newcomer from worsening on the night of arrival.
      continue;
    }
    report.lines.push_back(resolve_sick(s, p, ending_day, shift));
    clear_today(p);
  }

  s.day = sat_add(s.day, 1);
  // Only the town's value is clamped. At 95 with a shift of 9 it becomes 100, while the report
  // still says +9.
  s.infection = std::clamp<int64_t>(sat_add(s.infection, shift), 0, 100);
  if (s.infection > 75 && random.chance(0.45)) {
    s.population = std::max<int64_t>(0, sat_sub(s.population, 1));
    report.lines.emplace_back(
        "The wider outbreak claims another resident beyond your four rounds.");
  }
  s.history.push_back("Day " + std::to_string(s.day) +
                      " begins. Town infection: " + std::to_string(s.infection) + "%.");
  report.resolved = true;
  report.infection_shift = shift;
  return report;
}

std::string report_heading(const PracticeState& s) {
  return "MORNING REPORT — DAY " + std::to_string(s.day);
}

// A negative number brings its own minus sign, and zero is shown without a sign.
std::string report_change_text(const PracticeState& s, int64_t shift) {
  return "Overnight infection change: " + std::string(shift > 0 ? "+" : "") +
         std::to_string(shift) + " • Town infection now " + std::to_string(s.infection) + "%";
}

std::string report_totals_text(const PracticeState& s) {
  return "Crowns: " + std::to_string(s.coins) + "     Saved: " + std::to_string(s.patients_saved) +
         "     Lost: " + std::to_string(s.patients_lost) +
         "     Reputation: " + std::to_string(s.reputation);
}

bool is_game_over(const Practice& practice) {
  if (!practice.active) return false;
  return practice.state.population <= 0 || practice.state.infection >= 100;
}

std::string game_over_text(const PracticeState& s) {
  return "The outbreak can no longer be contained. Your final ledger records " +
         std::to_string(s.patients_saved) + " patients saved, " + std::to_string(s.patients_lost) +
         " lost, and a reputation of " + std::to_string(s.reputation) + ".";
}
