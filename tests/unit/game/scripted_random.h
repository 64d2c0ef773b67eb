#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

#include "game/random_source.h"

// Hands out queued draws so a test fixes each one. With the queue empty a range gives its low end
// and unit() gives `default_unit` (0.99: families pay in full, no outbreak victim).
class ScriptedRandom : public RandomSource {
 public:
  std::deque<int64_t> ranges;
  std::deque<double> units;
  double default_unit = 0.99;
  int unit_draws = 0;
  int range_draws = 0;

  int64_t range(int64_t low, int64_t high) override {
    ++range_draws;
    if (ranges.empty()) return low;
    int64_t v = ranges.front();
    ranges.pop_front();
    EXPECT_GE(v, low);
    EXPECT_LE(v, high);
    return v;
  }
  double unit() override {
    ++unit_draws;
    if (units.empty()) return default_unit;
    double v = units.front();
    units.pop_front();
    return v;
  }
};

// Each test gets its own empty user data folder.
class UserDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    _dir = std::filesystem::temp_directory_path() /
           ("ravelmoor-game-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(_dir);
    setenv("RAVELMOOR_USER_DIR", _dir.c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::remove_all(_dir);
    unsetenv("RAVELMOOR_USER_DIR");
  }
  std::filesystem::path save_path() const { return _dir / "ravelmoor_save.json"; }
  std::filesystem::path _dir;
};
