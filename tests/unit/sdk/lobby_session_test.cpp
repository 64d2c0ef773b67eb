// The lobby session's exact requests, against the fake HTTP transport (natively) and the fake
// page (in a browser). Answers are taken at the next frame, so each reply steps one frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/credential_store.h"
#include "platform/core/json_full.h"
#include "platform/core/text.h"
#include "platform/core/tree_harness.h"
#include "platform/core/user_files.h"
#include "platform/net/http_fake.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_managed_lobby_session.h"
#include "unit/sdk/fake_web_page.h"

namespace {

const std::string GAME = "ravelmoor";
const std::string PROTOCOL = "ravelmoor:1 beta/2";
// The percent-encoded form of PROTOCOL as a query value: the colon becomes %3A, the space %20
// rather than a plus, and the slash %2F. JSON bodies carry PROTOCOL unescaped, so the tests need
// both spellings.
const std::string PROTOCOL_QUERY = "ravelmoor%3A1%20beta%2F2";
const std::string SITE = "https://site.test";
// Built from SITE during static initialisation. Constants in one source file initialise in the
// order they are written, so SITE has to stay above this line.
const std::string ROOMS = SITE + "/api/games/rooms/";

// The player texts below are compared whole, so a change of wording in the session has to be made
// here as well.
const char* BUSY = "Leave the current room or finish the current request first.";
const char* CHOOSE = "Choose a public room, create one, or enter a friend's code.";
const char* CONNECTING = "Connecting to your room…";
const char* UNREACHABLE = "The room could not be reached. Please try again.";
const char* LINKED = "Account linked. Create or join a room.";
const char* TOO_LONG = "The website took too long. This request was cancelled; please try again.";

const char* PAIR_STARTED =
    R"({"ok":true,"pair_code":"ABCD-EFGH","pair_secret":"sec","approval_url":"https://site.test/link?code=ABCD-EFGH","expires_at":"2030-01-01T00:00:00Z"})";
const char* PAIR_LINKED =
    R"({"ok":true,"state":"linked","access_token":"tok-1","account":{"id":7,"display_name":"Ada"}})";

// A successful create or join answer. The player is the host in each of these; tests that need a
// guest's lobby write the JSON out themselves.
Json lobby_answer(const std::string& id, const std::string& code = "ABC234") {
  return {{"ok", true}, {"lobby", {{"lobby_id", id}, {"room_code", code}, {"is_host", true}}}};
}
// The token is derived from the id, so "A1" carries "token-A1" and a release body can be matched
// to the allocation it gives back. The protocol and ticket parameters let a test spoil one field
// and keep the rest valid.
Json allocation_answer(const std::string& id, const std::string& protocol = PROTOCOL,
                       const std::string& ticket = "ticket-1") {
  return {{"ok", true},
          {"allocation_id", id},
          {"allocation_token", "token-" + id},
          {"ticket", {{"ticket", ticket}}},
          {"server", {{"protocol_version", protocol}, {"endpoint", "enet://127.0.0.1:7777"}}}};
}

// Records what the session signals, in the order it arrives. The connected slots hold this
// object's address, so once listen() has run it may be assigned to in place, but a copy of it
// would hear nothing.
struct Heard {
  std::vector<std::string> statuses;
  std::vector<Json> admissions;
  std::vector<Json> lobby_lists;
  std::vector<Json> lobbies;  // every lobby_changed
  int activity = 0;

  void listen(QuovaManagedLobbySession* s) {
    s->status_changed.connect([this](const std::string& t) { statuses.push_back(t); });
    s->admission_ready.connect([this](const Json& a) { admissions.push_back(a); });
    s->lobbies_received.connect([this](const Json& l) { lobby_lists.push_back(l); });
    s->lobby_changed.connect([this](const Json& l) { lobbies.push_back(l); });
    s->activity_changed.connect([this] { ++activity; });
  }
  // An empty string stands for no status yet, so a comparison fails with a readable mismatch
  // instead of reading the back of an empty vector.
  std::string last_status() const { return statuses.empty() ? "" : statuses.back(); }
};

class LobbyNative : public ::testing::Test {
 protected:
  // The capacity of 4 is what the create body shows later as max_players.
  void SetUp() override { start(4); }
  void TearDown() override {
    // The tree owns the session, so this pointer dangles as soon as the harness goes. The disk
    // folder is removed last, when no program is left that could still use it.
    session = nullptr;
    h.reset();
    if (files) std::filesystem::remove_all(files->root());
  }

  // A fresh program with a fresh fake site, so counts start at zero. Unless settled, the test
  // acts before the first frame, while the stored link is still being read back.
  void start(int capacity, bool settle = true) {
    // The old program is destroyed before the new transport is made, so whatever it does on its
    // way out lands on the old transport and not in the new counts.
    session = nullptr;
    h.reset();
    http = std::make_shared<FakeHttpTransport>();
    // Without a display the cloud save does not attach, so only this component's calls reach the
    // fake website (the cloud save has its own tests).
    h = std::make_unique<TreeHarness>(
        Features{.headless = true},
        TreeServices{.user_files = files, .credentials = store, .settings = {}, .http = http});
    session = h->tree.root()->emplace_child<QuovaManagedLobbySession>();
    // The trailing slash is deliberate: the expected URLs are SITE followed by "/api/...", so a
    // base address that ends in a slash must not produce a double one.
    session->website_base_url = SITE + "/";
    // Stands in for opening a real browser: the address is recorded and success is reported, so
    // tests can check what the player would have been shown.
    session->url_opener = [this](std::string_view url) {
      opened.emplace_back(url);
      return Error::ok;
    };
    session->clipboard_writer = [this](std::string_view text) { clipboard = std::string(text); };
    session->configure(GAME, PROTOCOL, capacity);
    // Assigned in place, which keeps the address that listen() captures on the next line.
    // Listening starts after configure(), so a signal sent during configuration is not recorded.
    heard = Heard{};
    heard.listen(session);
    // A frame of zero length lets the stored link arrive without moving any poll, heartbeat or
    // timeout clock.
    if (settle) h->step(0);
  }
  // Later programs share this one's disk and keyring (removed at tear-down).
  void keep_disk(const std::string& dir) {
    // Clears what an earlier run may have left under the same name; an old link found there would
    // change how the first program behaves.
    std::filesystem::remove_all(dir);
    files = std::make_shared<UserFiles>(dir);
    // Held by the fixture and handed to each program in start(), so a token stored by one program
    // can be read back by the next.
    store = std::make_shared<MemoryCredentialStore>();
    start(4);
  }

