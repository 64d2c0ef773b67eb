#include "sdk/quova_web_api.h"

#include "platform/core/json_full.h"

namespace web_api {

std::string trim_base_url(std::string_view base_url) {
  if (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url);
}

std::string url(std::string_view base_url, std::string_view path) {
  return trim_base_url(base_url) + std::string(path);
}

std::vector<std::string> headers(bool post) {
  std::vector<std::string> h{"Accept: application/json"};
  if (post) h.emplace_back("Content-Type: application/json");
  return h;
}

std::string bearer_header(std::string_view access_token) {
  // A line break inside a token would start a header of its own; such a token is sent empty.
  if (access_token.find_first_of("\r\n") != std::string_view::npos) access_token = {};
  return "Authorization: Bearer " + std::string(access_token);
}

const Json& Answer::body() const {
  static const Json empty = Json::object();
  return _body ? *_body : empty;
}

Answer read_answer(Error transport, int status, std::string_view body) {
  Answer a;
  a.status = transport == Error::ok ? status : 0;
  // A failed transfer has no answer, whatever part of a body it left behind.
  auto parsed = transport == Error::ok ? parse_json_object(body) : std::nullopt;
  a._body = std::make_shared<const Json>(parsed ? std::move(*parsed) : Json::object());
  a.error = json_string(*a._body, "error");
  a.ok = a.status >= 200 && a.status <= 299 && json_bool(*a._body, "ok", false);
  return a;
}

}  // namespace web_api
