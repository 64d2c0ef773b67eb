// The host-authority sample's lobby: each member's actions are applied in the order the lobby
// action guard gives them, whatever order they arrive in.
#include <gtest/gtest.h>

#include "authority_lobby.h"
#include "platform/core/json_full.h"
#include "sdk/quova_lobby_action_guard.h"

namespace {

using authority_lobby::Verdict;

// Builds the packet a member sends for a ready click. The id and the value are passed separately,
// so a test can pair a good value with an id the lobby must refuse.
Json ready_action(const std::string& id, bool ready) {
  return {{"type", "action"}, {"kind", "ready"}, {"action_id", id}, {"ready", ready}};
}

TEST(AuthorityLobby, ALateCopyOfAnOlderClickCannotUndoANewerOne) {
  authority_lobby::Lobby lobby;
  authority_lobby::admit(lobby, "enet:2", "  Ada  ");
  QuovaLobbyActionGuard member;
  // One guard issues all three ids, and the order in which it issued them is what the lobby goes
  // by. Applied in order of arrival, the second click would come last and leave the member not
  // ready.
  std::string first = member.toggle_ready();   // ready
  std::string second = member.toggle_ready();  // not ready
  std::string third = member.toggle_ready();   // ready
  // The third arrives first, then the older two.
  EXPECT_EQ(authority_lobby::apply_action(lobby, "enet:2", ready_action(third, true)),
            Verdict::applied);
  EXPECT_EQ(authority_lobby::apply_action(lobby, "enet:2", ready_action(first, true)),
            Verdict::stale);
  EXPECT_EQ(authority_lobby::apply_action(lobby, "enet:2", ready_action(second, false)),
            Verdict::stale);
  Json m = authority_lobby::member(lobby, "enet:2");
  EXPECT_TRUE(json_bool(m, "ready"));
  // The record carries the id of the action that was applied. The member's guard needs it to tell
  // that its newest click, and not an older one, has reached the lobby.
  EXPECT_EQ(json_string(m, "ready_action_id"), third);
  EXPECT_EQ(json_string(m, "name"), "Ada");
  // The member's guard settles on that record.
  EXPECT_TRUE(json_bool(member.apply_authoritative_member(m), "settled"));
  EXPECT_TRUE(member.desired_ready);
}

TEST(AuthorityLobby, AProfileChangeRenamesAndTakesTheReadyMarkBack) {
  authority_lobby::Lobby lobby;
  authority_lobby::admit(lobby, "enet:3", "");
  QuovaLobbyActionGuard member;
  ASSERT_EQ(
      authority_lobby::apply_action(lobby, "enet:3", ready_action(member.toggle_ready(), true)),
      Verdict::applied);
  // The id comes from the same guard as the ready click, so the lobby can place the rename after
  // it.
  std::string id = member.begin_profile_change();
  Json rename = {
      {"type", "action"}, {"kind", "profile"}, {"action_id", id}, {"name", std::string(40, 'n')}};
  ASSERT_EQ(authority_lobby::apply_action(lobby, "enet:3", rename), Verdict::applied);
  Json m = authority_lobby::member(lobby, "enet:3");
  // The rename packet has no "ready" field; the lobby clears the mark itself when it applies a
  // profile change.
  EXPECT_FALSE(json_bool(m, "ready"));
  // A name over the limit is cut to MAX_NAME_CHARS, and the action still counts as applied.
  EXPECT_EQ(json_string(m, "name"), std::string(authority_lobby::MAX_NAME_CHARS, 'n'));
  EXPECT_TRUE(json_bool(member.apply_authoritative_member(m), "profile_acknowledged"));
}

TEST(AuthorityLobby, ActionsThatCannotBeOrderedOrReadAreRefused) {
  authority_lobby::Lobby lobby;
  authority_lobby::admit(lobby, "enet:4", "Cy");
  QuovaLobbyActionGuard member;
  struct Case {
    const char* what;
    std::string peer;
    Json packet;
  };
  // This id is valid and never applied, so each case that uses it is refused for its one other
  // defect and not as stale.
  std::string good = member.toggle_ready();
  const Case cases[] = {
      {"not a member", "enet:9", ready_action(good, true)},
      {"no id", "enet:4", ready_action("", true)},
      {"id of another kind", "enet:4", ready_action(member.next_action("profile"), true)},
      {"id without a serial", "enet:4", ready_action("abc:ready:", true)},
      {"ready not a truth value",
       "enet:4",
       {{"type", "action"}, {"kind", "ready"}, {"action_id", good}, {"ready", "yes"}}},
      {"unknown kind", "enet:4", {{"type", "action"}, {"kind", "start"}, {"action_id", good}}},
      {"not an object", "enet:4", Json::array()},
  };
  // All cases run against the same lobby, so the check after the loop shows that no refused packet
  // changed the member on its way.
  for (const Case& c : cases) {
    EXPECT_EQ(authority_lobby::apply_action(lobby, c.peer, c.packet), Verdict::invalid) << c.what;
  }
  EXPECT_FALSE(json_bool(authority_lobby::member(lobby, "enet:4"), "ready"));
  authority_lobby::remove(lobby, "enet:4");
  // Looking up a peer that is not in the lobby gives an empty record, not an error.
  EXPECT_TRUE(authority_lobby::member(lobby, "enet:4").empty());
}

}  // namespace
