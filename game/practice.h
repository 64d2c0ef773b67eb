#pragma once

// The practice model for the screens: include this one header.
//
// Records (game/practice_state.h): `Practice` = `active` flag + `PracticeState state` + four
// `Patient`s in house order. `new_practice(random)` makes the day-one practice;
// `make_patient(slot, random, offset)` / `make_tutorial_patient(random)` make single patients.
//
// Tables (game/practice_tables.h): CONDITIONS, TREATMENTS, TREATMENT_INFO, PATIENT_TEMPLATES,
// UPGRADES, HOME_ITEMS, with find_condition / remedy_fits / treatment_note lookups.
//
// Acts (game/practice_rules.h), each returning an `ActResult`: `changed` (save, then redraw),
// `notice` (show it with "CLOSE"), `send` (a guest's action record for the room session):
//   new_game, treat_patient(index, diagnosis, treatment), burn_bedding(index),
//   buy_upgrade(key, upgrade_price(state, key)), buy_home_item(key, item.price).
// Texts and queries: visible_symptoms, lens_clue, join_symptoms, severity_text, patient_status,
// patient_status_short, is_open_case, unresolved_count, research_level, home_item_installed,
// save_ledger_notice.
//
// Night (game/night.h): confirm_end_day_text(count); advance_day(practice, random) returns the
// report lines and the shift S (save, then draw report_heading / report_change_text / the lines
// / report_totals_text); is_game_over and game_over_text.
//
// Save file (game/save_file.h): save_file_exists, save_game (atomic), load_game; after a load
// the live street position comes from state.doctor_position.
//
// Randomness (game/random_source.h): every rule that draws takes a RandomSource; the game uses
// SeededRandom::unpredictable().

#include "game/night.h"
#include "game/practice_rules.h"
#include "game/practice_state.h"
#include "game/practice_tables.h"
#include "game/random_source.h"
#include "game/save_file.h"
