#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/json_full.h"

#include "game/practice.h"
#include "platform/core/user_files.h"
#include "scripted_random.h"

namespace {

class SeededWeek : public UserDirTest {};

bool ends_with(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Seeded draws, passed on; the last unit draw is kept so a visit's payment can be worked out.
class WatchedRandom : public RandomSource {
 public:
  explicit WatchedRandom(uint64_t seed) : _seeded(seed) {}
  int64_t range(int64_t low, int64_t high) override { return _seeded.range(low, high); }
  double unit() override { return last_unit = _seeded.unit(); }
  double last_unit = -1;

 private:
  SeededRandom _seeded;
};

// What a visit collects: the whole fee, or for a draw below 0.45 half of it rounded up, plus
// two crowns per ledger level when the ledger has any, never more than the fee.
int64_t visit_payment(int64_t fee, double draw, int64_t ledger) {
  if (draw >= 0.45) return fee;
  int64_t half = (fee + 1) / 2;
  return ledger > 0 ? std::min(fee, half + 2 * ledger) : half;
}

// A doctor who plays seven days the way the screens would drive the rules: every change is
// saved at once, as the game does. Each house gets its own habit so every row of the outcome
// table and both payment kinds come up.
TEST_F(SeededWeek, PlaysSevenDaysAndLeavesAMatchingSaveFile) {
  WatchedRandom random(2026);
  Practice practice;
  ASSERT_TRUE(new_game(practice, random).changed);
  ASSERT_EQ(save_game(*files, practice), Error::ok);

  int64_t expected_coins = 28;
  int64_t owed[4] = {0, 0, 0, 0};  // by house, as the visits left it
  int visits = 0, burns = 0, recoveries = 0, deaths = 0, outbreak = 0, replaced = 0;
  Research bought;

  for (int day = 1; day <= 7; ++day) {
    ASSERT_EQ(practice.state.day, day);
    for (int64_t house = 0; house < 4; ++house) {
      Patient& p = practice.patients[static_cast<std::size_t>(house)];
      if (!p.alive) {
        ActResult r = burn_bedding(practice, house);
        if (r.changed) {
          expected_coins -= 4;
          ++burns;
          ASSERT_EQ(save_game(*files, practice), Error::ok);
        }
        continue;
      }
      if (!is_open_case(p)) continue;
      if (house == 3 && day % 2 == 1) continue;  // the far house is skipped on odd days
      const Condition* c = find_condition(p.condition);
      ASSERT_NE(c, nullptr);
      std::string diagnosis(house == 2 ? CONDITIONS[(c - CONDITIONS.data() + 1) % 6].name
                                       : c->name);
      std::string remedy(house == 3 ? LEECHES : c->remedies[day % 2]);
      if (house == 1 && day % 3 == 0) remedy = "Heated Wrap";
      if (house == 1 && day % 3 == 0 && p.condition == "Grave Chill") remedy = "Steam Tent";

      int64_t ledger = practice.state.research.ledger;
      ActResult r = treat_patient(practice, house, diagnosis, remedy, random);
      ASSERT_TRUE(r.changed);
      ++visits;
      int64_t paid = visit_payment(p.fee, random.last_unit, ledger);
      EXPECT_EQ(p.paid_today, paid);
      owed[house] = p.fee - paid;
      EXPECT_EQ(p.balance_due, owed[house]);
      expected_coins += paid;
      ASSERT_EQ(save_game(*files, practice), Error::ok);
    }
    // Spend on the lens first, then the ledger, once each is affordable.
    for (std::string_view key : {"lens", "ledger"}) {
      // Base 20 rising by 15 for the lens, 16 rising by 12 for the ledger.
      int64_t price = key == "lens" ? 20 + 15 * bought.lens : 16 + 12 * bought.ledger;
      ActResult r = buy_upgrade(practice, key, price);
      EXPECT_EQ(r.changed, expected_coins >= price);
      if (r.changed) {
        expected_coins -= price;
        ++(key == "lens" ? bought.lens : bought.ledger);
        ASSERT_EQ(save_game(*files, practice), Error::ok);
      } else {
        EXPECT_EQ(r.notice,
                  "You need " + std::to_string(price) + " crowns for that laboratory improvement.");
      }
    }
    if (day == 6 && buy_home_item(practice, "candles", 12).changed) {
      expected_coins -= 12;
      ASSERT_EQ(save_game(*files, practice), Error::ok);
    }
    ASSERT_EQ(practice.state.coins, expected_coins);

    // The night: what is owed is paid when the patient recovers or improves, lost when the
    // patient dies, and stays owed while the patient is worse or unchanged.
    std::vector<Patient> before = practice.patients;
    NightReport report = advance_day(practice, random);
    ASSERT_TRUE(report.resolved);
    ASSERT_EQ(save_game(*files, practice), Error::ok);
    for (std::size_t h = 0; h < 4; ++h) {
      const Patient& was = before[h];
      const Patient& now = practice.patients[h];
      if (!was.alive || was.recovered) {  // a closed case owes nothing, and may be replaced
        owed[h] = 0;
        continue;
      }
      int64_t change = was.resolved_today ? was.pending_delta : 1;
      int64_t severity = was.severity + change;
      EXPECT_EQ(now.recovered, severity <= 0) << "house " << h << " day " << day;
      EXPECT_EQ(now.alive, severity < 6) << "house " << h << " day " << day;
      if (severity <= 0 || (severity < 6 && change < 0)) expected_coins += owed[h];
      if (severity <= 0 || severity >= 6 || change < 0) owed[h] = 0;
      EXPECT_EQ(now.balance_due, owed[h]) << "house " << h << " day " << day;
    }
    for (const auto& line : report.lines) {
      recoveries += ends_with(line, " recovered.");
      deaths += ends_with(line, " died overnight.");
      replaced += ends_with(line, " has a new patient waiting.") ||
                  ends_with(line, " has another household asking for help.");
      outbreak += line == "The wider outbreak claims another resident beyond your four rounds.";
    }
    ASSERT_EQ(practice.state.coins, expected_coins) << "night ending day " << day;
    EXPECT_GE(practice.state.infection, 0);
    EXPECT_LE(practice.state.infection, 100);
    EXPECT_EQ(practice.state.history.back(),
              "Day " + std::to_string(day + 1) +
                  " begins. Town infection: " + std::to_string(practice.state.infection) + "%.");
  }

  // The week really exercised the night's branches.
  EXPECT_GT(recoveries, 0);
  EXPECT_GT(deaths, 0);
  EXPECT_GT(replaced, 0);
  EXPECT_GT(bought.lens + bought.ledger, 0);

  const PracticeState& s = practice.state;
  EXPECT_EQ(s.day, 8);
  EXPECT_EQ(s.patients_saved, recoveries);
  EXPECT_EQ(s.patients_lost, deaths);
  EXPECT_EQ(s.population, 48 - deaths - outbreak);
  EXPECT_EQ(s.research.lens, bought.lens);
  EXPECT_EQ(s.research.ledger, bought.ledger);
  EXPECT_TRUE(s.tutorial_complete);
  EXPECT_EQ(s.history.size(), 1u + visits + 7u);
  EXPECT_EQ(s.history.front(), FIRST_HISTORY_LINE);

  // The file on disk is the practice in memory, and loads back to it.
  std::string text = file_text(save_path());
  EXPECT_EQ(text, json_text(practice_to_json(practice)));
  auto record = parse_json_object(text);
  ASSERT_TRUE(record);
  EXPECT_EQ(json_int(*record, "day"), 8);
  EXPECT_EQ(json_int(*record, "coins"), expected_coins);
  EXPECT_EQ(json_int(json_object(*record, "research"), "lens"), bought.lens);
  ASSERT_EQ(json_array(*record, "patients").size(), 4u);
  for (const auto& p : json_array(*record, "patients")) {
    EXPECT_LE(json_array(p, "treatment_history").size(), 4u);
    EXPECT_FALSE(json_bool(p, "resolved_today"));
  }
  Practice loaded;
  ASSERT_TRUE(load_game(*files, loaded));
  EXPECT_EQ(practice_to_json(loaded), practice_to_json(practice));
}

}  // namespace
