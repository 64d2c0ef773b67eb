/*
 * Wraps the environment, log streams, browser launch, install paths and exit code. Both path
 * functions start from the /proc/self/exe link, and open_url checks its text before handing it to
 * spawn_detached.
 */
#include "platform/core/os.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/core/text.h"

namespace os {

namespace {
int process_exit_code = 0;
}

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

void log_info(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void log_error(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

Error open_url(std::string_view url) {
  std::string lower = to_lower_ascii(url.substr(0, 8));
  if (!starts_with(lower, "https://") && !starts_with(lower, "http://"))
    return Error::invalid_parameter;
  for (char c : url) {
    // Without the cast, bytes from 0x80 up (UTF-8) would be negative where char is signed, and so
    // refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Error::invalid_parameter;
  }
  return spawn_detached({"xdg-open", std::string(url)});
}

std::string executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

std::string installed_data_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return (exe.parent_path().parent_path() / "share" / exe.filename()).string();
}

void set_exit_code(int code) {
  process_exit_code = code;
}
int exit_code() {
  return process_exit_code;
}

}  // namespace os
