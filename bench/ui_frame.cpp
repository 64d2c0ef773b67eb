// Draw time of a full 1280 x 720 screen: a cover picture, ~30 wrapped labels, ~15 styled
// buttons and a few pictures. Run a Release build; the figures are the median of repetitions.
//
// How to read it: BM_RawCairo* rows are the floor, the same screen drawn with plain Cairo, Pango
// and librsvg calls (plain_cairo_frame.h). They run first; the UI row of the same frame then
// carries `x_raw`, its time per frame over the floor's median in this run (the median row of the
// UI bench is the median of those ratios). Run the whole program, not a filter that leaves the
// floor out, or the ratio is missing.
//
// RAVELMOOR_UI_FRAME_PNG=DIR writes DIR/ui.png and DIR/raw.png of the warm frame once and prints
// how many pixels differ, to check that the floor draws what the UI draws.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/plain_cairo_frame.h"

#include "platform/core/tree_harness.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas_layer.h"
#include "platform/ui/color_rect.h"
#include "platform/ui/label.h"
#include "platform/ui/painter.h"
#include "platform/ui/panel.h"
#include "platform/ui/picture.h"
#include "platform/ui/viewport.h"

namespace {

std::string cover_path() {
  std::string art = std::string(RAVELMOOR_SOURCE_DIR) + "/art/cover.svg";
  if (std::filesystem::exists(art)) return art;
  return std::string(RAVELMOOR_SOURCE_DIR) + "/tests/fixtures/ui/cover.svg";
}

std::string lantern_path() {
  return std::string(RAVELMOOR_SOURCE_DIR) + "/tests/fixtures/ui/lantern.svg";
}

struct Screen {
  explicit Screen(bool warm = true) : painter(make_cairo_painter()), viewport(h.tree, *painter) {
    Node* root = h.tree.root();
    root->emplace_child<ColorRect>("Fill", Color::hex("#2a1f17"))->set_rect({0, 0, 1280, 720});
    auto* cover = root->emplace_child<Picture>("Cover", cover_path());
    cover->set_rect({0, 0, 1280, 720});
    root->emplace_child<ColorRect>("Shade", Color{0, 0, 0, 0.4})->set_rect({0, 0, 1280, 720});
    std::string lantern = lantern_path();
    for (int i = 0; i < 4; ++i) {
      auto* p = root->emplace_child<Picture>("Pic" + std::to_string(i), lantern);
      p->set_rect({40.0 + i * 300, 420, 180, 250});
      p->set_fit(PictureFit::keep_aspect);
      p->set_mirror(i % 2 == 1);
    }
    for (int i = 0; i < 3; ++i) {
      root->emplace_child<Panel>(
              "Panel" + std::to_string(i),
              StyleBox::flat(Color::hex("#1f1813").with_alpha(0.92), Color::hex("#b19569"), 12, 2))
          ->set_rect({20.0 + i * 420, 80, 400, 320});
    }
    for (int i = 0; i < 30; ++i) {
      auto* l = root->emplace_child<Label>(
          "Label" + std::to_string(i),
          "Fever since the market day, a cough at night and the dark swelling under the arm " +
              std::to_string(i));
      l->set_rect({36.0 + (i % 3) * 420, 96.0 + (i / 3) * 30, 370, 30});
      l->set_font_size(i % 4 == 0 ? 18 : 14);
      l->set_color(Color::hex("#f1e7d2"));
      labels[i] = l;
    }
    for (int i = 0; i < 15; ++i) {
      auto* b = root->emplace_child<Button>("Button" + std::to_string(i),
                                            "Remedy number " + std::to_string(i));
      b->set_rect({20.0 + (i % 5) * 250, 410.0 + (i / 5) * 56, 230, 44});
      b->set_clip_text(true);
    }
    auto* layer = root->emplace_child<CanvasLayer>("Hud", 90);
    layer->emplace_child<ColorRect>("Bar", Color::hex("#120d0a").with_alpha(0.96))
        ->set_rect({0, 0, 1280, 66});
    viewport.push_event(InputEvent::mouse_motion_event({300, 430}));  // one button hovered
    if (warm)
      viewport.draw(true);  // pictures rasterised and text laid out once, as after the first frame
  }

