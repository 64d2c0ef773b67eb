// The cues each act of the game plays and the music of each screen, heard through the silent
// audio every tree has, which records what it was asked for.
#include "game/sounds.h"
#include "platform/core/audio.h"
#include "screen_fixture.h"

namespace {

using Cues = std::vector<std::string>;

class Sounds : public ScreenTest {
 protected:
  Audio& audio() { return harness.tree.audio(); }
  Cues heard() { return audio().take_played_cues(); }

  // A ledger past the tutorial, every house treated today unless it is to stay open, with the
  // given crowns.
  static Json ledger(int coins = 28, bool leave_open = false) {
    Json record = fresh_record();
    record["tutorial_intro_seen"] = true;
    record["tutorial_patient_seen"] = true;
    record["coins"] = coins;
    for (int house = 0; house < 4 && !leave_open; ++house) {
      Json& p = record["patients"][house];
      p["resolved_today"] = true;
      p["diagnosis"] = p["condition"];
      p["treatment"] = "Warm Broth";
      p["pending_delta"] = -1;
      p["pending_result"] = "A test visit.";
    }
    return record;
  }
};

// Each act with the cues it plays, in order; acts refused by the rules play only the button's.
TEST_F(Sounds, EachActPlaysItsCue) {
  struct Case {
    const char* act;
    std::function<void()> setup;
    std::function<void()> act_fn;
    Cues expected;
  };
  const Case cases[] = {
      {"a button", [&] { continue_with(ledger()); }, [&] { click("HOW TO PLAY"); }, {"click"}},
      {"entering a house",
       [&] {
         continue_with(ledger(28, true));
         walk_to(1);
       },
       [&] { key(Key::e); },
       {"door"}},
      {"choosing a remedy",
       [&] {
         continue_with(ledger(28, true));
         enter(1);
       },
       [&] { click("Warm Broth"); },
       {"click", "remedy"}},
      {"signing the visit",
       [&] {
         continue_with(ledger(28, true));
         enter(1);
         click("Warm Broth");
         click(practice().patients[1].condition);
       },
       [&] { click("GIVE TREATMENT"); },
       {"click", "sign"}},
      {"a purchase",
       [&] {
         continue_with(ledger(20));
         click("LAB");
       },
       [&] { click("UPGRADE\n20 crowns"); },
       {"click", "coins"}},
      {"a purchase refused",
       [&] {
         continue_with(ledger(19));
         click("LAB");
       },
       [&] { click("UPGRADE\n20 crowns"); },
       {"click"}},
      {"the night",
       [&] { continue_with(ledger()); },
       [&] { click("END DAY"); },
       {"click", "night_bell"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.act);
    c.setup();
    heard();
    c.act_fn();
    EXPECT_EQ(heard(), c.expected) << all_texts();
  }
}

TEST_F(Sounds, BurningTheBeddingOfTheDead) {
  Json record = ledger();
  record["patients"][2]["alive"] = false;
  record["patients"][2]["resolved_today"] = false;
  continue_with(record);
  enter(2);
  heard();
  click("BURN BODY & BEDDING (-3 infection, costs 4)");
  EXPECT_EQ(heard(), (Cues{"click", "burn"}));
  // Burned already: the press is refused and nothing burns twice.
  click("BURN BODY & BEDDING (-3 infection, costs 4)");
  EXPECT_EQ(heard(), Cues{"click"});
}

TEST_F(Sounds, TheMorningBellRingsAfterTheNightsAndADeathWithIt) {
  for (bool death : {false, true}) {
    SCOPED_TRACE(death ? "a patient dies in the night" : "no one dies");
    Json record = ledger();
    if (death) {
      // Left unvisited at the worst: dies before sunrise.
      Json& p = record["patients"][3];
      p["resolved_today"] = false;
      p["severity"] = 7;
    }
    continue_with(record);
    heard();
    click("END DAY");
    if (death) click("END DAY ANYWAY");
    ASSERT_EQ(screen(), "report");
    Cues night{"click", "night_bell"};
    if (death) night.insert(night.begin(), "click");
    EXPECT_EQ(heard(), night);
    harness.step_seconds(sounds::MORNING_BELL_DELAY - 0.5);
    EXPECT_EQ(heard(), Cues{});
    harness.step_seconds(1.0);
    Cues morning{"morning_bell"};
    if (death) morning.push_back("death");
    EXPECT_EQ(heard(), morning);
  }
}

TEST_F(Sounds, LeavingTheReportEarlyKeepsTheMorningBellQuiet) {
  continue_with(ledger());
  click("END DAY");
  click("BEGIN ROUNDS");
  heard();
  harness.step_seconds(sounds::MORNING_BELL_DELAY + 1.0);
  EXPECT_EQ(heard(), Cues{});
}

TEST_F(Sounds, FootstepsWhileWalkingOnly) {
  continue_with(ledger());
  heard();
  harness.step_seconds(1.0);
  EXPECT_EQ(heard(), Cues{}) << "standing still";
  hold_keys({Key::d}, 60);
  Cues steps = heard();
  // The walk's two pictures alternate WALK_FRAME_RATE times a second: a step each.
  EXPECT_GE(steps.size(), 5u);
  EXPECT_LE(steps.size(), 8u);
  for (const auto& cue : steps) EXPECT_EQ(cue, "step");
}

TEST_F(Sounds, MusicFollowsTheScreenAndTheNight) {
  start();
  EXPECT_EQ(audio().music(), "night_theme");
  continue_with(ledger());
  EXPECT_EQ(audio().music(), "day_theme");
  click("LAB");
  EXPECT_EQ(audio().music(), "day_theme");
  click("BACK TO TOWN");
  click("HOW TO PLAY");
  ASSERT_EQ(screen(), "help");
  EXPECT_EQ(audio().music(), "day_theme") << "how to play, opened from the street";
  back();
  ASSERT_EQ(screen(), "town");
  click("END DAY");
  EXPECT_EQ(audio().music(), "night_theme");
  click("BEGIN ROUNDS");
  EXPECT_EQ(audio().music(), "day_theme");
}

}  // namespace
