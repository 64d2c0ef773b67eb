#pragma once

// What tests, fuzz targets and benchmarks of the room server share: a managed environment that
// passes every start-up check, and a website that takes every call and never answers, so the
// caller decides each admission by raising the admission client's events.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/net/http_transport.h"
#include "sdk/quova_managed_environment.h"
#include "sdk/quova_web_api.h"

namespace room_server_stand_ins {

inline const std::string GAME = "ravelmoor";
inline const std::string PROTOCOL = "ravelmoor-rooms-v1";

inline managed_environment::Settings valid_settings() {
  managed_environment::Settings s;
  s.game_key = GAME;
  s.protocol = PROTOCOL;
  s.capacity = 8;
  s.room_capacity = 4;
  s.environment = "live";
  s.native_port = 7777;
  s.web_port = 7778;
  s.api_base_url = "http://site.invalid";
  s.secret = std::string(48, 's');
  s.websocket_bind = "127.0.0.1";
  s.server_id = "room-1";
  s.region = "eu";
  s.public_endpoint = "enet://127.0.0.1:7777";
  s.build_version = "0.1.6";
  return s;
}

// Counts the admission checks it is asked for: their numbers are the room server's request
// numbers, in order.
class SilentWebsite final : public HttpTransport {
 public:
  Result<uint64_t> start(HttpCall call) override {
    if (call.url.find(web_api::PATH_ADMISSION_CONSUME) != std::string::npos) ++checks;
    return ++_next;
  }
  void cancel(uint64_t) override {}
  void poll() override {}
  std::optional<HttpReply> take_reply(uint64_t) override { return std::nullopt; }

  int64_t checks = 0;

 private:
  uint64_t _next = 0;
};

}  // namespace room_server_stand_ins
