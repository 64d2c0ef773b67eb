#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/core/user_files.h"

namespace {

class UserFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = std::filesystem::temp_directory_path() /
           ("ravelmoor-user-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(_dir);
    setenv("RAVELMOOR_USER_DIR", _dir.c_str(), 1);
  }
  void TearDown() override {
    chmod(_dir.c_str(), 0700);
    std::filesystem::remove_all(_dir);
    unsetenv("RAVELMOOR_USER_DIR");
  }
  std::filesystem::path _dir;
};

TEST_F(UserFiles, WriteReadRenameSizeRemove) {
  EXPECT_EQ(user_files::read("user://save.json").error(), Error::file_not_found);
  ASSERT_EQ(user_files::write_atomic("user://save.json", "{\"day\":1}"), Error::ok);
  EXPECT_EQ(user_files::read("user://save.json").value(), "{\"day\":1}");
  EXPECT_FALSE(std::filesystem::exists(_dir / "save.json.tmp"));
  EXPECT_EQ(user_files::size("user://save.json").value(), 9);
  ASSERT_EQ(user_files::make_directories("user://cache/a"), Error::ok);
  ASSERT_EQ(user_files::write("user://cache/a/x", "1"), Error::ok);
  ASSERT_EQ(user_files::rename("user://cache/a/x", "user://cache/y"), Error::ok);
  EXPECT_EQ(user_files::list("user://cache").value(), (std::vector<std::string>{"a", "y"}));
  EXPECT_EQ(user_files::remove("user://cache"), Error::ok);
  EXPECT_FALSE(user_files::exists("user://cache"));
  EXPECT_EQ(user_files::remove("user://cache"), Error::file_not_found);
}

TEST_F(UserFiles, NamesThatLeaveTheFolderAreRefused) {
  for (const char* bad :
       {"user://../escape", "user:///etc/passwd", "user://a/../../b", "/tmp/x", "res://x"}) {
    EXPECT_EQ(user_files::write(bad, "x"), Error::invalid_parameter) << bad;
    EXPECT_EQ(user_files::read(bad).error(), Error::invalid_parameter) << bad;
  }
}

TEST_F(UserFiles, FailedAtomicWriteLeavesTheOldFileWhole) {
  ASSERT_EQ(user_files::write_atomic("user://save.json", "old ledger"), Error::ok);
  // A directory where the temporary file must go makes the write fail before the rename.
  std::filesystem::create_directory(_dir / "save.json.tmp");
  std::filesystem::create_directory(_dir / "save.json.tmp" / "keep");
  EXPECT_NE(user_files::write_atomic("user://save.json", "new ledger"), Error::ok);
  EXPECT_EQ(user_files::read("user://save.json").value(), "old ledger");
}

}  // namespace
