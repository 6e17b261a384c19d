// test-label: geodata threads
#include "geodata/spatial_reference.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/archive.h"
#include "core/gis_exception.h"
#include "tests/geodata/shape_maker.h"
#include "tests/support/hex_bytes.h"

namespace {

using Pexlor::GeoDatabase::densify_rect;
using Pexlor::GeoDatabase::read_spatial_reference;
using Pexlor::GeoDatabase::SpatialReference;
using Pexlor::GeoDatabase::SpatialReferenceCache;
using sunvex::bbox_t;
using sunvex::shp_t;
using sunvex::str_t;

constexpr char16_t kUtm33[] = u"+proj=utm +zone=33 +ellps=WGS84 +datum=WGS84 +units=m +no_defs";
constexpr char16_t kMercator[] = u"+proj=merc +ellps=WGS84 +datum=WGS84 +no_defs";
constexpr char16_t kConic[] =
    u"+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs";

SpatialReference* get(const char16_t* definition) {
  return SpatialReferenceCache::Instance().Get(str_t(definition));
}
SpatialReference* geographic() { return SpatialReferenceCache::Instance().DefaultGeographic(); }

TEST(SpatialReference, CacheSharesTrimmedDefinitionsAndRefusesBadOnes) {
  SpatialReference* a = get(kMercator);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(get(u"  +proj=merc +ellps=WGS84 +datum=WGS84 +no_defs\t\n"), a);
  EXPECT_EQ(a->Definition(), str_t(kMercator));
  EXPECT_FALSE(a->IsGeographic());

  SpatialReference* g = geographic();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Definition(), str_t(u"+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs"));
  EXPECT_TRUE(g->IsGeographic());

  // Keys are compared with case: another spelling is another entry.
  SpatialReference* spaced = get(u"+proj=merc  +ellps=WGS84 +datum=WGS84 +no_defs");
  ASSERT_NE(spaced, nullptr);
  EXPECT_NE(spaced, a);
  EXPECT_TRUE(SpatialReference::IsSameAs(spaced, a));

  for (const char16_t* bad : {u"", u"   ", u"garbage", u"+proj=nosuchprojection +ellps=WGS84"}) {
    EXPECT_EQ(get(bad), nullptr) << str_t(bad).narrow();
    EXPECT_FALSE(SpatialReference(str_t(bad)).IsValid());
  }
}

// Definitions come from map documents: PROJ never sees one that names a file of the map
// author's choosing, or that is too long to be a coordinate system.
// A reference parsed on its first question answers as one parsed when made: validity,
// kind, world box and sameness, for good, bad and unsafe definitions; the default the
// cache makes that way is the one `Get` hands out for its text.
TEST(SpatialReference, ParsedOnFirstUseAnswersAsParsedAtOnce) {
  for (const char16_t* text : {u"+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs", kUtm33,
                               u"+proj=longlat +datum=WGS84 +lon_wrap=180", u"+proj=nosuchprojection",
                               u"", u"+proj=longlat +init=epsg:4326"}) {
    SCOPED_TRACE(str_t(text).narrow());
    const SpatialReference now{str_t(text)};
    const SpatialReference later{str_t(text), SpatialReference::deferred_t{}};
    EXPECT_EQ(later.IsValid(), now.IsValid());
    EXPECT_EQ(later.IsGeographic(), now.IsGeographic());
    EXPECT_EQ(later.WorldBox().kind, now.WorldBox().kind);
    EXPECT_EQ(SpatialReference::IsSameAs(&later, &now), now.IsValid());
    EXPECT_EQ(later.crs_text(), now.crs_text());
  }
  SpatialReference* g = geographic();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(get(u"+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs"), g);
  EXPECT_TRUE(g->IsValid());
  EXPECT_EQ(g->WorldBox().kind, sunvex::kBoxFinite);
  EXPECT_TRUE(SpatialReference::IsSameAs(g, get(u"+datum=WGS84 +proj=longlat +ellps=WGS84")));
}

