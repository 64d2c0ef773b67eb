// The host-authority gate's rules on a manual clock. The website's verdict on each hello is given
// by raising the admission client's events with the claims a case needs; HTTP goes nowhere but
// is counted. The website itself answers in tests/integration/devsite/managed_authority_test.cpp.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include "platform/core/json_full.h"

#include "platform/core/clock.h"
#include "platform/core/scene_tree.h"
#include "platform/core/settings.h"
#include "platform/core/tree_services.h"
#include "platform/net/http_transport.h"
#include "sdk/quova_dedicated_server.h"
#include "sdk/quova_managed_authority.h"
#include "sdk/quova_server_admission_client.h"
#include "sdk/quova_web_api.h"

namespace me = managed_environment;
using Gate = QuovaManagedAuthority;

namespace {

const std::string GAME = "othergame";
const std::string PROTOCOL = "othergame-live-v3";
// The base URL has no trailing slash here, while valid_env gives one with a slash. A start with
// valid_env succeeds, so the gate's comparison of the two tolerates that slash.
const me::BuildIdentity BUILD{"live", "https://site.invalid"};

// Takes every call, answers none, and counts them by path.
class CountingWebsite final : public HttpTransport {
 public:
  // Pushes to both lists on each call, so urls[i] and bodies[i] describe the same request. A body
  // that is not a JSON object is stored as an empty object instead of being skipped, which would
  // shift the later entries.
  Result<uint64_t> start(HttpCall call) override {
    urls.push_back(call.url);
    bodies.push_back(parse_json_object(call.body).value_or(Json::object()));
    return ++_next;
  }
  void cancel(uint64_t) override {}
  void poll() override {}
  // No request ever finishes through the transport, so a verdict on a sent hello can come only
  // from a test that emits the admission client's event itself.
  std::optional<HttpReply> take_reply(uint64_t) override { return std::nullopt; }

  // Matches the path anywhere in the URL and counts a URL once at the most.
  int count(std::string_view path) const {
    int n = 0;
    for (const std::string& url : urls) n += url.find(path) != std::string::npos ? 1 : 0;
    return n;
  }
  // The allocation ids of the session-ended notices, in order.
  std::vector<std::string> ended() const {
    // Relies on urls and bodies having the same length and order. A notice without an allocation
    // id still adds an entry, so the list length equals the number of notices.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < urls.size(); ++i) {
      if (urls[i].find(web_api::PATH_SESSION_DISCONNECTED) != std::string::npos) {
        ids.push_back(json_string(bodies[i], "allocation_id"));
      }
    }
    return ids;
  }

  std::vector<std::string> urls;
  std::vector<Json> bodies;

 private:
  uint64_t _next = 0;
};

// The game's authority node: records how it was asked to listen.
class FakeAuthority : public Node {
 public:
  explicit FakeAuthority(bool listens = true) : Node("Authority") {
    // The arguments are recorded before the answer is given, so a refused start still shows in
    // calls. The answer is fixed at construction, because the handler holds its own copy of
    // listens.
    register_method("start_server", [this, listens](const Json& args) {
      calls.push_back(args);
      return Json(listens);
    });
  }
  std::vector<Json> calls;
};

// A complete environment that the gate accepts. Tests copy it and change only the entries they are
// about, so a failed start can be put down to that change.
std::map<std::string, std::string> valid_env() {
  return {{"GAME_SERVER_ENVIRONMENT", "live"},
          {"GAME_SERVER_PORT", "7777"},
          {"GAME_SERVER_WEB_PORT", "7778"},
          {"GAME_SERVER_API_BASE_URL", "https://site.invalid/"},
          {"GAME_REALTIME_SERVER_AUTH_SECRET", std::string(48, 's')},
          {"GAME_SERVER_WEBSOCKET_BIND", "127.0.0.1"},
          {"GAME_SERVER_ID", "authority-1"},
          {"GAME_SERVER_REGION", "eu"},
          {"GAME_SERVER_PUBLIC_ENDPOINT", "enet://203.0.113.5:7777"}};
}

