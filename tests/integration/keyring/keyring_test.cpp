// The desktop credential store against a real Secret Service: gnome-keyring in a D-Bus session
// of the test's own (with_keyring.sh), and a session bus that cannot be reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/credential_store.h"
#include "platform/core/json_full.h"
#include "platform/core/tree_harness.h"
#include "platform/core/user_files.h"
#include "platform/net/http_fake.h"
#include "sdk/quova_account_client.h"

namespace {

namespace fs = std::filesystem;

// Frames until the condition holds: the keyring answers from another process, in real time.
bool pump(TreeHarness& h, const std::function<bool()>& done, double seconds = 10.0) {
  // The deadline uses the steady clock, which changes to the system time do not move. The
  // condition is asked before the deadline and before any frame, so one that already holds returns
  // at once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    h.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Every file of the keyring folder with its contents.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Looks at the folder itself and not below it. A folder that is missing or cannot be opened
  // gives an empty map, not an exception.
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    files[it->path().filename().string()] = text.str();
  }
  return files;
}

// The keyring has written its login keyring and no temporary file is left.
bool settled(const fs::path& dir) {
  auto files = snapshot(dir);
  // The lookup adds an empty entry when the login keyring is missing, so a missing file and an
  // empty one both count as not settled.
  if (files.empty() || files["login.keyring"].empty()) return false;
  for (const auto& [name, text] : files) {
    if (name.find("temp") != std::string::npos) return false;
  }
  return true;
}

// Each call makes a store of its own, so two harnesses share nothing but the keyring behind them.
TreeServices system_store_services() {
  TreeServices services;
  services.credentials = make_system_credential_store();
  return services;
}

// Records the answer to one request. While done is empty the callback has not run, which sets it
// apart from an answer that failed. The callbacks hold a pointer to this object, so it must stay
// in place until they have run.
struct Outcome {
  std::optional<Error> done;
  std::optional<std::string> value;
  CredentialStore::Done on_done() {
    return [this](Error e) { done = e; };
  }
  CredentialStore::Loaded on_loaded() {
    return [this](Error e, std::optional<std::string> v) {
      done = e;
      value = std::move(v);
    };
  }
  void reset() { *this = Outcome{}; }
};

TEST(DesktopKeyring, StartsWithoutWritingAndStoresLoadsAndErasesFromLaterFrames) {
  if (!std::getenv("RAVELMOOR_KEYRING_SESSION")) {
    GTEST_SKIP() << "needs a keyring session: ctest runs it as integration.keyring.desktop_store";
  }
  fs::path keyrings = fs::path(std::getenv("XDG_DATA_HOME")) / "keyrings";
  // Waits at least five seconds in the worst case, 2500 times 2 ms. The daemon's own first writes
  // must be over before the snapshot below, or they would look like writes by the store.
  for (int i = 0; i < 2500 && !settled(keyrings); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(settled(keyrings));
  auto before = snapshot(keyrings);

  ::testing::internal::CaptureStderr();
  // Built after the capture of stderr has begun, so that a warning given at start-up is caught as
  // well.
  TreeHarness h(Features{}, system_store_services());
  CredentialStore& store = h.tree.credentials();
  Outcome first;
  store.load("pair_secret", first.on_loaded());
  EXPECT_FALSE(first.done.has_value());  // nothing is waited for inside a call
  ASSERT_TRUE(pump(h, [&] { return store.pending() == 0; }));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store.persistent());
  EXPECT_EQ(log.find("no secret service"), std::string::npos) << log;
  EXPECT_EQ(first.done, Error::ok);
  // A name that was never stored is not an error: the load answers ok, with no value.
  EXPECT_EQ(first.value, std::nullopt);
  EXPECT_EQ(snapshot(keyrings), before) << "the start-up check wrote to the keyring";

  Outcome stored;
  store.store("pair_secret", "s3cret-value", stored.on_done());
  EXPECT_FALSE(stored.done.has_value());
  ASSERT_TRUE(pump(h, [&] { return stored.done.has_value(); }));
  EXPECT_EQ(stored.done, Error::ok);
  EXPECT_NE(snapshot(keyrings), before) << "the secret did not reach the keyring";

  // Another store, as in the next run, finds it.
  TreeHarness next(Features{}, system_store_services());
  Outcome found;
  next.tree.credentials().load("pair_secret", found.on_loaded());
  // The second store has its own tree and has been given nothing, so the value can only have come
  // from the keyring.
  ASSERT_TRUE(pump(next, [&] { return found.done.has_value(); }));
  EXPECT_EQ(found.done, Error::ok);
  EXPECT_EQ(found.value, "s3cret-value");

  Outcome erased, gone;
  // Both requests are made with no frame between them. The load must still find nothing, so the
  // store has to carry them out in the order of the calls. Waiting for the second is therefore
  // enough for both.
  store.erase("pair_secret", erased.on_done());
  store.load("pair_secret", gone.on_loaded());
  ASSERT_TRUE(pump(h, [&] { return gone.done.has_value(); }));
  EXPECT_EQ(erased.done, Error::ok);
  EXPECT_EQ(gone.done, Error::ok);
  EXPECT_EQ(gone.value, std::nullopt);
}

