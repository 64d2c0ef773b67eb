#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/net/http_transport.h"

// A transport for tests where the exact request matters: it keeps every call and answers only
// when the test says so. An answer is handed over at the next poll, and a body over the call's
// limit ends it with body_size_limit_exceeded, as the real transport does.
class FakeHttpTransport final : public HttpTransport {
 public:
  struct Sent {
    uint64_t id = 0;
    HttpCall call;
    bool cancelled = false;
    bool answered = false;
  };

  const std::vector<Sent>& calls() const { return _calls; }
  // Calls neither answered nor cancelled, oldest first.
  std::vector<uint64_t> pending() const;
  // The newest call, or null before the first.
  const Sent* last() const { return _calls.empty() ? nullptr : &_calls.back(); }

  // False when the call is not pending.
  bool answer(uint64_t id, HttpReply reply);
  // Answers the newest pending call with a status and body.
  bool answer_last(int status, std::string body, std::vector<std::string> headers = {});
  // The next start() fails with this code.
  void fail_next_start(Error error) { _fail_next = error; }

  Result<uint64_t> start(HttpCall call) override;
  void cancel(uint64_t id) override;
  void poll() override {}
  std::optional<HttpReply> take_reply(uint64_t id) override;

 private:
  Sent* _find(uint64_t id);

  std::vector<Sent> _calls;
  std::map<uint64_t, HttpReply> _ready;
  uint64_t _next = 1;
  Error _fail_next = Error::ok;
};

// A website for tests and benchmarks that answers every call at once: the reply `answer` makes
// for the call is ready to be taken as soon as the call has started.
class AnsweringHttpTransport : public HttpTransport {
 public:
  Result<uint64_t> start(HttpCall call) final;
  void cancel(uint64_t id) final { _replies.erase(id); }
  void poll() final {}
  std::optional<HttpReply> take_reply(uint64_t id) final;

 protected:
  virtual HttpReply answer(const HttpCall& call) = 0;

 private:
  std::map<uint64_t, HttpReply> _replies;
  uint64_t _next = 0;
};
