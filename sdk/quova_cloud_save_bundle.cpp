/*
 * Decides which files may count as a game's progress and whether a bundle may be accepted for it.
 * configure() reduces the offered paths to a sorted list, and is_save_path, _validate_snapshot and
 * _snapshot_hash all work from that list. The game key and the save paths must therefore be set
 * before a bundle is checked or hashed, and the save paths before the backup paths, which are
 * filtered against them. The static helpers keep no state of the bundle's own.
 */
#include "sdk/quova_cloud_save_bundle.h"

#include <algorithm>
#include <array>

#include "platform/core/crypto.h"
#include "platform/core/json_check.h"
#include "platform/core/json_full.h"
#include "platform/core/regex.h"
#include "platform/core/text.h"
#include "platform/core/user_files.h"

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Inside the user folder and nowhere else: no parent steps, no Windows separators.
bool is_plain_user_path(std::string_view path) {
  return user_files::is_user_path(path) && path.find("..") == std::string_view::npos &&
         path.find('\\') == std::string_view::npos;
}

// Names of the kit's own account and cloud files: progress never travels with them.
constexpr std::array<std::string_view, 6> FORBIDDEN_WORDS{
    "vantrel-account", "account-link", "access-token", "bearer", "pair-secret", "cloud-save"};

// Settings text must not construct engine objects when a game loads it.
const Regex& object_constructor() {
  // The word boundary is why ExtResource and SubResource are listed beside Resource: "Resource"
  // inside "ExtResource(" does not start a word. Blanks before the bracket still match, as in
  // "Object (".
  static const Regex pattern(R"(\b(Object|Resource|ExtResource|SubResource)\s*\()");
  return pattern;
}

// Settings text: blank lines, comments (";" or "#"), "[section]" headers and "key = value" lines
// with a key.
bool is_settings_text(std::string_view text) {
  // For "a=1\n" the second pass sees an empty last line at position 4, then start becomes 5 and
  // the loop ends.
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // The shortest header is "[a]"; an empty "[]" is refused.
      if (line.size() < 3 || line.back() != ']') return false;
      continue;
    }
    // The first "=" ends the key, so "a=b=c" and "a=" pass while "=5" fails. A value may not run
    // on over lines: a line holding just "}" has no "=" and refuses the whole text.
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || trim(line.substr(0, equals)).empty()) return false;
  }
  return true;
}

// Every key and text of the record is well-formed UTF-8.
bool strings_valid(const Json& value) {
  // Numbers, booleans and null hold no text and fall through to true.
  if (value.is_string()) return utf8_valid(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!utf8_valid(it.key()) || !strings_valid(it.value())) return false;
    }
  } else if (value.is_array()) {
    for (const Json& item : value) {
      if (!strings_valid(item)) return false;
    }
  }
  return true;
}

}  // namespace

