// The realtime client's own rules, with the test playing the server by hand over the in-memory
// network: configuration, endpoints, admission, freshness of state packets, the snapshot buffer,
// interpolation, pings and the packet limit.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "platform/net/peer_calls.h"
#include "sdk/quova_realtime_ticket_client.h"
#include "tests/support/realtime_sim.h"

namespace {

using realtime_sim::Rig;
using MP = QuovaMultiplayer;

// A server played by the test: it listens, records every call and sends what it is told.
class HandServer {
 public:
  // Listens on the simulation's port and registers the whole call table, both directions, with a
  // recording handler for each name. The channel and delivery given here are what calls.call()
  // uses for that name later, so the table has to fit the client's own.
  explicit HandServer(Connector& connector) {
    Endpoint e;
    e.host = "127.0.0.1";
    e.port = realtime_sim::PORT;
    e.channels = MP::CHANNEL_COUNT;
    auto opened = connector.listen(e);
    // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(opened.ok());
    if (opened.ok()) link = std::move(opened).value();
    const std::pair<const char*, std::pair<int, Delivery>> table[] = {
        {"server_admission", {0, Delivery::reliable}},
        {"server_input", {1, Delivery::unreliable_ordered}},
        {"server_reliable_event", {0, Delivery::reliable}},
        {"server_ping", {2, Delivery::unreliable_ordered}},
        {"client_admission_result", {0, Delivery::reliable}},
        {"client_snapshot", {1, Delivery::reliable}},
        {"client_delta", {1, Delivery::unreliable_ordered}},
        {"client_reliable_event", {0, Delivery::reliable}},
        {"client_pong", {2, Delivery::unreliable_ordered}},
    };
    for (const auto& [name, how] : table) {
      (void)calls.declare(name, how.first, how.second);
      // The handler outlives this loop and the table, so it holds its own copy of the name.
      std::string kept(name);
      (void)calls.on(name, [this, kept](int peer, const Json& record) {
        got.push_back({kept, record});
        // Answers go to whoever called last, so send() has no one to address until the client has
        // made its first call.
        last_peer = peer;
      });
    }
    calls.set_transport(link.get());
  }
  // Only records what arrived; the test decides what to answer and when.
  void poll() { calls.poll(); }
  // The flush puts the packet on its way at once, so the client can read it in its next frame.
  void send(const std::string& name, const Json& record) {
    EXPECT_EQ(calls.call(last_peer, name, record), Error::ok) << name;
    link->flush();
  }
  // Gives copies in order of arrival, so they stay valid when got grows or is cleared.
  std::vector<Json> of(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& [n, r] : got) {
      if (n == name) out.push_back(r);
    }
    return out;
  }

  // Declared before the calls, which hold a plain pointer to it, so it is destroyed after them.
  std::unique_ptr<PacketTransport> link;
  PeerCalls calls;
  std::vector<std::pair<std::string, Json>> got;
  int last_peer = 0;
};

// Joins the simulated client to a HandServer and collects what the client reports. A test usually
// calls admit() first, then uses snapshot() or delta(), each of which sends one record and runs
// one frame.
class MultiplayerClient : public ::testing::Test {
 protected:
  // The server is built from the rig's connector, so r has to be declared before it. The rig is
  // asked not to run a game, as the test plays that part itself.
  MultiplayerClient() : r(1, 2000, /*with_game=*/false), server(*r.connector) {
    r.client->authoritative_snapshot_received.connect(
        [this](const Json& s) { snapshots.push_back(s); });
    r.client->authoritative_delta_received.connect([this](const Json& d) { deltas.push_back(d); });
    r.client->reliable_event_received.connect([this](const Json& e) { events.push_back(e); });
    // Only the acknowledged input number is kept, as the tests count and compare just that.
    r.client->reconciliation_requested.connect(
        [this](const Json& s, int64_t ack) { acks.push_back(ack); });
  }

