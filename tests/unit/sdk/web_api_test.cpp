/*
 * Pins how web API addresses and headers are built and how a raw answer is judged. An answer
 * passes through read_answer, which combines the transport result, the HTTP status and the body
 * text into one success flag plus the details a caller needs after a refusal.
 */
#include <gtest/gtest.h>

#include "platform/core/json_full.h"

#include "sdk/quova_web_api.h"

namespace {

TEST(WebApi, AddressesAndHeaders) {
  EXPECT_EQ(web_api::url("http://127.0.0.1:8787/", web_api::PATH_SAVE_UPLOAD),
            "http://127.0.0.1:8787/api/games/save/upload");
  EXPECT_EQ(web_api::url("https://site.example/base", "/login"), "https://site.example/base/login");
  // Only one trailing slash goes.
  EXPECT_EQ(web_api::trim_base_url("https://site.example//"), "https://site.example/");
  EXPECT_EQ(web_api::headers(false), std::vector<std::string>{"Accept: application/json"});
  EXPECT_EQ(web_api::headers(true).back(), "Content-Type: application/json");
  EXPECT_EQ(web_api::bearer_header("abc"), "Authorization: Bearer abc");
  // A token with a line break could add a header of its own, so the whole token is dropped, not
  // just the part after the break.
  EXPECT_EQ(web_api::bearer_header("abc\r\nX-Evil: 1"), "Authorization: Bearer ");
}

TEST(WebApi, AnAnswerSucceedsOnlyWithA2xxObjectSayingOk) {
  struct Case {
    const char* what;
    Error transport;
    int status;
    const char* body;
    bool ok;
    int status_seen;
    const char* body_seen;  // what body() holds: the answered object, or {} for anything else
  };
  // Each row but the first breaks one or more conditions for success. After a transport failure
  // even the status passed in is discarded: 200 goes in and 0 is seen. A refused answer keeps its
  // object, so the caller can still read the error text.
  const Case cases[] = {
      {"success", Error::ok, 200, R"({"ok":true,"revision":3})", true, 200,
       R"({"ok":true,"revision":3})"},
      {"transport failure", Error::cant_connect, 200, R"({"ok":true})", false, 0, "{}"},
      {"status outside 2xx", Error::ok, 500, R"({"ok":true})", false, 500, R"({"ok":true})"},
      {"not an object", Error::ok, 200, "[true]", false, 200, "{}"},
      {"not json", Error::ok, 200, "<html>", false, 200, "{}"},
      {"empty body", Error::ok, 204, "", false, 204, "{}"},
      {"ok not true", Error::ok, 200, R"({"ok":"yes"})", false, 200, R"({"ok":"yes"})"},
      {"refusal", Error::ok, 409, R"({"ok":false,"error":"Stale."})", false, 409,
       R"({"ok":false,"error":"Stale."})"},
  };
  for (const auto& c : cases) {
    auto a = web_api::read_answer(c.transport, c.status, c.body);
    EXPECT_EQ(a.ok, c.ok) << c.what;
    EXPECT_EQ(a.status, c.status_seen) << c.what;
    // Comparing parsed values leaves spacing and key order out of the test.
    EXPECT_EQ(a.body(), Json::parse(c.body_seen)) << c.what;
  }
  auto conflict = web_api::read_answer(Error::ok, 409, R"({"ok":false,"error":"Stale."})");
  EXPECT_TRUE(conflict.conflict());
  EXPECT_EQ(conflict.error, "Stale.");
  EXPECT_TRUE(web_api::read_answer(Error::ok, 401, "{}").link_invalid());
  EXPECT_TRUE(web_api::read_answer(Error::ok, 403, "{}").forbidden());
}

}  // namespace