  // Dereferences the newest call without a check, so a request must already have been sent on the
  // current transport.
  const HttpCall& last() const { return http->last()->call; }
  // A body that does not parse as an object gives a default Json, so the field comparison in the
  // test fails and shows the mismatch.
  Json last_body() const { return parse_json_object(last().body).value_or(Json()); }
  // Matches the whole URL, query included, so the public list with its protocol and the recovery
  // list without one are counted apart. The count covers the current transport, which start()
  // replaces.
  std::size_t calls_to(const std::string& url) const {
    std::size_t n = 0;
    for (const auto& sent : http->calls()) n += sent.call.url == url ? 1 : 0;
    return n;
  }
  void reply(int status, const std::string& body) {
    // A failed ASSERT in a helper returns from the helper alone; the test is marked failed but
    // runs on. After the step below, last() may already be the follow-up request that the answer
    // set off.
    ASSERT_TRUE(http->answer_last(status, body));
    h->step(0);
  }
  void reply(const Json& body, int status = 200) { reply(status, json_text(body)); }
  void reply_lost() {
    ASSERT_FALSE(http->pending().empty());
    // A connection failure with status 0, as opposed to an error the site itself sent. The session
    // cannot tell whether the request arrived, which is why a lost create or join leads to a
    // recovery.
    ASSERT_TRUE(http->answer(http->pending().back(), HttpReply{Error::cant_connect, 0, {}, {}}));
    h->step(0);
  }
  // Through the real pairing calls of the account client.
  void finish_pairing() {
    // The pairing must have been started already and its start call must be the newest request;
    // otherwise the replies below would go to the wrong call.
    ASSERT_EQ(last().url, SITE + "/api/games/account/pair/start");
    reply(200, PAIR_STARTED);
    // One whole poll period in a single frame makes the first status poll due. The reply before it
    // took zero time, so a full period is needed.
    h->step(QuovaAccountClient::POLL_PERIOD);
    ASSERT_EQ(last().url, SITE + "/api/games/account/pair/status");
    reply(200, PAIR_LINKED);
  }
  void link() {
    session->link_account();
    // Works on a linked device too, as long as nothing is held: link_account() then starts a new
    // pairing, which is how enter_room() can follow an earlier link().
    finish_pairing();
    ASSERT_TRUE(session->account()->is_linked());
  }
  // A failed create or join fetches the room list again, quietly, once all is tidied up.
  void answer_refresh() {
    // The protocol in the query tells this refresh from the recovery list, which asks by game key
    // alone. A test that skips this reply leaves the session active.
    ASSERT_EQ(last().url, ROOMS + "list?game_key=ravelmoor&protocol_version=" + PROTOCOL_QUERY);
    reply(Json{{"ok", true}, {"lobbies", Json::array()}});
  }
  // Linked, in a lobby, holding an allocation.
  void enter_room(const std::string& lobby = "L1", const std::string& allocation = "A1") {
    link();
    // The create's answer sends the allocate within the same frame, so two replies are enough to
    // get from here to the admission.
    session->create_lobby("code");
    reply(lobby_answer(lobby));
    ASSERT_EQ(last().url, SITE + "/api/games/realtime/allocate");
    reply(allocation_answer(allocation));
    // Counts from the last start(), so this helper fits once per program.
    ASSERT_EQ(heard.admissions.size(), 1u);
  }

  std::shared_ptr<FakeHttpTransport> http = std::make_shared<FakeHttpTransport>();
  std::shared_ptr<UserFiles> files;        // null: each program its own temporary folder
  std::shared_ptr<CredentialStore> store;  // null: each program its own
  std::unique_ptr<TreeHarness> h;
  QuovaManagedLobbySession* session = nullptr;
  Heard heard;
  std::vector<std::string> opened;
  std::string clipboard;
};

// Compares each part of the list request, then answers it twice: once with rooms and once without
// the list field.
TEST_F(LobbyNative, ListAsksForPublicRoomsOfThisGameAndProtocol) {
  link();
  session->list_lobbies();
  const HttpCall& call = last();
  EXPECT_EQ(call.url, ROOMS + "list?game_key=ravelmoor&protocol_version=" + PROTOCOL_QUERY);
  EXPECT_EQ(call.method, HttpMethod::get);
  EXPECT_EQ(call.body, "");
  // The whole vector is compared, so the order counts as well. The bearer header comes last, and
  // other tests rely on that when they read headers.back().
  EXPECT_EQ(call.headers,
            (std::vector<std::string>{"Accept: application/json", "Content-Type: application/json",
                                      "Authorization: Bearer tok-1"}));
  EXPECT_EQ(call.body_size_limit, QuovaManagedLobbySession::MAX_ANSWER_BYTES);
  EXPECT_EQ(session->operation(), "list");
  EXPECT_TRUE(session->active());

  Json lobbies = Json::array({{{"room_code", "ABC234"}, {"player_count", 1}}});
  reply({{"ok", true}, {"lobbies", lobbies}});
  ASSERT_EQ(heard.lobby_lists.size(), 1u);
  EXPECT_EQ(heard.lobby_lists[0], lobbies);
  EXPECT_EQ(heard.last_status(), CHOOSE);
  EXPECT_FALSE(session->active()) << "a list holds nothing";

  // An answer without a list is an empty one; join_online is the same action.
  session->join_online();
  EXPECT_EQ(last().url, ROOMS + "list?game_key=ravelmoor&protocol_version=" + PROTOCOL_QUERY);
  // The signal is still sent when the field is absent, with an empty array, so a listener can
  // clear its rows without a special case.
  reply({{"ok", true}});
  EXPECT_EQ(heard.lobby_lists.back(), Json::array());
}

// Follows one room from create to leave. Each reply triggers the next request in a fixed order:
// create, allocate, then after cancel() the release and the leave.
TEST_F(LobbyNative, CreateAllocatesAndHandsTheAdmissionOnThenLeavingReleasesAndLeaves) {
  link();
  // Linking may have raised the signal too, so the count is cleared to cover the create alone.
  heard.activity = 0;
  session->create_lobby("code");
  EXPECT_EQ(heard.activity, 1) << "request start";
  EXPECT_EQ(last().url, ROOMS + "create");
  EXPECT_EQ(last().method, HttpMethod::post);
  // Compared as text, which pins the order of the keys and the spacing as well as the values.
  EXPECT_EQ(last().body,
            R"({"visibility":"code","max_players":4,"game_key":"ravelmoor","protocol_version":")" +
                PROTOCOL + R"("})");
  reply(lobby_answer("L1"));
  EXPECT_EQ(heard.lobbies, std::vector<Json>{lobby_answer("L1")["lobby"]});
  EXPECT_EQ(session->current_lobby()["room_code"], "ABC234");
  EXPECT_EQ(heard.last_status(), CONNECTING);
  EXPECT_EQ(last().url, SITE + "/api/games/realtime/allocate");
  EXPECT_EQ(last().body,
            R"({"protocol_version":")" + PROTOCOL + R"(","lobby_id":"L1","game_key":"ravelmoor"})");

  reply(allocation_answer("A1"));
  ASSERT_EQ(heard.admissions.size(), 1u);
  // The listener gets the website's whole answer, with its ticket, server and allocation fields,
  // not a part picked out of it.
  EXPECT_EQ(heard.admissions[0], allocation_answer("A1"));
  EXPECT_EQ(session->allocation()["allocation_id"], "A1");
  EXPECT_TRUE(session->active());

  // Local state is cleared at once, before the site confirms anything. The release goes out now,
  // and the leave follows when the release is answered; active() stays true until both are done,
  // so no new room can be started in between.
  session->cancel();
  // An empty object, not null, tells listeners that no lobby is held.
  EXPECT_EQ(heard.lobbies.back(), Json::object());
  EXPECT_EQ(session->current_lobby(), Json::object());
  EXPECT_EQ(session->allocation(), Json::object());
  EXPECT_EQ(last().url, SITE + "/api/games/realtime/allocation/release");
  EXPECT_EQ(last().body,
            R"({"allocation_id":"A1","allocation_token":"token-A1","game_key":"ravelmoor"})");
  reply({{"ok", true}});
  EXPECT_EQ(last().url, ROOMS + "leave");
  EXPECT_EQ(last().body, R"({"lobby_id":"L1","game_key":"ravelmoor"})");
  EXPECT_TRUE(session->active());
  reply({{"ok", true}});
  EXPECT_FALSE(session->active());
  EXPECT_TRUE(http->pending().empty());
}

