#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/node.h"
#include "platform/net/http_transport.h"

// One HTTP call at a time; use several nodes for calls in flight together. The node polls its
// transport (the one it was given, else its tree's) in process(), measures the time-out on the
// tree's Clock, and raises request_completed from process(). A cancelled call raises nothing.
class HttpRequest : public Node {
 public:
  enum class Status { idle, busy };

  // transport: not owned; null means the tree's (SceneTree::http_transport()).
  explicit HttpRequest(std::string name = "HttpRequest", HttpTransport* transport = nullptr);
  ~HttpRequest() override;

  // Seconds; 0 or less waits for ever.
  void set_timeout(double seconds) { _timeout = seconds; }
  double timeout() const { return _timeout; }
  // Largest answer body in bytes; negative for none.
  void set_body_size_limit(int64_t bytes) { _body_limit = bytes; }
  int64_t body_size_limit() const { return _body_limit; }

  // busy while a call is in flight, unconfigured outside the tree or without a transport,
  // invalid_parameter for an address that is not http(s), or the transport's own code.
  Error request(std::string_view url, const std::vector<std::string>& headers = {},
                HttpMethod method = HttpMethod::get, std::string_view body = "");
  void cancel_request();
  Status status() const { return _id ? Status::busy : Status::idle; }

  // result, HTTP status (0 without an answer), header lines, body.
  Signal<Error, int, std::vector<std::string>, std::string> request_completed;

  void process(double delta) override;
  void exit_tree() override;

 private:
  HttpTransport* _active_transport() const;

  HttpTransport* _transport;
  HttpTransport* _in_flight_on = nullptr;  // the transport of the call in flight
  double _timeout = 0.0;
  int64_t _body_limit = -1;
  uint64_t _id = 0;
  int64_t _deadline_usec = 0;
};
