/*
 * Sends synthetic clicks, moves and keys through the fixture's viewport and checks who receives
 * them. A test puts controls under the tree's root or a layer, then acts at fixed canvas points
 * and reads counters or a log filled by signal handlers. Controls get the pointer from the topmost
 * down, and what none of them takes goes on to the nodes' unhandled_input. The later tests cover
 * what follows from the hit: holds, hover looks, tooltips, controls freed during dispatch, and
 * when the canvas is drawn again.
 */
#include <vector>

#include "platform/core/scene_tree.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas_layer.h"
#include "platform/ui/color_rect.h"
#include "platform/ui/label.h"
#include "platform/ui/panel.h"
#include "tests/unit/ui/ui_fixture.h"

namespace {

// Counts the pointer events that reach the nodes.
class Catcher : public Node {
 public:
  Catcher() : Node("Catcher") {}
  bool unhandled_input(const InputEvent& event) override {
    // Only the press half counts, so a full click adds one and not two.
    if (event.type == InputType::mouse_button && event.pressed) ++clicks;
    if (event.is_action_pressed("menu_back")) ++backs;
    // The event is claimed, so a click that meets no control still counts as used, as the first
    // test expects at (900, 600).
    return true;
  }
  int clicks = 0;
  int backs = 0;
};

class HitTest : public UiTest {
 protected:
  // The handler keeps the bare pointer, so the int behind count must outlive every press of the
  // button. Each button made here is named "B", which is the name a test looks up after freeing
  // one.
  Button* button_at(Node* parent, Rect r, int* count) {
    auto* b = parent->emplace_child<Button>("B", "Go");
    b->set_rect(r);
    b->pressed.connect([count] { ++*count; });
    return b;
  }
};

TEST_F(HitTest, ShadesAndLabelsLetThePointerThroughPanelsCatchIt) {
  auto* catcher = add<Catcher>();
  int presses = 0;
  button_at(h.tree.root(), {100, 100, 200, 50}, &presses);
  // Both are added after the button and cover (150, 120), so they lie above it. The press below
  // arrives only if neither of them takes the pointer.
  add<ColorRect>("Shade", Color{0, 0, 0, 0.5})->set_rect({0, 0, 1280, 720});
  add<Label>("Caption", "over the button")->set_rect({90, 90, 300, 80});
  EXPECT_TRUE(click(150, 120));
  EXPECT_EQ(presses, 1);

  add<Panel>("Card")->set_rect({80, 80, 400, 200});
  EXPECT_TRUE(click(150, 120));  // caught by the panel, not the button under it
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(catcher->clicks, 0);

  // Outside every control the click goes on to the nodes.
  EXPECT_TRUE(click(900, 600));
  EXPECT_EQ(catcher->clicks, 1);
}

TEST_F(HitTest, APlainContainerLetsClicksOnItsEmptyPartsReachTheNodes) {
  auto* catcher = add<Catcher>();
  // Covers the whole canvas like a screen's root. If a plain Control caught the pointer, the click
  // at (900, 600) would never reach the catcher.
  auto* ui_root = add<Control>("UiRoot");
  ui_root->set_rect({0, 0, 1280, 720});
  int presses = 0;
  button_at(ui_root, {100, 100, 200, 50}, &presses);
  click(150, 120);
  click(900, 600);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(catcher->clicks, 1);
}

TEST_F(HitTest, PassFilterTakesTheEventAndLetsTheControlBeneathHaveItToo) {
  int presses = 0;
  button_at(h.tree.root(), {100, 100, 200, 50}, &presses);
  auto* pass = add<Panel>("Frame");
  pass->set_rect({0, 0, 640, 360});
  // A Panel stops the pointer by default, as the first test shows, so without this line the button
  // beneath would get no press.
  pass->set_mouse_filter(MouseFilter::pass);
  click(150, 120);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(viewport.control_at({150, 120}), pass);  // topmost hit for hover
}

TEST_F(HitTest, HigherLayersGetThePointerFirstWhateverTheTreeOrder) {
  auto* overlay = add<CanvasLayer>("Overlay", 90);
  int top = 0, game = 0;
  button_at(overlay, {100, 100, 200, 50}, &top);
  button_at(h.tree.root(), {100, 100, 200, 50}, &game);  // added later, but layer 0
  click(150, 120);
  EXPECT_EQ(top, 1);
  EXPECT_EQ(game, 0);
  // The list holds controls in drawing order. The layer itself is not in it, so the two buttons
  // are all there is.
  auto entries = viewport.visible_controls();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries.back().layer, 90);  // drawn last

