// The dedicated server's peer face on the in-memory network and a manual clock. The website here
// answers a ticket only when the test says what it answers, so a test decides each ticket by the
// website's answers; the real website's verdicts are in tests/integration/devsite.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "platform/core/tree_harness.h"
#include "platform/net/http_transport.h"
#include "platform/net/memory_transport.h"
#include "platform/net/plain_codec.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_server_admission_client.h"
#include "sdk/quova_web_api.h"
#include "tests/support/realtime_test_client.h"

namespace {

using Client = realtime_test::TestClient;
using S = QuovaDedicatedServer;

constexpr int PORT = 7800;
constexpr double FRAME = 1.0 / 60.0;
const std::string SECRET(48, 's');

// Takes every call and keeps it; answers only the consume calls the test answers.
class RecordingWebsite final : public HttpTransport {
 public:
  // Ids are positions in calls counted from 1, so the call at index i has id i + 1. answer_ticket
  // relies on that, which means that calls may only grow: removing an entry would send later
  // replies to the wrong request.
  Result<uint64_t> start(HttpCall call) override {
    calls.push_back(std::move(call));
    return calls.size();
  }
  void cancel(uint64_t) override {}
  void poll() override {}
  std::optional<HttpReply> take_reply(uint64_t id) override {
    auto it = _replies.find(id);
    if (it == _replies.end()) return std::nullopt;
    HttpReply reply = std::move(it->second);
    _replies.erase(it);
    return reply;
  }
  // Answers the newest consume call made for the peer.
  void answer_ticket(int peer, int status, const Json& body) {
    // Counts down with an unsigned index: i is compared before it is lowered, so three calls are
    // visited as 2, 1, 0 and an empty list ends the loop at once. Newest first matters when a peer
    // has asked more than once.
    for (std::size_t i = calls.size(); i-- > 0;) {
      if (calls[i].url.find(web_api::PATH_ADMISSION_CONSUME) == std::string::npos) continue;
      auto sent = parse_json_object(calls[i].body).value_or(Json::object());
      if (json_int(sent, "peer_id") != peer) continue;
      // The reply only waits here until the server next asks for it, so a test has to run a frame
      // after this.
      _replies[i + 1] = HttpReply{Error::ok, status, {}, json_text(body)};
      return;
    }
    ADD_FAILURE() << "no ticket was sent for peer " << peer;
  }

  int count(std::string_view path) const {
    int n = 0;
    for (const auto& c : calls) n += c.url.find(path) != std::string::npos ? 1 : 0;
    return n;
  }
  // No match and an unreadable body both give an empty object, so only count can tell whether a
  // call was made.
  Json last_body(std::string_view path) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->url.find(path) != std::string::npos) {
        return parse_json_object(it->body).value_or(Json::object());
      }
    }
    return Json::object();
  }
  std::vector<HttpCall> calls;

 private:
  std::map<uint64_t, HttpReply> _replies;
};

// Member order matters. The network takes the clock, and the harness is built from the website and
// the network, so each is declared after what it uses. On the way out the harness, with the server
// in its tree, goes first, while the network still exists.
struct Rig {
  Rig()
      : website(std::make_shared<RecordingWebsite>()),
        harness(Features{}, TreeServices{.http = website,
                                         .connector = std::make_shared<MemoryConnector>(net)}) {}
  ManualClock net_clock;  // the network's own; the server measures time on the harness clock
  MemoryNetwork net{net_clock};
  std::shared_ptr<RecordingWebsite> website;
  TreeHarness harness;
};

Json claims(int64_t account, const std::string& lobby, const std::string& allocation) {
  return {{"ok", true},
          {"account_id", account},
          {"lobby_id", lobby},
          {"allocation_id", allocation},
          {"display_name", "Doctor " + std::to_string(account)}};
}

// A complete configuration that passes start. A key in extra replaces the whole value of the same
// key or is added, so options({{"protocol_version", ""}}) differs from the good one in that field
// alone. The size tests measure against the max_packet_bytes of 4096 given here.
Json options(const Json& extra = Json::object()) {
  Json o = {{"server_id", "rt-1"},
            {"game_key", "lanternfall"},
            {"protocol_version", "lanternfall-rt-1"},
            {"registry_api_base_url", "http://site.invalid"},
            {"server_auth_secret", SECRET},
            {"endpoint", "enet://127.0.0.1:7800"},
            {"capacity", 8},
            {"max_packet_bytes", 4096}};
  for (auto& [k, v] : extra.items()) o[k] = v;
  return o;
}

