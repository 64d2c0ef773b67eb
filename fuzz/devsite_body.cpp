// The stand-in website's handling of one API call, from its request body to its answer: the
// routes the site registers, served in memory without sockets. The input is "METHOD PATH" on the
// first line and the body after it; the harness adds what a real caller sends (the JSON content
// type, a player's bearer token, a room server's valid signature), so the body reaches the checks
// and handlers behind them. Only API paths are taken; /dev/ (faults that delay or drop calls,
// password hashing) is left out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <httplib.h>

#include "fuzz/devsite_memory_server.h"
#include "platform/core/crypto.h"
#include "platform/core/json_full.h"
#include "tools/devsite/db.h"
#include "tools/devsite/site.h"

namespace {

using devsite_fuzz::MemoryServer;
using devsite_fuzz::starts_with;

constexpr std::string_view SECRET = "fuzz-secret-fuzz-secret-fuzz-secret-fuzz-secret-0123";
constexpr std::string_view SERVER_ID = "fuzz-server";

struct Harness {
  devsite::Db db;
  MemoryServer server;
  std::unique_ptr<devsite::Site> site;
  std::string token;
  uint64_t nonces = 0;

  Harness() {
    if (auto error = db.open(":memory:")) fail(*error);
    devsite::Config config;
    config.server_secret = std::string(SECRET);
    config.room_server_endpoint = "enet://127.0.0.1:7777";
    site = std::make_unique<devsite::Site>(config, db);
    devsite::register_accounts(*site, server);
    devsite::register_pages(*site, server);
    devsite::register_cloud_save(*site, server);
    devsite::register_lobbies(*site, server);
    devsite::register_allocations(*site, server);
    devsite::register_server_calls(*site, server);
    devsite::register_dev(*site, server);
    std::string answer = call("POST", "/dev/accounts",
                              R"({"username":"fuzzer","display_name":"Fuzzer",)"
                              R"("password":"fuzz-password-1","issue_token":true})");
    auto body = parse_json_object(answer.substr(std::min(answer.size(), answer.find("\r\n\r\n"))));
    token = body ? json_string(*body, "access_token") : "";
    if (token.empty()) fail("no access token: " + answer);
  }

  [[noreturn]] static void fail(const std::string& why) { devsite_fuzz::fail("devsite_body", why); }

  std::string call(std::string_view method, std::string_view path, std::string_view body) {
    std::string stamp = std::to_string(site->now());
    std::string nonce = "fuzznonce" + std::to_string(1000000000000ULL + nonces++);
    std::string signed_text = std::string(SERVER_ID) + "\n" + stamp + "\n" + nonce + "\n";
    signed_text.append(body);
    std::string signature = crypto::base64url_encode(crypto::hmac_sha256(SECRET, signed_text));
    std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
    request += "Host: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
    request += "X-QV-Realtime-Server: " + std::string(SERVER_ID) + "\r\n";
    request += "X-QV-Realtime-Timestamp: " + stamp + "\r\n";
    request += "X-QV-Realtime-Nonce: " + nonce + "\r\n";
    request += "X-QV-Realtime-Signature: " + signature + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request.append(body);
    return server.serve(request);
  }
};

bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '_' || c == '-' || c == '.';
}

// An API path of plain characters (no escapes that could spell a /dev/ path), with an optional
// query.
bool api_path(std::string_view target) {
  if (!starts_with(target, "/api/") && !starts_with(target, "/SandBox/api/")) return false;
  auto query = target.find('?');
  for (size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    bool in_query = query != std::string_view::npos && i > query;
    if (!plain(c) && !(in_query && (c == '=' || c == '&' || c == '%'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  std::string_view line = input.substr(0, line_end);
  std::string_view body = input.substr(line_end + 1);
  auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view method = line.substr(0, space);
  std::string_view path = line.substr(space + 1);
  if ((method != "GET" && method != "POST") || !api_path(path)) return 0;
  if (body.size() > devsite::MAX_UPLOAD_BODY) return 0;
  std::string answer = harness->call(method, path, body);
  // Every API call is answered, with a JSON object unless no route took it (the program's error
  // handler fills those in).
  auto head_end = answer.find("\r\n\r\n");
  if (head_end == std::string::npos) Harness::fail("no answer to " + std::string(line));
  if (starts_with(answer, "HTTP/1.1 404 ")) return 0;
  if (!parse_json_object(std::string_view(answer).substr(head_end + 4))) {
    Harness::fail("answer is not a JSON object: " + answer);
  }
  return 0;
}
