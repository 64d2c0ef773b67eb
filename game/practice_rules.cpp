/*
 * Applies the player's acts to the practice records and answers the screens' questions about them.
 * An act by a guest never touches the records: it comes back as an action to send, or as a refusal
 * for a new game. For the other roles an act checks its target and its cost before the first
 * write, so a refused act leaves everything as it was, and only a completed one sets `changed`. A
 * visit changes coins and reputation at once but parks its effect on severity and infection in the
 * patient's pending fields. Sums on saved numbers go through the saturating helpers, so extreme
 * values stop at the limits and do not wrap.
 */
#include "game/practice_rules.h"

#include <algorithm>

#include "platform/core/json_full.h"

#include "game/practice_tables.h"
#include "game/random_source.h"

namespace {

// Effects never read a negative level: a save may hold one, the shop never makes one.
int64_t level_of(int64_t level) {
  return std::max<int64_t>(level, 0);
}

// The pointer leads into the record passed in, so a caller can read or raise the level through it
// while that record lives. An unknown key gives null, which callers must test.
int64_t* research_slot(Research& r, std::string_view key) {
  if (key == "lens") return &r.lens;
  if (key == "remedies") return &r.remedies;
  if (key == "cleanliness") return &r.cleanliness;
  if (key == "ledger") return &r.ledger;
  return nullptr;
}

int64_t* home_slot(HomeItems& h, std::string_view key) {
  if (key == "candles") return &h.candles;
  if (key == "cabinet") return &h.cabinet;
  return nullptr;
}

bool valid_index(const Practice& practice, int64_t index) {
  return index >= 0 && index < static_cast<int64_t>(practice.patients.size());
}

// Changes, not totals: a negative severity or infection is an improvement, a negative reputation
// is a loss.
struct Outcome {
  int64_t severity;
  int64_t infection;
  int64_t reputation;
  std::string_view text;
};

// Only the case where both choices are right gains from research. With remedies at 2 and
// cleanliness at 1 it gives severity -2 - 2 = -4, infection -1 - 1 = -2 and reputation +1.
Outcome outcome_for(const PracticeState& s, const Patient& p, std::string_view diagnosis,
                    std::string_view treatment) {
  bool right = diagnosis == p.condition;
  bool fits = remedy_fits(p.condition, treatment);
  if (right && fits) {
    return {sat_sub(-2, level_of(s.research.remedies)),
            sat_sub(-1, level_of(s.research.cleanliness)), 1,
            "Your diagnosis and remedy both look promising."};
  }
  if (fits) {
    return {-1, 0, 0, "The remedy may help, but your written diagnosis does not fit the case."};
  }
  if (right) {
    return {1, 1, -1, "You recognized the illness, but the remedy is poorly matched."};
  }
  // With both choices wrong the illness spreads by its own contagion; a condition that is not in
  // the table adds 0.
  const Condition* c = find_condition(p.condition);
  return {2, c ? c->contagion : 0, -2,
          "Neither the diagnosis nor treatment fits the patient's condition."};
}

// Half the fee rounded up, for any sign.
int64_t half_up(int64_t fee) {
  // Division truncates toward zero, so only a positive odd fee needs the extra one: 15 gives 7 + 1
  // = 8, and -3 gives -1. Adding 1 before halving could overflow at the top of the range.
  return fee / 2 + (fee % 2 > 0 ? 1 : 0);
}

}  // namespace

// Each kind carries only its own fields; any kind other than "treat" and "bedding" is written with
// just its key.
Json action_record(const GuestAction& a) {
  Json out = Json::object();
  out["kind"] = a.kind;
  if (a.kind == "treat") {
    out["patient"] = a.patient;
    out["diagnosis"] = a.diagnosis;
    out["treatment"] = a.treatment;
    out["day"] = a.day;
  } else if (a.kind == "bedding") {
    out["patient"] = a.patient;
    out["day"] = a.day;
  } else {
    out["key"] = a.key;
  }
  return out;
}

bool is_open_case(const Patient& p) {
  return p.alive && !p.recovered && !p.resolved_today;
}

int64_t unresolved_count(const Practice& practice) {
  return std::count_if(practice.patients.begin(), practice.patients.end(), is_open_case);
}

std::vector<std::string> visible_symptoms(const Practice& practice, const Patient& patient) {
  // The sum is at least 3 even for a negative saved level, which makes the cast to an unsigned
  // size valid. Lens level 1 shows four symptoms, or two if the patient has only two.
  int64_t shown = sat_add(3, level_of(practice.state.research.lens));
  std::size_t count =
      std::min<std::size_t>(patient.symptoms.size(), static_cast<std::size_t>(shown));
  return {patient.symptoms.begin(), patient.symptoms.begin() + static_cast<std::ptrdiff_t>(count)};
}

