/*
 * Moves the dots of a small arena by their sticks and turns the result into JSON state packets.
 * take_input stores a stick, step applies it on every later tick until a newer input replaces it,
 * and snapshot and delta report the outcome. The moved mark links them: spawn and step set it,
 * delta and clear_moved take it away, and snapshot leaves it alone.
 */
#include "sample_arena.h"

#include <algorithm>
#include <cmath>

#include "platform/core/json_full.h"

namespace sample_arena {

namespace {

double axis(const Json& input, const char* key) {
  if (!input.is_object()) return 0.0;
  auto it = input.find(key);
  if (it == input.end() || !it->is_number()) return 0.0;
  double v = it->get<double>();
  // NaN would pass through std::clamp and stay in the dot's position for good, so a non-finite
  // axis counts as centred.
  if (!std::isfinite(v)) return 0.0;
  return std::clamp(v, -1.0, 1.0);
}

Json dot_record(int peer, const Dot& d) {
  Json r = Json::object();
  r["peer"] = peer;
  r["x"] = std::round(d.x * 100.0) / 100.0;
  r["y"] = std::round(d.y * 100.0) / 100.0;
  return r;
}

}  // namespace

Dot spawn(int64_t account_id) {
  Dot d;
  d.account_id = account_id;
  // Eight spots on a circle round the centre, chosen by account.
  constexpr double PI = 3.14159265358979323846;
  // In C++ the remainder of a negative id is negative, hence the second step: -3 gives -3, then 5,
  // which is 225 degrees. Ids that differ by a multiple of 8 share a spot.
  double angle = static_cast<double>(((account_id % 8) + 8) % 8) * PI / 4.0;
  d.x = SIZE / 2 + std::cos(angle) * SIZE / 4;
  d.y = SIZE / 2 + std::sin(angle) * SIZE / 4;
  d.moved = true;
  return d;
}

bool take_input(Dot& dot, const Json& packet) {
  if (!packet.is_object()) return false;
  auto seq = packet.find("sequence");
  if (seq == packet.end() || !seq->is_number_integer()) return false;
  int64_t sequence = seq->get<int64_t>();
  if (sequence <= dot.last_input) return false;
  auto input = packet.find("input");
  // Needs a name because stick is a reference; without an input both axes read 0 and the dot
  // stops.
  Json none = Json::object();
  const Json& stick = input == packet.end() ? none : *input;
  dot.stick_x = axis(stick, "x");
  dot.stick_y = axis(stick, "y");
  dot.last_input = sequence;
  return true;
}

void step(Arena& arena, double dt) {
  ++arena.tick;
  for (auto& [peer, d] : arena.dots) {
    if (d.stick_x == 0.0 && d.stick_y == 0.0) continue;
    double x = std::clamp(d.x + d.stick_x * SPEED * dt, 0.0, SIZE);
    double y = std::clamp(d.y + d.stick_y * SPEED * dt, 0.0, SIZE);
    // Compared after clamping, so a dot pushing against a wall is not reported as moved.
    if (x != d.x || y != d.y) d.moved = true;
    d.x = x;
    d.y = y;
  }
}

Json snapshot(const Arena& arena, int for_peer, int64_t server_time_ms, int64_t state_sequence) {
  Json players = Json::array();
  for (const auto& [peer, d] : arena.dots) players.push_back(dot_record(peer, d));
  auto me = arena.dots.find(for_peer);
  Json s = Json::object();
  s["server_time_ms"] = server_time_ms;
  s["state_sequence"] = state_sequence;
  s["tick"] = arena.tick;
  s["ack_input_sequence"] = me == arena.dots.end() ? int64_t{-1} : me->second.last_input;
  // Whose snapshot it is, so the player knows which dot to predict.
  s["you"] = for_peer;
  s["players"] = std::move(players);
  return s;
}

Json delta(Arena& arena, int64_t server_time_ms, int64_t state_sequence, int64_t packet_sequence) {
  Json moved = Json::array();
  for (auto& [peer, d] : arena.dots) {
    if (!d.moved) continue;
    moved.push_back(dot_record(peer, d));
    d.moved = false;
  }
  Json out = Json::object();
  out["server_time_ms"] = server_time_ms;
  out["state_sequence"] = state_sequence;
  out["packet_sequence"] = packet_sequence;
  out["tick"] = arena.tick;
  out["moved"] = std::move(moved);
  return out;
}

void clear_moved(Arena& arena) {
  for (auto& [peer, d] : arena.dots) d.moved = false;
}

}  // namespace sample_arena
