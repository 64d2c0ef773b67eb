#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/user_files.h"

namespace {

class UserFilesTest : public ::testing::Test {
 protected:
  UserFilesTest()
      : _dir(std::filesystem::temp_directory_path() /
             ("ravelmoor-user-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        files(_dir.string()) {}
  void SetUp() override {
    std::filesystem::remove_all(_dir);
    std::filesystem::create_directories(_dir);
  }
  void TearDown() override {
    chmod(_dir.c_str(), 0700);
    std::filesystem::remove_all(_dir);
  }
  std::filesystem::path _dir;
  UserFiles files;
};

TEST_F(UserFilesTest, WriteReadRenameSizeRemove) {
  EXPECT_EQ(files.read("user://save.json").error(), Error::file_not_found);
  ASSERT_EQ(files.write_atomic("user://save.json", "{\"day\":1}"), Error::ok);
  EXPECT_EQ(files.read("user://save.json").value(), "{\"day\":1}");
  EXPECT_FALSE(std::filesystem::exists(_dir / "save.json.tmp"));
  EXPECT_EQ(files.size("user://save.json").value(), 9);
  ASSERT_EQ(files.make_directories("user://cache/a"), Error::ok);
  ASSERT_EQ(files.write("user://cache/a/x", "1"), Error::ok);
  ASSERT_EQ(files.rename("user://cache/a/x", "user://cache/y"), Error::ok);
  EXPECT_EQ(files.list("user://cache").value(), (std::vector<std::string>{"a", "y"}));
  EXPECT_EQ(files.remove("user://cache"), Error::ok);
  EXPECT_FALSE(files.exists("user://cache"));
  EXPECT_EQ(files.remove("user://cache"), Error::file_not_found);
}

TEST_F(UserFilesTest, NamesThatLeaveTheFolderAreRefused) {
  for (const char* bad :
       {"user://../escape", "user:///etc/passwd", "user://a/../../b", "/tmp/x", "res://x"}) {
    EXPECT_EQ(files.write(bad, "x"), Error::invalid_parameter) << bad;
    EXPECT_EQ(files.read(bad).error(), Error::invalid_parameter) << bad;
  }
}

TEST_F(UserFilesTest, AFolderWithoutARootRefusesEveryName) {
  UserFiles none("");
  EXPECT_EQ(none.write("user://x", "1"), Error::unconfigured);
  EXPECT_EQ(none.read("user://x").error(), Error::unconfigured);
  EXPECT_FALSE(none.exists("user://x"));
}

TEST_F(UserFilesTest, FailedAtomicWriteLeavesTheOldFileWhole) {
  ASSERT_EQ(files.write_atomic("user://save.json", "old ledger"), Error::ok);
  // A directory where the temporary file must go makes the write fail before the rename.
  std::filesystem::create_directory(_dir / "save.json.tmp");
  std::filesystem::create_directory(_dir / "save.json.tmp" / "keep");
  EXPECT_NE(files.write_atomic("user://save.json", "new ledger"), Error::ok);
  EXPECT_EQ(files.read("user://save.json").value(), "old ledger");
}

// Only a regular file is read: a FIFO would block the frame for ever, a device never ends.
TEST_F(UserFilesTest, ReadsOnlyRegularFiles) {
  ASSERT_EQ(::mkfifo((_dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", _dir / "zero");
  std::filesystem::create_directory(_dir / "folder");
  std::filesystem::create_symlink(_dir / "fifo", _dir / "to_fifo");
  for (const char* name : {"user://fifo", "user://zero", "user://folder", "user://to_fifo"}) {
    EXPECT_EQ(files.read(name).error(), Error::cant_open) << name;
  }
  // A symbolic link to a regular file is that file.
  ASSERT_EQ(files.write("user://real", "ledger"), Error::ok);
  std::filesystem::create_symlink(_dir / "real", _dir / "link");
  EXPECT_EQ(files.read("user://link").value(), "ledger");
}

TEST_F(UserFilesTest, ReadsUpToTheLimitAndRefusesLongerFiles) {
  ASSERT_EQ(files.write("user://ten", "0123456789"), Error::ok);
  EXPECT_EQ(files.read("user://ten", 10).value(), "0123456789");
  EXPECT_EQ(files.read("user://ten", 9).error(), Error::body_size_limit_exceeded);
  EXPECT_EQ(files.read("user://ten", 0).error(), Error::body_size_limit_exceeded);

  // The default limit, just past it: a file that could not come from the game or the kit.
  std::string big(static_cast<std::size_t>(user_files::DEFAULT_READ_LIMIT) + 1, 'x');
  ASSERT_EQ(files.write("user://big", big), Error::ok);
  EXPECT_EQ(files.read("user://big").error(), Error::body_size_limit_exceeded);
  big.pop_back();
  ASSERT_EQ(files.write("user://big", big), Error::ok);
  EXPECT_EQ(files.read("user://big").value().size(), big.size());
}

}  // namespace
