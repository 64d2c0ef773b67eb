// The realtime sample player's prediction, reconciliation and interpolation, replayed without a
// network against the arena's own movement rule.
#include <gtest/gtest.h>

#include "platform/core/json_full.h"
#include "sample_arena.h"
#include "sample_prediction.h"

namespace {

using namespace sample_prediction;

Json snapshot_for(int64_t you, int64_t ack, double x, double y) {
  return {{"server_time_ms", 1000},
          {"you", you},
          {"ack_input_sequence", ack},
          {"players", Json::array({{{"peer", you}, {"x", x}, {"y", y}},
                                   {{"peer", you + 1}, {"x", 1.0}, {"y", 1.0}}})}};
}

TEST(SamplePrediction, ReconcileReplaysOnlyTheInputsTheServerHasNotApplied) {
  Predictor p;
  // Unplaced: inputs are kept but the dot does not move.
  predict(p, {1, 1.0, 0.0, 0.5});
  EXPECT_FALSE(p.placed);
  ASSERT_EQ(reconcile(p, snapshot_for(7, 0, 50.0, 50.0)), std::optional<double>(0.0));
  // Input 1 is still pending and replayed: 0.5 s at full stick.
  EXPECT_DOUBLE_EQ(p.x, 50.0 + sample_arena::SPEED * 0.5);
  predict(p, {2, 0.0, 1.0, 1.0});
  EXPECT_DOUBLE_EQ(p.y, 50.0 + sample_arena::SPEED);
  // The server applied input 1 and put the dot 2 units further right than predicted: only
  // input 2 is replayed, and the error is the distance the prediction was off.
  std::optional<double> error =
      reconcile(p, snapshot_for(7, 1, 50.0 + sample_arena::SPEED * 0.5 + 2.0, 50.0));
  ASSERT_TRUE(error);
  EXPECT_NEAR(*error, 2.0, 1e-9);
  EXPECT_EQ(p.pending.size(), 1u);
  EXPECT_DOUBLE_EQ(p.y, 50.0 + sample_arena::SPEED);
  // Everything acknowledged: the dot is where the server has it.
  ASSERT_TRUE(reconcile(p, snapshot_for(7, 2, 10.0, 20.0)));
  EXPECT_TRUE(p.pending.empty());
  EXPECT_DOUBLE_EQ(p.x, 10.0);
  EXPECT_DOUBLE_EQ(p.y, 20.0);
}

TEST(SamplePrediction, SnapshotsThatCannotBeReconciledLeaveThePredictionAlone) {
  struct Case {
    const char* what;
    Json snapshot;
  };
  Json no_you = snapshot_for(7, 1, 0.0, 0.0);
  no_you.erase("you");
  Json no_ack = snapshot_for(7, 1, 0.0, 0.0);
  no_ack.erase("ack_input_sequence");
  Json absent = snapshot_for(7, 1, 0.0, 0.0);
  absent["you"] = 99;
  for (const Case& c : {Case{"no you", no_you}, Case{"no ack", no_ack},
                        Case{"player absent", absent}, Case{"not an object", Json::array()}}) {
    Predictor p;
    p.placed = true;
    p.x = 5.0;
    predict(p, {1, 1.0, 0.0, 1.0});
    EXPECT_EQ(reconcile(p, c.snapshot), std::nullopt) << c.what;
    EXPECT_EQ(p.pending.size(), 1u) << c.what;
    EXPECT_DOUBLE_EQ(p.x, 5.0 + sample_arena::SPEED) << c.what;
  }
}

TEST(SamplePrediction, PredictionStaysInTheArenaAndKeepsABoundedHistory) {
  Predictor p;
  p.placed = true;
  p.x = sample_arena::SIZE - 1.0;
  for (int64_t i = 1; i <= static_cast<int64_t>(MAX_PENDING) + 10; ++i) {
    predict(p, {i, 1.0, -1.0, 1.0});
  }
  EXPECT_DOUBLE_EQ(p.x, sample_arena::SIZE);
  EXPECT_DOUBLE_EQ(p.y, 0.0);
  EXPECT_EQ(p.pending.size(), MAX_PENDING);
  EXPECT_EQ(p.pending.front().sequence, 11);
}

TEST(SamplePrediction, InterpolationPlacesEachDotAtTheFactorBetweenItsTwoPositions) {
  Json older = {{"players", Json::array({{{"peer", 1}, {"x", 0.0}, {"y", 10.0}},
                                         {{"peer", 2}, {"x", 5.0}, {"y", 5.0}}})}};
  Json newer = {{"players", Json::array({{{"peer", 1}, {"x", 10.0}, {"y", 30.0}},
                                         {{"peer", 3}, {"x", 7.0}, {"y", 8.0}},
                                         {{"peer", 4}, {"x", "far"}, {"y", 1.0}}})}};
  std::vector<Drawn> drawn = interpolate({{"older", older}, {"newer", newer}, {"alpha", 0.25}});
  ASSERT_EQ(drawn.size(), 3u);  // peer 4's position is not a number
  std::map<int64_t, Drawn> by_peer;
  for (const Drawn& d : drawn) by_peer[d.peer] = d;
  EXPECT_DOUBLE_EQ(by_peer[1].x, 2.5);
  EXPECT_DOUBLE_EQ(by_peer[1].y, 15.0);
  EXPECT_DOUBLE_EQ(by_peer[2].x, 5.0);  // only in the older: drawn where it was
  EXPECT_DOUBLE_EQ(by_peer[3].y, 8.0);  // only in the newer
  // A factor outside 0..1 is held to its ends.
  drawn = interpolate({{"older", older}, {"newer", newer}, {"alpha", 7.0}});
  for (const Drawn& d : drawn) {
    if (d.peer == 1) EXPECT_DOUBLE_EQ(d.x, 10.0);
  }
}

TEST(SamplePrediction, TheServerClockTakesTheLeastDelayedSnapshot) {
  ServerClock clock;
  clock.observe(5000, 1000);  // offset 4000 less a delay
  clock.observe(5100, 1050);  // offset 4050: less delayed
  clock.observe(5200, 1300);  // offset 3900: more delayed, ignored
  EXPECT_EQ(clock.offset_ms, 4050);
  EXPECT_EQ(clock.server_now(2000), 6050);
}

}  // namespace