TEST(DesktopKeyring, AnUnreachableSessionBusFallsBackToMemoryWithOneWarning) {
  if (std::getenv("RAVELMOOR_KEYRING_SESSION")) GTEST_SKIP() << "needs a bus that is not there";
  ::unsetenv("RAVELMOOR_MEMORY_CREDENTIALS");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ravelmoor-test-bus", 1);
  ::testing::internal::CaptureStderr();
  // The environment is changed before the store is made, so the store meets the unreachable bus
  // from the start.
  TreeHarness h(Features{}, system_store_services());
  CredentialStore& store = h.tree.credentials();
  Outcome stored, loaded;
  // Both calls come before the first frame, and so before the fallback can be seen from outside.
  // They must still be answered, with the value kept in memory.
  store.store("pair_secret", "s3cret-value", stored.on_done());
  store.load("pair_secret", loaded.on_loaded());
  ASSERT_TRUE(pump(h, [&] { return loaded.done.has_value(); }));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stored.done, Error::ok);
  EXPECT_EQ(loaded.value, "s3cret-value");
  EXPECT_FALSE(store.persistent());
  // One line break means one warning, although two requests were made. The last check makes sure
  // that the secret itself is not in it.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("no secret service"), std::string::npos) << log;
  EXPECT_NE(log.find("will not survive a restart"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

}  // namespace

// ---- the account link across two runs of the program ----
// ctest runs this program twice in one keyring session (integration.keyring.account_link):
// RAVELMOOR_KEYRING_RUN=1 links an account, RAVELMOOR_KEYRING_RUN=2 is the next start.

namespace {

// Long and distinctive, so that a search through all the files cannot match it by chance.
const char* const LINK_TOKEN = "keyring-run-token-5b1c0e";
const char* const LINK_FILE = "user://vantrel-account-link.json";

// Which run this is, or 0 outside the two-run test.
int keyring_run() {
  // An unset variable gives 0, and so does text that is not a number; both account tests are then
  // skipped.
  const char* run = std::getenv("RAVELMOOR_KEYRING_RUN");
  return run ? std::atoi(run) : 0;
}

// Both runs need the same XDG_DATA_HOME, or the second would not find the link file of the first.
fs::path account_user_dir() {
  return fs::path(std::getenv("XDG_DATA_HOME")) / "ravelmoor-user";
}

// No file anywhere in the test's home holds the text (the keyring keeps it encrypted).
std::vector<std::string> files_holding(const std::string& text) {
  // Goes through all folders below HOME and returns the paths, so that a failed comparison names
  // the files that hold the text.
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(std::getenv("HOME"), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (content.str().find(text) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

// One start of the program: an account client in a tree with real files, the system credential
// store and a fake HTTP transport. Members are initialised in the order they are declared, so http
// and files must stay above h, which is built from them. The tree owns the client.
struct AccountRun {
  AccountRun()
      : files(std::make_shared<UserFiles>(account_user_dir().string())),
        h(Features{}, TreeServices{.user_files = files,
                                   .credentials = make_system_credential_store(),
                                   .settings = {},
                                   .http = http}) {
    client = h.tree.root()->emplace_child<QuovaAccountClient>();
    client->configure({{"api_base_url", "https://site.test"}, {"game_key", "ravelmoor"}});
  }
  std::shared_ptr<FakeHttpTransport> http = std::make_shared<FakeHttpTransport>();
  std::shared_ptr<UserFiles> files;
  TreeHarness h;
  QuovaAccountClient* client = nullptr;
};

TEST(KeyringAccountLink, FirstRunLinksAndKeepsTheTokenOutOfTheFile) {
  if (keyring_run() != 1) GTEST_SKIP() << "the first of the two runs of account_link";
  ASSERT_TRUE(std::getenv("RAVELMOOR_KEYRING_SESSION"));
  AccountRun run;
  ASSERT_TRUE(pump(run.h, [&] { return run.client->link_is_loaded(); }));
  // The store finds the keyring by a round trip of its own.
  ASSERT_TRUE(pump(run.h, [&] { return run.h.tree.credentials().persistent(); }));
  ASSERT_EQ(run.client->begin_pairing(), Error::ok);
  // Answers the request that began the pairing. The step of 0 lets the client take the answer, and
  // the step of one poll period makes it ask for the state, which is the request answered next.
  ASSERT_TRUE(run.http->answer_last(200, R"({"ok":true,"pair_code":"C","pair_secret":"S1"})"));
  run.h.step(0);
  run.h.step(QuovaAccountClient::POLL_PERIOD);
  // The token is put between the two pieces of JSON, and the last piece closes its quotes and the
  // object.
  ASSERT_TRUE(run.http->answer_last(
      200, std::string(R"({"ok":true,"state":"linked","account":{"id":4},"access_token":")") +
               LINK_TOKEN + "\"}"));
  ASSERT_TRUE(pump(run.h, [&] { return run.client->is_linked(); }));
  // The keyring has every write before the program ends.
  ASSERT_TRUE(pump(run.h, [&] { return run.h.tree.credentials().pending() == 0; }));
  auto file = run.files->read(LINK_FILE);
  ASSERT_TRUE(file.ok());
  // The field stays in the file but is empty, so the file alone cannot restore the link.
  EXPECT_NE(file->find("\"access_token\":\"\""), std::string::npos) << *file;
  EXPECT_EQ(files_holding(LINK_TOKEN), std::vector<std::string>{});
}

TEST(KeyringAccountLink, NextRunReadsTheTokenBackFromTheKeyring) {
  if (keyring_run() != 2) GTEST_SKIP() << "the second of the two runs of account_link";
  ASSERT_TRUE(std::getenv("RAVELMOOR_KEYRING_SESSION"));
  AccountRun run;
  ASSERT_TRUE(pump(run.h, [&] { return run.client->link_is_loaded(); }));
  // No request is answered in this run and the file has an empty token, so the value must have
  // come from the keyring.
  EXPECT_EQ(run.client->access_token, LINK_TOKEN);
  EXPECT_EQ(run.client->account()["id"], 4);
  EXPECT_TRUE(run.client->pair_secret.empty()) << "cleared on linking";
  EXPECT_EQ(files_holding(LINK_TOKEN), std::vector<std::string>{});
}

}  // namespace
