#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/json_full.h"

#include "game/main.h"
#include "platform/core/tree_harness.h"
#include "platform/ui/button.h"
#include "platform/ui/painter.h"
#include "platform/ui/picture.h"
#include "platform/ui/viewport.h"
#include "unit/game/scripted_random.h"

// A day-one practice record as the game writes it, for tests to change and load.
inline Json fresh_record() {
  ScriptedRandom draws;
  return practice_to_json(new_practice(draws));
}

// The whole game on a manual clock: a tree, a Viewport over an in-memory painter and the main
// scene with scripted draws. Input goes through the viewport as a player's would, so a control
// hidden under a panel cannot be clicked here either.
class ScreenTest : public UserDirTest {
 protected:
  void SetUp() override {
    UserDirTest::SetUp();
    painter = make_cairo_painter();
    viewport = std::make_unique<Viewport>(harness.tree, *painter);
    harness.tree.register_scene("res://main", [this] {
      auto draws = std::make_unique<ScriptedRandom>();
      random = draws.get();
      auto scene = std::make_unique<Main>(std::move(draws));
      main = scene.get();
      return scene;
    });
  }

  // Starts the game at the title screen.
  void start() {
    ASSERT_EQ(harness.tree.start_main_scene("res://main"), Error::ok);
    harness.step();
    ASSERT_EQ(screen(), "title");
  }
  // The title again with a new main scene, made by its name as at start-up; the first call
  // starts the game.
  void restart() {
    if (main == nullptr) {
      start();
      return;
    }
    ASSERT_EQ(harness.tree.reload_current_scene(), Error::ok);
    harness.step();
    ASSERT_EQ(screen(), "title");
  }
  // A new practice, standing on the tutorial introduction.
  void start_new_practice() {
    start();
    click("BEGIN NEW PRACTICE");
    ASSERT_EQ(screen(), "tutorial_intro");
  }
  // A new practice in the street, the first-round notice closed.
  void start_in_town() {
    start_new_practice();
    click("START FIRST ROUND");
    click("CLOSE");
    ASSERT_EQ(screen(), "town");
  }

  const std::string& screen() const { return main->current_screen(); }
  const Practice& practice() const { return main->practice(); }
  const Patient& patient(int house) const {
    return practice().patients.at(static_cast<std::size_t>(house));
  }
  Json scene_state() const { return main->automation_state(); }

  // The practice is a const view; tests that set up a situation edit it through the save file
  // and CONTINUE LEDGER, the way a player's own ledger comes back.
  void write_save(const Json& record) {
    std::filesystem::create_directories(_dir);
    std::ofstream(save_path()) << record.dump();
  }
  void write_save_text(const std::string& text) {
    std::filesystem::create_directories(_dir);
    std::ofstream(save_path()) << text;
  }
  Json read_save() const {
    std::ifstream in(save_path());
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str(), nullptr, false);
  }
  // Starts at the title with `record` saved and continues it; the restored notice is closed.
  void continue_with(const Json& record) {
    write_save(record);
    restart();
    click("CONTINUE LEDGER");
    if (screen() == "town") click("CLOSE");
  }

  std::vector<Viewport::Entry> controls() const { return viewport->visible_controls(); }
  // The topmost visible button reading `text`, or null.
  Button* button(const std::string& text) const {
    auto entries = controls();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      auto* b = dynamic_cast<Button*>(it->control);
      if (b && b->text() == text) return b;
    }
    return nullptr;
  }
  std::string kind(const std::string& text) const {
    Button* b = button(text);
    return b ? b->style_kind() : std::string("<no button>");
  }
  bool shows(const std::string& text) const {
    for (const auto& e : controls()) {
      if (e.control->display_text() == text) return true;
    }
    return false;
  }
  bool shows_containing(const std::string& part) const {
    for (const auto& e : controls()) {
      if (e.control->display_text().find(part) != std::string::npos) return true;
    }
    return false;
  }
  int count_showing(const std::string& text) const {
    int n = 0;
    for (const auto& e : controls()) n += e.control->display_text() == text ? 1 : 0;
    return n;
  }
  // Every visible text, for failure messages.
  std::string all_texts() const {
    std::string out;
    for (const auto& e : controls()) {
      if (!e.control->display_text().empty()) out += "[" + e.control->display_text() + "] ";
    }
    return out;
  }
  // The texts of the buttons in drawing order, each with its kind.
  std::vector<std::pair<std::string, std::string>> buttons() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : controls()) {
      if (auto* b = dynamic_cast<Button*>(e.control)) out.emplace_back(b->text(), b->style_kind());
    }
    return out;
  }

  // A left click at the centre of the button, through the viewport, then one frame.
  void click(const std::string& text) {
    Button* b = button(text);
    ASSERT_NE(b, nullptr) << "no button \"" << text << "\" on " << screen() << ": " << all_texts();
    click_at(b->global_rect().center());
  }
  void click_at(Vec2 at) {
    viewport->push_event(InputEvent::mouse_motion_event(at));
    viewport->push_event(InputEvent::mouse_button_event(at, MouseButton::left, true));
    viewport->push_event(InputEvent::mouse_button_event(at, MouseButton::left, false));
    harness.step();
  }
  void key(Key k) {
    viewport->push_event(InputEvent::key_event(k, true));
    viewport->push_event(InputEvent::key_event(k, false));
    harness.step();
  }
  void back() { key(Key::escape); }
  void hold_keys(std::initializer_list<Key> keys, int frames) {
    for (Key k : keys) viewport->push_event(InputEvent::key_event(k, true));
    harness.step_frames(frames);
    for (Key k : keys) viewport->push_event(InputEvent::key_event(k, false));
  }
  // Walks up, then left or right, until the house's door is in reach.
  void walk_to(int house) {
    hold_keys({Key::w}, 40);
    Key side = street::HOUSE_DOORS[static_cast<std::size_t>(house)].x < main->doctor_position().x
                   ? Key::a
                   : Key::d;
    viewport->push_event(InputEvent::key_event(side, true));
    bool reached = harness.step_until([&] { return main->nearby_house() == house; }, 600);
    viewport->push_event(InputEvent::key_event(side, false));
    harness.step();
    ASSERT_TRUE(reached) << "doctor at " << main->doctor_position().x << ", "
                         << main->doctor_position().y;
  }
  // Walks to the house and enters it with E.
  void enter(int house) {
    walk_to(house);
    key(Key::e);
    ASSERT_EQ(screen(), "patient");
    if (button("BEGIN EXAMINATION")) click("BEGIN EXAMINATION");
  }

  Picture* doctor_picture() const {
    for (const auto& e : controls()) {
      auto* p = dynamic_cast<Picture*>(e.control);
      if (p && p->path().find("doctor_") != std::string::npos) return p;
    }
    return nullptr;
  }

  TreeHarness harness{Features{}, services()};
  std::unique_ptr<Painter> painter;
  std::unique_ptr<Viewport> viewport;
  Main* main = nullptr;
  ScriptedRandom* random = nullptr;
};