  // The rig runs before the server is polled, so a call the client makes in a frame can be
  // recorded in that frame, while something the server sends waits for the next one.
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      r.step();
      server.poll();
    }
  }
  // Allocates and connects; the hand server then has the admission request.
  void connect() {
    ASSERT_EQ(r.client->allocate_and_connect(realtime_sim::LOBBY), Error::ok);
    // Allocation and connection take several frames, so this runs until the admission request
    // shows up, for 20 frames at most.
    for (int i = 0; i < 20 && server.of("server_admission").empty(); ++i) step();
    ASSERT_EQ(server.of("server_admission").size(), 1u);
  }
  void admit() {
    // An ASSERT that fails in connect() returns only from there, so this function would still go
    // on.
    connect();
    server.send("client_admission_result", {{"ok", true},
                                            {"allocation_id", "alc_from_server"},
                                            {"account_id", 7},
                                            {"lobby_id", realtime_sim::LOBBY}});
    step(2);
    ASSERT_TRUE(r.client->is_ready_for_gameplay());
  }
  void snapshot(const Json& s) {
    server.send("client_snapshot", s);
    step();
  }
  void delta(const Json& d) {
    server.send("client_delta", d);
    step();
  }

  Rig r;
  HandServer server;
  std::vector<Json> snapshots, deltas, events;
  std::vector<int64_t> acks;
};

TEST(MultiplayerConfig, OptionsAreCleanedClampedOrKept) {
  TreeHarness h;
  auto* c = h.tree.root()->emplace_child<MP>();
  // A reference to the live configuration: every check below sees the effect of the latest
  // configure() call.
  const MP::Config& k = c->config();
  EXPECT_EQ(k.environment, "sandbox");
  EXPECT_EQ(k.preferred_region, "default");
  EXPECT_EQ(k.tick_rate, 60);
  EXPECT_EQ(k.snapshot_rate, 20);
  EXPECT_EQ(k.max_packet_bytes, MP::DEFAULT_MAX_PACKET_BYTES);
  EXPECT_TRUE(k.reconnect_enabled);

  // Each option is cleaned in its own way: the environment, game key and region are lower-cased,
  // the protocol keeps its case but loses the slash, and the numbers are clamped, so 1000 ticks
  // become 240 and 100 bytes become 4096.
  c->configure({{"environment", "LIVE"},
                {"game_key", " Lantern Fall! "},
                {"protocol_version", "LF-rt/2"},
                {"api_base_url", "http://site.test//"},
                {"account_token", "  tok  "},
                {"preferred_region", "EU-West"},
                {"tick_rate", 1000},
                {"snapshot_rate", 500},
                {"max_packet_bytes", 100},
                {"reconnect_enabled", false}});
  EXPECT_EQ(k.environment, "live");
  EXPECT_EQ(k.game_key, "lanternfall");
  EXPECT_EQ(k.protocol_version, "LF-rt2");
  EXPECT_EQ(k.api_base_url, "http://site.test/");  // one slash only
  EXPECT_EQ(k.account_token, "tok");
  EXPECT_EQ(k.preferred_region, "eu-west");
  EXPECT_EQ(k.tick_rate, 240);
  EXPECT_EQ(k.snapshot_rate, 240);
  EXPECT_EQ(k.max_packet_bytes, 4096);
  EXPECT_FALSE(k.reconnect_enabled);
  // The ticket client has the same.
  QuovaRealtimeTicketClient* t = c->ticket_client();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->api_base_url(), "http://site.test");  // which takes one more off
  EXPECT_EQ(t->bearer_token(), "tok");
  EXPECT_EQ(t->game_key(), "lanternfall");
  EXPECT_EQ(t->protocol_version(), "LF-rt2");
  EXPECT_EQ(t->preferred_region(), "eu-west");

  // Absent: environment and the rates keep their values, the rest fall back.
  c->configure({{"environment", "production"}, {"tick_rate", 5}, {"snapshot_rate", 0}});
  EXPECT_EQ(k.environment, "sandbox");
  EXPECT_EQ(k.tick_rate, 10);
  EXPECT_EQ(k.snapshot_rate, 1);
  // 30.9 is cut to 30, not rounded, and 1e12 bytes are clamped to 262144. The region is given but
  // nothing of it is usable, which leaves it empty, unlike a missing region.
  c->configure({{"tick_rate", 30.9}, {"max_packet_bytes", 1e12}, {"preferred_region", "!!"}});
  EXPECT_EQ(k.environment, "sandbox");
  EXPECT_EQ(k.tick_rate, 30);
  EXPECT_EQ(k.snapshot_rate, 1);
  EXPECT_EQ(k.max_packet_bytes, 262144);
  // The key was not in this call, so the earlier one is gone: a caller has to pass the full set of
  // options each time.
  EXPECT_EQ(k.game_key, "");
  EXPECT_TRUE(k.reconnect_enabled);
  EXPECT_EQ(k.preferred_region, "");
  EXPECT_EQ(t->preferred_region(), "default");  // the ticket client asks for the default
  // With no options at all the tick rate stays at 30, while the region goes back to its default.
  c->configure(Json::object());
  EXPECT_EQ(k.tick_rate, 30);
  EXPECT_EQ(k.preferred_region, "default");

  // The token can be renewed without a configure() call, so the other options are not reset.
  c->update_account_token("  fresh ");
  EXPECT_EQ(t->bearer_token(), "fresh");
}

