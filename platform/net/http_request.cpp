/*
 * Runs one HTTP call at a time for a scene node. request() starts it and stores its id, which
 * doubles as the busy flag; process() then polls, takes the reply or checks the deadline, and
 * emits the outcome. Cancelling, leaving the tree and destruction end the call without a signal.
 */
#include "platform/net/http_request.h"

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"

HttpRequest::HttpRequest(std::string name, HttpTransport* transport)
    : Node(std::move(name)), _transport(transport) {}

HttpRequest::~HttpRequest() {
  cancel_request();
}

HttpTransport* HttpRequest::_active_transport() const {
  if (_transport) return _transport;
  return tree() ? tree()->http_transport() : nullptr;
}

Error HttpRequest::request(std::string_view url, const std::vector<std::string>& headers,
                           HttpMethod method, std::string_view body) {
  if (_id) return Error::busy;
  if (!tree()) return Error::unconfigured;
  if (!(url.starts_with("http://") || url.starts_with("https://"))) {
    return Error::invalid_parameter;
  }
  HttpTransport* transport = _active_transport();
  if (!transport) return Error::unconfigured;
  HttpCall call{std::string(url), method, headers, std::string(body), _body_limit};
  auto started = transport->start(std::move(call));
  if (!started) return started.error();
  _id = *started;
  // Polling and cancelling must reach the transport that issued the id, even if the tree's
  // transport changes meanwhile.
  _in_flight_on = transport;
  _deadline_usec =
      _timeout > 0 ? tree()->clock().ticks_usec() + static_cast<int64_t>(_timeout * 1e6) : 0;
  return Error::ok;
}

void HttpRequest::cancel_request() {
  if (!_id) return;
  _in_flight_on->cancel(_id);
  _id = 0;
  _in_flight_on = nullptr;
}

void HttpRequest::process(double) {
  if (!_id) return;
  HttpTransport& transport = *_in_flight_on;
  transport.poll();
  auto reply = transport.take_reply(_id);
  // The reply is looked for before the deadline, so one that is ready just then still counts.
  if (!reply) {
    if (_deadline_usec && tree()->clock().ticks_usec() >= _deadline_usec) {
      cancel_request();
      request_completed.emit(Error::timeout, 0, {}, {});
    }
    return;
  }
  // The node is idle before it emits, so a handler can call request() again at once.
  _id = 0;
  _in_flight_on = nullptr;
  request_completed.emit(reply->result, reply->status, reply->headers, reply->body);
}

void HttpRequest::exit_tree() {
  cancel_request();
}
