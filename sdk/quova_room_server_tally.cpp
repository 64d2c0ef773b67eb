/*
 * Counts refusals and ignored packets by reason and turns them into one log line per period. The
 * caller passes the time in, so the counter reads no clock of its own. A period begins with its
 * first count, not with the previous line, so a quiet server writes nothing.
 */
#include "sdk/quova_room_server_tally.h"

#include "sdk/quova_room_protocol.h"

namespace rp = room_protocol;

std::string_view RoomServerTally::name(Reason reason) {
  // Indexed by the enum's value, so a new Reason needs its name at the same position; a short list
  // would still compile and leave an empty name at the end.
  static constexpr std::array<std::string_view, REASONS> NAMES = {
      "busy",        "stranger_closed", "invalid",       "too_quick",        "needs_update",
      "rejected",    "host_connecting", "unavailable",   "timed_out",        "interrupted",
      "send_failed", "ignored_pace",    "ignored_value", "ignored_stranger", "ignored_closing"};
  return NAMES[static_cast<std::size_t>(reason)];
}

RoomServerTally::Reason RoomServerTally::of_refusal(std::string_view text) {
  struct Entry {
    std::string_view text;
    Reason reason;
  };
  static constexpr std::array<Entry, 9> TEXTS = {{
      {rp::TEXT_BUSY, Reason::busy},
      {rp::TEXT_INVALID_UPDATE, Reason::invalid},
      {rp::TEXT_TOO_QUICK, Reason::too_quick},
      {rp::TEXT_NEEDS_UPDATE, Reason::needs_update},
      {rp::TEXT_ADMISSION_REJECTED, Reason::rejected},
      {rp::TEXT_HOST_CONNECTING, Reason::host_connecting},
      {rp::TEXT_ADMISSION_UNAVAILABLE, Reason::unavailable},
      {rp::TEXT_TIMED_OUT, Reason::timed_out},
      {rp::TEXT_INTERRUPTED, Reason::interrupted},
  }};
  for (const Entry& e : TEXTS) {
    if (e.text == text) return e.reason;
  }
  // A text outside the table is still counted, under invalid.
  return Reason::invalid;
}

void RoomServerTally::count(Reason reason, int64_t now) {
  if (!_counting) {
    _counting = true;
    _started = now;
  }
  _counts[static_cast<std::size_t>(reason)] += 1;
}

std::optional<std::string> RoomServerTally::take_line(int64_t now) {
  // With a first count at 5000, the line is due from 65000 on.
  if (!_counting || now - _started < PERIOD_MS) return std::nullopt;
  std::string line = "QUOVA_ROOM_SERVER | refusals | period_s=" + std::to_string(PERIOD_MS / 1000);
  for (std::size_t i = 0; i < REASONS; ++i) {
    if (_counts[i] == 0) continue;
    line += " | ";
    line += name(static_cast<Reason>(i));
    line += '=';
    line += std::to_string(_counts[i]);
  }
  _counts.fill(0);
  _counting = false;
  return line;
}
