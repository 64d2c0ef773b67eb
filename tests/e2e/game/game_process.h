#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/json_full.h"

#include "platform/core/json.h"

extern char** environ;

// The real game binary under --headless --automation, one JSON answer per command line. Every
// read is bounded, so a stuck game fails the test instead of hanging it.
class GameProcess {
 public:
  static constexpr int ANSWER_TIMEOUT_MS = 30000;

  explicit GameProcess(const std::filesystem::path& user_dir) {
    ::signal(SIGPIPE, SIG_IGN);  // a dead game must fail the test, not end it
    std::string binary = std::string(RAVELMOOR_BINARY_DIR) + "/app/ravelmoor";
    int to_game[2];
    int from_game[2];
    // Closed on exec, so that a game started later holds none of this game's pipes open; the
    // copies made for standard input and output stay open in the child.
    if (::pipe2(to_game, O_CLOEXEC) != 0 || ::pipe2(from_game, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_game[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_game[1], STDOUT_FILENO);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      if (std::strncmp(*e, "RAVELMOOR_USER_DIR=", 19) != 0) env_text.emplace_back(*e);
    }
    env_text.push_back("RAVELMOOR_USER_DIR=" + user_dir.string());
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string a0 = binary, a1 = "--headless", a2 = "--automation";
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    int rc = posix_spawn(&_pid, binary.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_game[0]);
    ::close(from_game[1]);
    _in = to_game[1];
    _out = from_game[0];
    if (rc != 0) {
      _pid = -1;
      ADD_FAILURE() << "could not start " << binary << ": " << std::strerror(rc);
    }
  }

  ~GameProcess() {
    if (_pid > 0) {
      EXPECT_TRUE(finish());
    }
    if (_in >= 0) ::close(_in);
    if (_out >= 0) ::close(_out);
  }

  // Closes the game's input, which ends its automation loop, and waits up to ten seconds for it
  // to exit. True when it exited cleanly; a game still running then is killed.
  bool finish() {
    if (_in >= 0) ::close(_in);
    _in = -1;
    if (_pid <= 0) return false;
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(_pid, &status, WNOHANG) == _pid) {
        _pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the game ended badly (status " << status << ")";
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      ::usleep(50'000);
    }
    ADD_FAILURE() << "the game did not end after its input closed";
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, &status, 0);
    _pid = -1;
    return false;
  }
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;

  // Sends one command and reads its answer; a null record when none came.
  Json send(const std::string& command) {
    if (_pid <= 0) return Json();
    std::string line = command + "\n";
    if (::write(_in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "could not send: " << command;
      return Json();
    }
    std::string answer;
    if (!_read_line(answer)) {
      ADD_FAILURE() << "no answer to: " << command;
      return Json();
    }
    Json parsed = Json::parse(answer, nullptr, false);
    if (parsed.is_discarded()) ADD_FAILURE() << "not JSON: " << answer;
    return parsed;
  }
  // Sends a command that must succeed.
  Json ok(const std::string& command) {
    Json answer = send(command);
    EXPECT_TRUE(answer.is_object() && answer.value("ok", false))
        << command << " -> " << answer.dump();
    return answer;
  }
  void press(const std::string& text) { ok("press " + text); }

  Json dump() { return ok("dump"); }
  Json scene() { return dump().value("scene", Json::object()); }
  std::string screen() { return scene().value("screen", std::string()); }

  // The visible controls of one dump.
  static std::vector<std::string> texts(const Json& dump) {
    std::vector<std::string> out;
    for (const auto& c : dump.value("controls", Json::array())) {
      out.push_back(c.value("text", std::string()));
    }
    return out;
  }
  // The visible control of that name in one dump; null when none is shown.
  static Json control(const Json& dump, const std::string& name) {
    for (const auto& c : dump.value("controls", Json::array())) {
      if (c.value("name", std::string()) == name) return c;
    }
    return Json();
  }
  // That control's text, "<hidden>" when it is not shown.
  static std::string text_of(const Json& dump, const std::string& name) {
    Json c = control(dump, name);
    return c.is_object() ? c.value("text", std::string()) : "<hidden>";
  }
  // The dialog's action buttons shown, left to right.
  static std::vector<std::string> actions(const Json& dump) {
    std::vector<std::pair<double, std::string>> found;
    for (const auto& c : dump.value("controls", Json::array())) {
      if (c.value("name", std::string()).rfind("Action_", 0) == 0) {
        found.emplace_back(c["rect"][0].get<double>(), c.value("text", std::string()));
      }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> labels;
    for (auto& [x, label] : found) labels.push_back(label);
    return labels;
  }
  bool shows(const std::string& text) {
    for (const auto& t : texts(dump())) {
      if (t == text) return true;
    }
    return false;
  }
  bool shows_containing(const std::string& part) {
    for (const auto& t : texts(dump())) {
      if (t.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // A click at the centre of the control reading `text` (for texts of two rows, which a press
  // command cannot spell).
  void click(const std::string& text) {
    for (const auto& c : dump().value("controls", Json::array())) {
      if (c.value("text", std::string()) != text) continue;
      const Json& r = c["rect"];
      double x = r[0].get<double>() + r[2].get<double>() / 2;
      double y = r[1].get<double>() + r[3].get<double>() / 2;
      ok("click " + std::to_string(x) + " " + std::to_string(y));
      return;
    }
    ADD_FAILURE() << "no control reads " << text;
  }
  void hold(const std::string& action, double seconds) {
    ok("action " + action + " down");
    ok("seconds " + std::to_string(seconds));
    ok("action " + action + " up");
  }

 private:
  bool _read_line(std::string& line) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ANSWER_TIMEOUT_MS);
    for (;;) {
      auto newline = _buffer.find('\n');
      if (newline != std::string::npos) {
        line = _buffer.substr(0, newline);
        _buffer.erase(0, newline + 1);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return false;
      pollfd p{_out, POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      char chunk[4096];
      ssize_t got = ::read(_out, chunk, sizeof chunk);
      if (got <= 0) return false;  // the game ended
      _buffer.append(chunk, static_cast<std::size_t>(got));
    }
  }

  pid_t _pid = -1;
  int _in = -1;
  int _out = -1;
  std::string _buffer;
};

// Each test gets its own empty user data folder, removed afterwards.
class GameE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    _dir = std::filesystem::temp_directory_path() /
           ("ravelmoor-e2e-" + std::to_string(::getpid()) + "-" + info->name());
    std::filesystem::remove_all(_dir);
    std::filesystem::create_directories(_dir);
  }
  void TearDown() override { std::filesystem::remove_all(_dir); }

  std::filesystem::path save_path() const { return _dir / "ravelmoor_save.json"; }
  void write_save(const std::string& text) const { std::ofstream(save_path()) << text; }
  Json read_save() const {
    std::ifstream in(save_path());
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false);
  }

  std::filesystem::path _dir;
};