std::string lens_clue(const Practice& practice, const Patient& patient) {
  if (practice.state.research.lens <= 0) return "";
  const Condition* c = find_condition(patient.condition);
  return c ? std::string(c->clue) : std::string();
}

std::string join_symptoms(const std::vector<std::string>& symptoms) {
  std::string out;
  for (const auto& s : symptoms) {
    if (!out.empty()) out += " • ";
    out += s;
  }
  return out;
}

ActResult treat_patient(Practice& practice, int64_t index, std::string_view diagnosis,
                        std::string_view treatment, RandomSource& random, PlayRole role) {
  ActResult result;
  // Checked before the role, so a guest never sends a visit for a patient outside the list.
  if (!valid_index(practice, index)) return result;
  PracticeState& s = practice.state;
  if (role == PlayRole::guest) {
    result.send = GuestAction{
        "treat", index, std::string(diagnosis), std::string(treatment), practice.active ? s.day : 0,
        ""};
    return result;
  }
  Patient& p = practice.patients[static_cast<std::size_t>(index)];
  // A patient already treated today stops here, so one day cannot charge the fee twice.
  if (!is_open_case(p)) return result;
  if (diagnosis.empty() || treatment.empty()) {
    result.notice = "Choose both a diagnosis and a treatment before signing the visit.";
    return result;
  }

  Outcome o = outcome_for(s, p, diagnosis, treatment);
  s.reputation = sat_add(s.reputation, o.reputation);
  std::string text(o.text);
  // Leeches cost one point of severity whatever the outcome was: a good result of -2 becomes -1.
  if (treatment == LEECHES) {
    o.severity = sat_add(o.severity, 1);
    text += " The leeches leave the patient noticeably weaker.";
  }
  p.diagnosis = std::string(diagnosis);
  p.treatment = std::string(treatment);
  p.pending_delta = o.severity;
  p.pending_infection = o.infection;
  p.pending_result = text;
  // From here is_open_case is false for this patient, which also takes them out of
  // unresolved_count.
  p.resolved_today = true;

  std::string day = std::to_string(s.day);
  // The journal is an optional field and comes into being with the first visit.
  if (!p.treatment_history) p.treatment_history.emplace();
  auto& visits = *p.treatment_history;
  visits.push_back("Day " + day + ": " + p.diagnosis + " • " + p.treatment);
  // Keeps the newest four visits. The size test must come first, since end() - 4 is valid only
  // with at least four entries.
  if (visits.size() > 4) visits.erase(visits.begin(), visits.end() - 4);

  // The whole fee is paid unless the draw succeeds; then it is half, plus 2 crowns for each ledger
  // level, capped at the fee. A fee of 15 with ledger 2 pays 8 + 4 = 12 and leaves 3 due.
  int64_t paid = p.fee;
  if (random.chance(0.45)) {
    paid = half_up(p.fee);
    int64_t ledger = level_of(s.research.ledger);
    if (ledger > 0) paid = std::min(p.fee, sat_add(paid, sat_mul(2, ledger)));
  }
  p.paid_today = paid;
  p.balance_due = sat_sub(p.fee, paid);
  s.coins = sat_add(s.coins, paid);

  // This adds to pending_result, so it has to follow the assignment above or the text would be
  // overwritten.
  if (p.tutorial_case) {
    s.tutorial_complete = true;
    p.pending_result +=
        " The guided visit is complete; tomorrow's report will show the consequence.";
  }
  s.history.push_back("Day " + day + ": treated " + p.name + " for " + p.diagnosis + " using " +
                      p.treatment + ".");
  result.changed = true;
  return result;
}

// Unlike a visit, the role is tested before the index: a guest with no valid patient still sends
// the act, with -1 as the patient.
ActResult burn_bedding(Practice& practice, int64_t index, PlayRole role) {
  ActResult result;
  PracticeState& s = practice.state;
  if (role == PlayRole::guest) {
    result.send = GuestAction{
        "bedding", valid_index(practice, index) ? index : -1, "", "", practice.active ? s.day : 0,
        ""};
    return result;
  }
  if (!valid_index(practice, index)) return result;
  Patient& p = practice.patients[static_cast<std::size_t>(index)];
  // A record without the burned flag counts as not burned. The flag is set below, so the cost is
  // taken once per patient.
  if (p.alive || p.bedding_burned.value_or(false)) return result;
  if (s.coins < 4) {
    result.notice =
        "You need 4 crowns for oil, cloth and labor to safely burn the contaminated bedding.";
    return result;
  }
  p.bedding_burned = true;
  s.coins = sat_sub(s.coins, 4);
  // With infection 18 and cleanliness 1 this gives 18 - (3 + 1) = 14; from infection 2 it gives
  // -2, which the next line raises to 0.
  int64_t lowered = sat_sub(s.infection, sat_add(3, level_of(s.research.cleanliness)));
  s.infection = std::max<int64_t>(0, std::min(s.infection, lowered));
  p.last_outcome += " The body and contaminated bedding were burned to slow local spread.";
  result.changed = true;
  return result;
}

