// Every vertex of a real world map (naturalearth_lowres.shp, read with shapelib) turned into
// device points for a 900 x 600 view showing the whole world, turned by 30 degrees:
// `DisplayTransform::MapToDevice` untilted and tilted, and `ShapeToDevice` over the same
// polygons as shape buffers, beside AGG's `trans_affine` set to the same matrix and run over
// the same per-shape coordinate arrays into the same float points.
#include <agg_trans_affine.h>
#include <benchmark/benchmark.h>
#include <shapefil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "core/bbox.h"
#include "core/shape.h"
#include "core/shape_buffer.h"
#include "draw/display_transform.h"

namespace {

struct World {
  std::vector<std::vector<double>> xy;  // per shape: x0, y0, x1, y1, ...
  std::vector<sunvex::shp_t> shapes;
  int64_t vertices = 0;
  size_t largest = 0;
};

const World& world() {
  static const World w = [] {
    World out;
    const std::string path = bench_shapefile("naturalearth_lowres");
    SHPHandle h = SHPOpen(path.c_str(), "rb");
    if (h == nullptr) throw std::runtime_error("the shapefile does not open: " + path);
    int count = 0;
    SHPGetInfo(h, &count, nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
      SHPObject* o = SHPReadObject(h, i);
      if (o == nullptr) continue;
      sunvex::shp_t s;
      if (o->nVertices > 0 && o->nParts > 0 && s.create(5, o->nVertices, o->nParts, 0)) {
        const auto offset = s.parts() - s.data();
        uint8_t* bytes = s.writable_data();
        for (int k = 0; k < o->nParts; ++k) sunvex::store_le_i32(bytes + offset + 4 * k, o->panPartStart[k]);
        s.refresh();
        std::vector<double> xy(2 * static_cast<size_t>(o->nVertices));
        for (int v = 0; v < o->nVertices; ++v) xy[2 * v] = o->padfX[v], xy[2 * v + 1] = o->padfY[v];
        s.set_points(xy.data());
        s.refresh();
        out.vertices += o->nVertices;
        out.largest = std::max(out.largest, static_cast<size_t>(o->nVertices));
        out.xy.push_back(std::move(xy));
        out.shapes.push_back(s);
      }
      SHPDestroyObject(o);
    }
    SHPClose(h);
    return out;
  }();
  return w;
}

// Decimal degrees on a 96 DPI device, the world fitted into the view and turned.
DisplayTransform& view(bool tilted) {
  static DisplayTransform t({0, 0, 900, 600}, 11, 96, 1);
  static const bool fitted = [] {
    t.SetRotation(30);
    t.FitExtent(sunvex::finite_bbox(-180, -90, 180, 84));
    return true;
  }();
  (void)fitted;
  t.SetTilted(tilted);
  return t;
}

void BM_MapToDevice(benchmark::State& state) {
  const World* w_setup = bench_setup(state, [&]() -> const World& { return world(); });
  if (w_setup == nullptr) return;
  const World& w = *w_setup;
  DisplayTransform& t = view(state.range(0) != 0);
  std::vector<PointF> out(w.largest);
  for (auto _ : state) {
    for (const std::vector<double>& xy : w.xy) {
      t.MapToDevice(xy.data(), static_cast<int32_t>(xy.size() / 2), out.data());
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * w.vertices);
}
BENCHMARK(BM_MapToDevice)->ArgName("tilted")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ShapeToDevice(benchmark::State& state) {
  const World* w_setup = bench_setup(state, [&]() -> const World& { return world(); });
  if (w_setup == nullptr) return;
  const World& w = *w_setup;
  DisplayTransform& t = view(state.range(0) != 0);
  for (auto _ : state) {
    for (const sunvex::shp_t& s : w.shapes) {
      PointF* points;
      int32_t* counts;
      int32_t parts;
      t.ShapeToDevice(s, &points, &counts, &parts);
      benchmark::DoNotOptimize(points);
      benchmark::ClobberMemory();
      t.ReleaseShapeBuffers();
    }
  }
  state.SetItemsProcessed(state.iterations() * w.vertices);
}
BENCHMARK(BM_ShapeToDevice)->ArgName("tilted")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// AGG's affine transform with the transform's own matrix: translate by minus the map centre,
// the forward matrix, translate to the device centre.
void BM_AggTransAffine(benchmark::State& state) {
  const World* w_setup = bench_setup(state, [&]() -> const World& { return world(); });
  if (w_setup == nullptr) return;
  const World& w = *w_setup;
  const DisplayTransform& t = view(false);
  const agg::trans_affine m = agg::trans_affine_translation(-t.centre[0], -t.centre[1]) *
                              agg::trans_affine(t.forward[0], t.forward[2], t.forward[1], t.forward[3], 0, 0) *
                              agg::trans_affine_translation(t.device_centre[0], t.device_centre[1]);
  std::vector<PointF> out(w.largest);
  for (auto _ : state) {
    for (const std::vector<double>& xy : w.xy) {
      const size_t n = xy.size() / 2;
      for (size_t i = 0; i < n; ++i) {
        double x = xy[2 * i], y = xy[2 * i + 1];
        m.transform(&x, &y);
        out[i] = {static_cast<float>(x), static_cast<float>(y)};
      }
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * w.vertices);
}
BENCHMARK(BM_AggTransAffine)->Unit(benchmark::kMicrosecond);

}  // namespace
