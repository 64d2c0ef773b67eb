// The operating-system services a browser page has in place of the desktop's: no other programs
// (an address is opened in a new tab instead), no signals, and secrets kept for the page's life.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/credential_store.h"
#include "platform/core/os.h"
#include "platform/core/termination.h"
#include "platform/web/page_calls.h"

namespace os {

// os::open_url checks the address and hands it to "xdg-open"; the page opens it itself.
Error spawn_detached(const std::vector<std::string>& argv) {
  if (argv.size() == 2 && argv[0] == "xdg-open") {
    rm_open_url(argv[1].c_str());
    return Error::ok;
  }
  return Error::unavailable;
}

std::size_t reap_spawned() {
  return 0;
}

}  // namespace os

namespace termination {

void watch_signals() {}

bool requested() {
  return false;
}

}  // namespace termination

// A page has no protected store of its own; in it the kit holds no token either.
std::unique_ptr<CredentialStore> make_system_credential_store() {
  return std::make_unique<MemoryCredentialStore>();
}

std::string take_page_text(char* text) {
  if (!text) return {};
  std::string out(text);
  std::free(text);
  return out;
}
