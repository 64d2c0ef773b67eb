#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/core/json.h"

// Counters and running figures of one realtime connection: round-trip time, jitter, ping loss,
// state-packet loss, reconnects and prediction corrections. It keeps no clock and does no I/O:
// every figure changes only when a record_ operation is called.
class QuovaNetworkMetrics {
 public:
  static constexpr std::size_t MAX_SAMPLES = 120;

  void reset();
  // An input went out.
  void record_sent();
  void record_ping_sent();
  void record_pong(double round_trip_ms, int64_t sequence = -1);
  void record_state_packet(int64_t sequence);
  void record_reconnect();
  void record_reconciliation(double error_distance);
  // The figures as a record, rounded for display.
  Json snapshot() const;

  double ping_ms = -1.0;
  double jitter_ms = 0.0;
  double packet_loss_percent = 0.0;
  double ping_loss_percent = 0.0;
  int64_t sent_packets = 0;
  int64_t received_packets = 0;
  int64_t ping_sent_packets = 0;
  int64_t ping_received_packets = 0;
  int64_t last_sequence_received = -1;
  int64_t state_packets_received = 0;
  int64_t state_packets_missing = 0;
  int64_t last_state_sequence = -1;
  int64_t reconnects = 0;
  int64_t reconciliations = 0;
  double max_prediction_error = 0.0;
  double average_prediction_error = 0.0;

  // The round-trip samples kept for jitter, oldest first.
  const std::deque<double>& samples() const { return _samples; }

 private:
  void _recompute_jitter();
  void _recompute_ping_loss();

  double _error_total = 0.0;
  std::deque<double> _samples;
};
