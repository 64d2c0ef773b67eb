// The real ravelmoor-server, started as a hosting service starts it, against the real devsite
// on the build's own website address.
#include <httplib.h>

#include "platform/core/json_full.h"

#include "platform/core/build_environment.h"
#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "platform/net/enet_host.h"
#include "process_fixture.h"
#include "sdk/quova_managed_environment.h"
#include "sdk/quova_room_protocol.h"

namespace process_test {
namespace {

namespace rp = room_protocol;
namespace me = managed_environment;

// This one string goes into the lobby calls, the allocations, the hello packets and the Python
// guest's arguments, and the server's online line has to repeat it. If the server's protocol name
// changes, this must change with it.
const std::string PROTOCOL = "ravelmoor-rooms-v1";

// Each case gets its own folder and ports, but no process is running after SetUp: a test calls
// start_site and start_server itself, so it can also leave one out or start the server with a
// changed environment.
class ServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/secret") << SECRET << "\n";
    // The native listener uses UDP and the web listener TCP. The two have separate port ranges, so
    // each number is asked for with the matching socket type.
    udp_port = free_port(SOCK_DGRAM);
    ws_port = free_port(SOCK_STREAM);
  }
  // Both children stop before their folder goes, since the secret and the output files lie in it.
  // Some cases never start one or both of them, so stop must accept a child that was never
  // started. The error code keeps a failed removal from throwing.
  void TearDown() override {
    server.stop();
    site.stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // A complete environment, returned by value so that a test can overwrite single entries without
  // touching the next case. The API address is the build's own, the same one that start_site
  // serves, and the secret is the text SetUp wrote to the file that the site reads.
  std::map<std::string, std::string> managed_env() const {
    return {{"GAME_SERVER_ENVIRONMENT", "live"},
            {"GAME_SERVER_PORT", std::to_string(udp_port)},
            {"GAME_SERVER_WEB_PORT", std::to_string(ws_port)},
            {"GAME_SERVER_API_BASE_URL", std::string(BuildEnvironment::WEBSITE_BASE_URL)},
            {"GAME_REALTIME_SERVER_AUTH_SECRET", SECRET},
            {"GAME_SERVER_WEBSOCKET_BIND", "127.0.0.1"},
            {"GAME_SERVER_ID", "room-process-1"},
            {"GAME_SERVER_REGION", "eu"},
            {"GAME_SERVER_PUBLIC_ENDPOINT", "enet://127.0.0.1:" + std::to_string(udp_port)},
            {"RAVELMOOR_MEMORY_CREDENTIALS", "1"}};
  }

  // The test asserts on these: a site or server that did not start ends the case with the reason.
  ::testing::AssertionResult start_site() {
    // The site cannot take a free port as the listeners do, because the server looks for it at the
    // address fixed in the build.
    auto started =
        start_site_on_website_port(site,
                                   {DEVSITE_PATH, "--port", std::to_string(website_port()), "--db",
                                    ":memory:", "--server-secret-file", dir + "/secret"},
                                   dir);
    if (!started) return started;
    // The client exists from here on, and get, post and registered dereference it, so a test must
    // have start_site succeed before it calls them.
    web = std::make_unique<httplib::Client>("127.0.0.1", website_port());
    web->set_read_timeout(10, 0);
    return started;
  }

  ::testing::AssertionResult start_server(std::map<std::string, std::string> env) {
    // Success here does not mean the server is ready. The tests go on to wait for its
    // registration, a heartbeat line or its exit.
    if (server.start({SERVER_PATH}, env, dir + "/server.out", dir + "/server.err"))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "could not start " << SERVER_PATH;
  }

  // No answer and a body that is not a JSON object both become an empty object, and the status is
  // not looked at. That lets registered ask again and again without special handling of a failed
  // request.
  Json get(const std::string& path, const std::string& token = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    auto r = web->Get(path.c_str(), h);
    return r ? parse_json_object(r->body).value_or(Json::object()) : Json::object();
  }
  Json post(const std::string& path, const Json& body, const std::string& token = "") {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    auto r = web->Post(path.c_str(), h, json_text(body), "application/json");
    return r ? parse_json_object(r->body).value_or(Json::object()) : Json::object();
  }

  struct Player {
    std::string token;
    int64_t id = 0;
  };
  // Pairs an account in the order the site needs: start yields a code and a secret, the approval
  // names the code as a person on the site would, and the status call presents both to collect the
  // access token. For "alice" the device is "device_alice".
  Player link(const std::string& name) {
    Json started = post(
        "/api/games/account/pair/start",
        {{"game_key", "ravelmoor"}, {"client_version", "0.1.6"}, {"device_id", "device_" + name}});
    post("/dev/pair/approve", {{"pair_code", started["pair_code"]}, {"username", name}});
    Json linked = post("/api/games/account/pair/status", {{"pair_code", started["pair_code"]},
                                                          {"pair_secret", started["pair_secret"]}});
    return {json_string(linked, "access_token"), json_int(json_object(linked, "account"), "id")};
  }
  // The tests call this after the player has created or joined the lobby, with that player's own
  // token, since the answer holds the ticket the player enters the room with.
  Json allocate(const Player& p, const std::string& lobby) {
    return post("/api/games/realtime/allocate",
                {{"game_key", "ravelmoor"}, {"protocol_version", PROTOCOL}, {"lobby_id", lobby}},
                p.token);
  }
  // The ticket sits one object deeper than the allocation's id and token. All three must come from
  // the same allocation answer.
  static Json hello_for(const Json& allocation) {
    return rp::hello(PROTOCOL, json_string(json_object(allocation, "ticket"), "ticket"),
                     json_string(allocation, "allocation_id"),
                     json_string(allocation, "allocation_token"));
  }

  // Asks the site, not the server's log, so true means that the server's announcement has arrived
  // there. The id must match GAME_SERVER_ID in managed_env.
  bool registered() {
    for (const Json& s :
         json_array(get("/api/games/realtime/servers?game_key=ravelmoor"), "servers")) {
      if (json_string(s, "server_id") == "room-process-1") return true;
    }
    return false;
  }

  std::string dir;
  int udp_port = 0, ws_port = 0;
  Child site, server;
  std::unique_ptr<httplib::Client> web;
};

// One error line on standard error and exit code 2, for the first check that fails.
TEST_F(ServerProcess, StartUpChecksInOrder) {
  // Held so that opening the native listener fails once every check has passed.
  int busy_udp = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the initialiser, so the kernel picks a free one. Binding on every
  // address makes the server's own bind collide whichever address it uses.
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(busy_udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Reads back the port the kernel chose, which is in network byte order until ntohs turns it
  // round.
  socklen_t len = sizeof addr;
  getsockname(busy_udp, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string busy_port = std::to_string(ntohs(addr.sin_port));
  // The two files stand on either side of the shortest accepted secret. With 48 characters, blanks
  // and a newline around them, the case gets as far as opening the listeners; with 47 it ends at
  // the identity check.
  std::ofstream(dir + "/secret48") << "  " << std::string(48, 'f') << "\n";
  std::ofstream(dir + "/secret47") << std::string(47, 'f');

  // The changes are laid over managed_env. The message is a view, so it must point at text that
  // outlives the table, as the constants in me do.
  struct Case {
    const char* what;
    std::map<std::string, std::string> changes;
    std::string_view message;
  };
  const std::string base(BuildEnvironment::WEBSITE_BASE_URL);
  // A value that should pass is shown to pass by breaking a later check. "LIVE" comes with port
  // 1023, and the listeners' message proves that the capitals were accepted; ports 1024 and 65535
  // come with an empty id, and the identity message proves the ports were. The order is
  // environment, listeners, identity, then opening the sockets. The last case breaks the first two
  // at once and must report the environment.
  std::vector<Case> cases = {
      {"capitals pass",
       {{"GAME_SERVER_ENVIRONMENT", "LIVE"}, {"GAME_SERVER_PORT", "1023"}},
       me::TEXT_LISTENERS_UNCONFIGURED},
      {"other word", {{"GAME_SERVER_ENVIRONMENT", "staging"}}, me::TEXT_ENVIRONMENT_MISMATCH},
      {"other environment",
       {{"GAME_SERVER_ENVIRONMENT", "sandbox"}},
       me::TEXT_ENVIRONMENT_MISMATCH},
      {"one trailing slash",
       {{"GAME_SERVER_API_BASE_URL", base + "/"}, {"GAME_SERVER_PORT", ""}},
       me::TEXT_LISTENERS_UNCONFIGURED},
      {"two trailing slashes",
       {{"GAME_SERVER_API_BASE_URL", base + "//"}},
       me::TEXT_ENVIRONMENT_MISMATCH},
      {"port 65536", {{"GAME_SERVER_WEB_PORT", "65536"}}, me::TEXT_LISTENERS_UNCONFIGURED},
      {"port not a number", {{"GAME_SERVER_PORT", "udp"}}, me::TEXT_LISTENERS_UNCONFIGURED},
      {"bind localhost",
       {{"GAME_SERVER_WEBSOCKET_BIND", "localhost"}},
       me::TEXT_LISTENERS_UNCONFIGURED},
      {"bind any", {{"GAME_SERVER_WEBSOCKET_BIND", "0.0.0.0"}}, me::TEXT_LISTENERS_UNCONFIGURED},
      {"ports 1024 and 65535 pass",
       {{"GAME_SERVER_PORT", "1024"}, {"GAME_SERVER_WEB_PORT", "65535"}, {"GAME_SERVER_ID", ""}},
       me::TEXT_IDENTITY_UNAVAILABLE},
      {"no endpoint", {{"GAME_SERVER_PUBLIC_ENDPOINT", ""}}, me::TEXT_IDENTITY_UNAVAILABLE},
      {"short secret, no file",
       {{"GAME_REALTIME_SERVER_AUTH_SECRET", std::string(47, 's')},
        {"GAME_REALTIME_SERVER_AUTH_SECRET_FILE", dir + "/missing"}},
       me::TEXT_IDENTITY_UNAVAILABLE},
      {"short secret, short file",
       {{"GAME_REALTIME_SERVER_AUTH_SECRET", std::string(47, 's')},
        {"GAME_REALTIME_SERVER_AUTH_SECRET_FILE", dir + "/secret47"}},
       me::TEXT_IDENTITY_UNAVAILABLE},
      {"short secret, good file",
       {{"GAME_REALTIME_SERVER_AUTH_SECRET", std::string(47, 's')},
        {"GAME_REALTIME_SERVER_AUTH_SECRET_FILE", dir + "/secret48"},
        {"GAME_SERVER_PORT", busy_port}},
       me::TEXT_LISTENERS_FAILED},
      {"environment and ports wrong",
       {{"GAME_SERVER_ENVIRONMENT", "test"}, {"GAME_SERVER_PORT", "80"}},
       me::TEXT_ENVIRONMENT_MISMATCH},
  };
  for (const Case& k : cases) {
    auto env = managed_env();
    for (const auto& [name, value] : k.changes) env[name] = value;
    // A new child for each case, but the output paths are shared, so the text is read before the
    // next case starts.
    Child run;
    ASSERT_TRUE(run.start({SERVER_PATH}, env, dir + "/case.out", dir + "/case.err")) << k.what;
    auto code = run.wait_exit(20000);
    ASSERT_TRUE(code.has_value()) << k.what << ": the server did not stop";
    EXPECT_EQ(*code, 2) << k.what;
    // The fixed message first; then, for the operator, the variables behind it by name, and
    // never a secret's value.
    const std::string err = run.err();
    // Takes the first line with its newline. Without a newline, npos + 1 wraps to 0, the first
    // line comes out empty and the comparison below fails.
    const std::string first = err.substr(0, err.find('\n') + 1);
    EXPECT_EQ(first, std::string(k.message) + "\n") << k.what;
    const std::string detail = err.substr(first.size());
    // In the busy port case the environment is well formed and the failure comes from the socket,
    // so no variable has to be named.
    if (k.message != me::TEXT_LISTENERS_FAILED) {
      bool named = false;
      // One named variable is enough, because some cases also change a variable to a value that is
      // accepted, such as "LIVE".
      for (const auto& [name, value] : k.changes) named |= detail.find(name) != std::string::npos;
      EXPECT_TRUE(named) << k.what << ": " << detail;
      // The short secret cases put exactly this text in the environment, so finding it would mean
      // that the detail prints the secret.
      EXPECT_EQ(detail.find(std::string(47, 's')), std::string::npos) << k.what;
    }
    EXPECT_EQ(run.out().find("| online |"), std::string::npos) << k.what;
  }
  close(busy_udp);
}

// Drives ENet players from the test while the server and a Python guest run on their own.
struct EnetPlayer {
  // Declared before the link that is created with it, so it is destroyed after it.
  SystemClock clock;
  std::unique_ptr<EnetHost> link;
  std::vector<Json> inbox;

  // The handshake advances only while the link is polled, so the wait pumps. The link is null
  // until this has made it, so pump and send must come later.
  bool connect(int port) {
    EnetClientOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    auto made = EnetHost::create_client(clock, options);
    if (!made) return false;
    link = std::move(made).value();
    return wait_for([&] { return link->status() == LinkStatus::connected; }, 10000,
                    [&] { pump(); });
  }
  // Takes all waiting packets after one poll and keeps them in order of arrival, which last relies
  // on. Packets that do not parse are dropped.
  void pump() {
    link->poll();
    while (auto p = link->take_packet()) {
      if (auto parsed = rp::parse_packet(p->data)) inbox.push_back(*parsed);
    }
  }
  void send(const Json& packet) {
    EXPECT_EQ(link->send(SERVER_PEER_ID, rp::packet_text(packet)), Error::ok);
  }
  // An empty object stands for "not received". A packet that was found holds at least its type, so
  // the two cannot be confused.
  bool has(const std::string& type) const { return !last(type).empty(); }
  // Searches from the newest packet back: after rosters of one, two and three players it returns
  // the one with three. The inbox is not cleared, so has stays true once a type has arrived.
  Json last(const std::string& type) const {
    for (auto it = inbox.rbegin(); it != inbox.rend(); ++it) {
      if (rp::packet_type(*it) == type) return *it;
    }
    return Json::object();
  }
};

// Alice hosts and Bob joins over ENet, while Carol's Python client comes in over WebSocket. Her
// action must reach Alice, which shows that one room spans both transports, and then the signal
// must end it for all three.
TEST_F(ServerProcess, AWholeRoomOverBothTransportsThenASigtermDrain) {
  ASSERT_TRUE(start_site());
  ASSERT_TRUE(start_server(managed_env()));
  ASSERT_TRUE(wait_for([&] { return registered(); }, 20000)) << server.err();
  EXPECT_NE(
      server.out().find("QUOVA_ROOM_SERVER | online | game=ravelmoor | protocol=" + PROTOCOL +
                        " | UDP=" + std::to_string(udp_port) + " | WS=" + std::to_string(ws_port)),
      std::string::npos)
      << server.out();

  Player alice = link("alice"), bob = link("bob"), carol = link("carol");
  Json lobby = json_object(post("/api/games/rooms/create",
                                {{"visibility", "code"},
                                 {"max_players", 4},
                                 {"game_key", "ravelmoor"},
                                 {"protocol_version", PROTOCOL}},
                                alice.token),
                           "lobby");
  std::string lobby_id = json_string(lobby, "lobby_id");
  for (const Player* guest : {&bob, &carol}) {
    post("/api/games/rooms/join",
         {{"room_code", lobby["room_code"]},
          {"game_key", "ravelmoor"},
          {"protocol_version", PROTOCOL}},
         guest->token);
  }

  EnetPlayer host, guest;
  // Both links need polling while the test waits for either. The guest has no link until it
  // connects, so it is skipped before that.
  auto pump_all = [&] {
    host.pump();
    if (guest.link) guest.pump();
  };
  ASSERT_TRUE(host.connect(udp_port));
  host.send(hello_for(allocate(alice, lobby_id)));
  // Waiting for an error as well ends the wait as soon as the server refuses, and the next
  // assertion then prints the reason.
  ASSERT_TRUE(wait_for([&] { return host.has("roster") || host.has("error"); }, 20000, pump_all))
      << server.err();
  ASSERT_TRUE(json_bool(host.last("joined"), "is_host")) << json_text(host.last("error"));
  // Sent before the guest connects. This is the state the guest must receive below, and the Python
  // guest's output has to contain it too.
  host.send(rp::state({{"day", 2}}));

  ASSERT_TRUE(guest.connect(udp_port));
  guest.send(hello_for(allocate(bob, lobby_id)));
  ASSERT_TRUE(wait_for([&] { return guest.has("state") || guest.has("error"); }, 20000, pump_all));
  EXPECT_EQ(guest.last("state")["state"], Json({{"day", 2}}));

  Json python_hello = hello_for(allocate(carol, lobby_id));
  Child python;
  // The Python guest is a separate process and gets its address, protocol, hello packet and action
  // as arguments. Its output is checked after it has exited, so that nothing is still to be
  // written.
  ASSERT_TRUE(python.start(
      {"/usr/bin/python3", std::string(RAVELMOOR_SOURCE_DIR) + "/tests/process/ws_guest.py",
       "ws://127.0.0.1:" + std::to_string(ws_port) + "/", PROTOCOL, json_text(python_hello),
       json_text(rp::action({{"treat", "ember"}}))},
      {}, dir + "/py.out", dir + "/py.err"));
  ASSERT_TRUE(wait_for([&] { return host.has("action"); }, 20000, pump_all)) << python.err();
  EXPECT_EQ(host.last("action")["action"], Json({{"treat", "ember"}}));
  EXPECT_EQ(json_int(host.last("roster"), "host_id"), json_int(host.last("joined"), "player_id"));
  EXPECT_EQ(host.last("roster")["players"].size(), 3u);

  // The room is still occupied here, so the drain has to notify the players, end the room and
  // still exit with 0. The wait keeps pumping, because the packets arrive only through poll.
  server.signal(SIGTERM);
  ASSERT_TRUE(wait_for([&] { return host.has("ended") && guest.has("ended"); }, 12000, pump_all));
  EXPECT_EQ(json_string(host.last("notice"), "text"), rp::TEXT_UPDATING_NOTICE);
  EXPECT_EQ(json_string(guest.last("ended"), "message"), rp::TEXT_UPDATING_ENDED);
  auto code = server.wait_exit(12000);
  ASSERT_TRUE(code.has_value()) << "the drain did not end the server";
  EXPECT_EQ(*code, 0) << server.err();
  EXPECT_NE(server.out().find("QUOVA_ROOM_SERVER | drain | started | reason=signal | rooms=1"),
            std::string::npos)
      << server.out();
  EXPECT_NE(server.out().find("QUOVA_ROOM_SERVER | drain | done | exit=0"), std::string::npos);
  ASSERT_TRUE(python.wait_exit(10000).has_value());
  std::string said = python.out();
  EXPECT_NE(said.find("\"type\":\"joined\""), std::string::npos) << said << python.err();
  EXPECT_NE(said.find("\"day\":2"), std::string::npos) << said;
  EXPECT_NE(said.find(std::string(rp::TEXT_UPDATING_ENDED)), std::string::npos) << said;
}

TEST_F(ServerProcess, TheDrainFileEndsAnEmptyServerAfterASecond) {
  ASSERT_TRUE(start_site());
  auto env = managed_env();
  // The server gets only a path at this point. The file itself appears once the server is running,
  // and its appearance is what starts the drain.
  env["GAME_SERVER_DRAIN_FILE"] = dir + "/drain";
  ASSERT_TRUE(start_server(env));
  // Once the first heartbeat's answer is in, the registry request is free for the notice.
  ASSERT_TRUE(
      wait_for([&] { return server.out().find("| heartbeat_ok |") != std::string::npos; }, 20000))
      << server.err();
  std::ofstream(dir + "/drain") << "now";
  auto code = server.wait_exit(9000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_NE(server.out().find("| drain | started | reason=drain file | rooms=0 | sessions=0"),
            std::string::npos)
      << server.out();
  EXPECT_NE(server.out().find("| drain | done | exit=0"), std::string::npos);
  // A server that has already left the list is accepted too; one that is still listed must be
  // marked as draining.
  for (const Json& s :
       json_array(get("/api/games/realtime/servers?game_key=ravelmoor"), "servers")) {
    EXPECT_EQ(json_string(s, "status"), "draining");
  }
}

// An operator's first question: what does it read?
TEST_F(ServerProcess, HelpNamesTheVariablesAndOtherArgumentsAreRefused) {
  // Help must work with none of the server's variables passed, so it has to be answered before the
  // start-up checks, which would exit with 2.
  Child help;
  ASSERT_TRUE(help.start({SERVER_PATH, "--help"}, {}, dir + "/help.out", dir + "/help.err"));
  auto code = help.wait_exit(10000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  for (const char* name : {"GAME_SERVER_ENVIRONMENT", "GAME_SERVER_API_BASE_URL",
                           "GAME_SERVER_PORT", "GAME_SERVER_WEB_PORT", "GAME_SERVER_WEBSOCKET_BIND",
                           "GAME_SERVER_ID", "GAME_SERVER_REGION", "GAME_SERVER_PUBLIC_ENDPOINT",
                           "GAME_REALTIME_SERVER_AUTH_SECRET_FILE", "GAME_SERVER_DRAIN_FILE"}) {
    EXPECT_NE(help.out().find(name), std::string::npos) << name;
  }
  Child wrong;
  ASSERT_TRUE(
      wrong.start({SERVER_PATH, "--port", "7777"}, {}, dir + "/wrong.out", dir + "/wrong.err"));
  code = wrong.wait_exit(10000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 2);
  EXPECT_NE(wrong.err().find("usage: ravelmoor-server"), std::string::npos) << wrong.err();
  EXPECT_EQ(wrong.out(), "");
}

// Another run holding the build's website port ends the case with that reason, not a crash.
TEST_F(ServerProcess, ATakenWebsitePortIsSaidPlainly) {
  HeldWebsitePort taken;
  ASSERT_TRUE(taken.held()) << "another test run on this machine holds the website port";
  auto started = start_site_on_website_port(
      site, {DEVSITE_PATH, "--port", std::to_string(website_port()), "--db", ":memory:"}, dir, 500);
  ASSERT_FALSE(started);
  EXPECT_NE(std::string(started.message()).find("stays taken: another test run"), std::string::npos)
      << started.message();
  // The taken port must be noticed without leaving a site process behind.
  EXPECT_FALSE(site.running());
}

// With the website port held and no site behind it, each heartbeat fails, and the fourth failure
// ends the server. Code 78 sets this apart from 2 for a bad start and 0 for a finished drain.
TEST_F(ServerProcess, NoWebsiteEndsTheServerWith78) {
  HeldWebsitePort nobody;  // so that no other run's site answers in its place
  ASSERT_TRUE(nobody.held()) << "the website port " << website_port()
                             << " stays taken: another test run on this machine holds it";
  ASSERT_TRUE(start_server(managed_env()));
  auto code = server.wait_exit(60000);  // about 9 s; the bound only stops a hang
  ASSERT_TRUE(code.has_value()) << server.err();
  EXPECT_EQ(*code, 78);
  EXPECT_NE(server.err().find("QUOVA_SERVER_REGISTRY | heartbeat_failure_limit | failures=4 | "
                              "exiting=78"),
            std::string::npos)
      << server.err();
}

}  // namespace
}  // namespace process_test
