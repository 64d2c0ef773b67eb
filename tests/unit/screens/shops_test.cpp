// The laboratory and the doctor's home.
#include "screen_fixture.h"

namespace {

using Shops = ScreenTest;
using Buttons = std::vector<std::pair<std::string, std::string>>;

// Starts from the fixture's fresh record, so a test states only the values it cares about. The
// intro is marked as seen, and callers may change more fields before handing the record to
// continue_with.
Json ledger_with_coins(int coins) {
  Json record = fresh_record();
  record["tutorial_intro_seen"] = true;
  record["coins"] = coins;
  return record;
}

TEST_F(Shops, LaboratoryShowsFourCardsWithTheirPrices) {
  continue_with(ledger_with_coins(28));
  click("LAB");
  EXPECT_TRUE(shows("LABORATORY"));
  EXPECT_TRUE(shows("DAY 1     CROWNS 28     INFECTION 18%     POP. 48     REP. 0"));
  EXPECT_TRUE(shows("Research & Practice"));
  EXPECT_TRUE(
      shows("Spend crowns on practical improvements. Upgrades are permanent in this save."));
  // The whole list is compared, so an extra button, a changed style or a different order fails the
  // test as surely as a wrong price.
  EXPECT_EQ(buttons(), (Buttons{{"BACK TO TOWN", "small"},
                                {"UPGRADE\n20 crowns", "small"},
                                {"UPGRADE\n28 crowns", "small"},
                                {"UPGRADE\n24 crowns", "small"},
                                {"UPGRADE\n16 crowns", "small"}}));
  for (const auto& u : UPGRADES) {
    EXPECT_TRUE(shows(std::string(u.title) + "  \u2022  Lv 0")) << u.key;
    EXPECT_TRUE(shows(std::string(u.description))) << u.key;
  }
  // Two by two: lens and remedies above, cleanliness and ledger below.
  Rect lens = button("UPGRADE\n20 crowns")->global_rect();
  // At level 0 the four prices differ, which makes each label enough to pick out one card. Cards
  // of equal price could not be told apart this way.
  Rect remedies = button("UPGRADE\n28 crowns")->global_rect();
  Rect cleanliness = button("UPGRADE\n24 crowns")->global_rect();
  Rect ledger = button("UPGRADE\n16 crowns")->global_rect();
  EXPECT_EQ(lens.y, remedies.y);
  EXPECT_EQ(cleanliness.y, ledger.y);
  EXPECT_GT(cleanliness.y, lens.y);
  EXPECT_LT(lens.x, remedies.x);
  EXPECT_EQ(lens.x, cleanliness.x);
}

// Covers both sides of the price boundary: 19 crowns must leave coins and level untouched, while
// exactly 20 must buy the level and leave 0.
TEST_F(Shops, LensRefusedAt19AndBoughtAt20) {
  continue_with(ledger_with_coins(19));
  click("LAB");
  click("UPGRADE\n20 crowns");
  EXPECT_EQ(screen(), "lab");
  EXPECT_TRUE(shows("You need 20 crowns for that laboratory improvement."));
  EXPECT_EQ(practice().state.coins, 19);
  EXPECT_EQ(practice().state.research.lens, 0);
  click("CLOSE");
  EXPECT_EQ(screen(), "lab");
  EXPECT_TRUE(shows("Better Examination Lens  \u2022  Lv 0"));

  // Continuing again with a new record replaces the 19-crown state, so the second half does not
  // depend on the first.
  continue_with(ledger_with_coins(20));
  click("LAB");
  click("UPGRADE\n20 crowns");
  // A refusal puts up a message with a CLOSE button, so its absence shows that the purchase went
  // through without one.
  EXPECT_EQ(button("CLOSE"), nullptr);
  EXPECT_TRUE(shows("Better Examination Lens  \u2022  Lv 1"));
  EXPECT_NE(button("UPGRADE\n35 crowns"), nullptr);
  // The trailing spaces are part of the match: they make the number end after the 0.
  EXPECT_TRUE(shows_containing("CROWNS 0     "));
  // Read from the save, not from memory: the purchase must be stored without a separate save
  // click.
  EXPECT_EQ(read_save()["coins"], 0);
  EXPECT_EQ(read_save()["research"]["lens"], 1);
  // The lens shows on the next examination.
  click("BACK TO TOWN");
  enter(1);
  EXPECT_TRUE(shows_containing("Doctor's lens: "));
}

TEST_F(Shops, AFifthLevelCanBeBought) {
  continue_with(ledger_with_coins(250));
  click("LAB");
  // Each label exists only once the previous purchase has raised the price, so the order matters.
  // The prices add up to 250, and the balance runs 230, 195, 145, 80, 0.
  for (int price : {20, 35, 50, 65, 80}) click("UPGRADE\n" + std::to_string(price) + " crowns");
  EXPECT_TRUE(shows("Better Examination Lens  \u2022  Lv 5"));
  EXPECT_EQ(practice().state.coins, 0);
}

// The 30 crowns are chosen to allow one purchase and block the next: candles at 12 leave 18, which
// is 2 short of the cabinet's 20.
TEST_F(Shops, HomeLedgerAndItems) {
  Json record = ledger_with_coins(30);
  record["patients_saved"] = 4;
  record["patients_lost"] = 2;
  record["reputation"] = -3;
  record["population"] = 40;
  record["day"] = 6;
  continue_with(record);
  click("HOME");
  EXPECT_TRUE(shows("DOCTOR'S HOME"));
  EXPECT_TRUE(shows("Your Rooms"));
  for (const char* row :
       {"PRACTICE LEDGER", "Patients saved: 4", "Patients lost: 2", "Reputation: -3",
        "Town population: 40", "Days practiced: 6", "ROOM IMPROVEMENTS", "Candle set: Bare room",
        "Medicine cabinet: Old crate"}) {
    EXPECT_TRUE(shows(row)) << row;
  }
  EXPECT_EQ(buttons(), (Buttons{{"BACK TO TOWN", "small"},
                                {"OPTIONS", "small"},
                                {"BUY CANDLES\n12 crowns", "small"},
                                {"BUY CABINET\n20 crowns", "small"},
                                {"SAVE LEDGER", "secondary"}}));

  click("BUY CANDLES\n12 crowns");
  EXPECT_EQ(button("CLOSE"), nullptr);
  EXPECT_TRUE(shows("Candle set: Installed"));
  EXPECT_EQ(practice().state.coins, 18);
  EXPECT_EQ(read_save()["home"]["candles"], 1);

  // Still offered once installed; the second purchase is refused before the money test.
  click("BUY CANDLES\n12 crowns");
  EXPECT_TRUE(shows("That home improvement is already installed."));
  // The 18 crowns would cover another 12, so an unchanged balance shows that the repeat click
  // charged nothing.
  EXPECT_EQ(practice().state.coins, 18);
  click("CLOSE");
  EXPECT_EQ(screen(), "home");

  click("BUY CABINET\n20 crowns");
  EXPECT_TRUE(shows("You need 20 crowns for that home improvement."));
  EXPECT_EQ(practice().state.home.cabinet, 0);
  click("CLOSE");
  EXPECT_TRUE(shows("Medicine cabinet: Old crate"));
}

TEST_F(Shops, SaveLedgerWritesTheFile) {
  continue_with(ledger_with_coins(28));
  // With the old file gone, the record read below must have been written after this point.
  std::filesystem::remove(save_path());
  click("HOME");
  click("SAVE LEDGER");
  EXPECT_TRUE(shows("Ledger saved."));
  Json saved = read_save();
  // Stops the test here if no object was read, before the lookup by key.
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["coins"], 28);
  click("CLOSE");
  EXPECT_EQ(screen(), "home");
}

}  // namespace
