/*
 * Creates the records of a practice, converts them to and from JSON, and supplies the saturating
 * arithmetic used on their numbers. A new practice is a fresh state plus four patients in house
 * order, the first one scripted for the tutorial. On loading, fields that the key lists do not
 * name are set aside in `extra`, and on saving they are added back, so data this code does not
 * know survives a round trip. A new saved field therefore has to be added in three places: the
 * writer, the reader and the key list.
 */
#include "game/practice_state.h"

#include <cmath>
#include <limits>

#include "platform/core/json_full.h"

#include "game/practice_tables.h"
#include "game/random_source.h"
#include "platform/core/build_environment.h"

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Must name every field that state_to_json writes. A field left out would be taken for an unknown
// one and carried along in `extra` as well.
constexpr std::string_view STATE_KEYS[] = {"version",
                                           "day",
                                           "coins",
                                           "infection",
                                           "population",
                                           "reputation",
                                           "patients_saved",
                                           "patients_lost",
                                           "research",
                                           "home",
                                           "history",
                                           "tutorial_intro_seen",
                                           "tutorial_patient_seen",
                                           "tutorial_complete",
                                           "doctor_position"};

// This list includes the two optional fields. A value of the wrong type in one of them is thus
// dropped on load, and does not return through `extra` at the next save.
constexpr std::string_view PATIENT_KEYS[] = {"slot",
                                             "name",
                                             "house",
                                             "portrait",
                                             "occupation",
                                             "condition",
                                             "severity",
                                             "days_sick",
                                             "symptoms",
                                             "resolved_today",
                                             "pending_delta",
                                             "pending_infection",
                                             "pending_result",
                                             "diagnosis",
                                             "treatment",
                                             "alive",
                                             "recovered",
                                             "recovered_day",
                                             "dead_day",
                                             "fee",
                                             "balance_due",
                                             "paid_today",
                                             "tutorial_case",
                                             "last_outcome",
                                             "treatment_history",
                                             "bedding_burned"};

template <std::size_t N>
bool named(const std::string_view (&keys)[N], std::string_view key) {
  for (auto k : keys) {
    if (k == key) return true;
  }
  return false;
}

// Gives null when the record is not an object or has nothing unknown, so ordinary records carry no
// extra object. The result is const and shared, so copies of a record can point to the same one.
template <std::size_t N>
std::shared_ptr<const Json> unnamed_keys(const Json& record, const std::string_view (&keys)[N]) {
  if (!record.is_object()) return nullptr;
  Json extra = Json::object();
  for (auto it = record.begin(); it != record.end(); ++it) {
    if (!named(keys, it.key())) extra[it.key()] = it.value();
  }
  if (extra.empty()) return nullptr;
  return std::make_shared<const Json>(std::move(extra));
}

void append_extra(Json& out, const std::shared_ptr<const Json>& extra) {
  if (!extra || !extra->is_object()) return;
  for (auto it = extra->begin(); it != extra->end(); ++it) {
    // Fields already written win. Without this test an old value kept from the load could replace
    // the current one.
    if (!out.contains(it.key())) out[it.key()] = it.value();
  }
}

// The texts of a list; entries of other types are skipped.
std::vector<std::string> texts(const Json& record, std::string_view key) {
  std::vector<std::string> out;
  Json list = json_array(record, key);
  for (const auto& entry : list) {
    if (entry.is_string()) out.push_back(entry.get<std::string>());
  }
  return out;
}

Json text_list(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& s : items) out.push_back(s);
  return out;
}

// The position is taken whole or not at all: a missing list, fewer than two entries, or one
// coordinate that is not a finite number gives the start position for both. Entries after the
// second are ignored.
std::array<double, 2> position_from(const Json& record) {
  std::array<double, 2> start{DOCTOR_START_X, DOCTOR_START_Y};
  if (!record.is_object()) return start;
  auto it = record.find("doctor_position");
  // The length is checked before the entries are read, because indexing a const array past its end
  // is undefined.
  if (it == record.end() || !it->is_array() || it->size() < 2) return start;
  const Json& x = (*it)[0];
  const Json& y = (*it)[1];
  if (!x.is_number() || !y.is_number()) return start;
  double xv = x.get<double>();
  double yv = y.get<double>();
  if (!std::isfinite(xv) || !std::isfinite(yv)) return start;
  return {xv, yv};
}

}  // namespace

// A sum can overflow only when both numbers have the same sign, so the sign of `b` alone tells
// which limit was passed.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

// Subtracting a negative number can only overflow upward, and subtracting a positive one only
// downward: kMax - (-1) stays at kMax.
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}

