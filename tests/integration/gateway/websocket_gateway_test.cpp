// The gateway in a tree over real WebSockets on 127.0.0.1, spoken to by the platform's client.
// The standard client of another maker is in standard_gateway_client.py.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/tree_harness.h"
#include "platform/core/tree_services.h"
#include "platform/net/connector.h"
#include "platform/net/plain_codec.h"
#include "platform/net/websocket.h"
#include "sdk/quova_websocket_gateway.h"
#include "tests/support/free_port.h"

namespace {

using test_support::free_port;

using Gateway = QuovaWebSocketGateway;

// Builds services in which only the connector is set here; the other members keep their default
// values.
TreeServices with_connector(const Clock& clock) {
  TreeServices services;
  services.connector = make_platform_connector(clock);
  return services;
}

// One signal from the gateway, kept in the order of arrival. The value stays null for "opened" and
// "closed", which carry only a peer id.
struct Event {
  std::string name;
  int peer = 0;
  Json value;
};

class GatewayTest : public ::testing::Test {
 protected:
  // Every recorder is connected before a test can start the gateway, so no early signal is missed.
  // The gateway is left stopped, because some tests configure it or check its refusals first.
  void SetUp() override {
    gateway = harness.tree.root()->emplace_child<Gateway>();
    gateway->peer_opened.connect([this](int p) { events.push_back({"opened", p, Json()}); });
    gateway->peer_closed.connect([this](int p) { events.push_back({"closed", p, Json()}); });
    // Makes one handler for each message kind. The name is captured as a pointer, which is sound
    // because the callers below pass string literals.
    auto record = [this](const char* name) {
      return [this, name](int p, const Json& v) { events.push_back({name, p, v}); };
    };
    gateway->admission_requested.connect(record("admission"));
    gateway->input_received.connect(record("input"));
    gateway->reliable_event_received.connect(record("reliable_event"));
    gateway->ping_received.connect(record("ping"));
  }

  // The options go in before the port is opened. The assertion returns from this helper only, so a
  // test that calls it goes on after a failure, though it is marked as failed.
  void start(const Json& options = Json::object()) {
    gateway->configure(options);
    port = free_port(SOCK_STREAM);
    ASSERT_EQ(gateway->start(port), Error::ok);
  }

  // Overwrites the url and subprotocol of the given options; the other fields pass through. The
  // result is owned by clients, and since that vector holds pointers, it stays valid while more
  // clients are added. The handshake is not finished on return: pump until the state changes.
  WebSocketClient* connect(const std::string& protocol = "vantrel-game-v1",
                           WebSocketClientOptions options = {}) {
    options.url = "ws://127.0.0.1:" + std::to_string(port) + "/";
    options.subprotocol = protocol;
    auto made = WebSocketClient::connect(net_clock, options);
    EXPECT_TRUE(made.ok());
    if (!made.ok()) return nullptr;
    clients.push_back(std::move(made).value());
    return clients.back().get();
  }

