#include "devsite_fixture.h"

namespace devsite_test {
namespace {

using DevsiteLobbies = Devsite;

// The defaults describe a four-place room that the other helpers' defaults match. The visibility
// is passed through unchecked, so a test can also send one the site must refuse.
Json create_body(const std::string& visibility, int max_players = 4,
                 const std::string& protocol = PROTOCOL) {
  return {{"visibility", visibility},
          {"max_players", max_players},
          {"game_key", GAME},
          {"protocol_version", protocol}};
}

// Overriding the protocol lets a test pair a valid code with the wrong protocol, which the site
// must tell apart from an unknown code.
Json join_body(const std::string& code, const std::string& protocol = PROTOCOL) {
  return {{"room_code", code}, {"game_key", GAME}, {"protocol_version", protocol}};
}

// The protocol in the query is what selects the public listing; with the game key alone the same
// path lists the caller's own lobbies. The values are joined in without URL escaping, so they must
// already be fit for a query.
std::string public_list_path(const std::string& protocol = PROTOCOL) {
  return "/api/games/rooms/list?game_key=" + GAME + "&protocol_version=" + protocol;
}

TEST_F(DevsiteLobbies, CreateListAndJoinByCode) {
  Player host = link_account("alice", "Alice");
  Player guest = link_account("bob", "Bob");
  Player other = link_account("carol");
  Answer pub = post("/api/games/rooms/create", create_body("public", 3), host.token);
  ASSERT_EQ(pub.status, 200) << pub.text;
  Json lobby = json_object(pub.body, "lobby");
  std::string code = json_string(lobby, "room_code");
  EXPECT_EQ(code.size(), 6u);
  // find_first_of looks for any one of these characters, so npos means the code has none of the
  // easily confused ones.
  EXPECT_EQ(code.find_first_of("01OIL"), std::string::npos);
  EXPECT_FALSE(json_string(lobby, "lobby_id").empty());
  EXPECT_EQ(lobby["is_host"], true);
  EXPECT_EQ(json_string(lobby, "host_name"), "Alice");
  EXPECT_EQ(json_int(lobby, "max_players"), 3);

  // A third player makes this room, because a second create by the host would end the room under
  // test.
  Answer hidden = post("/api/games/rooms/create", create_body("code"), other.token);
  ASSERT_EQ(hidden.status, 200);

  // The public list holds only public rooms of this protocol.
  Answer list = get(public_list_path(), guest.token);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(json_array(list.body, "lobbies").size(), 1u);
  EXPECT_EQ(json_string(list.body["lobbies"][0], "room_code"), code);
  EXPECT_EQ(json_array(get(public_list_path("other-protocol")).body, "lobbies").size(), 0u);

  // Codes are typed loosely; the site trims and capitalises them.
  Answer joined = post("/api/games/rooms/join", join_body("  " + code + " "), guest.token);
  ASSERT_EQ(joined.status, 200) << joined.text;
  Json record = json_object(joined.body, "lobby");
  EXPECT_EQ(json_string(record, "lobby_id"), json_string(lobby, "lobby_id"));
  EXPECT_EQ(record["is_host"], false);
  EXPECT_EQ(json_int(record, "player_count"), 2);
  EXPECT_EQ(json_string(record["players"][1], "role"), "guest");
  EXPECT_EQ(json_string(record["players"][1], "name"), "Bob");

  // Joined by code: the unlisted room is reachable too.
  std::string hidden_code = json_string(json_object(hidden.body, "lobby"), "room_code");
  Player dave = link_account("dave");
  EXPECT_EQ(post("/api/games/rooms/join", join_body(hidden_code), dave.token).status, 200);

  // Only the game key: the caller's own lobbies with whether it hosts them.
  Answer own = get("/api/games/rooms/list?game_key=" + GAME, host.token);
  ASSERT_EQ(json_array(own.body, "lobbies").size(), 1u);
  EXPECT_EQ(own.body["lobbies"][0]["is_host"], true);
  Answer guest_own = get("/api/games/rooms/list?game_key=" + GAME, guest.token);
  EXPECT_EQ(guest_own.body["lobbies"][0]["is_host"], false);
  // A list of one's own lobbies needs a caller, so without a token the answer is 401.
  EXPECT_EQ(get("/api/games/rooms/list?game_key=" + GAME).status, 401);
}

TEST_F(DevsiteLobbies, JoinRefusals) {
  Player host = link_account("alice");
  // The limit includes the host: with 2 places, one guest fills the room and the next is refused.
  Answer made = post("/api/games/rooms/create", create_body("public", 2), host.token);
  std::string code = json_string(json_object(made.body, "lobby"), "room_code");
  Player a = link_account("bob");
  Player b = link_account("carol");
  // This code contains an O, which issued codes never do, so it cannot match a real room by
  // chance.
  EXPECT_EQ(post("/api/games/rooms/join", join_body("NOSUCH"), a.token).status, 404);
  // A full room also answers 409. Sent while a place is still free, this one can only be about the
  // protocol.
  EXPECT_EQ(post("/api/games/rooms/join", join_body(code, "other-protocol"), a.token).status, 409);
  EXPECT_EQ(post("/api/games/rooms/join", join_body(code), a.token).status, 200);
  Answer full = post("/api/games/rooms/join", join_body(code), b.token);
  EXPECT_EQ(full.status, 409);
  EXPECT_FALSE(json_string(full.body, "error").empty());
  // A full room leaves the public list; joining again as a member is harmless.
  EXPECT_EQ(json_array(get(public_list_path()).body, "lobbies").size(), 0u);
  // Membership has to be looked at before capacity: the room is at 2 of 2, so the other order
  // would answer 409 here.
  EXPECT_EQ(post("/api/games/rooms/join", join_body(code), a.token).status, 200);
  EXPECT_EQ(post("/api/games/rooms/create", create_body("secret"), a.token).status, 400);
  EXPECT_EQ(post("/api/games/rooms/create", create_body("public"), "").status, 401);
}

TEST_F(DevsiteLobbies, HostHeartbeatsKeepTheLobbyAndSilenceEndsIt) {
  Player host = link_account("alice");
  Player guest = link_account("bob");
  Answer made = post("/api/games/rooms/create", create_body("public"), host.token);
  Json lobby = json_object(made.body, "lobby");
  Json beat = {{"lobby_id", lobby["lobby_id"]}, {"game_key", GAME}};
  ASSERT_EQ(
      post("/api/games/rooms/join", join_body(json_string(lobby, "room_code")), guest.token).status,
      200);

  // Four steps of 30 s make 120 s, longer than the 90 s limit, so the lobby survives only if the
  // host's beats renew it.
  for (int i = 0; i < 4; ++i) {
    shift_clock(30);
    Answer h = post("/api/games/rooms/heartbeat", beat, host.token);
    ASSERT_EQ(h.status, 200) << h.text;
    Answer g = post("/api/games/rooms/heartbeat", beat, guest.token);
    ASSERT_EQ(g.status, 200);
    EXPECT_EQ(json_int(json_object(g.body, "lobby"), "player_count"), 2);
  }
  Player stranger = link_account("carol");
  EXPECT_EQ(post("/api/games/rooms/heartbeat", beat, stranger.token).status, 403);

  // Only the guest keeps beating: after 90 s of host silence the lobby has ended.
  shift_clock(60);
  EXPECT_EQ(post("/api/games/rooms/heartbeat", beat, guest.token).status, 200);
  // 60 + 31 = 91 s since the host's last beat, just past the limit. The guest's beat at 60 s was
  // accepted but did not extend the lobby.
  shift_clock(31);
  Answer ended = post("/api/games/rooms/heartbeat", beat, guest.token);
  EXPECT_EQ(ended.status, 410);
  EXPECT_EQ(json_array(get(public_list_path()).body, "lobbies").size(), 0u);
}

TEST_F(DevsiteLobbies, LeavingAsHostEndsTheLobbyAndLeaveIsIdempotent) {
  Player host = link_account("alice");
  Player guest = link_account("bob");
  Answer made = post("/api/games/rooms/create", create_body("public"), host.token);
  Json lobby = json_object(made.body, "lobby");
  Json body = {{"lobby_id", lobby["lobby_id"]}, {"game_key", GAME}};
  ASSERT_EQ(
      post("/api/games/rooms/join", join_body(json_string(lobby, "room_code")), guest.token).status,
      200);

  Answer guest_left = post("/api/games/rooms/leave", body, guest.token);
  EXPECT_EQ(guest_left.body["left"], true);
  // The host's heartbeat serves as a read here: it shows the count back at 1 and the room still
  // open after a guest leaves.
  EXPECT_EQ(
      json_int(json_object(post("/api/games/rooms/heartbeat", body, host.token).body, "lobby"),
               "player_count"),
      1);
  // A repeated leave is no error; "left" only reports whether this call removed anyone.
  EXPECT_EQ(post("/api/games/rooms/leave", body, guest.token).body["left"], false);

  EXPECT_EQ(post("/api/games/rooms/leave", body, host.token).status, 200);
  // An ended lobby answers 410, while an id the site never issued answers 404 below, so a client
  // can tell the two apart.
  EXPECT_EQ(post("/api/games/rooms/heartbeat", body, host.token).status, 410);
  EXPECT_EQ(
      post("/api/games/rooms/leave", {{"lobby_id", "lob_none"}, {"game_key", GAME}}, host.token)
          .status,
      404);
}

TEST_F(DevsiteLobbies, EnteringALobbyLeavesTheOneBefore) {
  Player host = link_account("alice");
  Answer first = post("/api/games/rooms/create", create_body("public"), host.token);
  Answer second = post("/api/games/rooms/create", create_body("public"), host.token);
  // The beat names the first lobby, which nobody left explicitly; the second create alone must
  // have ended it.
  Json beat = {{"lobby_id", first.body["lobby"]["lobby_id"]}, {"game_key", GAME}};
  EXPECT_EQ(post("/api/games/rooms/heartbeat", beat, host.token).status, 410);
  Answer own = get("/api/games/rooms/list?game_key=" + GAME, host.token);
  ASSERT_EQ(json_array(own.body, "lobbies").size(), 1u);
  EXPECT_EQ(own.body["lobbies"][0]["lobby_id"], second.body["lobby"]["lobby_id"]);
}

}  // namespace
}  // namespace devsite_test
