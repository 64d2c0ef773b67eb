#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/json.h"
#include "platform/ui/painter.h"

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

  // Runs the toolkit's demo screen with the arguments, feeding it the commands, and reads one JSON
  // answer a line.
  GameRun run(const std::string& args, const std::vector<std::string>& commands,
              const std::string& prefix = "", bool json_lines = true) {
    fs::path input = _dir / "commands.txt";
    {
      std::ofstream out(input);
      for (const auto& c : commands) out << c << '\n';
    }
    std::string command = prefix + "env RAVELMOOR_USER_DIR='" + (_dir / "user").string() + "' '" +
                          RAVELMOOR_BINARY_DIR + "/tools/ui-demo/ravelmoor-ui-demo' " + args +
                          " < '" + input.string() + "'";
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

TEST_F(Automation, ScreenshotFlagRendersTheFirstScreenAndExits) {
  fs::path shot = _dir / "first.png";
  GameRun r = run("--screenshot '" + shot.string() + "'", {}, "", false);
  ASSERT_EQ(r.exit_code, 0);
  auto image = load_png(shot.string());
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 1280);
  EXPECT_EQ(image->height, 720);
  // The lantern bearer, the card's gold border, and the dark card behind the title.
  Color doctor = image->pixel(640, 652);
  EXPECT_NEAR(doctor.r, 0xe4 / 255.0, 0.02);
  EXPECT_NEAR(doctor.g, 0xcf / 255.0, 0.02);
  EXPECT_NEAR(doctor.b, 0x9f / 255.0, 0.02);
  Color border = image->pixel(361, 300);
  EXPECT_NEAR(border.r, 0xb1 / 255.0, 0.02);
  EXPECT_NEAR(border.g, 0x95 / 255.0, 0.02);
  Color card = image->pixel(370, 560);
  EXPECT_LT(card.r, 0.2);
  EXPECT_EQ(card.a, 1.0);

  GameRun user = run("--screenshot user://shots/first.png", {}, "", false);
  EXPECT_NE(user.exit_code, 0);  // its folder does not exist: a clear failure
  fs::create_directories(_dir / "user" / "shots");
  user = run("--screenshot user://shots/first.png", {}, "", false);
  EXPECT_EQ(user.exit_code, 0);
  EXPECT_TRUE(fs::exists(_dir / "user" / "shots" / "first.png"));
}

TEST_F(Automation, CommandsDriveTheDemoScreenEndToEnd) {
  fs::create_directories(_dir / "user");
  GameRun r = run("--headless --automation", {"dump",
                                              "press Begin the rounds",
                                              "dump",
                                              "press Set out",
                                              "dump",
                                              "press No such button",
                                              "action move_right down",
                                              "frames 30",
                                              "action move_right up",
                                              "action menu_back tap",
                                              "click 500 305",
                                              "type Ada",
                                              "key enter",
                                              "press Candles lit",
                                              "press Hold to ring the bell",
                                              "seconds 1.5",
                                              "dump",
                                              "screenshot user://auto.png",
                                              "click 1200 710",
                                              "type nobody has focus",
                                              "frames lots",
                                              "fly away",
                                              "quit",
                                              "dump"});
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.answers.size(), 23u);  // nothing after quit
  const Json& first = r.answers[0];
  EXPECT_EQ(first["scene"]["screen"], "demo");
  const Json* begin = find_control(first, "Button", "Begin the rounds");
  ASSERT_NE(begin, nullptr);
  EXPECT_EQ((*begin)["style"], "primary");
  EXPECT_EQ((*begin)["layer"], 0);
  EXPECT_EQ((*begin)["rect"], Json::array({392, 420, 240, 48}));
  const Json* rooms = find_control(first, "Button", "Rooms");
  ASSERT_NE(rooms, nullptr);
  EXPECT_EQ((*rooms)["layer"], 90);
  EXPECT_EQ(find_control(first, "Dialog", "The first rounds"), nullptr);

  EXPECT_EQ(r.answers[1]["ok"], true);
  const Json* dialog = find_control(r.answers[2], "Dialog", "The first rounds");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ((*dialog)["layer"], 120);
  EXPECT_EQ((*dialog)["rect"], Json::array({350, 230, 580, 260}));
  EXPECT_NE(find_control(r.answers[2], "Button", "Set out"), nullptr);
  EXPECT_EQ(r.answers[4]["scene"]["last_action"], "set_out");
  EXPECT_EQ(find_control(r.answers[4], "Dialog", "The first rounds"), nullptr);

  EXPECT_EQ(r.answers[5]["ok"], false);
  EXPECT_NE(json_string(r.answers[5], "error").find("No such button"), std::string::npos);
  EXPECT_EQ(r.answers[7]["frames"], 30);
  EXPECT_EQ(r.answers[9]["frames"], 1);
  EXPECT_EQ(r.answers[11]["text"], "Ada");

  const Json& last = r.answers[16];
  const Json& scene = last["scene"];
  // Half a second at full strength, 240 a second, from x 628.
  EXPECT_NEAR(scene["doctor"][0].get<double>(), 628 + 120, 0.5);
  EXPECT_EQ(scene["back_presses"], 1);
  EXPECT_EQ(scene["greeting"], "Welcome, Dr. Ada.");
  EXPECT_EQ(scene["candles"], true);
  EXPECT_EQ(scene["bell_rings"], 1);
  EXPECT_EQ(scene["bell_ringing"], false);
  EXPECT_EQ(r.answers[15]["frames"], 90);
  EXPECT_GT(last["frame"].get<int>(), 120);
  const Json* name = find_control(last, "LineEdit", "Ada");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ((*name)["placeholder"], "Doctor's name");

  EXPECT_EQ(r.answers[17]["ok"], true);
  auto shot = load_png((_dir / "user" / "auto.png").string());
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(shot->width, 1280);
  // The lantern bearer walked right: its old place shows the street again.
  EXPECT_GT(shot->pixel(748 + 12, 652).r, 0.8);
  EXPECT_LT(shot->pixel(640, 652).r, 0.5);

  EXPECT_EQ(r.answers[18]["ok"], true);
  for (int i : {19, 20, 21}) EXPECT_EQ(r.answers[i]["ok"], false) << i;
  EXPECT_EQ(r.answers[22]["ok"], true);
}

TEST_F(Automation, TheEndOfInputEndsTheRun) {
  GameRun r = run("--headless --automation", {"frames 2", "", "frames 1"});
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.answers.size(), 2u);  // blank lines are not commands
  EXPECT_EQ(r.answers[1]["frames"], 1);
}

TEST_F(Automation, RealWindowUnderAVirtualDisplay) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "xvfb-run is not installed";
  }
  fs::path shot = _dir / "window.png";
  GameRun r = run("--automation",
                  {"frames 3", "press Begin the rounds", "screenshot " + shot.string(), "quit"},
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

TEST_F(Automation, UnknownOptionsAreRefused) {
  for (const char* args : {"--no-such-option", "--quit-after 0", "--screenshot"}) {
    GameRun r = run(args, {}, "", false);
    EXPECT_EQ(r.exit_code, 2) << args;
  }
}

}  // namespace
