#pragma once

#include <string>

namespace httplib {
class Server;
}

namespace devsite {

inline constexpr const char* WEB_PAGE_PATH = "/play/ravelmoor/";

// Serves the browser build of the game (scripts/build-web) from `folder` at WEB_PAGE_PATH, on
// the site's own origin so the page's calls carry the site's sign-in. The wasm and the TrueType
// and OpenType fonts, when a gzip copy lies beside them (NAME.gz), go as that copy to a browser
// that takes gzip; text the HTTP library packs itself. False when the folder cannot be served.
bool serve_web_root(httplib::Server& server, const std::string& folder);

}  // namespace devsite
