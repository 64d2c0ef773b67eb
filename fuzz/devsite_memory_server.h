#pragma once

// The stand-in website's routes served in memory, without sockets, for its fuzz targets: bytes
// as a client sends them go in, the site's answer comes out.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <httplib.h>

namespace devsite_fuzz {

// The bytes of one or more requests in, the answers out; reading past them is the end.
class MemoryStream final : public httplib::Stream {
 public:
  explicit MemoryStream(std::string_view request) : _request(request) {}

  bool is_readable() const override { return _at < _request.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    size_t n = std::min(size, _request.size() - _at);
    std::copy_n(_request.data() + _at, n, ptr);
    _at += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    answer.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 8787;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  size_t consumed() const { return _at; }
  std::string answer;

 private:
  std::string_view _request;
  size_t _at = 0;
};

class MemoryServer final : public httplib::Server {
 public:
  // One request read from the front of `bytes`, as a worker of the site reads it; the answer,
  // and in `consumed` how many bytes it took.
  std::string serve(std::string_view bytes, size_t* consumed = nullptr) {
    MemoryStream stream(bytes);
    bool closed = false;
    process_request(stream, true, closed, nullptr);
    if (consumed) *consumed = stream.consumed();
    return std::move(stream.answer);
  }
};

[[noreturn]] inline void fail(const char* target, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", target, why.c_str());
  std::abort();
}

inline bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace devsite_fuzz
