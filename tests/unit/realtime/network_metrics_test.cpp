// The network figures, fed by hand: each operation and the rounded snapshot.
#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "sdk/quova_network_metrics.h"

namespace {

// A value of -1 means "no figure yet" for the ping and for both sequence numbers, since 0 is a
// valid round trip and a valid sequence. Jitter has no such marker and starts at plain 0.
TEST(NetworkMetrics, StartsWithoutFiguresAndSnapshotKeepsItsKeyOrder) {
  QuovaNetworkMetrics m;
  Json s = m.snapshot();
  EXPECT_EQ(s["ping_ms"].get<double>(), -1.0);
  EXPECT_EQ(s["jitter_ms"].get<double>(), 0.0);
  EXPECT_EQ(s["last_sequence_received"].get<int64_t>(), -1);
  EXPECT_EQ(s["last_state_sequence"].get<int64_t>(), -1);
  std::vector<std::string> keys;
  // The keys are collected in iteration order and compared as one list, so a renamed, moved, added
  // or dropped key fails the test. A change to the snapshot has to be made here too.
  for (auto& [k, v] : s.items()) keys.push_back(k);
  std::vector<std::string> expected = {"ping_ms",
                                       "jitter_ms",
                                       "packet_loss_percent",
                                       "ping_loss_percent",
                                       "sent_packets",
                                       "received_packets",
                                       "ping_sent_packets",
                                       "ping_received_packets",
                                       "last_sequence_received",
                                       "state_packets_received",
                                       "state_packets_missing",
                                       "last_state_sequence",
                                       "reconnects",
                                       "reconciliations",
                                       "max_prediction_error",
                                       "average_prediction_error"};
  EXPECT_EQ(keys, expected);
}

// The first pong sets the ping outright, and later ones move it a fifth of the way towards the new
// sample: 100 + 0.2 * (200 - 100) = 120. Jitter is the mean absolute difference between
// neighbouring samples, so it needs two samples to be more than 0.
TEST(NetworkMetrics, PongsSmoothTheRoundTripAndMeasureJitter) {
  QuovaNetworkMetrics m;
  m.record_ping_sent();
  m.record_ping_sent();
  m.record_pong(100.0, 1);
  EXPECT_DOUBLE_EQ(m.ping_ms, 100.0);
  m.record_pong(200.0, 2);
  EXPECT_DOUBLE_EQ(m.ping_ms, 120.0);
  EXPECT_DOUBLE_EQ(m.jitter_ms, 100.0);
  EXPECT_EQ(m.last_sequence_received, 2);
  // A late pong of an older ping does not lower the highest sequence answered.
  m.record_pong(-5.0, 1);
  EXPECT_EQ(m.last_sequence_received, 2);
  EXPECT_DOUBLE_EQ(m.samples().back(), 0.0);  // negative counts as 0
  EXPECT_DOUBLE_EQ(m.ping_ms, 96.0);          // 120 + 0.2 * (0 - 120)
  EXPECT_DOUBLE_EQ(m.jitter_ms, 150.0);       // (100 + 200) / 2
  // Each pong counts as received, even the late one that left the highest sequence alone. The two
  // sent packets come from record_ping_sent, which feeds the general counter as well as the ping
  // counter.
  EXPECT_EQ(m.received_packets, 3);
  EXPECT_EQ(m.sent_packets, 2);
}

TEST(NetworkMetrics, TheSampleWindowKeepsTheNewest120) {
  QuovaNetworkMetrics m;
  // Alternating 0 and 10 except the very first sample, 1000: once it leaves the window the
  // jitter is exactly 10.
  m.record_pong(1000.0);
  // With the first sample this makes 121, one more than the window holds, so exactly the 1000
  // drops out. If it stayed, the jitter would be (1000 + 119 * 10) / 120 = 18.25 and not 10.
  for (int i = 0; i < 120; ++i) m.record_pong(i % 2 ? 10.0 : 0.0);
  ASSERT_EQ(m.samples().size(), QuovaNetworkMetrics::MAX_SAMPLES);
  EXPECT_DOUBLE_EQ(m.samples().front(), 0.0);
  EXPECT_DOUBLE_EQ(m.jitter_ms, 10.0);
}

TEST(NetworkMetrics, PingLossCountsPingsInFlightAsLost) {
  QuovaNetworkMetrics m;
  // With no ping sent there is nothing to divide by, and the loss is 0.
  EXPECT_EQ(m.ping_loss_percent, 0.0);
  m.record_ping_sent();
  EXPECT_EQ(m.snapshot()["ping_loss_percent"].get<double>(), 100.0);
  m.record_ping_sent();
  m.record_pong(30.0, 1);
  EXPECT_EQ(m.snapshot()["ping_loss_percent"].get<double>(), 50.0);
  m.record_ping_sent();
  // Two of three pings are unanswered, 66.67 %, which the snapshot rounds to one decimal.
  EXPECT_NEAR(m.snapshot()["ping_loss_percent"].get<double>(), 66.7, 1e-9);
  // More pongs than pings (duplicates) never give a negative loss.
  for (int i = 0; i < 5; ++i) m.record_pong(30.0, 2);
  // Six pongs now stand against three pings. The plain formula would give -100 %, so the result is
  // held at 0.
  EXPECT_EQ(m.ping_loss_percent, 0.0);
}

TEST(NetworkMetrics, StatePacketGapsGiveTheLoss) {
  // The expected values follow from the gaps. For 5, 6, 9 the numbers 7 and 8 are missing, so 3
  // packets were received, 2 are missing and the loss is 2 / 5 = 40 %. Negative sequences are
  // ignored, even as the very first one, and do not set the base.
  struct Case {
    std::vector<int64_t> sequences;
    int64_t received, missing, last;
    double loss;
  };
  const Case cases[] = {
      {{5, 6, 9}, 3, 2, 9, 40.0},
      {{5, 6, 9, 8, 9}, 3, 2, 9, 40.0},  // old and repeated changes nothing
      {{-1}, 0, 0, -1, 0.0},
      {{-1, 3, -7, 4}, 2, 0, 4, 0.0},
      {{1000}, 1, 0, 1000, 0.0},  // the first sets the base, whatever its value
      {{0, 3}, 2, 2, 3, 50.0},
      // A server's sequence jumping to the largest number: no sum may overflow.
      {{0, INT64_MAX}, 2, INT64_MAX - 1, INT64_MAX, 100.0},
  };
  for (const Case& c : cases) {
    QuovaNetworkMetrics m;
    // In the last case received plus missing would be 2 + (INT64_MAX - 1), one more than an
    // int64_t holds, so the loss cannot be computed from an integer sum.
    for (int64_t s : c.sequences) m.record_state_packet(s);
    EXPECT_EQ(m.state_packets_received, c.received) << c.sequences.size();
    EXPECT_EQ(m.state_packets_missing, c.missing);
    EXPECT_EQ(m.last_state_sequence, c.last);
    EXPECT_DOUBLE_EQ(m.snapshot()["packet_loss_percent"].get<double>(), c.loss);
  }
}

TEST(NetworkMetrics, CorrectionsKeepTheMaximumAndTheMean) {
  QuovaNetworkMetrics m;
  m.record_reconciliation(1.0);
  m.record_reconciliation(3.0);
  // A negative error counts as a correction of size 0: it raises the count but adds nothing to the
  // total, so the mean is (1 + 3 + 0) / 3.
  m.record_reconciliation(-2.0);
  EXPECT_EQ(m.reconciliations, 3);
  EXPECT_DOUBLE_EQ(m.max_prediction_error, 3.0);
  EXPECT_DOUBLE_EQ(m.average_prediction_error, 4.0 / 3.0);
  Json s = m.snapshot();
  EXPECT_DOUBLE_EQ(s["max_prediction_error"].get<double>(), 3.0);
  // Prediction errors are rounded to two decimals in the snapshot, while the field itself keeps
  // the full value.
  EXPECT_NEAR(s["average_prediction_error"].get<double>(), 1.33, 1e-9);
}

TEST(NetworkMetrics, SnapshotRoundsHalvesUpward) {
  QuovaNetworkMetrics m;
  // Both inputs are exact in binary, so they are true ties: 12.25 lies midway between 12.2 and
  // 12.3, and 0.125 between 0.12 and 0.13. Rounding halves to even would give the lower value in
  // both cases.
  m.record_pong(12.25);
  m.record_reconciliation(0.125);
  Json s = m.snapshot();
  EXPECT_NEAR(s["ping_ms"].get<double>(), 12.3, 1e-9);
  EXPECT_NEAR(s["max_prediction_error"].get<double>(), 0.13, 1e-9);
}

TEST(NetworkMetrics, ResetForgetsEverything) {
  QuovaNetworkMetrics m;
  m.record_ping_sent();
  m.record_pong(40.0, 1);
  m.record_pong(60.0, 2);
  m.record_state_packet(3);
  m.record_reconnect();
  m.record_reconciliation(2.0);
  m.record_sent();
  m.reset();
  // Comparing with a fresh object covers each exported figure at once. The samples are not part of
  // the snapshot and need their own check.
  EXPECT_EQ(m.snapshot(), QuovaNetworkMetrics().snapshot());
  EXPECT_TRUE(m.samples().empty());
  // The private total went too: a new correction is its own mean.
  m.record_reconciliation(1.0);
  // Had the total of 2.0 survived while the count went back to 0, the mean would be (2 + 1) / 1 =
  // 3.
  EXPECT_DOUBLE_EQ(m.average_prediction_error, 1.0);
}

}  // namespace
