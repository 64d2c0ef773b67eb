// Ending the day: the confirmation, the morning report and the lost town.
#include "screen_fixture.h"

namespace {

using DayEnd = ScreenTest;

// A ledger past the tutorial whose houses are treated today except those listed as open.
Json ledger_with_open(const std::vector<int>& open) {
  Json record = fresh_record();
  // With both tutorial marks set, the ledger opens on normal play and not on the guided first
  // visit.
  record["tutorial_intro_seen"] = true;
  record["tutorial_patient_seen"] = true;
  for (int house = 0; house < 4; ++house) {
    bool is_open = std::find(open.begin(), open.end(), house) != open.end();
    Json& p = record["patients"][house];
    if (is_open) continue;
    p["resolved_today"] = true;
    // A treated house gets the matching diagnosis and a pending delta of -1, as a finished visit
    // would leave it. The night reads these pending values; an open house keeps its fresh record
    // and counts as unvisited.
    p["diagnosis"] = p["condition"];
    p["treatment"] = "Warm Broth";
    p["pending_delta"] = -1;
    p["pending_result"] = "A test visit.";
  }
  return record;
}

// The part of the warning that follows the count. It is the same for one patient and for several;
// only the noun in front changes.
const char* const WORSEN =
    " still need a decision. Unvisited sick patients worsen overnight and increase infection "
    "pressure.";

TEST_F(DayEnd, ConfirmationCountsTheOpenCases) {
  const std::pair<std::vector<int>, std::string> cases[] = {
      {{0, 1, 2, 3}, "4 patients"},
      {{2, 3}, "2 patients"},
      {{1}, "1 patient"},
  };
  for (const auto& [open, count] : cases) {
    SCOPED_TRACE(count);
    // Each count starts from its own save, loaded through the title screen. The first CLOSE
    // dismisses the notice that the ledger was restored, which would otherwise lie over the town.
    write_save(ledger_with_open(open));
    restart();
    click("CONTINUE LEDGER");
    click("CLOSE");
    click("END DAY");
    // The question is a dialog over the town and not a screen of its own, so the screen name stays
    // the same while it is open.
    EXPECT_EQ(screen(), "town");
    EXPECT_TRUE(shows("END THE DAY EARLY?"));
    EXPECT_TRUE(shows(count + WORSEN)) << all_texts();
    EXPECT_EQ(kind("KEEP WORKING"), "secondary");
    EXPECT_EQ(kind("END DAY ANYWAY"), "danger");
    click("KEEP WORKING");
    EXPECT_EQ(screen(), "town");
    EXPECT_FALSE(shows("END THE DAY EARLY?"));
    // Declining must leave the night unresolved: the day has not moved on.
    EXPECT_EQ(practice().state.day, 1);
  }
}

TEST_F(DayEnd, WithNoOpenCaseTheNightIsResolvedAtOnce) {
  continue_with(ledger_with_open({}));
  click("END DAY");
  EXPECT_EQ(screen(), "report");
  EXPECT_FALSE(shows("END THE DAY EARLY?"));
  EXPECT_EQ(practice().state.day, 2);
}

TEST_F(DayEnd, MorningReportShowsTheNight) {
  continue_with(ledger_with_open({3}));
  click("END DAY");
  click("END DAY ANYWAY");
  ASSERT_EQ(screen(), "report");
  EXPECT_TRUE(shows("MORNING REPORT \u2014 DAY 2"));
  // Three visits at -1 change nothing; Red Flux unvisited adds 3.
  EXPECT_TRUE(shows("Overnight infection change: +3 \u2022 Town infection now 21%"));
  EXPECT_TRUE(shows("\u2022 Mara Bell is improving."));
  EXPECT_TRUE(shows("\u2022 Tomas Venn remains unstable."));
  EXPECT_TRUE(shows("Crowns: 28     Saved: 0     Lost: 0     Reputation: 0"));
  EXPECT_EQ(kind("BEGIN ROUNDS"), "primary");
  // The save already holds day 2 while the report is still open, so leaving the game here does not
  // play the same night again.
  EXPECT_EQ(read_save()["day"], 2);
  click("BEGIN ROUNDS");
  EXPECT_EQ(screen(), "town");
  // The town opens with the report's figures: infection was 18 in the fresh ledger and 18 + 3 =
  // 21.
  EXPECT_TRUE(shows("DAY 2     CROWNS 28     INFECTION 21%     POP. 48     REP. 0"));
}

TEST_F(DayEnd, TheNightFromTheStreetStoresWhereTheDoctorStood) {
  start_in_town();
  // Walking first moves the doctor off the starting place. Otherwise a save that stored only the
  // default position would pass as well.
  hold_keys({Key::d}, 30);
  street::Point stood = main->doctor_position();
  click("END DAY");
  click("END DAY ANYWAY");
  // The comparison is exact, so the position must be written to the save without rounding.
  EXPECT_EQ(read_save()["doctor_position"][0].get<double>(), stood.x);
  click("BEGIN ROUNDS");
  EXPECT_EQ(main->doctor_position().x, stood.x);
}

TEST_F(DayEnd, LosingNightShowsTheReportThenTheLostTown) {
  Json record = ledger_with_open({0, 1, 2, 3});
  // Close enough to the limit for one bad night: an unvisited Red Flux alone adds 3, and 98 + 3 =
  // 101 is held at 100. The report is still shown before the loss.
  record["infection"] = 98;
  record["coins"] = 5;
  record["patients_saved"] = 3;
  record["patients_lost"] = 7;
  record["reputation"] = -4;
  continue_with(record);
  click("END DAY");
  click("END DAY ANYWAY");
  ASSERT_EQ(screen(), "report");
  EXPECT_TRUE(shows_containing("Town infection now 100%"));
  EXPECT_TRUE(shows_containing("Overnight infection change: +"));
  click("BEGIN ROUNDS");
  ASSERT_EQ(screen(), "game_over");
  EXPECT_TRUE(shows("THE TOWN IS LOST"));
  EXPECT_TRUE(
      shows("The outbreak can no longer be contained. Your final ledger records 3 patients "
            "saved, 7 lost, and a reputation of -4."));
  EXPECT_EQ(kind("START A NEW PRACTICE"), "primary");
  // The town's status line and its END DAY button must both be gone, so no further night can be
  // played from here.
  EXPECT_FALSE(shows_containing("CROWNS"));
  EXPECT_EQ(button("END DAY"), nullptr);

  // Every way back lands here again.
  back();
  EXPECT_EQ(screen(), "game_over");
  EXPECT_TRUE(shows("THE TOWN IS LOST"));
  // A notice opened over the lost town must return to it when closed, and not to the town screen.
  main->_notice("A test notice.");
  click("CLOSE");
  EXPECT_EQ(screen(), "game_over");
  EXPECT_EQ(button("CLOSE"), nullptr);

  // The lost practice stays saved; a new one replaces it.
  EXPECT_EQ(read_save()["infection"], 100);
  click("START A NEW PRACTICE");
  EXPECT_EQ(screen(), "tutorial_intro");
  // The new practice is written to the save at once, before its introduction is left, so the lost
  // ledger cannot come back after a restart.
  EXPECT_EQ(practice().state.infection, 18);
  EXPECT_EQ(read_save()["infection"], 18);
  click("START FIRST ROUND");
  EXPECT_TRUE(shows("Walk to Briar Lane first. The gold marker identifies your guided patient."));
  click("CLOSE");
  EXPECT_EQ(screen(), "town");
}

TEST_F(DayEnd, ContinuingALostPracticeGoesStraightToTheLostTown) {
  // Each pair is infection and population. One value is at its losing limit while the other is
  // still playable, which shows that either alone loses the town.
  const std::pair<const char*, std::pair<int, int>> cases[] = {
      {"infection 100", {100, 10}},
      {"population 0", {40, 0}},
  };
  for (const auto& [name, values] : cases) {
    SCOPED_TRACE(name);
    Json record = fresh_record();
    record["infection"] = values.first;
    record["population"] = values.second;
    write_save(record);
    restart();
    click("CONTINUE LEDGER");
    EXPECT_EQ(screen(), "game_over");
    // No notice may cover the lost town, so there is nothing to close.
    EXPECT_EQ(button("CLOSE"), nullptr);
  }
  // The restored-ledger notice never opened over the lost town; the new practice must not
  // inherit it when its introduction is left by the back action.
  click("START A NEW PRACTICE");
  // The back action leaves the introduction without its start button, the path on which a notice
  // still waiting from the load would show up in the town.
  back();
  EXPECT_EQ(screen(), "town");
  EXPECT_FALSE(shows("Your ledger and patient notes have been restored."));
  EXPECT_EQ(button("CLOSE"), nullptr);
}

}  // namespace
