#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/json_full.h"

#include "platform/core/json.h"
#include "platform/ui/painter.h"
#include "tests/e2e/game/game_process.h"

namespace {

namespace fs = std::filesystem;

struct GameRun {
  int exit_code = -1;
  std::vector<Json> answers;
};

class Automation : public ::testing::Test {
 protected:
  void SetUp() override {
    _dir = fs::temp_directory_path() /
           ("ravelmoor-e2e-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(_dir);
    fs::create_directories(_dir);
  }
  void TearDown() override { fs::remove_all(_dir); }

  // Runs the game with the arguments, feeding it the commands, and reads one JSON answer a line.
  GameRun run(const std::string& args, const std::vector<std::string>& commands,
              const std::string& prefix = "", bool json_lines = true) {
    fs::path input = _dir / "commands.txt";
    {
      std::ofstream out(input);
      for (const auto& c : commands) out << c << '\n';
    }
    std::string command = prefix + "env RAVELMOOR_USER_DIR='" + (_dir / "user").string() + "' '" +
                          RAVELMOOR_BINARY_DIR + "/app/ravelmoor' " + args + " < '" +
                          input.string() + "'";
    GameRun result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(text);
    std::string line;
    while (json_lines && std::getline(lines, line)) {
      auto parsed = parse_json_object(line);
      EXPECT_TRUE(parsed.has_value()) << "not one JSON object: " << line;
      if (parsed) result.answers.push_back(*parsed);
    }
    return result;
  }

  // A virtual display of its own: tests that start at the same time must not race for one
  // display number, so each process starts looking at a number of its own.
  static std::string xvfb_prefix() {
    static int calls = 0;
    int number = 300 + (::getpid() * 16 + calls++) % 4000;
    return "xvfb-run -a -n " + std::to_string(number) + " -s '-screen 0 1280x720x24' ";
  }

  static const Json* find_control(const Json& dump, const std::string& type,
                                  const std::string& text) {
    for (const auto& c : dump["controls"]) {
      if (c["type"] == type && c["text"] == text) return &c;
    }
    return nullptr;
  }

  fs::path _dir;
};

// A colour given as "#rrggbb", channel by channel within 2/255.
void expect_hex(Color actual, unsigned rgb) {
  EXPECT_NEAR(actual.r, ((rgb >> 16) & 0xff) / 255.0, 2.0 / 255);
  EXPECT_NEAR(actual.g, ((rgb >> 8) & 0xff) / 255.0, 2.0 / 255);
  EXPECT_NEAR(actual.b, (rgb & 0xff) / 255.0, 2.0 / 255);
}

TEST_F(Automation, ScreenshotFlagRendersTheFirstScreenAndExits) {
  // Where the title screen puts its main button.
  GameRun layout = run("--headless --automation", {"dump"});
  ASSERT_EQ(layout.answers.size(), 1u);
  const Json* begin = find_control(layout.answers[0], "Button", "BEGIN NEW PRACTICE");
  ASSERT_NE(begin, nullptr);
  double x = (*begin)["rect"][0].get<double>(), y = (*begin)["rect"][1].get<double>();
  double h = (*begin)["rect"][3].get<double>();

  fs::path shot = _dir / "first.png";
  GameRun r = run("--screenshot '" + shot.string() + "'", {}, "", false);
  ASSERT_EQ(r.exit_code, 0);
  auto image = load_png(shot.string());
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 1280);
  EXPECT_EQ(image->height, 720);
  // A primary button: its border (light gold while it has the focus), then its fill inside.
  int row = static_cast<int>(y + h / 2);
  bool focused = begin->value("focused", false);
  expect_hex(image->pixel(static_cast<int>(x) + 1, row), focused ? 0xe4cf9f : 0xb19569);
  expect_hex(image->pixel(static_cast<int>(x) + 6, row), 0x6e553c);

