#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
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

}  // namespace
