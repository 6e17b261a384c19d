// test-label: map geodata
// Maps whose coordinate system is not their data's, end to end: the North Carolina counties
// (stored in NAD27 degrees) in a Lambert and a Mercator map, the Natural Earth countries in
// an equal-area world map and the imagery (in WGS84 degrees) in a Mercator map, made by mkdb
// and mkmap from XML projects and drawn and identified by maprender. Every check projects
// the data with PROJ directly: a feature's inside point must show its class colour where
// PROJ puts it, identify there must find it, labels must lie on the counties, and a layer
// whose reference PROJ cannot reach must be reported (status 3) instead of drawing nothing.
#include <gtest/gtest.h>
#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "draw/display_transform.h"
#include "geodata/db_workspace.h"
#include "geodata/query_filter.h"
#include "geodata/shape_geometry.h"
#include "geodata/spatial_reference.h"
#include "platform/text_convert.h"
#include "tests/support/golden_picture.h"
#include "tests/support/lossless_tile_encoder.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using namespace Pexlor::GeoDatabase;
using sunvex::str_t;
using testsupport::shell_quoted;

constexpr char kLambert[] =
    "+proj=lcc +lat_1=34.33333333333334 +lat_2=36.16666666666666 +lat_0=33.75 +lon_0=-79 +x_0=609601.22 +y_0=0 "
    "+datum=NAD83 +units=m +no_defs";
constexpr char kMercator[] = "+proj=merc +datum=WGS84 +units=m +no_defs";
constexpr char kMollweide[] = "+proj=moll +datum=WGS84 +units=m +no_defs";
// A longitude and latitude system on Mars: PROJ has no transformation from the Earth's.
constexpr char kMars[] = "+proj=longlat +a=3396190 +b=3376200 +no_defs";

struct Rgb {
  int r, g, b;
};

// The three classes of 1974 births.
constexpr Rgb kClasses[3] = {{254, 232, 200}, {253, 187, 132}, {227, 74, 51}};

std::string counties_project(const std::string& proj4, bool labels) {
  std::string classes;
  const double bounds[3] = {2000, 6000, 1e9};
  for (int i = 0; i < 3; ++i) {
    classes += "<Break Label='c" + std::to_string(i) + "' MaximumValue='" + std::to_string(bounds[i]) +
               "'><SimpleFillSymbol Type='0' Color='" + std::to_string(kClasses[i].r) + "," +
               std::to_string(kClasses[i].g) + "," + std::to_string(kClasses[i].b) +
               ",255' ColorBack='0,0,0,0'><Border><SimpleLineSymbol Width='0.2' Color='120,120,120,255'/></Border>"
               "</SimpleFillSymbol></Break>";
  }
  std::string renderers =
      labels ? "<LabelRenderer LabelField='NAME'><LabelingOptions PolygonAllowLabelOutside='false'/>"
               "<SimpleSymbolAssigner Label='n'><SimpleTextSymbol><Font FontFace='DejaVu Sans' Size='3' "
               "ForegroundColor='0,0,0,255' BackgroundColor='255,255,255,255' VAlignment='1' HAlignment='1' "
               "HaloSize='0'/></SimpleTextSymbol></SimpleSymbolAssigner></LabelRenderer>"
             : "<ShapeRenderer><ClassBreaksSymbolAssigner Field='BIR74' MinimumValue='0'>" + classes +
                   "</ClassBreaksSymbolAssigner></ShapeRenderer>";
  return "<Tavrun><Map Name='NC' MapUnits='9'><CoordSys Proj4String='" + proj4 +
         "'/><Background><SimpleFillSymbol Type='0' Color='255,255,255,255' ColorBack='0,0,0,0'/></Background>"
         "<Layers><FeatureLayer Name='Counties' DisplayField='NAME'><FeatureClass Name='nc'/><Renderers>" +
         renderers + "</Renderers></FeatureLayer></Layers></Map></Tavrun>";
}