  // Hiding the layer also takes its button out of hit testing, so the same point now falls through
  // to the button on layer 0.
  overlay->set_visible(false);
  click(150, 120);
  EXPECT_EQ(game, 1);
}

TEST_F(HitTest, WhilePausedOnlyAlwaysLayersTakeInput) {
  auto* overlay = add<CanvasLayer>("Overlay", 120);
  // The mode is set on the layer alone, and its button follows it. The other button hangs from the
  // root and stops taking clicks once the tree is paused.
  overlay->set_process_mode(ProcessMode::always);
  int overlay_presses = 0, game_presses = 0;
  button_at(overlay, {0, 0, 100, 40}, &overlay_presses);
  button_at(h.tree.root(), {200, 200, 100, 40}, &game_presses);
  h.tree.set_paused(true);
  click(50, 20);
  click(250, 220);
  EXPECT_EQ(overlay_presses, 1);
  EXPECT_EQ(game_presses, 0);
}

TEST_F(HitTest, ChildRectanglesAreRelativeToTheirParentControl) {
  auto* card = add<Panel>("Card");
  card->set_rect({400, 300, 300, 200});
  int presses = 0;
  auto* b = button_at(card, {20, 30, 100, 40}, &presses);
  // The card's origin is added to the button's own: 400 + 20 = 420 and 300 + 30 = 330. The click
  // at (430, 340) is therefore 10 pixels inside the button each way.
  EXPECT_EQ(b->global_rect(), (Rect{420, 330, 100, 40}));
  click(430, 340);
  EXPECT_EQ(presses, 1);
  // Hiding the parent is enough to take the child out of hit testing, though the child's own flag
  // is not touched.
  card->hide();
  EXPECT_EQ(viewport.control_at({430, 340}), nullptr);
}

TEST_F(HitTest, HoldButtonRaisesDownAndUpAndPressesOnlyWhenReleasedOverIt) {
  std::vector<std::string> log;
  auto* b = add<Button>("Hold", "Hold");
  b->set_rect({100, 100, 200, 50});
  b->button_down.connect([&] { log.push_back("down"); });
  b->button_up.connect([&] { log.push_back("up"); });
  b->pressed.connect([&] { log.push_back("pressed"); });
  down(150, 120);
  EXPECT_TRUE(b->is_held());
  EXPECT_EQ(b->current_look(), "pressed");
  h.step_frames(30);  // held across frames
  // The release is at another point than the press but still within the button, which spans 100 to
  // 300 by 100 to 150. The press counts, and button_up comes before pressed.
  up(160, 125);
  EXPECT_EQ(log, (std::vector<std::string>{"down", "up", "pressed"}));
  log.clear();
  down(150, 120);
  move(900, 600);
  EXPECT_EQ(b->current_look(), "normal");  // dragged off: no longer looks pressed
  // The release reaches the button that took the press although the pointer is far outside it.
  // That ends the hold with button_up but without pressed.
  up(900, 600);
  EXPECT_EQ(log, (std::vector<std::string>{"down", "up"}));
  EXPECT_FALSE(b->is_held());
}

TEST_F(HitTest, HiddenWhileHeldEndsTheHold) {
  int ups = 0;
  auto* b = add<Button>("Hold", "Hold");
  b->set_rect({100, 100, 200, 50});
  b->button_up.connect([&] { ++ups; });
  down(150, 120);
  b->hide();
  // No mouse release is ever sent. The hold must end by itself, with one button_up, or code that
  // acts between down and up would stay stuck in its held state.
  h.step();
  EXPECT_EQ(ups, 1);
  EXPECT_FALSE(b->is_held());
}

TEST_F(HitTest, AButtonMayFreeItselfAndItsScreenWhenPressed) {
  auto* screen = add<Control>("Screen");
  auto* b = screen->emplace_child<Button>("B", "Rebuild");
  b->set_rect({100, 100, 200, 50});
  int pressed = 0;
  // The handler runs while the button is still emitting its signal, so dispatch must not touch the
  // button once the handlers return. After this click both b and screen dangle, and the test uses
  // neither again.
  b->pressed.connect([&] {
    ++pressed;
    h.tree.root()->remove_child(screen);  // freed right here, as screens rebuild themselves
  });
  click(150, 120);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(h.tree.root()->get_node("Screen"), nullptr);
  h.step();
  // Clicks where the button used to be, which would go wrong if the viewport still remembered it
  // as hovered or held.
  click(150, 120);
}

