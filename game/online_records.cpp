/*
 * Converts between the practice and the JSON records that a host and its guests exchange. A
 * guest's act is first read into a HostAct checked against the host's practice, and only then run
 * by apply_host_act through the ordinary game rules. In the other direction, capture_snapshot
 * writes the practice out, and the guest reads back first the head, then the full practice.
 * Readers answer unusable input with an empty result instead of a partly filled one, though a bad
 * doctor entry is merely skipped.
 */
#include "game/online_records.h"

#include <algorithm>
#include <cmath>

#include "platform/core/json_full.h"

#include "game/night.h"
#include "game/practice_tables.h"
#include "game/save_file.h"

namespace {

// A number field read as a house index or a day: `fallback` when absent; nullopt when it is not a
// whole number (a text, a fraction, a value past the int64 range), which no game sends.
std::optional<int64_t> whole_field(const Json& record, std::string_view key, int64_t fallback) {
  auto it = record.find(std::string(key));
  if (it == record.end()) return fallback;
  if (it->is_number_integer()) {
    // Such a value would turn negative when converted to int64_t, so it is refused before the
    // conversion.
    if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    return it->get<int64_t>();
  }
  if (!it->is_number_float()) return std::nullopt;
  double d = it->get<double>();
  // 3.0 is read as 3, while 3.5 is refused. The limit lies just under 2^53, up to which a double
  // holds every whole number exactly.
  if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15) return std::nullopt;
  return static_cast<int64_t>(d);
}

// A coordinate of a walk record: `fallback` when absent; nullopt when not a finite number.
std::optional<double> coordinate(const Json& record, std::string_view key, double fallback) {
  auto it = record.find(std::string(key));
  if (it == record.end()) return fallback;
  if (!it->is_number()) return std::nullopt;
  double d = it->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Both fields are required in effect: an absent patient reads as -1 and fails the range check, and
// an absent day reads as -1 and does not match the current day.
HostAct read_visit(const Practice& practice, const Json& action, HostAct::Kind kind) {
  HostAct none;
  auto patient = whole_field(action, "patient", -1);
  auto day = whole_field(action, "day", -1);
  if (!patient || !day) return none;
  if (*patient < 0 || *patient >= static_cast<int64_t>(practice.patients.size())) return none;
  // An act meant for a day that is over would land on the next day's patient.
  if (*day != practice.state.day) return none;
  HostAct act;
  act.kind = kind;
  act.patient = *patient;
  // Only a treatment carries names, and both must be known to the game's tables; a bedding act
  // leaves them empty.
  if (kind == HostAct::Kind::treat) {
    act.diagnosis = json_string(action, "diagnosis");
    act.treatment = json_string(action, "treatment");
    if (!find_condition(act.diagnosis) || !is_treatment(act.treatment)) return none;
  }
  return act;
}

// The cost comes from the host's own tables and state. A price in the guest's record is not read,
// so a guest with outdated figures still pays the host's price.
HostAct read_purchase(const Practice& practice, const Json& action, HostAct::Kind kind) {
  HostAct act;
  act.key = json_string(action, "key");
  if (kind == HostAct::Kind::upgrade) {
    if (!find_upgrade(act.key)) return {};
    act.cost = upgrade_price(practice.state, act.key);
  } else {
    const HomeItem* item = find_home_item(act.key);
    if (!item) return {};
    act.cost = item->price;
  }
  act.kind = kind;
  return act;
}

// The doctors of a snapshot: entries that are not two finite numbers are skipped, the rest kept
// on the walking band so no doctor is drawn off the street.
OnlineDoctors read_doctors(const Json& snapshot) {
  OnlineDoctors out;
  // The object is held in a local because the iterators below point into it.
  Json doctors = json_object(snapshot, "doctors");
  for (auto it = doctors.begin(); it != doctors.end(); ++it) {
    const Json& point = it.value();
    // The shape is tested before the elements are touched. A longer array is accepted, and only
    // its first two numbers are used.
    if (!point.is_array() || point.size() < 2 || !point[0].is_number() || !point[1].is_number())
      continue;
    double x = point[0].get<double>();
    double y = point[1].get<double>();
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    street::Point p = street::clamp_to_band({x, y});
    out[it.key()] = {p.x, p.y};
  }
  return out;
}

}  // namespace

Json walk_record(street::Point position) {
  return Json{{"kind", "walk"}, {"x", position.x}, {"y", position.y}};
}

std::optional<std::array<double, 2>> walk_position(const Json& action) {
  if (!action.is_object()) return std::nullopt;
  // An absent coordinate falls back on its own, so a record with only "x" keeps that x and takes
  // the start's y. One that is present but not a number refuses the whole record.
  auto x = coordinate(action, "x", street::DOCTOR_START.x);
  auto y = coordinate(action, "y", street::DOCTOR_START.y);
  if (!x || !y) return std::nullopt;
  street::Point p = street::clamp_to_band({*x, *y});
  return std::array<double, 2>{p.x, p.y};
}