// The true product is negative exactly when the signs differ, and that picks the limit. Zero needs
// no case, as it cannot overflow.
int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kMin : kMax;
  return r;
}

// Sets only the starting values that matter here; the other fields keep the defaults of
// PracticeState.
PracticeState new_practice_state() {
  PracticeState s;
  // A new practice carries the version of the running build, while a loaded one keeps the version
  // text from its save.
  s.version = std::string(BuildEnvironment::RELEASE_VERSION);
  s.day = 1;
  s.coins = 28;
  s.infection = 18;
  s.population = 48;
  s.history.emplace_back(FIRST_HISTORY_LINE);
  return s;
}

Patient make_patient(int64_t slot, RandomSource& random, int64_t condition_offset) {
  // The remainder of a negative number is negative in C++, so it is shifted and reduced again:
  // slot -1 gives 3 and slot 5 gives 1. The result is always a valid house from 0 to 3.
  int64_t house = ((slot % 4) + 4) % 4;
  const PatientTemplate& t = PATIENT_TEMPLATES[static_cast<std::size_t>(house)];
  // An offset of 0 or more fixes the condition, wrapped to six, so 7 picks entry 1. A negative
  // offset draws one, which uses up one more random number.
  int64_t position = condition_offset >= 0 ? condition_offset : random.range(0, 5);
  const Condition& c = CONDITIONS[static_cast<std::size_t>(position % 6)];

  Patient p;
  p.slot = house;
  p.name = t.name;
  p.house = t.house;
  p.portrait = t.portrait;
  p.occupation = t.occupation;
  p.condition = c.name;
  for (auto s : c.symptoms) p.symptoms.emplace_back(s);
  // visible_symptoms shows the list from the front, so this order decides which symptoms can be
  // seen at a low lens level. The draws here and below run in a fixed order; moving one changes
  // the patients a given seed produces.
  random.shuffle(p.symptoms);
  p.severity = random.range(2, 4);
  p.days_sick = 1;
  p.alive = true;
  p.fee = random.range(12, 24);
  p.last_outcome = "Awaiting examination";
  return p;
}

// Starts from an ordinary patient of house 0 and overwrites the random parts, so those draws are
// still made and count toward later results.
Patient make_tutorial_patient(RandomSource& random) {
  Patient p = make_patient(0, random, 0);
  // The name has to match the conditions table, where the diagnosis rules and the lens clue look
  // it up.
  p.condition = "Black Swell";
  p.severity = 2;
  // The order is fixed, not shuffled: without a lens the first three are shown, and "deep fatigue"
  // appears from lens level 1.
  p.symptoms = {"hot skin", "painful neck swelling", "dry mouth", "deep fatigue"};
  p.fee = 14;
  p.tutorial_case = true;
  p.last_outcome = "Your first guided patient is waiting for examination.";
  return p;
}

Practice new_practice(RandomSource& random) {
  Practice practice;
  practice.active = true;
  practice.state = new_practice_state();
  practice.patients.push_back(make_tutorial_patient(random));
  // The house number also serves as the condition offset, so houses 1 to 3 open with conditions 1
  // to 3 of the table and no draw is spent on the choice. The order of the list matters, since
  // acts address patients by index.
  for (int64_t house = 1; house < 4; ++house) {
    practice.patients.push_back(make_patient(house, random, house));
  }
  return practice;
}

Json state_to_json(const PracticeState& s) {
  Json out = Json::object();
  out["version"] = s.version;
  out["day"] = s.day;
  out["coins"] = s.coins;
  out["infection"] = s.infection;
  out["population"] = s.population;
  out["reputation"] = s.reputation;
  out["patients_saved"] = s.patients_saved;
  out["patients_lost"] = s.patients_lost;
  out["research"] = Json{{"lens", s.research.lens},
                         {"remedies", s.research.remedies},
                         {"cleanliness", s.research.cleanliness},
                         {"ledger", s.research.ledger}};
  out["home"] = Json{{"candles", s.home.candles}, {"cabinet", s.home.cabinet}};
  out["history"] = text_list(s.history);
  out["tutorial_intro_seen"] = s.tutorial_intro_seen;
  out["tutorial_patient_seen"] = s.tutorial_patient_seen;
  out["tutorial_complete"] = s.tutorial_complete;
  out["doctor_position"] = Json::array({s.doctor_position[0], s.doctor_position[1]});
  // Comes last, so the kept fields only fill gaps and the current values stay in place.
  append_extra(out, s.extra);
  return out;
}

