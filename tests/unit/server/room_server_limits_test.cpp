// The room server's pace, value and connection limits as players and strangers meet them: a
// client that keeps the published pace loses nothing whatever the frame timing, numbers that
// read as infinite are ignored like any value past the limits, strangers that never say hello
// give way to newcomers, and the operator's log sums what was refused.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "tests/unit/server/room_server_fixture.h"

using namespace room_server_fixture;

namespace {

class RoomServerLimits : public RoomServerFixture {
 protected:
  // Held connections on the transport, back the moment they are closed; `newcomers` players
  // join two rooms meanwhile.
  void join_beside_held(const std::string& transport, int held, int64_t newcomers) {
    Endpoint to = transport == "enet" ? QuovaRoomServer::enet_endpoint(valid_settings())
                                      : QuovaRoomServer::websocket_endpoint(valid_settings());
    if (transport != "enet") to.url = "ws://127.0.0.1:7778/";
    std::vector<std::unique_ptr<PacketTransport>> holders(held);
    auto churn = [&] {
      for (auto& h : holders) {
        if (h && h->status() == LinkStatus::disconnected) h.reset();
        if (!h) h = std::move(connector->connect(to)).value();
        h->poll();
        while (h->take_packet()) {
        }
      }
    };
    auto step = [&](int frames) {
      for (int i = 0; i < frames; ++i) {
        churn();
        frame();
      }
    };
    std::vector<Client*> players;
    for (int64_t account = 100; account < 100 + newcomers; ++account) {
      step(100);  // over three seconds of churn: every held connection is past any grace
      clients.push_back(std::make_unique<Client>());
      Client& c = *clients.back();
      c.link = std::move(connector->connect(to)).value();
      for (int i = 0; i < 10 && c.link->status() != LinkStatus::connected; ++i) step(1);
      ASSERT_EQ(c.link->status(), LinkStatus::connected) << account;
      c.send(rp::hello(PROTOCOL, "tkt", "alloc", "token"));
      step(1);
      int64_t request = ++hellos_sent;
      bool first_room = account < 103;  // a room holds four
      server->admission()->admission_accepted.emit(
          request, claims(account, first_room ? "lobby-a" : "lobby-b", first_room ? 100 : 103));
      step(1);
      EXPECT_FALSE(c.of_type("joined").empty()) << account;
      players.push_back(&c);
    }
    step(100);
    for (Client* p : players) {
      EXPECT_EQ(p->link->status(), LinkStatus::connected);
      EXPECT_TRUE(p->of_type("error").empty());
    }
    EXPECT_EQ(server->session_count(), newcomers);
  }

