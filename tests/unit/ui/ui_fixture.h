/*
 * Test support that drives a tree of nodes through a viewport and reads back what was painted. A
 * test adds nodes under the root, pushes pointer or key events, then asks for a pixel to compare
 * with expect_color. The event helpers return what the viewport's push_event reported.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/core/tree_harness.h"
#include "platform/ui/painter.h"
#include "platform/ui/viewport.h"

inline std::string ui_fixture(const char* name) {
  return std::string(RAVELMOOR_SOURCE_DIR) + "/tests/fixtures/ui/" + name;
}

// A tree on a manual clock with a viewport drawing into memory.
class UiTest : public ::testing::Test {
 protected:
  UiTest() : painter(make_cairo_painter()), viewport(h.tree, *painter) {}

  template <class T, class... A>
  T* add(A&&... args) {
    return h.tree.root()->emplace_child<T>(std::forward<A>(args)...);
  }
  bool move(double x, double y) {
    return viewport.push_event(InputEvent::mouse_motion_event({x, y}));
  }
  // Moves the pointer there first, so the press lands where the pointer already is.
  bool down(double x, double y) {
    move(x, y);
    return viewport.push_event(InputEvent::mouse_button_event({x, y}, MouseButton::left, true));
  }
  bool up(double x, double y) {
    move(x, y);
    return viewport.push_event(InputEvent::mouse_button_event({x, y}, MouseButton::left, false));
  }
  // The answer is the press's; what the release reported is dropped.
  bool click(double x, double y) {
    bool used = down(x, y);
    up(x, y);
    return used;
  }
  bool key(Key k, bool shift = false) {
    bool used = viewport.push_event(InputEvent::key_event(k, true, shift));
    viewport.push_event(InputEvent::key_event(k, false, shift));
    return used;
  }
  // Draws before reading, so the colour reflects changes made by earlier events.
  Color pixel(int x, int y) {
    viewport.draw(true);
    return painter->pixel(x, y);
  }

  // Declaration order matters: the viewport is built from the tree and the painter, and is
  // destroyed before both.
  TreeHarness h;
  std::unique_ptr<Painter> painter;
  Viewport viewport;
};

// Channels within 2/255 of each other.
inline void expect_color(Color actual, Color expected, double tolerance = 2.0 / 255.0) {
  EXPECT_NEAR(actual.r, expected.r, tolerance);
  EXPECT_NEAR(actual.g, expected.g, tolerance);
  EXPECT_NEAR(actual.b, expected.b, tolerance);
  EXPECT_NEAR(actual.a, expected.a, tolerance);
}
