/*
 * Drives the site's realtime endpoints over HTTP in both roles, as a game server that signs its
 * calls and as players with account tokens. The usual path is a heartbeat that registers a server,
 * a lobby, an allocation that returns a ticket for it, and the server consuming that ticket to
 * learn who the player is. The order matters: an allocation made before a heartbeat gets the
 * default endpoint, and a ticket is good for one attempt. Time limits are reached by shifting the
 * site's clock instead of waiting, so later steps of a test see all the earlier shifts added up.
 */
#include "devsite_fixture.h"
#include "platform/core/text.h"

namespace devsite_test {
namespace {

// The helpers return whole answers and mostly check nothing, because many tests want the refusal.
// Each test has to assert the status of the steps it relies on.
class DevsiteRealtime : public Devsite {
 protected:
  // Gives the site an endpoint to hand out when no live server fits, which the tests recognise by
  // its address.
  std::vector<std::string> extra_args() const override {
    return {"--room-server-endpoint", DEFAULT_ENDPOINT};
  }

  // The port is made from the length of the region's name, so "eu" gives 40000 + 2 = 40002, and so
  // does "us". The runtime id is made from the server id, so repeated heartbeats look like one
  // running process; a test of a restart has to change it.
  Json heartbeat_body(const std::string& server_id, const std::string& region, int capacity,
                      int sessions, const std::string& status = "online") {
    return {{"server_id", server_id},
            {"game_key", GAME},
            {"region_id", region},
            {"endpoint", "enet://127.0.0.1:" + std::to_string(40000 + region.size())},
            {"transport", "enet_udp"},
            {"protocol_version", PROTOCOL},
            {"status", status},
            {"capacity", capacity},
            {"current_sessions", sessions},
            {"tick_rate", 30},
            {"snapshot_rate", 10},
            {"build_version", "0.1.6"},
            {"metadata",
             {{"runtime_instance_id", "runtime_" + server_id},
              {"process_started_unix", 1},
              {"pending_admissions", 0}}}};
  }

  Answer beat(const std::string& server_id, const std::string& region = "eu", int capacity = 8,
              int sessions = 0) {
    // The signature must name the same server as the body, or the site answers 403.
    Signing s;
    s.server_id = server_id;
    return signed_post("/api/games/realtime/server/heartbeat",
                       heartbeat_body(server_id, region, capacity, sessions), s);
  }

  // A lobby hosted by one player, and optionally joined by another.
  std::string open_lobby(const Player& host, const Player* guest = nullptr, int max_players = 4) {
    Answer made = post("/api/games/rooms/create",
                       {{"visibility", "code"},
                        {"max_players", max_players},
                        {"game_key", GAME},
                        {"protocol_version", PROTOCOL}},
                       host.token);
    Json lobby = json_object(made.body, "lobby");
    if (guest) {
      post("/api/games/rooms/join",
           {{"room_code", lobby["room_code"]}, {"game_key", GAME}, {"protocol_version", PROTOCOL}},
           guest->token);
    }
    // The id comes from the answer to the creation, so it is the same with or without a guest. The
    // join's own answer is not checked.
    return json_string(lobby, "lobby_id");
  }

  Answer allocate(const Player& p, const std::string& lobby_id, const std::string& region = "",
                  const Json& resume = Json::object()) {
    Json body = {{"game_key", GAME},
                 {"protocol_version", PROTOCOL},
                 {"lobby_id", lobby_id},
                 {"preferred_region", region}};
    // The resume fields are laid over the basic ones. With the default empty record this adds
    // nothing and asks for a fresh allocation.
    for (auto& [k, v] : resume.items()) body[k] = v;
    return post("/api/games/realtime/allocate", body, p.token);
  }