  // Runs `ms` milliseconds a millisecond at a time. Server frames come at the times the pattern
  // gives (the gap after frame n); each client sends on its own exact schedule.
  struct Sender {
    Client* client;
    int64_t every_ms;
    std::function<Json(int64_t)> packet;
    int64_t next_ms = 0;
    int64_t sent = 0;
  };
  void run(int64_t ms, const std::vector<int64_t>& frame_gaps, std::vector<Sender>& senders) {
    int64_t next_frame = frame_gaps[0];
    std::size_t frame_number = 0;
    for (int64_t t = 0; t < ms; ++t) {
      for (Sender& s : senders) {
        if (t < s.next_ms) continue;
        s.client->send(s.packet(s.sent++));
        s.next_ms += s.every_ms;
      }
      harness.clock.advance_msec(1);
      if (t + 1 < next_frame) continue;
      int64_t gap = frame_gaps[++frame_number % frame_gaps.size()];
      harness.tree.step(static_cast<double>(gap) / 1000.0);
      for (auto& c : clients) c->pump();
      next_frame += gap;
    }
    frame(3);  // what is on its way arrives
  }
};

TEST_F(RoomServerLimits, AClientAtThePublishedPaceLosesNothingWhateverTheFrameTiming) {
  struct Case {
    const char* what;
    std::vector<int64_t> frame_gaps;  // ms
  };
  std::vector<Case> cases = {
      {"steady 30 fps", {33, 33, 34}},
      {"uneven frames", {20, 47, 26, 40}},
      {"a stalled frame each second", {33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33,
                                       33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33, 200}},
  };
  int64_t account = 100;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string lobby = "pace-" + std::to_string(account);
    Client& host = join(account, lobby, account);
    Client& guest = join(account + 1, lobby, account, "websocket");
    Client& second = join(account + 2, lobby, account);
    account += 3;
    std::vector<Sender> senders = {
        {&host, rp::STATE_PACE_MS,
         [](int64_t n) {
           return rp::state({{"n", n}});
         }},
        {&guest, rp::ACTION_PACE_MS,
         [](int64_t n) {
           return rp::action({{"n", n}});
         }},
        {&second, rp::ACTION_PACE_MS,
         [](int64_t n) {
           return rp::action({{"m", n}});
         }},
        {&guest, rp::PING_INTERVAL_MS, [](int64_t) { return rp::ping(); }},
    };
    run(10000, k.frame_gaps, senders);
    EXPECT_EQ(static_cast<int64_t>(guest.of_type("state").size()), senders[0].sent);
    EXPECT_EQ(static_cast<int64_t>(host.of_type("action").size()),
              senders[1].sent + senders[2].sent);
    // Every state in order, none twice.
    auto states = guest.of_type("state");
    for (std::size_t i = 0; i < states.size(); ++i) EXPECT_EQ(states[i]["state"]["n"], i);
    for (Client* c : {&host, &guest, &second}) EXPECT_TRUE(c->of_type("error").empty());
    for (auto& c : clients) c->link->disconnect_peer(SERVER_PEER_ID, true);
    frame(3);
    clients.clear();
  }
}

TEST_F(RoomServerLimits, ThePaceStillHoldsOnAverage) {
  Client& host = join(100, "lobby-a", 100);
  Client& guest = join(200, "lobby-a", 100);
  frame(3);
  // Fifty of each in one frame: no more than the frame and the slack can hold on pace.
  for (int n = 0; n < 50; ++n) {
    guest.send(rp::action({{"n", n}}));
    host.send(rp::state({{"n", n}}));
  }
  frame();
  EXPECT_EQ(host.of_type("action").size(), 42u);
  EXPECT_EQ(guest.of_type("state").size(), 16u);
  frame(60);
  // Twice the pace for 5 s: the allowed 40 a second get through (and the slack's worth once),
  // and the guest, still within the rate window, stays.
  host.inbox.clear();
  std::vector<Sender> senders = {{&guest, rp::ACTION_PACE_MS / 2, [](int64_t n) {
                                    return rp::action({{"n", n}});
                                  }}};
  run(5000, {33, 33, 34}, senders);
  auto relayed = static_cast<int64_t>(host.of_type("action").size());
  EXPECT_GE(relayed, 5000 / rp::ACTION_PACE_MS - 2);
  EXPECT_LE(relayed, (5000 + QuovaRoomServer::PACE_SLACK_MS) / rp::ACTION_PACE_MS + 3);
  EXPECT_TRUE(guest.of_type("error").empty());
  EXPECT_EQ(server->session_count(), 2);
}

