#pragma once

#include "platform/core/node.h"

// Counts the frame's elapsed seconds, so it stands still while the node cannot process (a paused
// tree, unless the timer or an ancestor processes "always").
class Timer : public Node {
 public:
  explicit Timer(std::string name = "Timer", double wait_time = 1.0, bool one_shot = false);

  void set_wait_time(double seconds) { _wait_time = seconds; }
  double wait_time() const { return _wait_time; }
  void set_one_shot(bool one_shot) { _one_shot = one_shot; }
  bool one_shot() const { return _one_shot; }
  void set_autostart(bool autostart) { _autostart = autostart; }

  // Starts or restarts; a positive argument replaces the wait time.
  void start(double seconds = -1.0);
  void stop();
  bool is_stopped() const { return !_running; }
  double time_left() const { return _running ? _left : 0.0; }

  Signal<> timeout;

  void ready() override;
  void process(double delta) override;

 private:
  double _wait_time;
  double _left = 0.0;
  bool _one_shot;
  bool _autostart = false;
  bool _running = false;
};
