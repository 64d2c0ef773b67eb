#include <string>
#include <vector>

#include "platform/ui/button.h"
#include "platform/ui/check_box.h"
#include "platform/ui/dialog.h"
#include "platform/ui/label.h"
#include "platform/ui/line_edit.h"
#include "platform/ui/scroll_box.h"
#include "tests/unit/ui/ui_fixture.h"

namespace {

class Walker : public Node {
 public:
  Walker() : Node("Walker") {}
  bool unhandled_input(const InputEvent& event) override {
    if (event.is_action_pressed("move_left")) ++lefts;
    if (event.is_action_pressed("menu_back")) ++backs;
    return false;
  }
  int lefts = 0;
  int backs = 0;
};

using Controls = UiTest;

TEST_F(Controls, TabAndArrowsMoveFocusAndEnterOrSpacePressesTheFocusedButton) {
  // Two on a row and one below the first.
  std::vector<std::string> log;
  auto make = [&](const char* text, Rect r) {
    auto* b = add<Button>(text, text);
    b->set_rect(r);
    b->pressed.connect([&log, text] { log.push_back(text); });
    return b;
  };
  auto* a = make("A", {100, 100, 100, 40});
  auto* b = make("B", {300, 100, 100, 40});
  auto* c = make("C", {100, 300, 100, 40});
  EXPECT_TRUE(key(Key::tab));
  EXPECT_TRUE(a->has_focus());
  EXPECT_EQ(a->current_look(), "focus");
  key(Key::tab);
  EXPECT_TRUE(b->has_focus());
  key(Key::tab, true);
  EXPECT_TRUE(a->has_focus());
  key(Key::down);
  EXPECT_TRUE(c->has_focus());
  key(Key::up);
  key(Key::right);
  EXPECT_TRUE(b->has_focus());
  key(Key::enter);
  viewport.push_event(InputEvent::key_event(Key::space, true));
  EXPECT_FALSE(viewport.input().is_action_pressed("interact"));  // the button used the Space
  viewport.push_event(InputEvent::key_event(Key::space, false));
  EXPECT_EQ(log, (std::vector<std::string>{"B", "B"}));
  key(Key::tab);
  key(Key::tab);
  EXPECT_TRUE(a->has_focus());  // wraps round
}

TEST_F(Controls, ArrowsGoToTheGameWhenNoControlHasFocusOrNoneLiesThatWay) {
  auto* walker = add<Walker>();
  auto* b = add<Button>("B", "B");
  b->set_rect({100, 100, 100, 40});
  key(Key::left);
  EXPECT_EQ(walker->lefts, 1);
  b->grab_focus();
  // Nothing lies to the left of the only button: the held arrow is the game's.
  viewport.push_event(InputEvent::key_event(Key::left, true));
  EXPECT_EQ(walker->lefts, 2);
  EXPECT_TRUE(viewport.input().is_action_pressed("move_left"));
  viewport.push_event(InputEvent::key_event(Key::left, false));
  EXPECT_FALSE(viewport.input().is_action_pressed("move_left"));
}

TEST_F(Controls, LineEditTakesTypedTextUpToItsLengthAndSubmitsOnEnter) {
  auto* walker = add<Walker>();
  auto* edit = add<LineEdit>("Code");
  edit->set_rect({100, 100, 300, 40});
  edit->set_max_length(5);
  std::vector<std::string> submitted;
  edit->text_submitted.connect([&](const std::string& t) { submitted.push_back(t); });
  viewport.push_event(InputEvent::text_event("ignored"));  // no focus yet
  EXPECT_EQ(edit->text(), "");
  click(150, 120);
  ASSERT_TRUE(edit->has_focus());
  viewport.push_event(InputEvent::text_event("ab"));
  viewport.push_event(InputEvent::text_event("çdefg"));
  EXPECT_EQ(edit->text(), "abçde");  // five characters, the ç counted once
  key(Key::backspace);
  key(Key::backspace);
  key(Key::backspace);
  EXPECT_EQ(edit->text(), "ab");
  // Letters and arrows typed here do not walk: the keys stay with the field.
  viewport.push_event(InputEvent::key_event(Key::a, true));
  EXPECT_FALSE(viewport.input().is_action_pressed("move_left"));
  viewport.push_event(InputEvent::key_event(Key::a, false));
  key(Key::left);
  EXPECT_EQ(walker->lefts, 0);
  key(Key::enter);
  EXPECT_EQ(submitted, (std::vector<std::string>{"ab"}));
  edit->set_text("line\nbreak and more");
  EXPECT_EQ(edit->text(), "lineb");
  click(900, 600);  // clicking elsewhere takes the focus away
  EXPECT_FALSE(edit->has_focus());
  // A field freed by the first handler of its submit: the second still gets the text.
  edit->grab_focus();
  std::string second;
  edit->text_submitted.connect([&](const std::string&) { h.tree.root()->remove_child(edit); });
  edit->text_submitted.connect([&](const std::string& t) { second = t; });
  key(Key::enter);
  EXPECT_EQ(second, "lineb");
  EXPECT_EQ(h.tree.root()->get_node("Code"), nullptr);
}

TEST_F(Controls, LineEditMovesAndErasesWholeCharactersAndKeepsTextValid) {
  auto* edit = add<LineEdit>("Name");
  edit->set_rect({100, 100, 300, 40});
  edit->grab_focus();
  edit->set_text("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");  // a, é, €, 😀: 1 + 2 + 3 + 4 bytes
  EXPECT_EQ(edit->cursor(), 10u);
  std::vector<std::size_t> stops;
  for (int i = 0; i < 5; ++i) {
    key(Key::left);
    stops.push_back(edit->cursor());
  }
  EXPECT_EQ(stops, (std::vector<std::size_t>{6, 3, 1, 0, 0}));
  key(Key::right);
  key(Key::right);
  key(Key::del);  // the € after the cursor
  EXPECT_EQ(edit->text(), "a\xC3\xA9\xF0\x9F\x98\x80");
  key(Key::backspace);  // the é before it
  EXPECT_EQ(edit->text(), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(edit->cursor(), 1u);

  // Broken bytes typed in become one replacement character each, counted against the length.
  edit->set_text("");
  edit->set_max_length(3);
  viewport.push_event(InputEvent::text_event("x\xE2\x82"));
  viewport.push_event(InputEvent::text_event("yz"));
  EXPECT_EQ(edit->text(), "x\xEF\xBF\xBD\xEF\xBF\xBD");
  key(Key::backspace);
  EXPECT_EQ(edit->text(), "x\xEF\xBF\xBD");
}

TEST_F(Controls, CheckBoxFlipsOnClickAndOnAcceptWithFocus) {
  auto* box = add<CheckBox>("Private", "Invite only");
  box->set_rect({100, 100, 200, 30});
  std::vector<bool> seen;
  box->toggled.connect([&](bool on) { seen.push_back(on); });
  click(110, 110);
  EXPECT_TRUE(box->checked());
  box->grab_focus();
  key(Key::space);
  EXPECT_FALSE(box->checked());
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(Controls, DialogActionsCloseControlAndEscape) {
  auto* walker = add<Walker>();
  auto* d = add<Dialog>("Cloud");
  d->set_title("Your saved progress");
  d->set_min_size({520, 230});
  d->set_text("Cloud save: up to date.");
  d->add_action("Use cloud & reload", "cloud");
  d->add_action("Keep this device save", "device");
  d->add_action("Close", "later");
  std::vector<std::string> actions;
  d->action.connect([&](const std::string& a) { actions.push_back(a); });
  int closed = 0;
  d->closed.connect([&] { ++closed; });
  EXPECT_FALSE(d->visible());

  d->popup_centered({580, 260});
  EXPECT_EQ(d->rect(), (Rect{350, 230, 580, 260}));
  d->set_action_visible("device", false);
  Rect cloud = d->action_button("cloud")->global_rect();
  Rect later = d->action_button("later")->global_rect();
  EXPECT_LT(cloud.right(), later.x);  // laid out in order, the hidden one leaves no gap
  EXPECT_LE(later.right(), d->rect().right());
  click(cloud.center().x, cloud.center().y);
  click(later.center().x, later.center().y);
  EXPECT_EQ(actions, (std::vector<std::string>{"cloud", "later"}));
  EXPECT_TRUE(d->visible());  // actions do not hide it by themselves

  // Tab stays among the dialog's own controls.
  auto* behind = add<Button>("Behind", "Behind");
  behind->set_rect({0, 0, 100, 40});
  for (int i = 0; i < 5; ++i) {
    key(Key::tab);
    EXPECT_FALSE(behind->has_focus());
  }
  key(Key::escape);
  EXPECT_FALSE(d->visible());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(walker->backs, 0);  // the dialog used the Escape
  key(Key::escape);
  EXPECT_EQ(walker->backs, 1);  // hidden, so now the game gets it

  d->popup_centered({100, 100});  // never below the minimum size
  EXPECT_EQ(d->rect().w, 520);
  EXPECT_GE(d->rect().h, 230);
  Rect x = d->close_button()->global_rect();
  click(x.center().x, x.center().y);
  EXPECT_FALSE(d->visible());
  EXPECT_EQ(closed, 2);
}

TEST_F(Controls, DialogGrowsToFitLongText) {
  auto* d = add<Dialog>("Notice");
  d->set_min_size({520, 230});
  std::string text;
  for (int i = 0; i < 40; ++i) text += "The device save could not be read. ";
  d->set_text(text);
  d->add_action("Close", "later");
  d->popup_centered({580, 260});
  EXPECT_GT(d->rect().h, 260);
  Rect button = d->action_button("later")->global_rect();
  Rect label = d->get_node_as<Label>("Text")->global_rect();
  EXPECT_LE(label.bottom(), button.y);
  EXPECT_LE(button.bottom(), d->rect().bottom());
}

TEST_F(Controls, ScrollBoxScrollsWithTheWheelOverItsRowsAndHitsOnlyWhatShows) {
  auto* box = add<ScrollBox>("Rooms");
  box->set_rect({100, 100, 300, 200});
  std::vector<Button*> rows;
  int presses = 0;
  for (int i = 0; i < 10; ++i) {
    auto* b = box->emplace_child<Button>("Row" + std::to_string(i), "Room " + std::to_string(i));
    b->set_rect({0, 0, 0, 40});
    b->pressed.connect([&presses] { ++presses; });
    rows.push_back(b);
  }
  box->arrange(10);
  EXPECT_EQ(box->content_height(), 490);
  EXPECT_EQ(rows[0]->rect().w, box->content_width());
  // Row 5 starts at 250, below the box's bottom (200): not hit there.
  EXPECT_EQ(viewport.control_at({150, 100 + 255}), nullptr);
  viewport.push_event(InputEvent::wheel_event({150, 120}, -3.0));  // over a button
  EXPECT_EQ(box->scroll(), 3 * ScrollBox::WHEEL_STEP);
  // Row 3 (150 to 190 in the content) now shows at 130 to 170.
  EXPECT_EQ(viewport.control_at({150, 150}), rows[3]);
  viewport.push_event(InputEvent::wheel_event({150, 120}, -100.0));
  EXPECT_EQ(box->scroll(), box->max_scroll());
  EXPECT_EQ(box->max_scroll(), 290);
  // Scrolled to the end: the box's top shows row 6 (300 to 340 in the content).
  EXPECT_EQ(viewport.control_at({150, 115}), rows[6]);
  click(150, 115);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(viewport.control_at({150, 95}), nullptr);
  viewport.push_event(InputEvent::wheel_event({150, 120}, 100.0));
  EXPECT_EQ(box->scroll(), 0);
}

TEST_F(Controls, ScrollBoxDragsByItsBarAndByItsContent) {
  auto* box = add<ScrollBox>("List");
  box->set_rect({100, 100, 300, 200});
  for (int i = 0; i < 10; ++i) {
    box->emplace_child<Label>("L" + std::to_string(i), "line")->set_rect({0, 0, 0, 40});
  }
  box->arrange(0);
  double bar_x = 100 + 300 - ScrollBox::BAR_WIDTH / 2;
  down(bar_x, 110);
  move(bar_x, 110 + 50);  // the thumb is 100 high on a 200 box: 50 of the 100 left is half way
  up(bar_x, 160);
  EXPECT_NEAR(box->scroll(), box->max_scroll() / 2, 1.0);
  // Dragging the content (labels let the pointer through to the box) moves it with the pointer.
  down(200, 250);
  move(200, 220);
  up(200, 220);
  EXPECT_NEAR(box->scroll(), box->max_scroll() / 2 + 30, 1.0);
}

TEST_F(Controls, LabelWrapsToItsWidthAndStaysInsideIt) {
  auto* l = add<Label>("Text", "");
  l->set_text("Every screen is built back to front from a handful of builders on one canvas.");
  l->set_rect({100, 100, 200, 300});
  l->set_font_size(20);
  l->set_color(Color::white());
  Vec2 one_line = painter->measure_text(
      l->text(),
      [] {
        TextStyle s;
        s.size = 20;
        s.wrap = false;
        return s;
      }(),
      0);
  Vec2 wrapped = painter->measure_text(l->text(), l->text_style(), 200);
  EXPECT_GT(one_line.x, 200);
  EXPECT_LE(wrapped.x, 200);
  EXPECT_GE(wrapped.y, 3 * one_line.y);
  viewport.draw(true);
  // Ink inside the rectangle, none to its right, and none below the wrapped text.
  bool ink_inside = false, ink_right = false, ink_below = false;
  for (int y = 100; y < 400; ++y) {
    for (int x = 100; x < 420; ++x) {
      bool ink = painter->pixel(x, y).r > 0.5;
      if (ink && x < 300 && y < 100 + wrapped.y) ink_inside = true;
      if (ink && x >= 302) ink_right = true;
      if (ink && y > 100 + wrapped.y + 1) ink_below = true;
    }
  }
  EXPECT_TRUE(ink_inside);
  EXPECT_FALSE(ink_right);
  EXPECT_FALSE(ink_below);
}

TEST_F(Controls, EllipsisCutsButtonTextToOneLine) {
  TextStyle s;
  s.size = 16;
  s.wrap = false;
  s.ellipsis = true;
  Vec2 cut = painter->measure_text("Keep this device save and upload it now", s, 120);
  EXPECT_LE(cut.x, 120);
  s.ellipsis = false;
  Vec2 full = painter->measure_text("Keep this device save and upload it now", s, 120);
  EXPECT_GT(full.x, 120);
  EXPECT_NEAR(cut.y, full.y, 1.0);
}

}  // namespace
