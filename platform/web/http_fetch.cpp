// HTTP in a browser page: the page's fetch, with the page's own credentials on its own origin.
// The browser follows redirects and sets the headers it keeps for itself (Host, Content-Length).
#include <map>

#include "platform/core/json_full.h"
#include "platform/core/text.h"
#include "platform/net/http_transport.h"
#include "platform/web/page_calls.h"

namespace {

// The headers as a JSON object; lines the browser would refuse are left out.
std::string headers_json(const std::vector<std::string>& lines) {
  Json headers = Json::object();
  for (const std::string& line : lines) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name(trim(std::string_view(line).substr(0, colon)));
    std::string lower = to_lower_ascii(name);
    if (name.empty() || lower == "host" || lower == "content-length" || lower == "connection" ||
        lower == "expect") {
      continue;
    }
    headers[name] = std::string(trim(std::string_view(line).substr(colon + 1)));
  }
  return json_text(headers);
}

// An id sits in _in_flight from start() until poll() moves its answer to _replies, where
// take_reply() hands it out once.
class FetchHttpTransport final : public HttpTransport {
 public:
  ~FetchHttpTransport() override {
    for (uint32_t id : _in_flight) rm_fetch_cancel(id);
  }

  Result<uint64_t> start(HttpCall call) override {
    std::string lower = to_lower_ascii(call.url.substr(0, 8));
    if (!starts_with(lower, "http://") && !starts_with(lower, "https://") &&
        !starts_with(call.url, "/")) {
      return Error::invalid_parameter;
    }
    uint32_t id = _next++;
    _in_flight.push_back(id);
    rm_fetch_start(id, call.url.c_str(), http_method_name(call.method),
                   headers_json(call.headers).c_str(), call.body.data(), call.body.size(),
                   static_cast<double>(call.body_size_limit));
    return static_cast<uint64_t>(id);
  }

  // Clears both places an id can be, so the call works before or after the answer has arrived.
  void cancel(uint64_t id) override {
    rm_fetch_cancel(static_cast<uint32_t>(id));
    _forget(static_cast<uint32_t>(id));
    _replies.erase(id);
  }

  void poll() override {
    // One call takes the answers as a JSON array, which may hold several requests; text that is
    // empty or not an array changes nothing.
    std::string answers = take_page_text(rm_fetch_take());
    if (answers.empty()) return;
    auto parsed = parse_json(answers);
    if (!parsed || !parsed->is_array()) return;
    for (const Json& a : *parsed) {
      auto id = static_cast<uint32_t>(json_int(a, "id"));
      // An id no longer in flight was cancelled, so its late answer is dropped instead of staying
      // in _replies with nobody to take it.
      if (!_forget(id)) continue;
      HttpReply reply;
      std::string error = json_string(a, "error");
      reply.status = static_cast<int>(json_int(a, "status"));
      // Over the size limit, the status and headers are kept but the body stays empty. A network
      // failure has no status, so it is set to 0.
      if (error == "size") {
        reply.result = Error::body_size_limit_exceeded;
      } else if (error == "network") {
        reply.result = Error::cant_connect;
        reply.status = 0;
      } else {
        reply.body = json_string(a, "body");
      }
      for (const Json& h : json_array(a, "headers")) {
        if (h.is_string()) reply.headers.push_back(h.get<std::string>());
      }
      _replies[id] = std::move(reply);
    }
  }

  std::optional<HttpReply> take_reply(uint64_t id) override {
    auto it = _replies.find(id);
    if (it == _replies.end()) return std::nullopt;
    HttpReply reply = std::move(it->second);
    _replies.erase(it);
    return reply;
  }

 private:
  // Returns whether the id was still in flight, which poll() uses to tell wanted answers from
  // cancelled ones.
  bool _forget(uint32_t id) {
    for (auto it = _in_flight.begin(); it != _in_flight.end(); ++it) {
      if (*it == id) {
        _in_flight.erase(it);
        return true;
      }
    }
    return false;
  }

  uint32_t _next = 1;
  std::vector<uint32_t> _in_flight;
  std::map<uint64_t, HttpReply> _replies;
};

}  // namespace

std::unique_ptr<HttpTransport> make_default_http_transport() {
  return std::make_unique<FetchHttpTransport>();
}
