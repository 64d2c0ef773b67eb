#pragma once

#include <string_view>

#include "game/practice_state.h"
#include "platform/core/error.h"
#include "platform/core/json.h"

// The save file "ravelmoor_save.json" in the user data directory: the practice state's fields
// followed by "patients", the four patient records in house order, as compact JSON.

inline constexpr std::string_view SAVE_PATH = "user://ravelmoor_save.json";

// Whether the file exists (readable or not): the title offers "CONTINUE LEDGER" then.
bool save_file_exists();

// The record written to the file.
Json practice_to_json(const Practice& practice);
// Reads a save record into `practice`; false (and `practice` untouched) unless it is an object
// with "patients" holding exactly four patient objects.
bool practice_from_json(const Json& record, Practice& practice);

// Writes the practice atomically (a temporary file beside it, flushed, then renamed), so a crash
// or a full disk mid-save leaves the previous ledger whole. Without a practice nothing is written
// and ok is returned. The game ignores a failure: the practice in memory stays as it is.
Error save_game(const Practice& practice);

// Loads the save file into `practice`; false, with `practice` untouched, when the file is
// missing, unreadable, not JSON, not an object, lacks "patients" or does not hold four patients.
// The caller then restores the live street position from state.doctor_position.
bool load_game(Practice& practice);
