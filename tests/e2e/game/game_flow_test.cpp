// The real game driven through its automation interface, one process per scenario.
#include "game_process.h"

#include "game/practice.h"
#include "game/random_source.h"

namespace {

// A day-one ledger past the tutorial introduction, as the game would have saved it.
Json saved_ledger() {
  // A fixed seed gives each run the same new practice, so the tests that edit this record start
  // from equal ledgers.
  SeededRandom random(7);
  Json record = practice_to_json(new_practice(random));
  record["tutorial_intro_seen"] = true;
  return record;
}

// Plays one unbroken day in one process: the later checks on the save, the report and the second
// morning rest on the treatment given earlier, so the order of the presses matters.
TEST_F(GameE2E, FirstDayFromTheTitleToTheSecondMorning) {
  GameProcess game(_dir);
  Json title = game.dump();
  EXPECT_EQ(title["scene"]["screen"], "title");
  std::vector<std::string> texts = GameProcess::texts(title);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "BEGIN NEW PRACTICE"), texts.end());
  // SetUp leaves the user folder empty, so with no save there is no ledger to continue.
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "CONTINUE LEDGER"), texts.end());

  game.press("BEGIN NEW PRACTICE");
  EXPECT_EQ(game.screen(), "tutorial_intro");
  game.press("START FIRST ROUND");
  EXPECT_EQ(game.screen(), "town");
  EXPECT_TRUE(
      game.shows("Walk to Briar Lane first. The gold marker identifies your guided patient."));
  game.press("CLOSE");

  // Up to the band's top edge, then left until Briar Lane's door is in reach.
  game.hold("move_up", 0.5);
  // Time is counted in game frames, so a slow machine walks as far as a fast one: at 235 a second,
  // 1.3 seconds is about 305 to the left.
  game.hold("move_left", 1.3);
  // Kept until the second morning, where the doctor's position is compared with this one.
  Json street = game.scene();
  EXPECT_EQ(street["nearby_house"], 0) << street["doctor"].dump();
  EXPECT_TRUE(game.shows_containing("Briar Lane \u2022 Mara Bell \u2022 "));
  EXPECT_TRUE(game.shows("ENTER BRIAR LANE"));
  game.ok("action interact tap");
  EXPECT_EQ(game.screen(), "patient");
  EXPECT_TRUE(game.shows("GUIDED PATIENT \u2014 MARA BELL"));

  game.press("BEGIN EXAMINATION");
  game.press("Black Swell");
  game.press("Willow Tonic");
  Json chosen = game.scene();
  EXPECT_EQ(chosen["selected_diagnosis"], "Black Swell");
  EXPECT_EQ(chosen["selected_treatment"], "Willow Tonic");
  game.press("GIVE TREATMENT");
  EXPECT_TRUE(game.shows("TODAY'S DECISION IS RECORDED"));
  // Read from disk while the game still runs, so the decision must be saved when it is made, not
  // at the end of the day.
  EXPECT_EQ(read_save()["patients"][0]["resolved_today"], true);
  EXPECT_EQ(read_save()["tutorial_complete"], true);

  game.press("BACK TO TOWN");
  EXPECT_TRUE(game.shows("TREATED TODAY"));
  game.press("END DAY");
  // A practice has four patients and one was treated, which leaves 3; the day ends only after the
  // second button confirms it.
  EXPECT_TRUE(game.shows_containing("3 patients still need a decision."));
  game.press("END DAY ANYWAY");
  EXPECT_EQ(game.screen(), "report");
  EXPECT_TRUE(game.shows("MORNING REPORT \u2014 DAY 2"));
  EXPECT_TRUE(game.shows("\u2022 Mara Bell recovered."));
  // The new day is already saved while the report is still open.
  EXPECT_EQ(read_save()["day"], 2);

  game.press("BEGIN ROUNDS");
  Json town = game.scene();
  EXPECT_EQ(town["screen"], "town");
  EXPECT_EQ(town["practice"]["day"], 2);
  EXPECT_TRUE(game.shows("RECOVERED"));
  // The doctor is back where the night was ended, beside Briar Lane.
  EXPECT_EQ(town["doctor"], street["doctor"]);

  std::filesystem::path shot = _dir / "town.png";
  game.ok("screenshot " + shot.string());
  EXPECT_GT(std::filesystem::file_size(shot), 1000u);
  game.ok("quit");
}

