#include "platform/core/timer.h"

Timer::Timer(std::string name, double wait_time, bool one_shot)
    : Node(std::move(name)), _wait_time(wait_time), _one_shot(one_shot) {}

void Timer::start(double seconds) {
  if (seconds > 0.0) _wait_time = seconds;
  _left = _wait_time;
  _running = true;
}

void Timer::stop() {
  _running = false;
}

void Timer::ready() {
  if (_autostart) start();
}

void Timer::process(double delta) {
  if (!_running) return;
  _left -= delta;
  // Frame deltas are sums of inexact decimals (ten 0.1 s frames are not exactly 1 s); a remainder
  // below a microsecond counts as elapsed.
  if (_left > 1e-6) return;
  if (_one_shot) {
    _running = false;
  } else {
    // Keep the cadence: carry the overshoot into the next period, but never fire twice a frame.
    _left += _wait_time;
    if (_left <= 0.0) _left = _wait_time;
  }
  timeout.emit();
}