me::EnvLookup env_of(std::map<std::string, std::string> values) {
  // The returned function owns the map, so it outlives the caller's variables. A missing name
  // gives nullopt, whereas a variable set to "" gives an empty string, and the start cases use
  // both forms.
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// One event raised by the gate. A refusal carries only the peer and the reason, so its claims and
// hello are left as null JSON.
struct Verdict {
  std::string peer;
  std::string reason;  // "" for an acceptance
  Json claims, hello;
};

// Puts a gate, a fake authority and a silent website in one scene tree. Events land in verdicts as
// the gate raises them, and outgoing requests land in site, so a case checks both what a peer was
// told and what the website was told.
class ManagedAuthority : public ::testing::Test {
 protected:
  static TreeServices services(std::shared_ptr<CountingWebsite> site) {
    TreeServices s;
    s.http = std::move(site);
    s.settings = std::make_shared<ProjectSettings>();
    // The version is set here so that the start test can find "2.4.0" again as the reporter's
    // build_version.
    EXPECT_EQ(s.settings->load_text("[application]\nconfig/version = \"2.4.0\"\n"), Error::ok);
    return s;
  }

  Gate* make_gate(std::map<std::string, std::string> env = valid_env()) {
    gate = tree.root()->emplace_child<Gate>(env_of(std::move(env)), BUILD);
    // Both handlers are connected before start is called, so a refusal raised by a gate that was
    // never started is recorded too.
    gate->accepted.connect([this](const std::string& peer, const Json& claims, const Json& hello) {
      verdicts.push_back({peer, "", claims, hello});
    });
    gate->rejected.connect([this](const std::string& peer, const std::string& reason) {
      verdicts.push_back({peer, reason, Json(), Json()});
    });
    return gate;
  }

  bool start_gate(int64_t maximum = 2, std::map<std::string, std::string> env = valid_env()) {
    // Replaces the gate and authority pointers. A test that calls this again must first queue the
    // old nodes to be freed, as they belong to the tree and not to the fixture.
    make_gate(std::move(env));
    authority = tree.root()->emplace_child<FakeAuthority>();
    return gate->start(authority, GAME, PROTOCOL, maximum);
  }

  void step(double delta = 1.0 / 60.0) {
    // Moves the clock and the tree by the same amount, clock first, so nodes that read the clock
    // during the frame already see the new time.
    clock.advance_seconds(delta);
    tree.step(delta);
  }

  static Json hello(const std::string& n) {
    // The allocation id is built from the peer name, as in admit, so an entry of ended() such as
    // "al-ws:3" points back to its peer. The nested extra field lets a test see that the whole
    // hello is handed on with the acceptance.
    return {{"ticket", "tkt-" + n},
            {"allocation_id", "al-" + n},
            {"allocation_token", "tok"},
            {"extra", {{"seat", n}}}};
  }
  static Json claims(int64_t account, const std::string& allocation) {
    // By default these claims fit what start_gate passes to the gate. Cases that need a misfit
    // overwrite a single key.
    return {{"ok", true},
            {"account_id", account},
            {"game_key", GAME},
            {"protocol_version", PROTOCOL},
            {"allocation_id", allocation}};
  }

  // Verifies a hello and answers it as the website would, with the request number the gate used.
  void admit(const std::string& peer, int64_t account) {
    // The counter has to stay level with the client's own numbering, so call admit only when the
    // hello will really reach the client. A hello refused by a full gate takes no number, and
    // counting it would make later answers miss their pending hello.
    int64_t request = ++requests;
    // The hello must be pending before the answer is emitted. An answer that matches no pending
    // hello raises no event and only ends its allocation.
    gate->verify(peer, hello(peer));
    gate->admission()->admission_accepted.emit(request, claims(account, "al-" + peer));
  }

  // An acceptance adds "" to the list, so a peer that was admitted and later refused has two
  // entries unless verdicts was cleared in between.
  std::vector<std::string> reasons_for(const std::string& peer) const {
    std::vector<std::string> out;
    for (const Verdict& v : verdicts) {
      if (v.peer == peer) out.push_back(v.reason);
    }
    return out;
  }

  // The clock and the website are declared before the tree because the tree is constructed from
  // them. Gate and authority are plain pointers to nodes that the tree owns.
  ManualClock clock;
  std::shared_ptr<CountingWebsite> site = std::make_shared<CountingWebsite>();
  SceneTree tree{clock, Features{.dedicated_server = true}, services(site)};
  Gate* gate = nullptr;
  FakeAuthority* authority = nullptr;
  std::vector<Verdict> verdicts;
  // The number of the last admission request the tests have accounted for. The first one is 1.
  int64_t requests = 0;
};

TEST_F(ManagedAuthority, StartChecksTheEnvironmentInItsOrder) {
  struct Case {
    std::string name, value;  // value "-": the variable is not set
    std::string_view message;
  };
  // Each case spoils one entry of valid_env. Some lie just past a limit: a secret of 47 characters
  // where 48 pass, and port 65536 where 65535 is the highest a port can be. An unset variable and
  // an empty one are both treated as missing.
  const std::vector<Case> cases = {
      {"GAME_SERVER_ENVIRONMENT", "staging", Gate::TEXT_ENVIRONMENT_MISMATCH},
      {"GAME_SERVER_ENVIRONMENT", "sandbox", Gate::TEXT_ENVIRONMENT_MISMATCH},
      {"GAME_SERVER_ENVIRONMENT", "-", Gate::TEXT_ENVIRONMENT_MISMATCH},
      {"GAME_REALTIME_SERVER_AUTH_SECRET", std::string(47, 's'), Gate::TEXT_IDENTITY_MISSING},
      {"GAME_SERVER_ID", "-", Gate::TEXT_IDENTITY_MISSING},
      {"GAME_SERVER_PUBLIC_ENDPOINT", "", Gate::TEXT_IDENTITY_MISSING},
      {"GAME_SERVER_API_BASE_URL", "https://other.invalid", Gate::TEXT_IDENTITY_MISSING},
      {"GAME_SERVER_PORT", "80", Gate::TEXT_PORTS_INVALID},
      {"GAME_SERVER_WEB_PORT", "443", Gate::TEXT_PORTS_INVALID},
      {"GAME_SERVER_PORT", "65536", Gate::TEXT_PORTS_INVALID},
      {"GAME_SERVER_WEBSOCKET_BIND", "0.0.0.0", Gate::TEXT_PORTS_INVALID},
      {"GAME_SERVER_WEBSOCKET_BIND", "-", Gate::TEXT_PORTS_INVALID},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one case's bad value from causing the next one's failure.
    auto env = valid_env();
    if (c.value == "-") {
      env.erase(c.name);
    } else {
      env[c.name] = c.value;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(start_gate(2, env)) << c.name << "=" << c.value;
    std::string log = testing::internal::GetCapturedStderr();
    // The whole captured text is compared, so a failed start must log exactly one line, with
    // nothing before or after it.
    EXPECT_EQ(log, std::string(c.message) + "\n") << c.name << "=" << c.value;
    // A failed check must come before any side effect: the authority is not asked to listen and no
    // admission client is made.
    EXPECT_TRUE(authority->calls.empty()) << c.name;
    EXPECT_EQ(gate->admission(), nullptr) << c.name;
    EXPECT_FALSE(gate->is_running()) << c.name;
    gate->queue_free();
    authority->queue_free();
    // The frame lets the tree drop the queued nodes before the next case adds its own pair.
    step();
  }
  // The first failed check is the one reported.
  auto env = valid_env();
  // Two entries are wrong at once. Only the environment text may appear, which fixes that check
  // ahead of the one for ports.
  env["GAME_SERVER_ENVIRONMENT"] = "qa";
  env["GAME_SERVER_PORT"] = "80";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(start_gate(2, env));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(Gate::TEXT_ENVIRONMENT_MISMATCH) + "\n");
  EXPECT_TRUE(site->urls.empty());
}

TEST_F(ManagedAuthority, StartOpensTheAuthorityAndReportsToTheRegistry) {
  auto env = valid_env();
  env["GAME_SERVER_ENVIRONMENT"] = "LIVE";  // read lower-cased
  // With the direct variable gone, the secret can come only from the file named below.
  env.erase("GAME_REALTIME_SERVER_AUTH_SECRET");
  char path[] = "/tmp/authority-secret-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The temporary stream closes at the end of this statement, so the text is on disk before start
  // reads it. The file holds 50 characters and a newline, and the reporter must end up with just
  // the 50.
  std::ofstream(path) << std::string(50, 'f') << "\n";
  env["GAME_REALTIME_SERVER_AUTH_SECRET_FILE"] = path;

  // Not clamped: the maximum is the game's.
  ASSERT_TRUE(start_gate(100, env));
  // The file can go as soon as start returns, since the secret has been read by then.
  std::filesystem::remove(path);
  ASSERT_EQ(authority->calls.size(), 1u);
  // The authority receives the game port, the web port and the bind address, in that order, with
  // the ports as numbers and not as the environment's text.
  EXPECT_EQ(authority->calls[0], Json::array({7777, 7778, "127.0.0.1"}));
  EXPECT_TRUE(gate->is_running());
  EXPECT_EQ(gate->capacity(), 100);
  ASSERT_NE(gate->admission(), nullptr);
  EXPECT_EQ(gate->admission()->server_id(), "authority-1");
  EXPECT_TRUE(gate->admission()->ready_for_admission());
  ASSERT_NE(gate->reporter(), nullptr);
  const QuovaDedicatedServer::Config& c = gate->reporter()->config();
  EXPECT_EQ(c.game_key, GAME);
  EXPECT_EQ(c.protocol_version, PROTOCOL);
  EXPECT_EQ(c.capacity, 100);
  EXPECT_EQ(c.tick_rate, 60);
  EXPECT_EQ(c.snapshot_rate, 15);
  EXPECT_EQ(c.build_version, "2.4.0");
  EXPECT_EQ(c.server_auth_secret, std::string(50, 'f'));
  EXPECT_EQ(c.endpoint, "enet://203.0.113.5:7777");
  EXPECT_EQ(gate->reporter()->external_session_count(), 0);
  // No frame has been stepped yet, so this heartbeat was sent from within start.
  EXPECT_EQ(site->count(web_api::PATH_SERVER_HEARTBEAT), 1);
}

TEST_F(ManagedAuthority, AnAuthorityThatCannotListenFailsTheStart) {
  make_gate();
  auto* deaf = tree.root()->emplace_child<FakeAuthority>(false);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gate->start(deaf, GAME, PROTOCOL, 4));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(me::TEXT_LISTENERS_FAILED) + "\n");
  // The authority is asked once; a refusal is not tried again.
  EXPECT_EQ(deaf->calls.size(), 1u);
  // Nothing is undone: the admission client stays; no reporter is made.
  EXPECT_NE(gate->admission(), nullptr);
  EXPECT_EQ(gate->reporter(), nullptr);
  EXPECT_FALSE(gate->is_running());
  // A node without a start_server method fails the start as well. Here only the presence of some
  // log text is checked, not its wording.
  auto* plain = tree.root()->emplace_child<Node>("NoMethod");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(gate->start(plain, GAME, PROTOCOL, 4));
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(site->count(web_api::PATH_SERVER_HEARTBEAT), 0);
}

