// The room server's rules, run in-process over the memory network on a manual clock. The
// website's verdict on each hello is given by raising the admission client's events with the
// claims a case needs; HTTP goes nowhere.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "tests/unit/server/room_server_fixture.h"

using namespace room_server_fixture;

namespace {

class RoomServer : public RoomServerFixture {};

TEST_F(RoomServer, HostOpensTheRoomGuestsJoinAndStateAndActionsAreRelayed) {
  Client& host = join(100, "lobby-a", 100);
  Json joined = host.last("joined");
  EXPECT_TRUE(json_bool(joined, "is_host"));
  int64_t host_id = json_int(joined, "player_id");
  EXPECT_EQ(json_int(joined, "host_id"), host_id);
  EXPECT_EQ(json_string(joined, "lobby_id"), "lobby-a");
  EXPECT_EQ(server->session_count(), 1);

  // Sent before any guest exists, so the guest's copy below can only come from the state the
  // server kept for the room.
  host.send(rp::state({{"day", 3}}));
  frame();
  Client& guest = join(200, "lobby-a", 100, "websocket");
  Json guest_joined = guest.last("joined");
  EXPECT_FALSE(json_bool(guest_joined, "is_host"));
  EXPECT_EQ(json_int(guest_joined, "host_id"), host_id);
  EXPECT_EQ(guest.last("state")["state"], Json({{"day", 3}}));
  Json roster = host.last("roster");
  ASSERT_EQ(roster["players"].size(), 2u);
  EXPECT_EQ(json_int(roster, "host_id"), host_id);

  guest.send(rp::action({{"act", "treat"}}));
  frame();
  Json relayed = host.last("action");
  EXPECT_EQ(relayed["action"], Json({{"act", "treat"}}));
  EXPECT_EQ(json_int(relayed, "player_id"), json_int(guest_joined, "player_id"));

  frame(3);  // past the state pace
  host.send(rp::state({{"day", 4}}));
  frame();
  EXPECT_EQ(guest.last("state")["state"], Json({{"day", 4}}));
  EXPECT_TRUE(host.of_type("state").empty()) << "the sender does not get its own state";
}

TEST_F(RoomServer, AGuestLeavingSendsANewRosterAndTheHostLeavingEndsTheRoom) {
  Client& host = join(100, "lobby-a", 100);
  Client& stays = join(200, "lobby-a", 100);
  Client& leaves = join(300, "lobby-a", 100);
  int64_t host_id = json_int(host.last("joined"), "player_id");
  leaves.send(rp::leave());
  frame();  // the departure runs in the frame of the "leave"
  Json roster = stays.last("roster");
  EXPECT_EQ(roster["players"].size(), 2u);
  EXPECT_EQ(json_int(roster, "host_id"), host_id);

  // Gives the room a stored state, so that the check after the lobby restarts would find something
  // old if it were kept.
  host.send(rp::state({{"day", 1}}));
  frame();
  // The host drops its link without a "leave", and the room ends all the same. The guest first
  // gets the "ended" text and is disconnected some frames later, so the two are checked in that
  // order.
  host.link->disconnect_peer(SERVER_PEER_ID, true);
  frame(2);
  EXPECT_EQ(json_string(stays.last("ended"), "message"), rp::TEXT_HOST_LEFT);
  frame(9);  // 300 ms
  EXPECT_EQ(stays.link->status(), LinkStatus::disconnected);
  EXPECT_EQ(server->room_count(), 0);
  EXPECT_EQ(server->connection_count(), 0);

  // The lobby can start again, without the old state.
  Client& again = join(100, "lobby-a", 100);
  Client& guest = join(200, "lobby-a", 100);
  EXPECT_TRUE(json_bool(again.last("joined"), "is_host"));
  EXPECT_TRUE(guest.of_type("state").empty());
}

TEST_F(RoomServer, AdmissionsThatCannotBeUsed) {
  join(100, "lobby-a", 100);
  join(200, "lobby-a", 100);
  join(300, "lobby-a", 100);
  join(400, "lobby-a", 100);  // the room of 4 is full now
  struct Case {
    const char* what;
    Json claims;
    std::string_view text;
  };
  Json wrong_game = claims(600, "lobby-a", 100);
  wrong_game["game_key"] = "other";
  Json wrong_protocol = claims(601, "lobby-b", 601);
  wrong_protocol["protocol_version"] = "ravelmoor-rooms-v0";
  Json no_host = claims(602, "lobby-b", 602);
  no_host["context"] = Json::object();
  // An absent host account is answered like a host who has not arrived yet, with the text for a
  // guest that may try again; the other rows get the general refusal. Account 200 is refused even
  // for a different lobby, since an account may be admitted only once across the whole server.
  std::vector<Case> cases = {
      {"account admitted already", claims(200, "lobby-c", 200), rp::TEXT_ADMISSION_UNAVAILABLE},
      {"room full", claims(500, "lobby-a", 100), rp::TEXT_ADMISSION_UNAVAILABLE},
      {"guest before its host", claims(501, "lobby-b", 900), rp::TEXT_HOST_CONNECTING},
      {"other host account", claims(502, "lobby-a", 999), rp::TEXT_ADMISSION_UNAVAILABLE},
      {"lobby id too long", claims(503, std::string(97, 'l'), 503), rp::TEXT_ADMISSION_UNAVAILABLE},
      {"no account", claims(0, "lobby-b", 0), rp::TEXT_ADMISSION_UNAVAILABLE},
      {"wrong game", wrong_game, rp::TEXT_ADMISSION_UNAVAILABLE},
      {"wrong protocol", wrong_protocol, rp::TEXT_ADMISSION_UNAVAILABLE},
      {"no host account", no_host, rp::TEXT_HOST_CONNECTING},
  };
  for (const Case& k : cases) {
    Client& c = connect();
    int64_t request = hello(c);
    server->admission()->admission_accepted.emit(request, k.claims);
    frame();
    EXPECT_EQ(c.error_message(), k.text) << k.what;
    EXPECT_TRUE(c.of_type("joined").empty()) << k.what;
  }
  Client& refused = connect();
  int64_t request = hello(refused);
  server->admission()->admission_rejected.emit(request, "ticket_invalid");
  frame();
  EXPECT_EQ(refused.error_message(), rp::TEXT_ADMISSION_REJECTED);
  EXPECT_EQ(server->session_count(), 4);
}

TEST_F(RoomServer, AGuestBeforeItsHostMayJoinOnceTheHostIsIn) {
  Client& early = connect();
  int64_t request = hello(early);
  // The refusal must not leave account 200 marked as admitted, or the second try below would be
  // turned away as a duplicate.
  server->admission()->admission_accepted.emit(request, claims(200, "lobby-a", 100));
  frame();
  EXPECT_EQ(early.error_message(), rp::TEXT_HOST_CONNECTING);
  join(100, "lobby-a", 100);
  Client& later = join(200, "lobby-a", 100);
  EXPECT_FALSE(later.of_type("joined").empty());
}

TEST_F(RoomServer, RoomCapacityFollowsTheHostsContextWithinTheServersLimit) {
  struct Case {
    Json context;
    std::size_t seats;
  };
  // The host's max_players is held between 2 and the server's room limit of 4: 10 gives 4 and 1
  // gives 2. Without it the room takes the server's 4.
  std::vector<Case> cases = {{{{"max_players", 10}}, 4}, {{{"max_players", 1}}, 2}, {{}, 4}};
  int64_t account = 1000;
  for (const Case& k : cases) {
    std::string lobby = "cap-" + std::to_string(account);
    int64_t host_account = account;
    Client& host = connect();
    server->admission()->admission_accepted.emit(
        hello(host), claims(host_account, lobby, host_account, "Host", k.context));
    frame();
    std::size_t admitted = 1;
    // Five guests beside the host make six tries, more than any case can seat, so the count stops
    // at the room's limit and not for want of guests.
    for (int i = 0; i < 5; ++i) {
      Client& guest = connect();
      server->admission()->admission_accepted.emit(hello(guest),
                                                   claims(++account, lobby, host_account));
      frame();
      admitted += guest.of_type("joined").empty() ? 0 : 1;
    }
    EXPECT_EQ(admitted, k.seats) << k.context.dump();
    ++account;
    // Leave the server's capacity of 8 free for the next case.
    for (auto& c : clients) c->link->disconnect_peer(SERVER_PEER_ID, true);
    // The server needs frames to process the disconnects before the next host joins. clear() then
    // destroys the clients, so no reference from this round may be used after it.
    frame(3);
    clients.clear();
  }
}

TEST_F(RoomServer, DisplayNamesAreCleanedForTheRoster) {
  struct Case {
    std::string given;
    std::string shown;
  };
  // A line break becomes a space, a name of blanks falls back to "Player", and 50 characters are
  // cut to 40.
  std::vector<Case> cases = {{"Ada\nLovelace", "Ada Lovelace"},
                             {"   ", "Player"},
                             {std::string(50, 'n'), std::string(40, 'n')}};
  int64_t account = 10;
  for (const Case& k : cases) {
    Client& c = connect();
    std::string lobby = "names-" + std::to_string(account);
    server->admission()->admission_accepted.emit(hello(c),
                                                 claims(account, lobby, account, k.given));
    frame();
    EXPECT_EQ(json_string(c.last("roster")["players"][0], "name"), k.shown);
    ++account;
  }
}

TEST_F(RoomServer, BadPacketsAreRefusedAndDroppedAfter250ms) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string_view text;
  };
  std::vector<Case> cases = {
      {"hello too large", std::string(16385, ' '), rp::TEXT_INVALID_UPDATE},
      {"not JSON", "\x01\x02garbage", rp::TEXT_INVALID_UPDATE},
      {"not an object", "[1,2,3]", rp::TEXT_INVALID_UPDATE},
      {"old game", rp::packet_text(rp::hello("ravelmoor-rooms-v0", "t", "a", "k")),
       rp::TEXT_NEEDS_UPDATE},
  };
  for (const Case& k : cases) {
    Client& c = connect();
    c.send_raw(k.bytes);
    frame();
    EXPECT_EQ(c.error_message(), k.text) << k.what;
    // The error arrives before the close, so the client has time to read it. Counting from the
    // refusal, 6 frames are 200 ms and 9 are 300 ms, which puts the 250 ms limit between the two
    // status checks.
    frame(6);  // 200 ms: still open
    EXPECT_EQ(c.link->status(), LinkStatus::connected) << k.what;
    frame(3);
    EXPECT_EQ(c.link->status(), LinkStatus::disconnected) << k.what;
  }
}