TEST_F(RoomServerLimits, NumbersThatReadAsInfiniteAreIgnoredAndTheSenderKept) {
  Client& host = join(100, "lobby-a", 100);
  Client& guest = join(200, "lobby-a", 100);
  frame(3);
  struct Case {
    const char* what;
    Client* from;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"state 1e999", &host, R"({"type":"state","state":{"hp":1e999}})"},
      {"state -1e400 deep inside", &host, R"({"type":"state","state":{"u":[{"x":-1e400}]}})"},
      {"action 1e999", &guest, R"({"type":"action","action":{"x":1e999}})"},
      {"action -1E400 beside a huge whole number", &guest,
       R"({"type":"action","action":{"x":-1E400,"n":123456789012345678901234567890}})"},
  };
  for (const Case& k : cases) {
    k.from->send_raw(k.bytes);
    frame(3);
  }
  EXPECT_TRUE(guest.of_type("state").empty());
  EXPECT_TRUE(host.of_type("action").empty());
  for (Client* c : {&host, &guest}) {
    EXPECT_TRUE(c->of_type("error").empty());
    EXPECT_TRUE(c->of_type("ended").empty());
  }
  EXPECT_EQ(server->session_count(), 2);
  // Ignored packets are no sign of life and change nothing: the next good ones go through.
  host.send(rp::state({{"hp", 3}}));
  guest.send(rp::action({{"x", 1}}));
  frame();
  EXPECT_EQ(guest.last("state")["state"], Json({{"hp", 3}}));
  EXPECT_EQ(host.last("action")["action"], Json({{"x", 1}}));
}

TEST_F(RoomServerLimits, ALateJoinerGetsTheStateAsTheHostSentIt) {
  Client& host = join(100, "lobby-a", 100);
  Client& early = join(200, "lobby-a", 100);
  frame(3);
  const std::string sent = R"({"type":"state", "state":{"day":3,"units":[1.50,{"a":"é"}]}})";
  host.send_raw(sent);
  frame();
  ASSERT_FALSE(early.raw.empty());
  EXPECT_EQ(early.raw.back(), sent);
  Client& late = join(300, "lobby-a", 100, "websocket");
  ASSERT_FALSE(late.raw.empty());
  EXPECT_EQ(late.raw.back(), sent) << "joined, roster, then the state as it came";
  // A packet of another shape is kept in the relayed shape.
  frame(3);
  host.send_raw(R"({"state":{"day":4},"type":"state","extra":1})");
  frame();
  const std::string relayed = early.raw.back();
  EXPECT_EQ(relayed, R"({"type":"state","state":{"day":4}})");
  Client& later = join(400, "lobby-a", 100);
  EXPECT_EQ(later.raw.back(), relayed);
}

TEST_F(RoomServerLimits, StrangersWithoutAHelloGiveWayToNewcomersNeverToPlayers) {
  Client& host = join(100, "lobby-a", 100);
  Client& guest = join(200, "lobby-a", 100);
  // The table holds capacity + 8 = 16 connections: 14 strangers fill it.
  std::vector<Client*> strangers;
  for (int i = 0; i < 14; ++i) strangers.push_back(&connect("websocket"));
  harness.step_seconds(2.5, FRAME);  // all of them past the grace for a hello
  for (auto& c : clients) c->pump();
  for (Client* s : strangers) EXPECT_TRUE(s->of_type("error").empty());
  // A newcomer is let in; the stranger that waited longest is closed, with the busy text.
  Client& newcomer = connect("websocket");
  frame();
  EXPECT_EQ(strangers[0]->error_message(), rp::TEXT_BUSY);
  EXPECT_EQ(strangers[0]->link->status(), LinkStatus::disconnected);
  for (std::size_t i = 1; i < strangers.size(); ++i) {
    EXPECT_TRUE(strangers[i]->of_type("error").empty()) << i;
  }
  // Newcomers within their grace are never closed for room, however many come at once; the
  // next oldest strangers make room for them.
  std::vector<Client*> burst;
  for (int i = 0; i < 3; ++i) burst.push_back(&connect("websocket"));
  EXPECT_TRUE(newcomer.of_type("error").empty());
  for (Client* b : burst) EXPECT_TRUE(b->of_type("error").empty());
  for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(strangers[i]->error_message(), rp::TEXT_BUSY);
  strangers.erase(strangers.begin(), strangers.begin() + 4);
  server->admission()->admission_accepted.emit(hello(newcomer), claims(300, "lobby-a", 100));
  frame();
  EXPECT_FALSE(newcomer.of_type("joined").empty());
  // Strangers whose hello is with the website keep their places too; with no other silent one
  // left, a newcomer that stays silent past the grace is the one closed.
  for (Client* s : strangers) s->send(rp::hello(PROTOCOL, "t", "a", "k"));
  for (Client* b : burst) b->send(rp::hello(PROTOCOL, "t", "a", "k"));
  frame();
  Client& silent = connect("websocket");
  harness.step_seconds(2.1, FRAME);
  frame();
  EXPECT_EQ(silent.error_message(), rp::TEXT_BUSY);
  for (Client* c : {&host, &guest, &newcomer}) EXPECT_TRUE(c->of_type("error").empty());
  for (std::size_t i = 1; i < strangers.size(); ++i)
    EXPECT_TRUE(strangers[i]->of_type("error").empty());
  EXPECT_EQ(server->session_count(), 3);
}

