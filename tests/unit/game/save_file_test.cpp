/*
 * Saves practices, loads them back and feeds the loader damaged, odd and oversized files. Each
 * test works in its own folder from UserDirTest, either through save_game and load_game or by
 * placing a file there itself with write_save or the filesystem calls. Practices are mostly
 * compared through practice_to_json, which covers the saved fields in one comparison. The main
 * rules are that a refused load changes nothing in the practice it was given, a wrong field does
 * not by itself refuse a save, and a failed save leaves the previous file as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/json_full.h"

#include "game/practice.h"
#include "platform/core/user_files.h"
#include "scripted_random.h"

namespace {

// Lists the keys in the order the object holds them. The expected lists are not alphabetical, so
// the tests also rely on Json keeping its keys in file order.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Opened in binary mode so the bytes are compared as stored. A file that cannot be opened gives an
// empty text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SaveFile : public UserDirTest {
 protected:
  // Puts any text in the save's place, going around save_game and its checks. A failed ASSERT
  // leaves this helper but does not end the calling test.
  void write_save(const std::string& text) {
    ASSERT_EQ(files->write("user://ravelmoor_save.json", text), Error::ok);
  }
};

TEST_F(SaveFile, RoundTripKeepsEveryFieldInFileOrder) {
  ScriptedRandom random;
  Practice p = new_practice(random);
  // Starting a practice writes nothing by itself; the file appears with the first save.
  EXPECT_FALSE(save_file_exists(*files));
  // Sets up three kinds of patient for the key checks below: patient 0 gains a treatment history,
  // patient 3 gets burned bedding, and patient 1 has neither optional field.
  ASSERT_TRUE(treat_patient(p, 0, "Black Swell", "Willow Tonic", random).changed);
  p.patients[3].alive = false;
  // Enough for the burning, which costs 4 crowns, and unlike the starting 28, so the saved amount
  // is not a default.
  p.state.coins = 10;
  ASSERT_TRUE(burn_bedding(p, 3).changed);
  // One fractional and one whole coordinate: the whole one must still be written as a
  // floating-point number.
  p.state.doctor_position = {700.25, 512.0};
  ASSERT_EQ(save_game(*files, p), Error::ok);
  EXPECT_TRUE(save_file_exists(*files));
  // The save goes through a temporary file that is renamed into place, so none may be left behind.
  EXPECT_FALSE(std::filesystem::exists(_dir / "ravelmoor_save.json.tmp"));

  std::string text = read_text(save_path());
  EXPECT_EQ(text.find('\n'), std::string::npos);  // compact
  auto record = parse_json_object(text);
  ASSERT_TRUE(record);
  EXPECT_EQ(keys_of(*record), (std::vector<std::string>{
                                  "version", "day", "coins", "infection", "population",
                                  "reputation", "patients_saved", "patients_lost", "research",
                                  "home", "history", "tutorial_intro_seen", "tutorial_patient_seen",
                                  "tutorial_complete", "doctor_position", "patients"}));
  EXPECT_EQ(keys_of((*record)["research"]),
            (std::vector<std::string>{"lens", "remedies", "cleanliness", "ledger"}));
  EXPECT_EQ(keys_of((*record)["home"]), (std::vector<std::string>{"candles", "cabinet"}));
  const Json& patients = (*record)["patients"];
  ASSERT_EQ(patients.size(), 4u);
  std::vector<std::string> patient_keys = {
      "slot",           "name",           "house",         "portrait",
      "occupation",     "condition",      "severity",      "days_sick",
      "symptoms",       "resolved_today", "pending_delta", "pending_infection",
      "pending_result", "diagnosis",      "treatment",     "alive",
      "recovered",      "recovered_day",  "dead_day",      "fee",
      "balance_due",    "paid_today",     "tutorial_case", "last_outcome"};
  EXPECT_EQ(keys_of(patients[1]), patient_keys);  // the optional keys only once set
  patient_keys.push_back("treatment_history");
  EXPECT_EQ(keys_of(patients[0]), patient_keys);
  // Patient 3 was never treated, so its last key is bedding_burned in place of treatment_history,
  // not after it.
  patient_keys.back() = "bedding_burned";
  EXPECT_EQ(keys_of(patients[3]), patient_keys);
  EXPECT_EQ((*record)["doctor_position"], Json::array({700.25, 512.0}));
  EXPECT_TRUE((*record)["doctor_position"][1].is_number_float());

  Practice loaded;
  ASSERT_TRUE(load_game(*files, loaded));
  EXPECT_TRUE(loaded.active);
  EXPECT_EQ(practice_to_json(loaded), practice_to_json(p));
  // Comparing texts also catches a change in how a value is written, such as 512.0 coming back as
  // 512.
  EXPECT_EQ(json_text(practice_to_json(loaded)), text);
}

TEST_F(SaveFile, OlderSaveIsRepairedAndItsOwnKeysCarriedAlong) {
  // SetUp has removed the folder and copy_file does not create one, so it has to be made first.
  std::filesystem::create_directories(_dir);
  std::filesystem::copy_file(
      std::filesystem::path(RAVELMOOR_SOURCE_DIR) / "tests/fixtures/game/older_save.json",
      save_path());
  Practice p;
  ASSERT_TRUE(load_game(*files, p));
  const PracticeState& s = p.state;
  // Loading keeps the version stored in the save instead of raising it to the 0.1.6 of a new
  // practice.
  EXPECT_EQ(s.version, "0.1.2");
  EXPECT_EQ(s.day, 4);  // stored as 4.0
  EXPECT_EQ(s.research.lens + s.research.remedies + s.research.cleanliness + s.research.ledger, 0);
  EXPECT_EQ(s.home.candles + s.home.cabinet, 0);
  // After the repair the tutorial counts as finished: the three flags are true and no patient
  // remains a guided case.
  EXPECT_TRUE(s.tutorial_intro_seen && s.tutorial_patient_seen && s.tutorial_complete);
  // The same starting point that a new practice uses.
  EXPECT_EQ(s.doctor_position, (std::array<double, 2>{560.0, 604.0}));
  for (const auto& pt : p.patients) EXPECT_FALSE(pt.tutorial_case);
  EXPECT_EQ(p.patients[1].balance_due, 2);
  EXPECT_EQ(p.patients[1].treatment_history->front(), "Day 2: Ash Lung • Steam Tent");

  ASSERT_EQ(save_game(*files, p), Error::ok);
  auto record = parse_json_object(read_text(save_path()));
  ASSERT_TRUE(record);
  EXPECT_EQ(json_string(*record, "weather"), "fog");
  std::vector<std::string> keys = keys_of(*record);
  // Unknown keys are written just ahead of the patients, so patients stays the last key of the
  // record.
  EXPECT_EQ(keys.back(), "patients");
  EXPECT_EQ(keys[keys.size() - 2], "weather");
  EXPECT_EQ((*record)["day"], 4);
  // A value comparison may treat 4 and 4.0 as equal, so the type is checked as well: the stored
  // 4.0 is written back as an integer.
  EXPECT_TRUE((*record)["day"].is_number_integer());
}

TEST_F(SaveFile, StoredPositionIsRestoredOnlyWhenItHoldsTwoNumbers) {
  ScriptedRandom random;
  Json record = practice_to_json(new_practice(random));
  // Whole and fractional numbers are both accepted and a third entry is ignored. A list that is
  // too short, a text among the numbers or a value that is no list gives the default position.
  const std::pair<Json, std::array<double, 2>> cases[] = {
      {Json::array({12.5, 640}), {12.5, 640.0}},
      {Json::array({100, 501, 7}), {100.0, 501.0}},
      {Json::array({1}), {560.0, 604.0}},
      {Json::array({"1", 2}), {560.0, 604.0}},
      {Json("here"), {560.0, 604.0}},
  };
  for (const auto& [position, expected] : cases) {
    record["doctor_position"] = position;
    Practice p;
    // A bad position does not refuse the save; the load succeeds and falls back for that one
    // field.
    ASSERT_TRUE(practice_from_json(record, p));
    EXPECT_EQ(p.state.doctor_position, expected) << position.dump();
  }
}

TEST_F(SaveFile, FailedLoadsLeaveThePracticeUntouched) {
  ScriptedRandom random;
  Practice current = new_practice(random);
  // Makes the practice differ from a new one, so a failed load that reset it would be noticed.
  current.state.coins = 77;
  Json good = practice_to_json(current);
  Practice p = current;
  EXPECT_FALSE(load_game(*files, p));  // no file

  Json three = good;
  three["patients"].erase(3);
  Json five = good;
  // Repeats a valid patient, so the count is the only thing wrong with this record.
  five["patients"].push_back(good["patients"][0]);
  Json not_objects = good;
  not_objects["patients"][2] = 5;
  Json no_patients = good;
  no_patients.erase("patients");
  // The refused texts fall into three groups: no complete JSON, JSON whose top level is no object,
  // and objects whose patients are not a list of exactly four records. The patients object has
  // four entries, so its size alone would pass. The deep text has balanced brackets, and the load
  // has to refuse it without exhausting the stack.
  const std::pair<const char*, std::string> refused[] = {
      {"empty", ""},
      {"garbage", "ravelmoor"},
      {"cut short", json_text(good).substr(0, 300)},
      {"array", "[1,2,3,4]"},
      {"null", "null"},
      {"number", "28"},
      {"no patients", json_text(no_patients)},
      {"three patients", json_text(three)},
      {"five patients", json_text(five)},
      {"patients object", R"({"day":1,"patients":{"0":{},"1":{},"2":{},"3":{}}})"},
      {"patients text", R"({"day":1,"patients":"four"})"},
      {"patients null", R"({"day":1,"patients":null})"},
      {"a patient that is not a record", json_text(not_objects)},
      {"too deep", std::string(5000, '[') + std::string(5000, ']')},
  };
  for (const auto& [what, text] : refused) {
    write_save(text);
    // Existence says nothing about content: even an empty file counts as a save that is there.
    EXPECT_TRUE(save_file_exists(*files)) << what;
    EXPECT_FALSE(load_game(*files, p)) << what;
    // The same practice goes through the whole loop, so anything a refused load left in it would
    // show here.
    EXPECT_EQ(practice_to_json(p), good) << what;
  }
}

// Shapes of wrong-typed saves that load: each must then survive every rule without crashing, and
// the rules keep their bounds.
TEST_F(SaveFile, WrongTypesLoadAndTheRulesStillWork) {
  ScriptedRandom random;
  Json good = practice_to_json(new_practice(random));
  // Changes a fresh copy each time, so one shape never carries over into the next.
  auto with = [&](auto change) {
    Json r = good;
    change(r);
    return json_text(r);
  };
  // Each shape has a list of four patient records, which is what a load insists on; the fields
  // inside may be missing, null or of the wrong type.
  const std::pair<const char*, std::string> shapes[] = {
      {"four empty patients", R"({"patients":[{},{},{},{}]})"},
      {"nulls everywhere", R"({"day":null,"coins":null,"research":null,"home":null,"history":null,
        "doctor_position":null,"patients":[{"name":null,"severity":null,"symptoms":null,
        "alive":null,"treatment_history":null,"bedding_burned":null},{},{},{}]})"},
      {"strings for numbers", with([](Json& r) {
         r["coins"] = "28";
         r["infection"] = "high";
         r["patients"][1]["severity"] = "5";
         r["patients"][1]["fee"] = "13";
       })},
      {"objects for lists", with([](Json& r) {
         r["history"] = Json::object({{"a", 1}});
         r["patients"][0]["symptoms"] = Json::object({{"x", "y"}});
         r["patients"][1]["treatment_history"] = Json::object();
       })},
      {"lists for records", with([](Json& r) {
         r["research"] = Json::array({1, 2, 3, 4});
         r["home"] = "installed";
       })},
      {"mixed list entries", with([](Json& r) {
         r["history"] = Json::array({1, "line", nullptr});
         r["patients"][2]["symptoms"] = Json::array({nullptr, 3, "cough"});
       })},
      {"huge and negative numbers", with([](Json& r) {
         // This and the next values lie outside what a 64-bit signed integer can hold. Converting
         // such a double straight to an integer is undefined in C++, so the loader has to deal
         // with the range first.
         r["coins"] = 9.9e300;
         r["infection"] = -1e300;
         r["population"] = 18446744073709551615u;
         r["research"]["remedies"] = 9223372036854775807;
         // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit
         // literal, so the minimum cannot be spelled directly.
         r["research"]["cleanliness"] = -9223372036854775807 - 1;
         r["research"]["ledger"] = 1e30;
         r["research"]["lens"] = -4;
         // Fee and balance both sit at the 64-bit maximum, so adding them unchecked would
         // overflow.
         r["patients"][1]["fee"] = 9223372036854775807;
         r["patients"][1]["balance_due"] = 9223372036854775807;
         r["patients"][2]["severity"] = -9223372036854775807 - 1;
         // Recovered and dead at once, a combination the status texts and the night must cope
         // with.
         r["patients"][3]["recovered"] = true;
         r["patients"][3]["alive"] = false;
       })},
      {"unknown illness and odd texts", with([](Json& r) {
         r["patients"][1]["condition"] = "Moon Pox";
         r["patients"][2]["condition"] = 4;
         r["patients"][0]["name"] = Json::array();
       })},
  };
  for (const auto& [what, text] : shapes) {
    SCOPED_TRACE(what);
    write_save(text);
    Practice p;
    ASSERT_TRUE(load_game(*files, p));
    ASSERT_EQ(p.patients.size(), 4u);
    // A fixed seed makes a failing shape repeatable.
    SeededRandom rng(3);
    // Three days, so whatever one night makes of the odd values becomes the input of the next.
    for (int day = 0; day < 3; ++day) {
      for (int64_t i = 0; i < 4; ++i) {
        const Patient& pt = p.patients[static_cast<std::size_t>(i)];
        // The results of these calls are dropped on purpose; the point is that they return at all
        // for such a patient.
        patient_status(pt);
        patient_status_short(pt);
        visible_symptoms(p, pt);
        lens_clue(p, pt);
        // Houses 0 and 2 get Warm Broth and houses 1 and 3 Leeches, so both a fitting remedy and
        // the harmful one meet the odd values. Dead or recovered patients are simply refused.
        treat_patient(p, i, "Red Flux", i % 2 ? "Leeches" : "Warm Broth", rng);
        burn_bedding(p, i);
      }
      // The price is asked for at the current level, so damaged research levels pass through the
      // price calculation too.
      for (const auto& u : UPGRADES) buy_upgrade(p, u.key, upgrade_price(p.state, u.key));
      buy_home_item(p, "candles", 12);
      NightReport report = advance_day(p, rng);
      EXPECT_TRUE(report.resolved);
      // Infection must stay within 0 to 100 and population must not go negative, even from a start
      // such as -1e300.
      EXPECT_GE(p.state.infection, 0);
      EXPECT_LE(p.state.infection, 100);
      EXPECT_GE(p.state.population, 0);
      report_change_text(p.state, report.infection_shift);
      is_game_over(p);
    }
    ASSERT_EQ(save_game(*files, p), Error::ok);
    Practice again;
    ASSERT_TRUE(load_game(*files, again));
    // A practice that has been loaded and played must survive another save and load unchanged; a
    // value repaired differently the second time would fail here.
    EXPECT_EQ(practice_to_json(again), practice_to_json(p));
  }
}

// A save that is no regular file, or far longer than any ledger, is unreadable at once: a FIFO
// never holds the read and /dev/zero is not read without end. A new practice then replaces it.
TEST_F(SaveFile, OnlyARegularSaveWithinTheLimitIsRead) {
  ScriptedRandom random;
  Practice saved = new_practice(random);
  // Day 6 tells a loaded save from a new practice, which starts on day 1.
  saved.state.day = 6;
  std::string good = json_text(practice_to_json(saved));
  const auto limit = static_cast<std::size_t>(MAX_SAVE_BYTES);
  // A whole ledger padded with white space: valid JSON, so only the limit refuses it.
  std::string oversized = good + std::string(limit + 1 - good.size(), ' ');
  // Exactly the limit, while the text above is one byte longer. Both paddings need the ledger
  // itself to be shorter than the limit, or the unsigned subtraction would wrap around.
  std::string at_limit = good + std::string(limit - good.size(), ' ');

  const char* cases[] = {"fifo", "symlink to /dev/zero", "oversized"};
  for (const char* what : cases) {
    SCOPED_TRACE(what);
    // Clears what the previous case left. A symbolic link is removed itself, its target is not
    // touched.
    std::filesystem::remove_all(_dir);
    std::filesystem::create_directories(_dir);
    if (std::string(what) == "fifo") {
      // Opening a FIFO for reading normally waits for a writer, and there is none here, so a load
      // that simply opened the file would hang the test.
      ASSERT_EQ(::mkfifo(save_path().c_str(), 0600), 0);
    } else if (std::string(what) == "oversized") {
      write_save(oversized);
    } else {
      std::filesystem::create_symlink("/dev/zero", save_path());
    }
    EXPECT_TRUE(save_file_exists(*files));
    Practice p;
    EXPECT_FALSE(load_game(*files, p));
    EXPECT_FALSE(p.active);
    // False means nothing was restored, yet the practice is now a new one, as the day shows.
    EXPECT_FALSE(continue_game(*files, p, random));
    EXPECT_EQ(p.state.day, 1);
    ASSERT_EQ(save_game(*files, p), Error::ok);  // the new practice takes the file's place
    // symlink_status looks at the entry itself, so a save written through the link instead of
    // replacing it would fail here.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(save_path())));
    Practice again;
    EXPECT_TRUE(load_game(*files, again));
  }
  write_save(at_limit);
  Practice p;
  ASSERT_TRUE(load_game(*files, p));
  // The stored day comes back, so a file of exactly the limit is still read.
  EXPECT_EQ(p.state.day, 6);
}

TEST_F(SaveFile, ContinueRestoresOrBeginsANewPractice) {
  ScriptedRandom random;
  Practice p;
  // Broken text has to lead to a new, active practice rather than an error, with false as the sign
  // that nothing was restored.
  write_save("{not json");
  EXPECT_FALSE(continue_game(*files, p, random));
  EXPECT_TRUE(p.active);
  EXPECT_EQ(p.state.day, 1);
  EXPECT_EQ(p.patients[0].name, "Mara Bell");
  p.state.day = 9;
  ASSERT_EQ(save_game(*files, p), Error::ok);
  Practice restored;
  EXPECT_TRUE(continue_game(*files, restored, random));
  EXPECT_EQ(restored.state.day, 9);
}

TEST_F(SaveFile, NothingWrittenWithoutAPracticeAndAFailedSaveKeepsTheOldFile) {
  Practice none;
  // Saving an inactive practice reports success but creates no file, so callers need not check for
  // a practice first.
  EXPECT_EQ(save_game(*files, none), Error::ok);
  EXPECT_FALSE(save_file_exists(*files));

  ScriptedRandom random;
  Practice p = new_practice(random);
  ASSERT_EQ(save_game(*files, p), Error::ok);
  std::string before = read_text(save_path());
  // The temporary file's place is taken, so the write fails before the rename.
  std::filesystem::create_directories(_dir / "ravelmoor_save.json.tmp" / "keep");
  // The directory now at the temporary name has a child, so it cannot be opened as a file or
  // removed like an empty directory.
  p.state.coins = 500;
  EXPECT_NE(save_game(*files, p), Error::ok);
  EXPECT_EQ(read_text(save_path()), before);
  // A failed save does not roll back the practice in memory; the new amount is still there for a
  // later attempt.
  EXPECT_EQ(p.state.coins, 500);
}

}  // namespace

namespace {

// A whole ledger carrying `extra` keys of its own that the game does not know.
std::string ledger_with_extra_keys(int extra) {
  ScriptedRandom random;
  Json record = practice_to_json(new_practice(random));
  // Each value repeats the number in its key, so the last pair can be searched for as text
  // afterwards.
  for (int i = 0; i < extra; ++i) record["extra_" + std::to_string(i)] = i;
  return json_text(record);
}

}  // namespace

// Keys a ledger carries along cost linear time to load: a ledger with 54,000 of them loads
// about as fast as 100 ledgers with 540 each, where a quadratic cost would make it about a
// hundred times slower. They are written back too.
TEST_F(SaveFile, ManyUnknownKeysLoadInLinearTimeAndAreKept) {
  // LARGE / SMALL is 100, so both timings cover 54,000 unknown keys in total and differ only in
  // how many share one ledger.
  constexpr int LARGE = 54000, SMALL = 540;
  // Writes the file before the clock starts, so only loading is measured, each time into a fresh
  // practice.
  auto load = [&](const std::string& text, int times) {
    write_save(text);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < times; ++i) {
      Practice p;
      EXPECT_TRUE(load_game(*files, p));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double small = load(ledger_with_extra_keys(SMALL), LARGE / SMALL);
  // Has to come after the small run: its file stays in place and is loaded and saved again below.
  double large = load(ledger_with_extra_keys(LARGE), 1);
  // The factor 10 sits between the two outcomes. Linear loading gives a ratio near 1, while
  // quadratic loading gives 54000² / (100 × 540²) = 100, which leaves room for timing noise.
  EXPECT_LT(large, 10 * small) << "large " << large << " s, small x100 " << small << " s";
  Practice kept;
  ASSERT_TRUE(load_game(*files, kept));
  ASSERT_EQ(save_game(*files, kept), Error::ok);
  EXPECT_NE(read_text(save_path()).find("\"extra_53999\":53999"), std::string::npos);
}
