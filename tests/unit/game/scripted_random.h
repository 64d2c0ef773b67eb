#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "game/random_source.h"
#include "platform/core/tree_services.h"
#include "platform/core/user_files.h"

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

// Each test gets its own empty user data folder, `files`, which a test's tree is given too.
class UserDirTest : public ::testing::Test {
 protected:
  UserDirTest() : _dir(fresh_dir()), files(std::make_shared<UserFiles>(_dir.string())) {}
  void SetUp() override { std::filesystem::remove_all(_dir); }
  void TearDown() override { std::filesystem::remove_all(_dir); }
  std::filesystem::path save_path() const { return _dir / "ravelmoor_save.json"; }
  // Services for a tree that uses this test's folder.
  TreeServices services() const {
    TreeServices s;
    s.user_files = files;
    return s;
  }

  std::filesystem::path _dir;
  std::shared_ptr<UserFiles> files;

 private:
  static std::filesystem::path fresh_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    return std::filesystem::temp_directory_path() /
           ("ravelmoor-game-" + std::to_string(::getpid()) + "-" + name);
  }
};