class DedicatedPeers : public ::testing::Test {
 protected:
  // The server is configured but not started, so a test can still configure it differently before
  // it calls start. The tree owns the server; the pointer is only borrowed. The signals all land
  // in one list under short names, which keeps their order relative to each other.
  void SetUp() override {
    server = static_cast<S*>(r.harness.tree.root()->add_child(std::make_unique<S>()));
    server->configure(options());
    server->admission_requested.connect([this](int p, const Json& j) { log("requested", p, j); });
    server->admission_verified.connect([this](int p, const Json& j) { log("verified", p, j); });
    server->admission_accepted.connect([this](int p, const Json& j) { log("accepted", p, j); });
    server->admission_rejected.connect(
        [this](int p, const std::string& why) { log("rejected", p, why); });
    server->peer_session_disconnected.connect([this](int p, const Json& j) { log("left", p, j); });
    server->input_received.connect([this](int p, const Json& j) { log("input", p, j); });
    server->reliable_event_received.connect([this](int p, const Json& j) { log("event", p, j); });
  }

  struct Event {
    std::string kind;
    int peer;
    Json value;
  };
  void log(const std::string& kind, int peer, const Json& value) {
    events.push_back({kind, peer, value});
  }
  std::vector<Event> of(const std::string& kind) const {
    std::vector<Event> out;
    for (const auto& e : events) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }

  void start() { ASSERT_EQ(server->start(PORT, "127.0.0.1"), Error::ok); }

  // The order lets one frame carry a full round trip: the server's step reads what players sent
  // before the frame and writes its answer, and the players poll last and find it. Server and
  // network have separate clocks, so both are moved by the same delta. A large delta, such as
  // 15.0, is one jump rather than many frames.
  void frame(int count = 1, double delta = FRAME) {
    for (int i = 0; i < count; ++i) {
      r.harness.step(delta);
      r.net_clock.advance_seconds(delta);
      for (auto& p : players) p.player->poll();
    }
  }

  struct Joined {
    std::unique_ptr<Client> player;
    int peer = 0;
  };
  // Connects a player; returns its index. Its server-side peer id is players[i].peer.
  std::size_t connect() {
    int seen = 0;
    auto link = std::move(MemoryConnector(r.net).connect(Client::endpoint(PORT))).value();
    players.push_back({std::make_unique<Client>(std::move(link)), 0});
    std::size_t i = players.size() - 1;
    // The handshake may take several frames; the bound of ten turns a connection that does not
    // come up into a failed expectation instead of an endless loop.
    for (int n = 0; n < 10 && !players[i].player->up(); ++n) frame();
    EXPECT_TRUE(players[i].player->up());
    frame();
    // The server's id for this player is found by elimination: it is the pending peer that no
    // other player holds. This works because players connect one at a time. The new entry still
    // has peer 0, below the first id tried, so it cannot claim its own id. If nothing is found,
    // seen stays 0 and the expectation below fails.
    for (int peer = 1; peer < 1000; ++peer) {
      if (server->is_pending(peer) && !claimed(peer)) seen = peer;
    }
    players[i].peer = seen;
    EXPECT_GT(seen, 0);
    return i;
  }
  bool claimed(int peer) const {
    for (const auto& p : players) {
      if (p.peer == peer) return true;
    }
    return false;
  }
  Client& player(std::size_t i) { return *players[i].player; }
  int peer(std::size_t i) const { return players[i].peer; }

