#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

// Operating-system services. Everything the program asks of the OS outside files and sockets
// goes through here.
namespace os {

std::optional<std::string> get_env(const std::string& name);
// Log lines: progress to standard output, failures to standard error; one line each, flushed.
void log_info(std::string_view line);
void log_error(std::string_view line);
// Starts a program by argument vector (no shell), without waiting for it. The first element is
// looked up on PATH; unavailable when it cannot be started. The backend is chosen at link time.
Error spawn_detached(const std::vector<std::string>& argv);
// Collects the programs spawn_detached started that have ended, so none stays a zombie (each
// spawn does this first as well). Only those children are waited for; answers how many run on.
std::size_t reap_spawned();
// Opens an http(s) address in the user's browser. Other schemes are refused.
Error open_url(std::string_view url);
std::string executable_dir();
// Where an installed program's read-only files live: PREFIX/share/NAME for PREFIX/bin/NAME
// (/usr/share/ravelmoor for /usr/bin/ravelmoor). The folder may not exist (a build tree).
std::string installed_data_dir();
// The code the process ends with when the frame loop stops.
void set_exit_code(int code);
int exit_code();

}  // namespace os
