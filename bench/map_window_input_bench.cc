// The map window's input frames at 1920 x 1080 on the headless back end, over the North
// Carolina counties: one pointer move of a pan (the tile grid scrolled, the window painted),
// one zoom preview frame (the snapshot's part stretched onto the preview canvas, the
// elements over it, the frame shown; the wheel's factors 0.8 and 1.25 in turn) and one
// north-arrow rotation step (the whole view turned through `DrawBitmapTransformed`, the
// elements and the rotation picture over it, the frame shown) - beside pixman doing the
// same translated, bilinear-scaled and rotated composites of a 1920 x 1080 picture, in one
// run.
#include <benchmark/benchmark.h>
#include <pixman.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <string>

#include "bench/bench_setup.h"
#include "platform/headless_window.h"
#include "platform/settings_store.h"
#include "platform/text_convert.h"
#include "tools/mapbuild/map_document_writer.h"
#include "tools/mapbuild/shapefile_database.h"
#include "ui/mapwindow/hold_zoom_rate_source.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/mapwindow/stretch_view_image.h"
#include "draw/agg_canvas.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/skin.h"

namespace {

using namespace Pexlor::UI;

constexpr int kW = 1920;
constexpr int kH = 1080;

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The counties' map document (the window tests' project), made once in a temporary folder.
const std::string& nc_map_document() {
  struct Folder {
    std::unique_ptr<BenchFolder> folder;
    std::string dir, path;
  };
  static Folder f;
  if (!f.path.empty()) return f.path;
  const std::string shapefile = bench_shapefile("nc");
  if (f.folder == nullptr) f.folder = std::make_unique<BenchFolder>("trelmoss-input-bench-");
  f.dir = f.folder->path();
  const std::vector<uint8_t> project = read_all(std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/nc_window.xml");
  mapbuild::shapefile_database_options_t options;
  options.overwrite = true;
  options.extend = [&project](mapbuild::database_spec_t& spec) { mapbuild::add_project_entry(spec, u"Map", project); };
  mapbuild::build_shapefile_database(f.dir + "/nc.db", {shapefile}, options);
  mapbuild::map_document_spec_t doc;
  doc.program.resize(4096);
  std::mt19937 rng(11);
  for (auto& b : doc.program) b = static_cast<uint8_t>(rng());
  doc.database = read_all(f.dir + "/nc.db");
  const mapbuild::map_document_t made = mapbuild::assemble_map_document(doc);
  f.path = f.dir + "/nc.map";
  std::ofstream(f.path, std::ios::binary).write(reinterpret_cast<const char*>(made.bytes.data()),
                                                static_cast<std::streamsize>(made.bytes.size()));
  return f.path;
}

// An overlay element as large as the real panels: a translucent box with a frame.
class PanelStandIn : public PrintableElement {
 public:
  explicit PanelStandIn(RectF rect) : rect_(rect) {}
  RectF GetRect() override { return rect_; }
  void Erase(DrawContext* dc) override { dc->canvas->Clear(kTransparentWhite, &rect_); }
  void Paint(DrawContext* dc, uint32_t) override {
    Pen pen;
    pen.colour = 0xFF404040u;
    Brush fill;
    fill.colour = 0xDCF0F0F0u;
    dc->canvas->DrawRect(&pen, &fill, rect_);
  }

 private:
  RectF rect_;
};

// The slide bar's rate, changed by the benchmark between frames.
class RateStandIn : public PrintableElement, public HoldZoomRateSource {
 public:
  void* QueryType(int32_t id) override { return id == 7006 ? this : PrintableElement::QueryType(id); }
  double HoldZoomRate() const override { return rate; }
  double rate = 0;
};

// The window with the counties open and rendered.
struct Window : platform::WindowHandler {
  platform::HeadlessWindowSystem system;
  platform::SettingsStore settings;
  std::unique_ptr<MapWnd> wnd;
  platform::WindowId id = 0;
  RateStandIn* rate = nullptr;

  Window() {
    platform::set_screen_dpi_query([] { return 96; });
    platform::set_user_settings(&settings);
    load_skin("/nonexistent/trelmoss/skin.xml");
    reset_app_settings();
    wnd = std::make_unique<MapWnd>();
    platform::WindowOptions o;
    o.flags = platform::kWindowDoubleClicks;
    o.rect = {0, 0, kW, kH};
    id = system.create_window(o, wnd.get());
    system.show(id, true);
    system.set_focus(id);
    system.pump();
    wnd->SetDocumentPath(sunvex::str_t(platform::utf8_to_utf16(nc_map_document())));
    if (!wnd->OpenDocument(sunvex::str_t(u""))) return;
    for (const RectF& r : {RectF{10, 50, 58, 250}, RectF{0, 0, kW, 40}, RectF{kW - 370, kH - 280, kW - 10, kH - 10}})
      wnd->AddElement(std::make_unique<PanelStandIn>(r));
    auto bar = std::make_unique<RateStandIn>();
    bar->name = sunvex::str_t(u"SLIDEBAR");
    rate = bar.get();
    wnd->AddElement(std::move(bar));
    Settle();
  }
  ~Window() override {
    wnd.reset();
    platform::set_user_settings(nullptr);
    platform::set_screen_dpi_query(nullptr);
  }
  bool on_event(platform::WindowSystem& s, platform::WindowId w, platform::WindowEvent& e) override {
    return wnd->on_event(s, w, e);
  }
  bool open() const { return wnd->GetMap() != nullptr; }
  // Waits (at most 60 s) until a pass finished and the render threads are idle.
  void Settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    system.pump();
    while (std::chrono::steady_clock::now() < end &&
           (wnd->render_finished_count() == 0 || wnd->view().busy() || wnd->view().scheduler().redraw_pending()))
      system.wait_for_post(20);
    system.pump();
  }
};

