// A click on the demo map (Natural Earth countries and cities, made by scripts/make-demo with
// the built tools) to its callout painted, at 1920 x 1080 on the headless back end: the
// identify query, the blink (its pauses pass on the back end's clock, not the wall clock),
// the callout with the country's feature card built by the script host and laid out, and the
// paint of the window. Each iteration clicks one of two countries in turn, so that the
// identify cache never answers. No peer: the card's own comparison is `feature_card_bench`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_setup.h"
#include "draw/display_transform.h"
#include "platform/headless_window.h"
#include "platform/text_convert.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/toolkit/skin.h"

namespace {

struct Fixture {
  BenchFolder folder{"trelmoss-identify-bench-"};  // first: removed also when the constructor throws
  Fixture() : dir(folder.path()) {
    bench_make_demo(MKDB_PATH, folder);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
    wnd = std::make_unique<Pexlor::UI::MapWnd>();
    platform::WindowOptions o;
    o.rect = {0, 0, 1920, 1080};
    window = system.create_window(o, wnd.get());
    system.show(window, true);
    wnd->SetDocumentPath(sunvex::str_t(platform::utf8_to_utf16(dir + "/demo.map")));
    if (!wnd->OpenDocument(sunvex::str_t(u""))) throw std::runtime_error("the demo document did not open");
    system.pump();
  }
  ~Fixture() {
    wnd.reset();
  }
  PointF Device(double lon, double lat) {
    const double xy[2] = {lon, lat};
    PointF p;
    wnd->GetDisplayTransform()->MapToDevice(xy, 1, &p);
    return p;
  }

  std::string dir;
  platform::HeadlessWindowSystem system;
  std::unique_ptr<Pexlor::UI::MapWnd> wnd;
  platform::WindowId window = 0;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ClickToCallout(benchmark::State& state) {
  Fixture* f_setup = bench_setup(state, [&]() -> Fixture& { return fixture(); });
  if (f_setup == nullptr) return;
  Fixture& f = *f_setup;
  // Brazil and Kazakhstan: large countries, far from the window's buttons.
  const PointF points[2] = {f.Device(-52.0, -10.0), f.Device(68.0, 48.0)};
  int64_t shown = 0;
  int k = 0;
  for (auto _ : state) {
    const PointF p = points[k++ % 2];
    intptr_t result = 0;
    const intptr_t at = Pexlor::UI::pack_point(static_cast<int32_t>(p.x), static_cast<int32_t>(p.y));
    f.wnd->ProcessWindowMessage(Pexlor::UI::kWmLButtonDown, 1, at, result);
    f.wnd->ProcessWindowMessage(Pexlor::UI::kWmLButtonUp, 0, at, result);
    f.system.pump();
    shown += f.wnd->CountCallouts();
  }
  state.counters["callouts/iter"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ClickToCallout)->Unit(benchmark::kMillisecond);

}  // namespace