PracticeState state_from_json(const Json& r) {
  PracticeState s;
  s.version = json_string(r, "version");
  s.day = json_int(r, "day");
  s.coins = json_int(r, "coins");
  s.infection = json_int(r, "infection");
  s.population = json_int(r, "population");
  s.reputation = json_int(r, "reputation");
  s.patients_saved = json_int(r, "patients_saved");
  s.patients_lost = json_int(r, "patients_lost");
  Json research = json_object(r, "research");
  // The values are assigned by position, so they must follow the order in which Research declares
  // its fields; a swap would compile and exchange two levels.
  s.research = {json_int(research, "lens"), json_int(research, "remedies"),
                json_int(research, "cleanliness"), json_int(research, "ledger")};
  Json home = json_object(r, "home");
  s.home = {json_int(home, "candles"), json_int(home, "cabinet")};
  s.history = texts(r, "history");
  // A save from before the tutorial existed never shows it.
  s.tutorial_intro_seen =
      json_has(r, "tutorial_intro_seen") ? json_bool(r, "tutorial_intro_seen") : true;
  s.tutorial_patient_seen =
      json_has(r, "tutorial_patient_seen") ? json_bool(r, "tutorial_patient_seen") : true;
  s.tutorial_complete = json_has(r, "tutorial_complete") ? json_bool(r, "tutorial_complete") : true;
  s.doctor_position = position_from(r);
  s.extra = unnamed_keys(r, STATE_KEYS);
  return s;
}

Json patient_to_json(const Patient& p) {
  Json out = Json::object();
  out["slot"] = p.slot;
  out["name"] = p.name;
  out["house"] = p.house;
  out["portrait"] = p.portrait;
  out["occupation"] = p.occupation;
  out["condition"] = p.condition;
  out["severity"] = p.severity;
  out["days_sick"] = p.days_sick;
  out["symptoms"] = text_list(p.symptoms);
  out["resolved_today"] = p.resolved_today;
  out["pending_delta"] = p.pending_delta;
  out["pending_infection"] = p.pending_infection;
  out["pending_result"] = p.pending_result;
  out["diagnosis"] = p.diagnosis;
  out["treatment"] = p.treatment;
  out["alive"] = p.alive;
  out["recovered"] = p.recovered;
  out["recovered_day"] = p.recovered_day;
  out["dead_day"] = p.dead_day;
  out["fee"] = p.fee;
  out["balance_due"] = p.balance_due;
  out["paid_today"] = p.paid_today;
  out["tutorial_case"] = p.tutorial_case;
  out["last_outcome"] = p.last_outcome;
  // Optional fields are written only when set. A patient never visited gets no journal key, and
  // loading then leaves the field unset again.
  if (p.treatment_history) out["treatment_history"] = text_list(*p.treatment_history);
  if (p.bedding_burned) out["bedding_burned"] = *p.bedding_burned;
  append_extra(out, p.extra);
  return out;
}

Patient patient_from_json(const Json& r) {
  Patient p;
  p.slot = json_int(r, "slot");
  p.name = json_string(r, "name");
  p.house = json_string(r, "house");
  p.portrait = json_string(r, "portrait");
  p.occupation = json_string(r, "occupation");
  p.condition = json_string(r, "condition");
  p.severity = json_int(r, "severity");
  p.days_sick = json_int(r, "days_sick");
  p.symptoms = texts(r, "symptoms");
  p.resolved_today = json_bool(r, "resolved_today");
  p.pending_delta = json_int(r, "pending_delta");
  p.pending_infection = json_int(r, "pending_infection");
  p.pending_result = json_string(r, "pending_result");
  p.diagnosis = json_string(r, "diagnosis");
  p.treatment = json_string(r, "treatment");
  p.alive = json_bool(r, "alive");
  p.recovered = json_bool(r, "recovered");
  p.recovered_day = json_int(r, "recovered_day");
  p.dead_day = json_int(r, "dead_day");
  p.fee = json_int(r, "fee");
  p.balance_due = json_int(r, "balance_due");
  p.paid_today = json_int(r, "paid_today");
  p.tutorial_case = json_bool(r, "tutorial_case");
  p.last_outcome = json_string(r, "last_outcome");
  if (r.is_object()) {
    // A missing or mistyped journal leaves the field unset, while an empty array gives a journal
    // that exists but has no entries.
    auto history = r.find("treatment_history");
    if (history != r.end() && history->is_array())
      p.treatment_history = texts(r, "treatment_history");
    auto burned = r.find("bedding_burned");
    // Only a true boolean type is accepted. With a number here the flag stays unset, and
    // burn_bedding reads that as not burned.
    if (burned != r.end() && burned->is_boolean()) p.bedding_burned = burned->get<bool>();
  }
  p.extra = unnamed_keys(r, PATIENT_KEYS);
  return p;
}
