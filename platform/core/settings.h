#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/core/error.h"

// The build's project settings, from the INI file project.cfg. A setting's name is its section
// and key joined by '/': "[quova]" with "online/game_key = ravelmoor" is
// "quova/online/game_key". Values may be quoted; the quotes are dropped.
class ProjectSettings {
 public:
  Error load_file(const std::string& path);
  Error load_text(std::string_view text);

  bool has(std::string_view name) const;
  std::string get_string(std::string_view name, std::string_view fallback = "") const;
  // The fallback when the setting is missing or is not a whole number.
  int64_t get_int(std::string_view name, int64_t fallback) const;
  bool get_bool(std::string_view name, bool fallback) const;
  void set(std::string name, std::string value) { _values[std::move(name)] = std::move(value); }

  // The settings of a normal run, for the entry points to give their tree: project.cfg found
  // beside the executable or in the source tree ($RAVELMOOR_PROJECT_CFG names another). A file
  // that cannot be read is logged in one line and the components' own defaults apply.
  static ProjectSettings from_default_file();
  static std::string default_path();

 private:
  std::map<std::string, std::string, std::less<>> _values;
};

// Names and defaults of the settings the kit reads.
namespace settings {
inline constexpr std::string_view GAME_KEY = "quova/online/game_key";
inline constexpr std::string_view PROTOCOL = "quova/online/protocol";
inline constexpr std::string_view MAX_PLAYERS = "quova/online/max_players";
inline constexpr std::string_view ROOM_CAPACITY = "quova/online/room_capacity";
inline constexpr std::string_view SERVER_CAPACITY = "quova/online/server_capacity";
inline constexpr std::string_view CLOUD_GAME_KEY = "quova/cloud/game_key";
inline constexpr std::string_view CONFIG_VERSION = "application/config/version";
inline constexpr std::string_view MAIN_SCENE = "application/run/main_scene";
inline constexpr std::string_view DEFAULT_GAME_KEY = "ravelmoor";
}  // namespace settings
