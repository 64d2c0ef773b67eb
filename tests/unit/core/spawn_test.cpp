#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/core/os.h"

extern char** environ;

namespace {

// Real processes end in their own time: wait for the condition, with a generous bound.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 10'000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

TEST(Spawn, StartsAProgramAndReapsItOnceItEnds) {
  ASSERT_EQ(os::spawn_detached({"true"}), Error::ok);
  ASSERT_EQ(os::spawn_detached({"sh", "-c", "exit 3"}), Error::ok);
  EXPECT_TRUE(eventually([] { return os::reap_spawned() == 0; }));
}

TEST(Spawn, RefusesWhatCannotStart) {
  EXPECT_EQ(os::spawn_detached({}), Error::invalid_parameter);
  EXPECT_EQ(os::spawn_detached({""}), Error::invalid_parameter);
  EXPECT_EQ(os::spawn_detached({"ravelmoor-no-such-program"}), Error::unavailable);
  EXPECT_EQ(os::spawn_detached({"/nonexistent/folder/program"}), Error::unavailable);
  EXPECT_EQ(os::reap_spawned(), 0u);  // nothing was started, so nothing waits
}

TEST(Spawn, LeavesOtherChildrenOfTheProcessAlone) {
  // A child started elsewhere in the process, ended but not yet collected by its owner.
  pid_t other = 0;
  char* argv[] = {const_cast<char*>("true"), nullptr};
  ASSERT_EQ(posix_spawnp(&other, "true", nullptr, nullptr, argv, environ), 0);
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT), 0);

  ASSERT_EQ(os::spawn_detached({"true"}), Error::ok);
  EXPECT_TRUE(eventually([] { return os::reap_spawned() == 0; }));

  // Its owner still gets its status.
  int status = -1;
  EXPECT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The signal masks of /proc/PID/status ("SigBlk:", "SigIgn:") as numbers.
uint64_t signal_mask(const std::string& status, const std::string& field) {
  std::istringstream lines(status);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(field.size()), nullptr, 16);
  }
  ADD_FAILURE() << field << " missing from:\n" << status;
  return ~uint64_t{0};
}

TEST(Spawn, TheChildStartsWithNoBlockedOrIgnoredSignals) {
  namespace fs = std::filesystem;
  fs::path out = fs::temp_directory_path() / ("ravelmoor-spawn-" + std::to_string(::getpid()));
  // What a network library and a draining server do to their own process.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);

  Error started =
      os::spawn_detached({"sh", "-c", "exec cat /proc/self/status > '" + out.string() + "'"});

  sigaction(SIGPIPE, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_EQ(started, Error::ok);
  ASSERT_TRUE(eventually([] { return os::reap_spawned() == 0; }));
  std::ifstream in(out);
  std::stringstream status;
  status << in.rdbuf();
  fs::remove(out);
  auto bit = [](int signal) { return uint64_t{1} << (signal - 1); };
  EXPECT_EQ(signal_mask(status.str(), "SigIgn:") & bit(SIGPIPE), 0u);
  EXPECT_EQ(signal_mask(status.str(), "SigBlk:") & bit(SIGTERM), 0u);
}

TEST(Spawn, TheChildNeverReadsTheProcesssStandardInput) {
  namespace fs = std::filesystem;
  fs::path out = fs::temp_directory_path() / ("ravelmoor-stdin-" + std::to_string(::getpid()));
  // Standard input carries commands, as it does for an automated game.
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);  // only standard input may reach the child
  int saved_stdin = ::dup(STDIN_FILENO);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(::dup2(pipe_ends[0], STDIN_FILENO), STDIN_FILENO);
  ASSERT_EQ(::write(pipe_ends[1], "press Begin\n", 12), 12);

  Error started = os::spawn_detached({"sh", "-c", "exec cat > '" + out.string() + "'"});

  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  ASSERT_EQ(started, Error::ok);
  ASSERT_TRUE(eventually([] { return os::reap_spawned() == 0; }));
  std::error_code ec;
  EXPECT_TRUE(fs::exists(out, ec));
  EXPECT_EQ(fs::file_size(out, ec), 0u);  // it read /dev/null, not the commands
  fs::remove(out, ec);
}

}  // namespace
