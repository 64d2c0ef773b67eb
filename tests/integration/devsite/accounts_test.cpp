/*
 * Drives the site's account endpoints over HTTP, checking how a device gets an access token and
 * how a browser gets a session. The pairing path runs from a start call, which yields a code and a
 * secret, through a decision on the code, to status polls that report the state and hand over the
 * token. The browser path signs in by form, carries the session cookie by hand from answer to
 * request, and can approve a pairing code itself. Tokens are judged by whether a save download
 * accepts them.
 */
#include "devsite_fixture.h"

namespace devsite_test {
namespace {

using DevsiteAccounts = Devsite;

// A status poll needs both parts, while the development approve call takes the code alone.
struct Pairing {
  std::string code;
  std::string secret;
};

// Sends the same device id on each call, so a second call on one site replaces the first pairing.
// Nothing is asserted here; a test that wants the status or the other fields passes `started` to
// receive the whole answer.
Pairing start_pairing(Devsite& site, Answer* started = nullptr) {
  Answer a =
      site.post("/api/games/account/pair/start",
                {{"game_key", GAME}, {"client_version", "0.1.6"}, {"device_id", "device_x"}});
  if (started) *started = a;
  return {json_string(a.body, "pair_code"), json_string(a.body, "pair_secret")};
}

TEST_F(DevsiteAccounts, PairingGoesFromPendingToLinkedWithAWorkingToken) {
  Answer started;
  Pairing p = start_pairing(*this, &started);
  ASSERT_EQ(started.status, 200) << started.text;
  // Four characters, a dash and four more, 4 + 1 + 4 = 9, which puts the dash at index 4.
  EXPECT_EQ(p.code.size(), 9u);
  EXPECT_EQ(p.code[4], '-');
  EXPECT_GE(p.secret.size(), 40u);
  EXPECT_EQ(json_string(started.body, "approval_url"),
            "http://127.0.0.1:" + std::to_string(port) + "/link?code=" + p.code);
  EXPECT_FALSE(json_string(started.body, "expires_at").empty());

  // The same body serves each poll in this test, so only the site's state can change the answer.
  Json status = {{"pair_code", p.code}, {"pair_secret", p.secret}};
  Answer pending = post("/api/games/account/pair/status", status);
  EXPECT_EQ(pending.status, 200);
  EXPECT_EQ(json_string(pending.body, "state"), "pending");
  EXPECT_FALSE(pending.body.contains("access_token"));

  ASSERT_EQ(post("/dev/pair/approve",
                 {{"pair_code", p.code}, {"username", "Alice"}, {"display_name", " Alice  Doe "}})
                .status,
            200);
  Answer linked = post("/api/games/account/pair/status", status);
  EXPECT_EQ(json_string(linked.body, "state"), "linked");
  Json account = json_object(linked.body, "account");
  EXPECT_GT(json_int(account, "id"), 0);
  // Sent as " Alice  Doe ": the outer spaces are trimmed, the double space inside stays.
  EXPECT_EQ(json_string(account, "display_name"), "Alice  Doe");
  std::string token = json_string(linked.body, "access_token");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(post("/api/games/save/download", {{"game_key", GAME}}, token).status, 200);

  // A second poll (its first answer lost) gets a new token; the unseen first one stops working.
  Answer again = post("/api/games/account/pair/status", status);
  std::string second = json_string(again.body, "access_token");
  EXPECT_NE(second, token);
  EXPECT_EQ(post("/api/games/save/download", {{"game_key", GAME}}, token).status, 401);
  EXPECT_EQ(post("/api/games/save/download", {{"game_key", GAME}}, second).status, 200);
}

TEST_F(DevsiteAccounts, PairingRefusalsAndFinalStates) {
  Pairing p = start_pairing(*this);
  // A known code with a wrong secret gives 403, an unknown code 404. Neither poll uses up the
  // pairing, which is still open for the decision below.
  EXPECT_EQ(
      post("/api/games/account/pair/status", {{"pair_code", p.code}, {"pair_secret", "wrong"}})
          .status,
      403);
  EXPECT_EQ(post("/api/games/account/pair/status",
                 {{"pair_code", "ZZZZ-ZZZZ"}, {"pair_secret", p.secret}})
                .status,
            404);
  EXPECT_EQ(
      post("/api/games/account/pair/start", {{"game_key", "  !! "}, {"device_id", "device_x"}})
          .status,
      400);
  EXPECT_EQ(post("/api/games/account/pair/start", {{"game_key", GAME}}).status, 400);

  // Without a "decision" field this call approves, as the first test relies on; "reject" is itself
  // a successful call and answers 200.
  ASSERT_EQ(post("/dev/pair/approve",
                 {{"pair_code", p.code}, {"username", "bob"}, {"decision", "reject"}})
                .status,
            200);
  Answer rejected =
      post("/api/games/account/pair/status", {{"pair_code", p.code}, {"pair_secret", p.secret}});
  EXPECT_EQ(json_string(rejected.body, "state"), "rejected");
  EXPECT_FALSE(rejected.body.contains("access_token"));
  // A decided code cannot be approved afterwards.
  EXPECT_EQ(post("/dev/pair/approve", {{"pair_code", p.code}, {"username", "bob"}}).status, 409);

  Pairing late = start_pairing(*this);
  // Ten minutes and one second on the site's clock, enough to expire a pairing that nobody
  // decided. A fresh pairing is used because the first already has a final state.
  shift_clock(601);
  Answer expired = post("/api/games/account/pair/status",
                        {{"pair_code", late.code}, {"pair_secret", late.secret}});
  EXPECT_EQ(json_string(expired.body, "state"), "expired");
  EXPECT_EQ(post("/dev/pair/approve", {{"pair_code", late.code}, {"username", "bob"}}).status, 409);
}

TEST_F(DevsiteAccounts, NewCodeForTheSameDeviceReplacesTheOldOne) {
  Pairing first = start_pairing(*this);
  Pairing second = start_pairing(*this);
  // Were the codes equal, the poll below would be asking about the new pairing instead of the
  // replaced one.
  EXPECT_NE(first.code, second.code);
  Answer old = post("/api/games/account/pair/status",
                    {{"pair_code", first.code}, {"pair_secret", first.secret}});
  // No time was shifted here: being replaced is reported with the same state as running out of
  // time.
  EXPECT_EQ(json_string(old.body, "state"), "expired");
}

TEST_F(DevsiteAccounts, RevokedLinkStopsTheTokenAndReportsRevoked) {
  Pairing p = start_pairing(*this);
  ASSERT_EQ(post("/dev/pair/approve", {{"pair_code", p.code}, {"username", "carol"}}).status, 200);
  Json status = {{"pair_code", p.code}, {"pair_secret", p.secret}};
  // Fetched while the link is live, so the later 401 is down to the revocation and not to a token
  // that was never issued.
  std::string token =
      json_string(post("/api/games/account/pair/status", status).body, "access_token");
  ASSERT_EQ(post("/dev/pair/approve",
                 {{"pair_code", p.code}, {"username", "carol"}, {"decision", "revoke"}})
                .status,
            200);
  EXPECT_EQ(json_string(post("/api/games/account/pair/status", status).body, "state"), "revoked");
  Answer refused = post("/api/games/save/download", {{"game_key", GAME}}, token);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body["ok"], false);
  EXPECT_FALSE(json_string(refused.body, "error").empty());
}

// Returns the "name=value" part, ready to send back as a Cookie header, by cutting the attributes
// from the first ';' on. `rfind` at position 0 is a prefix test. An answer that sets no session
// cookie gives an empty string, which the wrong-password check relies on.
std::string session_cookie(const Answer& a) {
  for (const auto& [name, value] : a.headers) {
    if (name == "Set-Cookie" && value.rfind("devsite_session=", 0) == 0) {
      return value.substr(0, value.find(';'));
    }
  }
  return {};
}

TEST_F(DevsiteAccounts, BrowserSignInAnswersTheSessionCheckAndApprovesCodes) {
  Json check = {{"game_key", GAME}, {"client_version", "0.1.6"}, {"device_id", "device_page"}};
  httplib::Headers bridge = {{"X-VANTREL-Kestro-Web", "1"}};
  // The mirror of the cookie-only check further down: the bridge header without a session is
  // refused too.
  EXPECT_EQ(post("/api/games/account/session", check, "", bridge).status, 401);

  Answer login = to_answer(client->Post("/login", httplib::Params{{"username", "dora"},
                                                                  {"password", "pw-1234"},
                                                                  {"display_name", "Dora"},
                                                                  {"next", "/account"}}));
  EXPECT_EQ(login.status, 303);
  std::string cookie = session_cookie(login);
  ASSERT_FALSE(cookie.empty());

  httplib::Headers with_cookie = {{"X-VANTREL-Kestro-Web", "1"}, {"Cookie", cookie}};
  Answer session = post("/api/games/account/session", check, "", with_cookie);
  EXPECT_EQ(session.status, 200) << session.text;
  EXPECT_EQ(json_string(json_object(session.body, "account"), "display_name"), "Dora");
  // The cookie alone, without the page bridge's header, is not enough.
  EXPECT_EQ(post("/api/games/account/session", check, "", {{"Cookie", cookie}}).status, 401);

  // A wrong password for an existing account is refused.
  Answer wrong = to_answer(
      client->Post("/login", httplib::Params{{"username", "dora"}, {"password", "nope"}}));
  EXPECT_EQ(wrong.status, 403);
  EXPECT_TRUE(session_cookie(wrong).empty());

  // The approval page needs the session and the form's own token.
  Pairing p = start_pairing(*this);
  Answer page = get("/link?code=" + p.code, "", {{"Cookie", cookie}});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.text.find(p.code), std::string::npos);
  size_t at = page.text.find("name=\"csrf\" value=\"");
  ASSERT_NE(at, std::string::npos);
  // Skips the 19 characters of the marker just found, so `at` points to the first character of the
  // token, which runs up to the next quote.
  at += 19;
  std::string csrf = page.text.substr(at, page.text.find('"', at) - at);
  EXPECT_EQ(get("/link?code=" + p.code).status, 303);  // signed out: sent to /login

