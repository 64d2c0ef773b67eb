// The dedicated realtime server over real ENet on 127.0.0.1, admitting players by tickets that
// the stand-in site allocates and consumes, and reporting to its registry.
#include "realtime_server_rig.h"

namespace devsite_test {
namespace {

using Client = realtime_test::TestClient;

class DedicatedServer : public RealtimeServerRig {
 protected:
  void watch(QuovaDedicatedServer* s) {
    s->admission_accepted.connect([this](int p, const Json& c) { accepted.emplace_back(p, c); });
    s->admission_rejected.connect(
        [this](int p, const std::string& why) { rejected.emplace_back(p, why); });
    s->admission_verified.connect([this](int p, const Json& c) { verified.emplace_back(p, c); });
    s->input_received.connect([this](int p, const Json& r) { inputs.emplace_back(p, r); });
    s->reliable_event_received.connect([this](int p, const Json& r) { events.emplace_back(p, r); });
    s->peer_session_disconnected.connect([this](int p, const Json& c) { left.emplace_back(p, c); });
    s->admission_client()->disconnect_recorded.connect(
        [this](const std::string& id) { recorded.push_back(id); });
  }

  // Sends the seat's admission and waits for the server's verdict to reach the player.
  Json admit(realtime_test::TestClient& p, const Json& request) {
    EXPECT_EQ(p.call("server_admission", request), Error::ok);
    EXPECT_TRUE(pump([&] { return p.count("client_admission_result") > 0; }));
    return p.last("client_admission_result");
  }

