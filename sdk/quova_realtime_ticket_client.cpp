/*
 * Sends allocate and release requests to the website and turns the answers into signals. ready()
 * creates the HTTP child that carries the requests, and configure() stores the cleaned values that
 * allocate() checks and puts in its body. Both public calls end in _post(), which sets
 * _pending_action; while that is non-empty, a further call returns busy. _completed() clears it
 * and uses its old value to choose the signal.
 */
#include "sdk/quova_realtime_ticket_client.h"

#include "platform/core/json_full.h"

#include "platform/core/text.h"
#include "platform/net/http_request.h"
#include "sdk/quova_web_api.h"

QuovaRealtimeTicketClient::QuovaRealtimeTicketClient(std::string name) : Node(std::move(name)) {}

void QuovaRealtimeTicketClient::ready() {
  // A repeated ready() keeps the first child, so the completion handler is not connected twice.
  if (_request) return;
  auto request = std::make_unique<HttpRequest>("AllocationRequest");
  request->set_timeout(REQUEST_TIMEOUT_SECONDS);
  request->set_body_size_limit(MAX_RESPONSE_BYTES);
  request->request_completed.connect(
      this, [this](Error result, int status, const std::vector<std::string>&,
                   const std::string& body) { _completed(result, status, body); });
  // The node takes over the request as its child; _request is a plain pointer to it and must not
  // be deleted here.
  _request = static_cast<HttpRequest*>(add_child(std::move(request)));
}

void QuovaRealtimeTicketClient::configure(std::string_view base_url, std::string_view token,
                                          std::string_view requested_game_key,
                                          std::string_view requested_protocol,
                                          std::string_view region) {
  _api_base_url = web_api::trim_base_url(base_url);
  _bearer_token = std::string(trim(token));
  // Game key and region are put in lower case before they are cleaned, while the protocol keeps
  // its case.
  _game_key = sanitize_token(to_lower_ascii(requested_game_key), MAX_GAME_KEY_CHARS);
  _protocol_version = sanitize_token(requested_protocol, MAX_PROTOCOL_CHARS);
  _preferred_region = sanitize_token(to_lower_ascii(region), MAX_REGION_CHARS);
  if (_preferred_region.empty()) _preferred_region = "default";
}

Error QuovaRealtimeTicketClient::allocate(std::string_view lobby_id,
                                          std::string_view resume_allocation_id,
                                          std::string_view resume_allocation_token) {
  if (!_request || !_pending_action.empty()) return Error::busy;
  // These are the values after cleaning, so a token of spaces alone counts as missing.
  if (_api_base_url.empty() || _bearer_token.empty() || _game_key.empty() ||
      _protocol_version.empty()) {
    return Error::unconfigured;
  }
  Json body = {
      {"game_key", _game_key},
      {"protocol_version", _protocol_version},
      {"preferred_region", _preferred_region},
      {"lobby_id", sanitize_token(lobby_id, MAX_LOBBY_ID_CHARS)},
      {"resume_allocation_id", sanitize_token(resume_allocation_id, MAX_ALLOCATION_ID_CHARS)},
      {"resume_allocation_token", std::string(trim(resume_allocation_token))}};
  return _post("allocate", web_api::PATH_ALLOCATE, body);
}

Error QuovaRealtimeTicketClient::release(std::string_view allocation_id,
                                         std::string_view allocation_token) {
  if (!_request || !_pending_action.empty()) return Error::busy;
  Json body = {{"allocation_id", sanitize_token(allocation_id, MAX_ALLOCATION_ID_CHARS)},
               {"allocation_token", std::string(trim(allocation_token))}};
  return _post("release", web_api::PATH_ALLOCATION_RELEASE, body);
}

Error QuovaRealtimeTicketClient::_post(std::string_view action, std::string_view path,
                                       const Json& body) {
  // Set before the request starts, so that a completion finds the action it belongs to.
  _pending_action = std::string(action);
  std::vector<std::string> headers = web_api::headers(true);
  headers.push_back(web_api::bearer_header(_bearer_token));
  headers.emplace_back("Cache-Control: no-store");
  Error started = _request->request(web_api::url(_api_base_url, path), headers, HttpMethod::post,
                                    json_text(body));
  // Without this, a request that failed to start would leave later calls answering busy.
  if (started != Error::ok) _pending_action.clear();
  return started;
}

void QuovaRealtimeTicketClient::_completed(Error result, int status, const std::string& body) {
  // The action is taken out before any signal is emitted, so a handler that calls allocate() or
  // release() is not turned away by the pending check.
  std::string action = std::move(_pending_action);
  _pending_action.clear();
  // A transfer that failed has status 0 and so fails below, as any refusal does.
  web_api::Answer answer = web_api::read_answer(result, status, body);
  if (!answer.ok) {
    allocation_failed.emit(answer.error.empty() ? std::string(DEFAULT_FAILURE) : answer.error);
    return;
  }
  if (action == "release") {
    allocation_released.emit(json_string(answer.body(), "allocation_id"));
  } else {
    allocation_received.emit(answer.body());
  }
}
