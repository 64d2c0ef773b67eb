#include "platform/core/user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>

#include "platform/core/os.h"
#include "platform/core/text.h"

namespace fs = std::filesystem;

namespace user_files {

std::string user_path(std::string_view name) {
  return std::string(PREFIX) + std::string(name);
}

bool is_user_path(std::string_view path) {
  return starts_with(path, PREFIX);
}

std::string default_data_dir() {
  if (auto dir = os::get_env("RAVELMOOR_USER_DIR"); dir && !dir->empty()) return *dir;
  if (auto xdg = os::get_env("XDG_DATA_HOME"); xdg && !xdg->empty()) return *xdg + "/ravelmoor";
  std::string home = os::get_env("HOME").value_or("/tmp");
  return home + "/.local/share/ravelmoor";
}

}  // namespace user_files

// A folder inside the user folder that is a symbolic link would let a write or a removal land
// outside it; the root itself may be a link (the player's own choice of place).
static bool passes_through_link(const fs::path& root, const fs::path& relative) {
  fs::path at = root;
  auto last = std::prev(relative.end());
  for (auto part = relative.begin(); part != last; ++part) {
    if (part->empty() || *part == ".") continue;
    at /= *part;
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) return false;  // not made yet: nothing to follow
    if (S_ISLNK(info.st_mode)) return true;
  }
  return false;
}

Result<std::string> UserFiles::resolve(std::string_view path) const {
  if (_root.empty()) return Error::unconfigured;
  if (!user_files::is_user_path(path)) return Error::invalid_parameter;
  fs::path relative(std::string(path.substr(user_files::PREFIX.size())));
  if (relative.is_absolute()) return Error::invalid_parameter;
  for (const auto& part : relative) {
    if (part == "..") return Error::invalid_parameter;
  }
  if (path.find('\0') != std::string_view::npos) return Error::invalid_parameter;
  if (!relative.empty() && passes_through_link(fs::path(_root), relative)) {
    return Error::invalid_parameter;
  }
  return (fs::path(_root) / relative).lexically_normal().string();
}

