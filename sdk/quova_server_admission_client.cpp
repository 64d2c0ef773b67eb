/*
 * Asks the website, in signed requests, whether a player may enter a room, and tells it when an
 * allocation's session has disconnected. configure() has to supply the address, server id and
 * secret before either call goes out. Each call makes its own HttpRequest child, signs the body
 * and posts it; the answer comes back later through a callback that frees the child and emits a
 * signal. A failed admission is always reported as a rejection with a short reason, while a failed
 * disconnect notice emits nothing.
 */
#include "sdk/quova_server_admission_client.h"

#include <algorithm>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/crypto.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"
#include "platform/net/http_request.h"
#include "sdk/quova_room_protocol.h"
#include "sdk/quova_web_api.h"

namespace server_signing {

std::string server_id(std::string_view configured) {
  return sanitize_token(configured, MAX_SERVER_ID_CHARS);
}

std::string secret(std::string_view configured) {
  // Surrounding whitespace is cut before the length is judged and the key is used, so a line break
  // left at the end of a configured secret does not change the signature.
  return std::string(trim(configured));
}

bool usable(std::string_view trimmed_secret) {
  return trimmed_secret.size() >= MIN_SECRET_CHARS;
}

// Signs four parts joined by line breaks: server "alpha", time 1700000000, nonce "abc" and body
// "{}" give "alpha\n1700000000\nabc\n{}". The receiver must build the same bytes, so the order and
// the separators cannot change on one side alone.
std::string signature(std::string_view server_id, std::string_view secret, int64_t timestamp,
                      std::string_view nonce, std::string_view body_text) {
  std::string message;
  // The 24 spare bytes cover the three line breaks and the longest 64-bit number, which takes 20
  // characters.
  message.reserve(server_id.size() + nonce.size() + body_text.size() + 24);
  message.append(server_id).append("\n").append(std::to_string(timestamp)).append("\n");
  message.append(nonce).append("\n").append(body_text);
  return crypto::base64url_encode(crypto::hmac_sha256(secret, message));
}

// The body is stored as the very text that was signed. It has to be sent unchanged, since writing
// the JSON out again could alter its bytes and break the signature. post() finds the nonce by its
// position, so the order of the headers matters too.
SignedRequest sign_with(std::string_view server_id, std::string_view secret, std::string_view body,
                        int64_t timestamp, std::string_view nonce) {
  SignedRequest signed_request;
  signed_request.body = std::string(body);
  signed_request.headers = {
      "Accept: application/json",
      "Content-Type: application/json",
      "X-QV-Realtime-Timestamp: " + std::to_string(timestamp),
      "X-QV-Realtime-Nonce: " + std::string(nonce),
      "X-QV-Realtime-Server: " + std::string(server_id),
      "X-QV-Realtime-Signature: " + signature(server_id, secret, timestamp, nonce, body),
  };
  return signed_request;
}

SignedRequest sign(const Clock& clock, std::string_view server_id, std::string_view secret,
                   const Json& body) {
  // Each request gets a fresh nonce, so two equal bodies sent in the same second still have
  // different signatures.
  std::string nonce = crypto::base64url_encode(crypto::random_bytes(NONCE_BYTES));
  return sign_with(server_id, secret, json_text(body), clock.unix_seconds(), nonce);
}

Error post(HttpRequest& request, const Clock& clock, std::string_view base_url,
           std::string_view path, std::string_view server_id, std::string_view secret,
           const Json& body) {
  SignedRequest signed_request = sign(clock, server_id, secret, body);
  // The generator failing would leave an empty nonce: better no call than an unsigned one.
  if (signed_request.headers[3] == "X-QV-Realtime-Nonce: ") return Error::failed;
  return request.request(web_api::url(base_url, path), signed_request.headers, HttpMethod::post,
                         signed_request.body);
}

}  // namespace server_signing

