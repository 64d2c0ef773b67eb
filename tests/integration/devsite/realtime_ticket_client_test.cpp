// The realtime ticket client against the stand-in website over real HTTP: allocations, each
// refusal of a resumption, and releases.
#include <memory>
#include <string>
#include <vector>

#include "devsite_fixture.h"
#include "platform/core/text.h"
#include "platform/core/tree_harness.h"
#include "platform/net/http_transport.h"
#include "sdk/quova_realtime_ticket_client.h"

namespace devsite_test {
namespace {

class TicketClientSite : public Devsite {
 protected:
  // Gives the site a room server to hand out while none has sent a heartbeat; the second and third
  // tests allocate before any beat() and depend on it.
  std::vector<std::string> extra_args() const override {
    return {"--room-server-endpoint", DEFAULT_ENDPOINT};
  }

  void SetUp() override {
    Devsite::SetUp();
    TreeServices services;
    services.http = make_curl_http_transport();
    harness = std::make_unique<TreeHarness>(Features{}, services);
    // The tree owns the client, so this plain pointer is valid until the harness is reset.
    client = static_cast<QuovaRealtimeTicketClient*>(
        harness->tree.root()->add_child(std::make_unique<QuovaRealtimeTicketClient>()));
    client->allocation_received.connect([this](const Json& a) { received.push_back(a); });
    client->allocation_released.connect([this](const std::string& id) { released.push_back(id); });
    client->allocation_failed.connect([this](const std::string& m) { failures.push_back(m); });
  }
  void TearDown() override {
    // The harness goes first, so the client is destroyed while the site still runs.
    harness.reset();
    Devsite::TearDown();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

  // Frames pass no time while the call is in flight; the bound only stops a hang.
  bool finish() {
    // With a sleep of 1 ms a round, a stuck call gives false after at least five seconds. The
    // check follows the step, so one frame runs even if nothing is pending.
    for (int i = 0; i < 5000; ++i) {
      harness->step(0.0);
      if (client->pending_action().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  std::string open_lobby(const Player& host) {
    // The lobby is made by a direct post under the host's token, so a failure here is not one of
    // the client under test.
    Answer made = post("/api/games/rooms/create",
                       {{"visibility", "code"},
                        {"max_players", 4},
                        {"game_key", GAME},
                        {"protocol_version", PROTOCOL}},
                       host.token);
    return json_string(json_object(made.body, "lobby"), "lobby_id");
  }

  // Allocates through the client and waits for the outcome; the answer, or {} after a failure.
  Json allocate(const std::string& lobby, const std::string& id = "",
                const std::string& token = "") {
    // received keeps earlier answers, so back() alone would pass off an old allocation as new
    // after a refusal. With one answer held and a refused call the size stays 1, and the result is
    // the empty object.
    std::size_t before = received.size();
    // ok means that the request has started; the outcome comes later as a signal.
    EXPECT_EQ(client->allocate(lobby, id, token), Error::ok);
    EXPECT_TRUE(finish());
    return received.size() > before ? received.back() : Json::object();
  }

  Answer server_call(const std::string& path, const Json& body) {
    Signing s;
    s.server_id = "room-eu-1";
    return signed_post(path, body, s);
  }
  // The room server admits the allocation and later reports the player gone.
  void admit_and_drop(const Json& allocation) {
    // The ticket is consumed as peer 3 before the disconnect is reported. A failed ASSERT leaves
    // this helper but not the calling test, which runs on.
    ASSERT_EQ(server_call("/api/games/realtime/server/admission/consume",
                          {{"ticket", allocation["ticket"]["ticket"]},
                           {"allocation_id", allocation["allocation_id"]},
                           {"allocation_token", allocation["allocation_token"]},
                           {"peer_id", 3}})
                  .status,
              200);
    ASSERT_EQ(server_call("/api/games/realtime/server/session/disconnected",
                          {{"allocation_id", allocation["allocation_id"]}})
                  .status,
              200);
  }
  Answer beat(const std::string& status = "online") {
    // Game key and protocol match those of open_lobby(), and the endpoint is the one the first
    // test expects back in its allocation.
    return server_call("/api/games/realtime/server/heartbeat",
                       {{"server_id", "room-eu-1"},
                        {"game_key", GAME},
                        {"region_id", "eu"},
                        {"endpoint", "enet://127.0.0.1:40123"},
                        {"transport", "enet_udp"},
                        {"protocol_version", PROTOCOL},
                        {"status", status},
                        {"capacity", 8},
                        {"current_sessions", 0},
                        {"build_version", "0.1.6"},
                        {"metadata", {{"runtime_instance_id", "rt_1"}}}});
  }

  std::unique_ptr<TreeHarness> harness;
  QuovaRealtimeTicketClient* client = nullptr;
  std::vector<Json> received;
  std::vector<std::string> released;
  std::vector<std::string> failures;
};

TEST_F(TicketClientSite, AllocatesResumesAndReleases) {
  ASSERT_EQ(beat().status, 200);
  Player alice = link_account("alice");
  std::string lobby = open_lobby(alice);
  // Before configure() the return value alone reports the refusal: the final check of this test
  // finds no failure signal.
  EXPECT_EQ(client->allocate(lobby), Error::unconfigured);
  // The padded token, mixed-case key and blank region are deliberate: the client has to tidy them
  // before the request below can succeed.
  client->configure(base(), "  " + alice.token + " ", "RavelMoor", PROTOCOL, "  ");
  EXPECT_EQ(client->preferred_region(), "default");
  EXPECT_EQ(client->game_key(), "ravelmoor");

  // Characters outside the token set are dropped from the lobby id.
  Json a = allocate(" " + lobby.substr(0, 3) + "<>" + lobby.substr(3) + "!");
  ASSERT_FALSE(a.empty()) << (failures.empty() ? "" : failures.back());
  EXPECT_EQ(json_string(a, "lobby_id"), lobby);
  EXPECT_EQ(json_string(json_object(a, "server"), "endpoint"), "enet://127.0.0.1:40123");
  EXPECT_FALSE(json_string(json_object(a, "ticket"), "ticket").empty());
  std::string id = json_string(a, "allocation_id");
  std::string token = json_string(a, "allocation_token");

  // One request at a time.
  ASSERT_EQ(client->allocate(lobby), Error::ok);
  EXPECT_EQ(client->allocate(lobby), Error::busy);
  EXPECT_EQ(client->release(id, token), Error::busy);
  ASSERT_TRUE(finish());
  Json replaced = received.back();  // a fresh allocation replaces the first
  EXPECT_NE(json_string(replaced, "allocation_id"), id);
  id = json_string(replaced, "allocation_id");
  token = json_string(replaced, "allocation_token");

  // Admission uses up the first ticket, so the resumption must bring a different one while the
  // allocation id stays the same.
  admit_and_drop(replaced);
  Json resumed = allocate(lobby, id, token);
  EXPECT_EQ(json_string(resumed, "allocation_id"), id);
  EXPECT_NE(json_string(json_object(resumed, "ticket"), "ticket"),
            json_string(json_object(replaced, "ticket"), "ticket"));

  ASSERT_EQ(client->release(id, token), Error::ok);
  ASSERT_TRUE(finish());
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0], id);
  EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST_F(TicketClientSite, EveryRefusalOfAResumptionReachesTheCallerUnchanged) {
  Player alice = link_account("alice");
  std::string lobby = open_lobby(alice);
  client->configure(base(), alice.token, GAME, PROTOCOL, "eu");
  Json a = allocate(lobby);
  std::string id = json_string(a, "allocation_id");
  std::string token = json_string(a, "allocation_token");

  // id is captured by reference, so the lambda resumes whichever allocation is current. Comparing
  // counts keeps an older text from passing for the new one, and the placeholder matches no
  // expected refusal.
  auto refusal = [&](const std::string& in_lobby, const std::string& with_token) {
    std::size_t before = failures.size();
    EXPECT_TRUE(allocate(in_lobby, id, with_token).empty());
    return failures.size() > before ? failures.back() : std::string("(no failure)");
  };
  // Tried while the allocation is still held, so the token is the one thing wrong with it.
  EXPECT_EQ(refusal(lobby, "atk_forged"), "The resume proof was rejected.");

  // Released: no longer resumable, and offered in another lobby: the binding changed.
  ASSERT_EQ(client->release(id, token), Error::ok);
  ASSERT_TRUE(finish());
  EXPECT_EQ(refusal(lobby, token), "This allocation can no longer be resumed.");
  // The allocation is still released here, yet the other text comes back: the lobby mismatch is
  // decided ahead of the release.
  EXPECT_EQ(refusal(open_lobby(alice), token), "The lobby/server binding changed.");

  // Disconnected for over 120 s: expired.
  ASSERT_EQ(beat().status, 200);
  lobby = open_lobby(alice);
  Json b = allocate(lobby);
  id = json_string(b, "allocation_id");
  token = json_string(b, "allocation_token");
  admit_and_drop(b);
  // The 121 s pass as 60 and 61 with a lobby heartbeat between them. The lobby is never silent for
  // more than 61 s, while the disconnect passes the 120 s limit.
  shift_clock(60);
  ASSERT_EQ(
      post("/api/games/rooms/heartbeat", {{"lobby_id", lobby}, {"game_key", GAME}}, alice.token)
          .status,
      200);
  shift_clock(61);
  EXPECT_EQ(refusal(lobby, token), "The allocation expired.");

  // On a server that drains: no longer available for reconnect.
  ASSERT_EQ(beat().status, 200);
  lobby = open_lobby(alice);
  Json c = allocate(lobby);
  // The drain below names room-eu-1, so the allocation must be on that server for the refusal to
  // follow from it.
  ASSERT_EQ(json_string(json_object(c, "server"), "server_id"), "room-eu-1");
  id = json_string(c, "allocation_id");
  token = json_string(c, "allocation_token");
  ASSERT_EQ(server_call("/api/games/realtime/server/drain",
                        {{"server_id", "room-eu-1"}, {"offline", false}})
                .status,
            200);
  EXPECT_EQ(refusal(lobby, token), "The room server is no longer available for reconnect.");
}

TEST_F(TicketClientSite, OtherFailuresUseTheSitesTextOrTheDefault) {
  Player alice = link_account("alice");
  std::string lobby = open_lobby(alice);
  client->configure(base(), alice.token, GAME, PROTOCOL);

  // Not a member of a lobby that exists.
  Player bob = link_account("bob");
  // A second configure() replaces the account token, while the signal connections and recorded
  // failures stay.
  client->configure(base(), bob.token, GAME, PROTOCOL);
  EXPECT_TRUE(allocate(lobby).empty());
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "You are not in this room.");

  // A release of someone else's allocation fails through the same event.
  client->configure(base(), alice.token, GAME, PROTOCOL);
  Json a = allocate(lobby);
  client->configure(base(), bob.token, GAME, PROTOCOL);
  // The request itself starts, hence ok; the site's refusal arrives afterwards as a failure
  // signal.
  ASSERT_EQ(client->release(json_string(a, "allocation_id"), json_string(a, "allocation_token")),
            Error::ok);
  ASSERT_TRUE(finish());
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_FALSE(failures[1].empty());
  EXPECT_TRUE(released.empty());

  // 2xx answers that are not JSON, or lack "ok": the default text.
  const Json broken[] = {"<html>fine</html>", Json::object({{"allocation_id", "x"}}),
                         Json::array({1, 2})};
  // Status 200 in all three cases means that the client has to judge the body as well as the
  // status.
  for (const Json& body : broken) {
    ASSERT_EQ(post("/dev/faults",
                   {{"path", "/api/games/realtime/allocate"}, {"status", 200}, {"body", body}})
                  .status,
              200);
    client->configure(base(), alice.token, GAME, PROTOCOL);
    EXPECT_TRUE(allocate(lobby).empty()) << json_text(body);
    EXPECT_EQ(failures.back(), QuovaRealtimeTicketClient::DEFAULT_FAILURE) << json_text(body);
  }
  // Two earlier failures and one for each of the three bodies make five, so none was reported
  // twice.
  ASSERT_EQ(failures.size(), 5u);

  // Nobody listening: status 0, the default text.
  client->configure("http://127.0.0.1:1", alice.token, GAME, PROTOCOL);
  EXPECT_TRUE(allocate(lobby).empty());
  ASSERT_EQ(failures.size(), 6u);
  EXPECT_EQ(failures[5], QuovaRealtimeTicketClient::DEFAULT_FAILURE);

  // Release makes no configuration check; an empty base URL does not start.
  client->configure("", "", "", "");
  // The exact error is left open; what counts is that the failed start leaves no pending action
  // behind.
  EXPECT_NE(client->release("x", "y"), Error::ok);
  EXPECT_TRUE(client->pending_action().empty());
  EXPECT_EQ(client->allocate(lobby), Error::unconfigured);
}

}  // namespace
}  // namespace devsite_test
