#pragma once

#include <cstdint>
#include <string_view>

#include "game/practice_state.h"
#include "platform/core/error.h"
#include "platform/core/json.h"

class RandomSource;
class UserFiles;

// The save file "ravelmoor_save.json" in the user data directory (the tree's user folder): the
// practice state's fields followed by "patients", the four patient records in house order, as
// compact JSON.

inline constexpr std::string_view SAVE_PATH = "user://ravelmoor_save.json";
// Longest save read: a real ledger is a few kilobytes to a few hundred. Anything longer is an
// unreadable ledger.
inline constexpr int64_t MAX_SAVE_BYTES = 4 * 1024 * 1024;

// Whether the file exists (readable or not): the title offers "CONTINUE LEDGER" then.
bool save_file_exists(const UserFiles& files);

// The record written to the file.
Json practice_to_json(const Practice& practice);
// Reads a save record into `practice`; false (and `practice` untouched) unless it is an object
// with "patients" holding exactly four patient objects.
bool practice_from_json(const Json& record, Practice& practice);

// Writes the practice atomically (a temporary file beside it, flushed, then renamed), so a crash
// or a full disk mid-save leaves the previous ledger whole. Without a practice nothing is written
// and ok is returned. The game ignores a failure: the practice in memory stays as it is.
Error save_game(const UserFiles& files, const Practice& practice);

// Loads the save file into `practice`; false, with `practice` untouched, when the file is
// missing, unreadable (not a regular file, or longer than MAX_SAVE_BYTES), not JSON, not an object,
// lacks "patients" or does not hold four patients. The caller then restores the live street
// position from state.doctor_position. Before saving from the town screen the caller stores the
// live position there.
bool load_game(const UserFiles& files, Practice& practice);

inline constexpr std::string_view RESTORED_NOTICE =
    "Your ledger and patient notes have been restored.";

// "CONTINUE LEDGER": loads the saved practice and answers true (show the town with
// RESTORED_NOTICE); when the file cannot be read, begins a new practice in its place and answers
// false (save it, which overwrites the unreadable file, and show the tutorial introduction).
bool continue_game(const UserFiles& files, Practice& practice, RandomSource& random);
