// The sample realtime server in the tree, over real ENet, with two players of one lobby admitted
// by real tickets: inputs steer their dots, snapshots and deltas come at the configured rates.
#include "platform/core/json_full.h"

#include "platform/net/plain_codec.h"
#include "realtime_server_rig.h"
#include "sample_arena.h"
#include "sample_gateway_players.h"
#include "sample_server.h"
#include "sdk/quova_websocket_gateway.h"

namespace devsite_test {
namespace {

using Client = realtime_test::TestClient;

// The inherited `server` pointer ties these helpers to the rig. start_sample sets it, and
// connect_player, through pending_count, reads it to see a new link arrive. Until it is set
// pending_count gives 0, so a player connected before start_sample would wait until the timeout.
class RealtimeSample : public RealtimeServerRig {
 protected:
  // The rates go into the JSON options, which are laid over the rig's usual ones, while the ports
  // and bind address go into the sample's own Options. A test that wants browser players passes a
  // gateway port; the others leave it at 0.
  RealtimeSampleServer* start_sample(int tick_rate, int snapshot_rate, int gateway_port = 0) {
    Json options = server_options();
    options["tick_rate"] = tick_rate;
    options["snapshot_rate"] = snapshot_rate;
    RealtimeSampleServer::Options o;
    o.server = std::make_shared<const Json>(options);
    o.port = udp_port;
    o.bind_address = "127.0.0.1";
    o.exit_on_start_failure = false;
    o.gateway_port = gateway_port;
    // The tree takes ownership of the node, so the returned pointer is good only until TearDown
    // resets the harness. The cast is exact because the child added is of that very type.
    auto* sample = static_cast<RealtimeSampleServer*>(
        harness->tree.root()->add_child(std::make_unique<RealtimeSampleServer>(o)));
    EXPECT_EQ(sample->start_result(), Error::ok);
    server = sample->server();
    // The site must have heard from the server before a test allocates, or the allocation would
    // not name it. That is why two_seats comes after start_sample in the tests.
    EXPECT_TRUE(pump([&] { return server->heartbeat_succeeded_once(); }));
    return sample;
  }

  // Host and guest of one lobby, each with its own allocation.
  std::pair<Json, Json> two_seats() {
    Player host = link_account("hana", "Hana");
    Player guest = link_account("gus", "Gus");
    Answer made = post("/api/games/rooms/create",
                       {{"visibility", "code"},
                        {"max_players", 4},
                        {"game_key", GAME},
                        {"protocol_version", PROTOCOL}},
                       host.token);
    Json lobby = json_object(made.body, "lobby");
    post("/api/games/rooms/join",
         {{"room_code", lobby["room_code"]}, {"game_key", GAME}, {"protocol_version", PROTOCOL}},
         guest.token);
    // Only the body is kept and no status is checked here. A refused allocation shows up later,
    // when admit fails with it.
    auto allocate = [&](const Player& p) {
      return post("/api/games/realtime/allocate",
                  {{"game_key", GAME},
                   {"protocol_version", PROTOCOL},
                   {"lobby_id", lobby["lobby_id"]}},
                  p.token)
          .body;
    };
    // A braced list is evaluated left to right, so the host's allocation is made before the
    // guest's.
    return {allocate(host), allocate(guest)};
  }

  // The client must already be connected. The ASSERTs leave only this helper, not the calling
  // test, so a failed admission is reported here and the test then carries on.
  void admit(Client& c, const Json& allocation) {
    ASSERT_EQ(
        c.call("server_admission", realtime_test::admission_request(allocation, GAME, PROTOCOL)),
        Error::ok);
    ASSERT_TRUE(pump([&] { return c.count("client_admission_result") > 0; }));
    ASSERT_TRUE(json_bool(c.last("client_admission_result"), "ok"))
        << json_text(c.last("client_admission_result"));
  }

  // Runs frames of 1/60 s, letting real packets arrive between them.
  void run_frames(int frames) {
    // Game time moves only in step, by 1/60 s a frame. The pump that follows adds 2 ms of real
    // time but steps by zero, so however slow the machine is, 30 frames are exactly half a second
    // to the server.
    for (int i = 0; i < frames; ++i) {
      harness->step(1.0 / 60.0);
      pump([] { return false; }, 2);
    }
    settle(10);
  }

