#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/json.h"
#include "platform/core/node.h"
#include "platform/core/signal.h"

class Clock;
class HttpRequest;

// How a server process signs its calls to the website: the server id, a time stamp, a fresh
// nonce and the exact body text, joined by line feeds, under HMAC-SHA256 of the server secret.
namespace server_signing {

inline constexpr std::size_t MIN_SECRET_CHARS = 48;
inline constexpr std::size_t MAX_SERVER_ID_CHARS = 96;
inline constexpr std::size_t NONCE_BYTES = 24;

// The body text and the six header lines of one signed POST, in the order they are sent.
struct SignedRequest {
  std::string body;
  std::vector<std::string> headers;
};

// The configured id as it is signed and sent.
std::string server_id(std::string_view configured);
// The configured secret as it is used; usable() tells whether it is long enough.
std::string secret(std::string_view configured);
bool usable(std::string_view trimmed_secret);

// The URL-safe Base64 HMAC-SHA256 of "id\ntimestamp\nnonce\nbody" under the secret.
std::string signature(std::string_view server_id, std::string_view secret, int64_t timestamp,
                      std::string_view nonce, std::string_view body_text);
// Everything fixed by the caller; for tests and the one place that draws the nonce.
SignedRequest sign_with(std::string_view server_id, std::string_view secret, std::string_view body,
                        int64_t timestamp, std::string_view nonce);
// A new time stamp from the clock and a new nonce from the secure generator. The id and secret
// are taken as given (already sanitised and trimmed).
SignedRequest sign(const Clock& clock, std::string_view server_id, std::string_view secret,
                   const Json& body);

// Signs and starts the POST on `request` to base_url + path.
Error post(HttpRequest& request, const Clock& clock, std::string_view base_url,
           std::string_view path, std::string_view server_id, std::string_view secret,
           const Json& body);

}  // namespace server_signing

// Asks the website, on the server's own behalf, to consume a joining player's admission ticket,
// and tells it when an admitted player's session ends. Keeps no player state: the caller's number
// comes back with each admission result. One HTTP request node per call, so several may be in
// flight; answers arrive in later frames, in any order.
class QuovaServerAdmissionClient : public Node {
 public:
  static constexpr std::size_t MAX_REASON_CHARS = 160;
  static constexpr std::size_t MAX_ALLOCATION_ID_CHARS = 64;

  explicit QuovaServerAdmissionClient(std::string name = "QuovaServerAdmissionClient");

  // Reads api_base_url (else registry_api_base_url), server_id, server_auth_secret and
  // request_timeout_seconds when present; absent keys keep the current values.
  void configure(const Json& options);
  bool ready_for_admission() const;

  // Starts the consume call for the hello's credentials. A call that cannot start raises
  // admission_rejected before this returns.
  Error verify(int64_t peer_id, const Json& payload);
  // Tells the website an allocation's session is over; no event on failure.
  Error notify_disconnected(std::string_view allocation_id);

  const std::string& api_base_url() const { return _api_base_url; }
  const std::string& server_id() const { return _server_id; }
  double request_timeout_seconds() const { return _request_timeout_seconds; }
  int64_t max_response_bytes() const { return _max_response_bytes; }
  // Requests started and not yet answered.
  int requests_in_flight() const;

  Signal<int64_t, Json> admission_accepted;         // peer_id, claims
  Signal<int64_t, std::string> admission_rejected;  // peer_id, reason
  Signal<std::string> disconnect_recorded;          // allocation_id

 private:
  HttpRequest* _new_request();
  Error _start(HttpRequest* request, std::string_view path, const Json& body);
  void _admission_answered(HttpRequest* request, int64_t peer_id, Error result, int status,
                           const std::string& body);
  void _disconnect_answered(HttpRequest* request, const std::string& allocation_id, Error result,
                            int status, const std::string& body);
  void _reject(int64_t peer_id, std::string_view reason);

  std::string _api_base_url;
  std::string _server_id;
  std::string _server_auth_secret;
  double _request_timeout_seconds = 10.0;
  int64_t _max_response_bytes = 262144;
  uint64_t _request_serial = 0;
};