TEST(SpatialReference, DefinitionsThatNameFilesOrRunLongNeverReachProj) {
  const char* tmp = std::getenv("TMPDIR");
  std::string fifo = std::string(tmp != nullptr ? tmp : "/tmp") + "/srs_fifo_XXXXXX";
  ASSERT_NE(mkdtemp(fifo.data()), nullptr);
  const std::string folder = fifo;
  fifo += "/grid.gsb";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it for reading would wait forever

  std::string many = "+proj=longlat +ellps=WGS84";
  for (int i = 0; i < 70; ++i) many += " +x_" + std::to_string(i) + "=1";
  const std::string refused[] = {
      "+proj=longlat +ellps=WGS84 +nadgrids=" + fifo,
      "+proj=longlat +ellps=WGS84 +nadgrids=@" + fifo,
      "+proj=longlat +ellps=WGS84 +nadgrids=@null," + fifo,
      "+proj=longlat +ellps=WGS84 +geoidgrids=../../etc/passwd",
      "+proj=longlat +ellps=WGS84 +nadgrids=no_such_grid.gsb",
      "+proj=longlat +ellps=WGS84 +nadgrids=.hidden",
      "+init=epsg:4326",
      "+proj=longlat +ellps=WGS84 +towgs84=0,0,0 +units=/m",
      "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]]]",
      "+proj=longlat +ellps=WGS84 +lon_0=" + std::string(3000, '1'),
      many,
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_FALSE(Pexlor::GeoDatabase::definition_is_safe(text));
    EXPECT_EQ(SpatialReferenceCache::Instance().Get(sunvex::string_from_utf8_system(text.c_str())), nullptr);
  }
  const std::string accepted[] = {
      "+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs",
      "+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +nadgrids=@null +wktext +no_defs",
      "+proj=longlat +ellps=bessel +nadgrids=BETA2007.gsb +no_defs",  // a grid of PROJ's own data
  };
  for (const std::string& text : accepted) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(Pexlor::GeoDatabase::definition_is_safe(text));
    EXPECT_NE(SpatialReferenceCache::Instance().Get(sunvex::string_from_utf8_system(text.c_str())), nullptr);
  }
  std::remove(fifo.c_str());
  std::remove(folder.c_str());
}

TEST(SpatialReference, SameParametersInAnotherOrderNeedNoReprojection) {
  SpatialReference* a = get(u"+proj=merc +lon_0=10 +ellps=WGS84 +no_defs");
  SpatialReference* b = get(u"+ellps=WGS84 +no_defs +lon_0=10 +proj=merc");
  SpatialReference* c = get(u"+proj=merc +lon_0=11 +ellps=WGS84");
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, b);
  EXPECT_TRUE(SpatialReference::IsSameAs(a, b));
  EXPECT_TRUE(SpatialReference::IsSameAs(b, a));
  EXPECT_FALSE(SpatialReference::IsSameAs(a, c));
  EXPECT_FALSE(SpatialReference::IsSameAs(nullptr, a));

  // No reprojection between them: even a point no projection could take stays as it is.
  double x = 1e300, y = -1e300;
  EXPECT_TRUE(SpatialReference::TransformPoint(a, b, &x, &y));
  EXPECT_EQ(x, 1e300);
  EXPECT_EQ(y, -1e300);
  // Null target: false, unchanged.
  EXPECT_FALSE(SpatialReference::TransformPoint(nullptr, b, &x, &y));
  EXPECT_EQ(x, 1e300);
}

TEST(SpatialReference, TransformsPointsFromGeographicDegrees) {
  struct Case {
    const char16_t* target;
    double lon, lat, x, y;
  };
  const Case cases[] = {
      {kUtm33, 15, 0, 500000, 0},
      {kUtm33, 15, 45, 500000, 4982950.400},
      {kMercator, 0, 0, 0, 0},
      {kMercator, 10, 0, 1113194.908, 0},
      {kMercator, 10, 45, 1113194.908, 5591295.918},
      {kMercator, -180, -60, -20037508.343, -8362698.548},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(str_t(c.target).narrow());
    double x = c.lon, y = c.lat;
    ASSERT_TRUE(SpatialReference::TransformPoint(get(c.target), geographic(), &x, &y));
    EXPECT_NEAR(x, c.x, 1e-3);
    EXPECT_NEAR(y, c.y, 1e-3);
    // And back into degrees.
    ASSERT_TRUE(SpatialReference::TransformPoint(geographic(), get(c.target), &x, &y));
    EXPECT_NEAR(x, c.lon, 1e-9);
    EXPECT_NEAR(y, c.lat, 1e-9);
  }
  double x = 10, y = 91;
  EXPECT_FALSE(SpatialReference::TransformPoint(get(kMercator), geographic(), &x, &y));
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 91);
}

