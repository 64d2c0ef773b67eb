// The screen kit's builders on their own, drawn by the real painter.
#include "game/screen_kit.h"
#include "screen_fixture.h"

namespace {

class Kit : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    root = harness.tree.root()->emplace_child<Control>("UIRoot");
    root->set_rect({0, 0, 1280, 720});
    kit = std::make_unique<ScreenKit>(root);
  }
  Color drawn_at(int x, int y) {
    viewport->draw(true);
    return painter->pixel(x, y);
  }
  static bool near(Color a, Color b) {
    return std::abs(a.r - b.r) < 0.01 && std::abs(a.g - b.g) < 0.01 && std::abs(a.b - b.b) < 0.01;
  }

  Control* root = nullptr;
  std::unique_ptr<ScreenKit> kit;
};

TEST_F(Kit, MissingBackgroundPictureLeavesTheFallbackColour) {
  const Color fallback = Color::hex("#336699");
  kit->background("res://art/no_such_picture.svg", fallback);
  kit->label("The rest of the screen", {100, 100, 400, 30}, 18, palette::INK);
  kit->add_button("STILL HERE", {100, 200, 200, 40}, [] {});
  EXPECT_TRUE(near(drawn_at(5, 5), fallback));
  EXPECT_TRUE(near(drawn_at(1275, 715), fallback));
  EXPECT_FALSE(near(drawn_at(200, 220), fallback));  // the button is drawn over it
  EXPECT_NE(button("STILL HERE"), nullptr);

  // A picture that loads covers the fill.
  kit->clear();
  EXPECT_EQ(root->child_count(), 0);
  kit->background("res://tests/fixtures/ui/cover.svg", fallback);
  EXPECT_FALSE(near(drawn_at(5, 5), fallback));
}

// Shades, labels and the background let the pointer through; panels and buttons catch it.
TEST_F(Kit, WhatTheMouseGoesThrough) {
  int presses = 0;
  kit->background("res://art/no_such_picture.svg", palette::NEAR_BLACK);
  kit->add_button("UNDER", {100, 100, 300, 100}, [&] { ++presses; });
  kit->shade({0, 0, 1280, 720}, palette::shade(0.5));
  kit->label("over the button", {100, 100, 300, 100}, 18, palette::INK);
  click_at({150, 150});
  EXPECT_EQ(presses, 1);
  kit->panel({100, 100, 150, 100}, palette::PANEL_FILL, palette::PANEL_BORDER);
  click_at({150, 150});  // under the panel
  EXPECT_EQ(presses, 1);
  click_at({350, 150});  // beside it
  EXPECT_EQ(presses, 2);
}

TEST_F(Kit, TopBarShowsCountersOnlyWithAPractice) {
  kit->hud("LABORATORY", nullptr);
  EXPECT_TRUE(shows("LABORATORY"));
  EXPECT_FALSE(shows_containing("DAY"));
  kit->clear();
  PracticeState s;
  s.day = 12;
  s.coins = 7;
  s.infection = 64;
  s.population = 31;
  s.reputation = -5;
  kit->hud("TOWN ROUNDS", &s);
  EXPECT_TRUE(shows("DAY 12     CROWNS 7     INFECTION 64%     POP. 31     REP. -5"));
  // The band is 66 high across the canvas.
  auto* first = dynamic_cast<Control*>(root->children().front().get());
  ASSERT_NE(first, nullptr);
  Rect band = first->rect();
  EXPECT_EQ(band.w, 1280.0);
  EXPECT_EQ(band.h, 66.0);
}

TEST_F(Kit, UnknownButtonKindLooksPrimary) {
  ButtonStyle primary = ScreenKit::button_style("primary");
  ButtonStyle other = ScreenKit::button_style("no such kind");
  EXPECT_EQ(other.normal.fill, primary.normal.fill);
  EXPECT_EQ(other.hover.fill, primary.hover.fill);
  EXPECT_EQ(other.font_size, 16.0);
  EXPECT_EQ(ScreenKit::button_style("small").font_size, 14.0);
  EXPECT_EQ(ScreenKit::button_style("selected").font_size, 14.0);
  // Focus is a light gold border of width 3 on every kind.
  for (const char* k : {"primary", "secondary", "small", "danger", "selected"}) {
    StyleBox focus = ScreenKit::button_style(k).focus;
    EXPECT_EQ(focus.border, Color::hex("#e4cf9f")) << k;
    EXPECT_EQ(focus.border_width, 3.0) << k;
  }
}

}  // namespace
