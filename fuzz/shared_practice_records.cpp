// The records of a shared practice that come from the other players: the input is one JSON text,
// read both ways the game reads what the room hands it.
//
//   As a guest's act on the host: walk_position, then read_guest_action and apply_host_act on
//   each of the host's practices below (an array: each of its first entries in turn, on the same
//   practice). An act that reads as none changes nothing; any other is one the host's own
//   screens could choose, does exactly what those screens' call of the rules does, and leaves
//   the practice in what the rules can reach from it.
//   As a snapshot on a guest: read_snapshot_head and read_snapshot_practice. A practice that is
//   read is captured again and reads back the same; the guest's screens then read it, and the
//   acts a guest sends from it are read by a host holding it as the same acts.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/online_records.h"
#include "game/practice.h"
#include "platform/core/json_full.h"

namespace {

constexpr std::size_t MAX_ACTS = 32;
constexpr uint64_t FEE_SEED = 11;

// The host's practices: day one of a shared practice as the host starts it, and a ledger some
// days on with crowns to spend, a dead patient, research and a home item bought.
std::vector<Practice> host_practices() {
  SeededRandom random(5);
  Practice first = new_practice(random);
  first.state.tutorial_intro_seen = true;
  first.state.tutorial_patient_seen = true;

  Practice later = first;
  (void)treat_patient(later, 0, "Black Swell", "Willow Tonic", random);
  for (int night = 0; night < 3; ++night) (void)advance_day(later, random);
  later.state.coins = 500;
  later.state.research.lens = 2;
  later.state.research.cleanliness = 1;
  later.state.home.candles = 1;
  later.patients[2].alive = false;
  return {first, later};
}

std::string text_of(const Practice& practice) {
  return json_text(practice_to_json(practice));
}

bool on_band(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  street::Point p = street::clamp_to_band({x, y});
  return p.x == x && p.y == y;
}

// What the host's own screens do for the act: the offline rules, with the price the shop shows.
ActResult offline_act(Practice& practice, const HostAct& act, RandomSource& random) {
  switch (act.kind) {
    case HostAct::Kind::treat:
      return treat_patient(practice, act.patient, act.diagnosis, act.treatment, random);
    case HostAct::Kind::bedding:
      return burn_bedding(practice, act.patient);
    case HostAct::Kind::upgrade:
      return buy_upgrade(practice, act.key, upgrade_price(practice.state, act.key));
    case HostAct::Kind::home:
      return buy_home_item(practice, act.key, find_home_item(act.key)->price);
    case HostAct::Kind::none:
      break;
  }
  return {};
}

// An act read from a record is one the host's screens could choose on this practice.
void check_choosable(const Practice& practice, const HostAct& act) {
  switch (act.kind) {
    case HostAct::Kind::treat:
      if (!find_condition(act.diagnosis) || !is_treatment(act.treatment)) std::abort();
      [[fallthrough]];
    case HostAct::Kind::bedding:
      if (act.patient < 0 || act.patient >= static_cast<int64_t>(practice.patients.size()))
        std::abort();
      break;
    case HostAct::Kind::upgrade:
      if (!find_upgrade(act.key) || act.cost != upgrade_price(practice.state, act.key))
        std::abort();
      break;
    case HostAct::Kind::home:
      if (!find_home_item(act.key) || act.cost != find_home_item(act.key)->price) std::abort();
      break;
    case HostAct::Kind::none:
      break;
  }
}

// One applied act moves the practice only as far as one visit or one purchase can.
void check_reachable(const Practice& before, const Practice& after, const HostAct& act) {
  const PracticeState& b = before.state;
  const PracticeState& a = after.state;
  if (!after.active || after.patients.size() != 4) std::abort();
  if (a.day != b.day || a.population != b.population) std::abort();
  if (a.patients_saved != b.patients_saved || a.patients_lost != b.patients_lost) std::abort();
  if (a.coins < 0 || a.infection < 0 || a.infection > b.infection) std::abort();
  if (std::llabs(a.reputation - b.reputation) > 2) std::abort();
  const int64_t levels[][2] = {{b.research.lens, a.research.lens},
                               {b.research.remedies, a.research.remedies},
                               {b.research.cleanliness, a.research.cleanliness},
                               {b.research.ledger, a.research.ledger}};
  int raised = 0;
  for (const auto& [was, now] : levels) {
    if (now != was && now != was + 1) std::abort();
    raised += now != was ? 1 : 0;
  }
  if (raised > 1) std::abort();
  for (auto [was, now] :
       {std::pair{b.home.candles, a.home.candles}, std::pair{b.home.cabinet, a.home.cabinet}}) {
    if (now != was && now != 1) std::abort();
  }
  for (std::size_t i = 0; i < after.patients.size(); ++i) {
    const Patient& p = after.patients[i];
    if (static_cast<int64_t>(i) != act.patient) {
      if (json_text(patient_to_json(p)) != json_text(patient_to_json(before.patients[i])))
        std::abort();
      continue;
    }
    if (act.kind == HostAct::Kind::treat) {
      // Signed today with the guest's choices, paid at most the fee.
      if (!p.resolved_today || p.diagnosis != act.diagnosis || p.treatment != act.treatment)
        std::abort();
      if (!p.treatment_history || p.treatment_history->empty() || p.treatment_history->size() > 4)
        std::abort();
      if (p.paid_today < 0 || p.paid_today > p.fee || p.balance_due != p.fee - p.paid_today)
        std::abort();
    } else if (p.alive || p.bedding_burned != std::optional<bool>(true)) {
      std::abort();
    }
  }
}

// The act is the one the record names, for the day the host is on.
void check_named(const Practice& practice, const HostAct& act, const Json& record) {
  if (act.kind == HostAct::Kind::none) return;
  auto number = [&](const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_number() ? std::optional<double>(it->get<double>())
                                                 : std::nullopt;
  };
  const std::string kind = json_string(record, "kind");
  if (act.kind == HostAct::Kind::treat || act.kind == HostAct::Kind::bedding) {
    if (kind != (act.kind == HostAct::Kind::treat ? "treat" : "bedding")) std::abort();
    if (number("day") != static_cast<double>(practice.state.day)) std::abort();
    if (number("patient") != static_cast<double>(act.patient)) std::abort();
    if (act.kind == HostAct::Kind::treat && (json_string(record, "diagnosis") != act.diagnosis ||
                                             json_string(record, "treatment") != act.treatment))
      std::abort();
  } else {
    if (kind != (act.kind == HostAct::Kind::upgrade ? "upgrade" : "home")) std::abort();
    if (json_string(record, "key") != act.key) std::abort();
  }
}

// A guest's act on the host's practice, checked against the offline rules.
void act_on_host(Practice& practice, const Json& record) {
  if (auto at = walk_position(record)) {
    if (!on_band((*at)[0], (*at)[1])) std::abort();
  }
  const Practice before = practice;
  HostAct act = read_guest_action(practice, record);
  check_choosable(practice, act);
  check_named(practice, act, record);
  SeededRandom host_fees(FEE_SEED);
  ActResult result = apply_host_act(practice, act, host_fees);
  if (result.send) std::abort();
  if (act.kind == HostAct::Kind::none) {
    if (result.changed || !result.notice.empty() || text_of(practice) != text_of(before))
      std::abort();
    return;
  }
  Practice offline = before;
  SeededRandom offline_fees(FEE_SEED);
  ActResult expected = offline_act(offline, act, offline_fees);
  if (result.changed != expected.changed || result.notice != expected.notice) std::abort();
  if (text_of(practice) != text_of(offline)) std::abort();
  if (!result.changed) {
    if (text_of(practice) != text_of(before)) std::abort();
    return;
  }
  check_reachable(before, practice, act);
}

// The guest's screens read the practice they draw.
void draw(const Practice& practice) {
  for (const Patient& patient : practice.patients) {
    (void)join_symptoms(visible_symptoms(practice, patient));
    (void)lens_clue(practice, patient);
    (void)patient_status(patient);
    (void)patient_status_short(patient);
    (void)is_open_case(patient);
  }
  for (const Upgrade& upgrade : UPGRADES) (void)upgrade_price(practice.state, upgrade.key);
  for (const HomeItem& item : HOME_ITEMS) (void)home_item_installed(practice.state, item.key);
  (void)unresolved_count(practice);
  (void)online_day_notice(practice.state.day);
  (void)report_heading(practice.state);
  (void)report_totals_text(practice.state);
}

// A guest's act goes out as a record, through text as on the wire; the host holding the same
// practice reads it as the act the guest chose.
void sent_reads_back(const Practice& practice, const ActResult& sent, HostAct::Kind kind) {
  if (!sent.send || sent.changed) std::abort();
  auto wire = parse_json(json_text(action_record(*sent.send)));
  if (!wire) std::abort();
  HostAct act = read_guest_action(practice, *wire);
  check_choosable(practice, act);
  if (act.kind != kind || act.patient != sent.send->patient ||
      act.diagnosis != sent.send->diagnosis || act.treatment != sent.send->treatment ||
      act.key != sent.send->key)
    std::abort();
}

void guest_acts(const Practice& practice) {
  Practice copy = practice;
  const std::string before = text_of(copy);
  SeededRandom random(FEE_SEED);
  for (int64_t house = 0; house < static_cast<int64_t>(copy.patients.size()); ++house) {
    const Condition& c = CONDITIONS[static_cast<std::size_t>(house) % CONDITIONS.size()];
    sent_reads_back(copy,
                    treat_patient(copy, house, c.name, c.remedies[0], random, PlayRole::guest),
                    HostAct::Kind::treat);
    sent_reads_back(copy, burn_bedding(copy, house, PlayRole::guest), HostAct::Kind::bedding);
  }
  for (const Upgrade& upgrade : UPGRADES) {
    sent_reads_back(
        copy,
        buy_upgrade(copy, upgrade.key, upgrade_price(copy.state, upgrade.key), PlayRole::guest),
        HostAct::Kind::upgrade);
  }
  for (const HomeItem& item : HOME_ITEMS) {
    sent_reads_back(copy, buy_home_item(copy, item.key, item.price, PlayRole::guest),
                    HostAct::Kind::home);
  }
  // A guest's own records wait for the host.
  if (text_of(copy) != before) std::abort();
}

void read_as_snapshot(const Json& snapshot) {
  std::optional<SnapshotHead> head = read_snapshot_head(snapshot);
  std::optional<Practice> shared = read_snapshot_practice(snapshot);
  if (shared && !head) std::abort();
  if (!head) return;
  for (const auto& [id, at] : head->doctors) {
    if (!on_band(at[0], at[1])) std::abort();
  }
  if (!shared) return;
  if (!shared->active || shared->patients.size() != 4) std::abort();
  if (shared->state.doctor_position[0] != DOCTOR_START_X ||
      shared->state.doctor_position[1] != DOCTOR_START_Y)
    std::abort();

  // Captured again and read back through text: the same doctors, revision and practice.
  const std::string captured = json_text(capture_snapshot(*shared, head->doctors, head->revision));
  auto again = parse_json(captured);
  if (!again) std::abort();
  std::optional<SnapshotHead> head_again = read_snapshot_head(*again);
  std::optional<Practice> shared_again = read_snapshot_practice(*again);
  if (!head_again || !shared_again) std::abort();
  if (head_again->revision != head->revision || head_again->doctors != head->doctors) std::abort();
  if (text_of(*shared_again) != text_of(*shared)) std::abort();
  if (json_text(capture_snapshot(*shared_again, head_again->doctors, head_again->revision)) !=
      captured)
    std::abort();

  draw(*shared);
  guest_acts(*shared);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Practice> hosts = host_practices();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_json(text);
  if (!value) return 0;

  for (const Practice& host : hosts) {
    Practice practice = host;
    act_on_host(practice, *value);
    if (value->is_array()) {
      std::size_t count = 0;
      for (const Json& record : *value) {
        if (++count > MAX_ACTS) break;
        act_on_host(practice, record);
      }
    }
  }
  read_as_snapshot(*value);
  return 0;
}
