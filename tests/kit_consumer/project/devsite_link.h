#pragma once

// What both players need of devsite, the local stand-in website: a POST with a JSON body and the
// site's approval shortcut for a pairing code (a real site has the player approve it in a page).
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/json_full.h"
#include "platform/net/http_request.h"
#include "sdk/quova_web_api.h"

class DevsitePost {
 public:
  using Then = std::function<void(bool ok, const Json& body)>;

  DevsitePost(HttpRequest* http, std::string site) : _http(http), _site(std::move(site)) {
    _http->request_completed.connect(
        [this](Error result, int status, const std::vector<std::string>&, const std::string& body) {
          web_api::Answer a = web_api::read_answer(result, status, body);
          Then then = std::move(_then);
          _then = nullptr;
          if (then) then(a.ok, a.body());
        });
  }

  bool post(const std::string& path, const Json& body, const std::string& token, Then then) {
    std::vector<std::string> headers = web_api::headers(true);
    if (!token.empty()) headers.push_back(web_api::bearer_header(token));
    _then = std::move(then);
    return _http->request(web_api::url(_site, path), headers, HttpMethod::post, json_text(body)) ==
           Error::ok;
  }

  bool approve(const std::string& pair_code, const std::string& name, Then then) {
    return post("/dev/pair/approve",
                {{"pair_code", pair_code}, {"username", name}, {"display_name", name}}, "",
                std::move(then));
  }

 private:
  HttpRequest* _http;
  std::string _site;
  Then _then;
};
