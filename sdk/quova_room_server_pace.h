#pragma once

#include <algorithm>
#include <cstdint>

// The least spacing of one connection's states or actions. Every packet read in one frame gets
// that frame's time, though it arrived at some moment after the previous frame's read; judged on
// the frame's time, two packets a client sent 25 ms apart can look 0 ms apart. So each accepted
// packet is placed on a schedule at the earliest moment it can have arrived on pace: not before
// the previous read, and not before the last accepted one's place plus the spacing. A packet is
// accepted while that place is not later than now by more than the slack (the network's jitter
// and a late read). A client that keeps the pace is thus never refused, whatever the frame
// timing, and over any stretch no more than one packet per spacing (plus the slack's worth) is
// accepted; the rate window bounds the rest.
struct RoomPace {
  int64_t due = INT64_MIN;  // the earliest place of the next packet; the first is always accepted

  bool accept(int64_t now, int64_t previous_read, int64_t spacing, int64_t slack) {
    if (due != INT64_MIN && due > now + slack) return false;
    int64_t place = due == INT64_MIN ? previous_read : std::max(due, previous_read);
    due = place + spacing;
    return true;
  }
};
