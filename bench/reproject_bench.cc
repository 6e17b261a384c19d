// Reprojection of every vertex of a real world map (naturalearth_lowres.shp) from geographic
// degrees to Mercator and to a conic system: shape by shape through `SpatialReference`,
// beside PROJ's own `proj_trans_generic` on the same per-shape coordinate arrays with an
// operation made once. Both restore their input outside the timed region, so the gap is
// what `TransformShape` adds: the reference comparison, the per-thread operation lookup,
// the copies into and out of its working arrays, the failure scan and the extent update.
#include <benchmark/benchmark.h>
#include <proj.h>
#include <shapefil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "core/shape.h"
#include "core/shape_buffer.h"
#include "geodata/spatial_reference.h"

namespace {

using Pexlor::GeoDatabase::SpatialReference;
using Pexlor::GeoDatabase::SpatialReferenceCache;
using sunvex::shp_t;
using sunvex::str_t;

constexpr char16_t kMercator[] = u"+proj=merc +ellps=WGS84 +datum=WGS84 +no_defs";
constexpr char16_t kConic[] =
    u"+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs";

// The polygons of the world map as shapes, read with shapelib.
const std::vector<shp_t>& world() {
  static const std::vector<shp_t> shapes = [] {
    const std::string path = bench_shapefile("naturalearth_lowres");
    SHPHandle h = SHPOpen(path.c_str(), "rb");
    if (h == nullptr) throw std::runtime_error("the shapefile does not open: " + path);
    int count = 0;
    SHPGetInfo(h, &count, nullptr, nullptr, nullptr);
    std::vector<shp_t> out;
    for (int i = 0; i < count; ++i) {
      SHPObject* o = SHPReadObject(h, i);
      if (o == nullptr) continue;
      shp_t s;
      if (o->nVertices > 0 && s.create(5, o->nVertices, o->nParts, 0)) {
        const auto offset = s.parts() - s.data();
        uint8_t* bytes = s.writable_data();
        for (int k = 0; k < o->nParts; ++k) sunvex::store_le_i32(bytes + offset + 4 * k, o->panPartStart[k]);
        s.refresh();
        std::vector<double> xy(2 * static_cast<size_t>(o->nVertices));
        for (int v = 0; v < o->nVertices; ++v) xy[2 * v] = o->padfX[v], xy[2 * v + 1] = o->padfY[v];
        s.set_points(xy.data());
        s.refresh();
        s.update_extent();
        out.push_back(s);
      }
      SHPDestroyObject(o);
    }
    SHPClose(h);
    return out;
  }();
  return shapes;
}

int64_t vertex_count() {
  int64_t n = 0;
  for (const shp_t& s : world()) n += s.num_points();
  return n;
}

void BM_SpatialReference(benchmark::State& state, const char16_t* definition) {
  if (bench_setup(state, world) == nullptr) return;
  SpatialReference* source = SpatialReferenceCache::Instance().DefaultGeographic();
  SpatialReference* target = SpatialReferenceCache::Instance().Get(str_t(definition));
  // Private copies of the shapes, and their points in plain arrays to restore them from.
  std::vector<shp_t> work(world().size());
  std::vector<std::vector<double>> original;
  for (size_t i = 0; i < work.size(); ++i) {
    work[i].assign_bytes(world()[i].data(), world()[i].size());
    original.emplace_back(2 * static_cast<size_t>(work[i].num_points()));
    std::memcpy(original.back().data(), work[i].points(), 8 * original.back().size());
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < work.size(); ++i) work[i].set_points(original[i].data());
    state.ResumeTiming();
    for (shp_t& s : work) benchmark::DoNotOptimize(SpatialReference::TransformShape(target, source, s));
  }
  state.SetItemsProcessed(state.iterations() * vertex_count());
}

void BM_ProjTransGeneric(benchmark::State& state, const char16_t* definition) {
  if (bench_setup(state, world) == nullptr) return;
  PJ_CONTEXT* context = proj_context_create();
  proj_log_level(context, PJ_LOG_NONE);
  const std::string source = "+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs +type=crs";
  const std::string target = str_t(definition).narrow() + std::string(" +type=crs");
  PJ* op = proj_create_crs_to_crs(context, source.c_str(), target.c_str(), nullptr);
  std::vector<std::vector<double>> original, work;
  for (const shp_t& s : world()) {
    std::vector<double> xy(2 * static_cast<size_t>(s.num_points()));
    std::memcpy(xy.data(), s.points(), 16 * xy.size() / 2);
    original.push_back(xy);
  }
  work = original;
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < work.size(); ++i) std::memcpy(work[i].data(), original[i].data(), 8 * work[i].size());
    state.ResumeTiming();
    for (std::vector<double>& xy : work) {
      const size_t n = xy.size() / 2;
      benchmark::DoNotOptimize(proj_trans_generic(op, PJ_FWD, xy.data(), 16, n, xy.data() + 1, 16, n, nullptr, 0,
                                                  0, nullptr, 0, 0));
    }
  }
  state.SetItemsProcessed(state.iterations() * vertex_count());
  proj_destroy(op);
  proj_context_destroy(context);
}

BENCHMARK_CAPTURE(BM_SpatialReference, mercator, kMercator)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjTransGeneric, mercator, kMercator)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SpatialReference, conic, kConic)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjTransGeneric, conic, kConic)->Unit(benchmark::kMicrosecond);

}  // namespace
