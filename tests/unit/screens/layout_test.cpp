// Every text of every screen fits the box it is laid out in, measured with the game's own fonts,
// with the longest texts each screen can show.
#include "platform/ui/label.h"
#include "screen_fixture.h"

namespace {

class Layout : public ScreenTest {
 protected:
  // Labels must hold their wrapped text; button texts (one row each, never wrapped) must fit
  // inside the button's margins. Everything stays on the canvas.
  void expect_texts_fit(const std::string& where) {
    SCOPED_TRACE(where);
    int checked = 0;
    for (const auto& e : controls()) {
      Control* c = e.control;
      if (e.clip) continue;  // inside a scroll box: it scrolls
      const Rect& r = e.rect;
      EXPECT_GE(r.x, 0.0) << c->display_text();
      EXPECT_GE(r.y, 0.0) << c->display_text();
      EXPECT_LE(r.right(), 1280.0) << c->display_text();
      EXPECT_LE(r.bottom(), 720.0) << c->display_text();
      if (auto* label = dynamic_cast<Label*>(c)) {
        if (label->text().empty()) continue;
        Vec2 size = painter->measure_text(label->text(), label->text_style(), r.w);
        EXPECT_LE(size.x, r.w + 1.0) << '"' << label->text() << '"';
        EXPECT_LE(size.y, r.h + 2.0)
            << '"' << label->text() << "\" needs " << size.y << " of " << r.h;
        ++checked;
      } else if (auto* b = dynamic_cast<Button*>(c)) {
        if (b->text().empty()) continue;
        TextStyle style;
        style.size = b->button_style().font_size;
        style.wrap = false;
        Vec2 size = painter->measure_text(b->text(), style, r.w);
        EXPECT_LE(size.x, r.w - 20.0 + 1.0) << '"' << b->text() << '"';
        EXPECT_LE(size.y, r.h - 16.0 + 2.0) << '"' << b->text() << "\" needs " << size.y;
        ++checked;
      }
    }
    EXPECT_GT(checked, 0);
  }
};

TEST_F(Layout, TitleTutorialHelpAndTown) {
  write_save_text("{}");
  start();
  expect_texts_fit("title");
  click("BEGIN NEW PRACTICE");
  expect_texts_fit("tutorial introduction");
  click("START FIRST ROUND");
  expect_texts_fit("first-round notice");
  click("CLOSE");
  click("HOW TO PLAY");
  expect_texts_fit("how to play");
  click("BACK TO STREET");
  click("END DAY");
  expect_texts_fit("confirmation");
  click("KEEP WORKING");
  walk_to(0);
  key(Key::e);
  expect_texts_fit("guided overlay");
  click("BEGIN EXAMINATION");
  click("Clean Water Salts");
  expect_texts_fit("guided patient");
  click("Black Swell");
  click("GIVE TREATMENT");
  expect_texts_fit("guided visit recorded");
}

// The options screen with its longest lines: a refused key, a swap, the prompt for the longest
// action, the widest key names; and the question before a ledger of a late day is replaced.
TEST_F(Layout, OptionsAndTheNewPracticeQuestion) {
  Json record = fresh_record();
  record["day"] = 9999;
  write_save(record);
  start();
  click("BEGIN NEW PRACTICE");
  expect_texts_fit("new-practice question");
  click("KEEP MY LEDGER");
  click("OPTIONS");
  expect_texts_fit("options");
  auto press_bind = [&](const std::string& action) {
    for (const auto& e : controls()) {
      if (e.control->name() != "Bind_" + action) continue;
      click_at(e.rect.center());
      return;
    }
    ADD_FAILURE() << "no key button for " << action;
  };
  auto bind = [&](const std::string& action, Key k) {
    press_bind(action);
    key(k);
  };
  bind("interact", Key::backspace);
  bind("move_down", Key::del);
  bind("move_right", Key::a);  // swapped with MOVE LEFT
  expect_texts_fit("options after a swap");
  bind("menu_back", Key::right);  // refused
  expect_texts_fit("options after a refusal");
  press_bind("interact");
  expect_texts_fit("options waiting for a key");
  key(Key::escape);
  key(Key::m);
  expect_texts_fit("options muted");
}

// The longest texts: large counters, the longest prompt, illness, clue and remedy note, a dead
// patient's long outcome, a full report and the longest notices.
TEST_F(Layout, LongestTextsOfTheOtherScreens) {
  Json record = fresh_record();
  record["tutorial_intro_seen"] = true;
  record["tutorial_patient_seen"] = true;
  record["day"] = 9999;
  record["coins"] = 99999;
  record["infection"] = 77;
  record["population"] = 48;
  record["reputation"] = -9999;
  record["patients_saved"] = 9999;
  record["patients_lost"] = 9999;
  record["research"] = {{"lens", 99}, {"remedies", 99}, {"cleanliness", 99}, {"ledger", 99}};
  Json& agnes = record["patients"][2];
  agnes["alive"] = false;
  agnes["dead_day"] = 9999;
  agnes["last_outcome"] =
      "Neither the diagnosis nor treatment fits the patient's condition. The leeches leave the "
      "patient noticeably weaker. The patient died before sunrise. Any unpaid balance is lost. The "
      "body and contaminated bedding were burned to slow local spread.";
  Json& tomas = record["patients"][3];
  tomas["condition"] = "Ratbite Ague";
  tomas["symptoms"] = {"bite marks", "muscle spasms", "fever", "headache"};
  tomas["severity"] = 5;
  Json& edwin = record["patients"][1];
  edwin["recovered"] = true;
  edwin["severity"] = 0;
  edwin["recovered_day"] = 9999;
  edwin["last_outcome"] =
      "Your diagnosis and remedy both look promising. By morning the fever breaks. The remaining "
      "24 crowns are paid.";
  continue_with(record);
  expect_texts_fit("town with large counters");
  walk_to(2);
  expect_texts_fit("longest prompt");
  key(Key::e);
  expect_texts_fit("dead patient");
  back();
  enter(1);
  expect_texts_fit("recovered patient");
  back();
  enter(3);
  click("Ratbite Ague");
  click("Clean Water Salts");
  expect_texts_fit("open case with the lens");
  click("GIVE TREATMENT");
  expect_texts_fit("recorded visit");
  back();
  click("LAB");
  expect_texts_fit("laboratory");
  click("BACK TO TOWN");
  click("HOME");
  expect_texts_fit("home");
  for (const char* notice :
       {"You need 4 crowns for oil, cloth and labor to safely burn the contaminated bedding.",
        "The host ends the shared day after your crew finishes its house calls.",
        "Choose both a diagnosis and a treatment before signing the visit.",
        "You need 99999 crowns for that laboratory improvement."}) {
    main->_notice(notice);
    expect_texts_fit(notice);
    click("CLOSE");
  }
  click("BACK TO TOWN");
  click("END DAY");
  click("END DAY ANYWAY");
  ASSERT_EQ(screen(), "report");
  expect_texts_fit("report");
}

TEST_F(Layout, FullReportAndLostTown) {
  // Every house changes hands and the outbreak claims a resident: five report lines.
  Json record = fresh_record();
  record["tutorial_intro_seen"] = true;
  record["day"] = 5;
  record["infection"] = 99;
  record["population"] = 1;
  record["patients_saved"] = 9999;
  record["patients_lost"] = 9999;
  record["reputation"] = -9999;
  for (int house = 0; house < 4; ++house) {
    Json& p = record["patients"][house];
    p["alive"] = house % 2 == 0;
    p["recovered"] = house % 2 == 0;
    p["recovered_day"] = 2;
    p["dead_day"] = 2;
  }
  continue_with(record);
  random->units.push_back(0.1);  // the outbreak draw
  click("END DAY");
  ASSERT_EQ(screen(), "report");
  EXPECT_TRUE(shows("\u2022 The wider outbreak claims another resident beyond your four rounds."));
  expect_texts_fit("full report");
  click("BEGIN ROUNDS");
  ASSERT_EQ(screen(), "game_over");
  expect_texts_fit("lost town");
}

}  // namespace