// Held connections that come back the moment they are closed, more of them than the listener's
// share for strangers, and (over the WebSocket) more than the room the table keeps for
// strangers: each new player still gets in while they churn, and no player is pushed out.
TEST_F(RoomServerLimits, HeldConnectionsBackAtOnceDoNotKeepNewPlayersOut) {
  join_beside_held("enet", 24, 6);
}

TEST_F(RoomServerLimits, ThreeHundredHeldWebSocketsDoNotKeepNewPlayersOut) {
  join_beside_held("websocket", 300, 2);
}

TEST_F(RoomServerLimits, RefusalsAreSummedInOneLineAMinuteWithoutTheirBytes) {
  Client& host = join(100, "lobby-a", 100);
  Client& guest = join(200, "lobby-a", 100);
  frame(3);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 2; ++i) connect().send_raw("SECRET-BYTES not json");
  for (int i = 0; i < 44; ++i) guest.send(rp::action({{"n", i}}));  // the last two too soon
  host.send(rp::state({{"x", "1e999"}}));
  host.send_raw(R"({"type":"state","state":{"x":1e999}})");
  frame(3);
  Client& flood = connect();
  for (int i = 0; i < 95; ++i) flood.send(rp::ping());  // too quick, then closing
  frame(3);
  harness.step_seconds(59.0, FRAME);  // the host and the guest, silent, are thrown out at 45 s
  std::string first_minute = testing::internal::GetCapturedStdout();
  EXPECT_EQ(first_minute.find("QUOVA_ROOM_SERVER | refusals"), std::string::npos)
      << "nothing before the minute is up";
  testing::internal::CaptureStdout();
  harness.step_seconds(1.5, FRAME);
  std::string line = testing::internal::GetCapturedStdout();
  EXPECT_EQ(line,
            "QUOVA_ROOM_SERVER | refusals | period_s=60 | invalid=2 | too_quick=1 | "
            "interrupted=2 | ignored_pace=2 | ignored_value=1 | ignored_stranger=90 | "
            "ignored_closing=4\n");
  EXPECT_EQ(line.find("SECRET"), std::string::npos);
  // A quiet minute writes nothing.
  testing::internal::CaptureStdout();
  harness.step_seconds(61.0, FRAME);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A guest whose queue fills because it stopped reading (while it still says it is there) loses
// its place, and the room's send that failed is counted as one.
TEST_F(RoomServerLimits, AGuestThatStopsReadingIsClosedAndCountedAsASendFailure) {
  Client& host = join(100, "lobby-a", 100);
  Client& guest = join(200, "lobby-a", 100);
  frame(3);
  guest.stalled = true;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 1200 && server->session_count() > 1; ++i) {
    host.send(rp::state({{"n", i}}));
    if (i % 300 == 0) guest.send(rp::ping());
    frame(3);
  }
  EXPECT_EQ(server->session_count(), 1) << "the stalled guest is closed";
  harness.step_seconds(61.0, FRAME);
  std::string line = testing::internal::GetCapturedStdout();
  EXPECT_NE(line.find("| send_failed=1"), std::string::npos) << line;
}

}  // namespace