// Two schemes are accepted, in lower case only, followed by a host and a port from 1 to 65535. The
// zero-padded port would read as 7777 but has too many digits and is refused.
TEST(MultiplayerConfig, EndpointsParse) {
  struct Case {
    const char* text;
    const char* host;  // null: invalid
    int port;
  };
  const Case cases[] = {
      {"udp://game-eu-1.example.net:7777", "game-eu-1.example.net", 7777},
      {"  enet://127.0.0.1:1 ", "127.0.0.1", 1},
      {"enet://::1:65535", "::1", 65535},  // the last colon separates the port
      {"enet://[::1]:9000", "[::1]", 9000},
      {"enet://host", nullptr, 0},
      {"enet://:7777", nullptr, 0},
      {"enet://host:0", nullptr, 0},
      {"enet://host:70000", nullptr, 0},
      {"enet://host:", nullptr, 0},
      {"enet://host:77a", nullptr, 0},
      {"enet://host:-1", nullptr, 0},
      {"enet://host:0000000000007777", nullptr, 0},
      {"ENET://host:7777", nullptr, 0},
      {"ws://host:7777", nullptr, 0},
      {"tcp://host:7777", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const Case& c : cases) {
    auto parsed = MP::parse_endpoint(c.text);
    // A null host in the table means that parsing must give nothing at all.
    if (!c.host) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
  }
}

// A lobby name that is missing, or has nothing left after cleaning, stops the start before any
// request goes to the site and before any state is reported.
TEST(MultiplayerConfig, WithoutALobbyNothingStarts) {
  Rig r(1, 2000, false);
  EXPECT_EQ(r.client->allocate_and_connect(), Error::invalid_parameter);
  EXPECT_EQ(r.client->allocate_and_connect("<>!"), Error::invalid_parameter);
  r.step();
  EXPECT_TRUE(r.states.empty());
  EXPECT_TRUE(r.site->allocate_bodies.empty());
  EXPECT_EQ(r.client->send_input({{"k", 1}}), -1);
  // The refused input took no sequence number, so the first real input will still be 1.
  EXPECT_EQ(r.client->input_sequence, 0);
  EXPECT_FALSE(r.client->send_reliable_event({{"k", 1}}));
  EXPECT_EQ(r.client->metrics.sent_packets, 0);
  // The tick clock runs whether connected or not: 60 ticks a second at the default rate.
  int64_t ticks = r.client->local_tick;
  r.step_seconds(1.0);
  EXPECT_EQ(r.client->local_tick, ticks + 60);
  // A stall is counted in one step, not replayed tick by tick.
  r.harness.step(1.0e6);
  EXPECT_EQ(r.client->local_tick, ticks + 60 + 60000000);
}

TEST_F(MultiplayerClient, TheAdmissionCarriesTheAllocationsCredentials) {
  connect();
  const Json& a = r.client->allocation();
  // The whole record is compared, so a field added to the admission fails here too. On a first
  // admission the resume token is the allocation token.
  EXPECT_EQ(server.of("server_admission")[0],
            Json({{"ticket", json_string(json_object(a, "ticket"), "ticket")},
                  {"allocation_id", json_string(a, "allocation_id")},
                  {"allocation_token", json_string(a, "allocation_token")},
                  {"resume_token", json_string(a, "allocation_token")},
                  {"game", realtime_sim::GAME},
                  {"protocol", realtime_sim::PROTOCOL},
                  {"environment", "sandbox"}}));
  EXPECT_FALSE(r.client->is_ready_for_gameplay());
  // Being connected is not enough: input is refused until the server has admitted the client.
  EXPECT_EQ(r.client->send_input({{"k", 1}}), -1);
  // Traffic before the admission is ignored.
  snapshot({{"server_time_ms", 1}});
  EXPECT_TRUE(snapshots.empty());

  server.send("client_admission_result", {{"ok", true}});
  step(2);
  EXPECT_TRUE(r.client->is_ready_for_gameplay());
  // Without an id in the result, the pending one is reported.
  EXPECT_EQ(r.admission_states().back(), "accepted " + json_string(a, "allocation_id"));
}

// Only a true boolean admits, so the text "yes" counts as a refusal. The client then leaves the
// connection and plans a first retry.
TEST_F(MultiplayerClient, ARefusalWithoutAReasonIsUnknown) {
  connect();
  server.send("client_admission_result", {{"ok", "yes"}});  // not true
  step(2);
  ASSERT_EQ(r.connection_states("reconnecting").size(), 1u);
  EXPECT_EQ(r.connection_states("reconnecting")[0].detail,
            "admission_rejected:unknown // attempt 1");
  EXPECT_FALSE(r.client->is_transport_connected());
}

// Walks one client through four failures, each at a different stage of starting a session. Each
// wait is long enough for exactly one more attempt, so the number in the detail rises by one each
// time and shows that no failure resets the count.
TEST_F(MultiplayerClient, AnAllocationWithoutCredentialsOrAUsableEndpointIsRetried) {
  r.site->edit_answer = [](Json& a) { a["ticket"] = Json::object(); };
  ASSERT_EQ(r.client->allocate_and_connect(realtime_sim::LOBBY), Error::ok);
  step(10);
  ASSERT_FALSE(r.connection_states("reconnecting").empty());
  EXPECT_EQ(r.connection_states("reconnecting")[0].detail,
            "admission_missing_credentials // attempt 1");
  EXPECT_EQ(r.admission_states()[0], "rejected admission_missing_credentials");
  // The client did not contact the server with an admission that lacked a ticket.
  EXPECT_TRUE(server.of("server_admission").empty());

  r.site->edit_answer = [](Json& a) { a["server"]["endpoint"] = "tcp://127.0.0.1:7800"; };
  r.step_seconds(0.6);
  ASSERT_EQ(r.connection_states("reconnecting").size(), 2u);
  EXPECT_EQ(r.connection_states("reconnecting")[1].detail, "invalid_server_endpoint // attempt 2");

  r.site->edit_answer = nullptr;
  // The allocation succeeds again here; it is the connector that can no longer open a connection.
  r.connector->network = nullptr;  // opening a connection fails: unavailable
  r.step_seconds(1.1);
  ASSERT_EQ(r.connection_states("reconnecting").size(), 3u);
  EXPECT_EQ(
      r.connection_states("reconnecting")[2].detail,
      "enet_create_client_" + std::to_string(error_number(Error::unavailable)) + " // attempt 3");

  // A retry whose allocation cannot even start.
  r.client->update_account_token("");
  r.step_seconds(2.1);
  ASSERT_EQ(r.connection_states("reconnecting").size(), 4u);
  EXPECT_EQ(
      r.connection_states("reconnecting")[3].detail,
      "allocation_start_" + std::to_string(error_number(Error::unconfigured)) + " // attempt 4");
}

// Older means strictly lower. Of the snapshots, 9 is dropped after 10, the second 10 is kept, and
// the ones without a sequence or with a negative one are always fresh. Delta 11 then raises the
// shared mark, so the last snapshot with 10 is dropped.
TEST_F(MultiplayerClient, StatePacketsOlderThanTheNewestAreDropped) {
  admit();
  snapshot({{"state_sequence", 10}, {"n", 1}});
  snapshot({{"state_sequence", 9}, {"n", 2}});
  snapshot({{"state_sequence", 10}, {"n", 3}});
  snapshot({{"n", 4}});
  snapshot({{"state_sequence", -3}, {"n", 5}});
  delta({{"state_sequence", 9}, {"packet_sequence", 1}});
  delta({{"state_sequence", 11}, {"packet_sequence", 2}});
  snapshot({{"state_sequence", 10}, {"n", 6}});  // deltas share the counter
  std::vector<int64_t> kept;
  for (const Json& s : snapshots) kept.push_back(json_int(s, "n"));
  EXPECT_EQ(kept, (std::vector<int64_t>{1, 3, 4, 5}));
  ASSERT_EQ(deltas.size(), 1u);
  // Two counters with the same name: the client's is the state sequence, 11, while the metrics
  // hold the packet sequence of the accepted delta, 2.
  EXPECT_EQ(r.client->last_state_sequence(), 11);
  EXPECT_EQ(r.client->metrics.last_state_sequence, 2);

  // Records that are not objects are refused like any malformed packet.
  snapshot(Json::array({1, 2}));
  snapshot("text");
  delta(42);
  server.send("client_reliable_event", Json::array());
  step();
  EXPECT_EQ(snapshots.size(), 4u);
  EXPECT_EQ(deltas.size(), 1u);
  EXPECT_TRUE(events.empty());

  // A new connection forgets the last sequence.
  server.link->disconnect_peer(server.last_peer, true);
  step();
  // -1 stands for nothing seen yet, and the buffer is emptied with it, so old snapshots do not mix
  // with those of the next connection.
  EXPECT_EQ(r.client->last_state_sequence(), -1);
  EXPECT_EQ(r.client->snapshot_count(), 0u);
  // Without this the loop below would find the first admission request and stop before the client
  // had reconnected.
  server.got.clear();
  r.step_seconds(0.6);
  for (int i = 0; i < 20 && server.of("server_admission").empty(); ++i) step();
  server.send("client_admission_result", {{"ok", true}});
  step(2);
  ASSERT_TRUE(r.client->is_ready_for_gameplay());
  // Sequence 1 is far below the 11 of the last connection and would be dropped if that mark had
  // survived.
  snapshot({{"state_sequence", 1}, {"n", 7}});
  EXPECT_EQ(json_int(snapshots.back(), "n"), 7);
}

TEST_F(MultiplayerClient, TheBufferHoldsTheNewest64AndAcknowledgementsAskForReconciliation) {
  admit();
  // All 70 go out before the client runs again, so they arrive together. The oldest 6 fall out of
  // the 64 places, which leaves 7 to 70.
  for (int i = 1; i <= 70; ++i) {
    server.send("client_snapshot",
                {{"server_time_ms", i * 50}, {"state_sequence", i}, {"ack_input_sequence", i - 2}});
  }
  step(2);
  ASSERT_EQ(r.client->snapshot_count(), MP::MAX_SNAPSHOTS);
  EXPECT_EQ(json_int(r.client->snapshot_at(0), "state_sequence"), 7);
  EXPECT_EQ(json_int(r.client->snapshot_at(63), "state_sequence"), 70);
  // ack -1 asks for nothing; 0 and on do.
  ASSERT_EQ(acks.size(), 69u);
  EXPECT_EQ(acks.front(), 0);
  EXPECT_EQ(acks.back(), 68);
}

// The time looked up is the render time minus the delay. For 1150 and 100 that is 1050, halfway
// between the snapshots at 1000 and 1100, so alpha is 0.5.
TEST_F(MultiplayerClient, InterpolationPairs) {
  Json empty = r.client->interpolation_pair(1000);
  EXPECT_EQ(empty, Json({{"older", Json::object()}, {"newer", Json::object()}, {"alpha", 0.0}}));
  admit();
  snapshot({{"server_time_ms", 1000}, {"x", 1}});
  snapshot({{"server_time_ms", 1100}, {"x", 2}});
  struct Case {
    int64_t render, delay;
    int64_t older, newer;
    double alpha;
  };
  // At or after the newest snapshot, and before the oldest, the same one is returned twice with
  // alpha 0: there is no guessing ahead. Exactly on the oldest, with delay 0, still gives the
  // pair.
  const Case cases[] = {
      {1150, 100, 1000, 1100, 0.5}, {2000, 100, 1100, 1100, 0.0}, {1000, 100, 1000, 1000, 0.0},
      {1100, 0, 1100, 1100, 0.0},   {1099, 0, 1000, 1100, 0.99},  {1000, 0, 1000, 1100, 0.0},
  };
  for (const Case& c : cases) {
    Json p = r.client->interpolation_pair(c.render, c.delay);
    EXPECT_EQ(json_int(p["older"], "server_time_ms"), c.older) << c.render;
    EXPECT_EQ(json_int(p["newer"], "server_time_ms"), c.newer) << c.render;
    EXPECT_NEAR(p["alpha"].get<double>(), c.alpha, 1e-12) << c.render;
  }
  // Before the oldest: the oldest twice over, alpha 0 (not negative).
  Json early = r.client->interpolation_pair(500, 100);
  EXPECT_EQ(json_int(early["older"], "server_time_ms"), 1000);
  EXPECT_EQ(json_int(early["newer"], "server_time_ms"), 1000);
  EXPECT_EQ(early["alpha"].get<double>(), 0.0);
  // Times far apart in the integer range stay finite.
  snapshot({{"server_time_ms", INT64_MAX}});
  // The gap between the two snapshots is now close to the whole positive range of the integer;
  // alpha must still lie between 0 and 1.
  Json far = r.client->interpolation_pair(INT64_MAX / 2, 0);
  EXPECT_GE(far["alpha"].get<double>(), 0.0);
  EXPECT_LE(far["alpha"].get<double>(), 1.0);
}

// A pong counts only if its sequence belongs to a ping still remembered, and the client remembers
// a limited number of them.
TEST_F(MultiplayerClient, PingsOncePerSecondAndPongsMustMatchARecentPing) {
  admit();
  // The server is not polled while these 25 seconds run, so all 25 pings are read together
  // afterwards.
  r.step_seconds(25.0);
  server.poll();
  auto pings = server.of("server_ping");
  ASSERT_EQ(pings.size(), 25u);
  EXPECT_EQ(json_int(pings[0], "sequence"), 1);
  EXPECT_EQ(json_int(pings[24], "sequence"), 25);
  // None was answered, so the oldest were forgotten to stay within the limit: 6 to 25 remain.
  EXPECT_EQ(r.client->pings_in_flight(), MP::MAX_PINGS_IN_FLIGHT);
  EXPECT_EQ(r.client->metrics.ping_sent_packets, 25);

  server.send("client_pong", pings[2]);  // sequence 3: no longer among the newest 20
  // A pong without a sequence matches no ping.
  server.send("client_pong", {{"client_time_ms", 0}});
  step();
  EXPECT_EQ(r.client->metrics.ping_received_packets, 0);
  server.send("client_pong", pings[24]);
  server.send("client_pong", pings[24]);  // a duplicate counts once
  step();
  // The first answer removes the ping from those in flight, so its copy finds nothing to match.
  EXPECT_EQ(r.client->metrics.ping_received_packets, 1);
  EXPECT_EQ(r.client->metrics.last_sequence_received, 25);
  EXPECT_GE(r.client->metrics.ping_ms, 0.0);
  EXPECT_EQ(r.client->pings_in_flight(), MP::MAX_PINGS_IN_FLIGHT - 1);
  EXPECT_EQ(json_int(r.last_metrics, "ping_received_packets"), 1);
}

// The same limit is applied in both directions: 5000 bytes of text cannot fit into 4096, whichever
// way it goes.
TEST_F(MultiplayerClient, ThePacketLimitBoundsWhatGoesOutAndComesIn) {
  // Configuring sets missing options back, so the rig's key, protocol, address and token are
  // repeated along with the new limit.
  r.client->configure({{"game_key", realtime_sim::GAME},
                       {"protocol_version", realtime_sim::PROTOCOL},
                       {"api_base_url", realtime_sim::SITE},
                       {"account_token", "tok_player"},
                       {"max_packet_bytes", 4096}});
  admit();
  std::string big(5000, 'a');
  int64_t before = r.client->metrics.sent_packets;
  EXPECT_EQ(r.client->send_input({{"k", 1}}), 1);
  // The caller still gets a number, which leaves a gap the server sees as 1 followed by 3.
  EXPECT_EQ(r.client->send_input({{"blob", big}}), 2);  // numbered, counted, not sent
  EXPECT_EQ(r.client->send_input({{"k", 3}}), 3);
  EXPECT_EQ(r.client->metrics.sent_packets, before + 3);
  // A reliable event reports that it was not sent, whereas an input only returns its number.
  EXPECT_FALSE(r.client->send_reliable_event({{"blob", big}}));
  EXPECT_TRUE(r.client->send_reliable_event({{"type", "emote"}}));
  step(2);
  auto inputs = server.of("server_input");
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(json_int(inputs[0], "sequence"), 1);
  EXPECT_EQ(json_int(inputs[1], "sequence"), 3);
  EXPECT_EQ(json_string(inputs[1], "resume"), r.client->session_resume_token());
  EXPECT_EQ(inputs[1]["input"], Json({{"k", 3}}));
  EXPECT_TRUE(inputs[1].contains("tick"));
  ASSERT_EQ(server.of("server_reliable_event").size(), 1u);

  // Oversized records are dropped before they are counted or signalled, while the small event sent
  // after them still comes through.
  snapshot({{"blob", big}});
  delta({{"blob", big}, {"packet_sequence", 1}});
  server.send("client_reliable_event", {{"blob", big}});
  server.send("client_reliable_event", {{"type", "disconnect_notice"}, {"reason", "bye"}});
  step();
  EXPECT_TRUE(snapshots.empty());
  EXPECT_TRUE(deltas.empty());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json_string(events[0], "type"), "disconnect_notice");
  EXPECT_EQ(r.client->metrics.state_packets_received, 0);
}