// PROJ between two definitions, longitude and latitude in degrees in the traditional order.
class Projector {
 public:
  Projector(const std::string& from, const std::string& to) {
    ctx_ = proj_context_create();
    proj_log_level(ctx_, PJ_LOG_NONE);
    PJ* raw = proj_create_crs_to_crs(ctx_, (from + " +type=crs").c_str(), (to + " +type=crs").c_str(), nullptr);
    if (raw != nullptr) {
      op_ = proj_normalize_for_visualization(ctx_, raw);
      proj_destroy(raw);
    }
  }
  ~Projector() {
    if (op_ != nullptr) proj_destroy(op_);
    proj_context_destroy(ctx_);
  }
  Projector(const Projector&) = delete;
  Projector& operator=(const Projector&) = delete;
  bool ok() const { return op_ != nullptr; }
  bool Forward(double& x, double& y) const { return Run(PJ_FWD, x, y); }
  bool Inverse(double& x, double& y) const { return Run(PJ_INV, x, y); }

 private:
  bool Run(PJ_DIRECTION d, double& x, double& y) const {
    const PJ_COORD c = proj_trans(op_, d, proj_coord(x, y, 0, 0));
    if (!std::isfinite(c.xy.x) || !std::isfinite(c.xy.y)) return false;
    x = c.xy.x;
    y = c.xy.y;
    return true;
  }
  PJ_CONTEXT* ctx_ = nullptr;
  PJ* op_ = nullptr;
};

struct Feature {
  int64_t id = 0;
  std::string name;
  double value = 0;
  sunvex::shp_t shape;  // in the data's degrees
  double x = 0, y = 0;  // an inside point, in the data's degrees
  double room = 0;      // its distance to the boundary, degrees
};

// The inside point of a 15 x 15 grid over the shape's box farthest from its boundary.
bool inner_point(Feature& f) {
  const sunvex::bbox_t box = f.shape.extent();
  bool found = false;
  for (int i = 1; i < 16; ++i) {
    for (int j = 1; j < 16; ++j) {
      const xy_t p{box.xmin + (box.xmax - box.xmin) * i / 16, box.ymin + (box.ymax - box.ymin) * j / 16};
      if (!point_in_polygon(p, f.shape)) continue;
      xy_t near{};
      const double room = nearest_point_on_polyline(f.shape, p, &near);
      if (!found || room > f.room) {
        f.x = p.x;
        f.y = p.y;
        f.room = room;
        found = true;
      }
    }
  }
  return found;
}

Rgb pixel(const Bitmap& picture, int px, int py) {
  const int32_t stride = ((picture.width * 32 + 31) >> 5) * 4;
  const uint8_t* p = picture.pixels + stride * (picture.height - 1 - py) + 4 * px;  // bottom-up, BGRA
  return {p[2], p[1], p[0]};
}

bool near_colour(Rgb a, Rgb b, int tolerance = 3) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

class MaprenderReprojectTest : public testing::Test {
 protected:
  testsupport::tool_run_t run(const std::string& tool, const std::string& args) {
    return testsupport::run_tool(shell_quoted(tool) + " " + args, dir_.file("err.txt"));
  }
  std::string q(const std::string& name) { return shell_quoted(dir_.file(name)); }

  // Reads every row of a table of a database made from the shapefile: its id, `field`
  // (a string or a number) and its shape.
  std::vector<Feature> ReadFeatures(const std::string& shp, const std::string& table, const std::string& field,
                                    std::string* definition) {
    std::vector<Feature> out;
    const std::string db = table + std::to_string(++reads_) + "_read.db";
    EXPECT_EQ(run(MKDB_PATH, q(db) + " " + shell_quoted(shp)).status, 0);
    DbWorkspace* ws = DbWorkspace::Open(str_t(dir_.wfile(db).c_str()), nullptr, 0);
    if (ws == nullptr) return out;
    auto* fc = query_type<FeatureClass>(ws->OpenDataset(str_t(platform::utf8_to_utf16(table)), 2),
                                        geo_type_ids::kFeatureClass);
    if (fc != nullptr) {
      if (fc->Geo().spatial_reference != nullptr)
        *definition = platform::utf16_to_utf8(fc->Geo().spatial_reference->Definition().view());
      QueryFilter filter;
      const str_t f(platform::utf8_to_utf16(field));
      filter.SubFields = {fc->OIDFieldName(), f, fc->ShapeFieldName()};
      CursorRef cursor(fc, fc->OpenCursor(&filter));
      if (cursor && cursor->Reset()) {
        const int32_t id = cursor->FieldIndex(fc->OIDFieldName()), value = cursor->FieldIndex(f),
                      shape = cursor->FieldIndex(fc->ShapeFieldName());
        while (cursor->MoveNext()) {
          Feature c;
          const qzd::qzd_variant_t* idv = cursor->ValueCell(id);
          c.id = idv->type() == qzd::variant_type::kInt32 ? idv->Get<int32_t>() : idv->Get<int64_t>();
          const qzd::qzd_variant_t* v = cursor->ValueCell(value);
          if (v->type() == qzd::variant_type::kString) c.name = v->Get<str_t>().narrow();
          else if (v->type() == qzd::variant_type::kDouble) c.value = v->Get<double>();
          const qzd::qzd_variant_t* s = cursor->ValueCell(shape);
          if (s->type() != qzd::variant_type::kShape) continue;
          c.shape = s->Get<sunvex::shp_t>();
          if (inner_point(c)) out.push_back(c);
        }
      }
    }
    ws->Close();
    return out;
  }

