// clip_shape over every polygon of naturalearth_lowres.shp against 1,000 tile rectangles
// (a 40 x 25 grid over the world), beside GEOS's GEOSClipByRect on the same polygons and
// tiles. Counters: polygons clipped per second and output vertices. The "Overlapping" pair
// clips only the polygons whose extent meets the tile, as a draw query does after its
// spatial index lookup; without that filter clip_shape still leads every ring that misses
// the tile around the tile's corners, which GEOS answers with an empty result.
#include <benchmark/benchmark.h>
#include <geos_c.h>
#include <shapefil.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "core/shape.h"
#include "db/query/shape_clip.h"

namespace {

// Both runs fetch the polygons through bench_setup, convert them to their own library's geometry
// before the timed loop, then clip tile by tile, so loading and conversion stay out of the
// figures. The loaded list remains in use during timing: its extents drive the overlap filter by
// index, so each converted list must keep its order and length. Points lie interleaved as x, y in
// xy, while starts counts points, so a start is doubled to index xy.
struct polygon_t {
  std::vector<double> xy;
  std::vector<int32_t> starts;
  double xmin, ymin, xmax, ymax;
};

// The comparisons are closed, so touching counts as meeting: a polygon reaching exactly to x =
// -171 passes for the tiles on both sides of that edge.
bool meets(const polygon_t& p, const qzd::clip_rect_t& r) {
  return p.xmin <= r.xmax && p.xmax >= r.xmin && p.ymin <= r.ymax && p.ymax >= r.ymin;
}

std::vector<polygon_t> load_polygons() {
  const std::string path = bench_shapefile("naturalearth_lowres");
  SHPHandle h = SHPOpen(path.c_str(), "rb");
  if (!h) throw std::runtime_error("the shapefile does not open: " + path);
  int count = 0, type = 0;
  SHPGetInfo(h, &count, &type, nullptr, nullptr);
  std::vector<polygon_t> out;
  for (int i = 0; i < count; ++i) {
    SHPObject* o = SHPReadObject(h, i);
    // Unreadable records are left out, so an index into the result need not be the record number
    // in the file.
    if (!o) continue;
    polygon_t p;
    for (int k = 0; k < o->nVertices; ++k) {
      p.xy.push_back(o->padfX[k]);
      p.xy.push_back(o->padfY[k]);
    }
    for (int k = 0; k < o->nParts; ++k) p.starts.push_back(o->panPartStart[k]);
    // A record without a part table becomes one ring from point 0, so later code can rely on at
    // least one start.
    if (p.starts.empty()) p.starts.push_back(0);
    p.xmin = o->dfXMin, p.ymin = o->dfYMin, p.xmax = o->dfXMax, p.ymax = o->dfYMax;
    out.push_back(std::move(p));
    SHPDestroyObject(o);
  }
  SHPClose(h);
  return out;
}

// Steps of 9 by 7.2 degrees cover 360 by 180, row by row from the south-west; the first tile is
// (-180, -90, -171, -82.8). Neighbours compute their common edge with the same expression, so no
// gap opens between them.
std::vector<qzd::clip_rect_t> tiles() {
  std::vector<qzd::clip_rect_t> t;
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 40; ++col)
      t.push_back({-180 + col * 9.0, -90 + row * 7.2, -180 + (col + 1) * 9.0, -90 + (row + 1) * 7.2});
  return t;
}

sunvex::shp_t to_shape(const polygon_t& p) {
  sunvex::shp_t s;
  s.create(5, static_cast<int32_t>(p.xy.size() / 2), static_cast<int32_t>(p.starts.size()), 0, 0);
  s.set_points(p.xy.data());
  // The part starts go in as 32-bit integers at the offset of parts() within the shape's buffer;
  // refresh follows once points and starts are both in place.
  std::memcpy(s.writable_data() + (s.parts() - s.data()), p.starts.data(), 4 * p.starts.size());
  s.refresh();
  return s;
}