  std::vector<std::pair<int, Json>> accepted, verified, inputs, events, left;
  std::vector<std::pair<int, std::string>> rejected;
  std::vector<std::string> recorded;
};

TEST_F(DedicatedServer, EveryCallBothWaysWithARealTicket) {
  start_server();
  watch(server);
  Seat alice = seat("alice");
  Client& p = connect_player();
  EXPECT_EQ(json_int(json_object(server->heartbeat_body(), "metadata"), "pending_admissions"), 1);

  Json result = admit(p, admission_for(alice));
  ASSERT_TRUE(json_bool(result, "ok")) << json_text(result);
  EXPECT_EQ(json_string(result, "allocation_id"), json_string(alice.allocation, "allocation_id"));
  EXPECT_EQ(json_int(result, "account_id"), alice.account.id);
  EXPECT_EQ(json_string(result, "lobby_id"), alice.lobby_id);
  EXPECT_EQ(json_string(result, "server_id"), SERVER_ID);
  EXPECT_EQ(json_string(result, "protocol_version"), PROTOCOL);
  ASSERT_EQ(accepted.size(), 1u);
  int peer = accepted[0].first;
  EXPECT_EQ(json_string(accepted[0].second, "display_name"), "alice");
  EXPECT_TRUE(server->is_admitted(peer));

  // Player to server.
  Json input = {{"sequence", 1}, {"tick", 40}, {"input", {{"move", {1, -1}}}}, {"resume", "atk"}};
  Json event = {{"type", "emote"}, {"name", "wave"}};
  Json ping = {{"sequence", 3}, {"client_time_ms", 123456}};
  ASSERT_EQ(p.call("server_input", input), Error::ok);
  ASSERT_EQ(p.call("server_reliable_event", event), Error::ok);
  ASSERT_EQ(p.call("server_ping", ping), Error::ok);
  ASSERT_TRUE(pump([&] { return !inputs.empty() && !events.empty() && p.count("client_pong"); }));
  EXPECT_EQ(inputs[0], std::make_pair(peer, input));
  EXPECT_EQ(events[0], std::make_pair(peer, event));
  EXPECT_EQ(p.last("client_pong"), ping);

  // Server to player, each on its own call.
  Json snapshot = {{"server_time_ms", 5000}, {"state_sequence", 7}, {"ack_input_sequence", 1}};
  Json delta = {{"state_sequence", 8}, {"packet_sequence", 1}, {"moved", {{"x", 2}}}};
  Json news = {{"type", "round_over"}};
  EXPECT_TRUE(server->send_snapshot(peer, snapshot));
  EXPECT_TRUE(server->send_delta(peer, delta));
  EXPECT_TRUE(server->send_reliable_event(peer, news));
  EXPECT_TRUE(server->broadcast_snapshot({{"state_sequence", 9}}));
  EXPECT_TRUE(server->broadcast_delta({{"packet_sequence", 2}}));
  EXPECT_TRUE(server->broadcast_reliable_event({{"type", "lobby"}}, alice.lobby_id));
  ASSERT_TRUE(pump([&] {
    return p.count("client_snapshot") == 2 && p.count("client_delta") == 2 &&
           p.count("client_reliable_event") == 2;
  }));
  EXPECT_EQ(p.of("client_snapshot")[0].record, snapshot);
  EXPECT_EQ(p.of("client_delta")[0].record, delta);
  EXPECT_EQ(p.of("client_reliable_event")[0].record, news);
  EXPECT_EQ(json_string(p.last("client_reliable_event"), "type"), "lobby");
  for (const auto& call : p.received) EXPECT_EQ(call.sender, SERVER_PEER_ID);

  // The registry sees the admitted player in its listing; a connected peer that is not admitted
  // is counted as pending, not as a session.
  Client& waiting = connect_player();
  ASSERT_TRUE(pump([&] { return server->is_pending(peer + 1); }));
  Json body = server->heartbeat_body();
  EXPECT_EQ(json_int(body, "current_sessions"), 1);
  EXPECT_EQ(json_int(json_object(body, "metadata"), "pending_admissions"), 1);
  int beats = 0;
  server->registry_heartbeat_succeeded.connect([&](const Json&) { ++beats; });
  server->send_heartbeat();
  ASSERT_TRUE(pump([&] { return beats == 1; }));
  Json listed = listed_server();
  EXPECT_EQ(json_int(listed, "current_sessions"), 1) << json_text(listed);
  EXPECT_EQ(json_string(listed, "status"), "online");
  // What the site keeps from that heartbeat: one session, one pending admission.
  EXPECT_EQ(stored_counts(), std::make_pair(int64_t{1}, int64_t{1}));
  (void)waiting;

  // The player leaves: the game hears of it and the site records the session's end.
  p.link().disconnect_peer(SERVER_PEER_ID);
  ASSERT_TRUE(pump([&] { return !left.empty() && !recorded.empty(); }));
  EXPECT_EQ(left[0].first, peer);
  EXPECT_EQ(recorded[0], json_string(alice.allocation, "allocation_id"));
  server->send_heartbeat();
  ASSERT_TRUE(pump([&] { return beats == 2; }));
  EXPECT_EQ(json_int(listed_server(), "current_sessions"), 0);
  EXPECT_EQ(stored_counts(), std::make_pair(int64_t{0}, int64_t{1}));
}

TEST_F(DedicatedServer, TicketsTheSiteRefusesAndCallsBeforeAdmission) {
  start_server();
  watch(server);
  Seat bob = seat("bob");
  Client& first = connect_player();
  ASSERT_TRUE(json_bool(admit(first, admission_for(bob)), "ok"));

  // The same ticket again, from another connection: the site has spent it.
  Client& second = connect_player();
  // Before admission its inputs, events and pings are dropped without an answer.
  ASSERT_EQ(second.call("server_input", {{"sequence", 1}, {"input", {}}}), Error::ok);
  ASSERT_EQ(second.call("server_reliable_event", {{"type", "x"}}), Error::ok);
  ASSERT_EQ(second.call("server_ping", {{"sequence", 1}, {"client_time_ms", 1}}), Error::ok);
  Json refused = admit(second, admission_for(bob));
  settle();
  EXPECT_EQ(refused, Json({{"ok", false}, {"reason", "ticket_already_used"}}));
  EXPECT_TRUE(inputs.empty());
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(second.count("client_pong"), 0u);
  // The refusal is followed by the drop.
  harness->step(0.2);
  ASSERT_TRUE(pump([&] { return second.disconnected; }));
  EXPECT_FALSE(first.disconnected);

  // A made-up ticket.
  Client& third = connect_player();
  Json forged = admission_for(bob);
  forged["ticket"] = "rtk_forged";
  EXPECT_EQ(json_string(admit(third, forged), "reason"), "ticket_invalid");
  EXPECT_EQ(accepted.size(), 1u);
}

TEST_F(DedicatedServer, SilentPeerTimesOutOnTheManualClock) {
  start_server();
  watch(server);
  Client& silent = connect_player();
  harness->step(14.9);
  settle(5);
  EXPECT_TRUE(rejected.empty());
  harness->step(0.2);
  ASSERT_TRUE(pump([&] { return silent.count("client_admission_result") > 0; }));
  EXPECT_EQ(silent.last("client_admission_result"),
            Json({{"ok", false}, {"reason", "admission_timeout"}}));
  EXPECT_FALSE(silent.disconnected);
  harness->step(0.16);
  ASSERT_TRUE(pump([&] { return silent.disconnected; }));
  EXPECT_EQ(json_int(json_object(server->heartbeat_body(), "metadata"), "pending_admissions"), 0);
}

TEST_F(DedicatedServer, DeferredAcceptanceWithARealTicket) {
  start_server({{"defer_admission_acceptance", true}});
  watch(server);
  Seat carol = seat("carol");
  Seat dave = seat("dave");
  Client& c = connect_player();
  Client& d = connect_player();
  ASSERT_EQ(c.call("server_admission", admission_for(carol)), Error::ok);
  ASSERT_EQ(d.call("server_admission", admission_for(dave)), Error::ok);
  ASSERT_TRUE(pump([&] { return verified.size() == 2; }));
  EXPECT_EQ(c.count("client_admission_result"), 0u);
  EXPECT_TRUE(accepted.empty());
  for (const auto& [peer, claims] : verified) {
    if (json_int(claims, "account_id") == carol.account.id) {
      server->accept_admission(peer, claims);
    } else {
      server->reject_admission(peer, "lobby_full");
    }
  }
  ASSERT_TRUE(pump(
      [&] { return c.count("client_admission_result") && d.count("client_admission_result"); }));
  EXPECT_EQ(json_int(c.last("client_admission_result"), "account_id"), carol.account.id);
  EXPECT_EQ(d.last("client_admission_result"), Json({{"ok", false}, {"reason", "lobby_full"}}));
}

}  // namespace
}  // namespace devsite_test