TEST_F(GameE2E, ContinuedLedgerBuysAtHomeAndIsRefusedAtTheLaboratory) {
  Json record = saved_ledger();
  // 31 pays for the candles at 12 and leaves 19, one short of the laboratory's 20, so one ledger
  // covers both a purchase and a refusal.
  record["coins"] = 31;
  // Away from the 560, 604 where a new practice starts, so the check after continuing can pass
  // only with the stored position.
  record["doctor_position"] = Json::array({700.0, 560.0});
  write_save(record.dump());
  GameProcess game(_dir);
  game.press("CONTINUE LEDGER");
  Json town = game.scene();
  EXPECT_EQ(town["screen"], "town");
  EXPECT_EQ(town["doctor"], Json::array({700.0, 560.0}));
  EXPECT_TRUE(game.shows("Your ledger and patient notes have been restored."));
  game.press("CLOSE");

  game.press("HOME");
  game.click("BUY CANDLES\n12 crowns");
  EXPECT_TRUE(game.shows("Candle set: Installed"));
  EXPECT_EQ(read_save()["coins"], 19);
  // The 19 crowns left would cover another 12, so this refusal comes from the candles being
  // installed and not from a lack of money.
  game.click("BUY CANDLES\n12 crowns");
  EXPECT_TRUE(game.shows("That home improvement is already installed."));
  game.press("CLOSE");
  EXPECT_EQ(game.screen(), "home");
  EXPECT_EQ(read_save()["coins"], 19);

  game.press("BACK TO TOWN");
  game.press("LAB");
  game.click("UPGRADE\n20 crowns");
  EXPECT_TRUE(game.shows("You need 20 crowns for that laboratory improvement."));
  EXPECT_TRUE(game.shows("Better Examination Lens  \u2022  Lv 0"));
  // The back action leaves the notice and the laboratory for the town.
  game.ok("action menu_back tap");
  EXPECT_EQ(game.screen(), "town");
  EXPECT_FALSE(game.shows("CLOSE"));
  Json saved = read_save();
  EXPECT_EQ(saved["home"]["candles"], 1);
  EXPECT_EQ(saved["research"]["lens"], 0);
  game.ok("quit");
}

TEST_F(GameE2E, CorruptSaveThroughContinueBeginsANewPractice) {
  // Cut off inside the patients array, so the text cannot be parsed although it begins like a
  // ledger.
  write_save("{\"day\": 4, \"patients\": [");
  GameProcess game(_dir);
  // The title still offers to continue with this file present; the press is what leads to a new
  // practice.
  game.press("CONTINUE LEDGER");
  EXPECT_EQ(game.screen(), "tutorial_intro");
  EXPECT_TRUE(game.shows("YOUR FIRST MORNING"));
  EXPECT_FALSE(game.shows_containing("restored"));
  Json saved = read_save();
  // read_save yields a discarded value instead of throwing on bad text, so this stops the test
  // before the fields are looked up.
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["day"], 1);
  EXPECT_EQ(saved["patients"].size(), 4u);

  // Leaving the introduction by the back action skips its notice and its flag.
  game.ok("action menu_back tap");
  Json town = game.scene();
  EXPECT_EQ(town["screen"], "town");
  EXPECT_EQ(town["practice"]["tutorial_intro_seen"], false);
  EXPECT_FALSE(game.shows("CLOSE"));
  game.ok("quit");
}

TEST_F(GameE2E, LosingNightShowsTheReportThenTheLostTown) {
  Json record = saved_ledger();
  // Two below the 100 at which the town is lost, so a single night with nobody treated is enough.
  record["infection"] = 98;
  record["tutorial_patient_seen"] = true;
  write_save(record.dump());
  GameProcess game(_dir);
  game.press("CONTINUE LEDGER");
  game.press("CLOSE");
  game.press("END DAY");
  game.press("END DAY ANYWAY");
  EXPECT_EQ(game.screen(), "report");
  EXPECT_TRUE(game.shows_containing("Town infection now 100%"));
  game.press("BEGIN ROUNDS");
  EXPECT_EQ(game.screen(), "game_over");
  EXPECT_TRUE(game.shows("THE TOWN IS LOST"));
  // Unlike in the laboratory or the introduction, the back action must not lead out of this
  // screen.
  game.ok("action menu_back tap");
  EXPECT_EQ(game.screen(), "game_over");
  // The lost ledger stays on disk until a new practice replaces it, which the 18 below shows.
  EXPECT_EQ(read_save()["infection"], 100);
  game.press("START A NEW PRACTICE");
  EXPECT_EQ(game.screen(), "tutorial_intro");
  EXPECT_EQ(read_save()["infection"], 18);
  game.ok("quit");
}

}  // namespace
