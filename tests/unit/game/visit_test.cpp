/*
 * Follows a doctor's visit through treat_patient: the outcome of diagnosis and remedy, the
 * payment, the journal and the refusals. It also covers burning bedding, the status texts, the
 * examination and the guest's side of shared play. A visit records its effect on severity and
 * infection as pending, while coins and reputation change at once. Refusals are checked by
 * comparing the whole practice as JSON text before and after. As a guest, the same calls return an
 * action to send and leave the practice alone.
 */
#include <gtest/gtest.h>

#include "platform/core/json_full.h"

#include "game/practice.h"
#include "scripted_random.h"

namespace {

// A day-one practice whose house 1 holds a sick patient of the given illness.
Practice practice_with(std::string_view condition) {
  ScriptedRandom random;
  Practice p = new_practice(random);
  // Only the illness is replaced. The symptoms stay those of the original patient, so these tests
  // must not read them as matching.
  p.patients[1].condition = std::string(condition);
  return p;
}

TEST(Visit, OutcomeTableWithUpgradesAndLeeches) {
  struct Case {
    const char* condition;
    const char* diagnosis;
    const char* remedy;
    int remedies, cleanliness;
    int severity, infection, reputation;
    std::string text;
  };
  const std::string right_fits = "Your diagnosis and remedy both look promising.";
  const std::string wrong_fits =
      "The remedy may help, but your written diagnosis does not fit the case.";
  const std::string right_bad = "You recognized the illness, but the remedy is poorly matched.";
  const std::string wrong_bad = "Neither the diagnosis nor treatment fits the patient's condition.";
  const std::string leech = " The leeches leave the patient noticeably weaker.";
  // Columns after the remedy: the two research levels, then the changes to severity, infection and
  // reputation. When both choices are right, levels count: remedies 2 turns -2 into -4 and
  // cleanliness 1 turns -1 into -2. With both wrong they do not help, as Red Flux gives +5
  // infection at levels 3 and at 0, against +3 for Ash Lung. Leeches add one more point of
  // severity, from 1 to 2 or from 2 to 3.
  const Case cases[] = {
      {"Marsh Fever", "Marsh Fever", "Warm Broth", 0, 0, -2, -1, 1, right_fits},
      {"Marsh Fever", "Marsh Fever", "Willow Tonic", 2, 1, -4, -2, 1, right_fits},
      {"Marsh Fever", "Ash Lung", "Warm Broth", 2, 1, -1, 0, 0, wrong_fits},
      {"Marsh Fever", "Marsh Fever", "Steam Tent", 2, 1, 1, 1, -1, right_bad},
      {"Ash Lung", "Red Flux", "Heated Wrap", 0, 0, 2, 3, -2, wrong_bad},
      {"Red Flux", "Ash Lung", "Steam Tent", 3, 3, 2, 5, -2, wrong_bad},
      {"Red Flux", "Red Flux", "Leeches", 0, 0, 2, 1, -1, (right_bad + leech)},
      {"Red Flux", "Grave Chill", "Leeches", 0, 0, 3, 5, -2, (wrong_bad + leech)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + " / " + c.diagnosis + " / " + c.remedy);
    Practice p = practice_with(c.condition);
    p.state.research.remedies = c.remedies;
    p.state.research.cleanliness = c.cleanliness;
    ScriptedRandom random;
    ActResult r = treat_patient(p, 1, c.diagnosis, c.remedy, random);
    ASSERT_TRUE(r.changed);
    EXPECT_TRUE(r.notice.empty());
    const Patient& pt = p.patients[1];
    EXPECT_EQ(pt.pending_delta, c.severity);
    EXPECT_EQ(pt.pending_infection, c.infection);
    // Reputation starts at 0 and moves with the visit itself, unlike severity and infection below.
    EXPECT_EQ(p.state.reputation, c.reputation);
    EXPECT_EQ(pt.pending_result, c.text);
    EXPECT_TRUE(pt.resolved_today);
    EXPECT_EQ(pt.diagnosis, c.diagnosis);
    EXPECT_EQ(pt.treatment, c.remedy);
    EXPECT_EQ(pt.severity, 2);  // the change waits for the night
    EXPECT_EQ(p.state.infection, 18);
  }
}

TEST(Visit, PaymentHalfUpFrontWithLedgerLevels) {
  struct Case {
    double draw;
    int ledger;
    int owed_before;
    int paid, owed;
  };
  // A draw under 0.45 means part payment: half of 13 rounded up is 7, plus 2 for each ledger
  // level, capped at the fee. Level 2 gives 7 + 4 = 11 with 2 owed, and level 4 would give 15, so
  // 13 is paid. The balance afterwards is the fee less the payment, whatever was owed before: with
  // 5 owed and ledger 1, 9 is paid and 4 remains.
  const Case cases[] = {
      {0.10, 0, 0, 7, 6},  {0.10, 2, 0, 11, 2}, {0.10, 4, 0, 13, 0}, {0.449, 9, 0, 13, 0},
      {0.45, 0, 0, 13, 0}, {0.90, 4, 0, 13, 0}, {0.90, 0, 5, 13, 0}, {0.10, 1, 5, 9, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "draw " << c.draw << " ledger " << c.ledger);
    Practice p = practice_with("Ash Lung");
    p.patients[1].fee = 13;
    p.patients[1].balance_due = c.owed_before;
    p.state.research.ledger = c.ledger;
    ScriptedRandom random;
    random.units = {c.draw};
    ASSERT_TRUE(treat_patient(p, 1, "Red Flux", "Leeches", random).changed);
    // One draw decides the payment, also when the family pays in full.
    EXPECT_EQ(random.unit_draws, 1);
    EXPECT_EQ(p.patients[1].paid_today, c.paid);
    EXPECT_EQ(p.patients[1].balance_due, c.owed);
    EXPECT_EQ(p.state.coins, 28 + c.paid);
  }
}

TEST(Visit, ClosedCasesAndMissingChoicesChangeNothing) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*prepare)(Patient&);
    const char* diagnosis;
    const char* remedy;
    bool notice;
  };
  // A closed case is refused silently, while a missing choice returns a notice, since that is
  // something the player can correct.
  const Case cases[] = {
      {"dead", [](Patient& p) { p.alive = false; }, "Marsh Fever", "Warm Broth", false},
      {"recovered", [](Patient& p) { p.recovered = true; }, "Marsh Fever", "Warm Broth", false},
      {"treated", [](Patient& p) { p.resolved_today = true; }, "Marsh Fever", "Warm Broth", false},
      {"no diagnosis", [](Patient&) {}, "", "Warm Broth", true},
      {"no remedy", [](Patient&) {}, "Marsh Fever", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Practice p = practice_with("Marsh Fever");
    c.prepare(p.patients[1]);
    std::string before = json_text(practice_to_json(p));
    ScriptedRandom random;
    ActResult r = treat_patient(p, 1, c.diagnosis, c.remedy, random);
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(r.notice.empty(), !c.notice);
    if (c.notice) {
      EXPECT_EQ(r.notice, "Choose both a diagnosis and a treatment before signing the visit.");
    }
    EXPECT_EQ(json_text(practice_to_json(p)), before);
    // The refusal comes before the payment draw, so a rejected visit does not shift the random
    // sequence.
    EXPECT_EQ(random.unit_draws, 0);
  }
  Practice p = practice_with("Marsh Fever");
  ScriptedRandom random;
  // Below the first house, just past the last and far beyond it. Such an index gives neither a
  // change, nor an action to send, nor a notice.
  for (int64_t index : {-1, 4, 99}) {
    ActResult r = treat_patient(p, index, "Marsh Fever", "Warm Broth", random);
    EXPECT_FALSE(r.changed || r.send || !r.notice.empty());
  }
  // A second visit the same day is refused and charges nothing.
  ASSERT_TRUE(treat_patient(p, 1, "Marsh Fever", "Warm Broth", random).changed);
  int64_t coins = p.state.coins;
  EXPECT_FALSE(treat_patient(p, 1, "Ash Lung", "Leeches", random).changed);
  EXPECT_EQ(p.state.coins, coins);
  // The first remedy is still on record; the refused visit did not overwrite it.
  EXPECT_EQ(p.patients[1].treatment, "Warm Broth");
}

