#include "devsite_fixture.h"

namespace devsite_test {
namespace {

using DevsiteFaults = Devsite;

TEST_F(DevsiteFaults, NextCallsGetTheChosenAnswerThenTheRealOne) {
  const std::string path = "/api/games/account/pair/start";
  Json start = {{"game_key", GAME}, {"device_id", "device_x"}};
  ASSERT_EQ(post("/dev/faults", {{"path", path},
                                 {"count", 2},
                                 {"status", 503},
                                 {"body", {{"ok", false}, {"error", "Down for repairs."}}}})
                .status,
            200);
  for (int i = 0; i < 2; ++i) {
    Answer a = post(path, start);
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(json_string(a.body, "error"), "Down for repairs.");
  }
  EXPECT_EQ(post(path, start).status, 200);

  // A text body is sent as it stands, so callers can be fed something that is not JSON.
  ASSERT_EQ(post("/dev/faults", {{"path", path}, {"status", 200}, {"body", "<html>"}}).status, 200);
  Answer text = post(path, start);
  EXPECT_EQ(text.status, 200);
  EXPECT_EQ(text.text, "<html>");
}

TEST_F(DevsiteFaults, DroppedCallsGetNoAnswerAtAll) {
  const std::string path = "/api/games/rooms/list";
  ASSERT_EQ(post("/dev/faults", {{"path", path}, {"drop", true}}).status, 200);
  httplib::Client fresh("127.0.0.1", port);
  fresh.set_read_timeout(5, 0);
  auto dropped = fresh.Get("/api/games/rooms/list?game_key=ravelmoor&protocol_version=x");
  EXPECT_FALSE(dropped);
  EXPECT_EQ(get("/api/games/rooms/list?game_key=ravelmoor&protocol_version=x").status, 200);
}

TEST_F(DevsiteFaults, DelayHoldsTheAnswer) {
  const std::string path = "/api/games/rooms/list";
  // The site's clock counts whole seconds, so the hold is just over one of them.
  ASSERT_EQ(post("/dev/faults", {{"path", path}, {"delay_ms", 1100}}).status, 200);
  int64_t before = json_int(get("/dev/clock").body, "now_unix");
  ASSERT_GT(before, 0);
  Answer a = get("/api/games/rooms/list?game_key=ravelmoor&protocol_version=x");
  EXPECT_EQ(a.status, 200);  // after the delay, the real answer
  EXPECT_GE(json_int(get("/dev/clock").body, "now_unix"), before + 1);
}

TEST_F(DevsiteFaults, FaultsCanBeListedAndCleared) {
  ASSERT_EQ(post("/dev/faults", {{"path", "/api/games/save/upload"}, {"count", 5}, {"status", 500}})
                .status,
            200);
  Answer listed = get("/dev/faults");
  ASSERT_EQ(json_array(listed.body, "faults").size(), 1u);
  EXPECT_EQ(json_int(listed.body["faults"][0], "remaining"), 5);
  EXPECT_EQ(post("/dev/faults/clear", Json::object()).status, 200);
  EXPECT_EQ(json_array(get("/dev/faults").body, "faults").size(), 0u);
  EXPECT_EQ(post("/dev/faults", {{"path", "no-slash"}, {"status", 500}}).status, 400);
  EXPECT_EQ(post("/dev/faults", {{"path", "/x"}}).status, 400);
}

}  // namespace
}  // namespace devsite_test