TEST_F(ManagedAuthority, AdmissionKeepsCapacityAndOneConnectionPerAccount) {
  ASSERT_TRUE(start_gate(2));
  admit("enet:2", 11);
  // The verdict is there without a frame in between, because the events are delivered during the
  // emit.
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0].peer, "enet:2");
  EXPECT_EQ(verdicts[0].reason, "");
  EXPECT_EQ(json_int(verdicts[0].claims, "account_id"), 11);
  EXPECT_EQ(verdicts[0].hello, hello("enet:2"));
  EXPECT_TRUE(gate->is_admitted("enet:2"));

  // A second connection of the same account: refused, and its allocation reported as ended.
  admit("ws:3", 11);
  EXPECT_EQ(reasons_for("ws:3"),
            std::vector<std::string>{std::string(Gate::TEXT_NO_LONGER_AVAILABLE)});
  EXPECT_FALSE(gate->is_admitted("ws:3"));
  EXPECT_EQ(site->ended(), std::vector<std::string>{"al-ws:3"});

  // A hello while the gate is full is refused at once, without a website request.
  admit("enet:4", 12);
  // The refused second connection took no place: enet:2 and enet:4 fill the capacity of 2.
  EXPECT_EQ(gate->admitted_count(), 2);
  int checks = site->count(web_api::PATH_ADMISSION_CONSUME);
  gate->verify("enet:5", hello("enet:5"));
  EXPECT_EQ(reasons_for("enet:5"), std::vector<std::string>{std::string(Gate::TEXT_FULL)});
  EXPECT_EQ(site->count(web_api::PATH_ADMISSION_CONSUME), checks);
  EXPECT_EQ(gate->pending_count(), 0);

  // A hello of an admitted peer, or one being verified, starts nothing.
  gate->forget("enet:4");
  // Forgetting an admitted peer reports its allocation as ended and frees its place. Without that
  // free place the gate would refuse enet:6 as full, and the repeated hello could not be tried.
  EXPECT_EQ(site->ended().back(), "al-enet:4");
  gate->verify("enet:2", hello("enet:2"));
  gate->verify("enet:6", hello("enet:6"));
  gate->verify("enet:6", hello("enet:6"));
  // Of the three hellos above only the first from enet:6 reaches the website, hence one request
  // more than before.
  EXPECT_EQ(site->count(web_api::PATH_ADMISSION_CONSUME), checks + 1);
  EXPECT_TRUE(gate->is_pending("enet:6"));
}

