/*
 * Mounts a folder of web files under WEB_PAGE_PATH and, ahead of routing, answers GET and HEAD
 * requests with a ready-packed copy when one suits. The pre-routing handler turns the request path
 * into a plain relative name, requires a known type and an existing unpacked file, then tries the
 * packings in order against Accept-Encoding. When nothing fits it returns Unhandled, and the
 * server goes on to its mount and routes. Packed files are read afresh for each answer, so no
 * state is shared between requests.
 */
#include "tools/devsite/web_root.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string_view>

#include <httplib.h>

namespace devsite {

namespace {

using HandlerResponse = httplib::Server::HandlerResponse;

constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".otf", "font/otf"},
    {".ttf", "font/ttf"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
};

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Empty for an extension outside TYPES, which send_precompressed takes as a reason to decline; a
// direct request for "app.js.br" ends there.
std::string_view type_of(std::string_view name) {
  for (const auto& [extension, type] : TYPES) {
    if (ends_with(name, extension)) return type;
  }
  return {};
}

// The part of the path below the page's folder, when every segment is a plain name.
bool relative_file(std::string_view path, std::string& out) {
  std::string_view prefix(WEB_PAGE_PATH);
  if (path.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = path.substr(prefix.size());
  if (rest.empty()) rest = "index.html";
  size_t start = 0;
  // The bound includes rest.size() so that a trailing slash yields one last empty segment:
  // "assets/" is refused, while "assets/a.js" passes.
  while (start <= rest.size()) {
    size_t end = std::min(rest.find('/', start), rest.size());
    std::string_view segment = rest.substr(start, end - start);
    // The explicit length 2 keeps the null byte in the set; a null in the name would cut the path
    // short at c_str() in regular_file.
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
      return false;
    }
    start = end + 1;
  }
  out = std::string(rest);
  return true;
}

std::string_view trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Whether the request's Accept-Encoding names `coding` (lower case) without turning it down
// with a weight of zero ("gzip;q=0").
bool takes(const httplib::Request& req, std::string_view coding) {
  std::string accepted = req.get_header_value("Accept-Encoding");
  // Coding names are case-insensitive. The cast to unsigned char is needed because tolower is
  // undefined for negative values.
  for (char& c : accepted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest(accepted);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    size_t semicolon = item.find(';');
    // The first item naming the coding decides the result; a "*" item is not treated as a match.
    if (trimmed(item.substr(0, semicolon)) != coding) continue;
    if (semicolon == std::string_view::npos) return true;
    std::string_view params = item.substr(semicolon + 1);
    size_t weight = params.find("q=");
    if (weight == std::string_view::npos) return true;
    std::string_view value = trimmed(params.substr(weight + 2));
    value = trimmed(value.substr(0, value.find(';')));
    // A weight made only of zeros and dots is a refusal: "0" and "0.000" give false, "0.5" gives
    // true because of the 5. An empty weight counts as accepted.
    return value.empty() || value.find_first_not_of("0.") != std::string_view::npos;
  }
  return false;
}

bool regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The packed copies build-web makes beside each page file, the smaller first.
constexpr std::pair<std::string_view, std::string_view> PACKINGS[] = {{"br", ".br"},
                                                                      {"gzip", ".gz"}};

// A packed copy of a page file, the first that the browser takes and that is there.
HandlerResponse send_precompressed(const std::string& folder, const httplib::Request& req,
                                   httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") return HandlerResponse::Unhandled;
  std::string name;
  if (!relative_file(req.path, name) || type_of(name).empty() ||
      !regular_file(folder + "/" + name)) {
    return HandlerResponse::Unhandled;
  }
  for (const auto& [coding, suffix] : PACKINGS) {
    std::string packed = folder + "/" + name + std::string(suffix);
    if (!takes(req, coding) || !regular_file(packed)) continue;
    std::ifstream in(packed, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    // A copy that could not be opened has failed without reaching end of file. No header is set
    // yet, so the request can still be served unpacked.
    if (!in.good() && !in.eof()) return HandlerResponse::Unhandled;
    res.set_header("Content-Encoding", std::string(coding));
    res.set_header("Vary", "Accept-Encoding");
    // Given with its length, the answer is not packed again by the HTTP library (a body set
    // directly would be, were it text).
    auto packed_body = std::make_shared<const std::string>(std::move(body));
    // The provider runs after this function has returned, so the lambda shares ownership of the
    // bytes.
    res.set_content_provider(packed_body->size(), std::string(type_of(name)),
                             [packed_body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(packed_body->data() + offset, length);
                             });
    return HandlerResponse::Handled;
  }
  return HandlerResponse::Unhandled;
}

}  // namespace

bool serve_web_root(httplib::Server& server, const std::string& folder) {
  // Nothing else is registered when the mount is refused.
  if (!server.set_mount_point(WEB_PAGE_PATH, folder)) return false;
  // Unpacked files go out through the mount, so these mappings give them the same types as their
  // packed copies.
  for (const char* extension : {"wasm", "otf", "ttf", "woff", "woff2"}) {
    server.set_file_extension_and_mimetype_mapping(
        extension, std::string(type_of(std::string(".") + extension)));
  }
  // Answers from the gzip copy come before the routes; everything else reaches them as before.
  server.set_pre_routing_handler([folder](const httplib::Request& req, httplib::Response& res) {
    // The server holds a single pre-routing handler; setting another later would replace this one.
    return send_precompressed(folder, req, res);
  });
  std::string page(WEB_PAGE_PATH);
  // The path without its final slash lies outside the mount, and relative links in the page need
  // that slash to resolve inside the folder.
  server.Get(page.substr(0, page.size() - 1),
             [page](const httplib::Request&, httplib::Response& res) { res.set_redirect(page); });
  return true;
}

}  // namespace devsite