  // The points of a table of a database made from a point shapefile, with `field` (a string).
  std::vector<Feature> ReadPoints(const std::string& shp, const std::string& table, const std::string& field) {
    std::vector<Feature> out;
    const std::string db = table + std::to_string(++reads_) + "_points.db";
    EXPECT_EQ(run(MKDB_PATH, q(db) + " " + shell_quoted(shp)).status, 0);
    DbWorkspace* ws = DbWorkspace::Open(str_t(dir_.wfile(db).c_str()), nullptr, 0);
    if (ws == nullptr) return out;
    auto* fc = query_type<FeatureClass>(ws->OpenDataset(str_t(platform::utf8_to_utf16(table)), 2),
                                        geo_type_ids::kFeatureClass);
    if (fc != nullptr) {
      QueryFilter filter;
      const str_t f(platform::utf8_to_utf16(field));
      filter.SubFields = {f, fc->ShapeFieldName()};
      CursorRef cursor(fc, fc->OpenCursor(&filter));
      if (cursor && cursor->Reset()) {
        const int32_t name = cursor->FieldIndex(f), shape = cursor->FieldIndex(fc->ShapeFieldName());
        while (cursor->MoveNext()) {
          const qzd::qzd_variant_t* s = cursor->ValueCell(shape);
          if (s->type() != qzd::variant_type::kShape || s->Get<sunvex::shp_t>().num_points() != 1) continue;
          Feature c;
          c.name = cursor->ValueCell(name)->Get<str_t>().narrow();
          c.x = s->Get<sunvex::shp_t>().point(0).x;
          c.y = s->Get<sunvex::shp_t>().point(0).y;
          out.push_back(c);
        }
      }
    }
    ws->Close();
    return out;
  }

  // mkdb over the shapefile (and the imagery when asked) with the project, then mkmap.
  void MakeDocument(const std::string& name, const std::string& project, const std::string& shapefiles,
                    const std::string& raster = "") {
    storage_test::write_bytes(dir_.file(name + ".xml"), {project.begin(), project.end()});
    const auto made = run(MKDB_PATH, q(name + ".db") + " " + shapefiles + " " + raster + " --project Map=" +
                                         q(name + ".xml"));
    ASSERT_EQ(made.status, 0) << made.err;
    storage_test::write_bytes(dir_.file("program"), storage_test::random_bytes(1000, 7));
    ASSERT_EQ(run(MKMAP_PATH, q(name) + " " + q("program") + " " + q(name + ".db")).status, 0);
  }

