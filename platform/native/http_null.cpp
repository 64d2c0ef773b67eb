/*
 * Accepts every call and answers it at once with Error::unavailable: start() stores the finished
 * reply under a fresh id, so take_reply() can hand it out once without any poll(), and callers
 * need no separate path for a missing network.
 */
#include <map>

#include "platform/net/http_transport.h"

namespace {

class NullHttpTransport final : public HttpTransport {
 public:
  Result<uint64_t> start(HttpCall) override {
    uint64_t id = _next++;
    _replies[id] = HttpReply{Error::unavailable, 0, {}, {}};
    return id;
  }
  void cancel(uint64_t id) override { _replies.erase(id); }
  void poll() override {}
  std::optional<HttpReply> take_reply(uint64_t id) override {
    auto it = _replies.find(id);
    if (it == _replies.end()) return std::nullopt;
    HttpReply reply = std::move(it->second);
    _replies.erase(it);
    return reply;
  }

 private:
  uint64_t _next = 1;
  std::map<uint64_t, HttpReply> _replies;
};

}  // namespace

std::unique_ptr<HttpTransport> make_null_http_transport() {
  return std::make_unique<NullHttpTransport>();
}
