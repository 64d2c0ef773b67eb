#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A function of ours that the page may call, as made by WebPage::make_callback.
struct PageCallback {
  uint64_t handle = 0;
  bool operator==(const PageCallback&) const = default;
};

// A value crossing into or out of the page: undefined/null, a boolean, a number, a text, or one
// of our callbacks (only ever passed into the page).
using PageValue = std::variant<std::monostate, bool, double, std::string, PageCallback>;

// The browser page the program runs in, when it runs in one: scripts evaluated in the page's
// global scope, functions of ours the page calls back, and methods of the page's own objects.
// Whatever the page does with them (its fetch, with the page's credentials) is the script's
// business. Calls back from the page arrive on the frame loop's thread, between frames.
class WebPage {
 public:
  using Callback = std::function<void(const std::vector<PageValue>& args)>;

  virtual ~WebPage() = default;

  // Whether there is a page at all.
  virtual bool present() const = 0;
  // The script's value, or nullopt when it failed or there is no page.
  virtual std::optional<PageValue> evaluate(std::string_view script) = 0;
  // A function the page may call until it is released; handle 0 when there is no page.
  virtual PageCallback make_callback(Callback callback) = 0;
  virtual void release_callback(PageCallback callback) = 0;
  // A handle on the page's global object of that name; 0 when it has none.
  virtual uint64_t global_object(std::string_view name) = 0;
  // Calls a method of such an object; false when the object or method is missing or it threw.
  virtual bool call_method(uint64_t object, std::string_view method,
                           const std::vector<PageValue>& args) = 0;
};

// The page of this build: natively there is none, and the one given refuses everything.
std::unique_ptr<WebPage> make_platform_web_page();

// Reading page values the way a script would hand them over.
namespace page_value {
// A number truncated toward zero (clamped to the int64 range), a numeric text, a boolean as 0/1;
// anything else is 0.
int64_t as_integer(const PageValue& value);
// A text as it is, a number or boolean written out, undefined/null as "".
std::string as_text(const PageValue& value);
}  // namespace page_value