TEST(SpatialReference, ShapesLoseThePointsThatFail) {
  SpatialReference* merc = get(kMercator);
  // A two-part line whose second point lies beyond the pole: that point goes, the rest stay.
  shp_t line = geo_test::make_shape(3, {{{0, 0}, {10, 91}, {10, 45}}, {{20, 0}, {30, 10}}});
  ASSERT_TRUE(SpatialReference::TransformShape(merc, geographic(), line));
  ASSERT_EQ(line.num_points(), 4);
  ASSERT_EQ(line.num_parts(), 2);
  EXPECT_EQ(line.part_start(0), 0);
  EXPECT_EQ(line.part_start(1), 2);
  EXPECT_NEAR(line.point(1).x, 1113194.908, 1e-3);
  EXPECT_NEAR(line.point(1).y, 5591295.918, 1e-3);
  EXPECT_NEAR(line.extent().xmax, 3339584.724, 1e-3);

  // A part whose every point fails is dropped, the next part's start moves down.
  shp_t two = geo_test::make_shape(3, {{{0, 91}, {1, -91}}, {{0, 0}, {10, 0}}});
  ASSERT_TRUE(SpatialReference::TransformShape(merc, geographic(), two));
  EXPECT_EQ(two.num_parts(), 1);
  EXPECT_EQ(two.num_points(), 2);
  EXPECT_EQ(two.part_start(0), 0);

  // Every point fails: the null shape and false.
  shp_t lost = geo_test::make_shape(3, {{{0, 91}, {10, -91}}});
  EXPECT_FALSE(SpatialReference::TransformShape(merc, geographic(), lost));
  EXPECT_EQ(lost.type(), 0);
  EXPECT_EQ(lost.num_points(), 0);

  // A single point that fails is an error of the whole call: unchanged.
  shp_t pole = sunvex::make_point_shape(5, 91);
  EXPECT_FALSE(SpatialReference::TransformShape(merc, geographic(), pole));
  EXPECT_EQ(pole.general_type(), sunvex::kShapePoint);
  EXPECT_EQ(pole.point(0).y, 91);

  // A multipoint keeps its good points in order.
  shp_t many = geo_test::make_shape(8, {{{10, 0}, {0, -91}, {0, 0}}});
  ASSERT_TRUE(SpatialReference::TransformShape(merc, geographic(), many));
  EXPECT_EQ(geo_test::points_of(many), (geo_test::Points{{1113194.9079327357, 0}, {0, 0}}));

  // Null target: false and unchanged.
  shp_t kept = geo_test::make_shape(3, {{{1, 2}, {3, 4}}});
  EXPECT_FALSE(SpatialReference::TransformShape(nullptr, geographic(), kept));
  EXPECT_EQ(geo_test::points_of(kept), (geo_test::Points{{1, 2}, {3, 4}}));
}

TEST(SpatialReference, ZValuesAreTransformedWithXAndY) {
  SpatialReference* geocentric = get(u"+proj=geocent +datum=WGS84 +units=m +no_defs");
  ASSERT_NE(geocentric, nullptr);
  // Point Z (code 9) at height 100 on the equator and the prime meridian.
  shp_t point = geo_test::make_shape(9, {{{0, 0}}}, {100});
  ASSERT_TRUE(SpatialReference::TransformShape(geocentric, geographic(), point));
  EXPECT_NEAR(point.point(0).x, 6378237.0, 1e-6);
  EXPECT_NEAR(point.point(0).y, 0, 1e-6);
  double z;
  std::memcpy(&z, point.z_values(), 8);
  EXPECT_NEAR(z, 0, 1e-6);

  // Polyline Z keeps its z values beside the points that stay.
  shp_t line = geo_test::make_shape(13, {{{0, 0}, {90, 0}}}, {10, 20});
  ASSERT_TRUE(SpatialReference::TransformShape(geocentric, geographic(), line));
  EXPECT_NEAR(line.point(1).y, 6378157.0, 1e-6);
}