  // An absent peer gives an empty record rather than a failure, so callers notice it through the
  // value they then read.
  static Json dot_of(const Json& state, int peer) {
    for (const Json& d : json_array(state, "players")) {
      if (json_int(d, "peer") == peer) return d;
    }
    return Json::object();
  }
};

TEST_F(RealtimeSample, InputsSteerTheArenaAndStateComesAtTheRates) {
  // 60 ticks over 20 snapshots makes every third tick a snapshot and the two between them deltas.
  RealtimeSampleServer* sample = start_sample(60, 20);
  auto [host_allocation, guest_allocation] = two_seats();
  Client& host = connect_player();
  Client& guest = connect_player();
  admit(host, host_allocation);
  admit(guest, guest_allocation);
  ASSERT_EQ(sample->arenas().size(), 1u);
  std::vector<int> peers = server->admitted_peer_ids();
  ASSERT_EQ(peers.size(), 2u);
  // The order of the admitted peers is not relied on: the host's peer is the one whose claims
  // carry the account id from its own admission result.
  int host_peer = json_int(host.last("client_admission_result"), "account_id") ==
                          json_int(server->claims_of(peers[0]), "account_id")
                      ? peers[0]
                      : peers[1];
  // The guest hears of its own arrival.
  ASSERT_TRUE(pump([&] { return guest.count("client_reliable_event") >= 1; }));
  EXPECT_EQ(json_string(guest.last("client_reliable_event"), "type"), "joined");

  // Both logs start empty here, after the "joined" event was waited for. Otherwise that event and
  // earlier state packets would be mixed into the exact counts below.
  host.received.clear();
  guest.received.clear();
  // Full stick to the right from the host, for 30 ticks.
  ASSERT_EQ(host.call("server_input", {{"sequence", 1}, {"tick", 1}, {"input", {{"x", 5}}}}),
            Error::ok);
  // The input has to be at the server before the first tick. Each tick without it would leave the
  // dot 30 / 60 = 0.5 units short, far beyond the 0.02 allowed below.
  settle(10);
  run_frames(30);

  // 30 ticks at 60 Hz with a snapshot every third: 10 snapshots, 20 deltas (the deltas are
  // unreliable, so on a loopback link all arrive, but only the snapshots are counted exactly).
  ASSERT_TRUE(pump([&] {
    return guest.count("client_snapshot") >= 10 && host.count("client_snapshot") >= 10 &&
           guest.count("client_delta") >= 15;
  }));
  // The wait above ends as soon as there are enough packets. This extra time lets a surplus one
  // arrive, so that an eleventh snapshot would fail the exact count.
  settle(10);
  EXPECT_EQ(guest.count("client_snapshot"), 10u);
  EXPECT_GE(guest.count("client_delta"), 15u);
  EXPECT_LE(guest.count("client_delta"), 20u);
  Json last = host.last("client_snapshot");
  // The acknowledgement is per recipient: the host gets back its own sequence 1, while the guest,
  // having sent no input, gets 0 in its snapshot.
  EXPECT_EQ(json_int(last, "ack_input_sequence"), 1);
  EXPECT_EQ(json_int(guest.last("client_snapshot"), "ack_input_sequence"), 0);
  // Clamped to full speed: 30 units a second for half a second, from the spawn point.
  sample_arena::Dot start =
      sample_arena::spawn(json_int(server->claims_of(host_peer), "account_id"));
  // The spawn point depends on the account id, so the dot may start less than 15 units from the
  // right edge. The minimum covers that case, where it stops at SIZE.
  double expected_x = std::min(sample_arena::SIZE, start.x + 15.0);
  EXPECT_NEAR(json_number(dot_of(last, host_peer), "x"), expected_x, 0.02);
  // The input had no y, so the dot must not have drifted off its starting height.
  EXPECT_NEAR(json_number(dot_of(last, host_peer), "y"), start.y, 0.02);

  // Every state packet is newer than the one before; deltas are numbered one after another.
  int64_t state = -1;
  // Starting at 0 requires the first delta to be numbered 1 or more, while `state` starts at -1 so
  // that a state numbered 0 would still pass. Gaps are allowed in both, since a delta may be lost.
  int64_t packet = 0;
  for (const auto& call : guest.received) {
    if (call.name != "client_snapshot" && call.name != "client_delta") continue;
    EXPECT_GT(json_int(call.record, "state_sequence"), state);
    state = json_int(call.record, "state_sequence");
    if (call.name == "client_delta") {
      EXPECT_GT(json_int(call.record, "packet_sequence"), packet);
      packet = json_int(call.record, "packet_sequence");
    }
  }
  // A delta names only the dots that moved: the host's.
  Json d = guest.last("client_delta");
  ASSERT_EQ(json_array(d, "moved").size(), 1u) << json_text(d);
  EXPECT_EQ(json_int(json_array(d, "moved")[0], "peer"), host_peer);

  // An old input changes nothing; an emote reaches both, named by the server.
  ASSERT_EQ(host.call("server_input", {{"sequence", 1}, {"input", {{"x", -1}}}}), Error::ok);
  // The peer 99 is a false sender put in by the client. The emote received below must carry
  // host_peer instead.
  ASSERT_EQ(host.call("server_reliable_event", {{"type", "emote"}, {"name", "wave"}, {"peer", 99}}),
            Error::ok);
  // The call itself returns ok, as that tells only of the sending. That the server does not pass
  // this name on is seen from the guest's event count.
  ASSERT_EQ(host.call("server_reliable_event", {{"type", "emote"}, {"name", "<script>"}}),
            Error::ok);
  // A second emote at once is one too many for the lobby.
  ASSERT_EQ(host.call("server_reliable_event", {{"type", "emote"}, {"name", "cheer"}}), Error::ok);
  settle(10);
  // Three more ticks bring one more snapshot, the eleventh since the logs were cleared.
  run_frames(3);
  ASSERT_TRUE(pump([&] { return host.count("client_snapshot") >= 11; }));
  EXPECT_EQ(json_int(host.last("client_snapshot"), "ack_input_sequence"), 1);
  // Had the repeated sequence 1 been taken, its x of -1 would have pulled the dot left by 3 * 0.5
  // = 1.5 units. Standing still at the edge is fine, hence not less rather than greater.
  EXPECT_GE(json_number(dot_of(host.last("client_snapshot"), host_peer), "x"), expected_x);
  ASSERT_TRUE(pump([&] { return guest.count("client_reliable_event") >= 1; }));
  // Time for the two unwanted emotes to arrive, if the server had let them through, before the
  // count is taken.
  settle(10);
  Json emote = guest.last("client_reliable_event");
  // The whole record is compared, so a field added or copied over from the client would fail too.
  EXPECT_EQ(emote, Json({{"type", "emote"}, {"peer", host_peer}, {"name", "wave"}}));
  EXPECT_EQ(guest.count("client_reliable_event"), 1u);

  // The host leaves: the guest hears it and plays on alone.
  host.link().disconnect_peer(SERVER_PEER_ID);
  // The count is the emote and then the departure; the log was not cleared between them.
  ASSERT_TRUE(pump([&] { return guest.count("client_reliable_event") == 2; }));
  EXPECT_EQ(guest.last("client_reliable_event"), Json({{"type", "left"}, {"peer", host_peer}}));
  // Taken once the departure is known, so the snapshot looked at below is one made without the
  // host.
  std::size_t before = guest.count("client_snapshot");
  run_frames(3);
  ASSERT_TRUE(pump([&] { return guest.count("client_snapshot") > before; }));
  EXPECT_EQ(json_array(guest.last("client_snapshot"), "players").size(), 1u);
}

TEST_F(RealtimeSample, ASnapshotEveryTickWhenTheRatesAreEqual) {
  start_sample(30, 30);
  // The guest's seat is made but never used: one connected player is enough to count packets.
  auto [host_allocation, guest_allocation] = two_seats();
  (void)guest_allocation;
  Client& host = connect_player();
  admit(host, host_allocation);
  host.received.clear();
  run_frames(20);  // 1/3 s: 10 ticks at 30 Hz
  ASSERT_TRUE(pump([&] { return host.count("client_snapshot") >= 10; }));
  settle(10);
  // With 30 / 30 = 1 tick per snapshot there is no tick left over for a delta. Waiting adds no
  // ticks, since pump steps by zero, so the count stays at 10.
  EXPECT_EQ(host.count("client_snapshot"), 10u);
  EXPECT_EQ(host.count("client_delta"), 0u);
}

// A browser's end through the loopback gateway: one record per message, named by its "type".
struct GatewayClient {
  // Takes over the link. The rig does not know this client, so its pump never polls it; the test
  // must do so itself.
  explicit GatewayClient(std::unique_ptr<PacketTransport> l) : link(std::move(l)) {}
  std::unique_ptr<PacketTransport> link;
  std::vector<Json> received;
  bool closed = false;