  // A player admitted with the given claims, through the admission call and the website's yes.
  std::size_t admitted(const Json& with) {
    // Takes two frames after the call: the first passes the request to the website, the second
    // brings the website's answer back. The claims come from the argument, not from the request.
    // The server must accept on its own, so this does not work with defer_admission_acceptance.
    std::size_t i = connect();
    EXPECT_EQ(player(i).call("server_admission", request()), Error::ok);
    frame();
    accept_ticket(peer(i), with);
    frame();
    EXPECT_TRUE(server->is_admitted(peer(i)));
    return i;
  }
  void accept_ticket(int peer, const Json& with) { r.website->answer_ticket(peer, 200, with); }
  // Each player sends the same ticket; in the consume call the peer id tells them apart, which is
  // why answer_ticket searches by it.
  static Json request() {
    return {{"ticket", "tkt"},         {"allocation_id", "al"}, {"allocation_token", "tok"},
            {"resume_token", "tok"},   {"game", "lanternfall"}, {"protocol", "lanternfall-rt-1"},
            {"environment", "sandbox"}};
  }

  Rig r;
  S* server = nullptr;
  std::vector<Joined> players;
  std::vector<Event> events;
};

// Built without the fixture, because the first start has to meet a server that has not been
// configured.
TEST(DedicatedPeersStart, NeedsConfigurationAndAUsableSecret) {
  Rig r;
  auto* server = static_cast<S*>(r.harness.tree.root()->add_child(std::make_unique<S>()));
  int started = -1;
  server->server_started.connect([&](int port) { started = port; });
  EXPECT_EQ(server->start(PORT), Error::unconfigured);
  server->configure(options({{"protocol_version", ""}}));
  EXPECT_EQ(server->start(PORT), Error::unconfigured);
  server->configure(options({{"server_auth_secret", std::string(47, 's')}}));
  EXPECT_EQ(server->start(PORT), Error::unauthorized);
  EXPECT_FALSE(server->is_started());
  EXPECT_EQ(started, -1);
  EXPECT_EQ(r.website->count(web_api::PATH_SERVER_HEARTBEAT), 0);

  server->configure(options());
  EXPECT_EQ(server->start(PORT, "127.0.0.1"), Error::ok);
  EXPECT_EQ(started, PORT);
  EXPECT_TRUE(server->is_started());
  // The first heartbeat goes with the start.
  EXPECT_EQ(r.website->count(web_api::PATH_SERVER_HEARTBEAT), 1);
  EXPECT_EQ(server->start(PORT, "127.0.0.1"), Error::busy);

  // A port that is taken is the transport's refusal.
  auto* other = static_cast<S*>(r.harness.tree.root()->add_child(std::make_unique<S>("Other")));
  other->configure(options());
  EXPECT_NE(other->start(PORT, "127.0.0.1"), Error::ok);
}

TEST_F(DedicatedPeers, AcceptedPlayerGetsTheResultAndTheHeartbeatCountsIt) {
  start();
  std::size_t a = connect();
  // A connected peer is pending before it has sent anything, and does not count as a session yet.
  EXPECT_EQ(json_int(json_object(server->heartbeat_body(), "metadata"), "pending_admissions"), 1);
  EXPECT_EQ(json_int(server->heartbeat_body(), "current_sessions"), 0);

  ASSERT_EQ(player(a).call("server_admission", request()), Error::ok);
  frame();
  // The whole request went to the website as the consume call, with the peer id.
  Json consume = r.website->last_body(web_api::PATH_ADMISSION_CONSUME);
  EXPECT_EQ(json_string(consume, "ticket"), "tkt");
  EXPECT_EQ(json_int(consume, "peer_id"), peer(a));
  // A second request while the first is with the website is ignored.
  ASSERT_EQ(player(a).call("server_admission", request()), Error::ok);
  frame();
  EXPECT_EQ(r.website->count(web_api::PATH_ADMISSION_CONSUME), 1);

  Json given = claims(42, "lobby-a", "al-1");
  accept_ticket(peer(a), given);
  frame();
  ASSERT_EQ(player(a).count("client_admission_result"), 1u);
  Json result = player(a).last("client_admission_result");
  // The result is put together from the claims and the server's own configuration. The allocation
  // is the website's al-1, not the al of the request, and display_name is not passed on.
  EXPECT_EQ(result, Json({{"ok", true},
                          {"allocation_id", "al-1"},
                          {"account_id", 42},
                          {"lobby_id", "lobby-a"},
                          {"server_id", "rt-1"},
                          {"protocol_version", "lanternfall-rt-1"}}));
  ASSERT_EQ(of("accepted").size(), 1u);
  EXPECT_EQ(json_int(server->claims_of(peer(a)), "account_id"), 42);
  EXPECT_FALSE(server->is_pending(peer(a)));
  Json beat = server->heartbeat_body();
  EXPECT_EQ(json_int(beat, "current_sessions"), 1);
  EXPECT_EQ(json_int(json_object(beat, "metadata"), "pending_admissions"), 0);

  // An admission after admission takes it away, and the drop that follows is not reported.
  ASSERT_EQ(player(a).call("server_admission", request()), Error::ok);
  frame();
  EXPECT_EQ(json_string(player(a).last("client_admission_result"), "reason"),
            "duplicate_admission");
  // Admission ends at once, while the link stays open a little longer so that the refusal can
  // arrive.
  EXPECT_FALSE(server->is_admitted(peer(a)));
  frame(12);  // 0.2 s
  EXPECT_TRUE(player(a).disconnected);
  EXPECT_TRUE(of("left").empty());
  EXPECT_EQ(r.website->count(web_api::PATH_SESSION_DISCONNECTED), 0);
}