  // Draws the document into a w x h picture over the extent (map units).
  Bitmap Draw(const std::string& name, const sunvex::bbox_t& box, int w, int h, const std::string& extra = "") {
    Bitmap picture;
    const std::string png = name + ".png";
    std::ostringstream extent;
    extent.precision(17);
    extent << box.xmin << ',' << box.ymin << ',' << box.xmax << ',' << box.ymax;
    const auto drawn = run(MAPRENDER_PATH, q(name) + " --size " + std::to_string(w) + "x" + std::to_string(h) +
                                               " --extent " + extent.str() + " " + extra + " --out " + q(png));
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    if (const char* keep = std::getenv("TRELMOSS_DRAW_PNG"); keep != nullptr && *keep != 0) {
      std::error_code ignored;
      std::filesystem::copy_file(dir_.file(png), std::string(keep) + "/reproject_" + png,
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    }
    const std::vector<uint8_t> bytes = storage_test::read_bytes(dir_.file(png));
    EXPECT_TRUE(decode_png(bytes.data(), bytes.size(), &picture));
    return picture;
  }

  storage_test::temp_dir_t dir_;
  int reads_ = 0;
};

// The box of every feature's vertices projected, grown by 3 %.
sunvex::bbox_t projected_box(const std::vector<Feature>& features, const Projector& p) {
  sunvex::bbox_t box;
  for (const Feature& f : features) {
    for (int32_t i = 0; i < f.shape.num_points(); ++i) {
      const xy_t v = f.shape.point(i);
      double x = v.x, y = v.y;
      if (p.Forward(x, y)) box.expand(sunvex::finite_bbox(x, y, x, y));
    }
  }
  const double dx = (box.xmax - box.xmin) * 0.03, dy = (box.ymax - box.ymin) * 0.03;
  return sunvex::finite_bbox(box.xmin - dx, box.ymin - dy, box.xmax + dx, box.ymax + dy);
}

int class_of(double births) { return births < 2000 ? 0 : births < 6000 ? 1 : 2; }

// Each county's inside point, projected, shows its class colour; returns how many were checked.
int CheckCountyColours(const Bitmap& picture, const std::vector<Feature>& counties, const Projector& p,
                       const sunvex::bbox_t& box, const char* what) {
  DisplayTransform view({0, 0, static_cast<float>(picture.width), static_cast<float>(picture.height)}, 9, 96, 1);
  view.FitExtent(box);
  int checked = 0;
  for (const Feature& c : counties) {
    double x = c.x, y = c.y;
    if (!p.Forward(x, y)) continue;
    // Only points several pixels inside (the projection scales about 100 km a degree).
    if (c.room * 90000 < 4 * view.resolution) continue;
    const double xy[2] = {x, y};
    PointF d{};
    view.MapToDevice(xy, 1, &d);
    const int px = static_cast<int>(d.x), py = static_cast<int>(d.y);
    if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) {
      ADD_FAILURE() << what << ": " << c.name << " outside the picture";
      continue;
    }
    const Rgb want = kClasses[class_of(c.value)];
    const Rgb got = pixel(picture, px, py);
    EXPECT_TRUE(near_colour(got, want)) << what << ": " << c.name << " at " << px << "," << py << " is " << got.r
                                        << "," << got.g << "," << got.b;
    ++checked;
  }
  return checked;
}

TEST_F(MaprenderReprojectTest, CountiesInLambertAndMercatorDrawAndIdentifyWhereTheyBelong) {
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/nc.shp";
  std::string nad27;
  std::vector<Feature> counties = ReadFeatures(shp, "nc", "BIR74", &nad27);
  ASSERT_EQ(counties.size(), 100u);
  ASSERT_FALSE(nad27.empty());
  {
    std::string unused;
    const std::vector<Feature> named = ReadFeatures(shp, "nc", "NAME", &unused);
    ASSERT_EQ(named.size(), counties.size());
    for (size_t i = 0; i < counties.size(); ++i) counties[i].name = named[i].name;
  }

  for (const char* proj4 : {kLambert, kMercator}) {
    SCOPED_TRACE(proj4);
    const Projector p(nad27, proj4);
    ASSERT_TRUE(p.ok());
    const std::string name = proj4 == kLambert ? "lambert" : "mercator";
    MakeDocument(name, counties_project(proj4, false), shell_quoted(shp));
    const sunvex::bbox_t box = projected_box(counties, p);
    const Bitmap picture = Draw(name, box, 1200, 500);
    ASSERT_EQ(picture.width, 1200);
    EXPECT_GE(CheckCountyColours(picture, counties, p, box, "one thread"), 80);
    // Drawn tile by tile on the render threads, as the viewer draws (once: the threads see
    // the same layers whatever the projection).
    if (proj4 == kLambert) {
      const Bitmap tiled = Draw(name, box, 1200, 500, "--threads");
      ASSERT_EQ(tiled.width, 1200);
      EXPECT_GE(CheckCountyColours(tiled, counties, p, box, "threads"), 80);
    }

    // Identify at a few counties' inside points (in the map's metres) finds that county first.
    for (const size_t i : proj4 == kLambert ? std::vector<size_t>{0, 37, 99} : std::vector<size_t>{64}) {
      double x = counties[i].x, y = counties[i].y;
      ASSERT_TRUE(p.Forward(x, y));
      std::ostringstream at;
      at.precision(17);
      at << x << ',' << y;
      const auto found = run(MAPRENDER_PATH, q(name) + " --size 1200x500 --identify " + at.str());
      ASSERT_EQ(found.status, 0) << found.err;
      std::istringstream lines(found.out);
      std::string first;
      std::getline(lines, first);
      EXPECT_EQ(first.rfind("Counties\t" + std::to_string(counties[i].id) + "\t" + counties[i].name + "\t", 0), 0u)
          << counties[i].name << ": " << found.out;
    }
  }
}

