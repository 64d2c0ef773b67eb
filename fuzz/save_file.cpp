// The save file as "CONTINUE LEDGER" reads it: the input is the file in a user folder of its own,
// loaded with load_game. A ledger that loads is then played as the game plays it (the house
// screens' texts, a visit, the night, the shops) and saved again, since a file that loads must
// not break anything the game does next.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "game/night.h"
#include "game/practice_rules.h"
#include "game/practice_tables.h"
#include "game/random_source.h"
#include "game/save_file.h"
#include "platform/core/json_full.h"
#include "platform/core/user_files.h"

namespace {

const UserFiles* folder = nullptr;

void make_folder() {
  // Memory-backed when the machine has it: one file is written per input.
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/ravelmoor-fuzz-save-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  folder = new UserFiles(pattern);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder->root(), ec);
  });
}

void play(Practice& practice) {
  for (const auto& patient : practice.patients) {
    (void)visible_symptoms(practice, patient);
    (void)lens_clue(practice, patient);
    (void)patient_status(patient);
    (void)patient_status_short(patient);
    (void)severity_text(patient.severity);
  }
  for (std::string_view key : {"lens", "remedies", "cleanliness", "ledger"}) {
    (void)upgrade_price(practice.state, key);
  }
  SeededRandom random(7);
  const Condition& first = CONDITIONS[0];
  treat_patient(practice, 0, first.name, first.remedies[0], random);
  burn_bedding(practice, 1);
  buy_upgrade(practice, "lens", upgrade_price(practice.state, "lens"));
  buy_home_item(practice, "candles", 10);
  NightReport night = advance_day(practice, random);
  (void)report_heading(practice.state);
  (void)report_change_text(practice.state, night.infection_shift);
  (void)report_totals_text(practice.state);
  (void)is_game_over(practice);
  (void)json_text(practice_to_json(practice));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!folder) make_folder();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (folder->write(SAVE_PATH, text) != Error::ok) std::abort();
  Practice practice;
  if (load_game(*folder, practice)) play(practice);
  return 0;
}
