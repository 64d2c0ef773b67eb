/*
 * Turns a resource name into a file path by trying the possible folders in order and taking the
 * first where the file exists.
 */
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/core/os.h"
#include "platform/core/text.h"
#include "platform/ui/painter.h"

std::string resolve_resource_path(std::string_view path) {
  std::string relative(path);
  if (starts_with(path, "res://")) relative = std::string(path.substr(6));
  std::filesystem::path p(relative);
  if (p.is_absolute() || relative.empty()) return relative;
  std::error_code ec;
  // Beside the program (a build tree), with an installed program's files, in the sources.
  std::vector<std::filesystem::path> candidates = {std::filesystem::path(os::executable_dir()) / p};
  if (std::string shared = os::installed_data_dir(); !shared.empty()) {
    candidates.push_back(std::filesystem::path(shared) / p);
  }
#ifdef RAVELMOOR_SOURCE_DIR
  candidates.push_back(std::filesystem::path(RAVELMOOR_SOURCE_DIR) / p);
#endif
  if (!starts_with(path, "res://") && std::filesystem::exists(p, ec)) return relative;
  for (const auto& c : candidates) {
    if (std::filesystem::exists(c, ec)) return c.string();
  }
  // Found nowhere: the name comes back without its prefix, and opening it is left to fail.
  return relative;
}
