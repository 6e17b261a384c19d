// test-label: mapwindow
// Per-map and common settings over the settings store: first run, a round trip, values of
// the wrong type or size, two maps side by side, and which stored extents a view may take.
#include "ui/mapwindow/map_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/variant.h"
#include "platform/settings_store.h"
#include "tests/ui/toolkit/toolkit_fixture.h"
#include "ui/toolkit/app_settings.h"

namespace {

using namespace Pexlor::UI;
using sunvex::bbox_t;
using sunvex::str_t;

PropertySet document(const char16_t* guid) {
  PropertySet p;
  qzd::qzd_variant_t v;
  v.set_string(str_t(guid));
  p.Set(u"MapGUID", v);
  return p;
}

class MapSettingsTest : public toolkit_test::ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    reset_app_settings();
  }
  // A normal end of a run of `doc` with this extent.
  void end_run(const PropertySet& doc, bbox_t extent) {
    app_settings().last_extent = extent;
    save_settings(&doc);
  }
};

TEST_F(MapSettingsTest, FirstRunCreatesTheMapKeyAndTheEndOfTheRunWritesEverything) {
  const PropertySet doc = document(u"{A}");
  app_settings().british_units = true;  // nothing stored: every value takes its default
  load_settings(&doc);
  EXPECT_FALSE(app_settings().valid);
  EXPECT_TRUE(app_settings().first_run);
  EXPECT_FALSE(app_settings().british_units);
  app_settings().british_units = true;  // chosen in this run
  EXPECT_TRUE(store_.HasKey(u"SOFTWARE\\Brindlex\\Trelmoss\\Maps\\{A}"));
  EXPECT_FALSE(store_.HasKey(settings_common_key()));

  end_run(doc, sunvex::finite_bbox(-84.3, 33.9, -75.5, 36.6));
  EXPECT_EQ(store_.ReadNumber(settings_common_key(), u"FirstRun"), 1u);
  EXPECT_EQ(store_.ReadBytes(u"SOFTWARE\\Brindlex\\Trelmoss\\Maps\\{A}", u"LastExtent", 68)->size(), 68u);
  // The file was written: a new store over it reads the same.
  platform::SettingsStore again(store_.path());
  ASSERT_EQ(again.Load(), platform::SettingsLoad::kRead);
  EXPECT_TRUE(again.HasKey(u"SOFTWARE\\Brindlex\\Trelmoss\\Maps\\{A}"));

  reset_app_settings();
  load_settings(&doc);
  EXPECT_TRUE(app_settings().valid);
  EXPECT_FALSE(app_settings().first_run);
  EXPECT_TRUE(app_settings().british_units);
  const bbox_t& e = app_settings().last_extent;
  EXPECT_EQ(e.kind, sunvex::kBoxFinite);
  EXPECT_DOUBLE_EQ(e.xmin, -84.3);
  EXPECT_DOUBLE_EQ(e.xmax, -75.5);
  EXPECT_DOUBLE_EQ(e.ymin, 33.9);
  EXPECT_DOUBLE_EQ(e.ymax, 36.6);
}

TEST_F(MapSettingsTest, WrongTypesAndSizesMakeTheSettingsInvalid) {
  const PropertySet doc = document(u"{B}");
  const std::u16string key = u"SOFTWARE\\Brindlex\\Trelmoss\\Maps\\{B}";
  struct Case {
    const char* what;
    std::function<void()> spoil;
    bool valid;
  } cases[] = {
      {"nothing spoilt", [] {}, true},
      {"extent as a number", [&] { store_.WriteNumber(key, u"LastExtent", 7); }, false},
      {"extent of 69 bytes", [&] { store_.WriteBytes(key, u"LastExtent", std::vector<uint8_t>(69, 0)); }, false},
      // A text no reader takes is not stored at all: the folder read before stays.
      {"folder of 1000 characters",
       [&] { EXPECT_FALSE(store_.WriteText(key, u"BookmarkFilePath", std::u16string(1000, u'a'))); }, true},
      {"GPS speed as text", [&] { store_.WriteText(settings_common_key(), u"GPSBaudRate", u"4800"); }, false},
      {"go-to degrees missing", [&] { store_.Remove(settings_common_key(), u"GotoDegrees"); }, true},
  };
  for (const Case& c : cases) {
    reset_app_settings();
    end_run(doc, sunvex::finite_bbox(0, 0, 10, 10));
    c.spoil();
    app_settings().goto_degrees = false;
    load_settings(&doc);
    EXPECT_EQ(app_settings().valid, c.valid) << c.what;
    if (c.valid) EXPECT_TRUE(app_settings().goto_degrees) << c.what;
  }
}