TEST_F(ManagedAuthority, ClaimsThatDoNotFitAreRefusedAndEnded) {
  ASSERT_TRUE(start_gate(4));
  struct Case {
    std::string what, key;
    Json value;
  };
  const std::vector<Case> cases = {
      {"another game", "game_key", "ravelmoor"},
      {"another protocol", "protocol_version", "othergame-live-v2"},
      {"no account", "account_id", 0},
      {"a negative account", "account_id", -4},
      {"an account that is text", "account_id", "11"},
  };
  // Peers are p1 to p5 and the accounts start at 21, so no case can be refused for sharing an
  // account with another. Five cases run against a capacity of 4, so a refused hello must not keep
  // a place.
  int n = 0;
  for (const Case& c : cases) {
    std::string peer = "p" + std::to_string(++n);
    gate->verify(peer, hello(peer));
    Json answer = claims(20 + n, "al-" + peer);
    // Spoils one claim and leaves the others fitting. The last case shows that an account id given
    // as the text "11" is not converted to a number.
    answer[c.key] = c.value;
    gate->admission()->admission_accepted.emit(++requests, answer);
    EXPECT_EQ(reasons_for(peer),
              std::vector<std::string>{std::string(Gate::TEXT_NO_LONGER_AVAILABLE)})
        << c.what;
    EXPECT_EQ(site->ended().back(), "al-" + peer) << c.what;
  }
  // An answer for no pending hello is ended without an event.
  std::size_t before = verdicts.size();
  // No hello was given the number 999. The accepted allocation still has to be reported as ended,
  // although there is no peer to tell.
  gate->admission()->admission_accepted.emit(999, claims(50, "al-stray"));
  EXPECT_EQ(verdicts.size(), before);
  EXPECT_EQ(site->ended().back(), "al-stray");
  EXPECT_EQ(gate->admitted_count(), 0);
}