// The upper bounds are inclusive, and zero or a negative severity also reads as mild. New patients
// start between 2 and 4, so as sick or critical.
std::string severity_text(int64_t severity) {
  if (severity <= 1) return "Mild";
  if (severity <= 3) return "Sick";
  if (severity <= 5) return "Critical";
  return "Dying";
}

// The order decides when several flags are set: death hides recovery, and recovery hides today's
// treatment. patient_status_short tests in the same order, so the two texts agree.
std::string patient_status(const Patient& p) {
  if (!p.alive) return "Deceased • room remains contaminated";
  if (p.recovered) return "Recovered • account settled";
  if (p.resolved_today) return "Treated today • return tomorrow";
  std::string text = severity_text(p.severity);
  // A loaded record may have no symptoms left; then the severity stands alone.
  if (!p.symptoms.empty()) text += " • " + p.symptoms.front();
  return text;
}

std::string patient_status_short(const Patient& p) {
  if (!p.alive) return "DECEASED";
  if (p.recovered) return "RECOVERED";
  if (p.resolved_today) return "TREATED TODAY";
  std::string text = severity_text(p.severity);
  // The character passes as unsigned because toupper is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text + " • NEEDS VISIT";
}

// The lookup needs a record it may write to, so it works on a copy of the const state. The level
// is returned as stored, even when negative.
int64_t research_level(const PracticeState& state, std::string_view key) {
  Research copy = state.research;
  int64_t* level = research_slot(copy, key);
  return level ? *level : 0;
}

int64_t upgrade_price(const PracticeState& state, std::string_view key) {
  const Upgrade* u = find_upgrade(key);
  if (!u) return 0;
  // Multiplying first keeps the rounding to the last step: a base of 15 gives 45 / 4 = 11. At
  // level 2 the price is 15 + 2 * 11 = 37.
  int64_t step = u->base_cost * 3 / 4;
  return sat_add(u->base_cost, sat_mul(level_of(research_level(state, key)), step));
}

// The caller supplies the cost, normally from upgrade_price; it is not worked out again here. An
// unknown key ends quietly, without a notice or a charge.
ActResult buy_upgrade(Practice& practice, std::string_view key, int64_t cost, PlayRole role) {
  ActResult result;
  if (role == PlayRole::guest) {
    result.send = GuestAction{"upgrade", -1, "", "", 0, std::string(key)};
    return result;
  }
  int64_t* level = research_slot(practice.state.research, key);
  if (!level) return result;
  PracticeState& s = practice.state;
  if (s.coins < cost) {
    result.notice = "You need " + std::to_string(cost) + " crowns for that laboratory improvement.";
    return result;
  }
  s.coins = sat_sub(s.coins, cost);
  *level = sat_add(*level, 1);
  result.changed = true;
  return result;
}

bool home_item_installed(const PracticeState& state, std::string_view key) {
  HomeItems copy = state.home;
  int64_t* item = home_slot(copy, key);
  return item && *item >= 1;
}

ActResult buy_home_item(Practice& practice, std::string_view key, int64_t cost, PlayRole role) {
  ActResult result;
  if (role == PlayRole::guest) {
    result.send = GuestAction{"home", -1, "", "", 0, std::string(key)};
    return result;
  }
  int64_t* item = home_slot(practice.state.home, key);
  if (!item) return result;
  PracticeState& s = practice.state;
  // Tested before the coins, so an owner short of money is told the item is installed and not that
  // it costs too much.
  if (*item >= 1) {
    result.notice = "That home improvement is already installed.";
    return result;
  }
  if (s.coins < cost) {
    result.notice = "You need " + std::to_string(cost) + " crowns for that home improvement.";
    return result;
  }
  // An item is set to 1, not counted up, so it reads as installed afterwards whatever value was
  // stored before.
  s.coins = sat_sub(s.coins, cost);
  *item = 1;
  result.changed = true;
  return result;
}

ActResult new_game(Practice& practice, RandomSource& random, PlayRole role) {
  ActResult result;
  if (role == PlayRole::guest) {
    result.notice = "The host starts a new shared practice.";
    return result;
  }
  // The whole practice is replaced, so references to its former patients must not be used
  // afterwards.
  practice = new_practice(random);
  result.changed = true;
  return result;
}

std::string save_ledger_notice(PlayRole role) {
  return role == PlayRole::offline ? "Ledger saved."
                                   : "This practice is shared for the current online session.";
}
