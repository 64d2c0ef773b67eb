#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// Links planted in the user folder must not carry a write outside it.
TEST_F(UserFilesTest, WritesFollowNoPlantedLink) {
  std::filesystem::path outside = _dir.string() + "-outside";
  std::filesystem::remove_all(outside);
  std::filesystem::create_directories(outside);
  { std::ofstream(outside / "victim") << "precious"; }
  auto victim = [&] {
    std::ifstream in(outside / "victim");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // Where the atomic write's temp file goes.
  std::filesystem::create_symlink(outside / "victim", _dir / "save.json.tmp");
  ASSERT_EQ(files.write_atomic("user://save.json", "ledger"), Error::ok);
  EXPECT_EQ(files.read("user://save.json").value(), "ledger");
  EXPECT_EQ(victim(), "precious");
  // A plain write does not follow a link in the file's place either.
  std::filesystem::create_symlink(outside / "victim", _dir / "notes.txt");
  EXPECT_NE(files.write("user://notes.txt", "scribble"), Error::ok);
  EXPECT_EQ(victim(), "precious");
  // A folder inside the user folder that is a link: nothing goes through it.
  std::filesystem::create_directory_symlink(outside, _dir / "vantrel-cloud-cache");
  EXPECT_EQ(files.write_atomic("user://vantrel-cloud-cache/victim", "cloud"),
            Error::invalid_parameter);
  EXPECT_EQ(files.write("user://vantrel-cloud-cache/new", "cloud"), Error::invalid_parameter);
  EXPECT_EQ(files.make_directories("user://vantrel-cloud-cache/ravelmoor/x"),
            Error::invalid_parameter);
  EXPECT_EQ(files.remove("user://vantrel-cloud-cache/victim"), Error::invalid_parameter);
  EXPECT_EQ(victim(), "precious");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1);
  std::filesystem::remove_all(outside);
}

// What an interrupted write left is removed by the files' owner at the next start; nothing
// else that ends in ".tmp" is touched.
TEST_F(UserFilesTest, LeftoverTempFilesAreRemovedForTheirOwner) {
  auto put = [&](const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  };
  put(_dir / "save.json.tmp");
  put(_dir / "other_game.tmp");
  put(_dir / "cache" / "game" / "owner.json.tmp");
  put(_dir / "cache" / "game" / "owner.json");
  std::filesystem::create_directories(_dir / "cache" / "kept.tmp");
  EXPECT_EQ(files.remove_leftover_temps({"user://save.json", "user://link.json"}), 1);
  EXPECT_EQ(files.remove_leftover_temps_under("user://cache"), 1);
  EXPECT_FALSE(std::filesystem::exists(_dir / "save.json.tmp"));
  EXPECT_FALSE(std::filesystem::exists(_dir / "cache" / "game" / "owner.json.tmp"));
  EXPECT_TRUE(std::filesystem::exists(_dir / "other_game.tmp"));
  EXPECT_TRUE(std::filesystem::exists(_dir / "cache" / "game" / "owner.json"));
  EXPECT_TRUE(std::filesystem::is_directory(_dir / "cache" / "kept.tmp"));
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
