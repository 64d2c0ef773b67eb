#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"

enum class HttpMethod { get, post, put, patch, del, head, options };

// The method's name as it goes on the request line.
constexpr const char* http_method_name(HttpMethod m) {
  switch (m) {
    case HttpMethod::get:
      return "GET";
    case HttpMethod::post:
      return "POST";
    case HttpMethod::put:
      return "PUT";
    case HttpMethod::patch:
      return "PATCH";
    case HttpMethod::del:
      return "DELETE";
    case HttpMethod::head:
      return "HEAD";
    case HttpMethod::options:
      return "OPTIONS";
  }
  return "GET";
}

struct HttpCall {
  std::string url;
  HttpMethod method = HttpMethod::get;
  std::vector<std::string> headers;  // "Name: value" lines
  std::string body;
  // A larger answer body ends the call with body_size_limit_exceeded; negative: no limit.
  int64_t body_size_limit = -1;
};

struct HttpReply {
  Error result = Error::ok;  // ok once an answer came, whatever its status
  int status = 0;
  std::vector<std::string> headers;  // "Name: value" lines of the final answer
  std::string body;
};

// Runs HTTP calls without blocking. Time-outs are the caller's (HttpRequest measures them on the
// tree's Clock and cancels). Tests substitute their own implementation where the exact request
// matters.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // An id above 0, or the reason the call could not start.
  virtual Result<uint64_t> start(HttpCall call) = 0;
  // Forgets the call; its reply never comes.
  virtual void cancel(uint64_t id) = 0;
  // Moves the transfers on. Cheap when nothing is in flight; safe to call many times a frame.
  virtual void poll() = 0;
  virtual std::optional<HttpReply> take_reply(uint64_t id) = 0;
};

struct HttpTlsOptions {
  // PEM file of certificates trusted besides the system's (a local TLS proxy in tests).
  std::string extra_ca_file;
};

std::unique_ptr<HttpTransport> make_curl_http_transport(const HttpTlsOptions& tls = {});
// The transport of a normal run, for the entry points to give their tree: libcurl, trusting the
// system's certificates and the extra CA file named by RAVELMOOR_EXTRA_CA_FILE when it is set.
std::unique_ptr<HttpTransport> make_default_http_transport();
// Fails every call with unavailable, in the poll after it starts.
std::unique_ptr<HttpTransport> make_null_http_transport();
