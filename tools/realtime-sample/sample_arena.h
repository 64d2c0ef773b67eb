#pragma once

// The sample's tiny game: players are dots in a square arena, steered by a stick whose axes
// each run from -1 to 1. Plain functions over plain records, so the server logic around them is
// only about the network.
#include <cstdint>
#include <map>
#include <string>

#include "platform/core/json.h"

namespace sample_arena {

inline constexpr double SIZE = 100.0;  // the arena is SIZE × SIZE
inline constexpr double SPEED = 30.0;  // units per second at full stick
inline constexpr int64_t MAX_NAME_CHARS = 24;

struct Dot {
  int64_t account_id = 0;
  double x = SIZE / 2;
  double y = SIZE / 2;
  double stick_x = 0.0;
  double stick_y = 0.0;
  int64_t last_input = 0;  // the newest input sequence applied
  bool moved = false;      // since the last snapshot or delta
};

// Players by their connection's id.
struct Arena {
  std::map<int, Dot> dots;
  int64_t tick = 0;
};

// Where a new player appears: spread round the centre by account.
Dot spawn(int64_t account_id);

// Takes the stick of an input packet {"sequence", "tick", "input": {"x", "y"}} when its
// sequence is newer than the last one applied; false for an old, repeated or unusable packet.
// Axes outside -1..1 are clamped; missing or non-numeric axes are 0.
bool take_input(Dot& dot, const Json& packet);

// Moves every dot by its stick for dt seconds, kept inside the arena.
void step(Arena& arena, double dt);

// What one player receives: the whole arena with that player's acknowledged input and its own
// peer id ("you").
Json snapshot(const Arena& arena, int for_peer, int64_t server_time_ms, int64_t state_sequence);
// The dots that moved since the last state packet; clears their marks.
Json delta(Arena& arena, int64_t server_time_ms, int64_t state_sequence, int64_t packet_sequence);
void clear_moved(Arena& arena);

}  // namespace sample_arena
