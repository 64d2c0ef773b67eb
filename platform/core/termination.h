#pragma once

// A process supervisor asks a server to stop with SIGTERM (or SIGINT from a terminal). The
// handler only notes the request; the frame loop reads it and stops in its own time.
namespace termination {

// Installs the handlers; later calls do nothing.
void watch_signals();
// Whether a stop was asked for since watch_signals().
bool requested();

}  // namespace termination
