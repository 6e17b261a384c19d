// Extents of shape buffers: the per-feature work of rendering and index building.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/shape_buffer.h"

namespace {

using namespace sunvex;

// A polyline of n points on a wavy line; with `arcs`, every segment is a circular arc.
std::vector<uint8_t> make_polyline(int32_t n, bool arcs) {
  const int32_t code = arcs ? static_cast<int32_t>(kShapeFlagCurves | kShapePolyline) : 3;
  // One part of n points has n - 1 segments, so 1000 points carry 999 arcs.
  const int32_t c = arcs ? n - 1 : 0;
  std::vector<uint8_t> b(static_cast<size_t>(shape_buffer_size(code, n, 1, c)));
  shape_buffer_init(b.data(), code, n, 1, c);
  shape_layout_t l;
  // The offsets used below come from the header that shape_buffer_init has just written, so the
  // layout can't be read before it.
  shape_layout_read(b.data(), b.size(), &l);
  store_le_i32(b.data() + l.parts, 0);
  for (int32_t i = 0; i < n; ++i) {
    store_le_f64(b.data() + l.points + 16 * i, i);
    store_le_f64(b.data() + l.points + 16 * i + 8, std::sin(i * 0.1));
  }
  if (arcs) {
    // The first 4 bytes at l.curves are skipped and keep what shape_buffer_init left there.
    uint8_t* seg = b.data() + l.curves + 4;
    // A curve record takes 28 bytes: segment index (4), curve kind (4), a point as two doubles
    // (16) and flags (4).
    for (int32_t i = 0; i < c; ++i, seg += 28) {
      store_le_i32(seg, i);
      store_le_i32(seg + 4, kCurveCircularArc);
      // The arc's point lies halfway along in x and 0.4 above the segment's start. The chord rises
      // or falls by less than 0.1, so the point is never on it and no arc is flat.
      store_le_f64(seg + 8, i + 0.5);
      store_le_f64(seg + 16, std::sin(i * 0.1) + 0.4);
      store_le_u32(seg + 24, (i % 2) ? 0 : 0x8);
    }
  }
  return b;
}

void BM_UpdateExtentPoints(benchmark::State& state) {
  std::vector<uint8_t> b = make_polyline(static_cast<int32_t>(state.range(0)), false);
  for (auto _ : state) {
    shape_buffer_update_extent(b.data(), b.size());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateExtentPoints)->Arg(16)->Arg(10000);

void BM_UpdateExtentArcs(benchmark::State& state) {
  std::vector<uint8_t> b = make_polyline(static_cast<int32_t>(state.range(0)), true);
  for (auto _ : state) {
    shape_buffer_update_extent(b.data(), b.size());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateExtentArcs)->Arg(1000);

void BM_ExtentFromHeader(benchmark::State& state) {
  std::vector<uint8_t> b = make_polyline(100, false);
  // make_polyline writes points but doesn't call the extent update, so it is done once here,
  // outside the timed loop.
  shape_buffer_update_extent(b.data(), b.size());
  bbox_t box;
  for (auto _ : state) {
    shape_buffer_extent(b.data(), b.size(), &box);
    benchmark::DoNotOptimize(box);
  }
}
BENCHMARK(BM_ExtentFromHeader);

void BM_CheckStoredBuffer(benchmark::State& state) {
  std::vector<uint8_t> b = make_polyline(1000, true);
  for (auto _ : state) benchmark::DoNotOptimize(shape_buffer_check(b.data(), b.size()));
}
BENCHMARK(BM_CheckStoredBuffer);

}  // namespace