TEST_F(DedicatedPeers, AbsentClaimFieldsGiveEmptyResultFields) {
  start();
  // A bare yes is enough to be admitted. The player still gets the full set of keys, with an empty
  // text or 0 where the claim is absent.
  std::size_t a = admitted({{"ok", true}});
  EXPECT_EQ(player(a).last("client_admission_result"),
            Json({{"ok", true},
                  {"allocation_id", ""},
                  {"account_id", 0},
                  {"lobby_id", ""},
                  {"server_id", "rt-1"},
                  {"protocol_version", "lanternfall-rt-1"}}));
}

TEST_F(DedicatedPeers, SilentPeerTimesOutAndIsDroppedAfterTheRefusal) {
  start();
  std::size_t a = connect();
  // connect spends at most 11 frames, about 0.18 s, so after 14.8 s more the peer has waited no
  // longer than 14.98 s. The next 0.25 s takes it past 15 s in any case, since 14.8 + 0.25 is
  // 15.05.
  frame(1, 14.8);
  EXPECT_TRUE(of("rejected").empty());
  frame(1, 0.25);
  ASSERT_EQ(of("rejected").size(), 1u);
  EXPECT_EQ(of("rejected")[0].value, "admission_timeout");
  EXPECT_EQ(player(a).last("client_admission_result"),
            Json({{"ok", false}, {"reason", "admission_timeout"}}));
  EXPECT_FALSE(player(a).disconnected);
  frame(1, 0.1);
  EXPECT_FALSE(player(a).disconnected);  // 0.1 s after the refusal
  // Now 0.16 s after the refusal, and one more frame lets the player see the link close. The drop
  // is thus held between 0.1 s and about 0.18 s after the refusal.
  frame(1, 0.06);
  frame();
  EXPECT_TRUE(player(a).disconnected);
  EXPECT_EQ(of("rejected").size(), 1u);
}

TEST_F(DedicatedPeers, DeferredAcceptanceWaitsForTheGameWithinTheDeadline) {
  // With this option a yes from the website only verifies the ticket, and the game has to accept
  // the peer itself.
  server->configure(options({{"defer_admission_acceptance", true}}));
  start();
  std::size_t a = connect();
  std::size_t b = connect();
  for (std::size_t i : {a, b}) ASSERT_EQ(player(i).call("server_admission", request()), Error::ok);
  frame();
  accept_ticket(peer(a), claims(1, "l", "al-a"));
  accept_ticket(peer(b), claims(2, "l", "al-b"));
  frame();
  EXPECT_EQ(of("verified").size(), 2u);
  EXPECT_TRUE(of("accepted").empty());
  EXPECT_EQ(player(a).count("client_admission_result"), 0u);

  server->accept_admission(peer(a), claims(1, "l", "al-a"));
  frame();
  EXPECT_TRUE(json_bool(player(a).last("client_admission_result"), "ok"));
  // The other one is never accepted by the game: its deadline still runs.
  frame(1, 15.0);
  // A verified ticket does not stop the clock, only acceptance does: b is refused after 15 s more,
  // while a, accepted earlier, is untouched by the same jump.
  EXPECT_EQ(json_string(player(b).last("client_admission_result"), "reason"), "admission_timeout");
  EXPECT_TRUE(server->is_admitted(peer(a)));
}

