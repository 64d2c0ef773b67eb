/*
 * Exact, case-sensitive linear lookups over the small fixed tables; the pointers and views handed
 * out refer to the constant tables themselves, so they stay valid for the whole run.
 */
#include "game/practice_tables.h"

#include <algorithm>

const Condition* find_condition(std::string_view name) {
  for (const auto& c : CONDITIONS) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const Upgrade* find_upgrade(std::string_view key) {
  for (const auto& u : UPGRADES) {
    if (u.key == key) return &u;
  }
  return nullptr;
}

const HomeItem* find_home_item(std::string_view key) {
  for (const auto& h : HOME_ITEMS) {
    if (h.key == key) return &h;
  }
  return nullptr;
}

bool is_treatment(std::string_view name) {
  return std::find(TREATMENTS.begin(), TREATMENTS.end(), name) != TREATMENTS.end();
}

std::string_view treatment_note(std::string_view name) {
  for (const auto& t : TREATMENT_INFO) {
    if (t.name == name) return t.note;
  }
  return "";
}

bool remedy_fits(std::string_view condition, std::string_view remedy) {
  const Condition* c = find_condition(condition);
  // An illness missing from the table fits no remedy, so an odd condition string answers false
  // instead of dereferencing null.
  if (!c) return false;
  return std::find(c->remedies.begin(), c->remedies.end(), remedy) != c->remedies.end();
}