TEST_F(ManagedAuthority, RefusalsReachTheAuthorityWithTheGatesOwnText) {
  // Before start there is no admission client to ask.
  make_gate();
  // The refusal comes from the gate itself, before any client exists, so the request counter stays
  // where it is.
  gate->verify("early", hello("early"));
  EXPECT_EQ(reasons_for("early"), std::vector<std::string>{std::string(Gate::TEXT_UNCHECKED)});
  EXPECT_EQ(gate->pending_count(), 0);
  // The gate started next has a client of its own, whose numbering begins at 1, which is what the
  // untouched counter gives next.
  gate->queue_free();
  step();

  ASSERT_TRUE(start_gate(2));
  gate->verify("a", hello("a"));
  // The website's own reason stays with the gate; the authority hears only the gate's general
  // text.
  gate->admission()->admission_rejected.emit(++requests, "ticket_already_used");
  EXPECT_EQ(reasons_for("a"), std::vector<std::string>{std::string(Gate::TEXT_REJECTED)});

  // A hello the client cannot send is refused by it before verify returns.
  gate->verify("b", {{"ticket", "only"}});
  // The counter is moved on by hand for this hello as well, although no request was sent for it.
  ++requests;
  EXPECT_EQ(reasons_for("b"), std::vector<std::string>{std::string(Gate::TEXT_REJECTED)});
  EXPECT_EQ(gate->pending_count(), 0);

  // A connection that ends while its hello is checked is forgotten; the late answer is ended.
  gate->verify("c", hello("c"));
  gate->forget("c");
  EXPECT_FALSE(gate->is_pending("c"));
  gate->admission()->admission_accepted.emit(++requests, claims(31, "al-c"));
  EXPECT_TRUE(reasons_for("c").empty());
  EXPECT_FALSE(gate->is_admitted("c"));
  // Exactly one notice in the whole test: the refusals of a and b end nothing, and forgetting c
  // together with its late answer ends al-c only once.
  EXPECT_EQ(site->ended(), std::vector<std::string>{"al-c"});
}

