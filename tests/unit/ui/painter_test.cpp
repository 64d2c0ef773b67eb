#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/ui/painter.h"
#include "platform/ui/picture.h"
#include "tests/unit/ui/ui_fixture.h"

namespace {

const Color RED{1, 0, 0, 1};
const Color BLUE{0, 0, 1, 1};
const Color GREY{0.5, 0.5, 0.5, 1};

class PainterTest : public ::testing::Test {
 protected:
  PainterTest() : p(make_cairo_painter(400, 300)) { p->clear(GREY); }
  void picture(Rect r, const std::string& file, PictureStyle style = {}) {
    p->draw_picture(r, ui_fixture(file.c_str()), style);
  }
  std::unique_ptr<Painter> p;
};

// halves.svg is 200 x 100: red on the left half, blue on the right.
TEST_F(PainterTest, CoverFillsTheRectangleKeepingProportionsAndCrops) {
  picture({0, 0, 100, 100}, "halves.svg");  // shows the middle 100 x 100 of a 200 x 100 scale
  expect_color(p->pixel(25, 50), RED);
  expect_color(p->pixel(75, 50), BLUE);
  expect_color(p->pixel(25, 1), RED);  // covered to the edges: no bands
  expect_color(p->pixel(75, 98), BLUE);
  expect_color(p->pixel(150, 50), GREY);  // nothing spills outside
}

TEST_F(PainterTest, KeepAspectFitsInsideCentredAndMirrorSwapsSides) {
  PictureStyle style;
  style.fit = PictureFit::keep_aspect;
  picture({0, 0, 100, 100}, "halves.svg", style);  // 100 x 50, centred: rows 25 to 75
  expect_color(p->pixel(10, 10), GREY);
  expect_color(p->pixel(10, 50), RED);
  expect_color(p->pixel(90, 50), BLUE);
  style.mirror = true;
  picture({200, 0, 100, 100}, "halves.svg", style);
  expect_color(p->pixel(210, 50), BLUE);
  expect_color(p->pixel(290, 50), RED);
}

TEST_F(PainterTest, TintMultipliesAndOpacityBlends) {
  PictureStyle tint;
  tint.fit = PictureFit::stretch;
  tint.tint = Color{0.5, 1, 1, 1};
  picture({0, 0, 200, 100}, "halves.svg", tint);
  expect_color(p->pixel(50, 50), Color{0.5, 0, 0, 1}, 3.0 / 255);
  expect_color(p->pixel(150, 50), BLUE);
  PictureStyle faded;
  faded.fit = PictureFit::stretch;
  faded.opacity = 0.5;
  picture({0, 150, 200, 100}, "halves.svg", faded);
  expect_color(p->pixel(50, 200), Color{0.75, 0.25, 0.25, 1}, 3.0 / 255);
}

TEST_F(PainterTest, MissingOrBrokenPicturesDrawNothing) {
  for (const char* file : {"no_such_picture.svg", "broken.svg", "halves.svg/"}) {
    picture({0, 0, 400, 300}, file);
    expect_color(p->pixel(200, 150), GREY);
    EXPECT_FALSE(p->has_picture(ui_fixture(file))) << file;
  }
  EXPECT_TRUE(p->has_picture(ui_fixture("halves.svg")));
  // The same picture drawn again at the same size comes from the cache and looks the same,
  // also after many other sizes have pushed older ones out.
  picture({0, 0, 100, 100}, "halves.svg");
  for (int size = 20; size < 220; size += 2) picture({0, 0, 1.0 * size, 100}, "halves.svg");
  p->clear(GREY);
  picture({0, 0, 100, 100}, "halves.svg");
  expect_color(p->pixel(25, 50), RED);
  expect_color(p->pixel(75, 50), BLUE);
}

TEST_F(PainterTest, APictureThatIsNotARegularFileIsNotRead) {
  // A pipe nobody writes to would block a reader forever; the painter must not open it.
  std::string fifo = "/tmp/ravelmoor-painter-fifo-" + std::to_string(::getpid()) + ".svg";
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  p->draw_picture({0, 0, 400, 300}, fifo, {});
  EXPECT_FALSE(p->has_picture(fifo));
  expect_color(p->pixel(200, 150), GREY);
  ::unlink(fifo.c_str());
}

TEST_F(PainterTest, StyleBoxDrawsBorderAllRoundFillInsideAndRoundsCorners) {
  StyleBox box = StyleBox::flat(RED, BLUE, 12, 3);
  p->draw_style_box({100, 100, 200, 100}, box);
  expect_color(p->pixel(200, 101), BLUE);  // top border
  expect_color(p->pixel(200, 198), BLUE);  // bottom
  expect_color(p->pixel(101, 150), BLUE);  // left
  expect_color(p->pixel(298, 150), BLUE);  // right
  expect_color(p->pixel(200, 150), RED);
  expect_color(p->pixel(100, 100), GREY);  // outside the rounded corner
  expect_color(p->pixel(99, 150), GREY);
}

TEST_F(PainterTest, ClipCutsDrawingAndPngRoundTrips) {
  p->push_clip({0, 0, 50, 50});
  p->fill_rect({0, 0, 400, 300}, RED);
  p->pop_clip();
  p->pop_clip();  // one too many is harmless
  expect_color(p->pixel(25, 25), RED);
  expect_color(p->pixel(75, 75), GREY);
  std::string path = ::testing::TempDir() + "painter_" + std::to_string(::getpid()) + ".png";
  ASSERT_EQ(p->save_png(path), Error::ok);
  auto image = load_png(path);
  ASSERT_TRUE(image.ok());
  EXPECT_EQ(image->width, 400);
  expect_color(image->pixel(25, 25), RED);
  expect_color(image->pixel(75, 75), GREY);
  std::remove(path.c_str());
  EXPECT_FALSE(load_png(path).ok());
  EXPECT_EQ(p->save_png("/nonexistent-dir/x.png") == Error::ok, false);
}

TEST_F(PainterTest, TextWithBrokenUtf8IsDrawnNotRefused) {
  TextStyle s;
  s.size = 18;
  s.color = Color{0, 0, 0, 1};
  s.wrap = false;
  const std::string broken =
      "ab\xff\xfe"
      "cd";
  double ab = p->measure_text("ab", s, 300).x;
  double cd = p->measure_text("cd", s, 300).x;
  Vec2 size = p->measure_text(broken, s, 300);
  EXPECT_GT(size.x, ab + cd);  // the bad bytes take some room; nothing after them is lost
  p->draw_text({0, 0, 300, 40}, broken, s);
  auto ink_in = [&](double from, double to) {
    for (int x = static_cast<int>(from); x < static_cast<int>(to); ++x) {
      for (int y = 0; y < 40; ++y) {
        if (p->pixel(x, y).r < 0.25) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(ink_in(0, ab));                // "ab"
  EXPECT_TRUE(ink_in(size.x - cd, size.x));  // "cd", after the bad bytes
  EXPECT_FALSE(ink_in(size.x + 2, 300));
}

}  // namespace
