// The page of the browser build: scripts run in the page's global scope, callbacks the page
// calls with plain values, and handles on the page's global objects (platform/web/ravelmoor_web.js
// keeps the objects; only their numbers cross over).
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "platform/core/json_full.h"
#include "platform/net/web_page.h"
#include "platform/web/page_calls.h"

namespace {

// Every bridge's callbacks, by handle: the page names a callback by its handle only.
std::map<uint32_t, WebPage::Callback>& callbacks() {
  // One table serves every bridge because the page's call arrives in a free function that knows a
  // handle and no object.
  static std::map<uint32_t, WebPage::Callback> table;
  return table;
}
uint32_t next_callback = 1;

PageValue from_json(const Json& v) {
  // Every JSON number becomes a double, integers included; null, arrays and objects all end as the
  // empty value.
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return v.get<std::string>();
  return std::monostate{};
}

class BrowserWebPage final : public WebPage {
 public:
  ~BrowserWebPage() override {
    // _made may still list handles released earlier; for those the erase finds nothing and the
    // page is not called again.
    for (uint32_t handle : _made) release_callback({handle});
  }

  bool present() const override { return true; }

  std::optional<PageValue> evaluate(std::string_view script) override {
    std::string answer = take_page_text(rm_page_evaluate(script.data(), script.size()));
    // No answer at all is kept apart from an answer without a plain value, which the default case
    // below returns as an empty PageValue.
    if (answer.empty()) return std::nullopt;
    std::string text = answer.substr(1);
    switch (answer[0]) {
      case 'b':
        // The tag is already cut off here: "b1" is true, "n2.5" is 2.5, and a lone "s" is an empty
        // text.
        return PageValue(text == "1");
      case 'n':
        return PageValue(std::strtod(text.c_str(), nullptr));
      case 's':
        return PageValue(std::move(text));
      default:
        return PageValue(std::monostate{});
    }
  }

  PageCallback make_callback(Callback callback) override {
    uint32_t handle = next_callback++;
    // The table entry is in place before the page learns the handle, so a call from the page can
    // find it.
    callbacks()[handle] = std::move(callback);
    _made.push_back(handle);
    rm_page_make_callback(handle);
    return {handle};
  }

  void release_callback(PageCallback callback) override {
    auto handle = static_cast<uint32_t>(callback.handle);
    if (callbacks().erase(handle) > 0) rm_page_release_callback(handle);
  }

  uint64_t global_object(std::string_view name) override {
    return rm_page_global_object(name.data(), name.size());
  }

  bool call_method(uint64_t object, std::string_view method,
                   const std::vector<PageValue>& args) override {
    // Handles cross as 32 bits; without the upper check the cast would cut a larger value down to
    // some other object's number.
    if (object == 0 || object > std::numeric_limits<uint32_t>::max()) return false;
    std::vector<int> kinds;
    std::vector<double> numbers;
    std::vector<const char*> texts;
    std::vector<std::size_t> lengths;
    for (const PageValue& value : args) {
      // Kind 0 stays for an empty value. For the arguments true and "ab" the arrays become kinds
      // {1, 3}, numbers {1, 0} and lengths {0, 2}.
      int kind = 0;
      double number = 0;
      const char* text = nullptr;
      std::size_t length = 0;
      if (auto* b = std::get_if<bool>(&value)) {
        kind = 1;
        number = *b ? 1 : 0;
      } else if (auto* d = std::get_if<double>(&value)) {
        kind = 2;
        number = *d;
      } else if (auto* s = std::get_if<std::string>(&value)) {
        kind = 3;
        // Points into the caller's argument without copying, which holds because `args` outlives
        // the page call.
        text = s->data();
        length = s->size();
      } else if (auto* c = std::get_if<PageCallback>(&value)) {
        kind = 4;
        number = static_cast<double>(c->handle);
      }
      kinds.push_back(kind);
      numbers.push_back(number);
      texts.push_back(text);
      lengths.push_back(length);
    }
    return rm_page_call_method(static_cast<uint32_t>(object), method.data(), method.size(),
                               static_cast<int>(args.size()), kinds.data(), numbers.data(),
                               texts.data(), lengths.data()) != 0;
  }

 private:
  std::vector<uint32_t> _made;
};

}  // namespace

// The page calls one of our callbacks: its arguments as a JSON array of plain values.
extern "C" __attribute__((used)) void rm_page_callback(uint32_t handle, char* json) {
  // Taken before the lookup, so the page's buffer is freed even when the handle is no longer
  // known.
  std::string text = take_page_text(json);
  auto it = callbacks().find(handle);
  if (it == callbacks().end()) return;
  std::vector<PageValue> args;
  auto parsed = parse_json(text);
  // Text that is not a JSON array still runs the callback, with no arguments.
  if (parsed && parsed->is_array()) {
    for (const Json& v : *parsed) args.push_back(from_json(v));
  }
  // A copy: the callback may release itself.
  WebPage::Callback callback = it->second;
  callback(args);
}

std::unique_ptr<WebPage> make_platform_web_page() {
  return std::make_unique<BrowserWebPage>();
}