TEST_F(LobbyNative, VisibilityAndCapacityAreNormalised) {
  struct Case {
    int capacity;
    std::string visibility;
    std::string sent_visibility;
    int sent_players;
  };
  // Capacity is held between 2 and 32: 1 and -5 become 2, 99 becomes 32, and 6 passes unchanged.
  // Visibility is matched exactly, so "code" is kept while "CODE" and the empty text fall back to
  // "public".
  const Case cases[] = {{1, "public", "public", 2},
                        {99, "code", "code", 32},
                        {6, "CODE", "public", 6},
                        {-5, "", "public", 2}};
  for (const auto& c : cases) {
    start(c.capacity);
    EXPECT_EQ(session->max_players(), c.sent_players);
    link();
    session->create_lobby(c.visibility);
    EXPECT_EQ(last_body()["visibility"], c.sent_visibility) << c.visibility;
    EXPECT_EQ(last_body()["max_players"], c.sent_players) << c.capacity;
    // The refusal means no lobby is held. The list refresh it sets off is left unanswered here and
    // goes away with the program at the next start() or at tear-down.
    reply({{"ok", false}, {"error", "No."}}, 400);
  }
}

TEST_F(LobbyNative, RoomCodesAreSentTrimmedInCapitalsAndAnEmptyOneIsRefused) {
  link();
  std::size_t sent = http->calls().size();
  // Trimming leaves nothing, so the session refuses by itself: the number of calls stays the same
  // and it does not become active.
  session->join_lobby(" \t \n");
  EXPECT_EQ(heard.last_status(), "Enter the room code from your friend.");
  EXPECT_EQ(http->calls().size(), sent);
  EXPECT_FALSE(session->active());

  // Leading spaces, the trailing space and the newline go, and the letters are raised: "  abc2x4
  // \n" is sent as "ABC2X4".
  session->join_lobby("  abc2x4 \n");
  EXPECT_EQ(last().url, ROOMS + "join");
  EXPECT_EQ(last().body, R"({"room_code":"ABC2X4","game_key":"ravelmoor","protocol_version":")" +
                             PROTOCOL + R"("})");
}

TEST_F(LobbyNative, EveryActionIsRefusedWhileSomethingIsHeldOrInFlight) {
  link();
  session->list_lobbies();  // in flight
  std::size_t sent = http->calls().size();
  session->create_lobby();
  EXPECT_EQ(heard.last_status(), BUSY);
  // Frees the session; without this answer the link_account() inside enter_room() would come while
  // the list is still in flight.
  reply({{"ok", true}});

  enter_room();
  sent = http->calls().size();
  // Cleared so that the three refusals below are the whole record, one BUSY for each action.
  heard.statuses.clear();
  session->list_lobbies();
  session->create_lobby();
  session->join_lobby("XYZ234");
  EXPECT_EQ(heard.statuses, (std::vector<std::string>{BUSY, BUSY, BUSY}));
  // Nor does linking start while in a room.
  session->link_account();
  EXPECT_EQ(http->calls().size(), sent);
}

TEST_F(LobbyNative, AnUnlinkedCreateStartsPairingAndIsSentOnceTheAccountLinks) {
  // Before a code exists there is nothing to open or copy.
  session->open_approval();
  session->copy_pair_code();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(clipboard, "");
  EXPECT_TRUE(heard.statuses.empty());

  session->create_lobby("public");
  EXPECT_TRUE(session->waiting_for_link());
  EXPECT_TRUE(session->active());
  EXPECT_EQ(last().url, SITE + "/api/games/account/pair/start");
  // A waiting create is not displaced by a list. The other way round is allowed: a create does
  // replace a waiting list, as LinkAccountDuringAPairingKeepsItsCode shows.
  session->list_lobbies();
  EXPECT_EQ(heard.last_status(), BUSY) << "the waiting action blocks another";

  reply(200, PAIR_STARTED);
  EXPECT_EQ(heard.last_status(),
            "Link code: ABCD-EFGH. Choose Open account link and approve it on VANTREL.");
  session->open_approval();
  EXPECT_EQ(opened, std::vector<std::string>{"https://site.test/link?code=ABCD-EFGH"});
  session->copy_pair_code();
  EXPECT_EQ(clipboard, "ABCD-EFGH");
  EXPECT_EQ(heard.last_status(), "Link code copied. Approve it on VANTREL, then return here.");

  h->step(QuovaAccountClient::POLL_PERIOD);
  reply(200, PAIR_LINKED);
  EXPECT_FALSE(session->waiting_for_link());
  EXPECT_EQ(last().url, ROOMS + "create") << "sent without a second press";
  EXPECT_EQ(last().headers.back(), "Authorization: Bearer tok-1");
  // The visibility chosen at the first press is kept through the pairing and sent with the delayed
  // create.
  EXPECT_EQ(last_body()["visibility"], "public");
}

