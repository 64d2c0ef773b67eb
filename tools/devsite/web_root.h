#pragma once

#include <string>

namespace httplib {
class Server;
}

namespace devsite {

inline constexpr const char* WEB_PAGE_PATH = "/play/ravelmoor/";

// Serves the browser build of the game (scripts/build-web) from `folder` at WEB_PAGE_PATH, on
// the site's own origin so the page's calls carry the site's sign-in. A page file with a brotli
// or gzip copy beside it (NAME.br, NAME.gz) goes as that copy to a browser that takes it, brotli
// first; the rest as it is, text packed on the fly by the HTTP library. False when the folder
// cannot be served.
bool serve_web_root(httplib::Server& server, const std::string& folder);

}  // namespace devsite
