/*
 * Holds a queue of faults to inject into calls and carries out their delays and dropped
 * connections. Handlers add, list and clear faults while calls take them, so one mutex guards the
 * queue. Waiting happens outside that mutex and watches only the atomic stop flag, so a long delay
 * does not block other calls.
 */
#include "tools/devsite/faults.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/core/json_full.h"

namespace devsite {

namespace {

int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  // Not an IP address; no real port equals -1.
  return -1;
}

}  // namespace

void Faults::add(Fault fault) {
  std::lock_guard<std::mutex> guard(_mutex);
  _faults.push_back(std::move(fault));
}

void Faults::clear() {
  std::lock_guard<std::mutex> guard(_mutex);
  _faults.clear();
}

std::optional<Fault> Faults::take(const std::string& method, const std::string& path) {
  std::lock_guard<std::mutex> guard(_mutex);
  for (auto it = _faults.begin(); it != _faults.end(); ++it) {
    // The path must match exactly, and the earliest added match wins.
    if (it->path != path || (!it->method.empty() && it->method != method)) continue;
    // Copied first, because erase destroys the element. With remaining at 2, the first call leaves
    // 1 and the second removes the fault.
    Fault fault = *it;
    if (--it->remaining <= 0) _faults.erase(it);
    return fault;
  }
  return std::nullopt;
}

Json Faults::describe() {
  std::lock_guard<std::mutex> guard(_mutex);
  Json list = Json::array();
  for (const auto& f : _faults) {
    Json item = Json::object();
    item["path"] = f.path;
    item["method"] = f.method;
    item["remaining"] = f.remaining;
    item["status"] = f.status;
    item["delay_ms"] = f.delay_ms;
    item["drop"] = f.drop;
    list.push_back(std::move(item));
  }
  return list;
}

void Faults::wait(int64_t delay_ms) const {
  // A steady clock keeps the delay right when the system time changes.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
  while (!_stopping && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void drop_connection(int local_port, int remote_port) {
  // The HTTP library does not hand its socket to handlers; find it by its two ports.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor used for this listing.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_len = sizeof local;
    socklen_t peer_len = sizeof peer;
    // Fails for files, pipes and listening sockets, which have no peer.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
      continue;
    }
    if (port_of(local) == local_port && port_of(peer) == remote_port) {
      // Shuts the connection down but leaves the descriptor open: its owner still has to close it,
      // and a number freed here could be reused before then.
      shutdown(static_cast<int>(fd), SHUT_RDWR);
      break;
    }
  }
  closedir(dir);
}

}  // namespace devsite