// Each state runs in a fresh program, since an ended pairing would otherwise carry over into the
// next round.
TEST_F(LobbyNative, AnEndedPairingDropsTheWaitingAction) {
  for (std::string state : {"expired", "rejected", "revoked"}) {
    start(4);
    session->join_lobby("abc234");
    reply(200, PAIR_STARTED);
    h->step(QuovaAccountClient::POLL_PERIOD);
    reply(200, R"({"ok":true,"state":")" + state + R"("})");
    // The state word from the site goes straight into the sentence, so "expired" gives "The
    // account link expired." and so on for the other two.
    EXPECT_EQ(heard.last_status(),
              "The account link " + state + ". Choose Link account for a new code.");
    EXPECT_FALSE(session->waiting_for_link()) << state;
    EXPECT_FALSE(session->active()) << state;
  }
  // A failing pairing call also ends the wait, with the account client's own text.
  start(4);
  session->create_lobby();
  reply(500, R"({"ok":false,"error":"Pairing is down."})");
  // Checks the first text heard, which makes no claim about texts that may follow it.
  EXPECT_EQ(heard.statuses.front(), "Pairing is down.");
  EXPECT_FALSE(session->waiting_for_link());
  // Then linking later only says so.
  link();
  // The plain linked text, and no active request, show that the create dropped earlier was not
  // kept and sent after all.
  EXPECT_EQ(heard.last_status(), LINKED);
  EXPECT_FALSE(session->active());
}

TEST_F(LobbyNative, CancelDropsTheWaitingActionAndThePairing) {
  session->create_lobby();
  reply(200, PAIR_STARTED);
  ASSERT_FALSE(session->account()->pair_code.empty());
  session->cancel();
  EXPECT_FALSE(session->active());
  EXPECT_TRUE(session->account()->pair_code.empty());
  std::size_t sent = http->calls().size();
  // Two poll periods are enough for a poll to fall due if the pairing were still running.
  h->step(QuovaAccountClient::POLL_PERIOD * 2);
  EXPECT_EQ(http->calls().size(), sent) << "the pairing stopped polling";
}

TEST_F(LobbyNative, AnActionInTheFirstFramesWaitsForTheStoredLinkBeforeItChooses) {
  // The process id in the folder name keeps test processes that run at the same time out of each
  // other's files.
  const std::string dir = (std::filesystem::temp_directory_path() /
                           ("ravelmoor-lobby-link-" + std::to_string(::getpid())))
                              .string();
  keep_disk(dir);
  link();
  const std::string pair_start = SITE + "/api/games/account/pair/start";

  // A linked device: the create waits for the token to come back, then goes out with it.
  start(4, false);
  // Guards the setup: if the link were already loaded here, the create would go out directly and
  // the wait would not be tested.
  ASSERT_FALSE(session->account()->link_is_loaded());
  session->create_lobby("code");
  EXPECT_TRUE(session->waiting_for_link());
  EXPECT_TRUE(session->active());
  // Neither a create nor a pairing start may go out yet, because until the link is read the
  // session cannot know which of the two is right.
  EXPECT_TRUE(http->calls().empty());
  session->list_lobbies();
  EXPECT_EQ(heard.last_status(), BUSY) << "the waiting action blocks another";
  h->step(0);
  EXPECT_FALSE(session->waiting_for_link());
  ASSERT_EQ(http->calls().size(), 1u);
  EXPECT_EQ(last().url, ROOMS + "create");
  EXPECT_EQ(last().headers.back(), "Authorization: Bearer tok-1");
  EXPECT_EQ(last_body()["visibility"], "code");

  // Cancelled while the link is read back, the link stays and nothing is sent.
  start(4, false);
  session->join_lobby("abc234");
  // Cancelling drops the waiting join but not the read of the link, so the frame below still ends
  // with a linked account and no request.
  session->cancel();
  h->step(0);
  EXPECT_TRUE(session->account()->is_linked());
  EXPECT_FALSE(session->active());
  EXPECT_TRUE(http->calls().empty());

  // An unlinked device with a stored device id: the join waits for the read, then pairs.
  session->account()->unlink_local();
  start(4, false);
  ASSERT_FALSE(session->account()->link_is_loaded());
  session->join_lobby("abc234");
  EXPECT_TRUE(http->calls().empty());
  h->step(0);
  // Exactly one pairing start: the join stays the waiting action while the session moves from
  // reading the link to pairing.
  ASSERT_EQ(calls_to(pair_start), 1u);
  EXPECT_TRUE(session->waiting_for_link());
  finish_pairing();
  EXPECT_EQ(last().url, ROOMS + "join");
  EXPECT_EQ(last_body()["room_code"], "ABC234");
}

TEST_F(LobbyNative, HeartbeatsEveryThirtySecondsWhileInALobby) {
  enter_room();
  h->tree.set_paused(true);  // a paused game keeps its room
  // The clock ran before the lobby was entered, so the first beat may come soon.
  ASSERT_TRUE(h->step_until([&] { return last().url == ROOMS + "heartbeat"; }, 31 * 60));
  EXPECT_EQ(last().body, R"({"lobby_id":"L1","game_key":"ravelmoor"})");
  Json updated = lobby_answer("L1")["lobby"];
  // A changed field shows that the heartbeat's answer replaces the held lobby and is signalled,
  // rather than being ignored.
  updated["player_count"] = 2;
  reply({{"ok", true}, {"lobby", updated}});
  EXPECT_EQ(heard.lobbies.back(), updated);
  EXPECT_EQ(session->current_lobby(), updated);

  std::size_t beats = calls_to(ROOMS + "heartbeat");
  // The clock runs from the beat just sent, and the reply took zero time. After 29.5 seconds no
  // beat is due; the half second that follows makes thirty and brings exactly one.
  h->step_seconds(29.5, 0.5);
  EXPECT_EQ(calls_to(ROOMS + "heartbeat"), beats);
  h->step(0.5);
  EXPECT_EQ(calls_to(ROOMS + "heartbeat"), beats + 1);
  // An answer without a lobby keeps the one held.
  reply({{"ok", true}, {"lobby", Json::object()}});
  EXPECT_EQ(session->current_lobby(), updated);
}

// A refused heartbeat is treated as the end of the room: the site's text is shown, the lobby is
// cleared, and the same release and leave follow as after cancel().
TEST_F(LobbyNative, AFailedHeartbeatReleasesTheAllocationAndLeavesTheLobby) {
  enter_room();
  ASSERT_TRUE(h->step_until([&] { return last().url == ROOMS + "heartbeat"; }, 31 * 60));
  reply({{"ok", false}, {"error", "This room has ended."}}, 410);
  EXPECT_EQ(heard.statuses.back(), "This room has ended.");
  EXPECT_EQ(heard.lobbies.back(), Json::object());
  EXPECT_EQ(last().url, SITE + "/api/games/realtime/allocation/release");
  reply({{"ok", true}});
  EXPECT_EQ(last().url, ROOMS + "leave");
  reply({{"ok", true}});
  EXPECT_FALSE(session->active());
  std::size_t sent = http->calls().size();
  // A single frame longer than the heartbeat interval would bring a beat if the clock still served
  // a lobby.
  h->step(31);
  EXPECT_EQ(http->calls().size(), sent) << "no heartbeat without a lobby";
}

