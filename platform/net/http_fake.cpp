/*
 * Two scripted HTTP transports that touch no network. One logs each started call and waits for
 * answer(), which puts a reply into a map from which take_reply() removes it; the other computes
 * its reply inside start(). Both hand a reply over once, so a second take of the same id gives
 * nothing.
 */
#include "platform/net/http_fake.h"

namespace {

// Hands over a reply once and forgets it.
std::optional<HttpReply> take_ready(std::map<uint64_t, HttpReply>& ready, uint64_t id) {
  auto it = ready.find(id);
  if (it == ready.end()) return std::nullopt;
  HttpReply reply = std::move(it->second);
  ready.erase(it);
  return reply;
}

}  // namespace

std::vector<uint64_t> FakeHttpTransport::pending() const {
  std::vector<uint64_t> ids;
  for (const auto& sent : _calls) {
    if (!sent.cancelled && !sent.answered) ids.push_back(sent.id);
  }
  return ids;
}

// The pointer goes into _calls, so it holds only until the next start(), which may move the
// vector.
FakeHttpTransport::Sent* FakeHttpTransport::_find(uint64_t id) {
  for (auto& sent : _calls) {
    if (sent.id == id) return &sent;
  }
  return nullptr;
}

bool FakeHttpTransport::answer(uint64_t id, HttpReply reply) {
  Sent* sent = _find(id);
  if (!sent || sent->cancelled || sent->answered) return false;
  sent->answered = true;
  int64_t limit = sent->call.body_size_limit;
  if (limit >= 0 && static_cast<int64_t>(reply.body.size()) > limit) {
    // The status survives, headers and body do not. With a limit of 10, a body of 10 bytes passes
    // and one of 11 fails.
    reply = HttpReply{Error::body_size_limit_exceeded, reply.status, {}, {}};
  }
  _ready[id] = std::move(reply);
  return true;
}

bool FakeHttpTransport::answer_last(int status, std::string body,
                                    std::vector<std::string> headers) {
  auto ids = pending();
  if (ids.empty()) return false;
  return answer(ids.back(), HttpReply{Error::ok, status, std::move(headers), std::move(body)});
}

Result<uint64_t> FakeHttpTransport::start(HttpCall call) {
  if (_fail_next != Error::ok) {
    Error error = _fail_next;
    // Cleared at once so that a single start() fails; that call gets no id and is not logged.
    _fail_next = Error::ok;
    return error;
  }
  uint64_t id = _next++;
  _calls.push_back(Sent{id, std::move(call)});
  return id;
}

void FakeHttpTransport::cancel(uint64_t id) {
  _ready.erase(id);
  if (Sent* sent = _find(id)) sent->cancelled = true;
}

std::optional<HttpReply> FakeHttpTransport::take_reply(uint64_t id) {
  return take_ready(_ready, id);
}

Result<uint64_t> AnsweringHttpTransport::start(HttpCall call) {
  uint64_t id = ++_next;
  _replies[id] = answer(call);
  return id;
}

std::optional<HttpReply> AnsweringHttpTransport::take_reply(uint64_t id) {
  return take_ready(_replies, id);
}