  GameRun user = run("--screenshot user://shots/first.png", {}, "", false);
  EXPECT_NE(user.exit_code, 0);  // its folder does not exist: a clear failure
  fs::create_directories(_dir / "user" / "shots");
  user = run("--screenshot user://shots/first.png", {}, "", false);
  EXPECT_EQ(user.exit_code, 0);
  EXPECT_TRUE(fs::exists(_dir / "user" / "shots" / "first.png"));
}

TEST_F(Automation, CommandsDriveTheGameEndToEnd) {
  fs::path user = _dir / "user";
  fs::create_directories(user);
  GameProcess game(user);

  Json title = game.dump();
  EXPECT_EQ(title["scene"]["screen"], "title");
  EXPECT_EQ(title["paused"], false);
  const Json* begin = find_control(title, "Button", "BEGIN NEW PRACTICE");
  ASSERT_NE(begin, nullptr);
  EXPECT_EQ((*begin)["style"], "primary");
  EXPECT_EQ((*begin)["layer"], 0);
  EXPECT_EQ(find_control(title, "Button", "CONTINUE LEDGER"), nullptr);  // nothing saved yet
  EXPECT_NE(find_control(title, "Label", "v0.1.6"), nullptr);

  Json missing = game.send("press No such button");
  EXPECT_EQ(missing["ok"], false);
  EXPECT_NE(json_string(missing, "error").find("No such button"), std::string::npos);

  Json pressed = game.ok("press BEGIN NEW PRACTICE");
  EXPECT_EQ(pressed["frames"], 1);
  EXPECT_EQ(pressed["type"], "Button");
  EXPECT_EQ(game.screen(), "tutorial_intro");
  EXPECT_TRUE(fs::exists(user / "ravelmoor_save.json"));

  // The back action on the introduction goes to the street, without the first-round notice.
  EXPECT_EQ(game.ok("action menu_back tap")["frames"], 1);
  Json town = game.scene();
  EXPECT_EQ(town["screen"], "town");
  EXPECT_EQ(town["practice"]["tutorial_intro_seen"], false);
  EXPECT_EQ(town["doctor"], Json::array({560.0, 604.0}));
  EXPECT_FALSE(
      game.shows("Walk to Briar Lane first. The gold marker identifies your guided patient."));

  // An action held over 30 frames: half a second at 235 a second.
  game.ok("action move_right down");
  EXPECT_EQ(game.ok("frames 30")["frames"], 30);
  game.ok("action move_right up");
  EXPECT_NEAR(game.scene()["doctor"][0].get<double>(), 560 + 117.5, 0.5);
  // A key: Escape is the back action, and the street is drawn again with the doctor at the
  // last stored point.
  EXPECT_EQ(game.ok("key escape")["frames"], 1);
  EXPECT_EQ(game.scene()["doctor"], Json::array({560.0, 604.0}));

  // A click at a control's place, and seconds counted in frames.
  game.click("HOW TO PLAY");
  EXPECT_EQ(game.screen(), "help");
  game.press("BACK TO STREET");
  EXPECT_EQ(game.screen(), "town");
  int64_t frame = game.dump()["frame"].get<int64_t>();
  EXPECT_EQ(game.ok("seconds 1.5")["frames"], 90);
  EXPECT_EQ(game.dump()["frame"].get<int64_t>(), frame + 90);

  Json shot = game.ok("screenshot user://auto.png");
  EXPECT_EQ(json_string(shot, "path"), (user / "auto.png").string());
  auto image = load_png((user / "auto.png").string());
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 1280);
  // The top bar's dark band across the middle of the canvas, under its texts.
  Color band = image->pixel(640, 60);
  EXPECT_LT(band.r + band.g + band.b, 0.45);

  for (const char* wrong : {"type nobody has focus", "frames lots", "fly away",
                            "action no_such_action tap", "key f13", "click 10"}) {
    EXPECT_EQ(game.send(wrong)["ok"], false) << wrong;
  }
  EXPECT_EQ(game.screen(), "town");
  game.ok("quit");  // the game then ends with exit code 0, which the process check sees
}

TEST_F(Automation, TheEndOfInputOrQuitEndsTheRun) {
  GameRun r = run("--headless --automation", {"frames 2", "", "frames 1"});
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.answers.size(), 2u);  // blank lines are not commands
  EXPECT_EQ(r.answers[1]["frames"], 1);

  GameRun quit = run("--headless --automation", {"frames 1", "quit", "dump", "frames 1"});
  EXPECT_EQ(quit.exit_code, 0);
  ASSERT_EQ(quit.answers.size(), 2u);  // nothing after quit
  EXPECT_EQ(quit.answers[1]["ok"], true);
}

TEST_F(Automation, RealWindowUnderAVirtualDisplay) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "xvfb-run is not installed";
  }
  fs::path shot = _dir / "window.png";
  GameRun r = run("--automation",
                  {"frames 3", "press BEGIN NEW PRACTICE", "screenshot " + shot.string(), "quit"},
                  xvfb_prefix());
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.answers.size(), 4u);
  for (const auto& a : r.answers) EXPECT_EQ(a["ok"], true) << json_text(a);
  EXPECT_TRUE(fs::exists(shot));
}

TEST_F(Automation, PlainWindowedRunUnderAVirtualDisplayEndsCleanly) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "xvfb-run is not installed";
  }
  GameRun r = run("--quit-after 20", {}, xvfb_prefix(), false);
  EXPECT_EQ(r.exit_code, 0);
}

// Without a display a windowed run says so in one line and ends, instead of running unseen in
// an invisible window. A driver that shows nothing still runs when it was asked for by name.
TEST_F(Automation, NoDisplayEndsWithOneLineOfAdvice) {
  struct Case {
    const char* env;
    int exit_code;
  };
  const Case cases[] = {
      {"-u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER", 1},
      {"-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:4093", 1},
      {"-u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=dummy", 0},
  };
  for (const Case& c : cases) {
    std::string command = std::string("env ") + c.env + " RAVELMOOR_USER_DIR='" +
                          (_dir / "user").string() + "' '" + RAVELMOOR_BINARY_DIR +
                          "/app/ravelmoor' --quit-after 5 2>&1 </dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << c.env;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.env << "\n" << text;
    if (c.exit_code == 0) continue;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.env << "\n" << text;
    EXPECT_NE(text.find("--headless"), std::string::npos) << text;
    EXPECT_NE(text.find("--screenshot PATH"), std::string::npos) << text;
  }
}

TEST_F(Automation, UnknownOptionsAreRefused) {
  for (const char* args : {"--no-such-option", "--quit-after 0", "--screenshot"}) {
    GameRun r = run(args, {}, "", false);
    EXPECT_EQ(r.exit_code, 2) << args;
  }
}

}  // namespace
