#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/practice_state.h"
#include "platform/core/json.h"

class RandomSource;

// The rules of a house call and of the two shops. Each act works on the records and returns
// what the screen has to do next; nothing is drawn or saved here.

// Where this player stands while an online room is active.
enum class PlayRole { offline, host, guest };

// An action record a guest sends to the host instead of acting itself.
struct GuestAction {
  std::string kind;  // "treat", "bedding", "upgrade" or "home"
  int64_t patient = -1;
  std::string diagnosis;
  std::string treatment;
  int64_t day = 0;
  std::string key;
};
// The record as sent: "treat" {kind, patient, diagnosis, treatment, day}, "bedding" {kind,
// patient, day}, "upgrade" and "home" {kind, key}.
Json action_record(const GuestAction& action);

struct ActResult {
  bool changed = false;             // the records changed: save them, then redraw
  std::string notice;               // a refusal to show as a notice ("" for none)
  std::optional<GuestAction> send;  // a guest's act: send this, the records are untouched
};

// A case is open when the patient is alive, not recovered and not treated today.
bool is_open_case(const Patient& patient);
int64_t unresolved_count(const Practice& practice);

// Examination: the first 3 + lens symptoms of the patient's own list (never more than it holds),
// and the condition's clue when the lens level is above 0 ("" otherwise or for an unknown
// illness). The screen shows the clue as "Doctor's lens: " + clue.
std::vector<std::string> visible_symptoms(const Practice& practice, const Patient& patient);
std::string lens_clue(const Practice& practice, const Patient& patient);
// The symptoms joined by " • ".
std::string join_symptoms(const std::vector<std::string>& symptoms);

// Signs a visit of patient `index` with the player's choices: records the outcome for the night,
// applies the reputation change, charges the fee (one unit() draw) and writes the journal.
// Index outside the list: nothing. Guest: sends "treat". Closed case: nothing (the screen
// redraws). A missing choice: the notice "Choose both a diagnosis and a treatment before signing
// the visit.".
ActResult treat_patient(Practice& practice, int64_t index, std::string_view diagnosis,
                        std::string_view treatment, RandomSource& random,
                        PlayRole role = PlayRole::offline);

// Burns the body and bedding of dead patient `index` (-1 when none is open) for 4 crowns,
// lowering infection by 3 + cleanliness, not below 0. Guest: sends "bedding".
ActResult burn_bedding(Practice& practice, int64_t index, PlayRole role = PlayRole::offline);

// "Mild", "Sick", "Critical" or "Dying".
std::string severity_text(int64_t severity);
// The street prompt's status ("Deceased • room remains contaminated", ...).
std::string patient_status(const Patient& patient);
// The house badge's status ("DECEASED", "SICK • NEEDS VISIT", ...).
std::string patient_status_short(const Patient& patient);

// Laboratory: the current level of a research key (0 for an unknown key), the price of its next
// level (base + level × floor(base × 0.75); 0 for an unknown key), and buying that level at
// `cost`. Guest: sends "upgrade".
int64_t research_level(const PracticeState& state, std::string_view key);
int64_t upgrade_price(const PracticeState& state, std::string_view key);
ActResult buy_upgrade(Practice& practice, std::string_view key, int64_t cost,
                      PlayRole role = PlayRole::offline);

// Home: whether an item is installed, and buying it at `cost` once. Guest: sends "home".
bool home_item_installed(const PracticeState& state, std::string_view key);
ActResult buy_home_item(Practice& practice, std::string_view key, int64_t cost,
                        PlayRole role = PlayRole::offline);

// Starts a new practice in `practice`; a guest is refused with a notice instead.
ActResult new_game(Practice& practice, RandomSource& random, PlayRole role = PlayRole::offline);

// The notice after "SAVE LEDGER".
std::string save_ledger_notice(PlayRole role);