TEST_F(DedicatedPeers, GameVerdictsWhenTheAdmissionClientCannotVerify) {
  start();
  // Only the inner admission client gets the unusable secret, after the server has started with a
  // good one. With no way to ask the website, the server passes the request to the game as
  // admission_requested and waits for accept_admission or reject_admission.
  server->admission_client()->configure({{"server_auth_secret", "short"}});
  std::size_t a = connect();
  std::size_t b = connect();
  ASSERT_EQ(player(a).call("server_admission", request()), Error::ok);
  ASSERT_EQ(player(b).call("server_admission", request()), Error::ok);
  frame();
  ASSERT_EQ(of("requested").size(), 2u);
  EXPECT_EQ(of("requested")[0].value, request());
  EXPECT_EQ(r.website->count(web_api::PATH_ADMISSION_CONSUME), 0);
  server->accept_admission(peer(a), claims(5, "l", "al"));
  server->reject_admission(peer(b), std::string(200, 'x'));
  frame();
  EXPECT_TRUE(server->is_admitted(peer(a)));
  // Reasons are cut to 160 characters.
  EXPECT_EQ(json_string(player(b).last("client_admission_result"), "reason"),
            std::string(160, 'x'));
  EXPECT_EQ(of("rejected").back().value, std::string(160, 'x'));
}

TEST_F(DedicatedPeers, WebsiteRefusalsAndStartFailuresReachThePeer) {
  start();
  std::size_t a = connect();
  ASSERT_EQ(player(a).call("server_admission", request()), Error::ok);
  frame();
  r.website->answer_ticket(peer(a), 403, {{"ok", false}, {"error", "ticket_already_used"}});
  frame();
  EXPECT_EQ(player(a).last("client_admission_result"),
            Json({{"ok", false}, {"reason", "ticket_already_used"}}));
  // A refused peer on its way out cannot try again.
  ASSERT_EQ(player(a).call("server_admission", request()), Error::ok);
  frame();
  // Still the one call from before: the second request was dropped without asking the website.
  EXPECT_EQ(r.website->count(web_api::PATH_ADMISSION_CONSUME), 1);

  // Credentials the admission client cannot send are refused by it, once.
  std::size_t b = connect();
  // The ticket is a number and the other fields are absent. The refusal comes without an answer
  // from the website, as none is given here.
  ASSERT_EQ(player(b).call("server_admission", Json({{"ticket", 12}})), Error::ok);
  frame();
  EXPECT_EQ(player(b).of("client_admission_result").size(), 1u);
  EXPECT_EQ(json_string(player(b).last("client_admission_result"), "reason"),
            "admission_credentials_incomplete");
}

TEST_F(DedicatedPeers, AcceptingAPeerThatLeftSendsNothing) {
  start();
  std::size_t a = connect();
  int gone = peer(a);
  ASSERT_EQ(player(a).call("server_admission", request()), Error::ok);
  frame();
  // The player leaves while its ticket is with the website, so the yes given below arrives for a
  // peer the server has already forgotten.
  player(a).link().disconnect_peer(SERVER_PEER_ID, true);
  frame(3);
  EXPECT_FALSE(server->is_pending(gone));
  accept_ticket(gone, claims(1, "l", "al"));
  frame();
  EXPECT_TRUE(of("accepted").empty());
  EXPECT_FALSE(server->is_admitted(gone));
  EXPECT_TRUE(of("left").empty());
}

