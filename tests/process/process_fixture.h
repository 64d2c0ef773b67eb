#pragma once

// Runs the real programs: the stand-in website on the build's own address, the room server with
// the environment a hosting service would give it, and a guest written in Python.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/build_environment.h"
#include "tests/support/free_port.h"
#include "tests/support/wait_for.h"

extern char** environ;

namespace process_test {

// This test process's own: a room server that another run on this machine points at the build's
// website address (where this run's site may be) is refused by this run's site, and the other way.
inline const std::string SECRET =
    "process-test-secret-" + std::to_string(getpid()) + "-0123456789-abcdefghijklmnopqrstuvwxyz";

// A child process with its output in files.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  bool start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::string& out_path, const std::string& err_path, bool inherit_env = true) {
    std::vector<std::string> env_lines;
    if (inherit_env) {
      for (char** e = environ; *e; ++e) {
        std::string line = *e;
        std::string name = line.substr(0, line.find('='));
        if (name.rfind("GAME_", 0) == 0 || env.count(name)) continue;
        env_lines.push_back(line);
      }
    }
    for (const auto& [k, v] : env) env_lines.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    std::vector<std::string> args_copy = args;
    for (auto& a : args_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_lines) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    int rc = posix_spawnp(&_pid, args_copy[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    _status.reset();
    _out = out_path;
    _err = err_path;
    return rc == 0;
  }

  // The exit status once the child has ended within the wait; nullopt while it runs.
  std::optional<int> wait_exit(int max_ms) {
    if (_status) return _status;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (_pid > 0) {
      int status = 0;
      if (waitpid(_pid, &status, WNOHANG) == _pid) {
        _pid = -1;
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= give_up) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return _status;
  }

  void signal(int sig) {
    if (_pid > 0) kill(_pid, sig);
  }

  void stop() {
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    if (!wait_exit(15000)) {
      kill(_pid, SIGKILL);
      wait_exit(5000);
    }
  }

  std::string out() const { return slurp(_out); }
  std::string err() const { return slurp(_err); }
  bool running() const { return _pid > 0; }
  pid_t pid() const { return _pid; }

  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  pid_t _pid = -1;
  std::optional<int> _status;
  std::string _out, _err;
};

using test_support::free_port;

using test_support::wait_for;

// The port of the build's own website address, which the room server and the game call.
inline int website_port() {
  std::string_view url = BuildEnvironment::WEBSITE_BASE_URL;
  return std::stoi(std::string(url.substr(url.rfind(':') + 1)));
}

// Starts devsite and waits until that very process listens (it writes its port file then), so a
// site that another run holds a fixed port with is never taken for this one. Gives back the port
// it listens on (the one asked for, or the one it chose for --port 0); 0 when it did not start.
inline int start_own_site(Child& site, std::vector<std::string> args, const std::string& dir) {
  std::string port_file = dir + "/site.port";
  args.insert(args.end(), {"--port-file", port_file, "--exit-with-parent"});
  if (!site.start(args, {}, dir + "/site.out", dir + "/site.err")) return 0;
  wait_for([&] { return std::filesystem::exists(port_file) || site.wait_exit(0).has_value(); },
           20000);
  // devsite renames the file into place, so once it exists it is whole.
  int port = 0;
  std::ifstream in(port_file);
  return in >> port ? port : 0;
}

// Whether anything accepts TCP connections on a loopback port.
inline bool port_answers(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  bool answered = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return answered;
}

// How long a test waits for another run on this machine (another checkout's tests, which use the
// same build address) to let go of the website port.
inline constexpr int WEBSITE_PORT_WAIT_MS = 120000;

// Waits (within a bound) until nothing answers on the build's website port, which another run on
// this machine may hold; the result says so plainly when it stays taken.
inline ::testing::AssertionResult website_port_comes_free(int max_ms = WEBSITE_PORT_WAIT_MS) {
  if (wait_for([] { return !port_answers(website_port()); }, max_ms, {}, 200))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the website port " << website_port() << " stays taken: another test run on this "
         << "machine holds it; run again when it ends";
}

// Starts devsite (args name the build's website port) once that fixed port is free: two sites on
// it would split the calls. The result says why it could not start, for the test to assert on.
inline ::testing::AssertionResult start_site_on_website_port(
    Child& site, const std::vector<std::string>& args, const std::string& dir,
    int max_wait_ms = WEBSITE_PORT_WAIT_MS) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_wait_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    auto free = website_port_comes_free(std::max<int>(0, left.count()));
    if (!free) return free;
    if (start_own_site(site, args, dir) > 0) return ::testing::AssertionSuccess();
    std::string why = site.err();
    site.stop();
    // Taken again between the look and the start: wait for it once more.
    if (!port_answers(website_port()) || std::chrono::steady_clock::now() >= give_up)
      return ::testing::AssertionFailure() << "devsite did not start on the build's website port "
                                           << website_port() << ": " << why;
  }
}

// Holds the build's website port, as another run's site would, but resets every connection at
// once, as when no website is there; no other run's site can take the port meanwhile.
class HeldWebsitePort {
 public:
  HeldWebsitePort() {
    if (!website_port_comes_free()) return;
    _fd = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(website_port()));
    if (bind(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(_fd, 16) != 0)
      return;
    _held = true;
    _thread = std::thread([this] { refuse(); });
  }
  HeldWebsitePort(const HeldWebsitePort&) = delete;
  HeldWebsitePort& operator=(const HeldWebsitePort&) = delete;
  ~HeldWebsitePort() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
    if (_fd >= 0) close(_fd);
  }
  bool held() const { return _held; }

 private:
  void refuse() {
    while (!_stop) {
      pollfd ready{_fd, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      int peer = accept(_fd, nullptr, nullptr);
      if (peer < 0) continue;
      linger reset{1, 0};
      setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(peer);
    }
  }

  int _fd = -1;
  bool _held = false;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

inline std::string temp_dir() {
  char pattern[] = "/tmp/room-process-XXXXXX";
  return mkdtemp(pattern) ? std::string(pattern) : std::string();
}

}  // namespace process_test
