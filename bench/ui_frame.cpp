// Draw time of a full 1280 x 720 screen: a cover picture, ~30 wrapped labels, ~15 styled
// buttons and a few pictures. Run a Release build; the figures are the median of repetitions.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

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

struct Screen {
  explicit Screen(bool warm = true) : painter(make_cairo_painter()), viewport(h.tree, *painter) {
    Node* root = h.tree.root();
    root->emplace_child<ColorRect>("Fill", Color::hex("#2a1f17"))->set_rect({0, 0, 1280, 720});
    auto* cover = root->emplace_child<Picture>("Cover", cover_path());
    cover->set_rect({0, 0, 1280, 720});
    root->emplace_child<ColorRect>("Shade", Color{0, 0, 0, 0.4})->set_rect({0, 0, 1280, 720});
    std::string lantern = std::string(RAVELMOOR_SOURCE_DIR) + "/tests/fixtures/ui/lantern.svg";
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

// Everything drawn again (the screens rebuild wholesale on every change).
void BM_FullFrame(benchmark::State& state) {
  Screen s;
  for (auto _ : state) benchmark::DoNotOptimize(s.viewport.draw(true));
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

// The first frame with empty caches: every picture rasterised, every text laid out.
void BM_ColdFrame(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Screen>(false);
    state.ResumeTiming();
    benchmark::DoNotOptimize(s->viewport.draw(true));
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ColdFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
