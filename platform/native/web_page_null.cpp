// The page of a native build: there is none. The browser build puts its own page here.

#include "platform/net/web_page.h"

namespace {

class NullWebPage final : public WebPage {
 public:
  bool present() const override { return false; }
  std::optional<PageValue> evaluate(std::string_view) override { return std::nullopt; }
  PageCallback make_callback(Callback) override { return {}; }
  void release_callback(PageCallback) override {}
  uint64_t global_object(std::string_view) override { return 0; }
  bool call_method(uint64_t, std::string_view, const std::vector<PageValue>&) override {
    return false;
  }
};

}  // namespace

std::unique_ptr<WebPage> make_platform_web_page() {
  return std::make_unique<NullWebPage>();
}
