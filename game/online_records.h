#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/practice_rules.h"
#include "game/practice_state.h"
#include "game/street.h"
#include "platform/core/json.h"

class RandomSource;

// The records of a shared practice: walk records, a guest's acts as the host reads them, and the
// snapshot of the whole practice the host hands to its guests. Plain functions: the main scene
// only routes them between the room and the screens.

// The latest street position of each room player who sent one, by player id.
using OnlineDoctors = std::map<std::string, std::array<double, 2>>;

// How often a player on the town screen sends a walk record.
inline constexpr double ONLINE_WALK_INTERVAL = 0.1;

inline constexpr std::string_view ONLINE_WAIT_TEXT = "Your crew is opening the town\u2026";
inline constexpr std::string_view ONLINE_NEW_DAY_NOTICE =
    "A new day: check the latest outcomes and revisit patients who still need care.";
inline constexpr std::string_view ONLINE_FIRST_NOTICE =
    "Share the house calls with your crew. The host ends each day.";

// {"kind": "walk", "x", "y"}.
Json walk_record(street::Point position);

// Where a walk record puts its sender: "x" and "y" (the street start when absent) clamped to the
// walking band; nullopt when either is not a finite number.
std::optional<std::array<double, 2>> walk_position(const Json& action);

// A guest's act, read against the host's practice. Anything the offline rules could not do from
// the host's own screens reads as `none` and changes nothing.
struct HostAct {
  enum class Kind { none, treat, bedding, upgrade, home };
  Kind kind = Kind::none;
  int64_t patient = -1;   // treat, bedding: a house of the practice
  std::string diagnosis;  // treat: a condition name
  std::string treatment;  // treat: a remedy name
  std::string key;        // upgrade: a research key; home: an item key
  int64_t cost = 0;       // upgrade, home: the price by the host's own count
};
HostAct read_guest_action(const Practice& practice, const Json& action);

// Runs the act on the host's practice with the host's rules. `changed` means save; a refusal's
// notice is for nobody (the host's screen is redrawn over it).
ActResult apply_host_act(Practice& practice, const HostAct& act, RandomSource& random);

// The snapshot: "state" (without "doctor_position"), "patients", "doctors", "revision". Without
// a practice "state" is empty, which a guest ignores.
Json capture_snapshot(const Practice& practice, const OnlineDoctors& doctors, int64_t revision);

// A snapshot as a guest reads it, in two steps so a snapshot of a revision already applied
// costs only its doctors. The head: nullopt for a snapshot the guest cannot use (not an object,
// "state" absent, not an object or empty); else the doctors (entries that are not two finite
// numbers skipped, the rest kept on the walking band) and "revision" (0 when absent).
struct SnapshotHead {
  OnlineDoctors doctors;
  int64_t revision = 0;
};
std::optional<SnapshotHead> read_snapshot_head(const Json& snapshot);
// The practice of a usable snapshot; nullopt unless "patients" holds four patient records. Its
// doctor_position is the street start: the guest keeps its own.
std::optional<Practice> read_snapshot_practice(const Json& snapshot);

// The host's morning report, as guests are shown it: the day it opens and the night's lines.
struct MorningReport {
  int64_t day = 0;  // 0: no night yet
  std::vector<std::string> lines;
  int64_t infection_shift = 0;
};
inline constexpr std::size_t MAX_REPORT_LINES = 24;
inline constexpr std::size_t MAX_REPORT_LINE_BYTES = 600;

// The snapshot's "report" record: {"day", "lines", "infection_shift"}.
Json report_record(const MorningReport& report);
// The report a snapshot carries for `day`; nullopt when it has none for that day, or one that is
// not a report (lines that are not texts, too many or too long).
std::optional<MorningReport> read_snapshot_report(const Json& snapshot, int64_t day);

// The notice a guest sees in the street when a snapshot brings a new day: the first one when it
// had no practice (day 0) before.
std::string_view online_day_notice(int64_t previous_day);