TEST_F(DedicatedPeers, DrainingRefusesNewAdmissionsAndKeepsThePlayers) {
  start();
  // Three stages at the moment the drain begins: a is admitted, b is connected but has not asked,
  // and c's ticket is already with the website.
  std::size_t a = admitted(claims(1, "l", "al-a"));
  std::size_t b = connect();
  std::size_t c = connect();
  ASSERT_EQ(player(c).call("server_admission", request()), Error::ok);
  frame();
  server->begin_drain();
  ASSERT_EQ(player(b).call("server_admission", request()), Error::ok);
  frame();
  EXPECT_EQ(json_string(player(b).last("client_admission_result"), "reason"), "server_draining");
  // A ticket the website accepts during the drain is refused all the same.
  accept_ticket(peer(c), claims(3, "l", "al-c"));
  frame();
  EXPECT_EQ(json_string(player(c).last("client_admission_result"), "reason"), "server_draining");
  // The admitted player stays and is served.
  ASSERT_EQ(player(a).call("server_input", {{"sequence", 1}, {"tick", 1}, {"input", {}}}),
            Error::ok);
  frame();
  EXPECT_EQ(of("input").size(), 1u);
  Json beat = server->heartbeat_body();
  EXPECT_EQ(json_string(beat, "status"), "draining");
  EXPECT_EQ(json_int(beat, "current_sessions"), 1);
}

TEST_F(DedicatedPeers, SendingNeedsAnAdmittedPeerAndARecordWithinTheLimit) {
  start();
  std::size_t a = admitted(claims(1, "red", "al-a"));
  std::size_t b = admitted(claims(2, "blue", "al-b"));
  std::size_t c = connect();  // not admitted
  // The text alone fills 4096 bytes, so with its key and braces the record is over the limit.
  Json big = {{"blob", std::string(4096, 'z')}};
  Json small = {{"state_sequence", 3}, {"server_time_ms", 1000}};

  EXPECT_TRUE(server->send_snapshot(peer(a), small));
  EXPECT_FALSE(server->send_snapshot(peer(c), small));
  EXPECT_FALSE(server->send_snapshot(peer(a), big));
  EXPECT_FALSE(server->broadcast_snapshot(big));
  EXPECT_TRUE(server->broadcast_delta({{"packet_sequence", 1}}));
  EXPECT_FALSE(server->send_delta(peer(c), {{"packet_sequence", 1}}));
  EXPECT_TRUE(server->send_reliable_event(peer(b), {{"type", "hi"}}));
  EXPECT_TRUE(server->broadcast_reliable_event({{"type", "red only"}}, "red"));
  EXPECT_TRUE(server->broadcast_reliable_event({{"type", "all"}}));
  // True tells that the record could be sent, not that somebody got it: no player is in the lobby
  // green.
  EXPECT_TRUE(server->broadcast_reliable_event({{"type", "nobody"}}, "green"));
  frame(2);

  EXPECT_EQ(player(a).count("client_snapshot"), 1u);
  EXPECT_EQ(player(a).last("client_snapshot"), small);
  EXPECT_EQ(player(b).count("client_snapshot"), 0u);
  EXPECT_EQ(player(a).count("client_delta"), 1u);
  EXPECT_EQ(player(b).count("client_delta"), 1u);
  auto types = [](const Client& p) {
    std::vector<std::string> out;
    for (const auto& call : p.of("client_reliable_event")) {
      out.push_back(json_string(call.record, "type"));
    }
    return out;
  };
  EXPECT_EQ(types(player(a)), (std::vector<std::string>{"red only", "all"}));
  EXPECT_EQ(types(player(b)), (std::vector<std::string>{"hi", "all"}));
  EXPECT_TRUE(player(c).received.empty());
  // A record exactly at the limit goes; one byte more does not.
  Json edge = {{"b", ""}};
  // The empty record is 8 bytes of text, so 4088 letters bring it to exactly 4096.
  edge["b"] = std::string(4096 - json_text(edge).size(), 'q');
  EXPECT_EQ(json_text(edge).size(), 4096u);
  EXPECT_TRUE(server->send_snapshot(peer(a), edge));
  edge["b"] = edge["b"].get<std::string>() + "q";
  EXPECT_FALSE(server->send_snapshot(peer(a), edge));
  // The limit is the JSON text's, whatever the wire takes: a control character is six bytes of
  // text and one on the wire.
  Json escaped = {{"c", std::string(681, '\x01')}};
  // 681 characters at six bytes are 4086, plus 8 for the rest of the record: 4094. One more
  // character gives 4100, which is over 4096 although the wire form is still far below it.
  EXPECT_EQ(json_text(escaped).size(), 4094u);
  EXPECT_TRUE(server->send_snapshot(peer(a), escaped));
  escaped["c"] = std::string(682, '\x01');
  EXPECT_FALSE(server->send_snapshot(peer(a), escaped));
  EXPECT_FALSE(server->broadcast_reliable_event(escaped));
}

