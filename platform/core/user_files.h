#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

// Files in the user data directory, named by user-data paths: "user://" followed by the file's
// name there ("user://ravelmoor_save.json"). The folder is $RAVELMOOR_USER_DIR when set, else
// $XDG_DATA_HOME/ravelmoor, else ~/.local/share/ravelmoor. Names that would leave the folder
// ("..", absolute paths) are refused with invalid_parameter.
namespace user_files {

inline constexpr std::string_view PREFIX = "user://";

std::string user_path(std::string_view name);
bool is_user_path(std::string_view path);
std::string data_dir();
// The real file-system path, or an error when the name is not a safe user-data path.
Result<std::string> resolve(std::string_view user_path);

bool exists(std::string_view path);
bool is_directory(std::string_view path);
Result<std::string> read(std::string_view path);
Error write(std::string_view path, std::string_view data);
// Writes path + ".tmp", flushes it to disk, then renames it over path: the old file stays whole
// if anything fails before the rename.
Error write_atomic(std::string_view path, std::string_view data);
Error rename(std::string_view from, std::string_view to);
Error remove(std::string_view path);
Error make_directories(std::string_view path);
Result<int64_t> size(std::string_view path);
// Names (not paths) of the entries of a directory, sorted.
Result<std::vector<std::string>> list(std::string_view path);

}  // namespace user_files
