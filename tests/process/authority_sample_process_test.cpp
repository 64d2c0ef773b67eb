// The real ravelmoor-authority-sample program as its README runs it: devsite, the host behind
// the kit's admission gate, and two members of one lobby, each a process of its own.
#include "process_fixture.h"

namespace process_test {
namespace {

// Gives each test a fresh directory holding the shared secret and the output files of the
// processes, which are the tests' main evidence. Devsite and the host read the same secret file.
// The site has to start first, since its port goes into the addresses handed to host and members;
// the host must report a heartbeat before a member starts, and bob needs the code that ada prints.
// The second test needs only the host.
class AuthoritySampleProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    // The temporary stream closes at the end of this statement, so the secret is on disk before a
    // process looks for it.
    std::ofstream(dir + "/secret") << SECRET << "\n";
  }
  void TearDown() override {
    // Stops the members first, then the host, then the site they all talk to, and only then
    // removes the directory they write into. The error_code overload keeps a failed removal from
    // throwing.
    for (auto* c : {&ada, &bob, &host, &site}) c->stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  // Valid only once site_port is set; before that it would name port 0.
  std::string site_url() const { return "http://127.0.0.1:" + std::to_string(site_port); }

  // The UDP port appears both as the listening port and in the public endpoint that members are
  // sent to, so it is passed in once and used for both. The web port is picked here as a free TCP
  // port.
  std::map<std::string, std::string> host_env(int udp_port) const {
    return {{"GAME_SERVER_ENVIRONMENT", "sandbox"},
            {"GAME_SERVER_PORT", std::to_string(udp_port)},
            {"GAME_SERVER_WEB_PORT", std::to_string(free_port(SOCK_STREAM))},
            {"GAME_SERVER_API_BASE_URL", site_url()},
            {"GAME_REALTIME_SERVER_AUTH_SECRET_FILE", dir + "/secret"},
            {"GAME_SERVER_WEBSOCKET_BIND", "127.0.0.1"},
            {"GAME_SERVER_ID", "authority-1"},
            {"GAME_SERVER_REGION", "default"},
            {"GAME_SERVER_PUBLIC_ENDPOINT", "enet://127.0.0.1:" + std::to_string(udp_port)},
            {"RAVELMOOR_MEMORY_CREDENTIALS", "1"}};
  }

  // True means only that the process was started; its outcome is read later from the exit code and
  // from files such as ada.out.
  bool member(Child& child, const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> argv = {SAMPLE_PATH, "--member",      "--site",
                                     site_url(),  "--dev-account", name};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return child.start(argv, {{"RAVELMOOR_MEMORY_CREDENTIALS", "1"}}, dir + "/" + name + ".out",
                       dir + "/" + name + ".err");
  }

  std::string dir;
  int site_port = 0;
  Child site, host, ada, bob;
};

TEST_F(AuthoritySampleProcess, MembersClicksAreOrderedByTheGuard) {
  site_port = start_own_site(
      site,
      {DEVSITE_PATH, "--port", "0", "--db", ":memory:", "--server-secret-file", dir + "/secret"},
      dir);
  ASSERT_GT(site_port, 0) << site.err();
  ASSERT_TRUE(host.start({SAMPLE_PATH, "--host"}, host_env(free_port(SOCK_DGRAM)),
                         dir + "/host.out", dir + "/host.err"));
  // A started process is not yet a ready host, so the members wait until it has logged a
  // heartbeat.
  ASSERT_TRUE(wait_for([&] { return host.out().find("heartbeat_ok") != std::string::npos; }, 20000))
      << host.out() << host.err();

  // Ada has to remain long enough for bob to join and rename himself, or her output would lack his
  // new name.
  ASSERT_TRUE(member(ada, "ada", {"--stay", "8"}));
  std::string code;
  ASSERT_TRUE(wait_for(
      [&] {
        std::string out = ada.out();
        auto at = out.find("lobby | code=");
        if (at == std::string::npos) return false;
        // Takes the text between the marker and the next space. For "lobby | code=K7Q2 | x" at
        // position 0, begin is 13, the next space is at 17, and the four characters "K7Q2" are the
        // code.
        auto begin = at + std::string("lobby | code=").size();
        code = out.substr(begin, out.find(' ', begin) - begin);
        return true;
      },
      20000))
      << ada.out() << ada.err();
  ASSERT_TRUE(member(bob, "bob", {"--join", code, "--name", "Bob the Bold"}));
  // An empty optional never equals one holding 0, so a missing exit code fails the check as well
  // as a nonzero one.
  EXPECT_EQ(bob.wait_exit(40000), std::optional<int>(0)) << bob.out() << bob.err();
  EXPECT_EQ(ada.wait_exit(40000), std::optional<int>(0)) << ada.out() << ada.err();

  for (Child* c : {&ada, &bob}) {
    std::string out = c->out();
    // Three clicks end where the player left the button, the late copy of the first is
    // refused, and the name change takes the ready mark back.
    EXPECT_NE(out.find("settled | ready=yes"), std::string::npos) << out;
    EXPECT_NE(out.find("refused_by_host"), std::string::npos) << out;
    EXPECT_NE(out.find("renamed | "), std::string::npos) << out;
    EXPECT_NE(out.find("done | "), std::string::npos) << out;
  }
  // Name and ready mark are matched in one string, which proves that bob's rename itself left him
  // not ready.
  EXPECT_NE(bob.out().find("renamed | Bob the Bold | ready=no"), std::string::npos) << bob.out();
  // While ada stayed, bob came in and changed his name.
  EXPECT_NE(ada.out().find(R"("name":"Bob the Bold")"), std::string::npos) << ada.out();
  // The host refused the late copies.
  std::string log = host.out();
  EXPECT_NE(log.find("admitted | peer="), std::string::npos) << log;
  EXPECT_NE(log.find("| stale"), std::string::npos) << log;

  // Exit code 0 after SIGTERM shows that the host handles the signal and shuts down in order
  // instead of being killed by it.
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait_exit(20000), std::optional<int>(0)) << host.err();
}

// Starting the process succeeds; the refusal shows in exit code 2 and the message on stderr. No
// site is needed, as the settings are missing from the outset.
TEST_F(AuthoritySampleProcess, AHostWithoutItsEnvironmentDoesNotStart) {
  ASSERT_TRUE(host.start({SAMPLE_PATH, "--host"}, {{"RAVELMOOR_MEMORY_CREDENTIALS", "1"}},
                         dir + "/host.out", dir + "/host.err"));
  EXPECT_EQ(host.wait_exit(20000), std::optional<int>(2)) << host.err();
  EXPECT_NE(host.err().find("Managed game"), std::string::npos) << host.err();
}

}  // namespace
}  // namespace process_test