TEST_F(DedicatedPeers, DisconnectPeerNoticesAndReportsUnlessTold) {
  start();
  std::size_t a = admitted(claims(1, "l", "al-a"));
  std::size_t b = admitted(claims(2, "l", "al-b"));
  // The two calls differ in two ways: the first reason is longer than the 120 characters the
  // notice keeps, and the second call passes false, which leaves out the report to the website.
  server->disconnect_peer(peer(a), std::string(130, 'r'));
  server->disconnect_peer(peer(b), "kicked", false);
  frame();
  EXPECT_EQ(player(a).last("client_reliable_event"),
            Json({{"type", "disconnect_notice"}, {"reason", std::string(120, 'r')}}));
  EXPECT_EQ(json_string(player(b).last("client_reliable_event"), "reason"), "kicked");
  // The notice arrives while the link is still open; closing at once could lose it.
  EXPECT_FALSE(player(a).disconnected);
  frame(8);  // past 0.1 s
  EXPECT_TRUE(player(a).disconnected);
  EXPECT_TRUE(player(b).disconnected);
  ASSERT_EQ(of("left").size(), 2u);
  EXPECT_EQ(json_string(of("left")[0].value, "allocation_id"), "al-a");
  // Only the first departure is reported to the website.
  EXPECT_EQ(r.website->count(web_api::PATH_SESSION_DISCONNECTED), 1);
  EXPECT_EQ(json_string(r.website->last_body(web_api::PATH_SESSION_DISCONNECTED), "allocation_id"),
            "al-a");
  EXPECT_EQ(json_int(server->heartbeat_body(), "current_sessions"), 0);
}

TEST_F(DedicatedPeers, PlayerLeavingIsReportedWithItsClaims) {
  start();
  std::size_t a = admitted(claims(9, "l", "al-9"));
  player(a).link().disconnect_peer(SERVER_PEER_ID);
  frame(3);
  ASSERT_EQ(of("left").size(), 1u);
  // The claims travel with the signal, although the peer is no longer admitted by the time the
  // test looks.
  EXPECT_EQ(json_int(of("left")[0].value, "account_id"), 9);
  EXPECT_EQ(r.website->count(web_api::PATH_SESSION_DISCONNECTED), 1);
  EXPECT_FALSE(server->is_admitted(peer(a)));
}