  // Real sockets need real time to move; the tree's clock stays where it is.
  bool pump(const std::function<bool()>& done) {
    // Each of the 5000 rounds sleeps at least 1 ms, so a condition that never holds fails after
    // five seconds or more. Each round runs exactly one frame of the tree before done is asked,
    // which the flood test relies on to count messages per frame.
    for (int i = 0; i < 5000; ++i) {
      harness.step(0.0);
      // All clients are polled, not just the one being tested, so that the idle ones can also
      // finish handshakes and notice closes.
      for (auto& c : clients) c->poll();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  // Connects a client and waits until both ends see the connection; the gateway's peer id.
  int open_peer(WebSocketClient*& client, const WebSocketClientOptions& options = {}) {
    client = connect("vantrel-game-v1", options);
    // The count is taken before the first pump. No frame has run since connect, so the new peer
    // cannot be in it yet, and exactly one more "opened" must follow.
    std::size_t before = opened().size();
    EXPECT_TRUE(pump(
        [&] { return client->state() == WebSocketState::open && opened().size() == before + 1; }));
    return opened().empty() ? 0 : opened().back();
  }

  std::vector<int> opened() const { return peers_of("opened"); }
  std::vector<int> closed() const { return peers_of("closed"); }
  std::vector<int> peers_of(const std::string& name) const {
    std::vector<int> ids;
    for (const Event& e : events) {
      if (e.name == name) ids.push_back(e.peer);
    }
    return ids;
  }
  // What is left after the connection events are dropped, in order of arrival, so that tests can
  // compare it by index with what was sent.
  std::vector<Event> messages() const {
    std::vector<Event> found;
    for (const Event& e : events) {
      if (e.name != "opened" && e.name != "closed") found.push_back(e);
    }
    return found;
  }

  void send(WebSocketClient* client, const Json& record) {
    // An ok here means that the client took the message into its queue. It moves only when the
    // test pumps.
    ASSERT_EQ(client->send(SERVER_PEER_ID, encode_plain(record)), Error::ok);
  }
  Json receive(WebSocketClient* client) {
    // Takes the oldest unread packet. When nothing arrives the result is null, and when the bytes
    // do not decode it is the text "undecodable", so a comparison with an expected record fails in
    // both cases.
    EXPECT_TRUE(pump([&] { return client->available_packets() > 0; }));
    auto packet = client->take_packet();
    if (!packet) return Json();
    return decode_plain(packet->data).value_or(Json("undecodable"));
  }
  // Sends a ping and waits for the gateway to hear it: everything sent before has been read.
  void ping_through(WebSocketClient* client, int peer, int seq) {
    // This works because one connection delivers in order. The ping must be the very last message
    // recorded, so no other peer may be sending at the same time.
    send(client, {{"type", "ping"}, {"payload", {{"seq", seq}}}});
    ASSERT_TRUE(pump([&] {
      auto m = messages();
      return !m.empty() && m.back().name == "ping" && m.back().peer == peer &&
             json_int(m.back().value, "seq") == seq;
    }));
  }

  // Sends a ping and waits for the gateway to hear it; the peer it came from, 0 when unheard.
  int heard_from(WebSocketClient* client, int seq) {
    // The search covers all recorded events, so seq must not have been used by an earlier ping
    // still in the list; otherwise the old one would match at once.
    send(client, {{"type", "ping"}, {"payload", {{"seq", seq}}}});
    int from = 0;
    EXPECT_TRUE(pump([&] {
      for (const Event& e : events) {
        if (e.name == "ping" && json_int(e.value, "seq") == seq) from = e.peer;
      }
      return from != 0;
    })) << seq;
    return from;
  }
  // The gateway answers that peer, and the client hears the answer.
  void expect_answered(WebSocketClient* client, int peer, int seq) {
    EXPECT_TRUE(gateway->send_pong(peer, {{"seq", seq}})) << peer;
    // The client must have no unread packets before this call, because receive takes the oldest
    // one and expects it to be the pong.
    EXPECT_EQ(receive(client), (Json{{"type", "pong"}, {"payload", {{"seq", seq}}}})) << peer;
  }

  // Declared before harness, whose services are built from it. Members are destroyed in reverse,
  // so the clock also outlives the harness and the clients.
  ManualClock net_clock;
  TreeHarness harness{Features{}, with_connector(net_clock)};
  Gateway* gateway = nullptr;
  int port = 0;
  std::vector<std::unique_ptr<WebSocketClient>> clients;
  std::vector<Event> events;
};

TEST_F(GatewayTest, OptionsAreFilteredAndClamped) {
  EXPECT_EQ(gateway->subprotocol(), "vantrel-game-v1");
  EXPECT_EQ(gateway->max_packet_bytes(), Gateway::DEFAULT_MAX_PACKET_BYTES);
  struct Case {
    Json options;
    std::string subprotocol;
    int64_t max_bytes;
  };
  // The cases run in order on one gateway, and a missing or unusable option keeps the value before
  // it. So 10 is raised to 4096, 1e12 is cut to 262144, 9000.7 loses its fraction, and "big"
  // leaves the 9000 in place. In the name, the spaces, the colon and the exclamation mark are
  // dropped, and 85 letters are cut to 80.
  const std::vector<Case> cases = {
      {{{"max_packet_bytes", 10}}, "vantrel-game-v1", 4096},
      {{{"max_packet_bytes", 1e12}}, "vantrel-game-v1", 262144},
      {{{"max_packet_bytes", 9000.7}}, "vantrel-game-v1", 9000},
      {{{"max_packet_bytes", "big"}}, "vantrel-game-v1", 9000},
      {{{"subprotocol", "Other Game:v2!"}}, "OtherGamev2", 9000},
      {Json::object(), "OtherGamev2", 9000},
      {{{"subprotocol", std::string(85, 'q')}}, std::string(80, 'q'), 9000},
  };
  for (const Case& c : cases) {
    gateway->configure(c.options);
    EXPECT_EQ(gateway->subprotocol(), c.subprotocol) << c.options.dump();
    EXPECT_EQ(gateway->max_packet_bytes(), c.max_bytes) << c.options.dump();
  }
}

TEST_F(GatewayTest, StartRefusesBadPortsAndAnEmptySubprotocol) {
  // The values lie just outside the valid range of 1 to 65535, at both ends, plus a negative one.
  for (int bad : {0, -1, 65536}) {
    EXPECT_EQ(gateway->start(bad), Error::invalid_parameter) << bad;
    EXPECT_FALSE(gateway->is_started());
  }
  // Every character of this name is filtered out, which leaves it empty. The start must then fail
  // even though the port is free.
  gateway->configure({{"subprotocol", " ,;: "}});
  EXPECT_EQ(gateway->subprotocol(), "");
  EXPECT_EQ(gateway->start(free_port(SOCK_STREAM)), Error::invalid_parameter);
  EXPECT_FALSE(gateway->is_started());

  // A port already taken: the listener's own failure, and the gateway stays stopped.
  gateway->configure({{"subprotocol", "vantrel-game-v1"}});
  port = free_port(SOCK_STREAM);
  ASSERT_EQ(gateway->start(port), Error::ok);
  auto* second = harness.tree.root()->emplace_child<Gateway>("Second");
  Error taken = second->start(port);
  EXPECT_NE(taken, Error::ok);
  // Tells a failure to listen from a refused argument: the port number itself is valid, so
  // invalid_parameter would be the wrong answer.
  EXPECT_NE(taken, Error::invalid_parameter);
  EXPECT_FALSE(second->is_started());
  EXPECT_TRUE(gateway->is_started());
}

TEST_F(GatewayTest, EveryKindTravelsBothWays) {
  start();
  WebSocketClient* client = nullptr;
  int peer = open_peer(client);
  ASSERT_GT(peer, 0);
  EXPECT_TRUE(gateway->has_peer(peer));
  EXPECT_EQ(gateway->peer_ids(), std::vector<int>{peer});

  Json ticket = {{"ticket", "tkt-1"}, {"allocation_id", "al-1"}, {"nested", {{"a", {1, 2.5}}}}};
  Json input = {{"seq", 3}, {"move", {-1, 0}}, {"fire", true}};
  Json event = {{"name", "chat"}, {"text", "héllo"}};
  // The key that holds the content depends on the kind: "packet" for input, "event" for
  // reliable_event and "payload" for the others. The same holds for the records the gateway sends
  // below.
  send(client, {{"type", "admission"}, {"payload", ticket}});
  send(client, {{"type", "input"}, {"packet", input}});
  send(client, {{"type", "reliable_event"}, {"event", event}});
  // The number does not fit in 32 bits, so a narrowing anywhere on the way would show.
  send(client, {{"type", "ping"}, {"payload", {{"sent_ms", 123456789012LL}}}});
  ASSERT_TRUE(pump([&] { return messages().size() == 4; }));
  std::vector<Event> got = messages();
  EXPECT_EQ(got[0].name, "admission");
  EXPECT_EQ(got[0].value, ticket);
  EXPECT_EQ(got[1].name, "input");
  EXPECT_EQ(got[1].value, input);
  EXPECT_EQ(got[2].name, "reliable_event");
  EXPECT_EQ(got[2].value, event);
  EXPECT_EQ(got[3].name, "ping");
  EXPECT_EQ(json_int(got[3].value, "sent_ms"), 123456789012LL);
  for (const Event& e : got) EXPECT_EQ(e.peer, peer);

  Json result = {{"ok", true}, {"player_id", 7}};
  Json snapshot = {{"tick", 60}, {"players", Json::array({{{"id", 7}, {"x", 1.25}}})}};
  Json delta = {{"tick", 61}, {"base", 60}};
  Json pong = {{"sent_ms", 5}, {"server_ms", 9}};
  EXPECT_TRUE(gateway->send_admission_result(peer, result));
  EXPECT_TRUE(gateway->send_snapshot(peer, snapshot));
  EXPECT_TRUE(gateway->send_delta(peer, delta));
  EXPECT_TRUE(gateway->send_reliable_event(peer, event));
  EXPECT_TRUE(gateway->send_pong(peer, pong));
  // The answers are read in the order they were sent, so this checks the order as well as the
  // contents.
  EXPECT_EQ(receive(client), (Json{{"type", "admission_result"}, {"payload", result}}));
  EXPECT_EQ(receive(client), (Json{{"type", "snapshot"}, {"payload", snapshot}}));
  EXPECT_EQ(receive(client), (Json{{"type", "delta"}, {"payload", delta}}));
  EXPECT_EQ(receive(client), (Json{{"type", "reliable_event"}, {"event", event}}));
  EXPECT_EQ(receive(client), (Json{{"type", "pong"}, {"payload", pong}}));
}

TEST_F(GatewayTest, UnknownKindsAndWrongInnerValuesAreIgnored) {
  start();
  WebSocketClient* client = nullptr;
  int peer = open_peer(client);
  // A snapshot is a kind the gateway sends but does not take. The next two have an unknown type
  // and no type at all, and the two after them carry a list and a text where an object is needed.
  send(client, {{"type", "snapshot"}, {"payload", Json::object()}});
  send(client, {{"type", "teleport"}});
  send(client, {{"kind", "ping"}});
  send(client, {{"type", "admission"}, {"payload", Json::array({1, 2})}});
  send(client, {{"type", "input"}, {"packet", "left"}});
  // A missing payload is treated differently from a wrong one: the admission is reported, with an
  // empty object as its value. It and the ping that follows are the two messages expected below.
  send(client, {{"type", "admission"}});
  ping_through(client, peer, 1);
  std::vector<Event> got = messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "admission");
  EXPECT_EQ(got[0].value, Json::object());
  EXPECT_TRUE(gateway->has_peer(peer));
  EXPECT_TRUE(closed().empty());
}

TEST_F(GatewayTest, BrokenMessagesCloseOnlyTheirSender) {
  start({{"max_packet_bytes", 4096}});
  WebSocketClient* steady = nullptr;
  int steady_peer = open_peer(steady);
  // The padding of 4100 alone is past the limit of 4096. The other message has 4000, which leaves
  // 96 bytes for the type, the keys and the encoding around it.
  Json over = {{"type", "ping"}, {"payload", {{"pad", std::string(4100, 'x')}}}};
  Json just_fits = {{"type", "ping"}, {"payload", {{"pad", std::string(4000, 'x')}}}};
  // The list and the text are well encoded but are not records. The truncated one ends inside its
  // padding, and the JSON text is not in the encoding the gateway reads.
  const std::vector<std::pair<std::string, std::string>> breaking = {
      {"oversized", encode_plain(over)},
      {"empty", ""},
      {"a list", encode_plain(Json::array({"type", "ping"}))},
      {"a text", encode_plain("ping")},
      {"truncated", encode_plain(just_fits).substr(0, 100)},
      {"JSON text", R"({"type":"ping"})"},
  };
  for (const auto& [what, bytes] : breaking) {
    WebSocketClient* client = nullptr;
    int peer = open_peer(client);
    ASSERT_GT(peer, 0) << what;
    ASSERT_EQ(client->send(SERVER_PEER_ID, bytes), Error::ok) << what;
    // Sent after the breaking one: never heard.
    send(client, {{"type", "ping"}, {"payload", {{"after", what}}}});
    // Waits for both ends: the client must see the close, and the gateway must report it for this
    // very peer. Each round closes one peer, so it is the last in the list.
    ASSERT_TRUE(pump([&] {
      return client->state() == WebSocketState::closed && !closed().empty() &&
             closed().back() == peer;
    })) << what;
    EXPECT_FALSE(gateway->has_peer(peer)) << what;
    for (const Event& e : messages()) EXPECT_NE(e.peer, peer) << what;
  }
  // The other peer is served throughout, a message of the largest size included.
  send(steady, just_fits);
  ping_through(steady, steady_peer, 2);
  // The padded ping and the ping with seq 2, both from the steady peer; the broken senders add
  // nothing.
  EXPECT_EQ(messages().size(), 2u);
  EXPECT_TRUE(gateway->has_peer(steady_peer));
}

TEST_F(GatewayTest, SendingNeedsAnOpenPeerAndFitsTheLimit) {
  // Asked before the gateway is started: an unknown id gives false, also when there is no listener
  // yet.
  for (int id : {0, -1, 2}) {
    EXPECT_FALSE(gateway->has_peer(id));
    EXPECT_FALSE(gateway->send_snapshot(id, Json::object()));
  }
  start({{"max_packet_bytes", 4096}});
  WebSocketClient* client = nullptr;
  int peer = open_peer(client);
  EXPECT_FALSE(gateway->has_peer(0));
  EXPECT_FALSE(gateway->has_peer(-peer));
  EXPECT_FALSE(gateway->send_pong(peer + 100, Json::object()));
  EXPECT_FALSE(gateway->send_snapshot(peer, {{"pad", std::string(5000, 'x')}}));
  EXPECT_TRUE(gateway->send_snapshot(peer, {{"pad", std::string(4000, 'x')}}));
  // The snapshot of 5000 was refused, so the first packet to reach the client must be the one of
  // 4000. This shows that nothing of the refused one was sent.
  EXPECT_EQ(json_string(json_object(receive(client), "payload"), "pad").size(), 4000u);

  // Closed by the gateway: false at once, and peer_closed in a later frame.
  gateway->disconnect_peer(peer);
  EXPECT_FALSE(gateway->has_peer(peer));
  EXPECT_FALSE(gateway->send_delta(peer, Json::object()));
  // Compares the whole list, so a second peer_closed for the same disconnect would fail too.
  ASSERT_TRUE(pump([&] { return closed() == std::vector<int>{peer}; }));
  ASSERT_TRUE(pump([&] { return client->state() == WebSocketState::closed; }));

  // After stop: nothing is sent and no peer is known.
  int second = open_peer(client);
  EXPECT_TRUE(gateway->has_peer(second));
  gateway->stop();
  EXPECT_FALSE(gateway->is_started());
  EXPECT_FALSE(gateway->has_peer(second));
  EXPECT_FALSE(gateway->send_reliable_event(second, Json::object()));
  EXPECT_TRUE(pump([&] { return client->state() == WebSocketState::closed; }));
}

TEST_F(GatewayTest, OnlyTheConfiguredSubprotocolIsAccepted) {
  // The second name offered below differs from this one only in the case of its letters, so the
  // comparison must be exact. The first is the default, which the configured name replaces.
  start({{"subprotocol", "Vantrel-Game-v2"}});
  // Offering none at all is the standard client's check: this client always offers one.
  for (const std::string offered : {"vantrel-game-v1", "vantrel-game-v2"}) {
    WebSocketClient* wrong = connect(offered);
    ASSERT_NE(wrong, nullptr);
    ASSERT_TRUE(pump([&] { return wrong->state() == WebSocketState::closed; })) << offered;
  }
  EXPECT_TRUE(opened().empty());
  WebSocketClient* right = connect("Vantrel-Game-v2");
  EXPECT_TRUE(pump([&] { return right->state() == WebSocketState::open && opened().size() == 1; }));
}

TEST_F(GatewayTest, PeersPastTheLimitAreRefusedWhileTheOthersAreServed) {
  start();
  const std::size_t limit = Gateway::MAX_PEERS;
  constexpr std::size_t EXTRA = 3;
  std::vector<DisconnectReason> refusals;
  // A client is settled once it is open and the gateway has heard of it, or closed.
  auto settled = [&] {
    // Compares the open clients with all peers ever reported as opened. That is right only while
    // nobody has left, which holds until the disconnect further down.
    std::size_t open = 0;
    for (const auto& c : clients) {
      if (c->state() == WebSocketState::open) {
        ++open;
      } else if (c->state() != WebSocketState::closed) {
        return false;
      }
    }
    return opened().size() == open;
  };
  // In groups within the handshakes the listener lets wait; the last group crosses the limit,
  // all its connections at once.
  while (clients.size() < limit + EXTRA) {
    std::size_t group = std::min<std::size_t>(30, limit + EXTRA - clients.size());
    for (std::size_t i = 0; i < group; ++i) {
      WebSocketClient* client = connect();
      ASSERT_NE(client, nullptr);
      // Connected before the next pump, so a refusal cannot come before there is someone to record
      // it.
      client->connection_failed.connect([&](DisconnectReason why) { refusals.push_back(why); });
    }
    ASSERT_TRUE(pump(settled)) << clients.size();
  }
  EXPECT_EQ(opened().size(), limit);
  EXPECT_EQ(gateway->peer_ids().size(), limit);
  EXPECT_EQ(refusals, std::vector<DisconnectReason>(EXTRA, DisconnectReason::refused));
  // Keeps the order in which the clients were made. The plain pointers stay valid, since clients
  // are not removed during a test.
  std::vector<WebSocketClient*> open;
  for (const auto& c : clients) {
    if (c->state() == WebSocketState::open) open.push_back(c.get());
  }
  ASSERT_EQ(open.size(), limit);

  // The first and the last admitted are heard and answered.
  int seq = 0;
  for (WebSocketClient* client : {open.front(), open.back()}) {
    int peer = heard_from(client, ++seq);
    ASSERT_GT(peer, 0);
    expect_answered(client, peer, seq);
  }
  EXPECT_TRUE(closed().empty());

  // A peer that leaves frees its place for the next one.
  open.front()->disconnect_peer(SERVER_PEER_ID);
  // The gateway must have reported the close before the next client connects; until then the place
  // may still count as taken and the newcomer could be refused.
  ASSERT_TRUE(pump([&] { return closed().size() == 1; }));
  WebSocketClient* late = nullptr;
  int late_peer = open_peer(late);
  ASSERT_GT(late_peer, 0);
  EXPECT_EQ(heard_from(late, ++seq), late_peer);
  expect_answered(late, late_peer, seq);
  EXPECT_EQ(gateway->peer_ids().size(), limit);
}

TEST_F(GatewayTest, AFloodFromOnePeerWaitsWithinTheQueueBoundsWhileTheOthersAreServed) {
  start();
  // The last field tells which bound is reached first: true when the count of messages fills up
  // before their bytes do.
  struct Flood {
    std::string what;
    int messages;
    std::size_t pad;
    bool fills_the_message_queue;
  };
  // Each more than the gateway lets wait for one peer: in messages, in bytes, in both.
  const std::vector<Flood> floods = {
      {"many small messages", 4 * Gateway::MAX_QUEUED_MESSAGES, 16, true},
      {"fewer large messages", 40, 40000, false},
      {"many mid-sized messages", Gateway::MAX_QUEUED_MESSAGES + 44, 4000, false},
  };
  int seq = 0;
  for (const Flood& f : floods) {
    auto input = [&](int i) {
      return Json{{"type", "input"}, {"packet", {{"seq", i}, {"pad", std::string(f.pad, 'x')}}}};
    };
    std::size_t total = 0;
    // Adds up the encoded sizes, keys included. Forty messages with 40000 bytes of padding come to
    // more than 1600000 bytes, for example.
    for (int i = 0; i < f.messages; ++i) total += encode_plain(input(i)).size();
    // Checks the test's own premise: a flood within both bounds would never have to wait, and the
    // checks below would say nothing.
    ASSERT_TRUE(f.messages > Gateway::MAX_QUEUED_MESSAGES || total > Gateway::MAX_QUEUED_BYTES)
        << f.what;

    // Starts the record afresh, so that seen can begin at 0 and closed() speaks of this flood
    // only. Clients from earlier rounds stay connected.
    events.clear();
    WebSocketClient* steady = nullptr;
    int steady_peer = open_peer(steady);
    // The flooder's own end queues the whole flood at once.
    WebSocketClientOptions roomy;
    // Room for every message and twice their bytes, so that each send below returns ok although
    // nothing is polled in between.
    roomy.max_queued_packets = f.messages + 1;
    roomy.outbound_buffer_bytes = 2 * total;
    WebSocketClient* flooder = nullptr;
    int flooder_peer = open_peer(flooder, roomy);
    ASSERT_GT(steady_peer, 0) << f.what;
    ASSERT_GT(flooder_peer, 0) << f.what;
    for (int i = 0; i < f.messages; ++i) send(flooder, input(i));
    // Sent once the whole flood is queued, so hearing it early means that the flood does not hold
    // up other peers.
    send(steady, {{"type", "ping"}, {"payload", {{"seq", ++seq}}}});

    // What the gateway hears from the flooder in one frame is what waited for it.
    int heard = 0, most = 0, frames = 0, heard_before_steady = -1;
    std::size_t seen = 0;
    bool in_order = true;
    ASSERT_TRUE(pump([&] {
      // pump asks this once after each frame, and seen remembers where the last look ended, so n
      // is what a single frame delivered.
      int n = 0;
      for (; seen < events.size(); ++seen) {
        const Event& e = events[seen];
        if (e.peer == flooder_peer && e.name == "input") {
          // The inputs are numbered from 0, so the count heard so far is also the number the next
          // one must carry.
          in_order = in_order && json_int(e.value, "seq") == heard;
          ++heard;
          ++n;
        } else if (e.peer == steady_peer && e.name == "ping") {
          heard_before_steady = heard;
        }
      }
      frames += n > 0 ? 1 : 0;
      most = std::max(most, n);
      return heard == f.messages && heard_before_steady >= 0;
    })) << f.what
        << ": " << heard << " of " << f.messages;
    EXPECT_LE(most, Gateway::MAX_QUEUED_MESSAGES) << f.what;
    if (f.fills_the_message_queue) {
      // Small messages run into the count long before the bytes, so at least one frame must
      // deliver a completely full queue.
      EXPECT_EQ(most, Gateway::MAX_QUEUED_MESSAGES) << f.what;
    }
    EXPECT_GT(frames, 1) << f.what;
    // Held back, not dropped: everything arrives in order and the flooder stays.
    EXPECT_TRUE(in_order) << f.what;
    EXPECT_TRUE(gateway->has_peer(flooder_peer)) << f.what;
    EXPECT_TRUE(closed().empty()) << f.what;
    // The other peer was heard while the flood still waited, and both are answered.
    EXPECT_LT(heard_before_steady, f.messages) << f.what;
    expect_answered(steady, steady_peer, ++seq);
    expect_answered(flooder, flooder_peer, ++seq);
  }
}

TEST_F(GatewayTest, WhatWaitsToGoToOnePeerStaysWithinTheQueueBounds) {
  start();
  WebSocketClient* slow = nullptr;
  int slow_peer = open_peer(slow);
  WebSocketClient* other = nullptr;
  int other_peer = open_peer(other);
  ASSERT_GT(slow_peer, 0);
  ASSERT_GT(other_peer, 0);
  Json large = {{"pad", std::string(60000, 'x')}};
  // Measured with the kind and key that a snapshot is sent with, so the text around the payload
  // counts too. Dividing the byte bound by this size, rounded down, gives the number of large
  // snapshots that fit.
  std::size_t large_bytes = gateway_message::encode("snapshot", "payload", large).size();
  struct Case {
    std::string what;
    Json payload;
    int queued;
  };
  const std::vector<Case> cases = {
      {"small snapshots", {{"tick", 1}}, Gateway::MAX_QUEUED_MESSAGES},
      {"large snapshots", large, static_cast<int>(Gateway::MAX_QUEUED_BYTES / large_bytes)},
  };
  for (const Case& c : cases) {
    // Nothing runs between the sends, so nothing leaves: the first waits to be written and the
    // rest behind it.
    int queued = 0;
    // The cap ends the loop even if no send is ever refused, so a missing bound shows up as a
    // wrong count and not as a hang.
    while (queued < 4 * Gateway::MAX_QUEUED_MESSAGES &&
           gateway->send_snapshot(slow_peer, c.payload))
      ++queued;
    EXPECT_EQ(queued, c.queued) << c.what;
    // The bounds are kept for each peer: one full queue must not stop a send to another.
    EXPECT_TRUE(gateway->send_snapshot(other_peer, {{"tick", 2}})) << c.what;
    // Everything queued arrives; the peer stays and can be sent to again.
    int got = 0;
    // The count must be met exactly. If more arrived than was accepted, got would pass queued and
    // the wait would fail.
    ASSERT_TRUE(pump([&] {
      while (auto packet = slow->take_packet()) ++got;
      return got == queued;
    })) << c.what
        << ": " << got;
    EXPECT_EQ(receive(other), (Json{{"type", "snapshot"}, {"payload", {{"tick", 2}}}})) << c.what;
    EXPECT_TRUE(gateway->has_peer(slow_peer)) << c.what;
  }
  expect_answered(slow, slow_peer, 1);
}

}  // namespace
