#include "sample_prediction.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/core/json_full.h"
#include "sample_arena.h"

namespace sample_prediction {
namespace {

void move(double& x, double& y, const Input& input) {
  x = std::clamp(x + input.stick_x * sample_arena::SPEED * input.seconds, 0.0, sample_arena::SIZE);
  y = std::clamp(y + input.stick_y * sample_arena::SPEED * input.seconds, 0.0, sample_arena::SIZE);
}

std::map<int64_t, Drawn> dots_of(const Json& snapshot) {
  std::map<int64_t, Drawn> dots;
  for (const Json& d : json_array(snapshot, "players")) {
    if (!d.is_object() || !json_is_number(d.value("x", Json())) ||
        !json_is_number(d.value("y", Json()))) {
      continue;
    }
    int64_t peer = json_int(d, "peer");
    dots[peer] = {peer, json_number(d, "x"), json_number(d, "y")};
  }
  return dots;
}

}  // namespace

void predict(Predictor& p, const Input& input) {
  if (p.placed) move(p.x, p.y, input);
  p.pending.push_back(input);
  while (p.pending.size() > MAX_PENDING) p.pending.pop_front();
}

std::optional<double> reconcile(Predictor& p, const Json& snapshot) {
  if (!json_has(snapshot, "you") || !json_has(snapshot, "ack_input_sequence")) return std::nullopt;
  int64_t ack = json_int(snapshot, "ack_input_sequence", -1);
  std::map<int64_t, Drawn> dots = dots_of(snapshot);
  auto mine = dots.find(json_int(snapshot, "you"));
  if (ack < 0 || mine == dots.end()) return std::nullopt;
  while (!p.pending.empty() && p.pending.front().sequence <= ack) p.pending.pop_front();
  double x = mine->second.x;
  double y = mine->second.y;
  for (const Input& input : p.pending) move(x, y, input);
  double error = p.placed ? std::hypot(x - p.x, y - p.y) : 0.0;
  p.x = x;
  p.y = y;
  p.placed = true;
  return error;
}

std::vector<Drawn> interpolate(const Json& pair) {
  double alpha = std::clamp(json_number(pair, "alpha"), 0.0, 1.0);
  std::map<int64_t, Drawn> older = dots_of(json_object(pair, "older"));
  std::map<int64_t, Drawn> newer = dots_of(json_object(pair, "newer"));
  std::vector<Drawn> drawn;
  for (const auto& [peer, to] : newer) {
    auto from = older.find(peer);
    if (from == older.end()) {
      drawn.push_back(to);
    } else {
      drawn.push_back({peer, from->second.x + (to.x - from->second.x) * alpha,
                       from->second.y + (to.y - from->second.y) * alpha});
    }
  }
  for (const auto& [peer, from] : older) {
    if (!newer.count(peer)) drawn.push_back(from);
  }
  return drawn;
}

void ServerClock::observe(int64_t server_time_ms, int64_t local_ms) {
  int64_t offset = server_time_ms - local_ms;
  if (!known || offset > offset_ms) offset_ms = offset;
  known = true;
}

}  // namespace sample_prediction