TEST_F(ManagedAuthority, TheRegistryHearsTheAdmittedCountEachFrame) {
  ASSERT_TRUE(start_gate(3));
  admit("a", 1);
  admit("b", 2);
  // Admissions alone do not change the reporter's count. The gate passes it on during a frame, so
  // it can lag until the next step.
  EXPECT_EQ(gate->reporter()->external_session_count(), 0);
  step();
  EXPECT_EQ(gate->reporter()->external_session_count(), 2);
  EXPECT_EQ(json_int(gate->reporter()->heartbeat_body(), "current_sessions"), 2);
  gate->forget("a");
  step();
  EXPECT_EQ(gate->reporter()->external_session_count(), 1);
}

class DrainingAuthority : public ManagedAuthority {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/authority-drain-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    auto env = valid_env();
    env["GAME_SERVER_DRAIN_FILE"] = dir + "/drain";
    ASSERT_TRUE(start_gate(4, env));
    admit("a", 1);
    admit("b", 2);
    // Removes the two acceptances, so that reasons_for shows only what the drain says.
    verdicts.clear();
    step();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Frames of an eighth of a second add up to the grace exactly.
  static constexpr double FRAME = 0.125;
  void begin_drain() {
    // The file is written and closed before the step, so this one frame both notices it and tells
    // the peers. That frame also counts 0.125 seconds towards the grace.
    std::ofstream(dir + "/drain") << "drain\n";
    step(FRAME);
  }

  std::string dir;
};

TEST_F(DrainingAuthority, EachPeerIsToldOnceAndTheLastForgetEndsTheProcess) {
  begin_drain();
  EXPECT_TRUE(gate->is_draining());
  EXPECT_TRUE(gate->reporter()->is_draining());
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_EQ(reasons_for("a"), std::vector<std::string>{std::string(Gate::TEXT_UPDATING)});
  EXPECT_EQ(reasons_for("b"), std::vector<std::string>{std::string(Gate::TEXT_UPDATING)});
  // They stay admitted until forgotten; new hellos are turned away.
  EXPECT_EQ(gate->admitted_count(), 2);
  gate->verify("c", hello("c"));
  // Only 2 of the 4 places are taken, so this refusal comes from the drain and not from the
  // capacity.
  EXPECT_EQ(reasons_for("c"), std::vector<std::string>{std::string(Gate::TEXT_FULL)});
  step();
  // The three verdicts are those of a, b and the refused c. A further frame does not tell a and b
  // again.
  EXPECT_EQ(verdicts.size(), 3u);

  gate->forget("a");
  step();
  EXPECT_FALSE(tree.quit_requested());
  gate->forget("b");
  // The quit is requested by the frame after the last forget, not by forget itself.
  step();
  EXPECT_TRUE(tree.quit_requested());
  EXPECT_EQ(tree.exit_code(), 0);
}

