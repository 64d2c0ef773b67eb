/*
 * Sends JSON requests to the website through a fetch program placed in the browser page and turns
 * the page's callbacks into response_received signals. request_json checks the surroundings, the
 * path and the verb, installs the program when needed and hands the request over under a fresh id,
 * which it returns. The answer comes back through one callback per bridge to _on_answer, which
 * reports that id again. The custom header is read at the time of the call, so configure affects
 * later requests. A refusal is told by a negative return value and raises no signal.
 */
#include "sdk/quova_web_session_transport.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/core/error.h"
#include "platform/core/json_full.h"
#include "platform/core/scene_tree.h"
#include "platform/core/text.h"

namespace {

// Compared with a trimmed, upper-cased verb, so "post" passes. HEAD is refused, though the page
// program has a case for it.
constexpr std::array<std::string_view, 5> METHODS = {"GET", "POST", "PUT", "PATCH", "DELETE"};

// Ids start at 1, so the sign alone separates a refusal from a request under way.
int64_t refusal(Error e) {
  return -static_cast<int64_t>(error_number(e));
}

}  // namespace

// Defines the page object once; a second bridge (or a second install) finds it and leaves it.
const std::string_view QuovaWebSessionTransport::PAGE_SCRIPT = R"JS((function () {
  var page = globalThis;
  if ("QuovaWebSessionTransport" in page) return true;
  page.QuovaWebSessionTransport = {
    requestJson: function (id, method, path, bodyText, headerName, headerValue, callback) {
      var headers = {
        "Accept": "application/json",
        "Content-Type": "application/json",
        "Cache-Control": "no-store"
      };
      if (headerName) headers[headerName] = headerValue || "1";
      var init = {
        method: method,
        headers: headers,
        credentials: "same-origin",
        cache: "no-store",
        redirect: "follow"
      };
      if (method !== "GET" && method !== "HEAD") init.body = bodyText || "{}";
      var failed = function (failure) {
        var message = "";
        if (failure && failure.message) message = String(failure.message);
        else if (failure) message = String(failure);
        callback(id, 0, "{}", message || "request failed");
      };
      try {
        fetch(path, init).then(function (response) {
          return response.text().then(function (text) {
            callback(id, response.status, text, "");
          });
        }).catch(failed);
      } catch (failure) {
        // Answered later, never from inside the call: the caller has no id to match yet.
        Promise.resolve(failure).then(failed);
      }
    }
  };
  return true;
})())JS";

QuovaWebSessionTransport::QuovaWebSessionTransport(std::string name, WebPage* page)
    : Node(std::move(name)), _page(page) {
  // _own_page owns the page made here, while _page is what the code calls. A page handed in must
  // outlive the bridge, as the destructor may still use it.
  if (!_page) {
    _own_page = make_platform_web_page();
    _page = _own_page.get();
  }
}

QuovaWebSessionTransport::~QuovaWebSessionTransport() {
  if (_callback.handle) _page->release_callback(_callback);
}

// Drops unfitting characters instead of refusing the name: "X_Game Web" becomes "XGameWeb". The
// limit counts the characters kept, not those read.
std::string QuovaWebSessionTransport::sanitize_header_name(std::string_view name) {
  std::string out;
  for (char c : trim(name)) {
    if (out.size() >= HEADER_NAME_MAX) break;
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '-') out.push_back(c);
  }
  return out;
}

void QuovaWebSessionTransport::configure(std::string_view header_name,
                                         std::string_view header_value) {
  custom_header_name = sanitize_header_name(header_name);
  custom_header_value = std::string(utf8_prefix(trim(header_value), HEADER_VALUE_MAX));
  // Moves from temporaries: GCC 12 misreads a plain assignment here as an overlapping copy.
  if (custom_header_name.empty()) custom_header_name = std::string(DEFAULT_HEADER_NAME);
  if (custom_header_value.empty()) custom_header_value = std::string(DEFAULT_HEADER_VALUE);
  // Makes the bridge available before its first request. Outside the tree this is skipped, and
  // request_json installs on demand.
  if (_in_page()) _install();
}

