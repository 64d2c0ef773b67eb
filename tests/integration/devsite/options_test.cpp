/*
 * Checks how devsite starts, stops and keeps its data. Some tests spawn the program themselves and
 * judge it by its exit status: 2 for a start it refuses, 0 after a stop signal. The others build
 * on the Devsite fixture, whose subclasses change the options through overrides, and talk to the
 * running site over HTTP. Where a test depends on elapsed time it shifts the site's clock instead
 * of waiting.
 */
#include "devsite_fixture.h"

namespace devsite_test {
namespace {

// Runs devsite to its end with the given options and gives its exit status.
int exit_status_of(std::vector<std::string> args) {
  // The program's path becomes argv[0]. It goes in before any pointer is taken, since inserting
  // moves the strings that argv points into.
  args.insert(args.begin(), DEVSITE_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  // Descriptor 2 is stderr, so the complaints these tests provoke stay out of the test output.
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, DEVSITE_PATH, &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  // posix_spawn returns its error number directly. A real exit status lies in 0 to 255, so -1
  // can't be mistaken for one.
  if (spawned != 0) return -1;
  // A site that wrongly starts would run on: the bound ends it (not a timing test).
  int status = 0;
  // waitpid gives 0 while the child runs; 2000 waits of 10 ms allow about 20 seconds.
  for (int i = 0; i < 2000 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // If the loop already reaped the child, this call fails with -1 and leaves status as it was, so
  // only a child still running enters the branch.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DevsiteOptions, UnusableStartRefusedWithStatus2) {
  // A writable array, because mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/devsite-opt-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  // 47 characters once the surrounding blanks are trimmed.
  std::ofstream(dir + "/short") << "   " << std::string(47, 'k') << "  \n";
  // The temporary stream closed the file at the end of its statement, so devsite reads it
  // complete: 53 bytes, of which 47 count.
  EXPECT_EQ(exit_status_of({"--port", "0", "--server-secret-file", dir + "/short"}), 2);
  EXPECT_EQ(exit_status_of({"--port", "0", "--server-secret-file", dir + "/missing"}), 2);
  // The highest TCP port is 65535.
  EXPECT_EQ(exit_status_of({"--port", "70000"}), 2);
  EXPECT_EQ(exit_status_of({"--port"}), 2);
  EXPECT_EQ(exit_status_of({"--frobnicate"}), 2);
  EXPECT_EQ(exit_status_of({"--port", "0", "--db", dir + "/no/such/folder/site.db"}), 2);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// Whether the process holds SIGTERM back for the thread that takes its stop signals.
bool holds_stop_signal(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // The mask is hexadecimal, with signal n at bit n-1. SIGTERM is 15, so a mask of 4000 shifted
    // right by 14 gives 1. A process that is gone has no file to read and counts as not holding
    // the signal.
    if (line.rfind("SigBlk:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  }
  return false;
}

// A stop that comes while the site is still starting ends it all the same: the signal waits for
// the stop thread, which may take it before the listening loop has begun.
TEST(DevsiteOptions, AStopDuringTheStartEndsTheSite) {
  for (int i = 0; i < 20; ++i) {
    std::vector<std::string> args = {DEVSITE_PATH, "--port", "0", "--db", ":memory:"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Only stdout is silenced here; stderr still shows why a round failed.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, DEVSITE_PATH, &quiet, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    // The bounds only stop a hang (not a timing test).
    for (int k = 0; k < 2000 && !holds_stop_signal(pid) && waitpid(pid, &status, WNOHANG) == 0; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Sent before the signal is blocked, SIGTERM would kill the process by its default action, and
    // the WIFEXITED check below would fail.
    kill(pid, SIGTERM);
    bool ended = false;
    for (int k = 0; k < 2000 && !(ended = waitpid(pid, &status, WNOHANG) == pid); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Kill and reap come before the assertion, which leaves the test at once and would otherwise
    // abandon a running child.
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << "round " << i << ": devsite ran on after its stop signal";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << i;
  }
}

using DevsitePort = Devsite;

TEST_F(DevsitePort, ASecondSiteOnATakenPortRefusesToStart) {
  EXPECT_EQ(exit_status_of({"--port", std::to_string(port)}), 2);
  // The first site still answers after the second was turned away.
  Answer a = get("/api/games/realtime/servers?game_key=ravelmoor");
  EXPECT_EQ(a.status, 200);
}

class DevsiteWithoutSecret : public Devsite {
 protected:
  bool with_secret() const override { return false; }
  std::vector<std::string> extra_args() const override { return {"--no-dev-endpoints"}; }
};

TEST_F(DevsiteWithoutSecret, SignedCallsAreUnavailableAndDevEndpointsOff) {
  Answer a = signed_post("/api/games/realtime/server/heartbeat", {{"server_id", "room-eu-1"}});
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(json_string(a.body, "error"), "server_auth_unconfigured");
  Answer dev = post("/dev/pair/approve", {{"pair_code", "ABCD-EFGH"}, {"username", "alice"}});
  EXPECT_EQ(dev.status, 404);
  EXPECT_EQ(dev.body["ok"], false);
  EXPECT_EQ(post("/dev/clock", {{"advance_seconds", 5}}).status, 404);
}

using DevsitePaths = Devsite;

TEST_F(DevsitePaths, SandBoxPathsAndPageBridgeCallsReachTheSameData) {
  Player p = link_account("alice");
  Json create = {{"visibility", "public"},
                 {"max_players", 2},
                 {"game_key", GAME},
                 {"protocol_version", PROTOCOL}};
  // Created under the /SandBox prefix and listed without it, so finding one lobby shows that both
  // paths share their data.
  Answer made = post("/SandBox/api/games/rooms/create", create, p.token);
  ASSERT_EQ(made.status, 200) << made.text;
  Answer listed = get("/api/games/rooms/list?game_key=" + GAME + "&protocol_version=" + PROTOCOL);
  EXPECT_EQ(json_array(listed.body, "lobbies").size(), 1u);

  // A browser page: the site's cookie plus the bridge's header stand for the token.
  Answer login = to_answer(client->Post("/login", httplib::Params{{"username", "alice"}}));
  std::string cookie;
  for (const auto& [name, value] : login.headers) {
    // Keeps just the name=value pair and drops the attributes after the first semicolon, as a
    // Cookie header carries none.
    if (name == "Set-Cookie") cookie = value.substr(0, value.find(';'));
  }
  ASSERT_FALSE(cookie.empty());
  Answer own = get("/SandBox/api/games/rooms/list?game_key=" + GAME, "",
                   {{"Cookie", cookie}, {"X-VANTREL-Game-Web", GAME}});
  ASSERT_EQ(own.status, 200) << own.text;
  // No token was passed, so is_host shows that the site took the caller for alice.
  EXPECT_EQ(own.body["lobbies"][0]["is_host"], true);
  EXPECT_EQ(post("/api/games/save/download", {{"game_key", GAME}}, "",
                 {{"Cookie", cookie}, {"X-VANTREL-Kestro-Web", "1"}})
                .status,
            200);
  // The cookie without a bridge header is not enough.
  EXPECT_EQ(post("/api/games/save/download", {{"game_key", GAME}}, "", {{"Cookie", cookie}}).status,
            401);
  EXPECT_EQ(get("/api/nothing/here").status, 404);
}

TEST_F(DevsitePaths, SilentGuestLosesItsPlaceButTheLobbyStays) {
  Player host = link_account("alice");
  Player guest = link_account("bob");
  Json create = {{"visibility", "code"},
                 {"max_players", 2},
                 {"game_key", GAME},
                 {"protocol_version", PROTOCOL}};
  Json lobby = post("/api/games/rooms/create", create, host.token).body["lobby"];
  Json join = {
      {"room_code", lobby["room_code"]}, {"game_key", GAME}, {"protocol_version", PROTOCOL}};
  ASSERT_EQ(post("/api/games/rooms/join", join, guest.token).status, 200);
  Json beat = {{"lobby_id", lobby["lobby_id"]}, {"game_key", GAME}};
  // The clock moves in two steps so that the host can report between them. At 91 seconds the host
  // has been silent for 31, but the guest for all 91 since joining, so only the guest is dropped.
  shift_clock(60);
  post("/api/games/rooms/heartbeat", beat, host.token);
  shift_clock(31);
  Answer h = post("/api/games/rooms/heartbeat", beat, host.token);
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(json_int(h.body["lobby"], "player_count"), 1);
  EXPECT_EQ(post("/api/games/rooms/heartbeat", beat, guest.token).status, 403);
  // Its place is free again.
  EXPECT_EQ(post("/api/games/rooms/join", join, guest.token).status, 200);
}

}  // namespace
}  // namespace devsite_test

namespace devsite_test {
namespace {

class DevsiteFileDatabase : public Devsite {
 protected:
  std::string db_path() const override { return dir + "/site.db"; }
};

TEST_F(DevsiteFileDatabase, DataOutlivesARestart) {
  Player p = link_account("alice");
  Json save = {{"format", "vantrel-file-bundle-v1"},
               {"schema_version", 1},
               {"game_key", GAME},
               {"files", {{"user://ravelmoor_save.json", "{}"}}}};
  // No save exists yet, hence known revision 0; the upload becomes revision 1.
  ASSERT_EQ(post("/api/games/save/upload",
                 {{"game_key", GAME}, {"known_revision", 0}, {"save", save}}, p.token)
                .status,
            200);
  stop();
  start();
  // The token was issued before the restart, so this also needs the account to have survived.
  Answer after = post("/api/games/save/download", {{"game_key", GAME}}, p.token);
  ASSERT_EQ(after.status, 200) << after.text;
  EXPECT_EQ(json_int(after.body, "revision"), 1);
  EXPECT_EQ(after.body["save"], save);
}

}  // namespace
}  // namespace devsite_test
