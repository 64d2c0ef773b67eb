#pragma once
// Plain TCP clients for the site's tests of connections that misbehave: no HTTP library in the
// way, so a test can hold, trickle or cut a connection exactly as it means to.
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

#include <cstdint>
#include <string_view>

namespace devsite_test {

inline constexpr const char* LISTING = "/api/games/realtime/servers?game_key=ravelmoor";

// A connection to 127.0.0.1:port, or -1.
inline int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void send_text(int fd, std::string_view text) {
  ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

}  // namespace devsite_test