// The Lambert map of the counties against its reference picture (tests/tools/golden;
// UPDATE_GOLDENS=1 writes it): the conic shape, the classes and the outlines as drawn.
TEST_F(MaprenderReprojectTest, LambertCountiesMatchTheirReferencePicture) {
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/nc.shp";
  MakeDocument("golden", counties_project(kLambert, false), shell_quoted(shp));
  // The counties' box in Lambert metres, fixed so that the picture never moves.
  const Bitmap picture = Draw("golden", sunvex::finite_bbox(100000, 0, 1000000, 330000), 800, 300);
  ASSERT_EQ(picture.width, 800);
  ASSERT_EQ(picture.height, 300);
  platform::MemorySurface surface(800, 300, platform::PixelLayout::Rgb32());
  const size_t stride = static_cast<size_t>(picture.width) * 4;
  for (int y = 0; y < 300; ++y) std::memcpy(surface.bits() + surface.stride() * y, picture.pixels + stride * y, stride);
  const GoldenResult r = check_golden(surface, std::string(TRELMOSS_SOURCE_DIR) + "/tests/tools/golden/nc_lambert.png",
                                      4, 240);
  EXPECT_TRUE(r.ok) << r.message;
}

TEST_F(MaprenderReprojectTest, CountyLabelsLieOnTheCountiesInLambert) {
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/nc.shp";
  std::string nad27;
  const std::vector<Feature> counties = ReadFeatures(shp, "nc", "NAME", &nad27);
  ASSERT_EQ(counties.size(), 100u);
  const Projector p(nad27, kLambert);
  ASSERT_TRUE(p.ok());
  MakeDocument("labels", counties_project(kLambert, true), shell_quoted(shp));
  const sunvex::bbox_t box = projected_box(counties, p);
  const Bitmap picture = Draw("labels", box, 1600, 700);
  ASSERT_EQ(picture.width, 1600);
  DisplayTransform view({0, 0, 1600, 700}, 9, 96, 1);
  view.FitExtent(box);
  // Every dark (text) pixel, taken back to degrees, lies on some county (its box first: a
  // point outside it is outside the county, and most are).
  std::vector<sunvex::bbox_t> extents;
  for (Feature f : counties) extents.push_back(f.shape.extent());
  int dark = 0, on_land = 0;
  for (int py = 0; py < picture.height; ++py) {
    for (int px = 0; px < picture.width; ++px) {
      const Rgb c = pixel(picture, px, py);
      if (c.r > 90 || c.g > 90 || c.b > 90) continue;
      ++dark;
      const PointF d{static_cast<float>(px) + 0.5f, static_cast<float>(py) + 0.5f};
      double xy[2];
      view.DeviceToMap(1, xy, &d);
      if (!p.Inverse(xy[0], xy[1])) continue;
      for (size_t k = 0; k < counties.size(); ++k) {
        const sunvex::bbox_t& e = extents[k];
        if (xy[0] < e.xmin || xy[0] > e.xmax || xy[1] < e.ymin || xy[1] > e.ymax) continue;
        if (point_in_polygon({xy[0], xy[1]}, counties[k].shape)) {
          ++on_land;
          break;
        }
      }
    }
  }
  // About fifty labels of several hundred dark pixels each.
  EXPECT_GT(dark, 5000);
  EXPECT_GT(on_land, dark * 95 / 100) << on_land << " of " << dark;
}