void QuovaWebSessionTransport::ready() {
  set_process_mode(ProcessMode::always);
}

bool QuovaWebSessionTransport::_in_page() const {
  return tree() && tree()->features().browser_page;
}

bool QuovaWebSessionTransport::is_available() const {
  return _in_page() && _page_object != 0 && _callback.handle != 0;
}

void QuovaWebSessionTransport::_install() {
  // Made once and kept across repeated installs; the script and the object lookup below run again
  // each time.
  if (!_callback.handle) {
    // The page may call back after the bridge has gone, so the callback holds a checked reference
    // and drops such an answer.
    ObjectRef<QuovaWebSessionTransport> self(this);
    _callback = _page->make_callback([self](const std::vector<PageValue>& args) {
      if (auto* bridge = self.get()) bridge->_on_answer(args);
    });
  }
  // Whatever the program answers, the page object is what tells whether it took.
  (void)_page->evaluate(PAGE_SCRIPT);
  _page_object = _page->global_object(PAGE_OBJECT);
}

int64_t QuovaWebSessionTransport::_take_request_id() {
  int64_t id = next_request_id;
  // next_request_id is public, so a value out of range is replaced by 1. After 1999999999 the next
  // id is 1 again.
  if (id < 1 || id >= REQUEST_ID_LIMIT) id = 1;
  next_request_id = id + 1 >= REQUEST_ID_LIMIT ? 1 : id + 1;
  return id;
}

int64_t QuovaWebSessionTransport::request_json(std::string_view method, std::string_view path) {
  return request_json(method, path, Json::object());
}

int64_t QuovaWebSessionTransport::request_json(std::string_view method, std::string_view path,
                                               const Json& body) {
  if (!_in_page()) return refusal(Error::unavailable);
  // Only paths of the page's own origin: never a full or scheme-relative address.
  if (!path.starts_with("/") || path.starts_with("//")) return refusal(Error::invalid_parameter);
  std::string verb = to_upper_ascii(trim(method));
  bool known = false;
  for (auto m : METHODS) known = known || verb == m;
  if (!known) return refusal(Error::invalid_parameter);
  // Covers a bridge that was never configured in the page or whose earlier install did not take;
  // the second check tells whether this one did.
  if (!is_available()) _install();
  if (!is_available()) return refusal(Error::unconfigured);

  int64_t id = _take_request_id();
  // The order must match the parameters of requestJson. The id travels as a double, which holds
  // whole numbers below the id limit exactly.
  std::vector<PageValue> args{
      static_cast<double>(id), verb,     std::string(path), json_text(body), custom_header_name,
      custom_header_value,     _callback};
  // A page object that has gone away takes nothing, and so will never answer.
  if (!_page->call_method(_page_object, "requestJson", args)) return refusal(Error::unavailable);
  return id;
}

void QuovaWebSessionTransport::_on_answer(const std::vector<PageValue>& args) {
  if (args.size() < 4) return;
  int64_t id = page_value::as_integer(args[0]);
  int64_t code = page_value::as_integer(args[1]);
  std::string body = page_value::as_text(args[2]);
  std::string error(trim(page_value::as_text(args[3])));

  Json payload = Json::object();
  // An empty body counts as {} without an error. Text such as "[1]" is valid JSON but no object,
  // so it gets the error below unless the page already gave one.
  if (!body.empty()) {
    auto parsed = parse_json(body);
    if (parsed && parsed->is_object()) {
      payload = std::move(*parsed);
    } else if (error.empty()) {
      error = "Server response was not valid JSON.";
    }
  }
  // An HTTP failure such as 404 with an object body leaves error empty, so listeners must look at
  // the status too.
  if (code <= 0 && error.empty()) error = "Browser request failed.";
  int status = static_cast<int>(std::clamp<int64_t>(code, INT32_MIN, INT32_MAX));
  response_received.emit(id, status, payload, error);
}