// The authority closes connections from its own handler, each forget() taking effect at once:
// told about "b", it closes "a" (told already), "b" itself and "c" (not told yet). The drain goes
// on over what is left, tells each remaining peer once and no peer after it is forgotten; a loop
// that kept walking the admitted peers would read freed entries here.
TEST_F(DrainingAuthority, AHandlerThatForgetsOtherPeersLeavesTheDrainWhole) {
  // Together with a and b from SetUp this fills all 4 places, leaving a peer on each side of those
  // that the handler closes.
  admit("c", 3);
  admit("d", 4);
  ASSERT_EQ(gate->admitted_count(), 4);
  verdicts.clear();
  std::vector<std::string> told;
  gate->rejected.connect([&](const std::string& peer, const std::string&) {
    // Checked inside the handler, at the moment of telling, because the handler itself changes who
    // is admitted.
    EXPECT_TRUE(gate->is_admitted(peer)) << peer << " told after it was forgotten";
    told.push_back(peer);
    if (peer != "b") return;
    for (const char* closed : {"a", "b", "c"}) gate->forget(closed);
  });
  begin_drain();
  // The order is a, then b, whose handler forgets a, b and c, so c is passed over and d comes
  // next.
  EXPECT_EQ(told, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_TRUE(reasons_for("c").empty());
  for (const char* peer : {"a", "b", "d"}) {
    EXPECT_EQ(reasons_for(peer), std::vector<std::string>{std::string(Gate::TEXT_UPDATING)})
        << peer;
  }
  // Each forgotten allocation is ended once; the one left is admitted still.
  EXPECT_EQ(site->ended(), (std::vector<std::string>{"al-a", "al-b", "al-c"}));
  EXPECT_EQ(gate->admitted_count(), 1);
  EXPECT_TRUE(gate->is_admitted("d"));
  step(FRAME);
  EXPECT_FALSE(tree.quit_requested());
  // The frame after the drain began tells d nothing new, and the process goes on because d is
  // still admitted.
  EXPECT_EQ(told.size(), 3u);
  gate->forget("d");
  step(FRAME);
  EXPECT_TRUE(tree.quit_requested());
  EXPECT_EQ(tree.exit_code(), 0);
}

TEST_F(DrainingAuthority, PeersThatStayEndTheProcessAfterTheGrace) {
  begin_drain();
  // The frame that saw the file counted its own seconds.
  for (int i = 0; i < 8 * 8 - 2; ++i) step(FRAME);
  // The frame in begin_drain and the 62 above make 63 frames, or 7.875 seconds. The next one
  // reaches 64 times 0.125, which is 8 seconds, and ends the process.
  EXPECT_FALSE(tree.quit_requested());
  step(FRAME);
  EXPECT_TRUE(tree.quit_requested());
  EXPECT_EQ(tree.exit_code(), 0);
  // The end of the grace requests the quit without forgetting the peers that stayed.
  EXPECT_EQ(gate->admitted_count(), 2);
}

TEST_F(ManagedAuthority, ADrainWithNobodyAdmittedEndsAtOnce) {
  char pattern[] = "/tmp/authority-drain-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  auto env = valid_env();
  env["GAME_SERVER_DRAIN_FILE"] = dir + "/drain";
  ASSERT_TRUE(start_gate(2, env));
  step();
  // Having nobody admitted is not enough to end the process; the drain file has to be there too.
  EXPECT_FALSE(tree.quit_requested());
  std::ofstream(dir + "/drain") << "x";
  step();
  // The frame that notices the file also requests the quit, with no grace to wait for. The content
  // is "x" here and "drain" elsewhere, and both start the drain.
  EXPECT_TRUE(tree.quit_requested());
  EXPECT_TRUE(verdicts.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