bool QuovaCloudSaveBundle::is_safe_save_path(std::string_view path) {
  if (!is_plain_user_path(path)) return false;
  // Lower-casing lets "Save.JSON" pass and keeps "Bearer" from slipping by. A forbidden word
  // counts anywhere in the path, folders included, so "bearer_island.json" is refused too.
  std::string lower = to_lower_ascii(path);
  if (!ends_with(lower, ".json") && !ends_with(lower, ".cfg") && !ends_with(lower, ".ini")) {
    return false;
  }
  return std::none_of(FORBIDDEN_WORDS.begin(), FORBIDDEN_WORDS.end(),
                      [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

bool QuovaCloudSaveBundle::is_safe_backup_path(std::string_view path) {
  return is_plain_user_path(path);
}

bool QuovaCloudSaveBundle::configure(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    if (is_safe_save_path(path)) kept.push_back(path);
  }
  // Sorting is needed three times: unique() drops only neighbouring duplicates, is_save_path does
  // a binary search, and _snapshot_hash writes its rows in this order. It also makes the
  // comparison below ignore the order in which the paths were given.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  if (kept == _files) return false;
  _files = std::move(kept);
  return true;
}

void QuovaCloudSaveBundle::configure_backup_paths(const std::vector<std::string>& paths) {
  _backup_paths.clear();
  for (const std::string& path : paths) {
    // Tested against the save paths of this moment; a later configure() does not filter the backup
    // list again.
    if (is_safe_backup_path(path) && !is_save_path(path)) _backup_paths.push_back(path);
  }
}

bool QuovaCloudSaveBundle::is_save_path(std::string_view path) const {
  return std::binary_search(_files.begin(), _files.end(), path);
}

Json QuovaCloudSaveBundle::_empty_snapshot() const {
  Json bundle = Json::object();
  bundle["format"] = FORMAT;
  bundle["schema_version"] = SCHEMA_VERSION;
  bundle["game_key"] = _game_key;
  bundle["files"] = Json::object();
  return bundle;
}

bool QuovaCloudSaveBundle::_validate_snapshot(const Json& bundle) const {
  if (!bundle.is_object()) return false;
  const auto format = bundle.find("format");
  if (format == bundle.end() || !format->is_string() || *format != FORMAT) return false;
  const auto version = bundle.find("schema_version");
  if (version == bundle.end() || json_whole(*version, -1) != SCHEMA_VERSION) return false;
  const auto game = bundle.find("game_key");
  if (game == bundle.end() || !game->is_string() || *game != _game_key) return false;
  const auto files = bundle.find("files");
  if (files == bundle.end() || !files->is_object()) return false;
  // Measured as JSON, where escapes count: a line break in a file text takes two bytes. Texts that
  // fit one by one can still make the bundle too large. A negative size means malformed UTF-8.
  const int64_t size = compact_size(bundle);
  if (size < 0 || size > MAX_BYTES) return false;
  // An empty "files" object passes, and so does a bundle that lacks some of the save paths.
  for (auto it = files->begin(); it != files->end(); ++it) {
    if (!is_save_path(it.key()) || !it.value().is_string()) return false;
    if (!_valid_file_text(it.key(), it.value().get_ref<const std::string&>())) return false;
  }
  return true;
}

bool QuovaCloudSaveBundle::_valid_file_text(std::string_view path, std::string_view text) {
  if (text.empty() || static_cast<int64_t>(text.size()) > MAX_BYTES) return false;
  if (!utf8_valid(text)) return false;
  if (ends_with(to_lower_ascii(path), ".json")) {
    return json_text_is_container(text);
  }
  // The search covers the whole text, so a constructor inside a comment or a quoted value is
  // refused as well.
  if (object_constructor().search(text)) return false;
  return is_settings_text(text);
}

std::string QuovaCloudSaveBundle::_snapshot_hash(const Json& bundle) const {
  const Json* files = nullptr;
  if (bundle.is_object()) {
    auto it = bundle.find("files");
    if (it != bundle.end() && it->is_object()) files = &*it;
  }
  std::string rows;
  // With save paths a and b and only a in the bundle, the rows are "a:<hash>" and "b:missing". An
  // empty text still gets a hash, so it differs from an absent one. A bundle without a "files"
  // object hashes like the empty snapshot.
  for (const std::string& path : _files) {
    if (!rows.empty()) rows += '\n';
    rows += path;
    rows += ':';
    const Json* text = nullptr;
    if (files) {
      auto it = files->find(path);
      if (it != files->end() && it->is_string()) text = &*it;
    }
    rows += text ? crypto::sha256_hex(text->get_ref<const std::string&>()) : "missing";
  }
  return crypto::sha256_hex(rows);
}

std::string QuovaCloudSaveBundle::_safe_key(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The limit counts kept characters, not those read. "My Game!" becomes "mygame", the same key
    // as "mygame" itself, and a text with no allowed character gives "".
    if (out.size() >= SAFE_KEY_MAX) break;
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '_' ||
        lower == '-') {
      out += lower;
    }
  }
  return out;
}

std::string QuovaCloudSaveBundle::_environment_key(std::string_view api_base) {
  // The slash has to go first, or "host/api/" would not end in "/api". Here it becomes "host/api"
  // and then "host".
  if (ends_with(api_base, "/")) api_base.remove_suffix(1);
  if (ends_with(api_base, "/api")) api_base.remove_suffix(4);
  return crypto::sha256_hex(to_lower_ascii(api_base)).substr(0, 16);
}

int64_t QuovaCloudSaveBundle::compact_size(const Json& value) {
  // Checked before the text is built, so json_text is given only well-formed strings.
  if (!strings_valid(value)) return -1;
  return static_cast<int64_t>(json_text(value).size());
}
