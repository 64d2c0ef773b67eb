// The real ravelmoor-realtime-sample program in its player mode, as its README runs it: devsite,
// one sample server and two players of one lobby, each a process of its own.
#include "process_fixture.h"

namespace process_test {
namespace {

// Runs devsite, one sample server and up to two players as child processes that know each other
// only by the site's address, the UDP port and the shared secret file. Their output goes to files
// in one temporary directory, and the tests judge a run by reading those files and the exit codes.
// A player that has to reach the site can start only after start_site_and_server, since site_port
// is 0 until then.
class SampleClientProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/secret") << SECRET << "\n";
    // Chosen up front because the server's --port and its public endpoint must carry the same
    // number.
    udp_port = free_port(SOCK_DGRAM);
  }
  void TearDown() override {
    // Players end before the server and the server before the site, so nothing loses the program
    // it calls while it still runs. stop does nothing for a child that never started or has
    // already been waited for.
    for (auto* c : {&first, &second, &server, &site}) c->stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::string site_url() const { return "http://127.0.0.1:" + std::to_string(site_port); }

  // The site comes first because it picks its own port, which the server's environment needs. A
  // failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void start_site_and_server() {
    site_port = start_own_site(
        site,
        {DEVSITE_PATH, "--port", "0", "--db", ":memory:", "--server-secret-file", dir + "/secret"},
        dir);
    ASSERT_GT(site_port, 0) << site.err();
    std::map<std::string, std::string> env = {
        {"GAME_SERVER_API_BASE_URL", site_url()},
        {"GAME_REALTIME_SERVER_AUTH_SECRET_FILE", dir + "/secret"},
        {"GAME_SERVER_ID", "sample-1"},
        {"GAME_SERVER_REGION", "default"},
        {"GAME_SERVER_PUBLIC_ENDPOINT", "enet://127.0.0.1:" + std::to_string(udp_port)},
        {"RAVELMOOR_MEMORY_CREDENTIALS", "1"}};
    ASSERT_TRUE(server.start(
        {SAMPLE_PATH, "--server", "--port", std::to_string(udp_port), "--bind", "127.0.0.1"}, env,
        dir + "/server.out", dir + "/server.err"));
    ASSERT_TRUE(
        wait_for([&] { return server.out().find("heartbeat_ok") != std::string::npos; }, 20000))
        << server.out() << server.err();
  }

  bool start_player(Child& child, const std::string& name, const std::vector<std::string>& extra,
                    const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv = {SAMPLE_PATH, "--client", "--site", site_url()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::map<std::string, std::string> e = env;
    // emplace keeps a token the caller passed in env. Otherwise the variable is set empty, and as
    // Child::start drops inherited variables that env names, a token from the developer's shell
    // never reaches the player.
    e.emplace("RAVELMOOR_ACCOUNT_TOKEN", "");
    return child.start(argv, e, dir + "/" + name + ".out", dir + "/" + name + ".err");
  }

  std::string dir;
  int udp_port = 0;
  int site_port = 0;
  Child site, server, first, second;
};

TEST_F(SampleClientProcess, BadArgumentsOrNoAccountEndTheRun) {
  ASSERT_TRUE(start_player(first, "bad", {"--seconds", "soon"}));
  EXPECT_EQ(first.wait_exit(20000), std::optional<int>(2));
  EXPECT_NE(first.err().find("usage | bad or incomplete argument --seconds"), std::string::npos)
      << first.err();
  // Neither a devsite account nor a token: nothing to sign in with.
  ASSERT_TRUE(start_player(second, "anonymous", {"--seconds", "1"}));
  EXPECT_EQ(second.wait_exit(20000), std::optional<int>(1));
  EXPECT_NE(second.err().find("no account: RAVELMOOR_ACCOUNT_TOKEN is empty"), std::string::npos)
      << second.err();
}

TEST_F(SampleClientProcess, TwoPlayersShareALobbyOnOneServer) {
  ASSERT_NO_FATAL_FAILURE(start_site_and_server());
  ASSERT_TRUE(start_player(first, "ada", {"--dev-account", "ada", "--seconds", "6"}));
  std::string code;
  ASSERT_TRUE(wait_for(
      [&] {
        std::string out = first.out();
        auto at = out.find("lobby | code=");
        if (at == std::string::npos) return false;
        // The code runs from the end of the 13-character label to the next space: a label at 40
        // gives begin 53, and a space at 59 gives a code of 6 characters.
        auto begin = at + std::string("lobby | code=").size();
        code = out.substr(begin, out.find(' ', begin) - begin);
        return true;
      },
      20000))
      << first.out() << first.err();
  // The guest stays 3 seconds against the host's 6, so that it leaves while the host is still
  // there to see it.
  ASSERT_TRUE(
      start_player(second, "bob", {"--dev-account", "bob", "--join", code, "--seconds", "3"}));

  // Both players are waited for before their output is read, so the files are complete.
  EXPECT_EQ(second.wait_exit(30000), std::optional<int>(0)) << second.err();
  EXPECT_EQ(first.wait_exit(30000), std::optional<int>(0)) << first.err();
  for (Child* c : {&first, &second}) {
    std::string out = c->out();
    EXPECT_NE(out.find("connection | ready"), std::string::npos) << out;
    EXPECT_NE(out.find("done | time is up"), std::string::npos) << out;
    EXPECT_NE(out.find("connection | disconnected | client_request"), std::string::npos) << out;
  }
  // The host saw the guest arrive and leave.
  EXPECT_NE(first.out().find(R"("type":"joined")"), std::string::npos);
  EXPECT_NE(first.out().find(R"("display_name":"bob")"), std::string::npos) << first.out();
  EXPECT_NE(first.out().find(R"("type":"left")"), std::string::npos) << first.out();
  EXPECT_NE(first.out().find("figures | ping_ms="), std::string::npos) << first.out();
  // The host waved (a reliable event) and the server passed the wave back to the lobby; it
  // drew the guest's dot between two snapshots.
  EXPECT_NE(first.out().find("emote | sent wave"), std::string::npos) << first.out();
  EXPECT_NE(first.out().find(R"("type":"emote","peer":)"), std::string::npos) << first.out();
  EXPECT_NE(first.out().find("draw | alpha="), std::string::npos) << first.out();

  server.signal(SIGTERM);
  // A server that died of the signal instead of handling it would give 128 + 15 = 143 here.
  EXPECT_EQ(server.wait_exit(20000), std::optional<int>(0)) << server.err();
}

}  // namespace
}  // namespace process_test