TEST_F(MaprenderReprojectTest, CountriesInAnEqualAreaWorldMap) {
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/naturalearth_lowres.shp";
  std::string wgs84;
  std::vector<Feature> countries = ReadFeatures(shp, "naturalearth_lowres", "name", &wgs84);
  ASSERT_GT(countries.size(), 150u);
  const Projector p(wgs84, kMollweide);
  ASSERT_TRUE(p.ok());
  const std::string project =
      std::string("<Tavrun><Map Name='World' MapUnits='9'><CoordSys Proj4String='") + kMollweide +
      "'/><Background><SimpleFillSymbol Type='0' Color='255,255,255,255' ColorBack='0,0,0,0'/></Background>"
      "<Layers><FeatureLayer Name='Countries' DisplayField='name'><FeatureClass Name='naturalearth_lowres'/>"
      "<Renderers><ShapeRenderer><SimpleSymbolAssigner Label='c'><SimpleFillSymbol Type='0' Color='40,160,90,255' "
      "ColorBack='0,0,0,0'/></SimpleSymbolAssigner></ShapeRenderer></Renderers></FeatureLayer></Layers></Map>"
      "</Tavrun>";
  MakeDocument("world", project, shell_quoted(shp));
  const sunvex::bbox_t box = sunvex::finite_bbox(-18100000, -9100000, 18100000, 9100000);
  const Bitmap picture = Draw("world", box, 1200, 600);
  ASSERT_EQ(picture.width, 1200);
  DisplayTransform view({0, 0, 1200, 600}, 9, 96, 1);
  view.FitExtent(box);
  // The countries with the most room: inside the fill where PROJ puts them.
  std::sort(countries.begin(), countries.end(), [](const Feature& a, const Feature& b) { return a.room > b.room; });
  int checked = 0;
  for (size_t i = 0; i < 25 && i < countries.size(); ++i) {
    double x = countries[i].x, y = countries[i].y;
    ASSERT_TRUE(p.Forward(x, y)) << countries[i].name;
    const double xy[2] = {x, y};
    PointF d{};
    view.MapToDevice(xy, 1, &d);
    const Rgb got = pixel(picture, static_cast<int>(d.x), static_cast<int>(d.y));
    EXPECT_TRUE(near_colour(got, {40, 160, 90})) << countries[i].name << " is " << got.r << "," << got.g << "," << got.b;
    ++checked;
  }
  EXPECT_EQ(checked, 25);
  // Open sea stays background: the middle of the Pacific, and the Norwegian Sea and the
  // North Atlantic, which an edge along the antimeridian taken to the other side of the
  // world would cross; so do the corners beyond the world's outline.
  std::vector<std::pair<double, double>> sea{{-150, -30}, {-140, 10}, {-30, 55}};
  for (double lon = -10; lon <= 5; lon += 5) {
    for (double lat = 66; lat <= 72; lat += 0.5) sea.emplace_back(lon, lat);
  }
  for (const auto& [lon, lat] : sea) {
    double x = lon, y = lat;
    ASSERT_TRUE(p.Forward(x, y));
    const double xy[2] = {x, y};
    PointF d{};
    view.MapToDevice(xy, 1, &d);
    EXPECT_TRUE(near_colour(pixel(picture, static_cast<int>(d.x), static_cast<int>(d.y)), {255, 255, 255}))
        << lon << "," << lat;
  }
  EXPECT_TRUE(near_colour(pixel(picture, 3, 3), {255, 255, 255}));
}

