#pragma once

// The sample player's view of the arena: its own dot predicted from its inputs and put right by
// each snapshot that acknowledges them, the other dots drawn between two snapshots, and the
// estimate of the server's clock that says which two. Plain functions over plain records, with
// the arena's own movement rule, so a test can replay them without a network.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/core/json.h"

namespace sample_prediction {

// Inputs kept for replay at most; older ones are dropped (the snapshot puts the dot right).
inline constexpr std::size_t MAX_PENDING = 256;

struct Input {
  int64_t sequence = 0;
  double stick_x = 0.0;
  double stick_y = 0.0;
  double seconds = 0.0;  // the frame it was held for
};

struct Predictor {
  bool placed = false;  // false until a snapshot said where the dot is
  double x = 0.0;
  double y = 0.0;
  std::deque<Input> pending;  // sent, not yet acknowledged, oldest first
};

// Moves the predicted dot by one input, as the server will move it, and keeps the input for
// replay. Before the first snapshot the dot is not moved.
void predict(Predictor& p, const Input& input);

// A snapshot with "you" (this player's peer), "ack_input_sequence" and "players": the dot
// starts again from the server's position, the acknowledged inputs are dropped and the rest are
// replayed. Gives the distance the prediction was off by; nullopt when the snapshot lacks this
// player or its acknowledgement.
std::optional<double> reconcile(Predictor& p, const Json& snapshot);

// One dot as drawn.
struct Drawn {
  int64_t peer = 0;
  double x = 0.0;
  double y = 0.0;
};
// The dots of interpolation_pair's "older" and "newer" snapshots, placed at "alpha" between
// them; a dot in only one of the two is drawn where that one has it.
std::vector<Drawn> interpolate(const Json& pair);

// The server's clock as seen from here: every snapshot's server_time_ms minus the local time it
// arrived at is the offset less that packet's delay, so the largest one seen is the best.
struct ServerClock {
  bool known = false;
  int64_t offset_ms = 0;
  void observe(int64_t server_time_ms, int64_t local_ms);
  int64_t server_now(int64_t local_ms) const { return local_ms + offset_ms; }
};

}  // namespace sample_prediction