TEST_F(RoomServer, FloodsPastTheRateWindowAreRefused) {
  Client& host = join(100, "lobby-a", 100);
  // 31 frames are 1.03 s, enough for the hello sent while joining to stop counting, so the pings
  // start from zero. The first 90 are answered and the 91st brings the refusal.
  frame(31);  // a fresh rate window
  for (int i = 0; i < 91; ++i) host.send(rp::ping());
  frame();
  EXPECT_EQ(host.error_message(), rp::TEXT_TOO_QUICK);
  EXPECT_EQ(host.of_type("pong").size(), 90u);
}

TEST_F(RoomServer, PaceAndValueLimitsIgnoreWithoutRefusing) {
  Client& host = join(100, "lobby-a", 100);
  Client& guest = join(200, "lobby-a", 100);
  frame(3);
  // All read in one frame of 33 ms. On pace, with the slack for packets held on their way, are
  // 1 + (33 + 1000) / 66 = 16 states and 1 + (33 + 1000) / 25 = 42 actions; no more.
  for (int n = 1; n <= 17; ++n) host.send(rp::state({{"n", n}}));
  for (int n = 1; n <= 43; ++n) guest.send(rp::action({{"n", n}}));
  frame();
  EXPECT_EQ(guest.of_type("state").size(), 16u);
  // The surplus is dropped from the end: state 17 and action 43 are lost while the earlier ones
  // pass, and the sender gets no error.
  EXPECT_EQ(guest.last("state")["state"]["n"], 16);
  EXPECT_EQ(host.of_type("action").size(), 42u);
  EXPECT_EQ(host.last("action")["action"]["n"], 42);
  frame(60);  // the schedule back to now
  guest.inbox.clear();
  host.inbox.clear();
  guest.send(rp::action({{"n", std::string(5000, 'x')}}));  // over 4096 bytes
  Json deep = Json::object();
  Json* at = &deep;
  // Each turn puts an empty object under "d" and moves `at` into it, so `deep` ends as 15 nested
  // objects: the outer one and 14 inside. The state below wraps it in an array and an object, for
  // 17 levels.
  for (int i = 0; i < 14; ++i) at = &((*at)["d"] = Json::object());
  guest.send(rp::action(deep));           // past the value depth
  guest.send(rp::action(Json::array()));  // not an object
  host.send(rp::state({{"n", Json::array({deep})}}));
  frame();
  EXPECT_TRUE(guest.of_type("state").empty());
  EXPECT_TRUE(host.of_type("action").empty());
  EXPECT_TRUE(host.of_type("error").empty());
  EXPECT_TRUE(guest.of_type("error").empty());
  EXPECT_EQ(server->session_count(), 2);
}