TEST(Visit, TutorialJournalAndTreatmentHistory) {
  ScriptedRandom random;
  Practice p = new_practice(random);
  // Patient 0 is the guided case, so this visit also finishes the tutorial and adds a second
  // sentence to the result.
  ASSERT_TRUE(treat_patient(p, 0, "Black Swell", "Cool Compress", random).changed);
  EXPECT_TRUE(p.state.tutorial_complete);
  EXPECT_EQ(p.patients[0].pending_result,
            "Your diagnosis and remedy both look promising. The guided visit is complete; "
            "tomorrow's report will show the consequence.");
  // The visit appends its line at the end of the practice's journal. The patient's own history is
  // a separate and shorter entry.
  EXPECT_EQ(p.state.history.back(),
            "Day 1: treated Mara Bell for Black Swell using Cool Compress.");
  EXPECT_EQ(*p.patients[0].treatment_history,
            std::vector<std::string>{"Day 1: Black Swell • Cool Compress"});

  // Refers into the patients vector, so it stays valid only as long as no call resizes that
  // vector.
  Patient& edwin = p.patients[1];
  for (int day = 1; day <= 5; ++day) {
    p.state.day = day;
    // Stands in for the night between visits; without it the second treatment would be refused as
    // already done today.
    edwin.resolved_today = false;
    ASSERT_TRUE(treat_patient(p, 1, "Grave Chill", "Heated Wrap", random).changed);
  }
  // Five visits were made and the four latest are kept, so Day 1 has dropped out at the front.
  EXPECT_EQ(*edwin.treatment_history,
            (std::vector<std::string>{
                "Day 2: Grave Chill • Heated Wrap", "Day 3: Grave Chill • Heated Wrap",
                "Day 4: Grave Chill • Heated Wrap", "Day 5: Grave Chill • Heated Wrap"}));
  EXPECT_FALSE(edwin.tutorial_case);
}

