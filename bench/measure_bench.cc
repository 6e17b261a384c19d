// Measuring a line of 200 points: what one pointer move costs the measure element (the
// moving point replaced, every segment measured again, the device bounds and the area to
// repaint), on a WGS84 map (the great circle; the map's own reference is the shared WGS84
// one) and on a projected map in feet (every point reprojected to WGS84 through the cached
// PROJ operation, then the great circle), beside GeographicLib's geodesic inverse on the
// WGS84 ellipsoid over the same 199 segments. The peer's run also reports the sphere's
// largest difference from the ellipsoid: per segment in metres and relative, and over the
// whole line. The budget is 1 ms per move.
//
// GeographicLib is a benchmark-only peer: without it the peer and the difference are left
// out and the element's runs still build and run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "draw/display_transform.h"
#include "geodata/spatial_reference.h"
#include "ui/mapwindow/elements/measure_element.h"
#include "ui/mapwindow/measure_text.h"

#if defined(TRELMOSS_WITH_GEOGRAPHICLIB)
#include <GeographicLib/Geodesic.hpp>
#endif

namespace {

using Pexlor::GeoDatabase::SpatialReference;
using Pexlor::GeoDatabase::SpatialReferenceCache;
using Pexlor::UI::MeasureElement;

constexpr int kPoints = 200;
// A Lambert conformal conic system of the continental United States in US feet.
constexpr char16_t kConicFeet[] =
    u"+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +x_0=0 +y_0=0 +datum=WGS84 +units=us-ft +no_defs";

// A track of 200 points wandering from (-104, 36) east and north, about 9 km a step.
std::vector<double> track_degrees() {
  std::vector<double> xy;
  double lon = -104, lat = 36;
  for (int i = 0; i < kPoints; ++i) {
    xy.push_back(lon);
    xy.push_back(lat);
    lon += 0.08 + 0.05 * std::sin(i * 0.37);
    lat += 0.03 * std::cos(i * 0.23) + 0.01;
  }
  return xy;
}

// A measure element over `transform` holding the track (in the map's coordinates): 199
// clicked points and the moving point.
std::unique_ptr<MeasureElement> measured_track(DisplayTransform* transform, const std::vector<double>& map_xy) {
  auto e = std::make_unique<MeasureElement>(transform, 2.0, 1.0, 3.0, 2.0);
  for (int i = 0; i + 1 < kPoints; ++i) e->AddPoint(map_xy[2 * i], map_xy[2 * i + 1]);
  return e;
}

// One pointer move after another between two device points.
void run_moves(benchmark::State& state, MeasureElement& e) {
  const PointF a{400, 300}, b{401, 302};
  bool flip = false;
  for (auto _ : state) {
    const PointF& p = flip ? a : b;
    flip = !flip;
    e.OnMouseMove(&p, 0, false, false);
    benchmark::DoNotOptimize(e.total_length());
  }
  state.counters["points"] = static_cast<double>(e.point_count());
  state.counters["total_km"] = e.total_length() / 1000;
}

void BM_MeasureMoveWgs84(benchmark::State& state) {
  DisplayTransform t(RectF{0, 0, 800, 600}, 11, 96, 5000000);
  t.spatial_reference = SpatialReferenceCache::Instance().DefaultGeographic();
  t.SetCentreAndScale(-96, 39, 0);
  const std::vector<double> xy = track_degrees();
  auto e = measured_track(&t, xy);
  run_moves(state, *e);
}
BENCHMARK(BM_MeasureMoveWgs84)->Unit(benchmark::kMicrosecond);

void BM_MeasureMoveProjectedFeet(benchmark::State& state) {
  SpatialReference* conic = SpatialReferenceCache::Instance().Get(kConicFeet);
  if (conic == nullptr) {
    state.SkipWithError("PROJ rejects the conic system");
    return;
  }
  DisplayTransform t(RectF{0, 0, 800, 600}, 3, 96, 5000000);
  t.spatial_reference = conic;
  std::vector<double> xy = track_degrees();
  for (int i = 0; i < kPoints; ++i)
    SpatialReference::TransformPoint(conic, SpatialReferenceCache::Instance().DefaultGeographic(), &xy[2 * i],
                                     &xy[2 * i + 1]);
  t.SetCentreAndScale(xy[kPoints], xy[kPoints + 1], 0);
  auto e = measured_track(&t, xy);
  run_moves(state, *e);
}
BENCHMARK(BM_MeasureMoveProjectedFeet)->Unit(benchmark::kMicrosecond);

// The free function alone on the WGS84 map: 199 great circles and no element around them.
void BM_MeasureLengthsOnly(benchmark::State& state) {
  const std::vector<double> xy = track_degrees();
  SpatialReference* wgs84 = SpatialReferenceCache::Instance().DefaultGeographic();
  std::vector<double> scratch;
  for (auto _ : state) {
    const Pexlor::UI::LineLengths l = Pexlor::UI::measure_line_lengths(xy.data(), kPoints, wgs84, 11, wgs84, &scratch);
    benchmark::DoNotOptimize(l.total);
  }
}
BENCHMARK(BM_MeasureLengthsOnly)->Unit(benchmark::kMicrosecond);

#if defined(TRELMOSS_WITH_GEOGRAPHICLIB)
// GeographicLib's inverse problem on the WGS84 ellipsoid over the same 199 segments, and
// the sphere's differences from it.
void BM_GeographicLibInverse(benchmark::State& state) {
  const std::vector<double> xy = track_degrees();
  const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
  for (auto _ : state) {
    double total = 0;
    for (int i = 0; i + 1 < kPoints; ++i) {
      double s12 = 0;
      g.Inverse(xy[2 * i + 1], xy[2 * i], xy[2 * i + 3], xy[2 * i + 2], s12);
      total += s12;
    }
    benchmark::DoNotOptimize(total);
  }
  double worst = 0, worst_rel = 0, sphere_total = 0, ellipsoid_total = 0;
  for (int i = 0; i + 1 < kPoints; ++i) {
    double s12 = 0;
    g.Inverse(xy[2 * i + 1], xy[2 * i], xy[2 * i + 3], xy[2 * i + 2], s12);
    const double d = Pexlor::UI::great_circle_metres(xy[2 * i], xy[2 * i + 1], xy[2 * i + 2], xy[2 * i + 3]);
    sphere_total += d;
    ellipsoid_total += s12;
    if (std::fabs(d - s12) > worst) worst = std::fabs(d - s12);
    if (s12 > 0 && std::fabs(d - s12) / s12 > worst_rel) worst_rel = std::fabs(d - s12) / s12;
  }
  state.counters["sphere_max_diff_m"] = worst;
  state.counters["sphere_max_rel_diff"] = worst_rel;
  state.counters["line_diff_m"] = sphere_total - ellipsoid_total;
  static bool printed = false;
  if (!printed) {
    printed = true;
    std::printf("sphere against ellipsoid over %d segments: largest difference %.2f m (%.3f %%), whole line "
                "%.1f m of %.1f km\n",
                kPoints - 1, worst, worst_rel * 100, sphere_total - ellipsoid_total, ellipsoid_total / 1000);
  }
}
BENCHMARK(BM_GeographicLibInverse)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