TEST_F(RoomServer, SilenceTimesOut) {
  Client& admitted = join(100, "lobby-a", 100);
  Client& pinging = join(200, "lobby-b", 200);
  int64_t opened = harness.clock.ticks_msec();
  Client& quiet = connect();  // opens on the server within the next frames
  // No hello: refused in the first frame at or after 15 s.
  while (harness.clock.ticks_msec() < opened + 14900) frame();
  EXPECT_TRUE(quiet.of_type("error").empty());
  frame(8);
  EXPECT_EQ(quiet.error_message(), rp::TEXT_TIMED_OUT);
  // Admitted, silent for 45 s, against one that pings every 3 s.
  for (int second = 0; second < 45; second += 3) {
    // Fifteen rounds of 90 frames make 45 s. `admitted` was already silent through the 15 s above,
    // so it is well past its limit by the end, while `pinging` is never silent for much longer
    // than those 15 s.
    pinging.send(rp::ping());
    frame(90);
  }
  EXPECT_EQ(admitted.error_message(), rp::TEXT_INTERRUPTED);
  EXPECT_TRUE(pinging.of_type("error").empty());
}

TEST_F(RoomServer, OneAdmissionAttemptPerConnectionAndBusyWhenFull) {
  Client& c = connect();
  int64_t request = hello(c);
  // Sent directly and not through hello(), which would count a request the server never makes and
  // put later request numbers off by one.
  c.send(rp::hello(PROTOCOL, "t2", "a2", "k2"));  // ignored: already verifying
  frame();
  server->admission()->admission_accepted.emit(request + 1, claims(1, "l", 1));  // no such request
  frame();
  EXPECT_TRUE(c.of_type("joined").empty());
  EXPECT_TRUE(c.of_type("error").empty());
  server->admission()->admission_accepted.emit(request, claims(1, "l", 1));
  frame();
  EXPECT_FALSE(c.of_type("joined").empty());

  for (int64_t account = 2; account <= 8; ++account)
    join(account, "l" + std::to_string(account), account);
  EXPECT_EQ(server->session_count(), 8);
  // No verdict is raised for this player's hello: with all 8 seats taken the server itself answers
  // busy, although the link was accepted.
  Client& ninth = connect();
  ninth.send(rp::hello(PROTOCOL, "t", "a", "k"));
  frame();
  EXPECT_EQ(ninth.error_message(), rp::TEXT_BUSY);
}