TEST(SpatialReference, RectangleToConicIsTheBoxOfFortyOnePoints) {
  const bbox_t rect{sunvex::kBoxFinite, -120, -70, 20, 60};
  shp_t outline = densify_rect(rect, 10);
  ASSERT_EQ(outline.num_points(), 41);
  EXPECT_EQ(outline.type(), 5);
  const geo_test::Points pts = geo_test::points_of(outline);
  EXPECT_EQ(pts[0], std::make_pair(-120.0, 20.0));
  EXPECT_EQ(pts[3], std::make_pair(-105.0, 20.0));
  EXPECT_EQ(pts[13], std::make_pair(-70.0, 32.0));
  EXPECT_EQ(pts[23], std::make_pair(-85.0, 60.0));
  EXPECT_EQ(pts[33], std::make_pair(-120.0, 48.0));
  EXPECT_EQ(pts[40], std::make_pair(-120.0, 20.0));

  SpatialReference* conic = get(kConic);
  bbox_t expected;
  for (const auto& [lon, lat] : pts) {
    double x = lon, y = lat;
    ASSERT_TRUE(SpatialReference::TransformPoint(conic, geographic(), &x, &y));
    expected.expand(bbox_t{sunvex::kBoxFinite, x, x, y, y});
  }
  bbox_t corners;
  for (const auto& [lon, lat] : {std::pair{-120.0, 20.0}, {-70.0, 20.0}, {-70.0, 60.0}, {-120.0, 60.0}}) {
    double x = lon, y = lat;
    ASSERT_TRUE(SpatialReference::TransformPoint(conic, geographic(), &x, &y));
    corners.expand(bbox_t{sunvex::kBoxFinite, x, x, y, y});
  }

  bbox_t box = rect;
  ASSERT_TRUE(SpatialReference::TransformExtent(box, conic, geographic()));
  EXPECT_DOUBLE_EQ(box.xmin, expected.xmin);
  EXPECT_DOUBLE_EQ(box.xmax, expected.xmax);
  EXPECT_DOUBLE_EQ(box.ymin, expected.ymin);
  EXPECT_DOUBLE_EQ(box.ymax, expected.ymax);
  // The bottom edge bows below its corners.
  EXPECT_LT(box.ymin, corners.ymin - 1000);

  bbox_t untouched = rect;
  EXPECT_FALSE(SpatialReference::TransformExtent(untouched, nullptr, geographic()));
  EXPECT_EQ(untouched.xmin, -120);
}