TEST_F(LobbyNative, ACleanupIsRetriedTwiceAfterNoAnswerOrAServerErrorAndNeverAfterOthers) {
  const std::string release = SITE + "/api/games/realtime/allocation/release";
  struct Case {
    int status;
    std::size_t releases;
  };
  // Status 0 stands for a lost reply. Three releases are the first try plus two retries; a 404 or
  // 403 is taken as final after one.
  for (Case c : {Case{503, 3}, Case{0, 3}, Case{404, 1}, Case{403, 1}}) {
    start(4);
    enter_room();
    session->cancel();
    // The longest run needs four replies, three releases and one leave. The bound also ends the
    // loop if retries never stopped, and the check of active() below then fails.
    for (int round = 0; round < 4 && session->active(); ++round) {
      // Looks at whichever request is newest, so the loop does not depend on whether the leave
      // comes before or after the retries. The retries need no waiting time, since each reply
      // steps a frame of zero length.
      if (last().url == release) {
        if (c.status == 0) {
          reply_lost();
        } else {
          reply({{"ok", false}, {"error", "Release failed."}}, c.status);
        }
      } else {
        reply({{"ok", true}});  // the leave
      }
    }
    EXPECT_EQ(calls_to(release), c.releases) << c.status;
    // The leave is sent once in each case, so a release that fails for good does not keep the
    // player in the lobby.
    EXPECT_EQ(calls_to(ROOMS + "leave"), 1u) << c.status;
    EXPECT_FALSE(session->active()) << c.status;
  }
}

TEST_F(LobbyNative, ALostCreateIsRecoveredAndEveryLobbyItMayHaveMadeIsLeft) {
  link();
  session->create_lobby();
  reply_lost();
  EXPECT_EQ(heard.last_status(), UNREACHABLE);
  EXPECT_EQ(last().url, ROOMS + "list?game_key=ravelmoor") << "no protocol: the player's own";
  EXPECT_EQ(last().method, HttpMethod::get);
  EXPECT_EQ(last().headers.back(), "Authorization: Bearer tok-1");
  // Of these rows the session leaves the ones the player hosts, because a lost create can have
  // made just such a lobby. L1 and L3 qualify; L2 is someone else's, the repeated L1 must not be
  // left twice, and the plain text must be skipped without harm.
  Json lobbies = Json::array({{{"lobby_id", "L1"}, {"room_code", "AAA222"}, {"is_host", true}},
                              {{"lobby_id", "L2"}, {"room_code", "BBB333"}, {"is_host", false}},
                              {{"lobby_id", "L1"}, {"room_code", "AAA222"}, {"is_host", true}},
                              "not a lobby",
                              {{"lobby_id", "L3"}, {"room_code", "CCC444"}, {"is_host", true}}});
  reply({{"ok", true}, {"lobbies", lobbies}});
  EXPECT_EQ(session->queued_cleanups(), 1u) << "the second leave of L1 was not queued";
  EXPECT_EQ(last_body()["lobby_id"], "L1");
  reply({{"ok", true}});
  EXPECT_EQ(last_body()["lobby_id"], "L3");
  reply({{"ok", true}});
  EXPECT_EQ(calls_to(ROOMS + "leave"), 2u);
  // The refresh comes after the last leave, so the new list is asked for once the recovered
  // lobbies are gone.
  answer_refresh();
  EXPECT_FALSE(session->active());
  EXPECT_TRUE(heard.lobbies.empty()) << "nothing was ever held";
}

TEST_F(LobbyNative, ALostJoinIsRecoveredByItsRoomCode) {
  link();
  session->join_lobby(" bbb333 ");
  reply_lost();
  // A lost join is matched by room code and not by hosting. The trimmed, raised code BBB333 picks
  // L2, where the player is a guest, while the hosted L1 is left alone.
  Json lobbies = Json::array({{{"lobby_id", "L1"}, {"room_code", "AAA222"}, {"is_host", true}},
                              {{"lobby_id", "L2"}, {"room_code", "BBB333"}, {"is_host", false}}});
  reply({{"ok", true}, {"lobbies", lobbies}});
  EXPECT_EQ(last().url, ROOMS + "leave");
  EXPECT_EQ(last_body()["lobby_id"], "L2");
  reply({{"ok", true}});
  EXPECT_EQ(calls_to(ROOMS + "leave"), 1u);
  answer_refresh();
  EXPECT_FALSE(session->active());

  // The same join lost again is looked for again: a finished cleanup is not a queued one.
  session->join_lobby("BBB333");
  reply_lost();
  EXPECT_EQ(last().url, ROOMS + "list?game_key=ravelmoor");
  EXPECT_EQ(calls_to(ROOMS + "list?game_key=ravelmoor"), 2u);
}

TEST_F(LobbyNative, ARequestThatNeverAnswersTimesOutAndIsRecovered) {
  link();
  session->create_lobby();
  // Stops half a second short of the limit to show that the request is still waited for; the next
  // full second passes it.
  h->step_seconds(QuovaManagedLobbySession::REQUEST_TIMEOUT - 0.5, 0.5);
  EXPECT_EQ(session->operation(), "create");
  h->step_seconds(1.0, 0.5);
  EXPECT_EQ(heard.last_status(), UNREACHABLE);
  EXPECT_EQ(last().url, ROOMS + "list?game_key=ravelmoor");
  // The recovery list is the newest call, so the create is the one before it.
  EXPECT_TRUE(http->calls()[http->calls().size() - 2].cancelled) << "the create was dropped";

  // The recovery finds nothing of the player's: nothing is left to do.
  reply({{"ok", true}, {"lobbies", Json::array()}});
  answer_refresh();
  EXPECT_FALSE(session->active());
}

