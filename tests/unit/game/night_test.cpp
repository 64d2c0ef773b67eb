/*
 * Checks what ending a day does to patients, money, infection and the morning report. Most tests
 * build a quiet practice in which the four patients are already treated without effect, disturb
 * one patient or one town figure, call advance_day and compare the practice and the returned
 * report. Scripted random values fix the draws, so the tests can also count how often the night
 * asks for one. The last test checks that a guest or an inactive practice cannot end the day.
 */
#include <gtest/gtest.h>

#include "platform/core/json_full.h"

#include "game/practice.h"
#include "scripted_random.h"

namespace {

// A practice on day `day` whose four patients are treated today with no effect, so only the
// house a test prepares produces a report line of interest.
Practice quiet_practice(int64_t day) {
  ScriptedRandom random;
  Practice p = new_practice(random);
  p.state.day = day;
  for (auto& pt : p.patients) {
    // Marks the house as visited, so the night uses the pending values below instead of worsening
    // the patient for want of a visit.
    pt.resolved_today = true;
    pt.pending_delta = 0;
    pt.pending_infection = 0;
    pt.severity = 3;
  }
  return p;
}

TEST(Night, ConfirmationAndOpenCases) {
  ScriptedRandom random;
  Practice p = new_practice(random);
  EXPECT_EQ(unresolved_count(p), 4);
  // Treated today, dead and recovered each take one patient off the open count, so 4 drops to 1.
  p.patients[0].resolved_today = true;
  p.patients[1].alive = false;
  p.patients[2].recovered = true;
  EXPECT_EQ(unresolved_count(p), 1);
  EXPECT_EQ(confirm_end_day_text(1),
            "1 patient still need a decision. Unvisited sick patients worsen overnight and "
            "increase infection pressure.");
  // Only the start is compared, enough to show the plural form for any count other than the
  // singular case above.
  EXPECT_EQ(confirm_end_day_text(2).substr(0, 38), "2 patients still need a decision. Unvi");
}

TEST(Night, DeathsRecoveriesAndDebts) {
  struct Case {
    const char* what;
    const char* condition;
    bool visited;
    // The patient before the night: severity, the visit's pending changes to severity and
    // infection, and the unpaid fee.
    int severity, delta, infection, owed;
    int severity_after;
    bool alive, recovered;
    // Written as a sum where two causes add up: 2 + 4 is 2 for the untreated illness and 4 for the
    // death.
    int coins_gain, owed_after, shift;
    const char* line;
    const char* outcome_tail;
  };
  // In the first row an unvisited patient at 5 worsens to 6 and dies, so infection goes from 18 to
  // 24. In the fourth, 1 - 2 stops at severity 0, the patient recovers and the 5 crowns owed are
  // paid. A patient who is worse pays nothing and keeps the debt, while death wipes it.
  const Case cases[] = {
      {"unvisited Black Swell at 5 dies", "Black Swell", false, 5, 0, 0, 0, 6, false, false, 0, 0,
       2 + 4, "Edwin Pike died overnight.",
       "No visit was recorded. The illness advanced overnight. The patient died before sunrise. "
       "Any unpaid balance is lost."},
      {"visit +1 at 5 dies owing 6", "Ash Lung", true, 5, 1, 1, 6, 6, false, false, 0, 0, 1 + 4,
       "Edwin Pike died overnight.",
       "X The patient died before sunrise. Any unpaid balance is lost."},
      {"visit -2 at 2 recovers", "Ash Lung", true, 2, -2, -1, 0, 0, true, true, 0, 0, -1,
       "Edwin Pike recovered.", "X By morning the fever breaks. The account was already settled."},
      {"visit -2 at 1 recovers at 0 owing 5", "Ash Lung", true, 1, -2, -1, 5, 0, true, true, 5, 0,
       -1, "Edwin Pike recovered.",
       "X By morning the fever breaks. The remaining 5 crowns are paid."},
      {"improving owing 6 pays", "Ash Lung", true, 4, -1, 0, 6, 3, true, false, 6, 0, 0,
       "Edwin Pike is improving.",
       "X The family pays the remaining 6 crowns after seeing improvement."},
      {"worse owing 6 still owes", "Ash Lung", true, 3, 1, 1, 6, 4, true, false, 0, 6, 1,
       "Edwin Pike is worse.", "X"},
      {"unvisited Grave Chill spreads 1", "Grave Chill", false, 2, 0, 0, 0, 3, true, false, 0, 0, 1,
       "Edwin Pike remains unstable.", "No visit was recorded. The illness advanced overnight."},
      {"unvisited Red Flux spreads 3", "Red Flux", false, 2, 0, 0, 4, 3, true, false, 0, 4, 3,
       "Edwin Pike remains unstable.", "No visit was recorded. The illness advanced overnight."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Practice p = quiet_practice(3);
    // This reference is read again after advance_day, so the test relies on the night updating
    // patients in place.
    Patient& pt = p.patients[1];
    pt.condition = c.condition;
    pt.severity = c.severity;
    pt.resolved_today = c.visited;
    pt.pending_delta = c.delta;
    pt.pending_infection = c.infection;
    // Opens the outcome text of visited patients. Unvisited rows set it too, yet their outcome
    // must show the no-visit text instead.
    pt.pending_result = "X";
    pt.balance_due = c.owed;
    // Nonzero so that the clearing checked below can be seen.
    pt.paid_today = 7;
    pt.diagnosis = "Ash Lung";
    pt.treatment = "Steam Tent";
    pt.treatment_history = std::vector<std::string>{"Day 3: Ash Lung • Steam Tent"};
    int64_t coins = p.state.coins;
    ScriptedRandom random;
    NightReport report = advance_day(p, random);
    ASSERT_TRUE(report.resolved);
    EXPECT_EQ(report.infection_shift, c.shift);
    ASSERT_EQ(report.lines.size(), 4u);
    EXPECT_EQ(report.lines[1], c.line);
    EXPECT_EQ(report.lines[2], "Agnes Reed remains unstable.");
    EXPECT_EQ(pt.severity, c.severity_after);
    EXPECT_EQ(pt.alive, c.alive);
    EXPECT_EQ(pt.recovered, c.recovered);
    // Stamped with the day that begins, 4, not the day that ended. Zero means it has not happened.
    EXPECT_EQ(pt.recovered_day, c.recovered ? 4 : 0);
    EXPECT_EQ(pt.dead_day, c.alive ? 0 : 4);
    EXPECT_EQ(p.state.coins, coins + c.coins_gain);
    EXPECT_EQ(pt.balance_due, c.owed_after);
    EXPECT_EQ(pt.last_outcome, c.outcome_tail);
    EXPECT_EQ(p.state.patients_saved, c.recovered ? 1 : 0);
    EXPECT_EQ(p.state.patients_lost, c.alive ? 0 : 1);
    EXPECT_EQ(p.state.population, c.alive ? 48 : 47);
    // A recovery earns 2 reputation and a death costs 3, from a start of 0.
    EXPECT_EQ(p.state.reputation, c.recovered ? 2 : (c.alive ? 0 : -3));
    EXPECT_EQ(p.state.infection, 18 + c.shift);
    EXPECT_EQ(pt.days_sick, 2);
    // Today's fields are cleared; fee, debt and history stay.
    EXPECT_FALSE(pt.resolved_today);
    EXPECT_EQ(pt.pending_delta + pt.pending_infection + pt.paid_today, 0);
    EXPECT_EQ(pt.pending_result + pt.diagnosis + pt.treatment, "");
    EXPECT_EQ(pt.treatment_history->size(), 1u);
    EXPECT_EQ(p.state.day, 4);
    EXPECT_EQ(p.state.history.back(),
              "Day 4 begins. Town infection: " + std::to_string(18 + c.shift) + "%.");
  }
}

TEST(Night, ClosedCasesWaitTwoMorningsThenAreReplaced) {
  for (bool dies : {true, false}) {
    SCOPED_TRACE(dies ? "death" : "recovery");
    Practice p = quiet_practice(3);
    Patient& pt = p.patients[2];
    pt.severity = dies ? 5 : 1;
    // The visit counts as done, so this change applies overnight: 5 + 2 kills, and 1 - 2 recovers.
    pt.pending_delta = dies ? 2 : -2;
    ScriptedRandom random;
    advance_day(p, random);  // night ending day 3
    ASSERT_EQ(pt.alive, !dies);
    ASSERT_EQ(pt.recovered, !dies);

    // The night cleared these flags. Without setting them again the other three would worsen as
    // unvisited and spoil the infection and severity checks.
    for (auto& other : p.patients) other.resolved_today = true;
    NightReport day4 = advance_day(p, random);  // shows on day 4 and 5
    EXPECT_EQ(day4.infection_shift, 0);
    // A closed case gives no report line while it waits, which leaves the other three patients.
    EXPECT_EQ(day4.lines.size(), 3u);
    EXPECT_EQ(pt.name, "Agnes Reed");
    EXPECT_EQ(pt.alive, !dies);
    EXPECT_EQ(pt.days_sick, 2);  // not worsened while waiting
    EXPECT_EQ(p.state.day, 5);

    for (auto& other : p.patients) other.resolved_today = true;
    random.ranges = {5};  // the new patient's illness
    NightReport day5 = advance_day(p, random);
    ASSERT_EQ(day5.lines.size(), 4u);
    // The wording depends on how the old case closed, but both ways put a fresh patient in the
    // same place in the list.
    EXPECT_EQ(day5.lines[2], dies ? "Chapel Road has another household asking for help."
                                  : "Chapel Road has a new patient waiting.");
    EXPECT_EQ(day5.infection_shift, 0);
    EXPECT_TRUE(pt.alive);
    EXPECT_FALSE(pt.recovered);
    // The household keeps its name while illness, sick days and outcome start over.
    EXPECT_EQ(pt.name, "Agnes Reed");
    EXPECT_EQ(pt.condition, "Ratbite Ague");
    EXPECT_EQ(pt.days_sick, 1);
    EXPECT_EQ(pt.last_outcome, "Awaiting examination");
  }
}

TEST(Night, InfectionClampReportAndGameOver) {
  struct Case {
    int infection, pending, shift, after;
    const char* change;
    bool over;
  };
  // The report shows the full shift even when the town figure is held within 0 to 100: 98 + 7
  // stops at 100 but still reads +7, and 2 - 5 stops at 0 but reads -5.
  const Case cases[] = {
      {98, 7, 7, 100, "Overnight infection change: +7 • Town infection now 100%", true},
      {2, -5, -5, 0, "Overnight infection change: -5 • Town infection now 0%", false},
      {40, 0, 0, 40, "Overnight infection change: 0 • Town infection now 40%", false},
  };
  for (const auto& c : cases) {
    Practice p = quiet_practice(1);
    p.state.infection = c.infection;
    p.patients[0].pending_infection = c.pending;
    ScriptedRandom random;
    NightReport report = advance_day(p, random);
    EXPECT_EQ(report.infection_shift, c.shift);
    EXPECT_EQ(p.state.infection, c.after);
    EXPECT_EQ(report_change_text(p.state, report.infection_shift), c.change);
    EXPECT_EQ(is_game_over(p), c.over);
  }
  Practice p = quiet_practice(1);
  ScriptedRandom random;
  advance_day(p, random);
  EXPECT_EQ(report_heading(p.state), "MORNING REPORT — DAY 2");
  p.state.coins = 30;
  p.state.reputation = -4;
  EXPECT_EQ(report_totals_text(p.state), "Crowns: 30     Saved: 0     Lost: 0     Reputation: -4");
  // Infection is still 18 here, so the empty town alone ends the game.
  p.state.population = 0;
  EXPECT_TRUE(is_game_over(p));
  EXPECT_EQ(
      game_over_text(p.state),
      "The outbreak can no longer be contained. Your final ledger records 0 patients saved, 0 "
      "lost, and a reputation of -4.");
  // An inactive practice is not over, even with nobody left in town.
  p.active = false;
  EXPECT_FALSE(is_game_over(p));
}

TEST(Night, OutbreakDrawAbove75) {
  struct Case {
    int infection_after;
    double draw;
    int draws;
    bool claims;
  };
  // At 75 no draw is made. Above it exactly one is, and a value below 0.45 claims a resident: 0.44
  // does, 0.45 does not.
  const Case cases[] = {
      {75, 0.0, 0, false}, {76, 0.44, 1, true}, {76, 0.45, 1, false}, {100, 0.1, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.infection_after);
    Practice p = quiet_practice(1);
    // The quiet patients add no shift, so this is also the infection after the night, as the field
    // name says.
    p.state.infection = c.infection_after;
    ScriptedRandom random;
    random.units = {c.draw};
    NightReport report = advance_day(p, random);
    EXPECT_EQ(random.unit_draws, c.draws);
    EXPECT_EQ(p.state.population, c.claims ? 47 : 48);
    // Without a claim the last line is a patient's, so one comparison covers both outcomes.
    EXPECT_EQ(report.lines.back() ==
                  "The wider outbreak claims another resident beyond your four rounds.",
              c.claims);
  }
  Practice empty_town = quiet_practice(1);
  empty_town.state.infection = 90;
  empty_town.state.population = 0;
  ScriptedRandom random;
  // This draw would claim someone, but population must stay at 0 and not turn negative.
  random.units = {0.0};
  advance_day(empty_town, random);
  EXPECT_EQ(empty_town.state.population, 0);
}

TEST(Night, GuestAndNoPracticeChangeNothing) {
  Practice p = quiet_practice(2);
  // Comparing the whole practice as JSON text catches a change in any field it writes.
  std::string before = json_text(practice_to_json(p));
  ScriptedRandom random;
  NightReport guest = advance_day(p, random, PlayRole::guest);
  EXPECT_FALSE(guest.resolved);
  EXPECT_EQ(guest.notice, "The host ends the shared day after your crew finishes its house calls.");
  EXPECT_EQ(json_text(practice_to_json(p)), before);
  // The host's role does not help here: an inactive practice resolves nothing and its day stays at
  // 2.
  p.active = false;
  EXPECT_FALSE(advance_day(p, random).resolved);
  EXPECT_EQ(p.state.day, 2);
}

}  // namespace
