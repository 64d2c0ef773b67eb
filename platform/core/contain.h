#pragma once

#include <exception>
#include <string_view>

// Node hooks, signal handlers, deferred calls and completions are other components' code run by
// the frame loop. One that throws must not end the loop or skip the rest of the frame: the
// exception stops at the call, is logged with where it came from, and the frame goes on.
void log_contained_exception(std::string_view where, std::string_view name, std::string_view what);

// Runs f; true unless it threw. `where` names the kind of call ("process"), `name` whose it was.
template <class F>
bool run_contained(std::string_view where, std::string_view name, F&& f) noexcept {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    log_contained_exception(where, name, e.what());
  } catch (...) {
    log_contained_exception(where, name, "an exception that is not a std::exception");
  }
  return false;
}