namespace {

Error write_fd_fully(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::cant_write;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return Error::ok;
}

// A symbolic link in the file's place is never followed. exclusive: the file is made new, so
// nothing planted there (a link, a hard link to a file elsewhere) is written through.
Error write_real(const std::string& real, std::string_view data, bool sync, bool exclusive) {
  std::error_code ec;
  fs::create_directories(fs::path(real).parent_path(), ec);
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(real.c_str(), flags, 0600);
  if (fd < 0) return Error::cant_open;
  Error e = write_fd_fully(fd, data);
  if (e == Error::ok && sync && ::fsync(fd) != 0) e = Error::cant_write;
  if (::close(fd) != 0 && e == Error::ok) e = Error::cant_write;
  return e;
}

// At most max_bytes + 1 bytes are read: the one past the limit tells an oversized file.
Result<std::string> read_regular_fd(int fd, int64_t max_bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return Error::cant_open;
  if (max_bytes < 0) max_bytes = 0;
  std::string data;
  char buffer[65536];
  const auto cap = static_cast<std::size_t>(max_bytes) + 1;
  while (data.size() < cap) {
    std::size_t want = std::min(sizeof buffer, cap - data.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::cant_open;
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  if (data.size() > static_cast<std::size_t>(max_bytes)) return Error::body_size_limit_exceeded;
  return data;
}

}  // namespace

bool UserFiles::exists(std::string_view path) const {
  auto real = resolve(path);
  std::error_code ec;
  return real && fs::exists(*real, ec);
}

bool UserFiles::is_directory(std::string_view path) const {
  auto real = resolve(path);
  std::error_code ec;
  return real && fs::is_directory(*real, ec);
}

Result<std::string> UserFiles::read(std::string_view path, int64_t max_bytes) const {
  auto real = resolve(path);
  if (!real) return real.error();
  // Non-blocking, so a FIFO in the file's place cannot hold the open; its type is then read from
  // the opened descriptor, so nothing can be swapped in between the check and the read.
  int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? Error::file_not_found : Error::cant_open;
  Result<std::string> out = read_regular_fd(fd, max_bytes);
  ::close(fd);
  return out;
}

Error UserFiles::write(std::string_view path, std::string_view data) const {
  auto real = resolve(path);
  if (!real) return real.error();
  return write_real(*real, data, false, false);
}

Error UserFiles::write_atomic(std::string_view path, std::string_view data) const {
  auto real = resolve(path);
  if (!real) return real.error();
  std::string temp = *real + ".tmp";
  // A leftover of an interrupted write, or a link someone placed there: the name is taken back
  // (unlinking a link removes the link, not its target); anything else there fails the write.
  struct stat info {};
  if (::lstat(temp.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
    ::unlink(temp.c_str());
  }
  Error e = write_real(temp, data, true, true);
  if (e == Error::cant_open) return e;  // not ours to remove
  if (e != Error::ok) {
    std::error_code ec;
    fs::remove(temp, ec);
    return e;
  }
  if (::rename(temp.c_str(), real->c_str()) != 0) {
    std::error_code ec;
    fs::remove(temp, ec);
    return Error::cant_rename;
  }
  return Error::ok;
}

Error UserFiles::rename(std::string_view from, std::string_view to) const {
  auto a = resolve(from);
  auto b = resolve(to);
  if (!a || !b) return Error::invalid_parameter;
  return ::rename(a->c_str(), b->c_str()) == 0 ? Error::ok : Error::cant_rename;
}

Error UserFiles::remove(std::string_view path) const {
  auto real = resolve(path);
  if (!real) return real.error();
  std::error_code ec;
  if (!fs::exists(*real, ec)) return Error::file_not_found;
  fs::remove_all(*real, ec);
  return ec ? Error::cant_write : Error::ok;
}

Error UserFiles::make_directories(std::string_view path) const {
  auto real = resolve(path);
  if (!real) return real.error();
  std::error_code ec;
  fs::create_directories(*real, ec);
  return ec ? Error::cant_write : Error::ok;
}

Result<int64_t> UserFiles::size(std::string_view path) const {
  auto real = resolve(path);
  if (!real) return real.error();
  std::error_code ec;
  auto n = fs::file_size(*real, ec);
  if (ec) return Error::file_not_found;
  return static_cast<int64_t>(n);
}

Result<std::vector<std::string>> UserFiles::list(std::string_view path) const {
  auto real = resolve(path);
  if (!real) return real.error();
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(*real, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return Error::file_not_found;
  std::sort(names.begin(), names.end());
  return names;
}

int UserFiles::remove_leftover_temps(const std::vector<std::string>& paths) const {
  int removed = 0;
  for (const std::string& path : paths) {
    auto real = resolve(path + ".tmp");
    if (!real) continue;
    struct stat info {};
    if (::lstat(real->c_str(), &info) != 0) continue;
    if ((S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) && ::unlink(real->c_str()) == 0) ++removed;
  }
  return removed;
}

int UserFiles::remove_leftover_temps_under(std::string_view folder) const {
  auto real = resolve(folder);
  if (!real) return 0;
  // Bounded, and not through linked folders: a huge or hostile tree costs a fixed amount.
  constexpr int MAX_ENTRIES = 20000;
  std::error_code ec;
  std::vector<fs::path> leftovers;
  int seen = 0;
  for (fs::recursive_directory_iterator it(*real, ec), end; !ec && it != end && seen < MAX_ENTRIES;
       it.increment(ec), ++seen) {
    const fs::path& p = it->path();
    if (p.extension() == ".tmp" && !it->is_directory(ec)) leftovers.push_back(p);
  }
  int removed = 0;
  for (const fs::path& p : leftovers) removed += ::unlink(p.c_str()) == 0 ? 1 : 0;
  return removed;
}