// The cities of a world map in metres where the map in degrees has them, whatever the view:
// the whole world (the view's margin reaches beyond the antimeridian, where PROJ wraps its
// points round to the other side) and views across the world's east and west edges. Each
// city's dot must show where PROJ puts it; the whole-world views show all of them.
TEST_F(MaprenderReprojectTest, CitiesUpToTheAntimeridianInEveryView) {
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/naturalearth_cities.shp";
  const std::vector<Feature> cities = ReadPoints(shp, "naturalearth_cities", "name");
  ASSERT_EQ(cities.size(), 243u);
  const std::string wgs84 = "+proj=longlat +datum=WGS84 +no_defs";
  const std::string plate = "+proj=eqc +datum=WGS84 +units=m +no_defs";
  const auto project = [](const std::string& proj4) {
    return "<Tavrun><Map Name='World' MapUnits='9'><CoordSys Proj4String='" + proj4 +
           "'/><Background><SimpleFillSymbol Type='0' Color='255,255,255,255' ColorBack='0,0,0,0'/></Background>"
           "<Layers><FeatureLayer Name='Cities' DisplayField='name'><FeatureClass Name='naturalearth_cities'/>"
           "<Renderers><ShapeRenderer><SimpleSymbolAssigner Label='c'><SimpleMarkerSymbol Type='0' Size='1.5' "
           "Color='210,30,30,255'/></SimpleSymbolAssigner></ShapeRenderer></Renderers></FeatureLayer></Layers>"
           "</Map></Tavrun>";
  };
  MakeDocument("degrees", project(wgs84), shell_quoted(shp));
  MakeDocument("plate", project(plate), shell_quoted(shp));
  constexpr double kDegree = 20037508.342789244 / 180;
  struct View {
    const char* name;
    const std::string* proj4;
    sunvex::bbox_t box;
    size_t least;  // cities the view shows at least (all of them in the whole-world views)
  };
  const View views[] = {
      {"degrees", &wgs84, sunvex::finite_bbox(-180, -90, 180, 90), 243},
      {"plate", &plate, sunvex::finite_bbox(-180 * kDegree, -90 * kDegree, 180 * kDegree, 90 * kDegree), 243},
      {"plate", &plate, sunvex::finite_bbox(150 * kDegree, -40 * kDegree, 200 * kDegree, 0), 5},
      {"plate", &plate, sunvex::finite_bbox(-190 * kDegree, -30 * kDegree, -150 * kDegree, 0), 2},
  };
  for (const View& v : views) {
    SCOPED_TRACE(*v.proj4 + " " + std::to_string(v.box.xmin));
    const Projector p(wgs84, *v.proj4);
    ASSERT_TRUE(p.ok());
    const int w = 1200, h = static_cast<int>(std::lround(1200 * (v.box.ymax - v.box.ymin) / (v.box.xmax - v.box.xmin)));
    const Bitmap picture = Draw(v.name, v.box, w, h);
    ASSERT_EQ(picture.width, w);
    DisplayTransform view({0, 0, static_cast<float>(w), static_cast<float>(h)}, 9, 96, 1);
    view.FitExtent(v.box);
    size_t inside = 0, shown = 0;
    for (const Feature& c : cities) {
      double x = c.x, y = c.y;
      ASSERT_TRUE(p.Forward(x, y)) << c.name;
      const double xy[2] = {x, y};
      PointF d{};
      view.MapToDevice(xy, 1, &d);
      const int px = static_cast<int>(d.x), py = static_cast<int>(d.y);
      if (px < 1 || py < 1 || px >= w - 1 || py >= h - 1) continue;
      ++inside;
      const Rgb got = pixel(picture, px, py);
      if (near_colour(got, {210, 30, 30}, 8)) ++shown;
      else ADD_FAILURE() << c.name << " (" << c.x << "," << c.y << ") at " << px << "," << py << " is " << got.r
                         << "," << got.g << "," << got.b;
    }
    EXPECT_EQ(shown, inside);
    EXPECT_GE(shown, v.least);
  }
}