TEST(Visit, BurningBedding) {
  Practice p = practice_with("Red Flux");
  Patient& dead = p.patients[1];
  dead.alive = false;
  dead.last_outcome = "Gone.";

  EXPECT_FALSE(burn_bedding(p, 2).changed);  // alive: nothing, no message
  EXPECT_TRUE(burn_bedding(p, 2).notice.empty());
  EXPECT_FALSE(burn_bedding(p, -1).changed);

  // One crown below the cost of 4. The refusal must also leave the optional mark unset and the
  // infection alone.
  p.state.coins = 3;
  ActResult poor = burn_bedding(p, 1);
  EXPECT_FALSE(poor.changed);
  EXPECT_EQ(poor.notice,
            "You need 4 crowns for oil, cloth and labor to safely burn the contaminated bedding.");
  EXPECT_FALSE(dead.bedding_burned.has_value());
  EXPECT_EQ(p.state.infection, 18);

  p.state.coins = 10;
  // Less than the burning takes away, so the result shows that infection stops at 0. The coins go
  // from 10 to 6.
  p.state.infection = 2;
  ASSERT_TRUE(burn_bedding(p, 1).changed);
  EXPECT_EQ(p.state.infection, 0);
  EXPECT_EQ(p.state.coins, 6);
  EXPECT_EQ(dead.bedding_burned, true);
  // The sentence is appended to the previous outcome, it does not replace it.
  EXPECT_EQ(dead.last_outcome,
            "Gone. The body and contaminated bedding were burned to slow local spread.");
  ActResult again = burn_bedding(p, 1);
  // A second burning is refused without a notice and costs nothing.
  EXPECT_FALSE(again.changed);
  EXPECT_TRUE(again.notice.empty());
  EXPECT_EQ(p.state.coins, 6);

  Practice clean = practice_with("Red Flux");
  clean.patients[3].alive = false;
  clean.state.research.cleanliness = 2;
  ASSERT_TRUE(burn_bedding(clean, 3).changed);
  // With cleanliness at 2 the burning lowers infection by 5, from 18 to 13.
  EXPECT_EQ(clean.state.infection, 13);
}