namespace {

constexpr double MIN_TIMEOUT_SECONDS = 2.0;
constexpr double MAX_TIMEOUT_SECONDS = 30.0;

std::string cut_reason(std::string_view reason) {
  // The reason may be the website's own error text, whose length is not known beforehand.
  return std::string(utf8_prefix(reason, QuovaServerAdmissionClient::MAX_REASON_CHARS));
}

}  // namespace

QuovaServerAdmissionClient::QuovaServerAdmissionClient(std::string name) : Node(std::move(name)) {}

// Changes only the settings that are present, so it can be called again with a few of them.
// api_base_url is taken before registry_api_base_url when both are given.
void QuovaServerAdmissionClient::configure(const Json& options) {
  if (!options.is_object()) return;
  if (json_has(options, "api_base_url")) {
    _api_base_url = web_api::trim_base_url(json_string(options, "api_base_url"));
  } else if (json_has(options, "registry_api_base_url")) {
    _api_base_url = web_api::trim_base_url(json_string(options, "registry_api_base_url"));
  }
  if (json_has(options, "server_id")) {
    _server_id = server_signing::server_id(json_string(options, "server_id"));
  }
  if (json_has(options, "server_auth_secret")) {
    _server_auth_secret = server_signing::secret(json_string(options, "server_auth_secret"));
  }
  if (json_has(options, "request_timeout_seconds")) {
    double seconds = json_number(options, "request_timeout_seconds", _request_timeout_seconds);
    // A timeout of 0.5 becomes 2 seconds and one of 60 becomes 30.
    _request_timeout_seconds = std::clamp(seconds, MIN_TIMEOUT_SECONDS, MAX_TIMEOUT_SECONDS);
  }
}

bool QuovaServerAdmissionClient::ready_for_admission() const {
  return !_api_base_url.empty() && !_server_id.empty() &&
         server_signing::usable(_server_auth_secret);
}

int QuovaServerAdmissionClient::requests_in_flight() const {
  int count = 0;
  for (const auto& child : children()) {
    auto* request = dynamic_cast<HttpRequest*>(child.get());
    // An answered request stays among the children until its deferred deletion, so both its mark
    // and its status are checked.
    if (request && !request->is_queued_for_deletion() &&
        request->status() == HttpRequest::Status::busy) {
      ++count;
    }
  }
  return count;
}

// Each failure to start is both returned and emitted as a rejection, and the signal fires before
// this returns. A caller that acts on both would handle the same peer twice. peer_id comes back in
// the signals, which is how an answer is matched to its request.
Error QuovaServerAdmissionClient::verify(int64_t peer_id, const Json& payload) {
  if (!ready_for_admission()) {
    _reject(peer_id, "admission_service_unconfigured");
    return Error::unconfigured;
  }
  // resume_token is read only when the payload has no allocation_token.
  std::string token = json_has(payload, "allocation_token")
                          ? json_string(payload, "allocation_token")
                          : json_string(payload, "resume_token");
  Json body = Json::object();
  body["ticket"] = json_string(payload, "ticket");
  body["allocation_id"] = json_string(payload, "allocation_id");
  body["allocation_token"] = token;
  body["peer_id"] = peer_id;
  if (json_string(body, "ticket").empty() || json_string(body, "allocation_id").empty() ||
      token.empty()) {
    _reject(peer_id, "admission_credentials_incomplete");
    return Error::invalid_parameter;
  }
  // Checked before a request is made, because _start() takes the clock from the tree.
  if (!tree()) {
    _reject(peer_id, "admission_request_" + std::to_string(error_number(Error::unconfigured)));
    return Error::unconfigured;
  }
  HttpRequest* request = _new_request();
  request->request_completed.connect(
      this, [this, request, peer_id](Error result, int status, const std::vector<std::string>&,
                                     const std::string& answer) {
        _admission_answered(request, peer_id, result, status, answer);
      });
  // When this fails, _start() has already queued the request for deletion, so only the rejection
  // is left to do.
  Error started = _start(request, web_api::PATH_ADMISSION_CONSUME, body);
  if (started != Error::ok) {
    _reject(peer_id, "admission_request_" + std::to_string(error_number(started)));
  }
  return started;
}

