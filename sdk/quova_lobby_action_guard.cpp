/*
 * Numbers a lobby member's actions and tells fresh ones from repeated or late ones. The requesting
 * side makes ids of the form session:kind:serial, holds one pending id each for profile and ready,
 * and clears it when a member record brings the same id back. The receiving side parses an id,
 * compares it with the session and serial stored on the member, and stores the new pair through
 * apply_member_action_order. Both sides pass names through filter, so they compare the same
 * spelling.
 */
#include "sdk/quova_lobby_action_guard.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/crypto.h"
#include "platform/core/text.h"

namespace {

constexpr std::array<std::string_view, 4> KINDS = {"profile", "ready", "settings", "start"};

bool known_kind(std::string_view kind) {
  for (std::string_view k : KINDS) {
    if (k == kind) return true;
  }
  return false;
}

std::string hex8(uint32_t value) {
  // Eight digits and the terminating zero.
  char out[9];
  std::snprintf(out, sizeof out, "%08x", value);
  return out;
}

// An optional sign and digits only; nullopt otherwise, and for a value past int64.
std::optional<int64_t> parse_integer(std::string_view text) {
  // std::from_chars accepts a minus but no plus, so the plus is removed by hand.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t first_digit = text.front() == '-' ? 1 : 0;
  if (first_digit == text.size()) return std::nullopt;
  for (std::size_t i = first_digit; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Two pieces split at ':' with empty pieces skipped, then the rest from the next non-empty piece
// on, colons kept. Fewer than three pieces, or a rest that holds a ':' of its own, still gives
// what it found; the caller judges the count.
std::vector<std::string_view> split_three(std::string_view token) {
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at < token.size()) {
    while (at < token.size() && token[at] == ':') ++at;
    if (at >= token.size()) break;
    if (pieces.size() == 2) {
      pieces.push_back(token.substr(at));
      break;
    }
    std::size_t end = token.find(':', at);
    if (end == std::string_view::npos) end = token.size();
    pieces.push_back(token.substr(at, end - at));
    at = end;
  }
  return pieces;
}

Json invalid() {
  return {{"valid", false}, {"accepted", false}};
}

}  // namespace

// The clock is kept as a pointer and must outlive the guard; with null, _new_session_id uses the
// system clock.
QuovaLobbyActionGuard::QuovaLobbyActionGuard(std::string_view session_hint, const Clock* clock)
    : _clock(clock) {
  reset(session_hint);
}

// Characters outside the set are dropped, not replaced, and max_length counts only those kept:
// "Re:ady!" becomes "ready". Since ':' is dropped, a session name cannot add a separator to an id.
std::string QuovaLobbyActionGuard::filter(std::string_view text, std::size_t max_length) {
  std::string out;
  for (char c : trim(text)) {
    if (out.size() >= max_length) break;
    char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '.' ||
                lower == '_' || lower == '-';
    if (keep) out.push_back(lower);
  }
  return out;
}

// 32 random bits followed by the low 32 bits of the tick count, 16 hex digits in all. Digits and
// lower-case letters pass filter unchanged, so the receiving side reads back the same characters.
std::string QuovaLobbyActionGuard::_new_session_id() const {
  std::string random = crypto::random_bytes(4);
  uint32_t r = 0;
  for (unsigned char byte : random) r = (r << 8) | byte;
  int64_t ticks = _clock ? _clock->ticks_msec() : SystemClock().ticks_msec();
  return hex8(r) + hex8(static_cast<uint32_t>(static_cast<uint64_t>(ticks) & 0xffffffffu));
}

void QuovaLobbyActionGuard::reset(std::string_view session_hint) {
  session_id = filter(session_hint, MAX_SESSION_CHARS);
  if (session_id.empty()) session_id = _new_session_id();
  serial = 0;
  authoritative_ready = false;
  desired_ready = false;
  authoritative_received = false;
  pending_profile_action.clear();
  pending_ready_action.clear();
}

std::string QuovaLobbyActionGuard::next_action(std::string_view kind) {
  std::string k = filter(kind, MAX_KIND_CHARS);
  // An unknown kind returns before the counter moves, so it uses up no serial.
  if (!known_kind(k)) return "";
  ++serial;
  // A counter that starts over needs a new session, because accept_member_action refuses low
  // serials within a known one. reset leaves serial at 0, hence the 1: ids with 0 are invalid.
  if (serial >= SERIAL_ROLLOVER) {
    reset();
    serial = 1;
  }
  return session_id + ":" + k + ":" + std::to_string(serial);
}

// A profile change also withdraws ready. With its pending id cleared, a later answer to the older
// ready request is no longer reported as an acknowledgement.
std::string QuovaLobbyActionGuard::begin_profile_change() {
  desired_ready = false;
  pending_ready_action.clear();
  pending_profile_action = next_action("profile");
  return pending_profile_action;
}

std::string QuovaLobbyActionGuard::request_ready(bool desired) {
  desired_ready = desired;
  pending_ready_action = next_action("ready");
  return pending_ready_action;
}

std::string QuovaLobbyActionGuard::toggle_ready() {
  // While a request is pending, the flip starts from what was last asked for, not from the older
  // confirmed value. From not ready, two quick toggles ask for true and then false; using the
  // confirmed value would ask for true twice.
  bool current = pending_ready_action.empty() ? authoritative_ready : desired_ready;
  return request_ready(!current);
}

bool QuovaLobbyActionGuard::has_pending_action() const {
  return !pending_profile_action.empty() || !pending_ready_action.empty();
}

bool QuovaLobbyActionGuard::controls_settled() const {
  return authoritative_received && !has_pending_action();
}

// Takes over the member's ready value at once, but clears a pending action only when its exact id
// comes back. A record sent before the action arrived therefore leaves it pending. The earlier
// values are saved first, since the returned flags describe what this call changed.
Json QuovaLobbyActionGuard::apply_authoritative_member(const Json& member) {
  bool was_ready = authoritative_ready;
  bool profile_was_pending = !pending_profile_action.empty();
  bool ready_was_pending = !pending_ready_action.empty();
  authoritative_received = true;
  authoritative_ready = json_bool(member, "ready");
  if (profile_was_pending && pending_profile_action == json_string(member, "profile_action_id")) {
    pending_profile_action.clear();
  }
  if (ready_was_pending && pending_ready_action == json_string(member, "ready_action_id")) {
    pending_ready_action.clear();
  }
  // Held back while something is pending, so an older record cannot overwrite the player's latest
  // wish.
  if (!has_pending_action()) desired_ready = authoritative_ready;
  return {{"ready_changed", authoritative_ready != was_ready},
          {"profile_acknowledged", profile_was_pending && pending_profile_action.empty()},
          {"ready_acknowledged", ready_was_pending && pending_ready_action.empty()},
          {"settled", controls_settled()}};
}

// An empty token is accepted as legacy, without session or serial. Otherwise three pieces, a
// non-empty session, the expected kind and a serial of at least 1 are required; the order against
// earlier actions is left to accept_member_action.
Json QuovaLobbyActionGuard::parse_action_id(std::string_view token,
                                            std::string_view expected_kind) {
  std::string_view cut = trim(token).substr(0, MAX_TOKEN_CHARS);
  std::string expected = filter(expected_kind, MAX_KIND_CHARS);
  if (cut.empty()) {
    return {{"valid", true}, {"legacy", true}, {"accepted", true}, {"session", ""}, {"serial", 0}};
  }
  std::vector<std::string_view> pieces = split_three(cut);
  if (pieces.size() != 3) return invalid();
  std::string session = filter(pieces[0], MAX_SESSION_CHARS);
  std::string kind = filter(pieces[1], MAX_KIND_CHARS);
  if (session.empty() || kind != expected) return invalid();
  std::optional<int64_t> number = parse_integer(pieces[2]);
  if (!number || *number <= 0) return invalid();
  return {{"valid", true},
          {"legacy", false},
          {"accepted", true},
          {"session", session},
          {"serial", *number}};
}

Json QuovaLobbyActionGuard::accept_member_action(const Json& member, std::string_view token,
                                                 std::string_view expected_kind) {
  Json parsed = parse_action_id(token, expected_kind);
  if (!json_bool(parsed, "valid") || json_bool(parsed, "legacy")) return parsed;
  // Within one session the serial must rise, across all kinds. After "ab" and 5, "ab:ready:5" is
  // refused as a repeat, "ab:ready:6" passes, and "cd:ready:1" passes because its session differs.
  // A refused action stays valid; only accepted turns false. The member is not changed here.
  if (json_string(member, "action_session") == json_string(parsed, "session") &&
      json_int(parsed, "serial") <= json_int(member, "action_serial")) {
    parsed["accepted"] = false;
  }
  return parsed;
}

// Call it only for a result that was accepted: it does not check that itself, and storing an older
// serial would let later repeats through. Legacy and invalid results leave the stored order as it
// was.
void QuovaLobbyActionGuard::apply_member_action_order(Json& member, const Json& parsed) {
  if (!member.is_object() || !json_bool(parsed, "valid") || json_bool(parsed, "legacy")) return;
  member["action_session"] = json_string(parsed, "session");
  member["action_serial"] = json_int(parsed, "serial");
}
