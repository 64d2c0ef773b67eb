#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The room server's trail for the operator: what it refused or ignored, counted by reason and
// written as one summary line a minute at most, so an attack shows in the log without the log
// growing with it. Never holds a packet's bytes.
class RoomServerTally {
 public:
  static constexpr int64_t PERIOD_MS = 60000;

  enum class Reason {
    busy,              // refused: draining or full
    stranger_closed,   // a connection that had not said hello, closed to make room for a new one
    invalid,           // refused: empty, too large or not a JSON object
    too_quick,         // refused: past the rate window
    needs_update,      // refused: another protocol
    rejected,          // refused: the website rejected the admission
    host_connecting,   // refused: the room's host is not in yet
    unavailable,       // refused: the admission cannot be used
    timed_out,         // refused: no admission within the hello window
    interrupted,       // refused: silent while admitted
    send_failed,       // closed: a send to it failed
    ignored_pace,      // a state or action sooner than its pace allows
    ignored_value,     // a state or action whose value fails the limits, or a large action
    ignored_stranger,  // a packet other than hello before admission
    ignored_closing,   // a packet from a connection awaiting its close
  };
  static constexpr std::size_t REASONS = static_cast<std::size_t>(Reason::ignored_closing) + 1;

  static std::string_view name(Reason reason);
  // The reason for a refusal text of the room protocol.
  static Reason of_refusal(std::string_view text);

  void count(Reason reason, int64_t now);
  // Once a period has passed since the first count of the current one: its summary line, and
  // the counts start again. Nothing while the period runs or when nothing was counted.
  std::optional<std::string> take_line(int64_t now);

 private:
  std::array<int64_t, REASONS> _counts{};
  bool _counting = false;
  int64_t _started = 0;
};
