// The stand-in website's pages for people (/login, /link, /account, /logout, /account/revoke),
// with the forms and cookies a browser sends. The input is "METHOD PATH" on the first line, then
// header lines up to an empty line, then the form body; in all of it @SESSION@, @CSRF@ and @CODE@
// stand for a signed-in session's cookie token, its form token and a pairing code waiting for
// approval, so inputs can reach the signed-in paths. The harness adds the form's content type
// when none is given and the body's length. Every page answers; a redirect never leaves the
// site; nothing the input sends comes back as markup.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/devsite_memory_server.h"
#include "platform/core/json_full.h"
#include "tools/devsite/accounts.h"
#include "tools/devsite/db.h"
#include "tools/devsite/site.h"

namespace {

using devsite_fuzz::starts_with;

constexpr const char* TARGET = "devsite_pages";

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string header_value(std::string_view answer, std::string_view name) {
  size_t head_end = answer.find("\r\n\r\n");
  std::string needle = "\r\n" + std::string(name) + ": ";
  size_t at = answer.find(needle);
  if (at == std::string_view::npos || at > head_end) return {};
  at += needle.size();
  return std::string(answer.substr(at, answer.find("\r\n", at) - at));
}

struct Harness {
  devsite::Db db;
  devsite_fuzz::MemoryServer server;
  std::unique_ptr<devsite::Site> site;
  std::string session;
  std::string csrf;
  std::string code;
  int inputs = 0;

  Harness() {
    if (auto error = db.open(":memory:")) devsite_fuzz::fail(TARGET, *error);
    devsite::Config config;
    config.dev_endpoints = false;
    site = std::make_unique<devsite::Site>(config, db);
    devsite::register_accounts(*site, server);
    devsite::register_pages(*site, server);
  }

  // A fresh session and pairing for each input, as an input may sign out or decide the code.
  void prepare() {
    std::lock_guard<std::mutex> guard(site->lock());
    if (++inputs % 1000 == 0) {  // a long run must not grow the tables without end
      db.run("DELETE FROM web_sessions");
      db.run("DELETE FROM pairings");
      db.run("DELETE FROM accounts WHERE username != 'dora'");
    }
    auto account = devsite::find_or_create(*site, "dora", "Dora", "", "");
    if (!account) devsite_fuzz::fail(TARGET, "no account");
    session = devsite::create_web_session(*site, *account);
    auto stmt = db.query("SELECT csrf FROM web_sessions ORDER BY rowid DESC LIMIT 1");
    csrf = stmt.step() ? stmt.text(0) : "";
    code = "FUZZ-" + std::to_string(1000 + inputs % 9000);
    db.run("DELETE FROM pairings WHERE code = ?", code);
    db.run(
        "INSERT INTO pairings (code, secret_hash, game_key, client_version, device_id, state, "
        "created_unix, expires_unix) VALUES (?, '', 'ravelmoor', '0.1.6', 'device_fuzz', "
        "'pending', ?, ?)",
        code, site->now(), site->now() + devsite::PAIRING_TTL);
  }

  std::string request(std::string text) {
    replace_all(text, "@SESSION@", session);
    replace_all(text, "@CSRF@", csrf);
    replace_all(text, "@CODE@", code);
    size_t line_end = text.find('\n');
    size_t head_end = text.find("\n\n", line_end);
    std::string first = text.substr(0, line_end);
    std::string headers = head_end == std::string::npos
                              ? text.substr(line_end + 1)
                              : text.substr(line_end + 1, head_end - line_end - 1);
    std::string body = head_end == std::string::npos ? "" : text.substr(head_end + 2);
    std::string out = first + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    bool typed = false;
    size_t at = 0;
    while (at < headers.size()) {
      size_t end = headers.find('\n', at);
      std::string line = headers.substr(at, end == std::string::npos ? end : end - at);
      at = end == std::string::npos ? headers.size() : end + 1;
      if (line.empty()) continue;
      typed = typed || starts_with(line, "Content-Type:");
      out += line + "\r\n";
    }
    if (!typed) out += "Content-Type: application/x-www-form-urlencoded\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
  }
};

bool page_path(std::string_view path) {
  path = path.substr(0, path.find('?'));
  for (std::string_view page : {"/", "/login", "/link", "/account", "/logout", "/account/revoke"}) {
    if (path == page) return true;
  }
  return false;
}

void check_answer(const std::string& answer, const std::string& line) {
  if (!starts_with(answer, "HTTP/1.1 ")) devsite_fuzz::fail(TARGET, "no answer to " + line);
  int status = std::atoi(answer.c_str() + 9);
  if (status == 303) {
    std::string to = header_value(answer, "Location");
    if (to.empty() || to[0] != '/' || starts_with(to, "//") || starts_with(to, "/\\")) {
      devsite_fuzz::fail(TARGET, "a redirect off the site: " + to);
    }
  } else if (status >= 500) {
    devsite_fuzz::fail(TARGET, "status " + std::to_string(status) + " for " + line);
  }
  // The pages hold no script of their own: one in an answer came from the input.
  size_t body = answer.find("\r\n\r\n");
  if (body != std::string::npos && answer.find("<script", body) != std::string::npos) {
    devsite_fuzz::fail(TARGET, "markup from the input in the page for " + line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t line_end = input.find('\n');
  if (line_end == std::string::npos || input.size() > 65536) return 0;
  std::string line = input.substr(0, line_end);
  size_t space = line.find(' ');
  if (space == std::string::npos) return 0;
  std::string method = line.substr(0, space);
  if ((method != "GET" && method != "POST") || !page_path(line.substr(space + 1))) return 0;
  harness->prepare();
  std::string request = harness->request(input);
  check_answer(harness->server.serve(request), line);
  return 0;
}