TEST_F(LobbyNative, FailuresOfTheWebsiteReachThePlayerAndLeaveNothingHeld) {
  std::string long_error;
  // Each letter takes two bytes in UTF-8, so this makes 400 characters in 800 bytes. The first 600
  // bytes expected below are therefore exactly 300 characters, and a cut by bytes would show up as
  // a different text.
  for (int i = 0; i < 400; ++i) long_error += "é";
  struct Case {
    const char* what;
    int status;
    std::string body;
    std::string status_text;
    // False for the answers that say ok but lack a usable lobby id. For those the test expects no
    // new list and nothing pending.
    bool refused = true;  // the site said no; the room list is fetched again
  };
  // An error text from the site is shown as it is, up to the length limit. An answer that is not a
  // JSON object, or that says no without a text, gets the general unreachable message. A lobby id
  // must be text, so the number 12 counts as incomplete.
  const Case cases[] = {
      {"500 with a text", 500, R"({"ok":false,"error":"Database is busy."})", "Database is busy."},
      {"200 not JSON", 200, "<html>maintenance</html>", UNREACHABLE},
      {"200 ok false", 200, R"({"ok":false})", UNREACHABLE},
      {"200 array", 200, "[1,2]", UNREACHABLE},
      {"long text", 409, json_text(Json{{"ok", false}, {"error", long_error}}),
       long_error.substr(0, 600)},
      {"no lobby id", 200, R"({"ok":true,"lobby":{"room_code":"ABC234"}})",
       "The website returned an incomplete room. Please try again.", false},
      {"lobby id not text", 200, R"({"ok":true,"lobby":{"lobby_id":12}})",
       "The website returned an incomplete room. Please try again.", false},
  };
  const std::string list_url = ROOMS + "list?game_key=ravelmoor&protocol_version=" + PROTOCOL_QUERY;
  for (const auto& c : cases) {
    start(4);
    link();
    session->create_lobby();
    reply(c.status, c.body);
    EXPECT_EQ(heard.last_status(), c.status_text) << c.what;
    // The limit is in characters, not bytes; the 600 bytes of the long text pass it.
    EXPECT_EQ(utf8_length(heard.last_status()) <= 300, true) << c.what;
    if (c.refused) {
      // The rows the player chose from may be stale now; they come again without a word, so
      // the failure's text stays.
      ASSERT_EQ(http->pending().size(), 1u) << c.what;
      EXPECT_EQ(last().url, list_url) << c.what;
      reply(Json{{"ok", true}, {"lobbies", Json::array()}});
      EXPECT_EQ(heard.lobby_lists.size(), 1u) << c.what;
      EXPECT_EQ(heard.last_status(), c.status_text) << c.what;
    }
    EXPECT_FALSE(session->active()) << c.what;
    EXPECT_TRUE(http->pending().empty()) << c.what << ": nothing to recover or leave";
    // None of these answers named a lobby, so there is no id to leave and no recovery is needed.
    EXPECT_EQ(calls_to(ROOMS + "leave"), 0u) << c.what;
  }
}

TEST_F(LobbyNative, AFailedJoinRefreshesTheListQuietlyAndAFailedRefreshSaysNothing) {
  link();
  session->join_lobby("zzz999");
  reply(404, R"({"ok":false,"error":"No open room has that code."})");
  // Searching from the end with start position 0 matches at the very beginning or not at all, so
  // this is a test for a prefix.
  ASSERT_EQ(last().url.rfind(ROOMS + "list", 0), 0u);
  reply(500, R"({"ok":false,"error":"Database is busy."})");
  // The refresh failed with a text of its own, yet the join's text is still the last one heard,
  // because that is what the player needs to read.
  EXPECT_EQ(heard.last_status(), "No open room has that code.");
  EXPECT_FALSE(session->active());
  EXPECT_TRUE(http->pending().empty()) << "refreshed once, not again";
  // The player's own next list speaks as usual.
  session->list_lobbies();
  reply(Json{{"ok", true}, {"lobbies", Json::array()}});
  EXPECT_EQ(heard.last_status(), CHOOSE);
}

TEST_F(LobbyNative, LinkAccountDuringAPairingKeepsItsCode) {
  // The card's own room list, asked for on an unlinked device, starts a pairing.
  session->list_lobbies();
  ASSERT_EQ(last().url, SITE + "/api/games/account/pair/start");
  std::size_t calls = http->calls().size();
  // No code exists yet, so there is nothing to repeat, and a second start call could replace the
  // pairing under way. The session therefore sends nothing and says nothing.
  session->link_account();  // while the start call is in flight
  EXPECT_EQ(http->calls().size(), calls);
  EXPECT_TRUE(heard.statuses.empty()) << "no failure for a pairing that is fine";
  reply(200, PAIR_STARTED);
  const std::string code_text =
      "Link code: ABCD-EFGH. Choose Open account link and approve it on VANTREL.";
  EXPECT_EQ(heard.last_status(), code_text);
  heard.statuses.clear();
  session->link_account();  // while the code waits for approval
  EXPECT_EQ(http->calls().size(), calls) << "no new code";
  EXPECT_EQ(session->account()->pair_code, "ABCD-EFGH");
  // With a code already waiting, pressing link again repeats the same text instead of asking for a
  // new code, which would make the one the player may be approving useless.
  EXPECT_EQ(heard.statuses, std::vector<std::string>{code_text});
  // The player's create replaces the automatic list and waits for the same pairing.
  session->create_lobby();
  EXPECT_TRUE(session->waiting_for_link());
  EXPECT_EQ(http->calls().size(), calls);
  h->step(QuovaAccountClient::POLL_PERIOD);
  reply(200, PAIR_LINKED);
  EXPECT_EQ(last().url, ROOMS + "create");
}

TEST_F(LobbyNative, LinkAccountAfterAnExpiredCodeStartsANewOne) {
  session->link_account();
  reply(200, PAIR_STARTED);
  h->step(QuovaAccountClient::POLL_PERIOD);
  reply(200, R"({"ok":true,"state":"expired"})");
  session->link_account();
  EXPECT_EQ(last().url, SITE + "/api/games/account/pair/start");
  // Cleared as soon as the new start call is made, before its answer, so the expired code can no
  // longer be copied or opened.
  EXPECT_TRUE(session->account()->pair_code.empty()) << "the old code is dropped";
}

TEST_F(LobbyNative, AnAllocationForAnotherProtocolOrWithoutATicketIsReleasedUnused) {
  struct Case {
    Json allocation;
    std::string status;
  };
  // One allocation answers with protocol "other:9", the other has an empty ticket. Both are
  // otherwise complete, so the id and token are there to release them with.
  const Case cases[] = {
      {allocation_answer("A1", "other:9"),
       "This room uses a different multiplayer protocol. Choose a compatible room or game build."},
      {allocation_answer("A1", PROTOCOL, ""),
       "The room did not provide a connection ticket. Please leave and rejoin the room."},
  };
  for (const auto& c : cases) {
    start(4);
    link();
    session->create_lobby();
    reply(lobby_answer("L1"));
    reply(c.allocation);
    // The checks run before the admission is handed on, so no listener can connect with an
    // allocation that is about to be released.
    EXPECT_TRUE(heard.admissions.empty());
    EXPECT_EQ(heard.statuses.back(), c.status);
    EXPECT_EQ(last().url, SITE + "/api/games/realtime/allocation/release");
    reply({{"ok", true}});
    EXPECT_EQ(last().url, ROOMS + "leave");
    reply({{"ok", true}});
    EXPECT_FALSE(session->active());
  }
}