// An unknown or absent kind gives the default HostAct, whose kind is none, and apply_host_act then
// leaves the practice alone.
HostAct read_guest_action(const Practice& practice, const Json& action) {
  if (!practice.active || !action.is_object()) return {};
  std::string kind = json_string(action, "kind");
  if (kind == "treat") return read_visit(practice, action, HostAct::Kind::treat);
  if (kind == "bedding") return read_visit(practice, action, HostAct::Kind::bedding);
  if (kind == "upgrade") return read_purchase(practice, action, HostAct::Kind::upgrade);
  if (kind == "home") return read_purchase(practice, action, HostAct::Kind::home);
  return {};
}

ActResult apply_host_act(Practice& practice, const HostAct& act, RandomSource& random) {
  // A lost practice takes no more acts, as its game-over screen offers none: a guest's purchase
  // sent before the host's night is dropped.
  if (is_game_over(practice)) return {};
  // Each act runs as PlayRole::host, although a guest asked for it, because it changes the host's
  // practice. The indices, names and costs are those read_guest_action checked or looked up.
  switch (act.kind) {
    case HostAct::Kind::treat:
      return treat_patient(practice, act.patient, act.diagnosis, act.treatment, random,
                           PlayRole::host);
    case HostAct::Kind::bedding:
      return burn_bedding(practice, act.patient, PlayRole::host);
    case HostAct::Kind::upgrade:
      return buy_upgrade(practice, act.key, act.cost, PlayRole::host);
    case HostAct::Kind::home:
      return buy_home_item(practice, act.key, act.cost, PlayRole::host);
    case HostAct::Kind::none:
      break;
  }
  return {};
}

Json capture_snapshot(const Practice& practice, const OnlineDoctors& doctors, int64_t revision) {
  Json state = Json::object();
  Json patients = Json::array();
  if (practice.active) {
    state = state_to_json(practice.state);
    // The host's own position is not part of the shared state; street positions travel under
    // "doctors", keyed by player id.
    state.erase("doctor_position");
    for (const auto& p : practice.patients) patients.push_back(patient_to_json(p));
  }
  Json positions = Json::object();
  for (const auto& [id, point] : doctors) positions[id] = Json::array({point[0], point[1]});
  Json out = Json::object();
  out["state"] = std::move(state);
  out["patients"] = std::move(patients);
  out["doctors"] = std::move(positions);
  out["revision"] = revision;
  return out;
}

std::optional<SnapshotHead> read_snapshot_head(const Json& snapshot) {
  if (!snapshot.is_object()) return std::nullopt;
  auto state = snapshot.find("state");
  // An empty state is what capture_snapshot writes when there is no active practice.
  if (state == snapshot.end() || !state->is_object() || state->empty()) return std::nullopt;
  return SnapshotHead{read_doctors(snapshot), json_int(snapshot, "revision")};
}

std::optional<Practice> read_snapshot_practice(const Json& snapshot) {
  // The head check also guarantees that "state" exists, which operator[] on a const Json requires.
  if (!read_snapshot_head(snapshot)) return std::nullopt;
  // The same shape a save file must have: the state's fields and four patients.
  Json record = snapshot["state"];
  // A snapshot keeps the patients beside the state, while practice_from_json expects them inside
  // it, so the two are joined in a copy.
  record["patients"] = json_array(snapshot, "patients");
  Practice out;
  if (!practice_from_json(record, out)) return std::nullopt;
  // Fills the field that capture_snapshot removed.
  out.state.doctor_position = {DOCTOR_START_X, DOCTOR_START_Y};
  return out;
}

std::string_view online_day_notice(int64_t previous_day) {
  return previous_day > 0 ? ONLINE_NEW_DAY_NOTICE : ONLINE_FIRST_NOTICE;
}

Json report_record(const MorningReport& report) {
  Json lines = Json::array();
  for (const std::string& line : report.lines) lines.push_back(line);
  return {{"day", report.day},
          {"lines", std::move(lines)},
          {"infection_shift", report.infection_shift}};
}

std::optional<MorningReport> read_snapshot_report(const Json& snapshot, int64_t day) {
  const Json record = json_object(snapshot, "report");
  // Day 0 is refused outright, since a record without a "day" also reads as 0 and would otherwise
  // match it.
  if (record.empty() || day <= 0 || json_int(record, "day", 0) != day) return std::nullopt;
  auto lines = record.find("lines");
  if (lines == record.end() || !lines->is_array() || lines->size() > MAX_REPORT_LINES)
    return std::nullopt;
  MorningReport out;
  out.day = day;
  out.infection_shift = json_int(record, "infection_shift", 0);
  for (const Json& line : *lines) {
    // The type test must come first, as get_ref throws on a value that is not a string. A line of
    // exactly 600 bytes passes; one bad line drops the whole report, so a guest does not see a
    // report with gaps.
    if (!line.is_string() || line.get_ref<const std::string&>().size() > MAX_REPORT_LINE_BYTES)
      return std::nullopt;
    out.lines.push_back(line.get<std::string>());
  }
  return out;
}