// A view's area taken into another reference reaches the edge of the source's world and
// stops there: the samples of a world map beyond its antimeridian, which PROJ wraps round to
// the other side of the world, neither cut the area short nor stretch it.
TEST(SpatialReference, AreaStopsAtTheEdgeOfTheWorld) {
  constexpr char16_t kPlate[] = u"+proj=eqc +datum=WGS84 +units=m +no_defs";
  constexpr char16_t kPolar[] = u"+proj=stere +lat_0=90 +lon_0=0 +datum=WGS84 +units=m +no_defs";
  constexpr double kDegree = 20037508.342789244 / 180;  // metres of a degree on the plate carree
  // Where a point of the geographic reference lies in another.
  const auto at = [](const char16_t* definition, double lon, double lat) {
    double x = lon, y = lat;
    EXPECT_TRUE(SpatialReference::TransformPoint(get(definition), geographic(), &x, &y)) << lon << "," << lat;
    return std::make_pair(x, y);
  };
  struct Case {
    const char* what;
    const char16_t* from;  // null: the geographic reference
    bbox_t rect;
    const char16_t* to;
    bbox_t want;
  };
  const Case cases[] = {
      {"a world view wider than the world", kPlate,
       sunvex::finite_bbox(-190 * kDegree, -45 * kDegree, 190 * kDegree, 45 * kDegree), nullptr,
       sunvex::finite_bbox(-180, -45, 180, 45)},
      {"a view across the east edge", kPlate,
       sunvex::finite_bbox(170 * kDegree, -10 * kDegree, 200 * kDegree, 10 * kDegree), nullptr,
       sunvex::finite_bbox(170, -10, 180, 10)},
      {"a view across the west edge", kPlate,
       sunvex::finite_bbox(-183 * kDegree, 20 * kDegree, -150 * kDegree, 30 * kDegree), nullptr,
       sunvex::finite_bbox(-180, 20, -150, 30)},
      {"degrees beyond 180 into Mercator", nullptr, sunvex::finite_bbox(170, -10, 190, 10), kMercator,
       sunvex::finite_bbox(at(kMercator, 170, -10).first, at(kMercator, 170, -10).second, at(kMercator, 180, 10).first,
                           at(kMercator, 180, 10).second)},
      {"a view inside the world", kPlate, sunvex::finite_bbox(-10 * kDegree, -10 * kDegree, 10 * kDegree, 10 * kDegree),
       nullptr, sunvex::finite_bbox(-10, -10, 10, 10)},
      {"the northern hemisphere round its pole", nullptr, sunvex::finite_bbox(-180, 0, 180, 90), kPolar,
       sunvex::finite_bbox(at(kPolar, -90, 0).first, at(kPolar, 0, 0).second, at(kPolar, 90, 0).first,
                           at(kPolar, 180, 0).second)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpatialReference* from = c.from != nullptr ? get(c.from) : geographic();
    SpatialReference* to = c.to != nullptr ? get(c.to) : geographic();
    bbox_t box = c.rect;
    ASSERT_TRUE(SpatialReference::TransformArea(box, to, from));
    const double tolerance = 1e-6 * std::max(c.want.xmax - c.want.xmin, c.want.ymax - c.want.ymin);
    EXPECT_NEAR(box.xmin, c.want.xmin, tolerance);
    EXPECT_NEAR(box.xmax, c.want.xmax, tolerance);
    EXPECT_NEAR(box.ymin, c.want.ymin, tolerance);
    EXPECT_NEAR(box.ymax, c.want.ymax, tolerance);
  }
  // A view wholly beyond the edge holds nothing of the world.
  bbox_t beyond = sunvex::finite_bbox(185 * kDegree, 0, 200 * kDegree, 10 * kDegree);
  EXPECT_FALSE(SpatialReference::TransformArea(beyond, geographic(), get(kPlate)));
  EXPECT_EQ(beyond.xmin, 185 * kDegree);
}

// A map reprojects the same view for each of its layers and on every repaint: an area asked
// for again gives exactly the box it gave first, whatever was asked in between (more areas
// than are kept, the two directions, a view beyond the world's edge), and a failure stays
// a failure that leaves the rectangle alone.
TEST(SpatialReference, AnAreaAskedForAgainGivesTheSameBox) {
  constexpr char16_t kPlate[] = u"+proj=eqc +datum=WGS84 +units=m +no_defs";
  constexpr double kDegree = 20037508.342789244 / 180;
  SpatialReference* merc = get(kMercator);
  SpatialReference* degrees = geographic();
  struct Ask {
    SpatialReference* to;
    SpatialReference* from;
    bbox_t rect;
  };
  std::vector<Ask> asks;
  for (int k = 0; k < 6; ++k) {
    const double w = 10 + k;
    asks.push_back({merc, degrees, sunvex::finite_bbox(-w, -w / 2, w, w / 2)});
  }
  asks.push_back({degrees, merc, sunvex::finite_bbox(-1e6, -1e6, 1e6, 2e6)});
  std::vector<bbox_t> first;
  for (const Ask& a : asks) {
    bbox_t box = a.rect;
    ASSERT_TRUE(SpatialReference::TransformArea(box, a.to, a.from));
    first.push_back(box);
  }
  // Every box a second time, in the other order, and each twice in a row.
  for (size_t i = asks.size(); i-- > 0;) {
    for (int again = 0; again < 2; ++again) {
      bbox_t box = asks[i].rect;
      ASSERT_TRUE(SpatialReference::TransformArea(box, asks[i].to, asks[i].from)) << i;
      EXPECT_EQ(box.kind, first[i].kind) << i;
      EXPECT_EQ(box.xmin, first[i].xmin) << i;
      EXPECT_EQ(box.ymin, first[i].ymin) << i;
      EXPECT_EQ(box.xmax, first[i].xmax) << i;
      EXPECT_EQ(box.ymax, first[i].ymax) << i;
    }
  }
  for (int again = 0; again < 2; ++again) {
    bbox_t beyond = sunvex::finite_bbox(185 * kDegree, 0, 200 * kDegree, 10 * kDegree);
    EXPECT_FALSE(SpatialReference::TransformArea(beyond, geographic(), get(kPlate)));
    EXPECT_EQ(beyond.xmin, 185 * kDegree);
  }
}

TEST(SpatialReference, ArchiveHoldsTheDefinitionText) {
  SpatialReference* merc = get(u"+proj=merc");
  ASSERT_NE(merc, nullptr);
  MemoryArchive out;
  merc->Write(out);
  EXPECT_EQ(test_hex::text(out.bytes()),
            test_hex::text(test_hex::bytes("01 19 00 00 00 0A 2B 00 70 00 72 00 6F 00 6A 00 3D 00"
                                           "6D 00 65 00 72 00 63 00")));

  MemoryArchive in(sunvex::blob_t(out.bytes().data(), out.bytes().size()));
  EXPECT_EQ(read_spatial_reference(in), merc);
  EXPECT_EQ(in.Tell(), out.size());

  MemoryArchive again(sunvex::blob_t(out.bytes().data(), out.bytes().size()));
  EXPECT_THROW(merc->Read(again), Pexlor::GisNotImplementedException);
}

TEST(SpatialReference, ThreadsReprojectWithSharedReferencesAtOnce) {
  SpatialReference* merc = get(kMercator);
  SpatialReference* conic = get(kConic);
  // Shapes share their bytes without atomic counts: every thread builds its own.
  const auto line = [] { return geo_test::make_shape(3, {{{-100, 30}, {-90, 40}, {-80, 50}}}); };
  shp_t want_merc = line(), want_conic = line();
  ASSERT_TRUE(SpatialReference::TransformShape(merc, geographic(), want_merc));
  ASSERT_TRUE(SpatialReference::TransformShape(conic, geographic(), want_conic));
  const geo_test::Points expected_merc = geo_test::points_of(want_merc);
  const geo_test::Points expected_conic = geo_test::points_of(want_conic);

  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        shp_t a = line(), b = line();
        SpatialReference::TransformShape(merc, geographic(), a);
        SpatialReference::TransformShape(conic, geographic(), b);
        if (geo_test::points_of(a) != expected_merc || geo_test::points_of(b) != expected_conic) ++mismatches[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// A datum shift has several candidate operations, each chosen by where the point lies: a
// thread that takes over a transformation another thread built (as the render threads do
// from the interface thread) must choose and compute exactly as the builder, also when
// several threads ask for a new pair at the same moment.
TEST(SpatialReference, DatumShiftIsTheSameInEveryThread) {
  SpatialReference* nad27 = get(u"+proj=longlat +datum=NAD27 +no_defs");
  SpatialReference* lcc = get(u"+proj=lcc +lat_1=34.33 +lat_2=36.16 +lat_0=33.75 +lon_0=-79 +datum=NAD83 +units=m +no_defs");
  ASSERT_NE(nad27, nullptr);
  ASSERT_NE(lcc, nullptr);
  std::vector<double> grid;
  for (double lon = -170; lon < -50; lon += 3.7)
    for (double lat = 15; lat < 80; lat += 2.9) grid.insert(grid.end(), {lon, lat});
  const size_t n = grid.size() / 2;
  // Built here first (to WGS84), then by the first of the threads (to the conic).
  std::vector<double> want_geo = grid;
  ASSERT_TRUE(SpatialReference::TransformPoints(geographic(), nad27, want_geo.data(), n));
  EXPECT_NE(want_geo, grid);

  std::vector<std::vector<double>> geo(4, grid), conic(4, grid);
  std::latch start(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      SpatialReference::TransformPoints(lcc, nad27, conic[t].data(), n);
      SpatialReference::TransformPoints(geographic(), nad27, geo[t].data(), n);
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<double> want_conic = grid;
  ASSERT_TRUE(SpatialReference::TransformPoints(lcc, nad27, want_conic.data(), n));
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(std::memcmp(geo[t].data(), want_geo.data(), 16 * n), 0) << "thread " << t;
    EXPECT_EQ(std::memcmp(conic[t].data(), want_conic.data(), 16 * n), 0) << "thread " << t;
  }
}

}  // namespace