// Outside input the server must survive: each case is dropped without an answer or an event,
// and the admitted player beside it keeps being served.
TEST_F(DedicatedPeers, HostileCallsAreDroppedAndOthersKeepBeingServed) {
  start();
  // Three peers with separate parts: good must not be affected, bad is admitted, so its calls are
  // not dropped for want of admission, and stranger has connected but not asked for admission.
  std::size_t good = admitted(claims(1, "l", "al-1"));
  std::size_t bad = admitted(claims(2, "l", "al-2"));
  std::size_t stranger = connect();
  struct Case {
    const char* what;
    std::size_t who;
    std::string bytes;
    int channel;
  };
  auto call = [](const std::string& name, const Json& record) {
    return encode_plain(Json::array({name, record}));
  };
  Json input = {{"sequence", 1}, {"tick", 1}, {"input", {{"x", 1}}}, {"resume", "tok"}};
  // Rows sent by bad fail for the flaw they name; rows sent by stranger are well formed and fail
  // because it is not admitted. Named calls go on their proper channel, 0 for events, 1 for input
  // and 2 for pings, except in the wrong-channel row, where a good input goes to 0.
  const std::vector<Case> cases = {
      {"not MessagePack", bad, "\xc1\xc1\xc1", 1},
      {"truncated", bad, call("server_input", input).substr(0, 9), 1},
      {"unknown call", bad, call("server_teleport", input), 1},
      {"a call of the server's own side", bad, call("client_snapshot", input), 1},
      {"on the wrong channel", bad, call("server_input", input), 0},
      {"not a call pair", bad, encode_plain(Json::array({"server_input"})), 1},
      {"input over the packet limit", bad,
       call("server_input", {{"input", std::string(5000, 'x')}}), 1},
      {"event over the packet limit", bad,
       call("server_reliable_event", {{"e", std::string(5000, 'x')}}), 0},
      {"input before admission", stranger, call("server_input", input), 1},
      {"event before admission", stranger, call("server_reliable_event", {{"type", "x"}}), 0},
      {"ping before admission", stranger, call("server_ping", {{"sequence", 1}}), 2},
      {"deep nesting", bad, std::string(200, '\x91') + "\x01", 1},
      {"an input that is not a record", bad, call("server_input", Json::array({1, 2})), 1},
      {"an event that is a text", bad, call("server_reliable_event", "boom"), 0},
      {"a ping that is a number", bad, call("server_ping", 7), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t before = events.size();
    ASSERT_EQ(player(c.who).send_raw(c.bytes, c.channel), Error::ok);
    frame();
    // The list only grows, so an equal size proves that no logged signal was raised. Pings are not
    // logged, which is why the absence of a pong is checked as well.
    EXPECT_EQ(events.size(), before);
    EXPECT_TRUE(player(c.who).of("client_pong").empty());
  }
  EXPECT_TRUE(player(stranger).received.empty());
  EXPECT_TRUE(server->is_admitted(peer(bad)));
  ASSERT_EQ(player(good).call("server_input", input), Error::ok);
  ASSERT_EQ(player(good).call("server_ping", {{"sequence", 4}, {"client_time_ms", 99}}), Error::ok);
  frame(2);
  // Exactly one input is logged in the whole test, the one from good, and it arrives with the same
  // keys and values it was sent with.
  ASSERT_EQ(of("input").size(), 1u);
  EXPECT_EQ(of("input")[0].value, input);
  EXPECT_EQ(player(good).last("client_pong"), Json({{"sequence", 4}, {"client_time_ms", 99}}));
}

TEST_F(DedicatedPeers, OversizedAdmissionIsRefused) {
  start();
  std::size_t a = connect();
  Json huge = request();
  // 5000 characters are over the 4096 limit. Oversized input is dropped in silence, but an
  // oversized admission gets a refusal, so the player learns why it was not let in.
  huge["ticket"] = std::string(5000, 't');
  ASSERT_EQ(player(a).call("server_admission", huge), Error::ok);
  frame();
  EXPECT_EQ(json_string(player(a).last("client_admission_result"), "reason"),
            "admission_payload_too_large");
  EXPECT_EQ(r.website->count(web_api::PATH_ADMISSION_CONSUME), 0);
}

// A peer that sends faster than the server reads is dropped by the transport; the server's
// tables forget it and nothing of it is left behind.
TEST_F(DedicatedPeers, FloodingPeerIsDroppedAndForgotten) {
  start();
  std::size_t good = admitted(claims(1, "l", "al-1"));
  std::size_t flood = admitted(claims(2, "l", "al-2"));
  // Below the 4096 limit, so it is the amount and not the size of a single message that gets the
  // peer dropped.
  Json input = {{"sequence", 1}, {"input", std::string(3000, 'f')}};
  std::string bytes = encode_plain(Json::array({"server_input", input}));
  int sent = 0;
  // No frame runs inside the loop, so the server reads nothing while 2000 messages of about 3000
  // bytes, some 6 MB, are offered. They are flushed in batches of 100. A send may be refused along
  // the way; the count only shows that some were taken.
  for (int i = 0; i < 2000; ++i) {
    if (player(flood).link().send(SERVER_PEER_ID, bytes, 1, Delivery::unreliable_ordered) ==
        Error::ok) {
      ++sent;
    }
    if (i % 100 == 99) player(flood).link().flush();
  }
  player(flood).link().flush();
  frame(3);
  EXPECT_GT(sent, 0);
  EXPECT_FALSE(server->is_admitted(peer(flood)));
  // Although the transport dropped it, the peer leaves like any admitted player, with one signal.
  EXPECT_EQ(of("left").size(), 1u);
  EXPECT_TRUE(server->is_admitted(peer(good)));
  EXPECT_EQ(server->admitted_peer_ids(), std::vector<int>{peer(good)});
}

}  // namespace
