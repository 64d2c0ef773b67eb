#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"

class RandomSource;

// The practice's records. Counters are whole numbers; arithmetic on them saturates, since a save
// file may hold any number and a wrapped counter would be undefined behaviour.

inline constexpr double DOCTOR_START_X = 560.0;
inline constexpr double DOCTOR_START_Y = 604.0;
inline constexpr std::string_view FIRST_HISTORY_LINE =
    "Day 1: the town council gives you a black coat, a medical bag, and very little confidence.";

struct Research {
  int64_t lens = 0;
  int64_t remedies = 0;
  int64_t cleanliness = 0;
  int64_t ledger = 0;
};

struct HomeItems {
  int64_t candles = 0;
  int64_t cabinet = 0;
};

struct PracticeState {
  std::string version;
  int64_t day = 0;
  int64_t coins = 0;
  int64_t infection = 0;
  int64_t population = 0;
  int64_t reputation = 0;
  int64_t patients_saved = 0;
  int64_t patients_lost = 0;
  Research research;
  HomeItems home;
  std::vector<std::string> history;
  bool tutorial_intro_seen = false;
  bool tutorial_patient_seen = false;
  bool tutorial_complete = false;
  std::array<double, 2> doctor_position{DOCTOR_START_X, DOCTOR_START_Y};
  // Keys of a loaded record that the game does not name, written back as they were.
  std::shared_ptr<const Json> extra;
};

struct Patient {
  int64_t slot = 0;
  std::string name;
  std::string house;
  std::string portrait;
  std::string occupation;
  std::string condition;
  int64_t severity = 0;
  int64_t days_sick = 0;
  std::vector<std::string> symptoms;
  bool resolved_today = false;
  int64_t pending_delta = 0;
  int64_t pending_infection = 0;
  std::string pending_result;
  std::string diagnosis;
  std::string treatment;
  bool alive = false;
  bool recovered = false;
  int64_t recovered_day = 0;
  int64_t dead_day = 0;
  int64_t fee = 0;
  int64_t balance_due = 0;
  int64_t paid_today = 0;
  bool tutorial_case = false;
  std::string last_outcome;
  std::optional<std::vector<std::string>> treatment_history;  // absent until the first visit
  std::optional<bool> bedding_burned;                         // absent until burned
  std::shared_ptr<const Json> extra;
};

// One practice: the state and the four patients in house order. `active` is false while there
// is no practice (at start, after an online room ends).
struct Practice {
  bool active = false;
  PracticeState state;
  std::vector<Patient> patients;
};

// Day-one state of a new practice.
PracticeState new_practice_state();
// A new patient for house `slot` (taken modulo 4). `condition_offset` is a position in
// CONDITIONS (taken modulo 6), or -1 for a random one. Draws, in order: the position (only when
// random), the symptom shuffle, the severity 2..4, the fee 12..24.
Patient make_patient(int64_t slot, RandomSource& random, int64_t condition_offset = -1);
// Mara Bell, the guided Black Swell case.
Patient make_tutorial_patient(RandomSource& random);
// A whole new practice: day-one state, the tutorial patient, then houses 1-3 with the table
// positions 1-3.
Practice new_practice(RandomSource& random);

// Records to and from Json, in the save file's key order. Reading never fails: a named field that
// is missing or of the wrong type takes its zero value (0, "", false, empty list), except the
// repairs of an older save: missing tutorial flags read as true, a missing or unusable
// `doctor_position` as the street start. Unnamed keys are kept in `extra`.
Json state_to_json(const PracticeState& state);
PracticeState state_from_json(const Json& record);
Json patient_to_json(const Patient& patient);
Patient patient_from_json(const Json& record);

// Saturating whole-number arithmetic.
int64_t sat_add(int64_t a, int64_t b);
int64_t sat_sub(int64_t a, int64_t b);
int64_t sat_mul(int64_t a, int64_t b);
