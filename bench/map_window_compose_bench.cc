// One frame of the map window's composition at 1920 x 1080: the view's front image copied
// into the back buffer, the element canvas blended over it (the whole window: the union of
// the elements at its largest), and the back buffer presented into the window's back store
// - beside pixman compositing the same surfaces (SRC, OVER on a8r8g8b8, SRC), in one run.
// The element canvas is drawn as the window draws it, through the canvas (cleared, then
// translucent panels along the top and the right), so it knows which part it holds.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "draw/agg_canvas.h"
#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"
#include "platform/surface.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;

// Fills a 32-bit surface with map-like colours.
void fill(platform::MemorySurface& s, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < s.height(); ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(s.display_row(y));
    for (int x = 0; x < s.width(); ++x) row[x] = 0xFF000000u | (rng() & 0x00FFFFFFu);
  }
}

// The element canvas as the window keeps it: clear, with translucent panels of 2-pixel
// cells in random colours where `fill` puts its band.
void paint_elements(Dib32Canvas& c, uint32_t seed) {
  track_written_area(&c);
  c.Clear(0x00FFFFFFu, nullptr);
  std::mt19937 rng(seed);
  for (int y = 0; y < kH; y += 2)
    for (int x = 0; x < kW; x += 2)
      if (y < 60 || x >= kW - 220) {
        const RectF cell{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + 2),
                         static_cast<float>(y + 2)};
        c.Clear(0xDC000000u | (rng() & 0x00FFFFFFu), &cell);
      }
}

struct Surfaces {
  Dib32Canvas front{kW, kH, true};
  Dib32Canvas elements{kW, kH, true};
  Dib32Canvas back{kW, kH, true};
  platform::MemorySurface store{kW, kH, platform::PixelLayout::Rgb32()};
  Surfaces() {
    fill(front.surface(), 1);
    paint_elements(elements, 2);
  }
};

void BM_ComposeFrame(benchmark::State& state) {
  Surfaces s;
  const RectF all{0, 0, kW, kH};
  SoftDeviceContext dc(s.store);
  GdiCanvas window(dc);
  for (auto _ : state) {
    s.back.DrawCanvas(&s.front, PointF{0, 0}, all, false);
    s.back.DrawCanvas(&s.elements, PointF{0, 0}, all, true);
    window.BeginDraw();
    window.DrawCanvas(&s.back, PointF{0, 0}, all, false);
    window.EndDraw();
    benchmark::DoNotOptimize(s.store.bits());
  }
}
BENCHMARK(BM_ComposeFrame)->Unit(benchmark::kMillisecond);

// pixman over the same pixels: the surfaces' bits as a8r8g8b8 images (premultiplied in
// pixman's terms; the element band is made premultiplied so that OVER means the same).
void BM_ComposeFramePixman(benchmark::State& state) {
  Surfaces s;
  platform::MemorySurface& elements = s.elements.surface();
  for (int y = 0; y < kH; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(elements.display_row(y));
    for (int x = 0; x < kW; ++x) {
      const uint32_t a = row[x] >> 24;
      const uint32_t r = ((row[x] >> 16) & 0xFF) * a / 255, g = ((row[x] >> 8) & 0xFF) * a / 255,
                     b = (row[x] & 0xFF) * a / 255;
      row[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  auto image = [](platform::MemorySurface& m, pixman_format_code_t format) {
    return pixman_image_create_bits(format, m.width(), m.height(), reinterpret_cast<uint32_t*>(m.bits()),
                                    static_cast<int>(m.stride()));
  };
  pixman_image_t* front = image(s.front.surface(), PIXMAN_x8r8g8b8);
  pixman_image_t* over = image(elements, PIXMAN_a8r8g8b8);
  pixman_image_t* back = image(s.back.surface(), PIXMAN_x8r8g8b8);
  pixman_image_t* store = image(s.store, PIXMAN_x8r8g8b8);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, front, nullptr, back, 0, 0, 0, 0, 0, 0, kW, kH);
    pixman_image_composite32(PIXMAN_OP_OVER, over, nullptr, back, 0, 0, 0, 0, 0, 0, kW, kH);
    pixman_image_composite32(PIXMAN_OP_SRC, back, nullptr, store, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(s.store.bits());
  }
  for (pixman_image_t* i : {front, over, back, store}) pixman_image_unref(i);
}
BENCHMARK(BM_ComposeFramePixman)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The three steps of a frame alone (where the time goes).
void BM_ComposeCopyFront(benchmark::State& state) {
  Surfaces s;
  const RectF all{0, 0, kW, kH};
  for (auto _ : state) s.back.DrawCanvas(&s.front, PointF{0, 0}, all, false);
}
BENCHMARK(BM_ComposeCopyFront)->Unit(benchmark::kMillisecond);

void BM_ComposeBlendElements(benchmark::State& state) {
  Surfaces s;
  const RectF all{0, 0, kW, kH};
  for (auto _ : state) s.back.DrawCanvas(&s.elements, PointF{0, 0}, all, true);
}
BENCHMARK(BM_ComposeBlendElements)->Unit(benchmark::kMillisecond);

void BM_ComposePresent(benchmark::State& state) {
  Surfaces s;
  const RectF all{0, 0, kW, kH};
  SoftDeviceContext dc(s.store);
  GdiCanvas window(dc);
  for (auto _ : state) {
    window.BeginDraw();
    window.DrawCanvas(&s.back, PointF{0, 0}, all, false);
    window.EndDraw();
  }
}
BENCHMARK(BM_ComposePresent)->Unit(benchmark::kMillisecond);

}  // namespace
