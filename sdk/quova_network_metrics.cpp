/*
 * Turns the client's traffic events into running counts and smoothed quality figures. Each record_
 * method updates its counters and at once recomputes the figures that depend on them, so snapshot
 * only rounds and packs what is already there. Ping loss compares pings with pongs, while packet
 * loss comes from gaps in the state packet sequence.
 */
#include "sdk/quova_network_metrics.h"

#include <algorithm>
#include <cmath>

#include "platform/core/json_full.h"

namespace {

// The nearest multiple of 1 / per_unit, halves upward. Scaling up by a whole number keeps a
// half such as 12.25 at 0.1 an exact half, where dividing by 0.1 would not.
double round_to(double value, double per_unit) {
  return std::floor(value * per_unit + 0.5) / per_unit;
}

// A whole of zero yields 0 rather than a division by zero.
double percent(double part, double whole) {
  if (whole <= 0.0) return 0.0;
  return std::clamp(part / whole * 100.0, 0.0, 100.0);
}

}  // namespace

// Replaces the whole object, so the sample window and the error total start over along with the
// public counters.
void QuovaNetworkMetrics::reset() {
  *this = QuovaNetworkMetrics();
}

void QuovaNetworkMetrics::record_sent() {
  ++sent_packets;
}

void QuovaNetworkMetrics::record_ping_sent() {
  ++sent_packets;
  ++ping_sent_packets;
  // A ping counts as missing until its pong arrives: with 4 sent and 3 answered, the loss reads 25
  // percent.
  _recompute_ping_loss();
}

void QuovaNetworkMetrics::record_pong(double round_trip_ms, int64_t sequence) {
  ++received_packets;
  ++ping_received_packets;
  if (sequence >= 0) last_sequence_received = std::max(last_sequence_received, sequence);
  // NaN or a negative time counts as an instant answer.
  double sample = round_trip_ms > 0.0 ? round_trip_ms : 0.0;
  if (!std::isfinite(sample)) sample = 0.0;
  _samples.push_back(sample);
  if (_samples.size() > MAX_SAMPLES) _samples.pop_front();
  // The first sample is taken as it is; later ones move the value a fifth of the way. From 50, a
  // sample of 100 gives 60.
  ping_ms = ping_ms < 0.0 ? sample : ping_ms + 0.2 * (sample - ping_ms);
  _recompute_jitter();
  _recompute_ping_loss();
}

void QuovaNetworkMetrics::record_state_packet(int64_t sequence) {
  if (sequence < 0) return;
  if (last_state_sequence >= 0) {
    // Late and repeated packets are ignored, so a gap once counted is never filled. The first
    // packet only sets the baseline; 5 followed by 8 adds 2 missing, and 2 of 4 makes 50 percent.
    if (sequence <= last_state_sequence) return;
    state_packets_missing += std::max<int64_t>(0, sequence - last_state_sequence - 1);
  }
  last_state_sequence = sequence;
  ++state_packets_received;
  packet_loss_percent = percent(
      static_cast<double>(state_packets_missing),
      static_cast<double>(state_packets_received) + static_cast<double>(state_packets_missing));
}

void QuovaNetworkMetrics::record_reconnect() {
  ++reconnects;
}

void QuovaNetworkMetrics::record_reconciliation(double error_distance) {
  // Negative, NaN and infinite distances count as 0 but still count as a reconciliation, which
  // lowers the average.
  double error = error_distance > 0.0 && std::isfinite(error_distance) ? error_distance : 0.0;
  ++reconciliations;
  max_prediction_error = std::max(max_prediction_error, error);
  _error_total += error;
  average_prediction_error =
      _error_total / static_cast<double>(std::max<int64_t>(1, reconciliations));
}

// Jitter is the mean step between neighbouring samples: 40, 50, 45 gives (10 + 5) / 2 = 7.5.
void QuovaNetworkMetrics::_recompute_jitter() {
  if (_samples.size() < 2) {
    jitter_ms = 0.0;
    return;
  }
  // Summed afresh over the bounded window, so no rounding drift builds up.
  double sum = 0.0;
  for (std::size_t i = 1; i < _samples.size(); ++i) sum += std::fabs(_samples[i] - _samples[i - 1]);
  jitter_ms = sum / static_cast<double>(_samples.size() - 1);
}

void QuovaNetworkMetrics::_recompute_ping_loss() {
  if (ping_sent_packets <= 0) {
    ping_loss_percent = 0.0;
    return;
  }
  int64_t missing = std::max<int64_t>(0, ping_sent_packets - ping_received_packets);
  ping_loss_percent = percent(static_cast<double>(missing), static_cast<double>(ping_sent_packets));
}

Json QuovaNetworkMetrics::snapshot() const {
  // A negative ping_ms means no pong has been measured, and is reported as -1.
  return {{"ping_ms", ping_ms < 0.0 ? -1.0 : round_to(ping_ms, 10)},
          {"jitter_ms", round_to(jitter_ms, 10)},
          {"packet_loss_percent", round_to(packet_loss_percent, 10)},
          {"ping_loss_percent", round_to(ping_loss_percent, 10)},
          {"sent_packets", sent_packets},
          {"received_packets", received_packets},
          {"ping_sent_packets", ping_sent_packets},
          {"ping_received_packets", ping_received_packets},
          {"last_sequence_received", last_sequence_received},
          {"state_packets_received", state_packets_received},
          {"state_packets_missing", state_packets_missing},
          {"last_state_sequence", last_state_sequence},
          {"reconnects", reconnects},
          {"reconciliations", reconciliations},
          {"max_prediction_error", round_to(max_prediction_error, 100)},
          {"average_prediction_error", round_to(average_prediction_error, 100)}};
}
