#pragma once

// A loopback port nobody uses at the moment of asking, for servers that refuse port 0.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

// type is SOCK_STREAM or SOCK_DGRAM; 0 when no port could be bound.
inline int free_port(int type) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return 0;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace test_support
