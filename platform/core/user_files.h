#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

// User-data paths: "user://" followed by a file's name in the user data folder
// ("user://ravelmoor_save.json").
namespace user_files {

inline constexpr std::string_view PREFIX = "user://";
// Reads stop here unless the caller gives its own limit: far above any file the game or the kit
// keeps, small enough that a hostile file cannot exhaust memory.
inline constexpr int64_t DEFAULT_READ_LIMIT = 4 * 1024 * 1024;

std::string user_path(std::string_view name);
bool is_user_path(std::string_view path);
// The folder of a normal run: $RAVELMOOR_USER_DIR when set, else $XDG_DATA_HOME/ravelmoor, else
// ~/.local/share/ravelmoor. Only the program's entry points read it, to build their tree.
std::string default_data_dir();

}  // namespace user_files

// One user data folder. Each tree has its own (SceneTree::user_files()), so trees side by side
// never see each other's files. Names that would leave the folder ("..", absolute paths) are
// refused with invalid_parameter; a folder made with an empty root refuses every name with
// unconfigured; so are names that pass through a folder inside it that is a symbolic link.
// Every failure is a returned error.
class UserFiles {
 public:
  explicit UserFiles(std::string root) : _root(std::move(root)) {}

  const std::string& root() const { return _root; }
  // The real file-system path, or an error when the name is not a safe user-data path.
  Result<std::string> resolve(std::string_view user_path) const;

  bool exists(std::string_view path) const;
  bool is_directory(std::string_view path) const;
  // A regular file's contents. Anything else (a directory, a FIFO, a device, also through a
  // symbolic link) is cant_open without blocking; a file longer than max_bytes is
  // body_size_limit_exceeded, found without reading more than max_bytes + 1 bytes.
  Result<std::string> read(std::string_view path,
                           int64_t max_bytes = user_files::DEFAULT_READ_LIMIT) const;
  Error write(std::string_view path, std::string_view data) const;
  // Writes path + ".tmp" (made new, never through a link placed there), flushes it to disk, then
  // renames it over path: the old file stays whole if anything fails before the rename.
  Error write_atomic(std::string_view path, std::string_view data) const;
  Error rename(std::string_view from, std::string_view to) const;
  Error remove(std::string_view path) const;
  Error make_directories(std::string_view path) const;
  Result<int64_t> size(std::string_view path) const;
  // Names (not paths) of the entries of a directory, sorted.
  Result<std::vector<std::string>> list(std::string_view path) const;
  // What interrupted atomic writes of these files left (path + ".tmp"), removed; only the
  // owner of a file knows that its ".tmp" is a leftover and not another program's file.
  int remove_leftover_temps(const std::vector<std::string>& paths) const;
  // Every ".tmp" file in a folder the caller owns whole, and below it.
  int remove_leftover_temps_under(std::string_view folder) const;

 private:
  std::string _root;
};
