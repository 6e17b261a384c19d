// One 25 ms animation tick of the map window's overlay elements at 1920 x 1080 while the
// upper panel's close button crossfades: the panel's tick, then the repaint of what changed
// (erase, paint, the element canvas blended over the back buffer across the strip) - beside
// pixman blending the same strip (OVER on a8r8g8b8), the least such a frame must do, and
// beside the whole tick through the window (timer, tick, paint of the window), in one run.
// The map window is the real one on the headless window layer, before a map is open.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/headless_window.h"
#include "platform/surface.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/skin.h"

namespace {

using namespace Pexlor::UI;

constexpr int32_t kW = 1920;
constexpr int32_t kH = 1080;

// The map window in a 1920 x 1080 window with the pointer over the close button.
struct FadingPanel {
  platform::HeadlessWindowSystem system;
  std::unique_ptr<MapWnd> wnd;
  UpperPanelElement* panel = nullptr;
  PointF over{}, away{};
  bool hovering = false;

  FadingPanel() {
    platform::set_screen_dpi_query([] { return 96; });
    load_skin("/nonexistent/trelmoss/skin.xml");
    reset_app_settings();
    wnd = std::make_unique<MapWnd>();
    platform::WindowOptions o;
    o.rect = {0, 0, kW, kH};
    const platform::WindowId w = system.create_window(o, wnd.get());
    system.show(w, true);
    system.pump();
    panel = query_type<UpperPanelElement>(wnd->FindElement(sunvex::str_t(u"UPPERPANEL")),
                                          element_ids::kUpperPanelElement);
    const UpperPanelButton* cross = panel->FindButton(sunvex::str_t(u"CROSS_BUTTON"));
    over = PointF{(cross->rect.x0 + cross->rect.x1) / 2, (cross->rect.y0 + cross->rect.y1) / 2};
    away = PointF{kW / 2.0f, kH / 2.0f};
    Fade();
  }
  ~FadingPanel() {
    wnd.reset();
    platform::set_screen_dpi_query(nullptr);
  }
  // Starts a fade: onto the button, or off it again (which draws both looks).
  void Fade() {
    panel->OnMouseMove(hovering ? &away : &over, 0, false, false);
    hovering = !hovering;
  }
  // A fade lasts 600 ms: a new one starts before the last tick of the old.
  void KeepFading(int* ticks) {
    if (++*ticks == 20) {
      *ticks = 0;
      Fade();
    }
  }
};

void BM_ElementTickWithFadingButton(benchmark::State& state) {
  FadingPanel f;
  const RectF strip = f.panel->GetRect();
  int ticks = 0;
  for (auto _ : state) {
    f.system.clock().advance(25);
    f.panel->OnTick();
    f.wnd->RedrawElements(f.wnd->back_buffer(), false, strip, false);
    f.KeepFading(&ticks);
  }
  benchmark::DoNotOptimize(f.wnd->back_buffer());
}
BENCHMARK(BM_ElementTickWithFadingButton)->Unit(benchmark::kMicrosecond);

// The whole tick through the window: the 25 ms timer, the panel's tick and invalidation,
// and the paint of the invalid part (before a map the background is filled again too).
void BM_WindowTickWithFadingButton(benchmark::State& state) {
  FadingPanel f;
  int ticks = 0;
  for (auto _ : state) {
    f.system.advance(25);
    f.KeepFading(&ticks);
  }
}
BENCHMARK(BM_WindowTickWithFadingButton)->Unit(benchmark::kMicrosecond);

// pixman blending a translucent 1920 x 28 strip over an opaque one.
void BM_StripBlendPixman(benchmark::State& state) {
  constexpr int kStrip = 28;
  std::vector<uint32_t> over(static_cast<size_t>(kW) * kStrip), back(static_cast<size_t>(kW) * kStrip);
  for (size_t i = 0; i < over.size(); ++i) {
    const uint32_t a = 0x32 + static_cast<uint32_t>(i / kW) * 7;
    over[i] = a << 24 | (a * 0xF0 / 255) << 16 | (a * 0xF0 / 255) << 8 | (a * 0xF0 / 255);
    back[i] = 0xFF87CEFAu;
  }
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kStrip, over.data(), kW * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kStrip, back.data(), kW * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kStrip);
    benchmark::DoNotOptimize(back.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
}
BENCHMARK(BM_StripBlendPixman)->Unit(benchmark::kMicrosecond);

}  // namespace
