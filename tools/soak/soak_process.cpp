/*
 * Runs a program as a child process, collects its output in two files, and measures processes
 * through /proc. start() spawns, exited() reaps and keeps the status, and stop() ends the child. A
 * positive _pid means a child not yet reaped, and signals and waits depend on it.
 */
#include "tools/soak/soak_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace soak {

// `args` must hold at least the program, which is looked up on PATH when it has no slash.
bool Child::start(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& out_path,
                  const std::string& err_path) {
  std::vector<std::string> lines;
  for (char** e = environ; *e; ++e) {
    std::string line = *e;
    std::string name = line.substr(0, line.find('='));
    // Inherited GAME_ settings are dropped, so the child sees only those in `env`; a name that
    // `env` sets is skipped here so that it does not appear twice.
    if (name.rfind("GAME_", 0) == 0 || env.count(name)) continue;
    lines.push_back(line);
  }
  for (const auto& [k, v] : env) lines.push_back(k + "=" + v);
  std::vector<std::string> argv_copy = args;
  std::vector<char*> argv, envp;
  // The pointers reach into argv_copy and lines, so both must be complete by now and stay
  // unchanged until the spawn returns.
  for (auto& a : argv_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : lines) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  int rc = posix_spawnp(&_pid, argv_copy[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  _out = out_path;
  _err = err_path;
  if (rc != 0) _pid = -1;
  return rc == 0;
}

std::optional<int> Child::exited() {
  if (_status || _pid <= 0) return _status;
  int status = 0;
  if (waitpid(_pid, &status, WNOHANG) == _pid) {
    // The kernel may reuse a reaped pid, so it is forgotten at once and stop() cannot signal a
    // stranger.
    _pid = -1;
    // Death by signal is reported the shell's way: SIGKILL, 9, gives 137.
    _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return _status;
}

void Child::stop() {
  if (_pid <= 0) return;
  kill(_pid, SIGTERM);
  // 1500 waits of 10 ms make the 15 s; exited() reaps the child and so ends the loop early.
  for (int i = 0; i < 1500 && !exited(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (_pid > 0) {
    kill(_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
    _pid = -1;
  }
}

std::string Child::out() const {
  return read_file(_out);
}

std::string Child::err() const {
  return read_file(_err);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (in >> word) {
    if (word == "VmRSS:") {
      long kib = -1;
      in >> kib;
      return kib;
    }
  }
  return -1;
}

long open_fds(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  long count = 0;
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] == '.' ? 0 : 1;
  closedir(dir);
  return count;
}

int free_port(int type) {
  int s = socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back.
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

}  // namespace soak
