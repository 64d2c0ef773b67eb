/*
 * Reads INI text through inih into one flat map of strings and converts a value only when it is
 * asked for. Both loaders feed on_value, which builds the "section/key" name and strips quotes.
 * The typed getters fall back when a value is missing or does not parse, so a bad entry shows up
 * as the caller's default, not as a load error.
 */
#include "platform/core/settings.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <ini.h>

#include "platform/core/os.h"
#include "platform/core/text.h"

namespace {

std::string unquote(std::string_view value) {
  value = trim(value);
  // Drops one enclosing pair only; the size check keeps a lone quote from counting as both ends.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

int on_value(void* user, const char* section, const char* key, const char* value) {
  auto* values = static_cast<std::map<std::string, std::string, std::less<>>*>(user);
  // A key ahead of any section keeps its bare name.
  std::string name = section && *section ? std::string(section) + "/" + key : std::string(key);
  (*values)[name] = unquote(value ? value : "");
  // inih takes 0 as a handler error.
  return 1;
}

}  // namespace

// Adds to what is already loaded, a repeated name taking the newer value. After invalid_data, the
// values stored so far remain.
Error ProjectSettings::load_file(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return Error::file_not_found;
  return ini_parse_file(file.get(), on_value, &_values) == 0 ? Error::ok : Error::invalid_data;
}

Error ProjectSettings::load_text(std::string_view text) {
  // inih needs a terminating NUL, which a string_view does not promise.
  std::string copy(text);
  return ini_parse_string(copy.c_str(), on_value, &_values) == 0 ? Error::ok : Error::invalid_data;
}

bool ProjectSettings::has(std::string_view name) const {
  return _values.find(name) != _values.end();
}

std::string ProjectSettings::get_string(std::string_view name, std::string_view fallback) const {
  auto it = _values.find(name);
  return it == _values.end() ? std::string(fallback) : it->second;
}

int64_t ProjectSettings::get_int(std::string_view name, int64_t fallback) const {
  auto it = _values.find(name);
  if (it == _values.end()) return fallback;
  std::string_view text = trim(it->second);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12" gives 12, while "12a", "+5", an empty value or one too
  // large for int64_t gives the fallback.
  return ec == std::errc() && end == text.data() + text.size() ? value : fallback;
}

bool ProjectSettings::get_bool(std::string_view name, bool fallback) const {
  auto it = _values.find(name);
  if (it == _values.end()) return fallback;
  std::string v = to_lower_ascii(trim(it->second));
  if (v == "true" || v == "1" || v == "yes" || v == "on") return true;
  if (v == "false" || v == "0" || v == "no" || v == "off") return false;
  // An unknown word such as "maybe" gives the fallback, not false.
  return fallback;
}

std::string ProjectSettings::default_path() {
  // The variable wins even when its file does not exist; the next two candidates must exist to be
  // chosen.
  if (auto env = os::get_env("RAVELMOOR_PROJECT_CFG")) return *env;
  std::filesystem::path beside = std::filesystem::path(os::executable_dir()) / "project.cfg";
  std::error_code ec;
  if (std::filesystem::exists(beside, ec)) return beside.string();
  // An installed program keeps its settings with its other read-only files.
  if (std::string shared = os::installed_data_dir(); !shared.empty()) {
    std::filesystem::path installed = std::filesystem::path(shared) / "project.cfg";
    if (std::filesystem::exists(installed, ec)) return installed.string();
  }
  // Last resort, returned without an existence check; if it is absent, load_file reports
  // file_not_found.
  return RAVELMOOR_SOURCE_DIR "/project.cfg";
}

ProjectSettings ProjectSettings::from_default_file() {
  ProjectSettings settings;
  std::string path = default_path();
  Error e = settings.load_file(path);
  if (e != Error::ok) {
    os::log_error("RAVELMOOR | settings | cannot read " + path + " (" + std::string(error_name(e)) +
                  "); the defaults apply");
  }
  return settings;
}