// Sends records with wrong types, extreme numbers and missing fields, then checks that the client
// is still admitted and still answers properly.
TEST_F(MultiplayerClient, OddRecordsFromTheServerAreHarmless) {
  admit();
  r.step_seconds(2.0);
  server.poll();
  const Json odd[] = {Json(),
                      Json::array({1, "x"}),
                      "text",
                      -1,
                      {{"sequence", "1"}},
                      {{"sequence", 1.5e300}},
                      {{"sequence", -9223372036854775807LL}},
                      {{"state_sequence", "9"}, {"server_time_ms", "soon"}},
                      {{"state_sequence", 1e300}, {"ack_input_sequence", -1e300}},
                      {{"packet_sequence", Json::array()}, {"state_sequence", Json::object()}},
                      {{"ok", true}, {"allocation_id", 5}, {"reason", Json::object()}}};
  const char* names[] = {"client_pong", "client_snapshot", "client_delta", "client_reliable_event"};
  // 11 records under 4 names make 44 calls, so each handler meets each shape.
  for (const Json& record : odd) {
    for (const char* name : names) server.send(name, record);
  }
  // Calls the client never handles, and bytes that are no call at all.
  server.send("server_input", {{"sequence", 1}});
  // Written straight to the link, past the call layer, because calls.call() could only produce
  // well-formed calls. That also skips the flush in send(), hence the one below.
  EXPECT_EQ(server.link->send(server.last_peer, "\xc1\xff garbage", 0), Error::ok);
  EXPECT_EQ(server.link->send(server.last_peer, "", 1), Error::ok);
  server.link->flush();
  step(3);
  EXPECT_TRUE(r.client->is_ready_for_gameplay());
  EXPECT_LE(r.client->snapshot_count(), MP::MAX_SNAPSHOTS);
  // Still playing: a snapshot without a sequence is fresh whatever came before, and the next
  // ping is answered as usual.
  std::size_t before = snapshots.size();
  snapshot({{"server_time_ms", 5}});
  EXPECT_EQ(snapshots.size(), before + 1);
  Json pair = r.client->interpolation_pair(0);
  EXPECT_TRUE(pair["alpha"].is_number());
  r.step_seconds(1.0);
  server.poll();
  // The newest ping is certainly still remembered, whatever the odd pongs before it did.
  Json ping = server.of("server_ping").back();
  int64_t answered = r.client->metrics.ping_received_packets;
  server.send("client_pong", ping);
  step();
  EXPECT_EQ(r.client->metrics.ping_received_packets, answered + 1);
}