  Answer forged = to_answer(
      client->Post("/link", {{"Cookie", cookie}},
                   httplib::Params{{"code", p.code}, {"decision", "approve"}, {"csrf", "x"}}));
  // The session is valid here, so the wrong form token alone causes the refusal. The code stays
  // undecided, and the same request with the real token then succeeds.
  EXPECT_EQ(forged.status, 403);
  Answer approved = to_answer(
      client->Post("/link", {{"Cookie", cookie}},
                   httplib::Params{{"code", p.code}, {"decision", "approve"}, {"csrf", csrf}}));
  EXPECT_EQ(approved.status, 200);
  Answer linked =
      post("/api/games/account/pair/status", {{"pair_code", p.code}, {"pair_secret", p.secret}});
  EXPECT_EQ(json_string(linked.body, "state"), "linked");
  // The form names no user: the device is linked to the account of the browser session that
  // approved it.
  EXPECT_EQ(json_string(json_object(linked.body, "account"), "display_name"), "Dora");
}

TEST_F(DevsiteAccounts, PagesEscapeWhatPlayersTyped) {
  Answer login =
      to_answer(client->Post("/login", httplib::Params{{"username", "eve"},
                                                       {"display_name", "<script>x</script>"},
                                                       {"next", "//evil.example/"}}));
  EXPECT_EQ(login.status, 303);
  // A target starting with "//" looks like a local path, but a browser takes it as another host,
  // so the redirect falls back to the account page.
  EXPECT_EQ(login.headers.find("Location")->second, "/account");
  Answer page = get("/account", "", {{"Cookie", session_cookie(login)}});
  EXPECT_EQ(page.text.find("<script>x"), std::string::npos);
  // Needed beside the check above, which would also pass on a page that left the name out
  // altogether.
  EXPECT_NE(page.text.find("&lt;script&gt;x"), std::string::npos);
}

}  // namespace
}  // namespace devsite_test