TEST(Visit, StatusTexts) {
  // Both ends of each band are listed: up to 1 is Mild, 2 and 3 Sick, 4 and 5 Critical, 6 and more
  // Dying. Values far outside still get a text.
  const std::pair<int, const char*> severities[] = {{-3, "Mild"}, {1, "Mild"},     {2, "Sick"},
                                                    {3, "Sick"},  {4, "Critical"}, {5, "Critical"},
                                                    {6, "Dying"}, {40, "Dying"}};
  for (auto [value, text] : severities) EXPECT_EQ(severity_text(value), text) << value;

  ScriptedRandom random;
  Patient p = make_patient(1, random, 1);
  p.severity = 4;
  // Sets a known order, since the long status shows the first symptom of the list.
  p.symptoms = {"sweating", "shaking chills", "muddy cough", "aching joints"};
  EXPECT_EQ(patient_status(p), "Critical • sweating");
  EXPECT_EQ(patient_status_short(p), "CRITICAL • NEEDS VISIT");
  // From here the flags pile up without being cleared, so each step shows which one is tested
  // first: death before recovery, recovery before today's treatment, and that before severity.
  p.resolved_today = true;
  EXPECT_EQ(patient_status(p), "Treated today • return tomorrow");
  EXPECT_EQ(patient_status_short(p), "TREATED TODAY");
  p.recovered = true;
  EXPECT_EQ(patient_status(p), "Recovered • account settled");
  EXPECT_EQ(patient_status_short(p), "RECOVERED");
  p.alive = false;  // dead is tested first
  // Burned bedding makes no difference to the text for the dead.
  p.bedding_burned = true;
  EXPECT_EQ(patient_status(p), "Deceased • room remains contaminated");
  EXPECT_EQ(patient_status_short(p), "DECEASED");
  p = Patient{};
  p.alive = true;
  // A patient without symptoms gets the severity word alone, with no trailing bullet.
  EXPECT_EQ(patient_status(p), "Mild");
}

TEST(Visit, ExaminationDependsOnTheLens) {
  ScriptedRandom random;
  Practice p = new_practice(random);
  // A reference to the patient in the practice, so the change of symptoms further down is visible
  // through it.
  const Patient& mara = p.patients[0];
  // Without a lens upgrade the first three symptoms of the list are shown and deep fatigue, the
  // fourth, stays hidden.
  EXPECT_EQ(join_symptoms(visible_symptoms(p, mara)),
            "hot skin • painful neck swelling • dry mouth");
  EXPECT_EQ(lens_clue(p, mara), "");
  // At level 3 the fourth symptom appears and the clue, empty before, has a text.
  p.state.research.lens = 3;
  EXPECT_EQ(visible_symptoms(p, mara).size(), 4u);
  EXPECT_EQ(lens_clue(p, mara), "swelling around the neck and jaw");
  p.patients[0].symptoms = {"only one"};
  // A list shorter than three is shown as it is, without reading past its end.
  EXPECT_EQ(visible_symptoms(p, mara), std::vector<std::string>{"only one"});
}

TEST(Visit, GuestSendsActionRecordsAndChangesNothing) {
  ScriptedRandom random;
  Practice p = new_practice(random);
  // A day other than 1 shows that the record carries the practice's current day.
  p.state.day = 3;
  std::string before = json_text(practice_to_json(p));

  ActResult treat = treat_patient(p, 2, "Ash Lung", "", random, PlayRole::guest);
  ASSERT_TRUE(treat.send);
  // The missing remedy is sent as an empty text instead of raising the notice that a local visit
  // would give.
  EXPECT_EQ(json_text(action_record(*treat.send)),
            R"({"kind":"treat","patient":2,"diagnosis":"Ash Lung","treatment":"","day":3})");
  // A negative house index produces no action at all.
  EXPECT_FALSE(treat_patient(p, -1, "Ash Lung", "Steam Tent", random, PlayRole::guest).send);

  ActResult bed = burn_bedding(p, 9, PlayRole::guest);
  ASSERT_TRUE(bed.send);
  // Bedding handles a bad index differently: house 9 is still sent, but with -1 as the patient.
  EXPECT_EQ(json_text(action_record(*bed.send)), R"({"kind":"bedding","patient":-1,"day":3})");
  ActResult up = buy_upgrade(p, "lens", 20, PlayRole::guest);
  // The action names the upgrade but not the price the guest passed in.
  EXPECT_EQ(json_text(action_record(*up.send)), R"({"kind":"upgrade","key":"lens"})");
  ActResult home = buy_home_item(p, "cabinet", 20, PlayRole::guest);
  EXPECT_EQ(json_text(action_record(*home.send)), R"({"kind":"home","key":"cabinet"})");
  EXPECT_EQ(new_game(p, random, PlayRole::guest).notice, "The host starts a new shared practice.");

  // After the whole series of guest calls the practice is identical to its earlier text, so
  // nothing was applied ahead of the host.
  EXPECT_EQ(json_text(practice_to_json(p)), before);
  EXPECT_EQ(random.unit_draws, 0);
}

}  // namespace
