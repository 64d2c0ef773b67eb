/*
 * Turns SIGTERM and SIGINT into a flag that requested() reads; the handler only stores to it, and
 * nothing here clears it again.
 */
#include "platform/core/termination.h"

#include <csignal>

namespace termination {

namespace {

volatile std::sig_atomic_t stop_asked = 0;

extern "C" void note_stop(int) {
  stop_asked = 1;
}

}  // namespace

void watch_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction action {};
  action.sa_handler = note_stop;
  sigemptyset(&action.sa_mask);
  // System calls that can be restarted resume after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

bool requested() {
  return stop_asked != 0;
}

}  // namespace termination