TEST_F(MapSettingsTest, TwoMapsKeepTheirOwnExtentAndShareTheCommonValues) {
  const PropertySet a = document(u"{A}");
  const PropertySet b = document(u"{B}");
  app_settings().gps_baud_rate = 4800;
  end_run(a, sunvex::finite_bbox(0, 0, 1, 1));
  app_settings().gps_baud_rate = 9600;
  end_run(b, sunvex::finite_bbox(5, 5, 6, 6));
  reset_app_settings();
  load_settings(&a);
  EXPECT_DOUBLE_EQ(app_settings().last_extent.xmax, 1.0);
  EXPECT_EQ(app_settings().gps_baud_rate, 9600u);
  load_settings(&b);
  EXPECT_DOUBLE_EQ(app_settings().last_extent.xmax, 6.0);
  // A document without properties has no per-map key.
  EXPECT_TRUE(map_settings_key(nullptr).empty());
}

TEST_F(MapSettingsTest, AMapSeenForTheFirstTimeKeepsTheSharedValuesAnotherMapSaved) {
  const PropertySet a = document(u"{A}");
  const PropertySet c = document(u"{C}");
  app_settings().gps_baud_rate = 9600;
  app_settings().gps_port_name = str_t(u"/dev/ttyUSB0");
  app_settings().british_units = true;
  end_run(a, sunvex::finite_bbox(0, 0, 1, 1));
  reset_app_settings();
  load_settings(&c);
  EXPECT_FALSE(app_settings().valid);  // nothing of its own yet
  EXPECT_TRUE(app_settings().first_run);
  EXPECT_EQ(app_settings().gps_baud_rate, 9600u);
  EXPECT_TRUE(app_settings().gps_port_name.view() == u"/dev/ttyUSB0");
  end_run(c, sunvex::finite_bbox(5, 5, 6, 6));
  EXPECT_EQ(store_.ReadNumber(settings_common_key(), u"GPSBaudRate"), 9600u);
  EXPECT_EQ(store_.ReadNumber(settings_common_key(), u"BritishUnits"), 1u);
  EXPECT_EQ(store_.ReadText(settings_common_key(), u"GPSCOMPortName").value_or(u""), u"/dev/ttyUSB0");
}

TEST(UsableLastExtent, OnlyFiniteOrderedExtentsAreApplied) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double xmin, ymin, xmax, ymax;
    bool usable;
  } cases[] = {{0, 0, 1, 1, true},     {1, 0, 0, 1, false},   {0, 1, 1, 0, false}, {0, 0, 0, 1, false},
               {nan, 0, 1, 1, false},  {0, 0, inf, 1, false}, {-inf, 0, 1, 1, false},
               {0, 0, 1, nan, false}};
  for (const Case& c : cases)
    EXPECT_EQ(Pexlor::UI::usable_last_extent(sunvex::finite_bbox(c.xmin, c.ymin, c.xmax, c.ymax)), c.usable)
        << c.xmin << " " << c.ymin << " " << c.xmax << " " << c.ymax;
}