  TreeHarness h;
  std::unique_ptr<Painter> painter;
  Viewport viewport;
  Label* labels[30] = {};
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds per frame of each repetition of a floor, by frame kind.
struct Floor {
  std::vector<double> per_frame;
  double median() const {
    if (per_frame.empty()) return 0.0;
    std::vector<double> v = per_frame;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  }
};
Floor full_floor, cold_floor;

void report_ratio(benchmark::State& state, const Floor& floor, double seconds) {
  double frames = static_cast<double>(state.iterations());
  if (floor.per_frame.empty() || frames <= 0) return;
  state.counters["x_raw"] = seconds / frames / floor.median();
}

// Pixels of two canvases of the same size that differ, and the largest channel difference.
void compare_canvases(const uint8_t* a, int a_stride, const uint8_t* b, int b_stride) {
  long differing = 0;
  int worst = 0;
  for (int y = 0; y < CANVAS_HEIGHT; ++y) {
    const uint8_t* ra = a + static_cast<std::size_t>(y) * a_stride;
    const uint8_t* rb = b + static_cast<std::size_t>(y) * b_stride;
    for (int x = 0; x < CANVAS_WIDTH; ++x) {
      int pixel_worst = 0;
      for (int c = 0; c < 4; ++c)
        pixel_worst = std::max(pixel_worst, std::abs(ra[4 * x + c] - rb[4 * x + c]));
      if (pixel_worst > 0) ++differing;
      worst = std::max(worst, pixel_worst);
    }
  }
  std::fprintf(stderr,
               "ui.png vs raw.png: %ld of %d pixels differ, largest channel difference %d\n",
               differing, CANVAS_WIDTH * CANVAS_HEIGHT, worst);
}

// Both warm frames to PNG and compared, once, when RAVELMOOR_UI_FRAME_PNG names a folder.
void write_check_pngs() {
  static bool done = false;
  const char* dir = std::getenv("RAVELMOOR_UI_FRAME_PNG");
  if (done || !dir || !*dir) return;
  done = true;
  Screen s;
  s.viewport.draw(true);
  plain_cairo::Frame raw(cover_path(), lantern_path());
  raw.prepare();
  raw.draw();
  cairo_surface_flush(raw.surface());
  if (s.painter->save_png(std::string(dir) + "/ui.png") != Error::ok ||
      cairo_surface_write_to_png(raw.surface(), (std::string(dir) + "/raw.png").c_str()) !=
          CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "could not write the check pictures to %s\n", dir);
  }
  compare_canvases(s.painter->data(), s.painter->stride(),
                   cairo_image_surface_get_data(raw.surface()),
                   cairo_image_surface_get_stride(raw.surface()));
}

// The floor of BM_FullFrame: the warm frame with plain library calls.
void BM_RawCairoFullFrame(benchmark::State& state) {
  write_check_pngs();
  plain_cairo::Frame raw(cover_path(), lantern_path());
  raw.prepare();
  raw.draw();
  Clock::time_point start = Clock::now();
  for (auto _ : state) {
    raw.draw();
    benchmark::ClobberMemory();
  }
  full_floor.per_frame.push_back(seconds_since(start) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RawCairoFullFrame)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// Everything drawn again (the screens rebuild wholesale on every change).
void BM_FullFrame(benchmark::State& state) {
  Screen s;
  Clock::time_point start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(s.viewport.draw(true));
  report_ratio(state, full_floor, seconds_since(start));
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// A label's text changes: one new text layout, then the whole canvas.
void BM_FrameAfterTextChange(benchmark::State& state) {
  Screen s;
  int n = 0;
  for (auto _ : state) {
    s.labels[7]->set_text("Crowns " + std::to_string(n++ % 1000));
    benchmark::DoNotOptimize(s.viewport.draw());
  }
}
BENCHMARK(BM_FrameAfterTextChange)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// A frame of the tree (input pump with hover, process) where nothing changed: no drawing.
void BM_UnchangedFrame(benchmark::State& state) {
  Screen s;
  for (auto _ : state) {
    s.h.step();
    benchmark::DoNotOptimize(s.viewport.draw());
  }
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly();

// The floor of BM_ColdFrame: pictures read, parsed and rasterised, texts laid out, then drawn.
void BM_RawCairoColdFrame(benchmark::State& state) {
  double timed = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto raw = std::make_unique<plain_cairo::Frame>(cover_path(), lantern_path());
    state.ResumeTiming();
    Clock::time_point start = Clock::now();
    raw->prepare();
    raw->draw();
    timed += seconds_since(start);
    state.PauseTiming();
    raw.reset();
    state.ResumeTiming();
  }
  cold_floor.per_frame.push_back(timed / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_RawCairoColdFrame)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// The first frame with empty caches: every picture rasterised, every text laid out.
void BM_ColdFrame(benchmark::State& state) {
  double timed = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Screen>(false);
    state.ResumeTiming();
    Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(s->viewport.draw(true));
    timed += seconds_since(start);
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  report_ratio(state, cold_floor, timed);
}
BENCHMARK(BM_ColdFrame)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace
