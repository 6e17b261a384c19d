// Label placement over the whole world at 1920 x 1080: the 177 countries (inside their
// polygons) and the 243 cities plus 100,000 random points (around each point), placed
// without overlap and drawn in DejaVu Sans with a white halo. Ours: the label engine on the
// raster canvas (every label added, then placed and drawn); beside Mapnik (bench only,
// built where mapnik-config is found) placing and drawing the same labels with the same
// font through its text symbolizers. The first argument is the number of random points
// (0: the real data alone); with the second at 1 every point is also a dot of 1.8 mm (the
// demo map's city dot) that no label may cover: ours through the engine's obstacles,
// Mapnik's through markers that enter its collision detector before the labels. The
// counter "placed" is the number of labels placed. Write the pictures with
// LABEL_BENCH_PNG=folder.
#include <benchmark/benchmark.h>
#include <shapefil.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_setup.h"
#include "core/shape.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "draw/surface_png.h"
#include "draw/text_symbol.h"
#include "map/label_engine.h"
#include "map/labeling_options.h"
#include "platform/text_convert.h"
#include "tools/mapbuild/shapefile_shapes.h"
#if defined(TRELMOSS_WITH_MAPNIK)
#include "bench/peers/mapnik_labels.h"
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kRandomPoints = 100000;
constexpr double kCountryMm = 3.0, kPointMm = 2.4, kDotMm = 1.8;
constexpr double kPixelsPerMm = 96 * 0.03937;

struct Labelled {
  std::vector<sunvex::shp_t> shapes;
  std::vector<sunvex::str_t> names;
  std::vector<std::string> utf8;
  std::vector<double> xy;  // points only
};

void read_names(const std::string& dbf_path, const char* field, Labelled& out) {
  DBFHandle dbf = DBFOpen(dbf_path.c_str(), "rb");
  if (dbf == nullptr) throw std::runtime_error("the table does not open: " + dbf_path);
  const int index = DBFGetFieldIndex(dbf, field);
  for (int i = 0; i < DBFGetRecordCount(dbf); ++i) {
    const std::string name = index >= 0 ? DBFReadStringAttribute(dbf, i, index) : "";
    const std::u16string units = platform::utf8_or_latin1_to_utf16(name);
    out.utf8.push_back(platform::utf16_to_utf8(units));
    out.names.emplace_back(std::u16string_view(units));
  }
  DBFClose(dbf);
}

struct World {
  explicit World(int random_points) {
    countries.shapes = mapbuild::read_shapefile(bench_shapefile("naturalearth_lowres"));
    read_names(bench_data_file("naturalearth_lowres.dbf"), "name", countries);
    points.shapes = mapbuild::read_shapefile(bench_shapefile("naturalearth_cities"));
    read_names(bench_data_file("naturalearth_cities.dbf"), "name", points);
    if (countries.shapes.empty() || points.shapes.empty())
      throw std::runtime_error("the world's shapefiles hold no shapes");
    for (sunvex::shp_t& s : points.shapes) {
      const sunvex::xy_t p = s.point(0);
      points.xy.push_back(p.x);
      points.xy.push_back(p.y);
    }
    std::mt19937 random(20261215);
    std::uniform_real_distribution<double> lon(-180, 180), lat(-85, 85);
    cities = points.shapes.size();
    for (int i = 0; i < random_points; ++i) {
      const double x = lon(random), y = lat(random);
      points.shapes.push_back(sunvex::make_point_shape(x, y));
      const std::string name = "P" + std::to_string(i);
      points.utf8.push_back(name);
      points.names.emplace_back(name.c_str());
      points.xy.push_back(x);
      points.xy.push_back(y);
    }
  }
  Labelled countries, points;  // the cities first, then the random points
  size_t cities = 0;
};

const World& world(int64_t random_points) {
  static const World none(0), many(kRandomPoints);
  return random_points == 0 ? none : many;
}

void text_symbol(TextSymbol& s, double mm) {
  s.Size = mm;
  s.HaloSize = 0.26;
  s.TextFont.face = sunvex::str_t(u"DejaVu Sans");
  s.TextFont.back_colour = 0xFFFFFFFF;
}

void BM_LabelEngineWorld(benchmark::State& state) {
  const World* w_setup = bench_setup(state, [&]() -> const World& { return world(state.range(0)); });
  if (w_setup == nullptr) return;
  const World& w = *w_setup;
  const bool dots = state.range(1) != 0;
  BitmapCanvas canvas(kWidth, kHeight, false);
  DisplayTransform t({0, 0, static_cast<float>(kWidth), static_cast<float>(kHeight)}, 11, 96, 1);
  t.FitExtent(sunvex::finite_bbox(-180, -90, 180, 90));
  DrawContext ctx{&canvas, &t};
  TextSymbol country, point;
  text_symbol(country, kCountryMm);
  text_symbol(point, kPointMm);
  // Cities first, then the random points, then the countries: the order in which Mapnik's
  // layers and features come.
  LabelingOptions country_options, city_options, point_options;
  country_options.LabelPriority = 2;
  country_options.PolygonAllowLabelOutside = 0;
  point_options.LabelPriority = 1;
  point_options.PointLabelLocation[2] = 1;  // above right first, then the other seven around
  point_options.PointLabelLocation[8] = 0;  // never on the point itself
  city_options = point_options;
  city_options.LabelPriority = 0;
  LabelEngine engine;
  size_t placed = 0;
  for (auto _ : state) {
    canvas.Clear(0xFFFFFFFF, nullptr);
    engine.SetDrawContext(&ctx);
    country.SetupDraw(ctx);
    point.SetupDraw(ctx);
    if (dots) {
      const float r = static_cast<float>(kDotMm * kPixelsPerMm / 2);
      for (size_t i = 0; i < w.points.xy.size() / 2; ++i) {
        PointF p;
        t.MapToDevice(&w.points.xy[2 * i], 1, &p);
        engine.AddObstacle({p.x - r, p.y - r, p.x + r, p.y + r});
      }
    }
    for (size_t i = 0; i < w.countries.shapes.size(); ++i)
      engine.AddFeatureLabel(w.countries.names[i], w.countries.shapes[i], &country, 0, &country_options);
    for (size_t i = 0; i < w.points.shapes.size(); ++i)
      engine.AddFeatureLabel(w.points.names[i], w.points.shapes[i], &point, 1, i < w.cities ? &city_options : &point_options);
    engine.DrawLabels(&ctx, nullptr);
    placed = 0;
    for (const auto& l : engine.Labels()) placed += l->placed ? 1 : 0;
    engine.Reset();
  }
  state.counters["labels"] = static_cast<double>(w.countries.shapes.size() + w.points.shapes.size());
  state.counters["placed"] = static_cast<double>(placed);
  if (const char* dir = std::getenv("LABEL_BENCH_PNG"))
    write_canvas_png(canvas, std::string(dir) + "/labels_ours_" + std::to_string(state.range(0)) +
                                 (dots ? "_dots" : "") + ".png");
}
BENCHMARK(BM_LabelEngineWorld)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({kRandomPoints, 0})
    ->Args({kRandomPoints, 1})
    ->Unit(benchmark::kMillisecond);

#if defined(TRELMOSS_WITH_MAPNIK)
void BM_MapnikLabelsWorld(benchmark::State& state) {
  const World* w_setup = bench_setup(state, [&]() -> const World& { return world(state.range(0)); });
  if (w_setup == nullptr) return;
  const World& w = *w_setup;
  std::vector<mapnik_peer::NamedPoint> points;
  for (size_t i = 0; i < w.points.utf8.size(); ++i) points.push_back({w.points.xy[2 * i], w.points.xy[2 * i + 1], w.points.utf8[i]});
  const bool dots = state.range(1) != 0;
  mapnik_peer::MapnikLabels mapnik(bench_shapefile("naturalearth_lowres"), points, kWidth, kHeight,
                                   kCountryMm * kPixelsPerMm, kPointMm * kPixelsPerMm,
                                   dots ? kDotMm * kPixelsPerMm : 0);
  size_t placed = 0;
  for (auto _ : state) placed = mapnik.Render();
  state.counters["labels"] = static_cast<double>(w.countries.shapes.size() + w.points.shapes.size());
  state.counters["placed"] = static_cast<double>(placed);
  if (const char* dir = std::getenv("LABEL_BENCH_PNG"))
    mapnik.SavePng(std::string(dir) + "/labels_mapnik_" + std::to_string(state.range(0)) + (dots ? "_dots" : "") +
                   ".png");
}
BENCHMARK(BM_MapnikLabelsWorld)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({kRandomPoints, 0})
    ->Args({kRandomPoints, 1})
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