void BM_PanMove(benchmark::State& state) {
  if (bench_setup(state, nc_map_document) == nullptr) return;
  Window w;
  if (!w.open()) return state.SkipWithError("the counties' document did not open");
  intptr_t result = 0;
  const PointF press{kW / 2, kH / 2};
  w.wnd->ProcessWindowMessage(kWmLButtonDown, platform::kKeyLeftButton, pack_point(kW / 2, kH / 2), result);
  int step = 0;
  for (auto _ : state) {
    // Back and forth by 60 px, so that the view stays over the map.
    const int32_t x = static_cast<int32_t>(press.x) + ((step++ & 1) ? 0 : 60);
    w.wnd->ProcessWindowMessage(kWmMouseMove, platform::kKeyLeftButton, pack_point(x, kH / 2), result);
    w.system.update(w.id);
  }
  w.wnd->ProcessWindowMessage(kWmLButtonUp, 0, pack_point(kW / 2, kH / 2), result);
}
BENCHMARK(BM_PanMove)->Unit(benchmark::kMillisecond);

void BM_ZoomPreviewFrame(benchmark::State& state) {
  if (bench_setup(state, nc_map_document) == nullptr) return;
  Window w;
  if (!w.open()) return state.SkipWithError("the counties' document did not open");
  w.rate->rate = 0;
  w.wnd->BeginHoldZoom();
  int step = 0;
  for (auto _ : state) {
    // A wheel notch in (x 0.8), then back out (x 1.25): the part stays enlarged.
    w.rate->rate = (step++ & 1) ? 2.5 : -2.0;
    w.wnd->OnHoldZoomTimer(nullptr);
  }
  w.wnd->EndHoldZoom();
}
BENCHMARK(BM_ZoomPreviewFrame)->Unit(benchmark::kMillisecond);

