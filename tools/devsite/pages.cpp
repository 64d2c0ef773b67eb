// The few pages a player sees in the browser: sign-in, code approval, linked devices.
#include <cctype>

#include <httplib.h>
#include "platform/core/json_full.h"

#include "platform/core/crypto.h"
#include "platform/core/os.h"
#include "platform/core/text.h"
#include "tools/devsite/accounts.h"

namespace devsite {

namespace {

// Escapes the title but inserts content as it is, so callers must escape whatever comes from users
// or the database before passing it in.
void send_page(httplib::Response& res, std::string_view title, const std::string& content,
               int status = 200) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" +
                     html_escape(title) +
                     "</title><style>body{font-family:sans-serif;max-width:36em;margin:3em "
                     "auto;}input,button{font-size:1em;margin:.3em 0;}</style></head><body><h1>" +
                     html_escape(title) + "</h1>" + content + "</body></html>";
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  // Forbids scripts and outside resources and leaves the inline style block working. Forms still
  // post, because default-src does not cover form targets.
  res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  res.set_header("X-Frame-Options", "DENY");
  res.set_content(html, "text/html; charset=utf-8");
}

// Only paths of this site; "//host" would leave it.
std::string safe_next(const std::string& next) {
  // "/link?code=X" and a lone "/" pass; "//host" and "/\host" become "/account", the latter
  // because browsers read a backslash there as a slash.
  if (next.empty() || next[0] != '/' || (next.size() > 1 && (next[1] == '/' || next[1] == '\\'))) {
    return "/account";
  }
  for (char c : next) {
    // Control characters such as line breaks have no place in the Location header this value ends
    // up in.
    if (static_cast<unsigned char>(c) < 0x20) return "/account";
  }
  return next;
}

// Keeps letters, digits and - _ . ~ and writes other bytes as % and two hex digits, so '/' (0x2F)
// becomes "%2F". A path with its own '?' and '=' can then travel inside one query value.
std::string url_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

void redirect(httplib::Response& res, const std::string& to) {
  // 303 makes the browser fetch the target with GET even after a POST, so reloading the next page
  // does not send the form again.
  res.status = 303;
  res.set_header("Location", to);
  res.set_header("Cache-Control", "no-store");
}

bool csrf_matches(const httplib::Request& req, const std::string& expected) {
  // A missing csrf field reads as an empty string, so an empty expected value must be refused or a
  // request without the field would match it.
  return !expected.empty() && crypto::constant_time_equal(req.get_param_value("csrf"), expected);
}

// Runs fn with the site's lock held, after sweep(), and turns a DbError from either into the 500
// page. The mutex is not recursive, so fn must not call guarded() again. Nothing is returned: a
// caller that goes on afterwards needs its own sign that fn finished.
template <class Fn>
void guarded(Site& site, httplib::Response& res, Fn fn) {
  try {
    std::lock_guard<std::mutex> guard(site.lock());
    site.sweep();
    fn();
  } catch (const DbError& e) {
    os::log_error("DEVSITE | db_error | page | error=" + e.message);
    send_page(res, "Something went wrong", "<p>The site could not complete the request.</p>", 500);
  }
}

// Escapes both arguments itself, so callers pass plain text. next goes into a hidden field and
// comes back with the POST.
std::string login_form(const std::string& next, const std::string& message) {
  std::string html;
  if (!message.empty()) html += "<p><strong>" + html_escape(message) + "</strong></p>";
  html +=
      "<p>Sign in to your VANTREL account. A new user name creates an account.</p>"
      "<form method=\"post\" action=\"/login\">"
      "<label>User name<br><input name=\"username\" autocomplete=\"username\"></label><br>"
      "<label>Display name (new accounts)<br><input name=\"display_name\"></label><br>"
      "<label>Password<br><input name=\"password\" type=\"password\" "
      "autocomplete=\"current-password\"></label><br>"
      "<input type=\"hidden\" name=\"next\" value=\"" +
      html_escape(next) + "\"><button type=\"submit\">Sign in</button></form>";
  return html;
}

// Has three outcomes: a form to look up a code when none is found, the state of a code already
// decided or otherwise no longer pending, and the two decision forms for a pending one.
std::string pairing_view(Site& site, const std::string& code, const std::string& csrf) {
  auto stmt = site.db().query(
      "SELECT state, game_key, client_version, device_id, expires_unix FROM pairings WHERE code = "
      "?",
      code);
  if (code.empty() || !stmt.step()) {
    return "<p>No device is waiting for that code. Check the code shown in the game.</p>"
           "<form method=\"get\" action=\"/link\"><input name=\"code\" placeholder=\"ABCD-EFGH\">"
           "<button>Look up</button></form>";
  }
  std::string state = stmt.text(0);
  if (state != "pending") {
    return "<p>The code " + html_escape(code) + " is " + html_escape(state) + ".</p>";
  }
  std::string device = stmt.text(3).substr(0, 16);
  std::string html = "<p>A device asks to link to your account.</p><ul><li>Code: <strong>" +
                     html_escape(code) + "</strong></li><li>Game: " + html_escape(stmt.text(1)) +
                     " " + html_escape(stmt.text(2)) + "</li><li>Device: " + html_escape(device) +
                     "…</li><li>Expires: " + iso_time(stmt.integer(4)) + "</li></ul>";
  // One form per decision, each posting the same code and csrf value to /link. The button's label
  // is picked by the first letter of the decision.
  for (const char* decision : {"approve", "reject"}) {
    html +=
        "<form method=\"post\" action=\"/link\" style=\"display:inline\">"
        "<input type=\"hidden\" name=\"code\" value=\"" +
        html_escape(code) + "\"><input type=\"hidden\" name=\"csrf\" value=\"" + html_escape(csrf) +
        "\"><input type=\"hidden\" name=\"decision\" value=\"" + decision + "\"><button>" +
        (decision[0] == 'a' ? "Approve" : "Reject") + "</button></form> ";
  }
  return html;
}

// Each failure counts against the account and the address, and a locked one is refused before
// any hashing. The hash itself is computed with the site's lock released, so guesses cost the
// other callers nothing.
void sign_in(Site& site, const httplib::Request& req, httplib::Response& res) {
  // Checked again although the form was built with a checked value, because the hidden field
  // arrives from the browser and can hold anything.
  std::string next = safe_next(req.get_param_value("next"));
  std::string username = normalize_username(req.get_param_value("username"));
  if (username.empty()) {
    send_page(res, "Sign in",
              login_form(next, "User names are 3 to 32 letters, digits, '.', '_' or '-'."), 400);
    return;
  }
  LoginGuard& guard = site.login_guard();
  if (int64_t wait = guard.wait_seconds(username, req.remote_addr, site.now()); wait > 0) {
    res.set_header("Retry-After", std::to_string(wait));
    send_page(res, "Sign in",
              login_form(next, "Too many failed sign-ins. Try again in " + std::to_string(wait) +
                                   " seconds."),
              429);
    return;
  }
  // Tells a failed lookup from an unknown user name. After a DbError the 500 page is already in
  // the response and found is empty; going on would treat the caller as a new user and try to
  // create an account.
  bool looked = false;
  std::optional<Credentials> found;
  guarded(site, res, [&] {
    found = find_credentials(site, username);
    looked = true;
  });
  if (!looked) return;
  std::string password = req.get_param_value("password");
  std::optional<Account> account;
  if (found) {
    if (!found->hash.empty() &&
        !crypto::constant_time_equal(found->hash, password_hash(password, found->salt))) {
      guard.failed(username, req.remote_addr, site.now());
      send_page(res, "Sign in", login_form(next, "The user name or password is wrong."), 403);
      return;
    }
    // Clears the account's failures but not those of the address.
    guard.succeeded(username);
    account = found->account;
  }
  std::string salt;
  std::string hash;
  // For a new name the salt and hash are made here, between the two locked sections, so the slow
  // hashing does not hold the lock.
  if (!account && !password.empty()) {
    salt = random_token("", 16);
    hash = password_hash(password, salt);
  }
  guarded(site, res, [&] {
    // Another request may have created the same name since the lookup, as the lock was released in
    // between. An empty result from create_account() is answered with 409.
    if (!account)
      account = create_account(site, username, req.get_param_value("display_name"), salt, hash);
    if (!account) {
      send_page(res, "Sign in", login_form(next, "That user name was just taken. Sign in again."),
                409);
      return;
    }
    std::string token = create_web_session(site, *account);
    // HttpOnly keeps the token from page scripts, and SameSite=Lax keeps browsers from sending it
    // with posts from other sites. Max-Age uses the session's own lifetime constant.
    res.set_header("Set-Cookie", "devsite_session=" + token +
                                     "; Path=/; HttpOnly; SameSite=Lax; Max-Age=" +
                                     std::to_string(WEB_SESSION_TTL));
    redirect(res, next);
  });
}

}  // namespace

