// The legend panel on the headless back end (no window system, no peer: nothing else builds
// this legend): `SetMap` on the map tests' world fixture and on the same with its "Land"
// group repeated 50 times (50 more feature layers with three class rows each), icons drawn
// from the symbols; and one frame of the expand animation onto a window-sized canvas (a
// GDI canvas over a memory surface, as the owning window paints), the 20 ms pauses between
// frames left out.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/picture_helpers.h"
#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"
#include "map/map_object.h"
#include "map/xml_project.h"
#include "platform/surface.h"
#include "tests/map/world_fixture.h"
#include "ui/toolkit/legend_panel.h"

namespace {

using sunvex::str_t;

constexpr int kWidth = 240, kHeight = 600;

using World = world_test::WorldWorkspace;

std::string project_text(int repeat) { return world_test::fixture_text_with_land(repeat); }

Bitmap grey_picture(int32_t w, int32_t h, uint8_t grey) {
  Bitmap b;
  sunvex::alloc_raster(&b, w, h, kBitmap32);
  for (size_t i = 0; i < b.Stride() * static_cast<size_t>(h); i += 4) {
    b.pixels[i] = b.pixels[i + 1] = b.pixels[i + 2] = grey;
    b.pixels[i + 3] = 255;
  }
  return b;
}

struct Scene {
  explicit Scene(int repeat)
      : store(kWidth, kHeight, platform::PixelLayout::Rgb32()),
        dc(store),
        window(std::make_unique<GdiCanvas>(dc)),
        display(RectF{0, 0, 800, 600}, 11, 96, 1e7) {
    const std::string text = project_text(repeat);
    read_xml_project({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, &world.workspace, 1, maps);
    sheet.SizeAt(u"BaseSize") = 5;
    sheet.SizeAt(u"ScrollBarSize") = 9;
    sheet.BrushAt(u"BrushBase").style = kBrushGradientV;
    sheet.BrushAt(u"BrushBase").colour2 = make_colour(0xe4, 0xf0, 0xfa);
    Font& font = sheet.FontAt(u"FontText");
    font.face = str_t(u"DejaVu Sans");
    font.size = 12;
    sheet.PictureAt(u"toc_checkbox") = grey_picture(13, 13, 0);
    sheet.PictureAt(u"toc_checkbox_empty") = grey_picture(13, 13, 255);
    panel = std::make_unique<Pexlor::UI::LegendPanel>(PointF{0, 0}, sheet, window.get(),
                                                       PointF{kWidth + 1.0f, kHeight + 1.0f});
    panel->set_auto_size(0, 0);
  }
  MapObject* map() { return maps.empty() ? nullptr : maps[0].get(); }

  World world;
  std::vector<std::unique_ptr<MapObject>> maps;
  Pexlor::UI::StyleSheet sheet;
  platform::MemorySurface store;
  SoftDeviceContext dc;
  std::unique_ptr<Canvas> window;
  DisplayTransform display;
  std::unique_ptr<Pexlor::UI::LegendPanel> panel;
};

void BM_LegendSetMap(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  if (scene.map() == nullptr) {
    state.SkipWithError("tests/map/data/world_project.xml is missing or did not load");
    return;
  }
  int64_t rows = 0;
  for (auto _ : state) {
    scene.panel->SetMap(scene.map(), &scene.display);
    rows = 0;
    for (LegendTreeIterator it(scene.panel->tree()->root(), true); it.current() != nullptr; it.Next()) ++rows;
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetLabel(std::to_string(rows) + " rows; items are rows");
}
BENCHMARK(BM_LegendSetMap)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);

// One frame of expanding the first group (Land, or the first of its 50 copies), repainted
// whole onto the window canvas; the toggle itself is re-armed outside the timing.
void BM_LegendExpandFrame(benchmark::State& state) {
  Scene scene(static_cast<int>(state.range(0)));
  if (scene.map() == nullptr) {
    state.SkipWithError("tests/map/data/world_project.xml is missing or did not load");
    return;
  }
  scene.panel->SetMap(scene.map(), &scene.display);
  scene.panel->Redraw();
  Pexlor::UI::TreeList* tree = scene.panel->tree();
  LegendNode* group = nullptr;
  for (LegendTreeIterator it(tree->root(), false); it.current() != nullptr; it.Next())
    if (it.current()->ChildCount() > 0 && it.current()->caption.narrow() == std::string("Land")) group = it.current();
  if (group == nullptr) {
    state.SkipWithError("no group row");
    return;
  }
  const auto arm = [&] {
    if (group->expanded) tree->ToggleExpansion(group);  // collapsed again, without its frames
    tree->ToggleExpansion(group);
    scene.panel->StartAnimation();
  };
  arm();
  for (auto _ : state) {
    if (!scene.panel->PaintAnimationFrame(scene.window.get())) {
      state.PauseTiming();
      arm();
      state.ResumeTiming();
      scene.panel->PaintAnimationFrame(scene.window.get());
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames of 240 x 600");
}
BENCHMARK(BM_LegendExpandFrame)->Arg(1)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
