// The town's pointer and key input through the real game: the touch buttons held across frames,
// and what Space does while a notice covers the street.
#include "game/main.h"
#include "game/practice.h"
#include "game/random_source.h"
#include "game/street.h"
#include "game_process.h"

namespace {

Json ledger_at(street::Point doctor) {
  SeededRandom random(7);
  Json record = practice_to_json(new_practice(random));
  record["tutorial_intro_seen"] = true;
  record["doctor_position"] = Json::array({doctor.x, doctor.y});
  return record;
}

// The centre of the control reading `text`, as "X Y".
std::string centre_of(GameProcess& game, const std::string& text) {
  for (const auto& c : game.dump().value("controls", Json::array())) {
    if (c.value("text", std::string()) != text) continue;
    const Json& r = c["rect"];
    return std::to_string(r[0].get<double>() + r[2].get<double>() / 2) + " " +
           std::to_string(r[1].get<double>() + r[3].get<double>() / 2);
  }
  ADD_FAILURE() << "no control reads " << text;
  return "0 0";
}

double doctor_x(GameProcess& game) {
  return game.scene()["doctor"][0].get<double>();
}

TEST_F(GameE2E, HeldTouchButtonWalksUntilReleasedOrTheTownIsRebuilt) {
  write_save(ledger_at(street::DOCTOR_START).dump());
  GameProcess game(_dir);
  game.press("CONTINUE LEDGER");
  game.press("CLOSE");
  ASSERT_EQ(game.screen(), "town");

  // Held for half a second, the right button walks the doctor at walking pace.
  std::string right = centre_of(game, "\u25b6");
  double start = doctor_x(game);
  game.ok("mouse down " + right);
  game.ok("seconds 0.5");
  double walked = doctor_x(game) - start;
  EXPECT_GT(walked, 0.4 * street::TOWN_WALK_SPEED) << walked;
  // Let go, the doctor stands.
  game.ok("mouse up " + right);
  double stopped = doctor_x(game);
  game.ok("seconds 0.5");
  EXPECT_DOUBLE_EQ(doctor_x(game), stopped);

  // Held again, then the town is rebuilt under the held pointer: the doctor stops there too.
  game.ok("mouse down " + right);
  game.ok("seconds 0.2");
  EXPECT_GT(doctor_x(game), stopped);
  game.press("HOW TO PLAY");
  game.ok("action menu_back tap");
  ASSERT_EQ(game.screen(), "town");
  double rebuilt = doctor_x(game);
  game.ok("seconds 0.5");
  EXPECT_DOUBLE_EQ(doctor_x(game), rebuilt);
  game.ok("mouse up " + right);
  game.ok("seconds 0.2");
  EXPECT_DOUBLE_EQ(doctor_x(game), rebuilt);
  game.ok("quit");
}

// Under a notice Space closes the notice, as its hint says, and does not open the door the
// doctor stands at; the next Space does.
TEST_F(GameE2E, SpaceUnderANoticeClosesItAndLeavesTheDoorShut) {
  street::Point door = street::HOUSE_DOORS[0];
  write_save(ledger_at({door.x, street::TOWN_WALK_TOP + 10}).dump());
  GameProcess game(_dir);
  game.press("CONTINUE LEDGER");
  ASSERT_TRUE(game.shows("Your ledger and patient notes have been restored."));
  EXPECT_TRUE(game.shows(NOTICE_KEYS_HINT));
  EXPECT_EQ(game.scene()["nearby_house"], 0);

  game.ok("key space");
  EXPECT_EQ(game.screen(), "town");
  EXPECT_FALSE(game.shows("CLOSE"));
  EXPECT_FALSE(game.shows(NOTICE_KEYS_HINT));

  game.ok("key space");
  EXPECT_EQ(game.screen(), "patient");
  game.ok("quit");
}

TEST_F(GameE2E, MouseCommandRefusesBadArguments) {
  GameProcess game(_dir);
  for (const char* bad :
       {"mouse", "mouse down", "mouse hold 1 2", "mouse up 1", "mouse down 1 x"}) {
    Json answer = game.send(bad);
    EXPECT_EQ(answer.value("ok", true), false) << bad;
  }
  game.ok("quit");
}

}  // namespace