// The preview frame's stretch alone: the middle 0.8 of a window-sized picture enlarged
// onto another.
void BM_StretchViewImage(benchmark::State& state) {
  std::unique_ptr<Canvas> from(create_canvas(false, kW, kH, false));
  std::unique_ptr<Canvas> to(create_canvas(false, kW, kH, false));
  std::mt19937 rng(3);
  for (int y = 0; y < kH; y += 8)
    for (int x = 0; x < kW; x += 8) {
      const RectF cell{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + 8),
                       static_cast<float>(y + 8)};
      from->Clear(0xFF000000u | (rng() & 0xFFFFFFu), &cell);
    }
  const RectF d{0, 0, kW, kH}, r{kW * 0.1f, kH * 0.1f, kW * 0.9f, kH * 0.9f};
  for (auto _ : state) {
    stretch_view_image(false, d, r, from.get(), to.get());
    benchmark::DoNotOptimize(to->GetBitmap()->pixels);
  }
}
BENCHMARK(BM_StretchViewImage)->Unit(benchmark::kMillisecond);

void BM_RotationStep(benchmark::State& state) {
  if (bench_setup(state, nc_map_document) == nullptr) return;
  Window w;
  if (!w.open()) return state.SkipWithError("the counties' document did not open");
  w.wnd->OnNorthArrowPress();
  double angle = 0;
  for (auto _ : state) {
    angle = std::fmod(angle + 7, 360);
    w.wnd->OnNorthArrowRotate(angle);
  }
  w.wnd->OnNorthArrowRelease(angle);
}
BENCHMARK(BM_RotationStep)->Unit(benchmark::kMillisecond);

// --- pixman on a picture of the same size ---

struct PixmanPictures {
  std::vector<uint32_t> source, target;
  pixman_image_t* src = nullptr;
  pixman_image_t* dst = nullptr;
  PixmanPictures() : source(static_cast<size_t>(kW) * kH), target(static_cast<size_t>(kW) * kH) {
    std::mt19937 rng(3);
    for (uint32_t& p : source) p = 0xFF000000u | (rng() & 0xFFFFFFu);
    src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, source.data(), kW * 4);
    dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, target.data(), kW * 4);
  }
  ~PixmanPictures() {
    pixman_image_unref(src);
    pixman_image_unref(dst);
  }
};

// A pan step: the picture copied 60 px across.
void BM_PixmanTranslated(benchmark::State& state) {
  PixmanPictures p;
  int step = 0;
  for (auto _ : state) {
    const int dx = (step++ & 1) ? 0 : 60;
    pixman_image_composite32(PIXMAN_OP_SRC, p.src, nullptr, p.dst, 0, 0, 0, 0, dx, 0, kW - dx, kH);
    benchmark::DoNotOptimize(p.target.data());
  }
}
BENCHMARK(BM_PixmanTranslated)->Unit(benchmark::kMillisecond);

// A zoom preview: the middle part of the picture enlarged 1.25 times, bilinear.
void BM_PixmanScaledBilinear(benchmark::State& state) {
  PixmanPictures p;
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  pixman_transform_scale(&t, nullptr, pixman_double_to_fixed(1.25), pixman_double_to_fixed(1.25));
  pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(kW * 0.1), pixman_double_to_fixed(kH * 0.1));
  pixman_image_set_transform(p.src, &t);
  pixman_image_set_filter(p.src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, p.src, nullptr, p.dst, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(p.target.data());
  }
}
BENCHMARK(BM_PixmanScaledBilinear)->Unit(benchmark::kMillisecond);

// A rotation step: the picture turned about its centre, bilinear.
void BM_PixmanRotated(benchmark::State& state) {
  PixmanPictures p;
  pixman_image_set_filter(p.src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  double angle = 0;
  for (auto _ : state) {
    angle = std::fmod(angle + 7, 360);
    const double r = angle * std::numbers::pi / 180;
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(-kW / 2.0), pixman_double_to_fixed(-kH / 2.0));
    pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(r)), pixman_double_to_fixed(std::sin(r)));
    pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(kW / 2.0), pixman_double_to_fixed(kH / 2.0));
    pixman_image_set_transform(p.src, &t);
    pixman_image_composite32(PIXMAN_OP_OVER, p.src, nullptr, p.dst, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(p.target.data());
  }
}
BENCHMARK(BM_PixmanRotated)->Unit(benchmark::kMillisecond);

}  // namespace
