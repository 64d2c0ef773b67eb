// The real game's sound under automation: silent (no device is opened without --audio), and each
// dump lists the cues played since the one before, so the acts' cues can be read from outside.
#include "game_process.h"

namespace {

using Cues = std::vector<std::string>;

Cues cues_of(const Json& dump) {
  Cues out;
  for (const Json& c : dump["cues"]) out.push_back(c.get<std::string>());
  return out;
}

TEST_F(GameE2E, EachDumpListsTheCuesSinceTheLastOne) {
  GameProcess game(_dir);
  game.ok("frames 1");
  Json title = game.dump();
  EXPECT_EQ(cues_of(title), Cues{});
  EXPECT_EQ(title["music"], "night_theme");
  // No device without --audio: the recording one, at the options' default levels.
  EXPECT_EQ(title["audio"], (Json{{"backend", "null"},
                                  {"muted", false},
                                  {"master", 0.8},
                                  {"music", 0.6},
                                  {"effects", 0.8}}));

  game.press("BEGIN NEW PRACTICE");
  EXPECT_EQ(cues_of(game.dump()), Cues{"click"});
  EXPECT_EQ(cues_of(game.dump()), Cues{}) << "taken by the dump before";
  game.press("START FIRST ROUND");
  game.press("CLOSE");
  Json town = game.dump();
  EXPECT_EQ(cues_of(town), (Cues{"click", "click"}));
  EXPECT_EQ(town["music"], "day_theme");

  game.hold("move_up", 0.5);
  game.hold("move_left", 1.3);
  Cues walked = cues_of(game.dump());
  EXPECT_GE(walked.size(), 8u);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), "step"),
            static_cast<std::ptrdiff_t>(walked.size()));
  game.ok("action interact tap");
  Json house = game.dump();
  EXPECT_EQ(house["scene"]["screen"], "patient");
  EXPECT_EQ(cues_of(house), Cues{"door"});
}

}  // namespace
