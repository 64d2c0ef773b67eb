#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The fixed tables of the practice: illnesses, remedies, households, laboratory upgrades and
// home items. Their order is part of the game: it fixes the buttons and the table positions that
// new patients are made from.

struct Condition {
  std::string_view name;
  std::array<std::string_view, 4> symptoms;
  std::string_view clue;  // only the examination lens reveals it
  std::array<std::string_view, 2> remedies;
  int64_t contagion;
  std::string_view note;  // a description for the records; no screen shows it
};

inline constexpr std::array<Condition, 6> CONDITIONS{{
    {"Black Swell",
     {"hot skin", "painful neck swelling", "deep fatigue", "dry mouth"},
     "swelling around the neck and jaw",
     {"Willow Tonic", "Cool Compress"},
     4,
     "A feverish swelling of the glands that spreads quickly through crowded houses."},
    {"Marsh Fever",
     {"shaking chills", "sweating", "muddy cough", "aching joints"},
     "chills arrive in violent waves",
     {"Warm Broth", "Willow Tonic"},
     2,
     "A recurring fever caught near stagnant water, coming and going in waves."},
    {"Ash Lung",
     {"rasping cough", "grey sputum", "tight chest", "watering eyes"},
     "breathing worsens near smoke or soot",
     {"Steam Tent", "Herbal Syrup"},
     3,
     "An irritation of the lungs made worse by the soot of hearths and kilns."},
    {"Red Flux",
     {"stomach cramps", "weak pulse", "thirst", "red-stained stool"},
     "the patient is dangerously dehydrated",
     {"Clean Water Salts", "Warm Broth"},
     5,
     "A bloody sickness of the gut carried by foul water, the most contagious of all."},
    {"Grave Chill",
     {"cold skin", "blue fingertips", "slow speech", "heavy sleep"},
     "the patient cannot stay warm even beside a fire",
     {"Heated Wrap", "Warm Broth"},
     1,
     "A creeping coldness of the body that rarely passes from one person to the next."},
    {"Ratbite Ague",
     {"bite marks", "fever", "muscle spasms", "headache"},
     "fresh rodent bites are visible on the ankle or hand",
     {"Herbal Syrup", "Clean Water Salts"},
     3,
     "A fever and cramping brought into the house by rats in the walls."},
}};

inline constexpr std::string_view LEECHES = "Leeches";

// The remedies in button order.
inline constexpr std::array<std::string_view, 8> TREATMENTS{
    "Willow Tonic", "Cool Compress",     "Warm Broth",  "Steam Tent",
    "Herbal Syrup", "Clean Water Salts", "Heated Wrap", LEECHES};

struct TreatmentInfo {
  std::string_view name;
  std::string_view note;  // shown when the remedy is selected
};

inline constexpr std::array<TreatmentInfo, 8> TREATMENT_INFO{{
    {"Willow Tonic",
     "A bitter fever-and-pain tonic. Best when heat, aches or swelling dominate the case."},
    {"Cool Compress", "Cold cloths used to control fever and painful swelling."},
    {"Warm Broth",
     "Food, salt and warmth for patients weakened by chills, dehydration or exhaustion."},
    {"Steam Tent", "Warm moist air intended to ease soot-heavy coughing and tight breathing."},
    {"Herbal Syrup", "A thick soothing mixture used for coughs, bites and irritated airways."},
    {"Clean Water Salts", "Boiled water with salts for severe thirst and fluid loss."},
    {"Heated Wrap", "Layered hot cloth used when a patient cannot stay warm."},
    {LEECHES, "A fashionable old remedy with poor results in this game. Use at your own risk."},
}};

struct PatientTemplate {
  std::string_view name;
  std::string_view house;
  std::string_view portrait;  // packaged art path
  std::string_view occupation;
};

// By house index: every patient ever made for a house takes that house's template.
inline constexpr std::array<PatientTemplate, 4> PATIENT_TEMPLATES{{
    {"Mara Bell", "Briar Lane", "art/mara.svg", "Baker"},
    {"Edwin Pike", "Willow Row", "art/edwin.svg", "Carpenter"},
    {"Agnes Reed", "Chapel Road", "art/agnes.svg", "Seamstress"},
    {"Tomas Venn", "Mill Street", "art/tomas.svg", "Mill hand"},
}};

struct Upgrade {
  std::string_view key;  // key in the practice's `research` record
  std::string_view title;
  std::string_view description;
  int64_t base_cost;
};

// Laboratory cards, in screen order (upper row, then lower row).
inline constexpr std::array<Upgrade, 4> UPGRADES{{
    {"lens", "Better Examination Lens",
     "Reveal an extra symptom and a disease-specific clue during examinations.", 20},
    {"remedies", "Measured Remedies",
     "Correct treatment reduces patient severity by an additional step.", 28},
    {"cleanliness", "Cleaner Instruments",
     "Successful care reduces town infection more strongly; burning bedding also improves.", 24},
    {"ledger", "Household Ledger",
     "When families pay only half up front, collect a little more before leaving.", 16},
}};

struct HomeItem {
  std::string_view key;  // key in the practice's `home` record
  std::string_view button;
  int64_t price;
  std::string_view row_label;  // followed by the before or after text
  std::string_view before;
  std::string_view after;
};

inline constexpr std::array<HomeItem, 2> HOME_ITEMS{{
    {"candles", "BUY CANDLES", 12, "Candle set: ", "Bare room", "Installed"},
    {"cabinet", "BUY CABINET", 20, "Medicine cabinet: ", "Old crate", "Installed"},
}};

// Lookups by name or key; nullptr when there is no such row.
const Condition* find_condition(std::string_view name);
const Upgrade* find_upgrade(std::string_view key);
const HomeItem* find_home_item(std::string_view key);
bool is_treatment(std::string_view name);
// The note shown for a remedy; "" for an unknown name.
std::string_view treatment_note(std::string_view name);
// True when `remedy` is one of the two remedies fitting the illness `condition`.
bool remedy_fits(std::string_view condition, std::string_view remedy);
