// The guest's waiting screen and the end of a room, on one game without a room.
#include "screen_fixture.h"

namespace {

using OnlineScreens = ScreenTest;

TEST_F(OnlineScreens, TheWaitingGuestSeesOneLineAndCannotGoBack) {
  Json record = fresh_record();
  record["tutorial_intro_seen"] = true;
  continue_with(record);
  main->_online_start(false);
  harness.step();
  EXPECT_EQ(screen(), "online_wait");
  EXPECT_TRUE(shows("Your crew is opening the town\u2026"));
  EXPECT_TRUE(buttons().empty()) << all_texts();
  EXPECT_FALSE(shows_containing("DAY 1")) << "no top bar";
  // The guest's own practice is not shown again while it waits.
  back();
  EXPECT_EQ(screen(), "online_wait");
  EXPECT_TRUE(practice().active);
}

TEST_F(OnlineScreens, TheEndOfARoomLeavesNoPracticeAndTheLedgerAsItWas) {
  Json record = fresh_record();
  record["coins"] = 61;
  record["tutorial_intro_seen"] = true;
  continue_with(record);
  const Json saved = read_save();
  main->_online_end();
  harness.step();
  EXPECT_EQ(screen(), "title");
  EXPECT_FALSE(practice().active);
  EXPECT_TRUE(practice().patients.empty());
  EXPECT_EQ(read_save(), saved);
  back();
  EXPECT_EQ(screen(), "title");
  click("CONTINUE LEDGER");
  EXPECT_EQ(practice().state.coins, 61);
}

}  // namespace
