#pragma once

// The soak's child processes (the room server and the site) and what it reads of them.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace soak {

class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Output goes to the two files; the environment is this process's plus `env`.
  bool start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const std::string& out_path, const std::string& err_path);
  // The exit status once the child has ended; nullopt while it runs.
  std::optional<int> exited();
  // SIGTERM, then SIGKILL after 15 s.
  void stop();
  pid_t pid() const { return _pid; }
  std::string out() const;
  std::string err() const;

 private:
  pid_t _pid = -1;
  std::optional<int> _status;
  std::string _out, _err;
};

// Resident memory in KiB and open file descriptors of a running process; -1 when unreadable.
long rss_kib(pid_t pid);
long open_fds(pid_t pid);
// A port nobody listens on now, of the socket type.
int free_port(int type);
std::string read_file(const std::string& path);

}  // namespace soak
