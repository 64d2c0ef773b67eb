#pragma once

// A browser page for native tests. It runs no JavaScript: a script that names the bridge's page
// object defines that object, and its requestJson is recorded as the fetch the page program
// would make, for the test to answer (or not) through the callback it was handed.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/web_page.h"

class FakeWebPage final : public WebPage {
 public:
  static constexpr std::string_view OBJECT = "QuovaWebSessionTransport";

  struct Fetch {
    int64_t id = 0;
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
    std::optional<std::string> body;  // none for GET and HEAD
    PageCallback callback;
    std::vector<PageValue> args;  // as handed to requestJson
  };

  bool present() const override { return true; }

  std::optional<PageValue> evaluate(std::string_view script) override {
    scripts.emplace_back(script);
    if (fail_scripts) return std::nullopt;
    if (script.find(OBJECT) != std::string_view::npos &&
        script.find("requestJson") != std::string_view::npos) {
      defined = true;
    }
    return PageValue(true);
  }

  PageCallback make_callback(Callback callback) override {
    PageCallback handle{_next_handle++};
    _callbacks[handle.handle] = std::move(callback);
    return handle;
  }
  void release_callback(PageCallback callback) override { _callbacks.erase(callback.handle); }

  uint64_t global_object(std::string_view name) override {
    return defined && name == OBJECT ? OBJECT_HANDLE : 0;
  }

  bool call_method(uint64_t object, std::string_view method,
                   const std::vector<PageValue>& args) override {
    if (!defined || object != OBJECT_HANDLE || method != "requestJson" || args.size() < 7) {
      return false;
    }
    fetches.push_back(_as_fetch(args));
    return true;
  }

  // Calls a callback as the page would; false when it was released or never made.
  bool call_back(PageCallback callback, const std::vector<PageValue>& args) {
    auto it = _callbacks.find(callback.handle);
    if (it == _callbacks.end()) return false;
    Callback copy = it->second;
    copy(args);
    return true;
  }
  // The fetch came back with this status and body.
  bool answer(const Fetch& fetch, int status, std::string body) {
    return call_back(fetch.callback,
                     {static_cast<double>(fetch.id), static_cast<double>(status), body, ""});
  }
  // The fetch or the reading of its body failed.
  bool fail(const Fetch& fetch, std::string message) {
    return call_back(fetch.callback, {static_cast<double>(fetch.id), 0.0, "{}", message});
  }

  std::size_t live_callbacks() const { return _callbacks.size(); }

  std::vector<std::string> scripts;
  std::vector<Fetch> fetches;
  bool defined = false;  // the page object exists
  bool fail_scripts = false;

 private:
  static constexpr uint64_t OBJECT_HANDLE = 77;

  static Fetch _as_fetch(const std::vector<PageValue>& args) {
    Fetch f;
    f.args = args;
    f.id = page_value::as_integer(args[0]);
    f.method = page_value::as_text(args[1]);
    f.path = page_value::as_text(args[2]);
    std::string body = page_value::as_text(args[3]);
    std::string name = page_value::as_text(args[4]);
    std::string value = page_value::as_text(args[5]);
    if (const auto* cb = std::get_if<PageCallback>(&args[6])) f.callback = *cb;
    f.headers = {{"Accept", "application/json"},
                 {"Content-Type", "application/json"},
                 {"Cache-Control", "no-store"}};
    if (!name.empty()) f.headers[name] = value.empty() ? "1" : value;
    if (f.method != "GET" && f.method != "HEAD") f.body = body.empty() ? "{}" : body;
    return f;
  }

  std::map<uint64_t, Callback> _callbacks;
  uint64_t _next_handle = 1;
};
