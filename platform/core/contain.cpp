/*
 * Builds one log line from the kind of call, whose it was and what it threw, leaving out an empty
 * name.
 */
#include "platform/core/contain.h"

#include <string>

#include "platform/core/os.h"

void log_contained_exception(std::string_view where, std::string_view name, std::string_view what) {
  std::string line = "RAVELMOOR | frame | ";
  line.append(where);
  if (!name.empty()) line.append(" of ").append(name);
  line.append(" threw: ");
  // One line, whatever the message holds.
  for (char c : what) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  os::log_error(line);
}
