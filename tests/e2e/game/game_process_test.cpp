// The automation harness itself: games running side by side end independently.
#include "game_process.h"

namespace {

TEST_F(GameE2E, AGameEndsWhenItsInputClosesWhileALaterGameRuns) {
  GameProcess first(_dir / "first");
  GameProcess second(_dir / "second");
  EXPECT_EQ(first.screen(), "title");
  EXPECT_EQ(second.screen(), "title");
  // The later game must not hold the first one's input open.
  EXPECT_TRUE(first.finish());
  EXPECT_EQ(second.screen(), "title");
  EXPECT_TRUE(second.finish());
}

}  // namespace