TEST_F(LobbyNative, CancelDuringACreateLeavesTheLobbyItsAnswerBrings) {
  link();
  session->create_lobby();
  // The create is not dropped, because its answer carries the lobby id that the leave needs.
  session->cancel();
  EXPECT_TRUE(session->active()) << "the create is still on the wire";
  reply(lobby_answer("L1"));
  // The lobby is announced and cleared again in one go, so listeners see L1 and then an empty
  // object, and no allocate is sent in between.
  ASSERT_EQ(heard.lobbies.size(), 2u);
  EXPECT_EQ(heard.lobbies[0]["lobby_id"], "L1");
  EXPECT_EQ(heard.lobbies[1], Json::object());
  EXPECT_EQ(last().url, ROOMS + "leave");
  EXPECT_EQ(calls_to(SITE + "/api/games/realtime/allocate"), 0u);
  reply({{"ok", true}});
  EXPECT_FALSE(session->active());
}

TEST_F(LobbyNative, A401ForgetsTheLinkButNotWhenACleanupGetsIt) {
  enter_room();
  session->cancel();
  // A cleanup's 401 is final like the other refusals, so the leave comes next. It must not unlink
  // the account, since the player did not ask for this request.
  reply({{"ok", false}, {"error", "Sign in again."}}, 401);  // the release
  EXPECT_TRUE(session->account()->is_linked());
  reply({{"ok", true}});  // the leave
  ASSERT_FALSE(session->active());

  session->create_lobby();
  reply({{"ok", false}, {"error", "Sign in again."}}, 401);
  EXPECT_EQ(heard.last_status(), "Sign in again.");
  EXPECT_FALSE(session->account()->is_linked());
  // The next action links again first.
  session->list_lobbies();
  EXPECT_EQ(last().url, SITE + "/api/games/account/pair/start");
  EXPECT_TRUE(session->waiting_for_link());
}

TEST_F(LobbyNative, ARequestThatCannotStartIsReported) {
  link();
  http->fail_next_start(Error::cant_connect);
  session->create_lobby();
  EXPECT_EQ(heard.last_status(), "The room request could not start. Please try again.");
  // A failed start is handled like a lost answer, so the recovery looks for a lobby before the
  // session becomes free again.
  EXPECT_EQ(session->operation(), "recover") << "the create may never have left; look anyway";
}

// ---- in a browser page ----

class LobbyInPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The native transport is still supplied so that a test can show it stays unused when the
    // program runs in a page.
    h = std::make_unique<TreeHarness>(Features{.browser_page = true}, TreeServices{.http = http});
    session = h->tree.root()->emplace_child<QuovaManagedLobbySession>("Lobby", &page);
    session->website_base_url = SITE;
    session->url_opener = [this](std::string_view url) {
      opened.emplace_back(url);
      return Error::ok;
    };
    // No capacity is given; the create body below expects 4, which is therefore the default.
    session->configure(GAME, PROTOCOL);
    heard.listen(session);
    // This first frame also lets the account client send its check of the site session, so
    // page.fetches is not empty when a test begins.
    h->step(0);
  }
  // The newest fetch of the lobby session's own bridge.
  const FakeWebPage::Fetch* last_room_fetch() const {
    // The header marks the lobby session's own requests and skips those of the account client. The
    // result points into page.fetches, so tests that need a fetch after later ones have been made
    // keep a copy.
    for (auto it = page.fetches.rbegin(); it != page.fetches.rend(); ++it) {
      if (it->headers.count("X-VANTREL-Game-Web")) return &*it;
    }
    return nullptr;
  }
  void answer(const FakeWebPage::Fetch* fetch, const Json& body, int status = 200) {
    ASSERT_NE(fetch, nullptr);
    // No frame is stepped here, unlike in the native reply(): the page calls back directly, and
    // the tests check the effects straight away.
    ASSERT_TRUE(page.answer(*fetch, status, json_text(body)));
  }
  // A failed create or join fetches the room list again once all is tidied up.
  void answer_refresh() {
    const auto* list = last_room_fetch();
    ASSERT_NE(list, nullptr);
    // Paths in a page are relative to the site, so SITE does not appear in them.
    ASSERT_EQ(list->path,
              "/api/games/rooms/list?game_key=ravelmoor&protocol_version=" + PROTOCOL_QUERY);
    answer(list, {{"ok", true}, {"lobbies", Json::array()}});
  }

  FakeWebPage page;  // outlives the tree
  std::shared_ptr<FakeHttpTransport> http = std::make_shared<FakeHttpTransport>();
  std::shared_ptr<UserFiles> files;        // null: each program its own temporary folder
  std::shared_ptr<CredentialStore> store;  // null: each program its own
  std::unique_ptr<TreeHarness> h;
  QuovaManagedLobbySession* session = nullptr;
  Heard heard;
  std::vector<std::string> opened;
};

TEST_F(LobbyInPage, ASignedInPlayerIsToldSoAtStartAndRequestsGoThroughThePage) {
  ASSERT_EQ(page.fetches.size(), 1u) << "the account client checks the site session once";
  EXPECT_EQ(page.fetches[0].path, "/api/games/account/session");
  ASSERT_TRUE(page.answer(page.fetches[0], 200,
                          R"({"ok":true,"signed_in":true,"account":{"id":9,"username":"ada"}})"));
  EXPECT_EQ(heard.last_status(), LINKED);

  session->create_lobby("code");
  const auto* fetch = last_room_fetch();
  ASSERT_NE(fetch, nullptr);
  EXPECT_EQ(fetch->method, "POST");
  EXPECT_EQ(fetch->path, "/api/games/rooms/create");
  EXPECT_EQ(fetch->headers.at("X-VANTREL-Game-Web"), GAME);
  EXPECT_EQ(parse_json_object(*fetch->body).value_or(Json()),
            (Json{{"visibility", "code"},
                  {"max_players", 4},
                  {"game_key", GAME},
                  {"protocol_version", PROTOCOL}}));
  EXPECT_TRUE(http->calls().empty()) << "nothing through the native client";

  answer(fetch, lobby_answer("L1"));
  fetch = last_room_fetch();
  EXPECT_EQ(fetch->path, "/api/games/realtime/allocate");
  // An answer to an id not in flight changes nothing.
  ASSERT_TRUE(page.call_back(fetch->callback, {static_cast<double>(fetch->id + 40), 200.0,
                                               json_text(allocation_answer("A9")), ""}));
  EXPECT_TRUE(heard.admissions.empty());
  // The right id is still accepted after the stray answer, so that answer neither ended nor
  // replaced the request in flight.
  answer(fetch, allocation_answer("A1"));
  ASSERT_EQ(heard.admissions.size(), 1u);
  EXPECT_EQ(heard.admissions[0]["allocation_id"], "A1");
}