void clip_shape_run(benchmark::State& state, bool overlapping_only) {
  const auto loaded = bench_setup(state, load_polygons);
  if (loaded == nullptr) return;
  const std::vector<polygon_t>& polygons = *loaded;
  std::vector<sunvex::shp_t> shapes;
  for (const polygon_t& p : polygons) shapes.push_back(to_shape(p));
  const auto rects = tiles();
  int64_t vertices = 0, clipped = 0;
  for (auto _ : state) {
    // Restarting the counts each iteration leaves the totals of a single pass.
    vertices = clipped = 0;
    for (const auto& r : rects)
      for (size_t i = 0; i < shapes.size(); ++i) {
        if (overlapping_only && !meets(polygons[i], r)) continue;
        vertices += qzd::clip_shape(shapes[i], r, 0).num_points();
        ++clipped;
      }
  }
  // This counter kind multiplies by the iterations and divides by the time: 1,000 clipped per
  // pass, 2 passes in 0.5 s give 4,000 per second. An accumulated count would be multiplied twice.
  state.counters["polygons/s"] = benchmark::Counter(static_cast<double>(clipped), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["out_vertices"] = static_cast<double>(vertices);
}

void BM_ClipShape(benchmark::State& state) { clip_shape_run(state, false); }
void BM_ClipShapeOverlapping(benchmark::State& state) { clip_shape_run(state, true); }
BENCHMARK(BM_ClipShape)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipShapeOverlapping)->Unit(benchmark::kMillisecond);

void quiet(const char*, ...) {}

void geos_run(benchmark::State& state, bool overlapping_only) {
  GEOSContextHandle_t ctx = GEOS_init_r();
  GEOSContext_setNoticeHandler_r(ctx, quiet);
  GEOSContext_setErrorHandler_r(ctx, quiet);
  std::vector<GEOSGeometry*> geoms;
  const auto loaded = bench_setup(state, load_polygons);
  if (loaded == nullptr) return;
  const std::vector<polygon_t>& polygons = *loaded;
  for (const polygon_t& p : polygons) {
    std::vector<GEOSGeometry*> rings;
    for (size_t k = 0; k < p.starts.size(); ++k) {
      const size_t begin = static_cast<size_t>(p.starts[k]);
      // The last ring ends at the total point count: starts {0, 5} with 9 points give [0, 5) and
      // [5, 9).
      const size_t end = k + 1 < p.starts.size() ? static_cast<size_t>(p.starts[k + 1]) : p.xy.size() / 2;
      GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(end - begin), 2);
      for (size_t i = begin; i < end; ++i) {
        GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(i - begin), p.xy[2 * i], p.xy[2 * i + 1]);
      }
      rings.push_back(GEOSGeom_createLinearRing_r(ctx, seq));
    }
    // Every ring as its own polygon, as the shapefile's parts are drawn.
    std::vector<GEOSGeometry*> polys;
    // Ownership moves upwards, from sequence to ring to polygon to collection, so destroying the
    // collection frees them all.
    for (GEOSGeometry* ring : rings) polys.push_back(GEOSGeom_createPolygon_r(ctx, ring, nullptr, 0));
    geoms.push_back(GEOSGeom_createCollection_r(ctx, GEOS_MULTIPOLYGON, polys.data(), static_cast<unsigned>(polys.size())));
  }
  const auto rects = tiles();
  int64_t vertices = 0, clipped = 0;
  for (auto _ : state) {
    vertices = clipped = 0;
    for (const auto& r : rects) {
      for (size_t i = 0; i < geoms.size(); ++i) {
        if (overlapping_only && !meets(polygons[i], r)) continue;
        // Counted before the call, so a clip that returns null still counts as work but adds no
        // vertices.
        ++clipped;
        GEOSGeometry* c = GEOSClipByRect_r(ctx, geoms[i], r.xmin, r.ymin, r.xmax, r.ymax);
        if (c) {
          vertices += GEOSGetNumCoordinates_r(ctx, c);
          GEOSGeom_destroy_r(ctx, c);
        }
      }
    }
  }
  state.counters["polygons/s"] = benchmark::Counter(static_cast<double>(clipped), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["out_vertices"] = static_cast<double>(vertices);
  // The geometries go before the context, which their destruction still needs.
  for (GEOSGeometry* g : geoms) GEOSGeom_destroy_r(ctx, g);
  GEOS_finish_r(ctx);
}

void BM_GeosClipByRect(benchmark::State& state) { geos_run(state, false); }
void BM_GeosClipByRectOverlapping(benchmark::State& state) { geos_run(state, true); }
BENCHMARK(BM_GeosClipByRect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeosClipByRectOverlapping)->Unit(benchmark::kMillisecond);

}  // namespace
