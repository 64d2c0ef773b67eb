#pragma once

// Starts the devsite program on a free 127.0.0.1 port and talks to it over real HTTP.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include "platform/core/json_full.h"

#include "platform/core/crypto.h"
#include "platform/core/json.h"
#include "platform/core/settings.h"
#include "sdk/quova_room_protocol.h"

extern char** environ;

namespace devsite_test {

inline const std::string SECRET = "devsite-test-secret-0123456789-abcdefghijklmnopqrstuvwxyz";
inline const std::string GAME = "ravelmoor";
// The protocol string the game and the room server send, read from the product's own settings.
inline std::string product_protocol() {
  ProjectSettings project;
  // Without the file every lobby call of the tests is refused, which shows at once.
  if (project.load_file(RAVELMOOR_SOURCE_DIR "/project.cfg") != Error::ok) return {};
  return room_protocol::protocol_string(project);
}
inline const std::string PROTOCOL = product_protocol();
inline const std::string DEFAULT_ENDPOINT = "enet://127.0.0.1:47000";

struct Answer {
  int status = 0;  // 0: no answer came
  Json body = Json::object();
  std::string text;
  httplib::Headers headers;
};

// How a call is signed; the defaults sign correctly.
struct Signing {
  std::string server_id = "room-eu-1";
  int64_t timestamp_shift = 0;
  std::string nonce;  // fresh when empty
  std::string secret = SECRET;
  bool tamper_body = false;
};

class Devsite : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/devsite-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::ofstream(dir + "/secret") << "  " << SECRET << "\n";
    start();
  }

  void TearDown() override {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void start() {
    std::filesystem::remove(dir + "/port");
    port = 0;
    std::vector<std::string> args = {DEVSITE_PATH,  "--port", "0",       "--port-file",
                                     dir + "/port", "--db",   db_path(), "--exit-with-parent"};
    if (with_secret()) {
      args.push_back("--server-secret-file");
      args.push_back(dir + "/secret");
    }
    for (const auto& extra : extra_args()) args.push_back(extra);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = stdout_path();
    if (!log.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0600);
    }
    int spawned = posix_spawn(&_pid, DEVSITE_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    // Waiting for a process to come up is not a timing test; the bound only stops a hang.
    for (int i = 0; i < 1000 && port == 0; ++i) {
      std::ifstream in(dir + "/port");
      if (!(in >> port)) {
        port = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    ASSERT_GT(port, 0) << "devsite did not start";
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(10, 0);
    client->set_connection_timeout(5, 0);
  }

  void stop() {
    if (_pid <= 0) return;
    kill(_pid, SIGTERM);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
    // Also fails when the sanitizers found a leak or an error in devsite.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "devsite did not stop cleanly";
  }

  virtual std::string db_path() const { return ":memory:"; }
  virtual std::vector<std::string> extra_args() const { return {}; }
  virtual bool with_secret() const { return true; }
  virtual std::string stdout_path() const { return ""; }  // the site's log; empty: inherited

  static Answer to_answer(const httplib::Result& result) {
    Answer a;
    if (!result) return a;
    a.status = result->status;
    a.text = result->body;
    a.headers = result->headers;
    a.body = parse_json_object(result->body).value_or(Json::object());
    return a;
  }

  Answer post(const std::string& path, const Json& body, const std::string& token = "",
              httplib::Headers headers = {}) {
    headers.emplace("Accept", "application/json");
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return to_answer(client->Post(path.c_str(), headers, json_text(body), "application/json"));
  }

  Answer get(const std::string& path, const std::string& token = "",
             httplib::Headers headers = {}) {
    headers.emplace("Accept", "application/json");
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return to_answer(client->Get(path.c_str(), headers));
  }

  // Signed as a room server signs: id, timestamp, nonce and the exact body text, joined by
  // line feeds, under HMAC-SHA256 of the shared secret.
  Answer signed_post(const std::string& path, const Json& body, Signing s = {}) {
    std::string text = json_text(body);
    int64_t stamp = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count() +
                    clock_offset + s.timestamp_shift;
    std::string nonce =
        s.nonce.empty() ? crypto::base64url_encode(crypto::random_bytes(24)) : s.nonce;
    std::string message = s.server_id + "\n" + std::to_string(stamp) + "\n" + nonce + "\n" + text;
    std::string signature = crypto::base64url_encode(crypto::hmac_sha256(s.secret, message));
    if (s.tamper_body) text.back() = ' ';
    httplib::Headers headers = {{"Accept", "application/json"},
                                {"X-QV-Realtime-Timestamp", std::to_string(stamp)},
                                {"X-QV-Realtime-Nonce", nonce},
                                {"X-QV-Realtime-Server", s.server_id},
                                {"X-QV-Realtime-Signature", signature}};
    last_nonce = nonce;
    return to_answer(client->Post(path.c_str(), headers, text, "application/json"));
  }

  void shift_clock(int64_t seconds) {
    Json body = {{"advance_seconds", seconds}};
    ASSERT_EQ(post("/dev/clock", body).status, 200);
    clock_offset += seconds;
  }

  // An account with a device token, made through the real pairing calls.
  struct Player {
    std::string token;
    int64_t id = 0;
  };
  Player link_account(const std::string& username, const std::string& display_name = "") {
    Json start = {
        {"game_key", GAME}, {"client_version", "0.1.6"}, {"device_id", "device_" + username}};
    Answer started = post("/api/games/account/pair/start", start);
    EXPECT_EQ(started.status, 200) << started.text;
    Json approve = {{"pair_code", json_string(started.body, "pair_code")},
                    {"username", username},
                    {"display_name", display_name.empty() ? username : display_name}};
    EXPECT_EQ(post("/dev/pair/approve", approve).status, 200);
    Answer linked = post("/api/games/account/pair/status",
                         {{"pair_code", json_string(started.body, "pair_code")},
                          {"pair_secret", json_string(started.body, "pair_secret")}});
    EXPECT_EQ(json_string(linked.body, "state"), "linked") << linked.text;
    return {json_string(linked.body, "access_token"),
            json_int(json_object(linked.body, "account"), "id")};
  }

  // An invite-only lobby of four opened by the player.
  Answer create_code_lobby(const Player& owner) {
    return post("/api/games/rooms/create",
                {{"visibility", "code"},
                 {"max_players", 4},
                 {"game_key", GAME},
                 {"protocol_version", PROTOCOL}},
                owner.token);
  }

  int port = 0;
  int64_t clock_offset = 0;
  std::string last_nonce;
  std::unique_ptr<httplib::Client> client;
  std::string dir;

 private:
  pid_t _pid = -1;
};

}  // namespace devsite_test
