#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/node.h"
#include "platform/net/web_page.h"

// The browser page's way to the website: requests go through the page's own fetch, so the
// browser adds the player's sign-in and the call stays on the page's origin. Outside a browser
// page every request is refused. Each bridge counts its own request ids and hears only the
// answers to its own requests.
class QuovaWebSessionTransport : public Node {
 public:
  static constexpr std::string_view PAGE_OBJECT = "QuovaWebSessionTransport";
  static constexpr std::string_view DEFAULT_HEADER_NAME = "X-VANTREL-Game-Web";
  static constexpr std::string_view DEFAULT_HEADER_VALUE = "1";
  static constexpr std::size_t HEADER_NAME_MAX = 80;
  static constexpr std::size_t HEADER_VALUE_MAX = 160;
  // Request ids stay below this; the id that would reach it is given out as 1.
  static constexpr int64_t REQUEST_ID_LIMIT = 2000000000;
  // The program installed in the page: one object shared by every bridge, whose requestJson
  // fetches a path of the page's origin and answers through the callback it was handed.
  static const std::string_view PAGE_SCRIPT;

  // page: not owned; null means the platform's own page (natively: none).
  explicit QuovaWebSessionTransport(std::string name = "QuovaWebSessionTransport",
                                    WebPage* page = nullptr);
  ~QuovaWebSessionTransport() override;

  std::string custom_header_name{DEFAULT_HEADER_NAME};
  std::string custom_header_value{DEFAULT_HEADER_VALUE};
  int64_t next_request_id = 1;

  void configure(std::string_view header_name, std::string_view header_value = "1");
  bool is_available() const;
  // A request id (1 or more) once the page has the request, else minus a result code (Error).
  int64_t request_json(std::string_view method, std::string_view path);
  int64_t request_json(std::string_view method, std::string_view path, const Json& body);

  // request id, HTTP status (0 without an answer), the answered object ({} otherwise), error.
  Signal<int64_t, int, Json, std::string> response_received;

  void ready() override;

  // The header-name filter: letters (keeping their case), digits and "-", at most 80.
  static std::string sanitize_header_name(std::string_view name);

 private:
  bool _in_page() const;
  void _install();
  int64_t _take_request_id();
  void _on_answer(const std::vector<PageValue>& args);

  WebPage* _page;
  std::unique_ptr<WebPage> _own_page;
  PageCallback _callback;
  uint64_t _page_object = 0;
};