  // Takes everything that has arrived, in order. A packet that does not decode is dropped and
  // leaves no trace in `received`.
  void poll() {
    link->poll();
    while (auto packet = link->take_packet()) {
      if (auto record = decode_plain(packet->data)) received.push_back(*record);
    }
  }
  // Wraps the value in an envelope, such as type "input" with the record under "packet". The key
  // differs by type, so callers name it. The flush sends the message at once instead of leaving it
  // for a later poll.
  void send(const std::string& type, const std::string& key, const Json& value) {
    Json message = {{"type", type}, {key, value}};
    EXPECT_EQ(link->send(SERVER_PEER_ID, encode_plain(message)), Error::ok);
    link->flush();
  }
  // Returns copies of the whole envelopes in order of arrival. Callers still have to take out the
  // "payload".
  std::vector<Json> of(const std::string& type) const {
    std::vector<Json> out;
    for (const Json& r : received) {
      if (json_string(r, "type") == type) out.push_back(r);
    }
    return out;
  }
};

TEST_F(RealtimeSample, GatewayPlayersShareTheArenaWithEnetPlayers) {
  // A stream port, because WebSocket runs over TCP, unlike the rig's datagram port for ENet.
  int ws_port = free_port(SOCK_STREAM);
  start_sample(60, 20, ws_port);
  auto [host_allocation, guest_allocation] = two_seats();
  Client& host = connect_player();
  admit(host, host_allocation);

  Endpoint to;
  to.kind = TransportKind::websocket;
  to.url = "ws://127.0.0.1:" + std::to_string(ws_port) + "/";
  to.subprotocol = std::string(QuovaWebSocketGateway::DEFAULT_SUBPROTOCOL);
  auto link = connector->connect(to);
  ASSERT_TRUE(link.ok());
  GatewayClient browser(std::move(link).value());
  // The rig's pump with the browser polled before each check. Any wait for something the browser
  // receives has to go through this one.
  auto pump_all = [&](const std::function<bool()>& done, int max_ms = 15000) {
    return pump(
        [&] {
          browser.poll();
          return done();
        },
        max_ms);
  };
  ASSERT_TRUE(pump_all([&] { return browser.link->status() == LinkStatus::connected; }));
  // An input before admission is dropped: had it counted, the later sequence 2 would not.
  browser.send("input", "packet", {{"sequence", 7}, {"input", {{"y", -1}}}});
  browser.send("admission", "payload",
               realtime_test::admission_request(guest_allocation, GAME, PROTOCOL));
  ASSERT_TRUE(pump_all([&] { return !browser.of("admission_result").empty(); }));
  Json result = json_object(browser.of("admission_result")[0], "payload");
  ASSERT_TRUE(json_bool(result, "ok")) << json_text(result);
  EXPECT_EQ(json_string(result, "server_id"), SERVER_ID);
  // The server node is a child of the sample, so its parent is the node start_sample returned.
  RealtimeSampleServer* sample = static_cast<RealtimeSampleServer*>(server->parent());
  ASSERT_EQ(sample->gateway_players()->admitted_count(), 1);
  // The heartbeat counts it with the ENet players.
  EXPECT_TRUE(
      pump_all([&] { return json_int(server->heartbeat_body(), "current_sessions") == 2; }));

  // Its inputs move its dot; both ends see both players in the snapshots.
  browser.send("input", "packet", {{"sequence", 2}, {"input", {{"y", 1}}}});
  // The ping is sent after the input on the same ordered connection, so its pong shows that the
  // input has reached the server before any tick is run.
  browser.send("ping", "payload", {{"sequence", 5}, {"client_time_ms", 77}});
  browser.send("reliable_event", "event", {{"type", "emote"}, {"name", "cheer"}});
  ASSERT_TRUE(pump_all([&] { return !browser.of("pong").empty(); }));
  settle(10);
  browser.received.clear();
  host.received.clear();
  // Written out instead of calling run_frames, so that the browser is polled between frames. Six
  // ticks at 60 Hz give two snapshots and 6 * 0.5 = 3 units of travel.
  for (int i = 0; i < 6; ++i) {
    harness->step(1.0 / 60.0);
    pump_all([] { return false; }, 4);
  }
  ASSERT_TRUE(pump_all([&] { return browser.of("snapshot").size() == 2; }));
  Json seen = json_object(browser.of("snapshot").back(), "payload");
  EXPECT_EQ(json_array(seen, "players").size(), 2u);
  // Acknowledging 2 shows that the early sequence 7 was not remembered; after a 7, a 2 would have
  // been too old to take.
  EXPECT_EQ(json_int(seen, "ack_input_sequence"), 2);
  EXPECT_FALSE(browser.of("delta").empty());
  ASSERT_TRUE(pump([&] { return host.count("client_snapshot") == 2; }));
  EXPECT_EQ(json_array(host.last("client_snapshot"), "players").size(), 2u);
  int browser_key = 0;
  for (const Json& d : json_array(seen, "players")) {
    // Gateway players appear with negative peer numbers and so cannot clash with ENet peers. If
    // none is found the key stays 0 and the ASSERT below stops the test.
    if (json_int(d, "peer") < 0) browser_key = static_cast<int>(json_int(d, "peer"));
  }
  ASSERT_LT(browser_key, 0);
  sample_arena::Dot spawned = sample_arena::spawn(json_int(result, "account_id"));
  // Three units up from the spawn point, or the arena's edge if that is nearer.
  EXPECT_NEAR(json_number(dot_of(seen, browser_key), "y"), std::min(100.0, spawned.y + 3.0), 0.02);

  // A second admission takes its place away; the ENet player hears it leave.
  browser.send("admission", "payload",
               realtime_test::admission_request(guest_allocation, GAME, PROTOCOL));
  // The first result was cleared away with the rest of the log, so the single one here is the
  // answer to the second request.
  ASSERT_TRUE(pump_all([&] { return browser.of("admission_result").size() == 1; }));
  EXPECT_EQ(json_string(json_object(browser.of("admission_result")[0], "payload"), "reason"),
            "duplicate_admission");
  ASSERT_TRUE(
      pump([&] { return json_string(host.last("client_reliable_event"), "type") == "left"; }));
  // The repeat is not merely refused: the player already admitted is removed as well.
  EXPECT_EQ(sample->gateway_players()->admitted_count(), 0);
}

TEST(SampleArena, InputsAreCheckedAndClamped) {
  // One dot goes through all the cases, so each is judged against the state the earlier ones left.
  // Reordering them changes the expected results.
  sample_arena::Dot dot = sample_arena::spawn(3);
  struct Case {
    const char* what;
    Json packet;
    bool taken;
    double stick_x;
  };
  // The first case sets the last sequence to 2. The four after it are refused and leave the stick
  // at 0.5. From "too far" on the sequences rise again, and a newer packet is taken even if its
  // input is unusable, which sets the stick to 0.
  const std::vector<Case> cases = {
      {"a plain input", {{"sequence", 2}, {"input", {{"x", 0.5}}}}, true, 0.5},
      {"the same sequence again", {{"sequence", 2}, {"input", {{"x", 1}}}}, false, 0.5},
      {"an older one", {{"sequence", 1}, {"input", {{"x", 1}}}}, false, 0.5},
      {"no sequence", {{"input", {{"x", 1}}}}, false, 0.5},
      {"a text sequence", {{"sequence", "9"}, {"input", {{"x", 1}}}}, false, 0.5},
      {"too far", {{"sequence", 3}, {"input", {{"x", -40}}}}, true, -1.0},
      {"not numbers", {{"sequence", 4}, {"input", {{"x", "left"}}}}, true, 0.0},
      {"input not a record", {{"sequence", 5}, {"input", 7}}, true, 0.0},
      {"not a record at all", Json::array({1, 2}), false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sample_arena::take_input(dot, c.packet), c.taken);
    EXPECT_DOUBLE_EQ(dot.stick_x, c.stick_x);
  }
  sample_arena::Arena arena;
  dot.stick_x = 1.0;
  // One second at full stick would carry the dot 30 units, but only 0.1 is left before the edge,
  // so the step has to stop it exactly at SIZE.
  dot.x = sample_arena::SIZE - 0.1;
  arena.dots[2] = dot;
  sample_arena::step(arena, 1.0);
  EXPECT_DOUBLE_EQ(arena.dots[2].x, sample_arena::SIZE);
}

}  // namespace
}  // namespace devsite_test
