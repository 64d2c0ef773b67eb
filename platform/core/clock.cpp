/*
 * Reads the steady clock for intervals, which a change of system time cannot move, and the system
 * clock for date stamps.
 */
#include "platform/core/clock.h"

#include <chrono>

int64_t SystemClock::ticks_usec() const {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

double SystemClock::unix_time() const {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}