// Problems before sending are only returned, with no signal. The id is cleaned first, and that
// cleaned form is what is posted and later emitted.
Error QuovaServerAdmissionClient::notify_disconnected(std::string_view allocation_id) {
  std::string id = sanitize_token(allocation_id, MAX_ALLOCATION_ID_CHARS);
  if (id.empty() || !ready_for_admission()) return Error::invalid_parameter;
  if (!tree()) return Error::unconfigured;
  Json body = Json::object();
  body["allocation_id"] = id;
  HttpRequest* request = _new_request();
  // The callback keeps id as a string of its own, since the text behind the allocation_id view may
  // be gone when the answer arrives.
  request->request_completed.connect(
      this, [this, request, id](Error result, int status, const std::vector<std::string>&,
                                const std::string& answer) {
        _disconnect_answered(request, id, result, status, answer);
      });
  return _start(request, web_api::PATH_SESSION_DISCONNECTED, body);
}

HttpRequest* QuovaServerAdmissionClient::_new_request() {
  auto* request =
      emplace_child<HttpRequest>("AdmissionRequest" + std::to_string(++_request_serial));
  request->set_timeout(_request_timeout_seconds);
  request->set_body_size_limit(_max_response_bytes);
  return request;
}

Error QuovaServerAdmissionClient::_start(HttpRequest* request, std::string_view path,
                                         const Json& body) {
  Error started = server_signing::post(*request, tree()->clock(), _api_base_url, path, _server_id,
                                       _server_auth_secret, body);
  // post() can fail before the request is under way, and then no completion callback would come to
  // free it.
  if (started != Error::ok) request->queue_free();
  return started;
}

void QuovaServerAdmissionClient::_admission_answered(HttpRequest* request, int64_t peer_id,
                                                     Error result, int status,
                                                     const std::string& body) {
  // Deletion is deferred because this runs inside the request's own signal.
  request->queue_free();
  if (result == Error::body_size_limit_exceeded ||
      static_cast<int64_t>(body.size()) > _max_response_bytes) {
    _reject(peer_id, "admission_response_too_large");
    return;
  }
  std::optional<Json> answer = parse_json_object(body);
  // A transport failure counts as status 0 and so fails the range check below. The website's error
  // text is preferred as the reason: 403 with {"error":"expired"} gives "expired", 503 without
  // JSON gives "admission_http_503", and no connection gives "admission_http_0".
  int answered_status = result == Error::ok ? status : 0;
  std::string error = answer ? json_string(*answer, "error") : "";
  if (answered_status < 200 || answered_status > 299 || !answer) {
    _reject(peer_id, error.empty() ? "admission_http_" + std::to_string(answered_status) : error);
    return;
  }
  // A 2xx status alone does not admit anyone; the answer must also say ok. {"ok":false} without an
  // error gives "admission_rejected".
  if (!json_bool(*answer, "ok")) {
    _reject(peer_id, error.empty() ? "admission_rejected" : error);
    return;
  }
  admission_accepted.emit(peer_id, *answer);
}

void QuovaServerAdmissionClient::_disconnect_answered(HttpRequest* request,
                                                      const std::string& allocation_id,
                                                      Error result, int status,
                                                      const std::string& body) {
  request->queue_free();
  // An oversized or failed answer ends here quietly, so disconnect_recorded is the only sign of
  // success and its absence the only sign of failure.
  if (static_cast<int64_t>(body.size()) > _max_response_bytes) return;
  if (web_api::read_answer(result, status, body).ok) disconnect_recorded.emit(allocation_id);
}

void QuovaServerAdmissionClient::_reject(int64_t peer_id, std::string_view reason) {
  admission_rejected.emit(peer_id, cut_reason(reason));
}
