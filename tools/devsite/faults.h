#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/json.h"

namespace devsite {

// What the next calls to a path get instead of their real answer.
struct Fault {
  std::string path;
  std::string method;  // "" for any
  int remaining = 1;
  int status = 0;  // 0: answer normally after the delay
  bool body_is_text = false;
  std::string body;  // sent as it stands; JSON text or any text a test wants
  int64_t delay_ms = 0;
  bool drop = false;  // close the connection without any answer
};

class Faults {
 public:
  void add(Fault fault);
  void clear();
  // The fault for this call, counting it; nullopt when none applies.
  std::optional<Fault> take(const std::string& method, const std::string& path);
  Json describe();

  // Waits for the delay in short steps so that stopping the site is not held up.
  void wait(int64_t delay_ms) const;
  void stop() { _stopping = true; }

 private:
  std::mutex _mutex;
  std::deque<Fault> _faults;
  std::atomic<bool> _stopping{false};
};

// Closes the connection on which the request arrived, so the caller gets no answer at all.
void drop_connection(int local_port, int remote_port);

}  // namespace devsite
