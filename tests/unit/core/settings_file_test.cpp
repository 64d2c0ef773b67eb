/*
 * Loads project settings from a file named through an environment variable and checks what the
 * caller gets back and what lands on stderr. A well-formed file gives its value and an empty log;
 * a missing or malformed one gives a single log line, and lookups fall back to the caller's
 * default.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/settings.h"

namespace {

// The settings a run starts with, read from the file RAVELMOOR_PROJECT_CFG names.
std::string read_default_file(const std::string& path, ProjectSettings& out) {
  ::setenv("RAVELMOOR_PROJECT_CFG", path.c_str(), 1);
  ::testing::internal::CaptureStderr();
  // The variable must be set before this load, and it is unset afterwards so that a later load in
  // the same process does not pick up this path.
  out = ProjectSettings::from_default_file();
  std::string log = ::testing::internal::GetCapturedStderr();
  ::unsetenv("RAVELMOOR_PROJECT_CFG");
  return log;
}

TEST(ProjectSettingsFile, AFileThatCannotBeReadIsLoggedInOneLineAndTheDefaultsApply) {
  auto dir =
      std::filesystem::temp_directory_path() / ("ravelmoor-settings-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "good.cfg") << "[application]\nrun/main_scene = \"res://elsewhere\"\n";
  std::ofstream(dir / "broken.cfg") << "[application\nrun/main_scene = res://x\n";

  ProjectSettings settings;
  std::string log = read_default_file((dir / "good.cfg").string(), settings);
  EXPECT_EQ(log, "");
  EXPECT_EQ(settings.get_string(settings::MAIN_SCENE), "res://elsewhere");

  for (const char* name : {"missing.cfg", "broken.cfg"}) {
    SCOPED_TRACE(name);
    std::string path = (dir / name).string();
    log = read_default_file(path, settings);
    // One newline means one complete line, whether the file is absent or its section header lacks
    // the closing bracket.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(path), std::string::npos) << log;
    EXPECT_EQ(settings.get_int(settings::SERVER_CAPACITY, 64), 64);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