TEST_F(LobbyInPage, ListsInASandboxBuildCarryThePrefixAndAFailedBridgeIsReported) {
  session->sandbox = true;
  session->list_lobbies();
  const auto* fetch = last_room_fetch();
  ASSERT_NE(fetch, nullptr);
  EXPECT_EQ(fetch->method, "GET");
  EXPECT_EQ(fetch->path,
            "/SandBox/api/games/rooms/list?game_key=ravelmoor&protocol_version=" + PROTOCOL_QUERY);
  // A GET must carry no body at all, which is not the same as an empty one.
  EXPECT_FALSE(fetch->body.has_value());
  answer(fetch, {{"ok", false}, {"error", "Sign in first."}}, 401);
  EXPECT_EQ(heard.last_status(), "Sign in first.");

  page.defined = false;  // the page lost its object: the bridge cannot send
  session->list_lobbies();
  // The failure is reported within the call itself, and the session is free again at once instead
  // of waiting for an answer that cannot come.
  EXPECT_EQ(heard.last_status(),
            "Your website session is unavailable. Sign in and reload the game.");
  EXPECT_FALSE(session->active());
}

TEST_F(LobbyInPage, LinkingOpensTheSignInPage) {
  std::size_t fetches = page.fetches.size();
  session->link_account();
  // In a page the sign-in belongs to the site, so linking opens the login page and no pairing code
  // is involved.
  EXPECT_EQ(opened, std::vector<std::string>{SITE + "/login"});
  EXPECT_EQ(heard.last_status(), "Sign in on the website, then return to the game and open Rooms.");
  EXPECT_EQ(page.fetches.size(), fetches) << "the check already under way is not doubled";
  // Without a sign-in a page still sends the action: the site itself decides.
  session->join_lobby("abc234");
  ASSERT_NE(last_room_fetch(), nullptr);
  EXPECT_EQ(last_room_fetch()->path, "/api/games/rooms/join");
}

TEST_F(LobbyInPage, AGivenUpCreateThatSucceedsLateIsLeft) {
  session->create_lobby();
  // Copied, because the create has to be answered after the recovery has been added to the list of
  // fetches.
  const FakeWebPage::Fetch create = *last_room_fetch();
  h->step_seconds(QuovaManagedLobbySession::GIVE_UP_AFTER - 1.0, 0.5);
  EXPECT_EQ(session->operation(), "create");
  h->step_seconds(1.0, 0.5);
  // Giving up does not take the request back from the page: its answer can still arrive, so the
  // session has to remember what the create was for.
  EXPECT_EQ(heard.last_status(), TOO_LONG);
  const FakeWebPage::Fetch recover = *last_room_fetch();
  EXPECT_EQ(recover.path, "/api/games/rooms/list?game_key=ravelmoor");

  // The create's answer comes while the recovery is on its way; its lobby is queued to leave.
  answer(&create, lobby_answer("L7"));
  EXPECT_TRUE(heard.lobbies.empty()) << "a late lobby is never the player's";
  // The leave waits in the queue because the recovery is still in flight; cleanups go out one at a
  // time.
  EXPECT_EQ(session->queued_cleanups(), 1u);
  // The recovery finds the same L7 that the late answer has queued. Once it is done the single
  // leave is sent, which empties the queue.
  answer(&recover, {{"ok", true}, {"lobbies", Json::array({lobby_answer("L7")["lobby"]})}});
  EXPECT_EQ(session->queued_cleanups(), 0u) << "the same leave is queued once";
  const auto* leave = last_room_fetch();
  EXPECT_EQ(leave->path, "/api/games/rooms/leave");
  EXPECT_EQ(parse_json_object(*leave->body).value_or(Json())["lobby_id"], "L7");
  answer(leave, {{"ok", true}});
  answer_refresh();
  EXPECT_FALSE(session->active());
}

TEST_F(LobbyInPage, AGivenUpAllocationIsReleasedWhenItsAnswerComesWithinTenMinutes) {
  ASSERT_TRUE(
      page.answer(page.fetches[0], 200, R"({"ok":true,"signed_in":true,"account":{"id":9}})"));
  session->create_lobby();
  answer(last_room_fetch(), lobby_answer("L1"));
  const FakeWebPage::Fetch allocate = *last_room_fetch();
  // The allocate has no answer yet, so no id or token is known to release. Leaving the lobby is
  // all that can be done at this point.
  h->step(QuovaManagedLobbySession::GIVE_UP_AFTER);
  EXPECT_EQ(heard.last_status(), TOO_LONG);
  const auto* leave = last_room_fetch();
  EXPECT_EQ(leave->path, "/api/games/rooms/leave");
  answer(leave, {{"ok", true}});
  answer_refresh();
  EXPECT_FALSE(session->active());

  // The late answer brings the id and token after all. The session is idle by then, so the release
  // goes out at once, and no admission is signalled because the player has moved on.
  answer(&allocate, allocation_answer("A1"));
  EXPECT_TRUE(heard.admissions.empty());
  const auto* release = last_room_fetch();
  EXPECT_EQ(release->path, "/api/games/realtime/allocation/release");
  EXPECT_EQ(parse_json_object(*release->body).value_or(Json()),
            (Json{{"allocation_id", "A1"}, {"allocation_token", "token-A1"}, {"game_key", GAME}}));
  answer(release, {{"ok", true}});
  EXPECT_FALSE(session->active());

  // Past ten minutes a late answer is no longer watched for.
  session->create_lobby();
  answer(last_room_fetch(), lobby_answer("L2"));
  const FakeWebPage::Fetch second = *last_room_fetch();
  h->step(QuovaManagedLobbySession::GIVE_UP_AFTER);
  answer(last_room_fetch(), {{"ok", true}});  // the leave of L2
  answer_refresh();
  // The window is given in milliseconds and frames in seconds, hence the division; the extra
  // second puts the answer clearly past the limit.
  h->step(QuovaManagedLobbySession::LATE_ANSWER_WINDOW_MS / 1000.0 + 1.0);
  std::size_t fetches = page.fetches.size();
  // The page still accepts the answer, but the session no longer knows its id, so no release is
  // sent and it stays inactive.
  answer(&second, allocation_answer("A2"));
  EXPECT_EQ(page.fetches.size(), fetches);
  EXPECT_FALSE(session->active());
}

}  // namespace
