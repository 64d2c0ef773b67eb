// Space follows content: each block of text starts a steady gap below the text above it, so a
// short line leaves no hole and a long one never crowds the next.
#include "platform/ui/label.h"
#include "platform/ui/panel.h"
#include "screen_fixture.h"

namespace {

class Spacing : public ScreenTest {
 protected:
  // The label reading `text` and where its wrapped text ends.
  struct Placed {
    Rect rect;
    double text_bottom = 0;
  };
  Placed label(const std::string& text) const {
    for (const auto& e : controls()) {
      auto* l = dynamic_cast<Label*>(e.control);
      if (!l || l->text() != text) continue;
      return {e.rect, e.rect.y + painter->measure_text(l->text(), l->text_style(), e.rect.w).y};
    }
    ADD_FAILURE() << "no label reads \"" << text << "\": " << all_texts();
    return {};
  }
  // The visible panels, back to front.
  std::vector<Rect> panels() const {
    std::vector<Rect> out;
    for (const auto& e : controls()) {
      if (dynamic_cast<Panel*>(e.control)) out.push_back(e.rect);
    }
    return out;
  }
  Rect button_rect(const std::string& text) const {
    Button* b = button(text);
    EXPECT_NE(b, nullptr) << text;
    return b ? b->global_rect() : Rect{};
  }
};

TEST_F(Spacing, HowToPlayRowsAreEvenlyGapped) {
  start_in_town();
  click("HOW TO PLAY");
  ASSERT_EQ(screen(), "help");
  const char* headings[] = {"WALK THE TOWN", "TREAT PATIENTS", "MANAGE THE DAY",
                            "KEEP THE TOWN ALIVE"};
  // The body under each heading is the next label in drawing order.
  std::vector<double> gaps;
  double previous_bottom = -1;
  auto entries = controls();
  for (const char* heading : headings) {
    Placed h = label(heading);
    if (previous_bottom >= 0) gaps.push_back(h.rect.y - previous_bottom);
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
      auto* l = dynamic_cast<Label*>(entries[i].control);
      if (l && l->text() == heading) {
        auto* body = dynamic_cast<Label*>(entries[i + 1].control);
        ASSERT_NE(body, nullptr) << heading;
        previous_bottom = label(body->text()).text_bottom;
      }
    }
  }
  ASSERT_EQ(gaps.size(), 3u);
  for (double gap : gaps) {
    EXPECT_NEAR(gap, gaps[0], 1.0);
    EXPECT_GT(gap, 10.0);
    EXPECT_LT(gap, 40.0);
  }
  // The button follows the last row, and the panel ends below the button.
  Rect back = button_rect("BACK TO STREET");
  EXPECT_LT(back.y - previous_bottom, 50.0);
  Rect panel = panels().back();
  EXPECT_LT(panel.bottom() - back.bottom(), 40.0);
}

TEST_F(Spacing, MorningReportTotalsFollowTheLastLine) {
  start_in_town();
  click("END DAY");
  click("END DAY ANYWAY");
  ASSERT_EQ(screen(), "report");
  double last_bottom = 0;
  for (const auto& e : controls()) {
    auto* l = dynamic_cast<Label*>(e.control);
    if (l && l->text().rfind("\u2022 ", 0) == 0) last_bottom = label(l->text()).text_bottom;
  }
  ASSERT_GT(last_bottom, 0);
  std::string totals;
  for (const auto& e : controls()) {
    auto* l = dynamic_cast<Label*>(e.control);
    if (l && l->text().rfind("Crowns: ", 0) == 0) totals = l->text();
  }
  Placed t = label(totals);
  EXPECT_GT(t.rect.y, last_bottom);
  EXPECT_LT(t.rect.y - last_bottom, 40.0);
  Rect panel = panels().back();
  EXPECT_LT(panel.bottom() - button_rect("BEGIN ROUNDS").bottom(), 40.0);
  // Centred on the canvas.
  EXPECT_NEAR(panel.y, 720.0 - panel.bottom(), 2.0);
}

TEST_F(Spacing, HomeCardsEndBelowTheirContent) {
  start_in_town();
  click("HOME");
  ASSERT_EQ(screen(), "home");
  std::vector<Rect> all = panels();
  ASSERT_EQ(all.size(), 3u);  // the frame and its two cards
  const Rect& frame = all[0];
  const Rect& ledger = all[1];
  const Rect& rooms = all[2];
  EXPECT_DOUBLE_EQ(ledger.bottom(), rooms.bottom());
  double ledger_content = label("Days practiced: 1").text_bottom;
  double rooms_content = button_rect("SAVE LEDGER").bottom();
  EXPECT_LT(ledger.bottom() - std::max(ledger_content, rooms_content), 40.0);
  EXPECT_GT(ledger.bottom(), std::max(ledger_content, rooms_content));
  EXPECT_LT(frame.bottom() - ledger.bottom(), 40.0);
  EXPECT_GT(frame.bottom(), ledger.bottom());
}

}  // namespace