TEST_F(MaprenderReprojectTest, ImageryInMercator) {
  const std::string jpg = std::string(TRELMOSS_DATA_DIR) + "/earth.jpg";
  const raster_test::rgb_image_t earth = raster_test::load_jpeg(jpg);
  ASSERT_EQ(earth.width, 2048);
  const std::string wgs84 = "+proj=longlat +datum=WGS84 +no_defs";
  const std::string project = std::string("<Tavrun><Map Name='Earth' MapUnits='9'><CoordSys Proj4String='") +
                              kMercator +
                              "'/><Layers><RasterLayer Name='Earth'><RasterDataset Name='earth'/>"
                              "<Pyramid><PyramidTier><RasterDataset Name='earth_1'/></PyramidTier></Pyramid>"
                              "<RasterRGBRenderer/></RasterLayer></Layers></Map></Tavrun>";
  MakeDocument("earth", project, "",
               "--raster earth=" + shell_quoted(jpg) + " --extent -180,-90,180,90 --tiers 2 --proj4 " +
                   shell_quoted(wgs84));
  const Projector p(wgs84, kMercator);
  ASSERT_TRUE(p.ok());
  // The world between about 72 degrees south and north.
  const sunvex::bbox_t box = sunvex::finite_bbox(-20037508, -12000000, 20037508, 12000000);
  const Bitmap picture = Draw("earth", box, 800, 480);
  ASSERT_EQ(picture.width, 800);
  DisplayTransform view({0, 0, 800, 480}, 9, 96, 1);
  view.FitExtent(box);
  double sum = 0;
  int n = 0;
  for (int py = 4; py < picture.height - 4; py += 5) {
    for (int px = 4; px < picture.width - 4; px += 5) {
      const PointF d{static_cast<float>(px) + 0.5f, static_cast<float>(py) + 0.5f};
      double xy[2];
      view.DeviceToMap(1, xy, &d);
      if (!p.Inverse(xy[0], xy[1])) continue;
      const int sx = std::clamp(static_cast<int>((xy[0] + 180) / 360 * earth.width), 0, earth.width - 1);
      const int sy = std::clamp(static_cast<int>((90 - xy[1]) / 180 * earth.height), 0, earth.height - 1);
      const uint8_t* s = &earth.pixels[(static_cast<size_t>(sy) * earth.width + sx) * 3];
      const Rgb got = pixel(picture, px, py);
      sum += std::abs(got.r - s[0]) + std::abs(got.g - s[1]) + std::abs(got.b - s[2]);
      n += 3;
    }
  }
  ASSERT_GT(n, 10000);
  EXPECT_LT(sum / n, 12.0);
  // Its extent in the map's metres: the default view is the reprojected world.
  const auto whole = run(MAPRENDER_PATH, q("earth") + " --size 400x400 --out " + q("whole.png"));
  EXPECT_EQ(whole.status, 0) << whole.err;
}

TEST_F(MaprenderReprojectTest, LayersPROJCannotReachAreReported) {
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/nc.shp";
  const std::string jpg = std::string(TRELMOSS_DATA_DIR) + "/earth.jpg";
  const std::string project =
      std::string("<Tavrun><Map Name='Mars' MapUnits='11'><CoordSys Proj4String='") + kMars +
      "'/><Layers><RasterLayer Name='Earth'><RasterDataset Name='earth'/><RasterRGBRenderer/></RasterLayer>"
      "<FeatureLayer Name='Counties' DisplayField='NAME'><FeatureClass Name='nc'/><Renderers><ShapeRenderer>"
      "<SimpleSymbolAssigner Label='c'><SimpleFillSymbol Type='0' Color='40,160,90,255' ColorBack='0,0,0,0'/>"
      "</SimpleSymbolAssigner></ShapeRenderer></Renderers></FeatureLayer></Layers></Map></Tavrun>";
  MakeDocument("mars", project, shell_quoted(shp),
               "--raster earth=" + shell_quoted(jpg) + " --extent -180,-90,180,90 --proj4 " +
                   shell_quoted("+proj=longlat +datum=WGS84 +no_defs"));
  for (const std::string extra : {"", "--threads"}) {
    const auto drawn = run(MAPRENDER_PATH, q("mars") + " --size 300x200 --extent -85,33,-75,37 " + extra +
                                               " --out " + q("mars.png"));
    EXPECT_EQ(drawn.status, 3) << extra;
    EXPECT_NE(drawn.err.find("Counties: its coordinate system cannot be reprojected into the map's"), std::string::npos)
        << drawn.err;
    EXPECT_NE(drawn.err.find("Earth: its coordinate system cannot be reprojected into the map's"), std::string::npos)
        << drawn.err;
  }
  const auto identified = run(MAPRENDER_PATH, q("mars") + " --size 300x200 --extent -85,33,-75,37 --identify -80,35");
  EXPECT_EQ(identified.status, 3);
  EXPECT_NE(identified.err.find("Counties: its coordinate system"), std::string::npos) << identified.err;
  // Without an extent of its own in the map's system, the map asks for one.
  EXPECT_EQ(run(MAPRENDER_PATH, q("mars") + " --size 300x200 --out " + q("mars.png")).status, 1);
}

}  // namespace
