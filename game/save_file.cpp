/*
 * Turns a practice into one JSON record and back, and moves that record to and from the save path.
 * Loading goes through a bounded read, a parse and a shape check, and the caller's practice is
 * replaced only after the last of them. When any step refuses, continue_game begins a new practice
 * instead.
 */
#include "game/save_file.h"

#include "platform/core/json_full.h"

#include "platform/core/user_files.h"

bool save_file_exists(const UserFiles& files) {
  return files.exists(SAVE_PATH);
}

Json practice_to_json(const Practice& practice) {
  Json out = state_to_json(practice.state);
  Json patients = Json::array();
  for (const auto& p : practice.patients) patients.push_back(patient_to_json(p));
  // A loaded state never keeps its own "patients", so this is always the last key.
  out.erase("patients");
  out["patients"] = std::move(patients);
  return out;
}

bool practice_from_json(const Json& record, Practice& practice) {
  if (!record.is_object()) return false;
  auto list = record.find("patients");
  if (list == record.end() || !list->is_array() || list->size() != 4) return false;
  for (const auto& entry : *list) {
    if (!entry.is_object()) return false;
  }
  // The patients come out first; otherwise state_from_json would keep them in `extra` as an
  // unnamed key.
  Json rest = record;
  rest.erase("patients");

  Practice loaded;
  // The record does not hold `active`; left false, save_game would write nothing for the loaded
  // practice.
  loaded.active = true;
  loaded.state = state_from_json(rest);
  for (const auto& entry : *list) loaded.patients.push_back(patient_from_json(entry));
  practice = std::move(loaded);
  return true;
}

Error save_game(const UserFiles& files, const Practice& practice) {
  if (!practice.active) return Error::ok;
  return files.write_atomic(SAVE_PATH, json_text(practice_to_json(practice)));
}

bool load_game(const UserFiles& files, Practice& practice) {
  auto text = files.read(SAVE_PATH, MAX_SAVE_BYTES);
  if (!text) return false;
  auto record = parse_json(*text);
  if (!record) return false;
  return practice_from_json(*record, practice);
}

bool continue_game(const UserFiles& files, Practice& practice, RandomSource& random) {
  if (load_game(files, practice)) return true;
  practice = new_practice(random);
  return false;
}