TEST_F(RoomServer, ADrainWithNoPlayersEndsAfterOneSecond) {
  server->begin_drain();
  // 27 frames here and 6 more below check the drain at 0.9 s and at 1.1 s, on either side of its
  // one-second end.
  harness.step_seconds(0.9, FRAME);
  EXPECT_FALSE(harness.tree.quit_requested());
  harness.step_seconds(0.2, FRAME);
  EXPECT_TRUE(harness.tree.quit_requested());
  EXPECT_EQ(harness.tree.exit_code(), 0);
  EXPECT_FALSE(server->is_running());
}

TEST_F(RoomServer, ADrainWithPlayersNoticesThemThenEndsTheRoomsByEightSeconds) {
  Client& host = join(100, "lobby-a", 100);
  Client& guest = join(200, "lobby-a", 100);
  server->begin_drain();
  frame();
  EXPECT_EQ(json_string(guest.last("notice"), "text"), rp::TEXT_UPDATING_NOTICE);
  // During the drain a new connection is turned away as soon as it opens, with no hello sent.
  Client& late = connect();
  EXPECT_EQ(late.error_message(), rp::TEXT_BUSY);
  // The drain has run for at most 12 frames so far, so these 225 bring it to 7.9 s at the latest,
  // short of the eight seconds; the 20 frames below carry it past. step_seconds() does not read
  // the clients' links, hence the pump that follows.
  harness.step_seconds(7.5, FRAME);
  for (auto& c : clients) c->pump();
  EXPECT_TRUE(host.of_type("ended").empty());
  frame(20);
  EXPECT_EQ(json_string(host.last("ended"), "message"), rp::TEXT_UPDATING_ENDED);
  EXPECT_EQ(json_string(guest.last("ended"), "message"), rp::TEXT_UPDATING_ENDED);
  EXPECT_FALSE(harness.tree.quit_requested());
  harness.step_seconds(1.1, FRAME);
  EXPECT_TRUE(harness.tree.quit_requested());
  EXPECT_EQ(harness.tree.exit_code(), 0);
}

}  // namespace
