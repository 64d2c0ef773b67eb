// The real ravelmoor-realtime-sample program: its start-up failures, its registration with the
// real devsite, a player admitted over ENet by a real ticket, and the drain on SIGTERM.
#include <httplib.h>

#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "platform/net/enet_host.h"
#include "process_fixture.h"
#include "tests/support/realtime_test_client.h"

namespace process_test {
namespace {

// These two values go into the site calls, the admission request and the expected online line, so
// the account, lobby, allocation and player all speak of the same game and protocol.
const std::string GAME = "ravelmoor";
const std::string PROTOCOL = "ravelmoor-realtime-sample-1";

// Runs the sample server against a devsite of its own, while the test itself plays the website's
// user over HTTP and the player over ENet. The order is start_site, then env and start_sample,
// then allocation: env and call both depend on the port and client that start_site sets up.
class SampleProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/secret") << SECRET << "\n";
    udp_port = free_port(SOCK_DGRAM);
  }
  void TearDown() override {
    // The sample stops first, so the site it reports to is still there while it shuts down.
    sample.stop();
    site.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void start_site() {
    site_port = start_own_site(
        site,
        {DEVSITE_PATH, "--port", "0", "--db", ":memory:", "--server-secret-file", dir + "/secret"},
        dir);
    ASSERT_GT(site_port, 0) << site.err();
    // The client can be made only now, because the site chose its port itself. call uses web
    // without a check, so start_site has to come before it.
    web = std::make_unique<httplib::Client>("127.0.0.1", site_port);
    web->set_read_timeout(10, 0);
  }

  // Reads site_port when called, so it has to be evaluated after start_site; before that the base
  // URL would end in port 0.
  std::map<std::string, std::string> env() const {
    return {{"GAME_SERVER_API_BASE_URL", "http://127.0.0.1:" + std::to_string(site_port)},
            {"GAME_REALTIME_SERVER_AUTH_SECRET_FILE", dir + "/secret"},
            {"GAME_SERVER_ID", "sample-1"},
            {"GAME_SERVER_REGION", "eu"},
            {"GAME_SERVER_PUBLIC_ENDPOINT", "enet://127.0.0.1:" + std::to_string(udp_port)},
            {"RAVELMOOR_MEMORY_CREDENTIALS", "1"}};
  }

  void start_sample(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& environment) {
    std::vector<std::string> argv = {SAMPLE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(sample.start(argv, environment, dir + "/sample.out", dir + "/sample.err"));
  }

  // The HTTP status is not looked at: no answer and a body that is not a JSON object both come
  // back as an empty object, so a failed call shows up as missing fields in what the test checks.
  // The body is ignored for GET.
  Json call(const std::string& method, const std::string& path, const Json& body = {},
            const std::string& token = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    auto r = method == "GET" ? web->Get(path.c_str(), h)
                             : web->Post(path.c_str(), h, json_text(body), "application/json");
    return r ? parse_json_object(r->body).value_or(Json::object()) : Json::object();
  }

  // A linked account's lobby and its allocation.
  Json allocation(const std::string& user) {
    // Linking takes three calls: start hands out a code and a secret, the dev endpoint approves
    // the code for the user, and status trades code and secret for the access token that the room
    // and allocation calls carry.
    Json started =
        call("POST", "/api/games/account/pair/start",
             {{"game_key", GAME}, {"client_version", "0.1.6"}, {"device_id", "d_" + user}});
    call("POST", "/dev/pair/approve",
         {{"pair_code", started["pair_code"]}, {"username", user}, {"display_name", user}});
    Json linked =
        call("POST", "/api/games/account/pair/status",
             {{"pair_code", started["pair_code"]}, {"pair_secret", started["pair_secret"]}});
    std::string token = json_string(linked, "access_token");
    Json made = call("POST", "/api/games/rooms/create",
                     {{"visibility", "code"},
                      {"max_players", 4},
                      {"game_key", GAME},
                      {"protocol_version", PROTOCOL}},
                     token);
    // The whole answer is returned because the test reads the chosen server from it and builds the
    // admission request out of it. A failure in an earlier step surfaces only here.
    return call("POST", "/api/games/realtime/allocate",
                {{"game_key", GAME},
                 {"protocol_version", PROTOCOL},
                 {"lobby_id", json_object(made, "lobby")["lobby_id"]}},
                token);
  }

  std::string dir;
  int udp_port = 0;
  int site_port = 0;
  Child site, sample;
  std::unique_ptr<httplib::Client> web;
};

// No site runs in this test: each case has to end by itself with exit code 2 and its own message
// on stderr.
TEST_F(SampleProcess, StartUpFailuresExitWithTwo) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"no mode", {}, {}, "a mode is needed: --server, or --client"},
      {"an unknown flag", {"--server", "--secret", "x"}, {}, "unknown argument --secret"},
      {"a port that is not a number", {"--server", "--port", "77a"}, {}, "whole number"},
      {"no port", {"--server"}, {}, "a port is needed"},
      {"a gateway on every address",
       {"--server", "--port", std::to_string(udp_port)},
       {{"GAME_SERVER_WEBSOCKET_BIND", "0.0.0.0"}},
       "loopback browser listener must be configured. GAME_SERVER_WEBSOCKET_BIND may only be "
       "127.0.0.1"},
      {"no identity or secret",
       {"--server", "--port", std::to_string(udp_port)},
       {{"GAME_SERVER_ID", "sample-1"}},
       "start_failed | error="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Child for each case: its destructor stops a run that did not exit before the next
    // case truncates and reuses the same output files.
    Child run;
    std::vector<std::string> argv = {SAMPLE_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Child::start drops inherited GAME_ variables, so c.env holds all the GAME_ settings a case
    // sees, whatever the developer's shell has set.
    ASSERT_TRUE(run.start(argv, c.env, dir + "/fail.out", dir + "/fail.err"));
    EXPECT_EQ(run.wait_exit(20000), std::optional<int>(2));
    EXPECT_NE(run.err().find(c.says), std::string::npos) << run.err();
  }
}

TEST_F(SampleProcess, RegistersAdmitsAPlayerAndDrainsOnSigterm) {
  ASSERT_NO_FATAL_FAILURE(start_site());
  ASSERT_NO_FATAL_FAILURE(
      start_sample({"--server", "--port", std::to_string(udp_port), "--bind", "127.0.0.1"}, env()));
  // The allocation below needs a server the site knows of, so the test goes on only once the
  // sample has reported a heartbeat.
  ASSERT_TRUE(
      wait_for([&] { return sample.out().find("heartbeat_ok") != std::string::npos; }, 20000))
      << sample.out() << sample.err();
  EXPECT_NE(sample.out().find("REALTIME_SAMPLE | online | game=ravelmoor | protocol=" + PROTOCOL),
            std::string::npos);
  // The shared secret must not show up in either output file.
  EXPECT_EQ(sample.err().find(SECRET), std::string::npos);
  EXPECT_EQ(sample.out().find(SECRET), std::string::npos);

  Json a = allocation("alice");
  // The site must name the server by the GAME_SERVER_ID from env, which shows that the
  // registration reached it.
  ASSERT_EQ(json_string(json_object(a, "server"), "server_id"), "sample-1") << json_text(a);
  SystemClock clock;
  auto link = EnetHost::create_client(clock, {"127.0.0.1", udp_port, 3});
  ASSERT_TRUE(link.ok());
  realtime_test::TestClient player(std::move(link).value());
  // ENet moves packets only while its host is serviced, so the waits on the player are given its
  // poll to run.
  ASSERT_TRUE(wait_for([&] { return player.up(); }, 10000, [&] { player.poll(); }));
  ASSERT_EQ(player.call("server_admission", realtime_test::admission_request(a, GAME, PROTOCOL)),
            Error::ok);
  // Waiting for three snapshots shows that they keep coming after admission, not just once.
  ASSERT_TRUE(wait_for([&] { return player.count("client_snapshot") >= 3; }, 10000,
                       [&] { player.poll(); }));
  EXPECT_TRUE(json_bool(player.last("client_admission_result"), "ok"));
  // Only alice was admitted, so the snapshot lists one player.
  EXPECT_EQ(json_array(player.last("client_snapshot"), "players").size(), 1u);

  // The drain: the player is told and let go, and the program ends with 0.
  sample.signal(SIGTERM);
  // The player has to be polled through the drain too, or it would never notice the goodbye event
  // or the disconnect.
  ASSERT_TRUE(wait_for([&] { return player.disconnected; }, 40000, [&] { player.poll(); }));
  EXPECT_EQ(json_string(player.last("client_reliable_event"), "reason"), "server_draining");
  // Exit code 0 means the program handled the signal; dying of it would give 128 + 15 = 143.
  EXPECT_EQ(sample.wait_exit(20000), std::optional<int>(0)) << sample.err();
  EXPECT_NE(sample.out().find("REALTIME_SAMPLE | drained"), std::string::npos);
  Json listing = call("GET", "/api/games/realtime/servers?game_key=" + GAME);
  // Stays false when sample-1 is not listed at all, so a server that vanished from the listing
  // fails the test just like one with another status.
  bool draining = false;
  for (const Json& s : json_array(listing, "servers")) {
    if (json_string(s, "server_id") == "sample-1")
      draining = json_string(s, "status") == "draining";
  }
  EXPECT_TRUE(draining) << json_text(listing);
}

}  // namespace
}  // namespace process_test
