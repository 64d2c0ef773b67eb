#pragma once

// Waiting on real processes, sockets and HTTP is not a timing test: the wall-clock bound only
// stops a hang. Each round does `each` (a frame, a poll) and then asks the condition.
#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

inline bool wait_for(const std::function<bool()>& condition, int max_ms,
                     const std::function<void()>& each = {}, int pause_ms = 5) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (std::chrono::steady_clock::now() < give_up) {
    if (each) each();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  return condition();
}

}  // namespace test_support