// The handlers keep a reference to site, so it must live as long as the server serves calls. Those
// that touch the database or the session go through guarded(); the start page and the empty
// sign-in form need neither.
void register_pages(Site& site, httplib::Server& server) {
  server.Get("/", [&site](const httplib::Request&, httplib::Response& res) {
    send_page(res, "VANTREL (local)",
              "<p>Local stand-in website.</p><ul><li><a href=\"/login\">Sign in</a></li>"
              "<li><a href=\"/account\">Your linked devices</a></li>"
              "<li><a href=\"/link\">Approve a device code</a></li></ul>");
  });

  server.Get("/login", [&site](const httplib::Request& req, httplib::Response& res) {
    send_page(res, "Sign in", login_form(safe_next(req.get_param_value("next")), ""));
  });

  server.Post("/login", [&site](const httplib::Request& req, httplib::Response& res) {
    sign_in(site, req, res);
  });

  server.Post("/logout", [&site](const httplib::Request& req, httplib::Response& res) {
    guarded(site, res, [&] {
      std::string csrf;
      if (site.web_session_account(req, &csrf) && csrf_matches(req, csrf)) {
        // The csrf value was just read from the caller's session and matched, so it serves to pick
        // out that session's row.
        site.db().run("DELETE FROM web_sessions WHERE csrf = ?", csrf);
      }
      // Max-Age=0 makes the browser drop the cookie. This happens even when the csrf check failed,
      // in which case the session row stays.
      res.set_header("Set-Cookie", "devsite_session=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");
      redirect(res, "/login");
    });
  });

  server.Get("/link", [&site](const httplib::Request& req, httplib::Response& res) {
    guarded(site, res, [&] {
      std::string code = normalize_pair_code(req.get_param_value("code"));
      std::string csrf;
      auto account = site.web_session_account(req, &csrf);
      if (!account) {
        // After signing in, the player comes back to the same code: "/link?code=AB" is sent as
        // "%2Flink%3Fcode%3DAB" and read back as next.
        redirect(res, "/login?next=" + url_encode("/link?code=" + code));
        return;
      }
      // Opening the link only shows the request; deciding takes the POST below with the session's
      // csrf value, so following a link cannot approve a device.
      send_page(res, "Link a device",
                "<p>Signed in as " + html_escape(account->display_name) + ".</p>" +
                    pairing_view(site, code, csrf));
    });
  });

  server.Post("/link", [&site](const httplib::Request& req, httplib::Response& res) {
    guarded(site, res, [&] {
      std::string csrf;
      auto account = site.web_session_account(req, &csrf);
      if (!account || !csrf_matches(req, csrf)) {
        send_page(res, "Link a device", "<p>Sign in again, then approve the code.</p>", 403);
        return;
      }
      std::string decision = req.get_param_value("decision");
      // Any other value counts as a rejection, so a damaged form cannot link a device, and
      // "revoke" cannot be passed in through this page.
      if (decision != "approve") decision = "reject";
      // The result is the text to show the player, empty when the decision went through.
      std::string error = decide_pairing(site, normalize_pair_code(req.get_param_value("code")),
                                         *account, decision);
      if (!error.empty()) {
        send_page(res, "Link a device", "<p>" + html_escape(error) + "</p>", 409);
      } else if (decision == "approve") {
        send_page(res, "Device linked", "<p>The device is linked. Return to the game.</p>");
      } else {
        send_page(res, "Code rejected", "<p>The device was not linked.</p>");
      }
    });
  });

  server.Get("/account", [&site](const httplib::Request& req, httplib::Response& res) {
    guarded(site, res, [&] {
      std::string csrf;
      auto account = site.web_session_account(req, &csrf);
      if (!account) {
        redirect(res, "/login?next=%2Faccount");
        return;
      }
      std::string html = "<p>Signed in as " + html_escape(account->display_name) + " (" +
                         html_escape(account->username) + ", id " + std::to_string(account->id) +
                         ").</p><h2>Linked devices</h2><ul>";
      // Lists the pairings this account has linked, latest decision first; pending, rejected and
      // revoked ones do not appear.
      auto stmt = site.db().query(
          "SELECT code, game_key, device_id, decided_unix FROM pairings WHERE account_id = ? AND "
          "state = 'linked' ORDER BY decided_unix DESC",
          account->id);
      while (stmt.step()) {
        // Each device gets its own form with its code and the session's csrf value, which the
        // revoke handler checks.
        html += "<li>" + html_escape(stmt.text(1)) + " on " +
                html_escape(stmt.text(2).substr(0, 16)) + "…, linked " + iso_time(stmt.integer(3)) +
                " <form method=\"post\" action=\"/account/revoke\" style=\"display:inline\">"
                "<input type=\"hidden\" name=\"code\" value=\"" +
                html_escape(stmt.text(0)) + "\"><input type=\"hidden\" name=\"csrf\" value=\"" +
                html_escape(csrf) + "\"><button>Revoke</button></form></li>";
      }
      html +=
          "</ul><form method=\"post\" action=\"/logout\"><input type=\"hidden\" "
          "name=\"csrf\" value=\"" +
          html_escape(csrf) + "\"><button>Sign out</button></form>";
      send_page(res, "Your account", html);
    });
  });

  server.Post("/account/revoke", [&site](const httplib::Request& req, httplib::Response& res) {
    guarded(site, res, [&] {
      std::string csrf;
      auto account = site.web_session_account(req, &csrf);
      if (!account || !csrf_matches(req, csrf)) {
        send_page(res, "Your account", "<p>Sign in again.</p>", 403);
        return;
      }
      decide_pairing(site, normalize_pair_code(req.get_param_value("code")), *account, "revoke");
      // Goes back to the list, which is read anew and shows the pairings that are still linked.
      redirect(res, "/account");
    });
  });
}

}  // namespace devsite
