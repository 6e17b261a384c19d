// test-label: mapwindow
// Measuring: the lengths and the read-out as free functions (a metre map, a WGS84 map, a
// projected map reprojected to WGS84, a feet map without a spatial reference, a map without
// reference or units), the keys that drop a point, `ExtendRectByPoint`, and the measure
// element over a recording canvas: the first click, the lengths as points are clicked and
// the pointer moves, Backspace, leaving and entering measure mode, clearing, the areas it
// invalidates and what it draws.
#include "ui/mapwindow/elements/measure_element.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "geodata/spatial_reference.h"
#include "tests/support/recording_canvas.h"
#include "ui/mapwindow/elements/element_registry.h"
#include "ui/mapwindow/measure_text.h"

namespace {

using namespace Pexlor::UI;
using Pexlor::GeoDatabase::SpatialReference;
using Pexlor::GeoDatabase::SpatialReferenceCache;
using sunvex::str_t;

std::string narrow(const str_t& s) { return std::string(s.narrow()); }

// The centre of the last rectangle "[x0,y0,x1,y1]" of a logged call.
PointF centre_of(const std::string& call) {
  float a = 0, b = 0, c = 0, d = 0;
  std::sscanf(call.c_str() + call.rfind('['), "[%f,%f,%f,%f]", &a, &b, &c, &d);
  return PointF{(a + c) / 2, (b + d) / 2};
}

SpatialReference* wgs84() { return SpatialReferenceCache::Instance().DefaultGeographic(); }

// The lengths of a line given as (x, y) pairs.
LineLengths lengths_of(const std::vector<double>& xy, const SpatialReference* ref, int32_t units) {
  std::vector<double> scratch;
  return measure_line_lengths(xy.data(), xy.size() / 2, ref, units, wgs84(), &scratch);
}

TEST(MeasureText, ReadOutsOfTheLengths) {
  const MeasureUnitWords words;
  struct Case {
    double total, last;
    bool in_metres, british;
    const char* want;
  } cases[] = {
      {1500, 250, true, false, "1.50 km   250.00 m"},
      {1500, 250, true, true, "4921.25 ft   820.21 ft"},
      {2000, 0, true, true, "1.24 ml   0.00 ft"},
      {999.994, 1000, true, false, "999.99 m   1.00 km"},
      {111194.8742964, 0, true, false, "111.19 km   0.00 m"},
      // No spatial reference and no units code: the raw lengths, three blanks at the end,
      // the same with British units.
      {1234.567, 89.001, false, false, "1234.57   89.00   "},
      {1234.567, 89.001, false, true, "1234.57   89.00   "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(narrow(measure_info_text(c.total, c.last, c.in_metres, c.british, words)), c.want) << c.want;
  // The window passes the translated unit words.
  MeasureUnitWords english;
  english.ml = u"mi";
  english.ft = u"feet";
  EXPECT_EQ(narrow(format_measure_length(2000, true, english)), "1.24 mi");
  EXPECT_EQ(narrow(format_measure_length(100, true, english)), "328.08 feet");
}

TEST(MeasureText, LengthsOnTheMapKinds) {
  // A metre map: planar; a WGS84 map: the great circle of 111194.8742964 m a degree.
  LineLengths l = lengths_of({0, 0, 1, 0}, nullptr, 9);
  EXPECT_DOUBLE_EQ(l.last, 1.0);
  EXPECT_EQ(l.total, 0);
  l = lengths_of({0, 0, 1, 0}, wgs84(), 11);
  EXPECT_NEAR(l.last, 111194.87, 0.005);
  EXPECT_EQ(narrow(format_measure_length(l.last, false, MeasureUnitWords())), "111.19 km");
  // A projected map in metres with a spatial reference and units code 9 stays planar.
  SpatialReference* merc = SpatialReferenceCache::Instance().Get(u"+proj=merc +ellps=WGS84 +units=m +no_defs");
  ASSERT_NE(merc, nullptr);
  l = lengths_of({0, 0, 111319.49, 0}, merc, 9);
  EXPECT_NEAR(l.last, 111319.49, 1e-6);
  // The same map with an unknown units code goes through WGS84: one degree of longitude.
  l = lengths_of({0, 0, 111319.4908, 0}, merc, 0);
  EXPECT_NEAR(l.last, 111194.87, 0.01);
  // A map in feet without a spatial reference reads in metres: 3281 ft is 1.00 km.
  l = lengths_of({0, 0, 3281, 0}, nullptr, 3);
  EXPECT_NEAR(l.last, 1000.05, 0.001);  // feet of 12 / 39.37 m
  EXPECT_EQ(narrow(format_measure_length(l.last, false, MeasureUnitWords())), "1.00 km");
  // Unknown units keep the map's numbers.
  l = lengths_of({0, 0, 3, 4}, nullptr, 0);
  EXPECT_DOUBLE_EQ(l.last, 5.0);
}

TEST(MeasureText, TotalLeavesTheMovingSegmentOut) {
  // p, q, then the pointer at r; after a click at r, the pointer at s.
  LineLengths l = lengths_of({0, 0, 1000, 0, 1000, 500}, nullptr, 9);
  EXPECT_DOUBLE_EQ(l.total, 1000);
  EXPECT_DOUBLE_EQ(l.last, 500);
  l = lengths_of({0, 0, 1000, 0, 1000, 500, 1000, 750}, nullptr, 9);
  EXPECT_DOUBLE_EQ(l.total, 1500);
  EXPECT_DOUBLE_EQ(l.last, 250);
  EXPECT_EQ(narrow(measure_info_text(l.total, l.last, true, false, MeasureUnitWords())), "1.50 km   250.00 m");
  // Fewer than two points measure nothing.
  l = lengths_of({5, 5}, nullptr, 9);
  EXPECT_EQ(l.total, 0);
  EXPECT_EQ(l.last, 0);
}

TEST(MeasureText, EqualPointsMeasureZeroNotNaN) {
  // Points where the cosine formula rounds past 1 without the clamp.
  const double pts[][2] = {{0, 0}, {12.345678, 45.678901}, {-179.99, -89.5}, {33.3, 60.000001}};
  for (const auto& p : pts) {
    const double d = great_circle_metres(p[0], p[1], p[0], p[1]);
    EXPECT_FALSE(std::isnan(d)) << p[0] << "," << p[1];
    EXPECT_EQ(d, 0) << p[0] << "," << p[1];
    EXPECT_FALSE(std::isnan(great_circle_metres(p[0], p[1], p[0] + 1e-9, p[1])));
  }
  EXPECT_EQ(lengths_of({7, 7, 7, 7}, nullptr, 9).last, 0);
  EXPECT_EQ(lengths_of({7, 7, 7, 7}, wgs84(), 11).last, 0);
}

TEST(MeasureText, UnitsToMetres) {
  struct Case {
    int32_t units;
    double length, metres;
  } cases[] = {{0, 123, 123}, {9, 123, 123}, {10, 1.5, 1500}, {3, 1, 12 / 39.37}, {1, 39.37, 1},
               {7, 1000, 1},  {5, 1, 63360 / 39.37}, {99, 42, 42}};
  for (const Case& c : cases) EXPECT_NEAR(units_to_metres(c.units, c.length), c.metres, 1e-9) << c.units;
}

TEST(MeasureText, OnlyTheKeyDownOfBackspaceOrDeleteDropsAPoint) {
  EXPECT_TRUE(drops_measure_point(8, 0x0100));
  EXPECT_TRUE(drops_measure_point(46, 0x0100));
  EXPECT_FALSE(drops_measure_point(8, 0x0101));  // one press: down and up drop one point
  EXPECT_FALSE(drops_measure_point(46, 0x0101));
  EXPECT_FALSE(drops_measure_point(27, 0x0100));
  EXPECT_FALSE(drops_measure_point(65, 0x0100));
}

TEST(MeasureText, ExtendRectByPoint) {
  RectF r = RectF::EmptyValue();
  ExtendRectByPoint(r, 5, 7);
  EXPECT_EQ(r, (RectF{5, 7, 5, 7}));
  r = RectF{0, 0, 10, 10};
  ExtendRectByPoint(r, -2, 20);
  EXPECT_EQ(r, (RectF{-2, 0, 10, 20}));
}

// --- the element ---

class MeasureElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 10 map units a pixel, the map's origin at the device centre (500, 300).
    transform.resolution = 10;
    transform.UpdateMatrices();
    dc.canvas = &canvas;
    dc.transformation = &transform;
    element = std::make_unique<MeasureElement>(&transform, 2.0, 1.0, 3.0, 2.0);
    event_subscribe(element->invalidate, make_member_delegate(this, &MeasureElementTest::OnInvalidate));
  }
  void OnInvalidate(MapElement*, const RectF* r, bool erase) {
    invalidated.push_back(r != nullptr ? *r : RectF{-9, -9, -9, -9});
    erased.push_back(erase);
  }
  // The pointer at a map point.
  void MoveTo(double x, double y) {
    const double xy[2] = {x, y};
    PointF p;
    transform.MapToDevice(xy, 1, &p);
    EXPECT_TRUE(element->OnMouseMove(&p, 0, false, false));
  }
  // The element's points equal `want` to within the float device pointer's rounding.
  void ExpectPoints(const std::vector<double>& want) const {
    const std::vector<double>& got = element->points();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << i;
  }
  std::vector<double> Points() const { return element->points(); }
  std::vector<std::string> Drawn(const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& c : canvas.calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }

  DisplayTransform transform{RectF{0, 0, 1000, 600}, 9, 96, 1000};
  RecordingCanvas canvas{1000, 600};
  DrawContext dc;
  std::unique_ptr<MeasureElement> element;
  std::vector<RectF> invalidated;
  std::vector<bool> erased;
};

TEST_F(MeasureElementTest, TypeIds) {
  EXPECT_EQ(element->TypeId(), 7015);
  EXPECT_EQ(as_measure_element(element.get()), element.get());
  EXPECT_NE(as_printable_element(element.get()), nullptr);
  EXPECT_EQ(element->QueryType(7007), nullptr);
  // Presses, releases, double clicks and leaving are not its business.
  const PointF p{500, 300};
  EXPECT_FALSE(element->OnMouseDown(&p, 1));
  EXPECT_FALSE(element->OnMouseUp(&p, 1));
  EXPECT_FALSE(element->OnDoubleClick(&p, 1));
  EXPECT_FALSE(element->OnMouseLeave());
}

TEST_F(MeasureElementTest, FirstClickGivesTwoEqualPointsAndOnePairOfDots) {
  EXPECT_TRUE(element->GetRect().IsEmpty());
  element->AddPoint(100, 200);  // device (510, 280)
  EXPECT_EQ(Points(), (std::vector<double>{100, 200, 100, 200}));
  EXPECT_EQ(element->total_length(), 0);
  EXPECT_EQ(element->last_length(), 0);
  EXPECT_EQ(element->DeviceBounds(), (RectF{500, 270, 520, 290}));
  ASSERT_EQ(invalidated.size(), 1u);
  EXPECT_EQ(invalidated[0], (RectF{500, 270, 520, 290}));
  EXPECT_FALSE(erased[0]);
  EXPECT_TRUE(element->NeedsRepaint());
  element->Paint(&dc, 0);
  EXPECT_FALSE(element->NeedsRepaint());
  // White dots under blue ones, all centred on the one point.
  const std::vector<std::string> dots = Drawn("DrawEllipse");
  int white = 0, blue = 0;
  for (const std::string& d : dots) {
    const PointF c = centre_of(d);
    EXPECT_FLOAT_EQ(c.x, 510) << d;
    EXPECT_FLOAT_EQ(c.y, 280) << d;
    white += d.find("brush{0,ffffffff") != std::string::npos;
    blue += d.find("brush{0,ffff0000") != std::string::npos;
  }
  EXPECT_GT(white, 0);
  EXPECT_EQ(white, blue);
  EXPECT_EQ(white + blue, static_cast<int>(dots.size()));
  EXPECT_EQ(element->GetRect(), (RectF{500, 270, 520, 290}));
}

TEST_F(MeasureElementTest, LengthsFollowClicksAndThePointer) {
  element->AddPoint(0, 0);        // p
  element->AddPoint(1000, 0);     // q
  MoveTo(1000, 500);              // r
  EXPECT_DOUBLE_EQ(element->total_length(), 1000);
  EXPECT_NEAR(element->last_length(), 500, 1e-3);
  element->AddPoint(1000, 500);   // a click at r
  MoveTo(1000, 750);              // s
  EXPECT_NEAR(element->total_length(), 1500, 1e-3);
  EXPECT_NEAR(element->last_length(), 250, 1e-3);
  ExpectPoints({0, 0, 1000, 0, 1000, 500, 1000, 750});
  // Each move invalidates the old bounds with the new ones, without erasing.
  element->Paint(&dc, 0);
  const RectF painted = element->DeviceBounds();
  invalidated.clear();
  MoveTo(3000, -2000);  // device (800, 500)
  ASSERT_EQ(invalidated.size(), 1u);
  EXPECT_EQ(painted, (RectF{490, 215, 610, 310}));
  EXPECT_EQ(element->DeviceBounds(), (RectF{490, 240, 810, 510}));
  EXPECT_EQ(invalidated[0], (RectF{490, 215, 810, 510}));
}

TEST_F(MeasureElementTest, BackspaceDropsTheLastFixedPoint) {
  element->AddPoint(0, 0);     // a
  element->AddPoint(500, 0);   // b
  MoveTo(500, 500);            // moving
  element->Paint(&dc, 0);
  element->RemoveLastPoint();
  ExpectPoints({0, 0, 500, 500});
  EXPECT_DOUBLE_EQ(element->total_length(), 0);
  EXPECT_NEAR(element->last_length(), std::sqrt(500000.0), 1e-3);
  element->RemoveLastPoint();
  EXPECT_TRUE(Points().empty());
  EXPECT_EQ(element->total_length(), 0);
  EXPECT_EQ(element->last_length(), 0);
  // The next move does nothing; the next paint erases the old line first.
  invalidated.clear();
  MoveTo(100, 100);
  EXPECT_TRUE(Points().empty());
  EXPECT_TRUE(invalidated.empty());
  canvas.calls.clear();
  element->Paint(&dc, 0);
  EXPECT_EQ(Drawn("Clear").size(), 1u);
  EXPECT_TRUE(Drawn("DrawEllipse").empty());
  // On an empty line nothing happens.
  element->RemoveLastPoint();
  EXPECT_TRUE(Points().empty());
}

TEST_F(MeasureElementTest, LeavingAndEnteringMeasureModeContinuesTheLine) {
  element->AddPoint(0, 0);
  element->AddPoint(1000, 0);
  MoveTo(1000, 300);
  element->RemoveMovingPoint();
  EXPECT_EQ(Points(), (std::vector<double>{0, 0, 1000, 0}));
  // The fixed points stay drawn: two pairs of dots.
  canvas.calls.clear();
  element->Paint(&dc, 0);
  EXPECT_FALSE(Drawn("DrawEllipse").empty());
  element->AppendPoint(2000, 0);
  EXPECT_EQ(Points(), (std::vector<double>{0, 0, 1000, 0, 2000, 0}));
  MoveTo(1000, 400);
  EXPECT_DOUBLE_EQ(element->total_length(), 1000);
  EXPECT_NEAR(element->last_length(), 400, 1e-3);
  // Appending to an empty line does nothing: it waits for the first click.
  element->Clear();
  element->AppendPoint(5, 5);
  EXPECT_TRUE(Points().empty());
  element->RemoveMovingPoint();
  EXPECT_TRUE(Points().empty());
}

TEST_F(MeasureElementTest, ClearEmptiesAndErasesTheOldLine) {
  element->AddPoint(0, 0);
  element->AddPoint(1000, 0);
  MoveTo(1000, 300);
  element->Paint(&dc, 0);
  const RectF old = element->DeviceBounds();
  element->Clear();
  EXPECT_TRUE(Points().empty());
  EXPECT_EQ(element->total_length(), 0);
  EXPECT_EQ(element->last_length(), 0);
  canvas.calls.clear();
  element->Paint(&dc, 0);
  char want[96];
  std::snprintf(want, sizeof want, "Clear 00ffffff [%g,%g,%g,%g]", old.x0, old.y0, old.x1, old.y1);
  EXPECT_EQ(Drawn("Clear"), std::vector<std::string>{want});
  // Without a display transformation only the points go.
  MeasureElement bare(nullptr, 2.0, 1.0, 3.0, 2.0);
  bare.Clear();
  EXPECT_TRUE(bare.points().empty());
}

TEST_F(MeasureElementTest, DrawsWhiteUnderBlueInOrder) {
  element->AddPoint(0, 0);
  element->AddPoint(1000, 0);
  MoveTo(1000, 1000);
  canvas.calls.clear();
  element->Paint(&dc, 0);
  std::vector<std::string> order;
  for (const std::string& c : canvas.calls) {
    if (c.rfind("DrawPolyline", 0) == 0) order.push_back(c.find("ffffffff") != std::string::npos ? "white line" : "blue line");
    if (c.rfind("DrawEllipse", 0) == 0) {
      const std::string kind = c.find("brush{0,ffffffff") != std::string::npos ? "white dot" : "blue dot";
      if (order.empty() || order.back() != kind) order.push_back(kind);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"white line", "white dot", "blue line", "blue dot"}));
  EXPECT_EQ(Drawn("DrawEllipse").size(), 6u);  // three points, two dots each
}

TEST_F(MeasureElementTest, AChangeOfTheViewRepaintsTheLine) {
  element->AddPoint(0, 0);
  element->Paint(&dc, 0);
  invalidated.clear();
  transform.SetCentreAndScale(100, 0, 0);
  ASSERT_EQ(invalidated.size(), 1u);
  EXPECT_TRUE(element->NeedsRepaint());
  transform.SetRotation(30);
  EXPECT_EQ(invalidated.size(), 2u);
  // A destroyed element no longer listens.
  element.reset();
  transform.SetRotation(0);
  EXPECT_EQ(invalidated.size(), 2u);
}

TEST_F(MeasureElementTest, MakerNeedsATransformation) {
  ElementRegistry registry;
  register_measure_element_maker(registry);
  ElementMakeArgs args;
  EXPECT_EQ(registry.Make(u"MEASUREELEMENT", args), nullptr);
  args.transform = &transform;
  std::unique_ptr<PrintableElement> made = registry.Make(u"MEASUREELEMENT", args);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->TypeId(), 7015);
  EXPECT_TRUE(made->name == str_t(u"MEASUREELEMENT"));
}

}  // namespace
