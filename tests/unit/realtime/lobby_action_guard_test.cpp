// The lobby action guard: the member's side on an instance, the authority's as class operations.
#include <string>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "sdk/quova_lobby_action_guard.h"

namespace {

using Guard = QuovaLobbyActionGuard;

// A hint is lower-cased, stripped of characters such as spaces and colons, and cut to 32
// characters. Colons have to go because they separate the parts of an action id.
TEST(LobbyActionGuard, SessionIdsComeFromTheHintOrAreMadeFresh) {
  EXPECT_EQ(Guard("AB:cd").session_id, "abcd");
  EXPECT_EQ(Guard("  Doc-7.x_y  ").session_id, "doc-7.x_y");
  EXPECT_EQ(Guard(std::string(40, 'q')).session_id, std::string(32, 'q'));
  ManualClock clock;
  // 0x1234 is 4660, so the clock stands just past 4660 ms. The extra tenth of a millisecond keeps
  // floating-point rounding from landing on 4659.
  clock.advance_seconds(0x1234 / 1000.0 + 0.0001);
  Guard fresh("::", &clock);  // nothing usable: random bits and the clock's low 32 bits
  // Eight hex digits of random bits, then eight of the clock: 4660 ms gives "00001234".
  ASSERT_EQ(fresh.session_id.size(), 16u);
  EXPECT_EQ(fresh.session_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(fresh.session_id.substr(8), "00001234");
  EXPECT_NE(Guard("", &clock).session_id.substr(0, 8), Guard("", &clock).session_id.substr(0, 8))
      << "two fresh ids share their random half (one chance in 2^32)";
}

// The serial runs across all kinds, so the authority can order a profile change against a ready
// change. Kinds are trimmed and lower-cased.
TEST(LobbyActionGuard, ActionIdsShareOneSerialAndRefuseUnknownKinds) {
  Guard g("s1");
  EXPECT_EQ(g.next_action("ready"), "s1:ready:1");
  EXPECT_EQ(g.next_action("READY"), "s1:ready:2");
  EXPECT_EQ(g.next_action("settings"), "s1:settings:3");
  EXPECT_EQ(g.next_action(" start "), "s1:start:4");
  EXPECT_EQ(g.next_action("profile"), "s1:profile:5");
  EXPECT_EQ(g.next_action("kick"), "");
  EXPECT_EQ(g.next_action(""), "");
  // The two refused kinds used up no number.
  EXPECT_EQ(g.serial, 5);
}

// A serial starting again at 1 in the same session would look older than all before it and be
// refused by the authority, so the rollover also makes a new session.
TEST(LobbyActionGuard, TheSerialRollsOverUnderANewSession) {
  Guard g("s1");
  // Two below the limit: the next action takes 1999999999 and the one after would reach the limit,
  // so it starts over at 1.
  g.serial = Guard::SERIAL_ROLLOVER - 2;
  // Set by hand, so the test can see that the rollover clears it.
  g.pending_ready_action = "s1:ready:1";
  EXPECT_EQ(g.next_action("ready"), "s1:ready:1999999999");
  std::string rolled = g.next_action("ready");
  EXPECT_EQ(g.serial, 1);
  EXPECT_NE(g.session_id, "s1");
  EXPECT_EQ(rolled, g.session_id + ":ready:1");
  EXPECT_FALSE(g.has_pending_action());  // the reset cleared it
}

// The guard keeps what the member wants apart from what the authority last said, so quick clicks
// act on the wish and need not wait for an answer.
TEST(LobbyActionGuard, ToggleAndProfileChangesKeepTheWantedState) {
  Guard g("s");
  EXPECT_FALSE(g.controls_settled());  // nothing heard from the authority yet
  EXPECT_EQ(g.toggle_ready(), "s:ready:1");
  EXPECT_TRUE(g.desired_ready);
  EXPECT_EQ(g.toggle_ready(), "s:ready:2");  // pending: toggles the wanted state, not the echo
  EXPECT_FALSE(g.desired_ready);
  EXPECT_TRUE(g.has_pending_action());

  // This takes serial 3, which is why the profile change below gets 4.
  g.request_ready(true);
  std::string profile = g.begin_profile_change();
  EXPECT_EQ(profile, "s:profile:4");
  // Starting a profile change withdraws the wish to be ready and forgets the pending ready action.
  EXPECT_FALSE(g.desired_ready);
  EXPECT_EQ(g.pending_ready_action, "");
  EXPECT_EQ(g.pending_profile_action, profile);
}

// Only an answer that carries the id of the pending action settles the controls. Otherwise the
// first answer, ready, would undo the member's newer choice of not ready for a moment.
TEST(LobbyActionGuard, ALateAnswerAboutAnOlderActionDoesNotFlipTheControls) {
  Guard g("s");
  std::string first = g.request_ready(true);
  std::string second = g.request_ready(false);
  // The authority answers the first action only: ready, with the older id.
  Json r = g.apply_authoritative_member({{"ready", true}, {"ready_action_id", first}});
  EXPECT_EQ(g.pending_ready_action, second);
  EXPECT_FALSE(g.desired_ready);
  // The authority's view is still recorded, which is why ready_changed is true while nothing is
  // acknowledged.
  EXPECT_TRUE(g.authoritative_ready);
  EXPECT_EQ(r, Json({{"ready_changed", true},
                     {"profile_acknowledged", false},
                     {"ready_acknowledged", false},
                     {"settled", false}}));
  // Then the newer one.
  r = g.apply_authoritative_member({{"ready", false}, {"ready_action_id", second}});
  // The change is measured against the authority's previous value, true to false, not against the
  // wish, which was false already.
  EXPECT_EQ(r, Json({{"ready_changed", true},
                     {"profile_acknowledged", false},
                     {"ready_acknowledged", true},
                     {"settled", true}}));
  EXPECT_FALSE(g.desired_ready);
  EXPECT_TRUE(g.controls_settled());
}

// The unknown ready id "old" acknowledges nothing, yet the record settles because the profile was
// the only pending action.
TEST(LobbyActionGuard, AnAcknowledgedProfileSettlesAndTakesTheAuthoritysReadiness) {
  Guard g("s");
  std::string profile = g.begin_profile_change();
  Json r = g.apply_authoritative_member(
      {{"ready", true}, {"profile_action_id", profile}, {"ready_action_id", "old"}});
  EXPECT_TRUE(json_bool(r, "profile_acknowledged"));
  EXPECT_FALSE(json_bool(r, "ready_acknowledged"));
  EXPECT_TRUE(json_bool(r, "settled"));
  EXPECT_TRUE(g.desired_ready);  // nothing pending: the wanted state follows the authority
  // A record without "ready" reads as not ready.
  r = g.apply_authoritative_member(Json::object());
  EXPECT_TRUE(json_bool(r, "ready_changed"));
  EXPECT_FALSE(g.authoritative_ready);
}

// A token is session, kind and serial. The expected session is the cleaned one, and the serial
// must be a whole positive number that fits.
TEST(LobbyActionGuard, ParsingTokens) {
  struct Case {
    const char* token;
    const char* kind;
    bool valid;
    const char* session;
    int64_t serial;
  };
  const Case cases[] = {
      {"abc:ready:3", "ready", true, "abc", 3},
      {"abc:Ready:3", "READY", true, "abc", 3},
      {"abc:rEaDy:3", "ready", true, "abc", 3},
      {"  AB.c:ready:+7  ", "ready", true, "ab.c", 7},
      {"::abc::ready:::5", "ready", true, "abc", 5},  // empty pieces are skipped
      {"abc:ready:0", "ready", false, "", 0},
      {"abc:ready:-4", "ready", false, "", 0},
      {"abc:ready:1:2", "ready", false, "", 0},  // four pieces
      {"abc:ready", "ready", false, "", 0},      // two
      {"abc:profile:3", "ready", false, "", 0},  // another kind
      {"abc:ready:3x", "ready", false, "", 0},
      {"abc:ready:+", "ready", false, "", 0},
      {"abc:ready:99999999999999999999999", "ready", false, "", 0},
      {"@@:ready:3", "ready", false, "", 0},  // nothing left of the session
  };
  for (const Case& c : cases) {
    Json p = Guard::parse_action_id(c.token, c.kind);
    EXPECT_EQ(json_bool(p, "valid"), c.valid) << c.token;
    if (!c.valid) {
      // The whole record is compared: a rejected token yields no session or serial that a caller
      // could use by mistake.
      EXPECT_EQ(p, Json({{"valid", false}, {"accepted", false}})) << c.token;
      continue;
    }
    EXPECT_TRUE(json_bool(p, "accepted")) << c.token;
    EXPECT_FALSE(json_bool(p, "legacy")) << c.token;
    EXPECT_EQ(json_string(p, "session"), c.session) << c.token;
    EXPECT_EQ(json_int(p, "serial"), c.serial) << c.token;
  }
  // The token is cut to 96 characters before it is split: what follows never counts.
  std::string token = std::string(86, 'a') + ":ready:123";
  ASSERT_EQ(token.size(), 96u);
  // The added x is the 97th character and is cut off. Had it counted, the serial would read "123x"
  // and be invalid.
  Json cut = Guard::parse_action_id(token + "x", "ready");
  EXPECT_TRUE(json_bool(cut, "valid"));
  EXPECT_EQ(json_int(cut, "serial"), 123);
  // The session part is then shortened to 32 characters, as session ids are.
  EXPECT_EQ(json_string(cut, "session"), std::string(32, 'a'));
}

// Valid and accepted are separate answers: serials 7 and 6 are well formed but not newer than the
// stored 7, so they are valid and still not applied.
TEST(LobbyActionGuard, TheAuthorityAppliesOnlyNewerSerialsOfTheSameSession) {
  Json member = {{"ready", false}, {"action_session", "abc"}, {"action_serial", 7}};
  struct Case {
    const char* token;
    bool valid, accepted;
  };
  const Case cases[] = {
      {"abc:ready:7", true, false},
      {"abc:ready:6", true, false},
      {"abc:ready:8", true, true},
      {"xyz:ready:1", true, true},  // another session starts afresh
      {"", true, true},             // legacy
      {"abc:ready:x", false, false},
  };
  for (const Case& c : cases) {
    Json p = Guard::accept_member_action(member, c.token, "ready");
    EXPECT_EQ(json_bool(p, "valid"), c.valid) << c.token;
    EXPECT_EQ(json_bool(p, "accepted"), c.accepted) << c.token;
  }

  Json parsed = Guard::accept_member_action(member, "abc:ready:8", "ready");
  Guard::apply_member_action_order(member, parsed);
  EXPECT_EQ(json_int(member, "action_serial"), 8);
  // Once the order has been stored with serial 8, the same token is a repeat and is turned down.
  EXPECT_FALSE(json_bool(Guard::accept_member_action(member, "abc:ready:8", "ready"), "accepted"));

  Json legacy = Guard::parse_action_id("", "ready");
  EXPECT_EQ(
      legacy,
      Json(
          {{"valid", true}, {"legacy", true}, {"accepted", true}, {"session", ""}, {"serial", 0}}));
  // A legacy action has no session and serial 0. Storing those would wipe the order kept so far,
  // so the record stays at abc and 8.
  Guard::apply_member_action_order(member, legacy);
  EXPECT_EQ(json_string(member, "action_session"), "abc");
  EXPECT_EQ(json_int(member, "action_serial"), 8);

  // A fresh member record accepts the first action of any session.
  Json fresh = Json::object();
  EXPECT_TRUE(json_bool(Guard::accept_member_action(fresh, "abc:ready:1", "ready"), "accepted"));
}

// Two quick toggles reach the authority in the wrong order, and both sides must still end on the
// later one.
TEST(LobbyActionGuard, AMemberAndTheAuthorityTogether) {
  // The authority's record, updated as a lobby host would: accept, apply, publish.
  Json record = {{"ready", false}};
  auto authority = [&record](const std::string& token, bool ready) {
    Json p = Guard::accept_member_action(record, token, "ready");
    // A refused action leaves the whole record untouched, including the published action id.
    if (!json_bool(p, "accepted")) return;
    record["ready"] = ready;
    // The id goes back with the record, and the member's guard compares it with its pending
    // action.
    record["ready_action_id"] = token;
    Guard::apply_member_action_order(record, p);
  };
  Guard g("m1");
  std::string a = g.toggle_ready();  // ready
  std::string b = g.toggle_ready();  // not ready
  authority(b, false);               // arrives first
  // This is serial 1 after serial 2 was stored, so the member does not end up ready against its
  // last wish.
  authority(a, true);                // older: refused
  Json published = record;
  g.apply_authoritative_member(published);
  EXPECT_FALSE(g.authoritative_ready);
  EXPECT_FALSE(g.desired_ready);
  // The published id is that of the second toggle, the one still pending, so a single record
  // settles the controls.
  EXPECT_TRUE(g.controls_settled());
  EXPECT_EQ(json_int(record, "action_serial"), 2);
}

}  // namespace
