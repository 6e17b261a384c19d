// test-label: mapwindow
// Per-map and common settings over the settings store: first run, a round trip, values of
// the wrong type or size, two maps side by side, and which stored extents a view may take.
#include "ui/mapwindow/map_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/variant.h"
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

TEST_F(MapSettingsTest, FirstRunCreatesTheMapKeyReadsNothingAndTheEndOfTheRunWritesEverything) {
  const PropertySet doc = document(u"{A}");
  app_settings().british_units = true;  // a value from before stays: nothing is read
  load_settings(&doc);
  EXPECT_FALSE(app_settings().valid);
  EXPECT_TRUE(app_settings().first_run);
  EXPECT_TRUE(app_settings().british_units);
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
      {"folder of 1000 characters",
       [&] { store_.WriteText(key, u"BookmarkFilePath", std::u16string(1000, u'a')); }, false},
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

}  // namespace