// A stored extent is outside input: it is restored only when it meets the map's full extent
// and, fitted to the view, its scale lies within the zoom limits.
TEST(RestorableExtent, OnlyExtentsOnTheMapWithinTheZoomLimits) {
  const double inf = std::numeric_limits<double>::infinity();
  // The full extent 0..1000 x 0..500 shown whole on an 800 x 400 view at 1:10,000.
  const bbox_t full = sunvex::finite_bbox(0, 0, 1000, 500);
  struct Case {
    const char* what;
    double xmin, ymin, xmax, ymax;
    int32_t units;
    bool restored;
  } cases[] = {
      {"the full extent", 0, 0, 1000, 500, 1, true},
      {"a part of the map", 100, 100, 200, 150, 1, true},
      {"overlapping one edge", 900, 400, 1100, 600, 1, true},
      {"7 times the full extent", -3000, -1500, 4000, 2000, 1, true},
      {"8 times the full extent", -3500, -1750, 4500, 2250, 1, false},
      {"+-1e300", -1e300, -1e300, 1e300, 1e300, 1, false},
      {"+-1e308 (width overflows)", -1e308, -1e308, 1e308, 1e308, 1, false},
      {"1e15 away from the map", 1e15, 1e15, 1e15 + 1000, 1e15 + 500, 1, false},
      {"just beside the map", 1000.5, 0, 1100, 50, 1, false},
      {"1e-12 wide", 10, 10, 10 + 1e-12, 10 + 1e-12, 1, false},
      {"1e-12 wide, units unknown", 10, 10, 10 + 1e-12, 10 + 1e-12, 0, false},
      {"1:50 with known units", 10, 10, 15, 12.5, 1, false},
      {"1:50 with units unknown", 10, 10, 15, 12.5, 0, true},
      {"1:200 with known units", 10, 10, 30, 20, 1, true},
      {"infinite", 0, 0, inf, 500, 1, false},
      {"empty", 10, 10, 10, 20, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(restorable_extent(sunvex::finite_bbox(c.xmin, c.ymin, c.xmax, c.ymax), full, 800, 400, 10000, c.units),
              c.restored)
        << c.what;
  }
  // No view, no map scale or no usable full extent: nothing is restored.
  const bbox_t part = sunvex::finite_bbox(100, 100, 200, 150);
  EXPECT_FALSE(restorable_extent(part, full, 0, 400, 10000, 1));
  EXPECT_FALSE(restorable_extent(part, full, 800, 400, 0, 1));
  EXPECT_FALSE(restorable_extent(part, sunvex::finite_bbox(0, 0, 0, 0), 800, 400, 10000, 1));
}

// Two viewers of different maps, one starting while the other runs: each end of a run keeps
// the other map's extent, and a common value changed by one is not put back by the other.
TEST_F(MapSettingsTest, TwoViewersAtOnceLoseNothingTheOtherSaved) {
  const PropertySet a = document(u"{A}");
  const PropertySet b = document(u"{B}");
  // Earlier runs of both maps.
  app_settings().gps_baud_rate = 4800;
  end_run(a, sunvex::finite_bbox(0, 0, 2, 2));
  end_run(b, sunvex::finite_bbox(5, 5, 7, 7));

  // A starts, then B starts, B ends, A ends.
  platform::SettingsStore viewer_a(store_.path()), viewer_b(store_.path());
  ASSERT_EQ(viewer_a.Load(), platform::SettingsLoad::kRead);
  ASSERT_EQ(viewer_b.Load(), platform::SettingsLoad::kRead);
  platform::set_user_settings(&viewer_b);
  reset_app_settings();
  load_settings(&b);
  app_settings().gps_baud_rate = 9600;
  app_settings().pushpin_folder = str_t(u"/home/b/pins");
  end_run(b, sunvex::finite_bbox(5, 5, 6, 6));
  platform::set_user_settings(&viewer_a);
  reset_app_settings();
  load_settings(&a);  // what A read at its start
  EXPECT_EQ(app_settings().gps_baud_rate, 4800u);
  end_run(a, sunvex::finite_bbox(0, 0, 1, 1));
  platform::set_user_settings(&store_);

  ASSERT_EQ(store_.Load(), platform::SettingsLoad::kRead);
  reset_app_settings();
  load_settings(&a);
  EXPECT_DOUBLE_EQ(app_settings().last_extent.xmax, 1.0);
  load_settings(&b);
  EXPECT_DOUBLE_EQ(app_settings().last_extent.xmax, 6.0);
  EXPECT_EQ(app_settings().pushpin_folder, str_t(u"/home/b/pins"));
  EXPECT_EQ(app_settings().gps_baud_rate, 9600u);  // A did not change it: B's value stays
}

}  // namespace
