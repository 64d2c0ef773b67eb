#pragma once

#include <cstdint>

// The only source of time. Logic takes a Clock and never reads the system time itself, so tests
// drive a ManualClock and a 45 s time-out passes in microseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since an arbitrary start.
  virtual int64_t ticks_usec() const = 0;
  int64_t ticks_msec() const { return ticks_usec() / 1000; }
  // Wall-clock time stamp in seconds since 1970.
  virtual double unix_time() const = 0;
  int64_t unix_seconds() const { return static_cast<int64_t>(unix_time()); }
};

class SystemClock final : public Clock {
 public:
  int64_t ticks_usec() const override;
  double unix_time() const override;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(double unix_start = 1'800'000'000.0) : _unix(unix_start) {}
  int64_t ticks_usec() const override { return _usec; }
  double unix_time() const override { return _unix + static_cast<double>(_usec) / 1e6; }

  void advance_usec(int64_t usec) { _usec += usec; }
  void advance_msec(int64_t msec) { _usec += msec * 1000; }
  void advance_seconds(double seconds) { _usec += static_cast<int64_t>(seconds * 1e6 + 0.5); }
  void set_unix_time(double unix_now) { _unix = unix_now - static_cast<double>(_usec) / 1e6; }

 private:
  int64_t _usec = 0;
  double _unix;
};
