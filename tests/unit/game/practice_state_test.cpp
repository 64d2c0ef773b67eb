/*
 * Checks the fixed tables of illnesses and remedies, the values a new practice starts with and the
 * way make_patient builds a patient from its draws. Expected values are typed out here instead of
 * being read from the game, so a change to a table or a starting value shows up as a failure.
 * ScriptedRandom fixes each draw where exact results matter. SeededRandom feeds real sequences
 * where ranges and the symptom shuffle are tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/core/json_full.h"

#include "game/practice.h"
#include "scripted_random.h"

namespace {

// The condition table's symptoms, as listed.
const std::map<std::string, std::vector<std::string>> LISTED_SYMPTOMS = {
    {"Black Swell", {"hot skin", "painful neck swelling", "deep fatigue", "dry mouth"}},
    {"Marsh Fever", {"shaking chills", "sweating", "muddy cough", "aching joints"}},
    {"Ash Lung", {"rasping cough", "grey sputum", "tight chest", "watering eyes"}},
    {"Red Flux", {"stomach cramps", "weak pulse", "thirst", "red-stained stool"}},
    {"Grave Chill", {"cold skin", "blue fingertips", "slow speech", "heavy sleep"}},
    {"Ratbite Ague", {"bite marks", "fever", "muscle spasms", "headache"}},
};

// Takes its argument by value, so the caller's list keeps its own order and two lists can be
// compared by content alone.
std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(PracticeTables, EachRemedyFitsTheIllnessesOfItsRow) {
  // The remedy list with its notes and its "Fits" column, which must follow from the condition
  // table.
  struct Remedy {
    std::string_view name;
    std::string_view note;
    std::set<std::string_view> fits;
  };
  const std::vector<Remedy> remedies = {
      {"Willow Tonic",
       "A bitter fever-and-pain tonic. Best when heat, aches or swelling dominate the case.",
       {"Black Swell", "Marsh Fever"}},
      {"Cool Compress", "Cold cloths used to control fever and painful swelling.", {"Black Swell"}},
      {"Warm Broth",
       "Food, salt and warmth for patients weakened by chills, dehydration or exhaustion.",
       {"Marsh Fever", "Red Flux", "Grave Chill"}},
      {"Steam Tent",
       "Warm moist air intended to ease soot-heavy coughing and tight breathing.",
       {"Ash Lung"}},
      {"Herbal Syrup",
       "A thick soothing mixture used for coughs, bites and irritated airways.",
       {"Ash Lung", "Ratbite Ague"}},
      {"Clean Water Salts",
       "Boiled water with salts for severe thirst and fluid loss.",
       {"Red Flux", "Ratbite Ague"}},
      {"Heated Wrap", "Layered hot cloth used when a patient cannot stay warm.", {"Grave Chill"}},
      {"Leeches",
       "A fashionable old remedy with poor results in this game. Use at your own risk.",
       {}},
  };
  // The loop indexes TREATMENTS by the length of the list above, so a difference in size has to
  // end the test here.
  ASSERT_EQ(TREATMENTS.size(), remedies.size());
  for (std::size_t i = 0; i < remedies.size(); ++i) {
    const Remedy& r = remedies[i];
    EXPECT_EQ(TREATMENTS[i], r.name);
    EXPECT_EQ(TREATMENT_INFO[i].name, r.name);
    EXPECT_EQ(treatment_note(r.name), r.note);
    // The row is rebuilt by asking remedy_fits about each condition, so an extra fit fails as
    // surely as a missing one. For Leeches the set must stay empty.
    std::set<std::string_view> found;
    for (const auto& c : CONDITIONS) {
      if (remedy_fits(c.name, r.name)) found.insert(c.name);
    }
    EXPECT_EQ(found, r.fits) << r.name;
  }
  for (const auto& c : CONDITIONS) EXPECT_FALSE(c.note.empty()) << c.name;
  // An illness outside the table fits no remedy; the lookup answers false.
  EXPECT_FALSE(remedy_fits("Unknown Pox", "Willow Tonic"));
}

TEST(PracticeState, NewPracticeHoldsTheDayOneValues) {
  // Nothing is queued, so each range draw gives its low end.
  ScriptedRandom random;
  Practice p = new_practice(random);
  ASSERT_TRUE(p.active);
  const PracticeState& s = p.state;
  EXPECT_EQ(s.version, "0.1.6");
  EXPECT_EQ(s.day, 1);
  EXPECT_EQ(s.coins, 28);
  EXPECT_EQ(s.infection, 18);
  EXPECT_EQ(s.population, 48);
  EXPECT_EQ(s.reputation, 0);
  EXPECT_EQ(s.patients_saved + s.patients_lost, 0);
  EXPECT_EQ(s.research.lens + s.research.remedies + s.research.cleanliness + s.research.ledger, 0);
  EXPECT_EQ(s.home.candles + s.home.cabinet, 0);
  EXPECT_EQ(s.history, std::vector<std::string>{std::string(FIRST_HISTORY_LINE)});
  EXPECT_FALSE(s.tutorial_intro_seen || s.tutorial_patient_seen || s.tutorial_complete);
  EXPECT_EQ(s.doctor_position, (std::array<double, 2>{560.0, 604.0}));

  ASSERT_EQ(p.patients.size(), 4u);
  const Patient& mara = p.patients[0];
  EXPECT_EQ(mara.name, "Mara Bell");
  EXPECT_EQ(mara.condition, "Black Swell");
  EXPECT_EQ(mara.severity, 2);
  EXPECT_EQ(mara.fee, 14);
  EXPECT_TRUE(mara.tutorial_case);
  // Compared unsorted, because this order matters: it has dry mouth ahead of deep fatigue, the
  // reverse of the table above.
  EXPECT_EQ(mara.symptoms, (std::vector<std::string>{"hot skin", "painful neck swelling",
                                                     "dry mouth", "deep fatigue"}));
  EXPECT_EQ(mara.last_outcome, "Your first guided patient is waiting for examination.");
  const char* names[] = {"Mara Bell", "Edwin Pike", "Agnes Reed", "Tomas Venn"};
  const char* conditions[] = {"Black Swell", "Marsh Fever", "Ash Lung", "Red Flux"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.patients[i].slot, i);
    EXPECT_EQ(p.patients[i].name, names[i]);
    EXPECT_EQ(p.patients[i].condition, conditions[i]);
    EXPECT_EQ(p.patients[i].tutorial_case, i == 0);
  }
}

TEST(PracticeState, MakePatientTakesTemplateConditionAndDraws) {
  ScriptedRandom random;
  // Random condition 4, shuffle draws (i = 3, 2, 1), severity 4, fee 24.
  random.ranges = {4, 0, 0, 0, 4, 24};
  // 6 modulo 4 houses is 2, which gives the Agnes Reed template, while draw 4 picks Grave Chill.
  // Name and illness are therefore chosen independently.
  Patient p = make_patient(6, random);  // house 6 is house 2
  // An empty queue shows that the six scripted values were used. Severity 4 and fee 24 are the top
  // of their ranges, which ScriptedRandom checks as it hands them out.
  EXPECT_TRUE(random.ranges.empty());
  EXPECT_EQ(p.slot, 2);
  EXPECT_EQ(p.name, "Agnes Reed");
  EXPECT_EQ(p.house, "Chapel Road");
  EXPECT_EQ(p.portrait, "art/agnes.svg");
  EXPECT_EQ(p.occupation, "Seamstress");
  EXPECT_EQ(p.condition, "Grave Chill");
  EXPECT_EQ(p.severity, 4);
  EXPECT_EQ(p.fee, 24);
  EXPECT_EQ(p.days_sick, 1);
  EXPECT_TRUE(p.alive);
  EXPECT_FALSE(p.recovered || p.resolved_today || p.tutorial_case);
  EXPECT_EQ(p.last_outcome, "Awaiting examination");
  // Both optional fields start unset rather than as an empty list or false, which keeps their keys
  // out of the save file.
  EXPECT_FALSE(p.treatment_history.has_value());
  EXPECT_FALSE(p.bedding_burned.has_value());
  // Grave Chill's four symptoms, in whatever order the shuffle gave.
  EXPECT_EQ(sorted(p.symptoms),
            sorted({"cold skin", "blue fingertips", "slow speech", "heavy sleep"}));

  // A given position is taken modulo 6 and draws no condition.
  ScriptedRandom fixed;
  // 7 modulo 6 is 1, the place of Marsh Fever in the table.
  EXPECT_EQ(make_patient(1, fixed, 7).condition, "Marsh Fever");
  // Three shuffle draws, the severity and the fee make five, one fewer than when the condition is
  // drawn too.
  EXPECT_EQ(fixed.range_draws, 5);
}

TEST(PracticeState, SeededShuffleKeepsTheSymptomsAndDrawsStayInRange) {
  SeededRandom random(7);
  std::set<std::vector<std::string>> orders;
  for (int i = 0; i < 200; ++i) {
    Patient p = make_patient(i, random);
    auto listed = LISTED_SYMPTOMS.find(p.condition);
    // Must stop the test on failure, since the iterator is dereferenced on the next line.
    ASSERT_NE(listed, LISTED_SYMPTOMS.end()) << p.condition;
    EXPECT_EQ(sorted(p.symptoms), sorted(listed->second));
    EXPECT_TRUE(p.severity >= 2 && p.severity <= 4);
    EXPECT_TRUE(p.fee >= 12 && p.fee <= 24);
    // Orders are collected for a single illness, because different illnesses would count as
    // different orders without any shuffling.
    if (p.condition == "Black Swell") orders.insert(p.symptoms);
  }
  // A shuffle that left one symptom in its place could give at most 3! = 6 orders, so a seventh
  // shows that no position is fixed.
  EXPECT_GT(orders.size(), 6u);  // the order really varies
  // Equal seeds must give equal sequences, here with a range that reaches below zero.
  SeededRandom a(42), b(42);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(a.range(-5, 5), b.range(-5, 5));
  for (int i = 0; i < 1000; ++i) {
    // The interval is half open: 0 may come up, 1 may not.
    double u = a.unit();
    ASSERT_TRUE(u >= 0.0 && u < 1.0);
  }
}

}  // namespace
