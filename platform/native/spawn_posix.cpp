// Starting other programs on a POSIX system: posix_spawnp with an argument vector, never a
// shell. The children are waited for one by one, by their own ids, so a child some other part
// of the process started (a test, a library) is never reaped from under it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/core/os.h"

extern char** environ;

namespace os {

namespace {

std::vector<pid_t>& spawned() {
  static std::vector<pid_t> children;
  return children;
}

// Signals this process may ignore or handle itself (a network library ignores SIGPIPE, the server
// drains on SIGTERM and SIGINT); an ignored signal would stay ignored in the child.
constexpr int DEFAULT_IN_CHILD[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD};

// Everything the child gets besides its arguments: its own process group, so a Ctrl+C meant for
// the game does not reach the browser it opened; standard input from /dev/null, so it can never
// read the commands meant for the game; no blocked signals and the default handling of the ones
// above. Every step's result counts.
class SpawnSetup {
 public:
  SpawnSetup() {
    _attr_ready = posix_spawnattr_init(&_attr) == 0;
    _actions_ready = posix_spawn_file_actions_init(&_actions) == 0;
    _ok = _attr_ready && _actions_ready && _set_attributes() &&
          posix_spawn_file_actions_addopen(&_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0;
  }
  ~SpawnSetup() {
    if (_actions_ready && posix_spawn_file_actions_destroy(&_actions) != 0)
      log_error("OS | spawn | could not release the file actions");
    if (_attr_ready && posix_spawnattr_destroy(&_attr) != 0)
      log_error("OS | spawn | could not release the spawn attributes");
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return _ok; }
  const posix_spawnattr_t* attr() const { return &_attr; }
  const posix_spawn_file_actions_t* actions() const { return &_actions; }

 private:
  bool _set_attributes() {
    sigset_t none, defaults;
    if (sigemptyset(&none) != 0 || sigemptyset(&defaults) != 0) return false;
    for (int signal : DEFAULT_IN_CHILD) {
      if (sigaddset(&defaults, signal) != 0) return false;
    }
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    return posix_spawnattr_setflags(&_attr, flags) == 0 &&
           posix_spawnattr_setpgroup(&_attr, 0) == 0 &&
           posix_spawnattr_setsigmask(&_attr, &none) == 0 &&
           posix_spawnattr_setsigdefault(&_attr, &defaults) == 0;
  }

  posix_spawnattr_t _attr;
  posix_spawn_file_actions_t _actions;
  bool _attr_ready = false;
  bool _actions_ready = false;
  bool _ok = false;
};

}  // namespace

std::size_t reap_spawned() {
  auto& children = spawned();
  std::erase_if(children, [](pid_t pid) {
    // 0: still running. Anything else (ended, or no longer ours to wait for) lets it go.
    return waitpid(pid, nullptr, WNOHANG) != 0;
  });
  return children.size();
}

Error spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Error::invalid_parameter;
  reap_spawned();
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  SpawnSetup setup;
  if (!setup.ok()) {
    log_error("OS | spawn | could not prepare to start " + argv[0]);
    return Error::failed;
  }
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ) != 0)
    return Error::unavailable;
  spawned().push_back(pid);
  return Error::ok;
}

}  // namespace os