  // Plays the server's part: `allocation` is the body the player got, and server_id is whoever
  // presents it, which need not be the server it was made for. The body must come from a
  // successful allocation, since the nested ticket is read without a check.
  Answer consume(const Json& allocation, const std::string& server_id, int peer = 7) {
    Signing s;
    s.server_id = server_id;
    return signed_post("/api/games/realtime/server/admission/consume",
                       {{"ticket", allocation["ticket"]["ticket"]},
                        {"allocation_id", allocation["allocation_id"]},
                        {"allocation_token", allocation["allocation_token"]},
                        {"peer_id", peer}},
                       s);
  }
};

TEST_F(DevsiteRealtime, AllocationComesFromTheRegistryAndItsTicketAdmitsOnce) {
  ASSERT_EQ(beat("room-us-1", "us").status, 200);
  ASSERT_EQ(beat("room-eu-1", "eu").status, 200);
  Player host = link_account("alice", "Alice");
  Player guest = link_account("bob", "Bob");
  // Six players instead of the helper's four, so that the claims below can only have got the
  // number from this lobby.
  std::string lobby = open_lobby(host, &guest, 6);

  Answer a = allocate(host, lobby, "eu");
  ASSERT_EQ(a.status, 200) << a.text;
  Json server = json_object(a.body, "server");
  // Both servers are equally free, so it is the preferred region that decides.
  EXPECT_EQ(json_string(server, "server_id"), "room-eu-1");
  EXPECT_EQ(json_string(server, "region_id"), "eu");
  EXPECT_EQ(json_string(server, "protocol_version"), PROTOCOL);
  EXPECT_EQ(json_string(server, "endpoint"), "enet://127.0.0.1:40002");
  // The heartbeat gave no WebSocket address, so the allocation leaves the field out instead of
  // sending an empty one.
  EXPECT_FALSE(server.contains("websocket_endpoint"));
  EXPECT_FALSE(json_string(a.body, "allocation_id").empty());
  EXPECT_FALSE(json_string(a.body, "allocation_token").empty());
  EXPECT_FALSE(json_string(json_object(a.body, "ticket"), "ticket").empty());
  EXPECT_GT(json_int(json_object(a.body, "ticket"), "expires_unix"), 0);

  // The room lives on one server: the guest goes where the host went, whatever its region.
  Answer g = allocate(guest, lobby, "us");
  // "us" would have picked the other server, had the lobby not already been placed.
  EXPECT_EQ(json_string(json_object(g.body, "server"), "server_id"), "room-eu-1");

  Answer claims = consume(a.body, "room-eu-1", 11);
  ASSERT_EQ(claims.status, 200) << claims.text;
  // The server sent no account, only the ticket and the allocation's id and token. The identity
  // comes from what the site stored when it issued them.
  EXPECT_EQ(json_int(claims.body, "account_id"), host.id);
  EXPECT_EQ(json_string(claims.body, "display_name"), "Alice");
  EXPECT_EQ(json_string(claims.body, "lobby_id"), lobby);
  EXPECT_EQ(json_string(claims.body, "game_key"), GAME);
  EXPECT_EQ(json_string(claims.body, "protocol_version"), PROTOCOL);
  EXPECT_EQ(json_string(claims.body, "allocation_id"), json_string(a.body, "allocation_id"));
  EXPECT_EQ(json_int(json_object(claims.body, "context"), "host_account_id"), host.id);
  EXPECT_EQ(json_int(json_object(claims.body, "context"), "max_players"), 6);

  // The same body again, from the right server: only the earlier use stands in the way.
  Answer reused = consume(a.body, "room-eu-1");
  EXPECT_EQ(reused.status, 403);
  EXPECT_EQ(json_string(reused.body, "error"), "ticket_already_used");

  // The guest's ticket is bound to the server it was allocated on.
  Answer elsewhere = consume(g.body, "room-us-1");
  EXPECT_EQ(json_string(elsewhere.body, "error"), "ticket_server_mismatch");
  Answer guest_claims = consume(g.body, "room-eu-1");  // spent by the refused attempt
  EXPECT_EQ(json_string(guest_claims.body, "error"), "ticket_already_used");
  // A refused attempt costs the ticket, so the guest needs another allocation before it can get
  // in.
  Answer fresh = allocate(guest, lobby);
  Answer admitted = consume(fresh.body, "room-eu-1");
  EXPECT_EQ(admitted.status, 200) << admitted.text;
  // The context describes the lobby and not the player admitted, so the guest's claims name the
  // host here.
  EXPECT_EQ(json_int(json_object(admitted.body, "context"), "host_account_id"), host.id);
  EXPECT_EQ(json_string(admitted.body, "role"), "guest");
}

TEST_F(DevsiteRealtime, TicketRefusals) {
  ASSERT_EQ(beat("room-eu-1").status, 200);
  Player host = link_account("alice");
  std::string lobby = open_lobby(host);
  Json a = allocate(host, lobby).body;

  // Each refusal starts from a real allocation with one part changed, so the error code tells
  // which check caught it.
  Json wrong_token = a;
  wrong_token["allocation_token"] = "atk_wrong";
  EXPECT_EQ(json_string(consume(wrong_token, "room-eu-1").body, "error"),
            "allocation_token_mismatch");

  Json b = allocate(host, lobby).body;  // replaces the first allocation
  Json crossed = b;
  // Ticket and token are both from the newer allocation and only the id is the older one's. The
  // error names the ticket's tie to its allocation, not the token.
  crossed["allocation_id"] = a["allocation_id"];
  EXPECT_EQ(json_string(consume(crossed, "room-eu-1").body, "error"), "ticket_allocation_mismatch");

  Json c = allocate(host, lobby).body;
  // Moves past the life of the ticket just issued.
  shift_clock(61);
  // 61 s is also longer than the 45 s a silent server stays in the choice. Without this heartbeat
  // the allocation for `d` further down would get the default endpoint.
  ASSERT_EQ(beat("room-eu-1").status, 200);
  EXPECT_EQ(json_string(consume(c, "room-eu-1").body, "error"), "ticket_expired");

  // Built on the expired allocation, yet the answer is that the ticket is invalid: an unknown
  // ticket has no expiry to report.
  Json made_up = c;
  made_up["ticket"]["ticket"] = "tkt_made_up";
  EXPECT_EQ(json_string(consume(made_up, "room-eu-1").body, "error"), "ticket_invalid");

  // A ticket of a lobby that has ended admits nobody.
  Json d = allocate(host, lobby).body;
  // The host was the only member, so leaving ends the lobby while the ticket is still fresh.
  post("/api/games/rooms/leave", {{"lobby_id", lobby}, {"game_key", GAME}}, host.token);
  Answer closed = consume(d, "room-eu-1");
  // Only the refusal is pinned down here, not its code or its status.
  EXPECT_NE(closed.status, 200);
  EXPECT_EQ(closed.body["ok"], false);
}

TEST_F(DevsiteRealtime, SignatureTimestampAndNonceAreChecked) {
  Json body = heartbeat_body("room-eu-1", "eu", 8, 0);
  const std::string path = "/api/games/realtime/server/heartbeat";
  // Signs as room-eu-1 by default, which is why the body above carries that id.
  Signing good;
  ASSERT_EQ(signed_post(path, body, good).status, 200);

  Signing replay;
  // Read straight after the accepted call, while it still holds that call's nonce. Everything else
  // in the replay is in order, so the nonce alone causes the refusal.
  replay.nonce = last_nonce;
  Answer replayed = signed_post(path, body, replay);
  EXPECT_EQ(replayed.status, 401);
  EXPECT_EQ(json_string(replayed.body, "error"), "nonce_replayed");

  struct Case {
    const char* name;
    Signing signing;
    std::string error;
  };
  Signing wrong_secret;
  wrong_secret.secret = SECRET + "x";
  Signing old;
  // 301 s is outside the accepted window on either side: a timestamp from the future is refused
  // just like an old one.
  old.timestamp_shift = -301;
  Signing future;
  future.timestamp_shift = 301;
  Signing tampered;
  tampered.tamper_body = true;
  Signing bad_id;
  // A space and a slash are not allowed in a server id. The answer is about the id itself and not
  // about its difference from the body.
  bad_id.server_id = "room eu/1";
  // Every case sends the same path and body and spoils one thing, so each error code belongs to
  // one check. All of them answer 401.
  for (const Case& c : {Case{"wrong secret", wrong_secret, "signature_invalid"},
                        Case{"old timestamp", old, "timestamp_out_of_window"},
                        Case{"future timestamp", future, "timestamp_out_of_window"},
                        Case{"changed body", tampered, "signature_invalid"},
                        Case{"unsanitised id", bad_id, "server_id_invalid"}}) {
    Answer a = signed_post(path, body, c.signing);
    EXPECT_EQ(a.status, 401) << c.name;
    EXPECT_EQ(json_string(a.body, "error"), c.error) << c.name;
  }
  // Unsigned calls and a body naming another server are refused too.
  EXPECT_EQ(post(path, body).status, 401);
  // This signature is valid, so the caller is known, but it speaks for another server. That gives
  // 403, where a signature that fails gives 401.
  Signing other;
  other.server_id = "room-us-1";
  EXPECT_EQ(signed_post(path, body, other).status, 403);
  // The window follows the site's own clock.
  shift_clock(1000);
  // The shift of 1000 s is well outside the window, so a timestamp taken from unshifted time would
  // be refused here.
  Signing now_in_site_time;
  EXPECT_EQ(signed_post(path, body, now_in_site_time).status, 200);
}

TEST_F(DevsiteRealtime, SilentDrainingOrFullServersAreNotAllocated) {
  Player host = link_account("alice");
  std::string lobby = open_lobby(host);
  // No server registered: the configured default endpoint.
  Answer fallback = allocate(host, lobby);
  ASSERT_EQ(fallback.status, 200) << fallback.text;
  EXPECT_EQ(json_string(json_object(fallback.body, "server"), "endpoint"), DEFAULT_ENDPOINT);
  // That ticket may be taken by whichever server of its game and protocol admits it first.
  Json other_game = heartbeat_body("room-x", "eu", 8, 0);
  // Another game's server, properly registered, so the refusal below is about the game and not
  // about an unknown server.
  other_game["game_key"] = "othergame";
  Signing x;
  x.server_id = "room-x";
  ASSERT_EQ(signed_post("/api/games/realtime/server/heartbeat", other_game, x).status, 200);
  EXPECT_EQ(json_string(consume(fallback.body, "room-x").body, "error"), "ticket_server_mismatch");
  // The refused attempt used up the ticket. The new one must be asked for before room-eu-1 reports
  // in, or it would be bound to that server and no longer show the open case.
  fallback = allocate(host, lobby);
  ASSERT_EQ(beat("room-eu-1").status, 200);
  EXPECT_EQ(consume(fallback.body, "room-eu-1").status, 200);

  Player p2 = link_account("bob");
  std::string lobby2 = open_lobby(p2);
  // Places the second lobby on the server while it is alive, so that the next step shows a
  // placement being given up.
  ASSERT_EQ(json_string(json_object(allocate(p2, lobby2).body, "server"), "server_id"),
            "room-eu-1");

  // A server whose heartbeats stop is dropped from the choice after 45 s.
  shift_clock(46);
  // Being placed there earlier does not hold the lobby to a silent server: the same player and
  // lobby now get the default endpoint.
  EXPECT_EQ(json_string(json_object(allocate(p2, lobby2).body, "server"), "endpoint"),
            DEFAULT_ENDPOINT);

  // Full: the reported sessions and the unexpired tickets both count.
  ASSERT_EQ(beat("room-eu-1", "eu", 2, 2).status, 200);
  // A new player and lobby, so that no earlier placement or ticket of theirs plays a part.
  Player p3 = link_account("carol");
  Answer full = allocate(p3, open_lobby(p3));
  // A live server that is full gives 503, not the default endpoint, which is kept for when no
  // server is live.
  EXPECT_EQ(full.status, 503);
  EXPECT_FALSE(json_string(full.body, "error").empty());

  // Room again, so that what follows can only come from the draining.
  ASSERT_EQ(beat("room-eu-1", "eu", 8, 0).status, 200);
  Signing s;
  s.server_id = "room-eu-1";
  ASSERT_EQ(signed_post("/api/games/realtime/server/drain",
                        {{"server_id", "room-eu-1"}, {"offline", false}}, s)
                .status,
            200);
  // Still "online" in its body, but draining is one-way: the answer gives the stored status.
  Answer draining = beat("room-eu-1");
  ASSERT_EQ(draining.status, 200);
  EXPECT_EQ(json_string(draining.body, "status"), "draining");
  Player p4 = link_account("dave");
  // The draining server has 8 free places and a fresh heartbeat, and is still passed over.
  EXPECT_EQ(json_string(json_object(allocate(p4, open_lobby(p4)).body, "server"), "endpoint"),
            DEFAULT_ENDPOINT);

  Answer registry = get("/api/games/realtime/servers?game_key=ravelmoor");
  ASSERT_EQ(registry.status, 200);
  // Only one entry, because room-x reported for another game.
  ASSERT_EQ(json_array(registry.body, "servers").size(), 1u);
  EXPECT_EQ(json_string(registry.body["servers"][0], "status"), "draining");
  // Draining counts as not healthy even though the heartbeat is fresh, so the total below is 0.
  EXPECT_EQ(registry.body["servers"][0]["healthy"], false);
  EXPECT_EQ(json_int(registry.body, "healthy_servers"), 0);

  // A restarted process (new runtime id) under the same server id is online again.
  Json restarted = heartbeat_body("room-eu-1", "eu", 8, 0);
  // The new runtime id is what lifts the draining. The same server id with the old runtime id was
  // kept at "draining" above.
  restarted["metadata"]["runtime_instance_id"] = "runtime_second";
  Answer back = signed_post("/api/games/realtime/server/heartbeat", restarted, s);
  ASSERT_EQ(back.status, 200);
  EXPECT_EQ(json_string(back.body, "status"), "online");
  Player p5 = link_account("erin");
  EXPECT_EQ(json_string(json_object(allocate(p5, open_lobby(p5)).body, "server"), "server_id"),
            "room-eu-1");
  EXPECT_EQ(json_int(get("/api/games/realtime/servers?game_key=ravelmoor").body, "healthy_servers"),
            1);
}

TEST_F(DevsiteRealtime, DisconnectedAllocationsResumeUntilReleased) {
  ASSERT_EQ(beat("room-eu-1").status, 200);
  Player host = link_account("alice");
  std::string lobby = open_lobby(host);
  Json a = allocate(host, lobby).body;
  // The allocation has to be in use before it can be reported as disconnected.
  ASSERT_EQ(consume(a, "room-eu-1").status, 200);
  Signing s;
  // The allocation belongs to room-eu-1, so a correctly signed report from another server is
  // turned away.
  s.server_id = "room-us-1";
  EXPECT_EQ(signed_post("/api/games/realtime/server/session/disconnected",
                        {{"allocation_id", a["allocation_id"]}}, s)
                .status,
            403);
  s.server_id = "room-eu-1";
  Answer gone = signed_post("/api/games/realtime/server/session/disconnected",
                            {{"allocation_id", a["allocation_id"]}}, s);
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(json_string(gone.body, "state"), "disconnected");

  // The proof for resuming is the pair of id and token from the first answer. The spent ticket is
  // no part of it.
  Json resume = {{"resume_allocation_id", a["allocation_id"]},
                 {"resume_allocation_token", a["allocation_token"]}};
  Answer back = allocate(host, lobby, "", resume);
  ASSERT_EQ(back.status, 200) << back.text;
  // Resuming keeps the allocation and only issues a new ticket, as the first was used up on
  // admission.
  EXPECT_EQ(back.body["allocation_id"], a["allocation_id"]);
  EXPECT_NE(back.body["ticket"]["ticket"], a["ticket"]["ticket"]);
  // The same proof works a second time, but it replaces the ticket issued a moment ago. That one
  // is then answered as already used though no server ever took it, and only the newest admits.
  Answer newest = allocate(host, lobby, "", resume);
  EXPECT_EQ(json_string(consume(back.body, "room-eu-1").body, "error"), "ticket_already_used");
  EXPECT_EQ(consume(newest.body, "room-eu-1").status, 200);

  Json forged = {{"resume_allocation_id", a["allocation_id"]},
                 {"resume_allocation_token", "atk_forged"}};
  EXPECT_NE(json_string(allocate(host, lobby, "", forged).body, "error")
                .find("resume proof was rejected"),
            std::string::npos);

  // This player has the right id and the right token but another account. Knowing the pair is not
  // enough to release the allocation.
  Player thief = link_account("mallory");
  EXPECT_EQ(
      post("/api/games/realtime/allocation/release",
           {{"allocation_id", a["allocation_id"]}, {"allocation_token", a["allocation_token"]}},
           thief.token)
          .status,
      403);
  Answer released = post("/api/games/realtime/allocation/release",
                         {{"allocation_id", a["allocation_id"]},
                          {"allocation_token", a["allocation_token"]},
                          {"game_key", GAME}},
                         host.token);
  EXPECT_EQ(released.status, 200);
  EXPECT_EQ(released.body["allocation_id"], a["allocation_id"]);
  // The proof is the one that worked twice above, so it is the release that ends it.
  std::string refused = json_string(allocate(host, lobby, "", resume).body, "error");
  EXPECT_NE(refused.find("can no longer be resumed"), std::string::npos) << refused;
  // A disconnected allocation not resumed within 120 s has expired.
  Json later = allocate(host, lobby).body;
  ASSERT_EQ(consume(later, "room-eu-1").status, 200);
  ASSERT_EQ(signed_post("/api/games/realtime/server/session/disconnected",
                        {{"allocation_id", later["allocation_id"]}}, s)
                .status,
            200);
  // The 121 s are split in two so that the lobby can send a heartbeat halfway. The refusal then
  // comes from the allocation and not from a lobby that went quiet.
  shift_clock(60);
  ASSERT_EQ(
      post("/api/games/rooms/heartbeat", {{"lobby_id", lobby}, {"game_key", GAME}}, host.token)
          .status,
      200);
  // 60 + 61 = 121 s since the disconnection, one more than the limit.
  shift_clock(61);
  Json resume_later = {{"resume_allocation_id", later["allocation_id"]},
                       {"resume_allocation_token", later["allocation_token"]}};
  std::string expired = json_string(allocate(host, lobby, "", resume_later).body, "error");
  // Compared in lower case, so the test does not depend on how the message is capitalised.
  EXPECT_NE(to_lower_ascii(expired).find("allocation expired"), std::string::npos) << expired;
  // Releasing again is harmless.
  EXPECT_EQ(
      post("/api/games/realtime/allocation/release",
           {{"allocation_id", a["allocation_id"]}, {"allocation_token", a["allocation_token"]}},
           host.token)
          .status,
      200);
}

TEST_F(DevsiteRealtime, AllocationNeedsLobbyMembership) {
  Player host = link_account("alice");
  Player stranger = link_account("bob");
  std::string lobby = open_lobby(host);
  // A lobby that exists but is not the player's gives 403, and one that does not exist gives 404.
  EXPECT_EQ(allocate(stranger, lobby).status, 403);
  EXPECT_EQ(allocate(host, "lob_missing").status, 404);
  // Written by hand because the helper always sends the right protocol. The lobby was made for
  // another one, which counts as a conflict, 409.
  Json body = {{"game_key", GAME}, {"protocol_version", "other"}, {"lobby_id", lobby}};
  EXPECT_EQ(post("/api/games/realtime/allocate", body, host.token).status, 409);
  // The body has the wrong protocol too, but without a token the answer is 401, so the account is
  // checked first.
  EXPECT_EQ(post("/api/games/realtime/allocate", body).status, 401);
}

TEST_F(DevsiteRealtime, ResultPostsAreSignedToo) {
  // One Signing serves several calls because it fixes no nonce; a repeated nonce would be refused.
  Signing s;
  // The game is named in the path and is not the one the other tests use. No heartbeat came first,
  // so the server need not be registered to post a result.
  Answer ok = signed_post("/api/games/otherworld/server/result", {{"match", 1}}, s);
  EXPECT_EQ(ok.status, 200) << ok.text;
  EXPECT_GT(json_int(ok.body, "result_id"), 0);
  EXPECT_EQ(post("/api/games/otherworld/server/result", {{"match", 1}}).status, 401);
  // Up to a server's largest packet.
  EXPECT_EQ(
      signed_post("/api/games/otherworld/server/result", {{"log", std::string(250000, 'a')}}, s)
          .status,
      200);
  // Signed just as well as the call before it, so only the size differs. The limit lies between
  // the two, and beyond it the answer is 413.
  EXPECT_EQ(
      signed_post("/api/games/otherworld/server/result", {{"log", std::string(270000, 'a')}}, s)
          .status,
      413);
}

}  // namespace
}  // namespace devsite_test
