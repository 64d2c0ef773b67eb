// Records of a shared practice: walk records, guests' acts read and applied by the host, and the
// snapshot the host hands out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/core/json_full.h"

#include "game/online_records.h"
#include "game/practice.h"
#include "scripted_random.h"

namespace {

// A new practice on day 1 with four patients and 28 crowns. The tests below count on these
// starting values.
Practice fresh() {
  ScriptedRandom random;
  return new_practice(random);
}

// Builds the record a guest sends for a visit. The day is the one the guest believes it is, and
// the host compares it with its own.
Json treat(int64_t patient, const char* diagnosis, const char* treatment, int64_t day) {
  return Json{{"kind", "treat"},
              {"patient", patient},
              {"diagnosis", diagnosis},
              {"treatment", treatment},
              {"day", day}};
}

// The band runs from 42 to 1238 across and from 500 to 650 down. Finite values outside it move to
// the nearest edge, so 1e300 becomes 650, while infinity and NaN refuse the whole record.
TEST(OnlineWalk, PositionsAreClampedToTheBandAndNonFiniteOnesRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Json record;
    // Empty when the record is refused, as opposed to a position that was clamped.
    std::optional<std::array<double, 2>> expected;
  };
  // An absent coordinate takes its default, 560 or 604, separately from the other one. A
  // coordinate that is present but null, a text or a boolean is refused instead, so absent and
  // null are not the same.
  const Case cases[] = {
      {"inside", Json{{"kind", "walk"}, {"x", 300.5}, {"y", 600}}, {{300.5, 600}}},
      {"far right", Json{{"kind", "walk"}, {"x", 5000}, {"y", 600}}, {{1238, 600}}},
      {"above and left", Json{{"kind", "walk"}, {"x", -10}, {"y", 0}}, {{42, 500}}},
      {"below", Json{{"kind", "walk"}, {"x", 100}, {"y", 1e300}}, {{100, 650}}},
      {"both absent", Json{{"kind", "walk"}}, {{560, 604}}},
      {"y absent", Json{{"kind", "walk"}, {"x", 700}}, {{700, 604}}},
      {"x infinite", Json{{"kind", "walk"}, {"x", inf}, {"y", 600}}, std::nullopt},
      {"y not a number", Json{{"kind", "walk"}, {"x", 100}, {"y", nan}}, std::nullopt},
      {"x a text", Json{{"kind", "walk"}, {"x", "100"}, {"y", 600}}, std::nullopt},
      {"y true", Json{{"kind", "walk"}, {"x", 100}, {"y", true}}, std::nullopt},
      {"y null", Json{{"kind", "walk"}, {"x", 100}, {"y", nullptr}}, std::nullopt},
      {"not an object", Json::array({1, 2}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(walk_position(c.record), c.expected) << c.name;
  // Whole and fractional coordinates are both written as numbers. The extra parentheses keep the
  // macro from splitting the braces at their commas.
  EXPECT_EQ(walk_record({12.5, 610}), (Json{{"kind", "walk"}, {"x", 12.5}, {"y", 610.0}}));
}

TEST(OnlineActions, GoodRecordsReadAsTheActsTheyName) {
  Practice p = fresh();
  // Raised before reading because the cost of an upgrade depends on the level the host already
  // holds.
  p.state.research.lens = 2;
  HostAct t = read_guest_action(p, treat(2, "Ash Lung", "Steam Tent", 1));
  EXPECT_EQ(t.kind, HostAct::Kind::treat);
  EXPECT_EQ(t.patient, 2);
  EXPECT_EQ(t.diagnosis, "Ash Lung");
  EXPECT_EQ(t.treatment, "Steam Tent");

  // A whole number written as a floating value, 1.0, still counts as day 1. Fractions are refused
  // in the next test.
  HostAct b = read_guest_action(p, Json{{"kind", "bedding"}, {"patient", 3}, {"day", 1.0}});
  EXPECT_EQ(b.kind, HostAct::Kind::bedding);
  EXPECT_EQ(b.patient, 3);

  // The price is the host's own: lens at level 2 costs 20 + 2 * 15.
  HostAct u = read_guest_action(p, Json{{"kind", "upgrade"}, {"key", "lens"}});
  EXPECT_EQ(u.kind, HostAct::Kind::upgrade);
  EXPECT_EQ(u.cost, 50);
  HostAct h = read_guest_action(p, Json{{"kind", "home"}, {"key", "cabinet"}});
  EXPECT_EQ(h.kind, HostAct::Kind::home);
  EXPECT_EQ(h.cost, 20);
  EXPECT_EQ(read_guest_action(p, Json{{"kind", "home"}, {"key", "candles"}}).cost, 12);
}

// Each record must read as no act, and applying that empty act must leave the practice untouched.
// Checking both steps shows that a caller may pass the result on without testing its kind first.
TEST(OnlineActions, RecordsNoGameCouldSendAreDropped) {
  Practice p = fresh();
  // Long enough to exercise text limits for a diagnosis and a home key, neither of which it could
  // match anyway.
  const std::string long_text(4000, 'x');
  struct Case {
    const char* name;
    Json record;
  };
  // Several values would pass if they were merely converted: day 1.5 truncates to today, patient
  // 0.5 truncates to the first patient, and the largest unsigned value becomes -1 as a signed
  // number. Names must match exactly, including case, and research keys are not accepted as home
  // keys.
  const Case cases[] = {
      {"not an object", Json::array({"treat"})},
      {"no kind", Json{{"patient", 0}, {"day", 1}}},
      {"kind not a text", Json{{"kind", 7}, {"patient", 0}, {"day", 1}}},
      {"unknown kind", Json{{"kind", "newgame"}}},
      {"walk is not an act", Json{{"kind", "walk"}, {"x", 1}, {"y", 1}}},
      {"stale day", treat(0, "Black Swell", "Willow Tonic", 0)},
      {"future day", treat(0, "Black Swell", "Willow Tonic", 2)},
      {"day absent", Json{{"kind", "treat"},
                          {"patient", 0},
                          {"diagnosis", "Black Swell"},
                          {"treatment", "Willow Tonic"}}},
      {"day a text", Json{{"kind", "bedding"}, {"patient", 0}, {"day", "1"}}},
      {"day a fraction", Json{{"kind", "bedding"}, {"patient", 0}, {"day", 1.5}}},
      {"patient absent", Json{{"kind", "bedding"}, {"day", 1}}},
      {"patient -1", treat(-1, "Black Swell", "Willow Tonic", 1)},
      {"patient 4", treat(4, "Black Swell", "Willow Tonic", 1)},
      {"patient huge", Json{{"kind", "bedding"}, {"patient", 18446744073709551615u}, {"day", 1}}},
      {"patient a fraction", Json{{"kind", "bedding"}, {"patient", 0.5}, {"day", 1}}},
      {"patient a list", Json{{"kind", "bedding"}, {"patient", Json::array({0})}, {"day", 1}}},
      {"empty diagnosis", treat(0, "", "Willow Tonic", 1)},
      {"empty remedy", treat(0, "Black Swell", "", 1)},
      {"unknown remedy", treat(0, "Black Swell", "Mercury", 1)},
      {"diagnosis in other case", treat(0, "black swell", "Willow Tonic", 1)},
      {"diagnosis at the limit", treat(0, long_text.c_str(), "Willow Tonic", 1)},
      {"remedy not a text", Json{{"kind", "treat"},
                                 {"patient", 0},
                                 {"diagnosis", "Black Swell"},
                                 {"treatment", 3},
                                 {"day", 1}}},
      {"unknown research", Json{{"kind", "upgrade"}, {"key", "telescope"}}},
      {"research key absent", Json{{"kind", "upgrade"}}},
      {"home key of research", Json{{"kind", "home"}, {"key", "lens"}}},
      {"home key at the limit", Json{{"kind", "home"}, {"key", long_text}}},
  };
  for (const auto& c : cases) {
    // A copy taken before reading, so a change made by either step would show in the comparison.
    Practice before = p;
    HostAct act = read_guest_action(p, c.record);
    EXPECT_EQ(act.kind, HostAct::Kind::none) << c.name;
    ScriptedRandom random;
    ActResult result = apply_host_act(p, act, random);
    EXPECT_FALSE(result.changed) << c.name;
    EXPECT_EQ(json_text(practice_to_json(p)), json_text(practice_to_json(before))) << c.name;
  }
  // Without a practice nothing reads as an act.
  EXPECT_EQ(read_guest_action(Practice{}, treat(0, "Black Swell", "Willow Tonic", 0)).kind,
            HostAct::Kind::none);
}

TEST(OnlineActions, AppliedActsFollowTheHostsRules) {
  Practice p = fresh();
  ScriptedRandom random;
  // Reading only turns the record into an act. The practice changes when the act is applied, which
  // here signs the visit and adds a 14 crown fee to the starting 28.
  ActResult signed_visit =
      apply_host_act(p, read_guest_action(p, treat(0, "Black Swell", "Willow Tonic", 1)), random);
  EXPECT_TRUE(signed_visit.changed);
  EXPECT_TRUE(p.patients[0].resolved_today);
  EXPECT_EQ(p.patients[0].diagnosis, "Black Swell");
  EXPECT_EQ(p.state.coins, 28 + 14);

  // Signed already: a second record for the same house changes nothing.
  EXPECT_FALSE(
      apply_host_act(p, read_guest_action(p, treat(0, "Red Flux", "Willow Tonic", 1)), random)
          .changed);
  // The first diagnosis stands, although the second record named a different one.
  EXPECT_EQ(p.patients[0].diagnosis, "Black Swell");

  // The remedies research costs 28: refused at 27 crowns, bought at 28.
  p.state.coins = 27;
  ActResult refused = apply_host_act(
      p, read_guest_action(p, Json{{"kind", "upgrade"}, {"key", "remedies"}}), random);
  EXPECT_FALSE(refused.changed);
  EXPECT_EQ(p.state.research.remedies, 0);
  EXPECT_EQ(p.state.coins, 27);
  p.state.coins = 28;
  EXPECT_TRUE(apply_host_act(
                  p, read_guest_action(p, Json{{"kind", "upgrade"}, {"key", "remedies"}}), random)
                  .changed);
  EXPECT_EQ(p.state.research.remedies, 1);
  EXPECT_EQ(p.state.coins, 0);

  // A home item at its own price, once.
  p.state.coins = 30;
  // The act is read once and applied twice. After the first purchase 30 - 12 leaves 18, still
  // enough for another, so the second refusal comes from owning the item and not from lack of
  // money.
  HostAct candles = read_guest_action(p, Json{{"kind", "home"}, {"key", "candles"}});
  EXPECT_TRUE(apply_host_act(p, candles, random).changed);
  EXPECT_EQ(p.state.coins, 18);
  EXPECT_FALSE(apply_host_act(p, candles, random).changed);
  EXPECT_EQ(p.state.coins, 18);

  // Burning needs a dead patient.
  EXPECT_FALSE(
      apply_host_act(p, read_guest_action(p, Json{{"kind", "bedding"}, {"patient", 1}, {"day", 1}}),
                     random)
          .changed);
  // The same record that was refused a moment ago is accepted once the patient is dead.
  p.patients[1].alive = false;
  int64_t infection = p.state.infection;
  EXPECT_TRUE(
      apply_host_act(p, read_guest_action(p, Json{{"kind", "bedding"}, {"patient", 1}, {"day", 1}}),
                     random)
          .changed);
  // Burning lowers infection by 3 and marks the bedding, which is an optional value and so is
  // compared with a filled one.
  EXPECT_EQ(p.state.infection, infection - 3);
  EXPECT_EQ(p.patients[1].bedding_burned, std::optional<bool>(true));
}

// Records built from a pool of good, wrong-typed and extreme values, many of them in a row
// against one practice: every change is one the host's own screens could have made.
TEST(OnlineActions, ALostPracticeTakesNoMoreActs) {
  ScriptedRandom random;
  // The leading plus turns each captureless lambda into a plain function pointer. Without it the
  // two lambdas have different types and could not share one braced list.
  for (auto lose : {+[](Practice& p) { p.state.population = 0; },
                    +[](Practice& p) { p.state.infection = 100; }}) {
    Practice p = fresh();
    // Plenty of money, so a refused purchase cannot be blamed on the price.
    p.state.coins = 500;
    lose(p);
    // Copied after the loss is set up, so the comparison covers only what the acts did.
    const PracticeState before = p.state;
    for (const Json& record :
         {Json{{"kind", "upgrade"}, {"key", "remedies"}},
          Json{{"kind", "home"}, {"key", "candles"}}, treat(0, "Black Swell", "Willow Tonic", 1)}) {
      EXPECT_FALSE(apply_host_act(p, read_guest_action(p, record), random).changed) << record;
    }
    EXPECT_EQ(p.state.coins, before.coins);
    EXPECT_EQ(p.state.research.remedies, before.research.remedies);
    EXPECT_FALSE(p.patients[0].resolved_today);
  }
}

// Random records are applied one after another to a single practice, so purchases and visits pile
// up as they would in a long game. Each step must either change nothing or keep the limits checked
// in the loop.
TEST(OnlineActions, MixedRecordsOnlyEverMakeChangesTheRulesAllow) {
  // Mixes usable values with near misses: -1 and 4 lie just outside the four patients, 9.3e18 is
  // beyond a signed 64-bit integer, and "0" and "1" are texts, not numbers.
  const Json values[] = {0,
                         1,
                         3,
                         -1,
                         4,
                         1.0,
                         0.5,
                         -0.0,
                         9.3e18,
                         18446744073709551615u,
                         "0",
                         "1",
                         "",
                         "Black Swell",
                         "Willow Tonic",
                         "Ash Lung",
                         "Steam Tent",
                         "lens",
                         "ledger",
                         "candles",
                         "cabinet",
                         "walk",
                         true,
                         nullptr,
                         Json::array(),
                         Json::object(),
                         std::string(8192, 'x')};
  const char* kinds[] = {"treat", "bedding", "upgrade", "home", "walk", "TREAT", ""};
  const char* keys[] = {"patient", "day", "diagnosis", "treatment", "key"};
  // The fixed seed lets a failing run be repeated. Fees use a separate source, so applying an act
  // does not disturb the choice of records.
  SeededRandom pick(15);
  ScriptedRandom fees;
  Practice p = fresh();
  p.state.coins = 200;
  // Gives a bedding record one patient on whom it can succeed.
  p.patients[2].alive = false;
  int applied = 0;
  for (int i = 0; i < 1500; ++i) {
    Json record = {{"kind", kinds[pick.range(0, 6)]}};
    for (const char* key : keys) {
      // Keeps each field three times out of four, so records with missing fields turn up as well
      // as ones with wrong values.
      if (pick.range(0, 3) > 0) record[key] = values[pick.range(0, std::size(values) - 1)];
    }
    Practice before = p;
    HostAct act = read_guest_action(p, record);
    ActResult result = apply_host_act(p, act, fees);
    // Applying a guest's act on the host must not ask for anything to be sent, whether or not it
    // changed the practice.
    ASSERT_FALSE(result.send) << record.dump();
    // A result that reports no change has to be true for the whole practice, not just for the
    // fields the act names.
    if (!result.changed) {
      ASSERT_EQ(json_text(practice_to_json(p)), json_text(practice_to_json(before)))
          << record.dump();
      continue;
    }
    ++applied;
    // A change needs a recognised act, must be affordable, and can neither end the day nor add or
    // remove patients.
    ASSERT_NE(act.kind, HostAct::Kind::none);
    ASSERT_GE(p.state.coins, 0) << record.dump();
    ASSERT_EQ(p.state.day, 1);
    ASSERT_EQ(p.patients.size(), 4u);
    int64_t levels_before = before.state.research.lens + before.state.research.remedies +
                            before.state.research.cleanliness + before.state.research.ledger;
    int64_t levels = p.state.research.lens + p.state.research.remedies +
                     p.state.research.cleanliness + p.state.research.ledger;
    // One act buys at most one level across all four kinds of research. Other acts leave the sum
    // as it was.
    ASSERT_LE(levels - levels_before, 1);
    ASSERT_LE(p.state.home.candles, 1);
    ASSERT_LE(p.state.home.cabinet, 1);
    for (const Patient& patient : p.patients) {
      // Empty means no visit has been signed. Otherwise the name must be a known condition, so
      // none of the junk texts may end up here.
      if (!patient.diagnosis.empty()) {
        ASSERT_TRUE(find_condition(patient.diagnosis));
      }
    }
  }
  // Some of the records were good ones and took effect.
  EXPECT_GT(applied, 3);
}

TEST(OnlineSnapshot, CaptureAndReadGiveThePracticeBackWithoutThePosition) {
  Practice p = fresh();
  p.state.day = 7;
  p.state.coins = 99;
  // Differs from the starting position, so the checks can tell that the snapshot left it out.
  p.state.doctor_position = {900, 520};
  p.state.history.push_back("Day 6: a long night.");
  p.patients[2].treatment_history = std::vector<std::string>{"Day 5: Ash Lung \u2022 Steam"};
  OnlineDoctors doctors{{"1", {100, 600}}, {"2", {1200, 510}}};
  Json snap = capture_snapshot(p, doctors, 12);

  // The host's own position is left out of the state. Positions travel in the separate doctors
  // table, keyed by player.
  EXPECT_FALSE(snap["state"].contains("doctor_position"));
  EXPECT_EQ(snap["state"]["day"], 7);
  EXPECT_EQ(snap["patients"].size(), 4u);
  EXPECT_EQ(snap["doctors"], (Json{{"1", {100.0, 600.0}}, {"2", {1200.0, 510.0}}}));
  EXPECT_EQ(snap["revision"], 12);

  // Through text, as it travels.
  auto parsed = parse_json(json_text(snap));
  ASSERT_TRUE(parsed);
  // The head carries the revision and the doctors and is read apart from the practice, so one can
  // be usable without the other.
  auto head = read_snapshot_head(*parsed);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->revision, 12);
  EXPECT_EQ(head->doctors, doctors);
  auto shared = read_snapshot_practice(*parsed);
  ASSERT_TRUE(shared);
  // The practice a guest reads is active, ready to be shown.
  EXPECT_TRUE(shared->active);
  Practice expected = p;
  // The one intended difference: with no position in the snapshot, the reader falls back to the
  // starting point.
  expected.state.doctor_position = {DOCTOR_START_X, DOCTOR_START_Y};
  EXPECT_EQ(json_text(practice_to_json(*shared)), json_text(practice_to_json(expected)));

  // No practice: an empty state, which a guest cannot use.
  Json none = capture_snapshot(Practice{}, doctors, 3);
  EXPECT_TRUE(none["state"].empty());
  EXPECT_FALSE(read_snapshot_head(none));
  EXPECT_FALSE(read_snapshot_practice(none));
}

TEST(OnlineSnapshot, SnapshotsAGuestCannotUseAreIgnored) {
  Json good = capture_snapshot(fresh(), {}, 1);
  // Returns a changed copy and leaves the good snapshot as it was, so each case has exactly one
  // thing wrong.
  auto with = [&](const char* key, Json value) {
    Json s = good;
    s[key] = std::move(value);
    return s;
  };
  Json no_state = good;
  no_state.erase("state");
  Json no_patients = good;
  no_patients.erase("patients");
  Json three = good;
  // Exactly four patients are required. The three and five patient cases test both sides of that
  // count with otherwise valid entries.
  three["patients"].erase(three["patients"].size() - 1);
  Json five = good;
  five["patients"].push_back(five["patients"][0]);
  // Nothing of these is used, not even the doctors.
  const std::pair<const char*, Json> unusable[] = {
      {"not an object", Json::array({good})},
      {"state absent", no_state},
      {"state empty", with("state", Json::object())},
      {"state a list", with("state", Json::array({1}))},
  };
  // Without a filled state object both readers refuse, so even valid doctors in the snapshot are
  // ignored.
  for (const auto& [name, snapshot] : unusable) {
    EXPECT_FALSE(read_snapshot_head(snapshot)) << name;
    EXPECT_FALSE(read_snapshot_practice(snapshot)) << name;
  }
  // These still move the doctors, but bring no practice.
  const std::pair<const char*, Json> no_practice[] = {
      {"patients absent", no_patients},
      {"three patients", three},
      {"five patients", five},
      {"a patient not an object", with("patients", Json::array({1, 2, 3, 4}))},
  };
  // A sound state is enough for the head, while the practice also needs four patients that are
  // objects.
  for (const auto& [name, snapshot] : no_practice) {
    EXPECT_TRUE(read_snapshot_head(snapshot)) << name;
    EXPECT_FALSE(read_snapshot_practice(snapshot)) << name;
  }
  // The unchanged snapshot still reads, so the refusals above come from the single change in each
  // case.
  EXPECT_TRUE(read_snapshot_practice(good));
}

TEST(OnlineSnapshot, OddFieldsReadAsTheirSafeValues) {
  Json s = capture_snapshot(fresh(), {}, 1);
  s.erase("revision");
  // Only entries with two numbers are kept, and those are clamped to the walking band: 5000
  // becomes 1238, and 1e308 with -1e308 becomes 1238 and 500. The short list, the texts and the
  // bare number are dropped without spoiling the rest.
  s["doctors"] = Json{{"ok", {5000.0, 600.0}},
                      {"short", {1.0}},
                      {"text", {"1", "2"}},
                      {"not a list", 4},
                      {"big", {1e308, -1e308}}};
  // A fractional number loses its fraction, so 12.9 crowns read as 12. A text is not converted, so
  // the day "3" reads as 0.
  s["state"]["coins"] = 12.9;
  s["state"]["day"] = "3";
  auto head = read_snapshot_head(s);
  ASSERT_TRUE(head);
  // A missing revision reads as 0 and does not make the head unusable.
  EXPECT_EQ(head->revision, 0);
  EXPECT_EQ(head->doctors, (OnlineDoctors{{"ok", {1238, 600}}, {"big", {1238, 500}}}));
  auto shared = read_snapshot_practice(s);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->state.coins, 12);
  EXPECT_EQ(shared->state.day, 0);
}

TEST(OnlineSnapshot, DayNotices) {
  // Day 0, which is also what an unreadable day becomes, gets the general introduction, while day
  // 3 gets the new-day reminder.
  EXPECT_EQ(online_day_notice(0), "Share the house calls with your crew. The host ends each day.");
  EXPECT_EQ(online_day_notice(3),
            "A new day: check the latest outcomes and revisit patients who still need care.");
}

}  // namespace