// The requests come back as signals with the record unchanged, even with no connection. The second
// half follows the counters through an admission, a lost link and a second admission.
TEST_F(MultiplayerClient, GameRequestsArePassedBackAndCorrectionsReported) {
  std::vector<Json> cloud, achievements;
  r.client->cloud_event_requested.connect([&](const Json& e) { cloud.push_back(e); });
  r.client->achievement_event_requested.connect([&](const Json& e) { achievements.push_back(e); });
  r.client->request_cloud_event({{"save", 1}});
  r.client->request_achievement_event({{"id", "first_cure"}});
  EXPECT_EQ(cloud, std::vector<Json>{Json({{"save", 1}})});
  EXPECT_EQ(achievements, std::vector<Json>{Json({{"id", "first_cure"}})});
  // The reported metrics are updated at once, with the largest error so far kept beside the count.
  r.client->record_reconciliation(2.5);
  EXPECT_EQ(json_int(r.last_metrics, "reconciliations"), 1);
  EXPECT_DOUBLE_EQ(json_number(r.last_metrics, "max_prediction_error"), 2.5);
  // The reconnect count survives the reset at admission; the rest does not.
  admit();
  EXPECT_EQ(r.client->metrics.reconciliations, 0);
  // One reconnect is recorded by hand and the lost link adds another, which makes 2. The second
  // admission resets the other counters but must keep this one.
  r.client->metrics.record_reconnect();
  server.link->disconnect_peer(server.last_peer, true);
  step();
  EXPECT_EQ(r.client->metrics.reconnects, 2);
  r.step_seconds(0.6);
  // The first request is still in the list, so this waits for a second one.
  for (int i = 0; i < 20 && server.of("server_admission").size() < 2; ++i) step();
  server.send("client_admission_result", {{"ok", true}});
  step(2);
  ASSERT_TRUE(r.client->is_ready_for_gameplay());
  EXPECT_EQ(r.client->metrics.reconnects, 2);
}

}  // namespace
