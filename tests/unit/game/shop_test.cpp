/*
 * Buys laboratory upgrades and home items and checks price, coins and level after each purchase. A
 * buy call receives the price from its caller, so the tests read upgrade_price first and pass it
 * on. Refusals must leave the practice unchanged, and their notices are compared word for word.
 */
#include <gtest/gtest.h>

#include "game/practice.h"
#include "scripted_random.h"

namespace {

// The random source ends with this function, as its draws are needed only while the practice is
// made.
Practice fresh() {
  ScriptedRandom random;
  return new_practice(random);
}

TEST(Shop, UpgradePricesRiseByTheStep) {
  // Each level adds three quarters of the first price: lens goes up by 15 from 20, remedies by 21
  // from 28.
  const std::pair<const char*, std::vector<int>> prices[] = {
      {"lens", {20, 35, 50, 65, 80}},
      {"remedies", {28, 49, 70, 91, 112}},
      {"cleanliness", {24, 42, 60, 78, 96}},
      {"ledger", {16, 28, 40, 52, 64}},
  };
  for (const auto& [key, expected] : prices) {
    Practice p = fresh();
    p.state.coins = 1000;
    for (std::size_t level = 0; level < expected.size(); ++level) {
      // Read before buying, because the purchase raises the level and with it the next price.
      int64_t price = upgrade_price(p.state, key);
      EXPECT_EQ(price, expected[level]) << key << " level " << level;
      int64_t coins = p.state.coins;
      ASSERT_TRUE(buy_upgrade(p, key, price).changed);
      EXPECT_EQ(p.state.coins, coins - price);
      EXPECT_EQ(research_level(p.state, key), static_cast<int64_t>(level) + 1);
    }
  }
  // An unknown key costs 0, so the price alone does not show that a purchase is possible.
  EXPECT_EQ(upgrade_price(fresh().state, "telescope"), 0);
}

TEST(Shop, UpgradeRefusedWithTooFewCrowns) {
  Practice p = fresh();
  // One crown short of the first lens price; exactly 20 is enough further down.
  p.state.coins = 19;
  ActResult refused = buy_upgrade(p, "lens", upgrade_price(p.state, "lens"));
  EXPECT_FALSE(refused.changed);
  EXPECT_EQ(refused.notice, "You need 20 crowns for that laboratory improvement.");
  EXPECT_EQ(p.state.coins, 19);
  EXPECT_EQ(p.state.research.lens, 0);
  p.state.coins = 20;
  ASSERT_TRUE(buy_upgrade(p, "lens", upgrade_price(p.state, "lens")).changed);
  EXPECT_EQ(p.state.coins, 0);
  EXPECT_EQ(p.state.research.lens, 1);
  EXPECT_EQ(upgrade_price(p.state, "lens"), 35);
  // Refused for its key, since a price of 0 would be affordable.
  EXPECT_FALSE(buy_upgrade(p, "telescope", 0).changed);
}

TEST(Shop, UpgradeAfterAVisitLeavesItsRecordedChange) {
  Practice p = fresh();
  ScriptedRandom random;
  ASSERT_TRUE(treat_patient(p, 1, "Marsh Fever", "Warm Broth", random).changed);
  p.state.coins = 100;
  ASSERT_TRUE(buy_upgrade(p, "remedies", 28).changed);
  // The visit fixed its effect at the level of that time. A remedy upgrade bought later the same
  // day must not strengthen it.
  EXPECT_EQ(p.patients[1].pending_delta, -2);
}

TEST(Shop, HomeItemsOnceEach) {
  Practice p = fresh();
  p.state.coins = 11;
  ActResult poor = buy_home_item(p, "candles", 12);
  EXPECT_EQ(poor.notice, "You need 12 crowns for that home improvement.");
  EXPECT_FALSE(home_item_installed(p.state, "candles"));
  p.state.coins = 40;
  ASSERT_TRUE(buy_home_item(p, "candles", 12).changed);
  EXPECT_EQ(p.state.coins, 28);
  EXPECT_TRUE(home_item_installed(p.state, "candles"));
  ActResult again = buy_home_item(p, "candles", 12);
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(again.notice, "That home improvement is already installed.");
  EXPECT_EQ(p.state.coins, 28);
  // Installed is tested before money.
  p.state.coins = 0;
  EXPECT_EQ(buy_home_item(p, "candles", 12).notice, "That home improvement is already installed.");
  p.state.coins = 20;
  ASSERT_TRUE(buy_home_item(p, "cabinet", 20).changed);
  EXPECT_EQ(p.state.home.cabinet, 1);
  EXPECT_EQ(p.state.coins, 0);
  // Unknown items are refused even though the price could not be met either.
  EXPECT_FALSE(buy_home_item(p, "rug", 1).changed);
  EXPECT_EQ(save_ledger_notice(PlayRole::offline), "Ledger saved.");
  EXPECT_EQ(save_ledger_notice(PlayRole::host),
            "This practice is shared for the current online session.");
}

}  // namespace