// Lets presses through, but frees its victim first.
class Saboteur : public Control {
 public:
  Saboteur(Node* victim) : Control("Saboteur"), _victim(victim) {
    set_mouse_filter(MouseFilter::pass);
  }
  bool gui_input(const InputEvent& event, Vec2) override {
    // The victim is freed on the first button event only. Clearing the pointer keeps the release
    // of the same click from reaching a freed node.
    if (event.type == InputType::mouse_button && _victim) {
      _victim->parent()->remove_child(_victim);
      _victim = nullptr;
    }
    return false;
  }

 private:
  Node* _victim;
};

TEST_F(HitTest, ControlsFreedByAnotherHandlerDuringDispatchAreSkipped) {
  int presses = 0;
  auto* b = button_at(h.tree.root(), {100, 100, 200, 50}, &presses);
  // Added after the button, so it lies above it and handles the press first. The button is by then
  // already in line for the same press.
  add<Saboteur>(b)->set_rect({0, 0, 640, 360});
  click(150, 120);  // the button is gone before its turn
  EXPECT_EQ(presses, 0);
  EXPECT_EQ(h.tree.root()->get_node("B"), nullptr);
}

TEST_F(HitTest, HoverLookAndTextColourFollowThePointer) {
  auto* b = add<Button>("B", "Go");
  b->set_rect({100, 100, 200, 50});
  ButtonStyle style = b->button_style();
  style.normal = StyleBox::flat(Color::hex("#6e553c"), Color::hex("#b19569"), 0, 2);
  style.hover = StyleBox::flat(Color::hex("#806447"), Color::hex("#b19569"), 0, 2);
  b->set_button_style(style);
  // Five pixels in from the corner is past the border and clear of the centred text, so this
  // samples the fill alone. (101, 101) further down is on the border.
  expect_color(pixel(105, 105), Color::hex("#6e553c"));
  move(150, 120);
  EXPECT_TRUE(b->is_hovered());
  EXPECT_EQ(b->current_look(), "hover");
  expect_color(pixel(105, 105), Color::hex("#806447"));
  expect_color(pixel(101, 101), Color::hex("#b19569"));  // the border
  move(600, 600);
  EXPECT_EQ(b->current_look(), "normal");
}

// Adds itself without telling anyone, as a subclass overriding enter_tree might.
class Quiet : public Control {
 public:
  Quiet() : Control("Quiet") {}
  // Leaves out the base class's work on purpose, so the viewport gets no notice from the control
  // that it has arrived.
  void enter_tree() override {}
  void draw(Painter& painter, const Rect& global) const override {
    painter.fill_rect(global, Color{1, 0, 0, 1});
  }
};

TEST_F(HitTest, CanvasIsDrawnOnlyWhenSomethingChanged) {
  auto* shade = add<ColorRect>("Shade", Color{0, 0, 1, 1});
  shade->set_rect({0, 0, 100, 100});
  EXPECT_TRUE(viewport.draw());
  EXPECT_FALSE(viewport.draw());
  h.step_frames(3);
  EXPECT_FALSE(viewport.draw());
  shade->set_color(Color{0, 1, 0, 1});
  EXPECT_TRUE(viewport.draw());
  expect_color(painter->pixel(50, 50), Color{0, 1, 0, 1});
  shade->set_color(Color{0, 1, 0, 1});  // the same colour again changes nothing
  EXPECT_FALSE(viewport.draw());
  auto quiet = std::make_unique<Quiet>();
  quiet->set_rect({20, 0, 10, 10});
  // Uses up any pending change, so that the next draw can return true only because of the added
  // child.
  viewport.draw();
  h.tree.root()->add_child(std::move(quiet));  // no setter runs, no revision changes
  EXPECT_TRUE(viewport.draw());
  expect_color(painter->pixel(25, 5), Color{1, 0, 0, 1});
}

TEST_F(HitTest, TooltipShowsAfterTheDelayAndGoesWithThePointer) {
  auto* b = add<Button>("B", "Go");
  b->set_rect({100, 100, 200, 50});
  b->set_tooltip_text("Opens the door");
  move(150, 120);
  // After 0.3 seconds there is no tooltip and after 0.6 there is, so the delay may be anywhere
  // between the two without breaking the test.
  h.step_seconds(0.3);
  EXPECT_EQ(viewport.tooltip(), "");
  h.step_seconds(0.3);
  EXPECT_EQ(viewport.tooltip(), "Opens the door");
  move(700, 600);
  EXPECT_EQ(viewport.tooltip(), "");
}

TEST_F(HitTest, EscapeNobodyUsedReachesTheNodesAsMenuBack) {
  auto* catcher = add<Catcher>();
  key(Key::escape);
  EXPECT_EQ(catcher->backs, 1);
}

}  // namespace
