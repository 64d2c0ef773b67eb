#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/core/tree_harness.h"

// Real sockets need real time to move; the clock only moves when the test steps it.
inline bool pump_until(const std::function<void()>& poll, const std::function<bool()>& done,
                       int max_rounds = 3000) {
  for (int i = 0; i < max_rounds; ++i) {
    poll();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}
