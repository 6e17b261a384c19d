// test-label: mapwindow
// The coordinates read-out: the degrees and map-unit lines (zero counts as west and south,
// seconds carried into the next minute), its size on any context, pointer moves that are
// never consumed, its painting, and what the map window gives it per units code.
#include "ui/mapwindow/elements/coords_element.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "tests/support/recording_canvas.h"
#include "tests/ui/mapwindow/elements/element_log.h"
#include "ui/toolkit/languages.h"

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;

std::string narrow(const str_t& s) { return std::string(s.narrow()); }

TEST(CoordsText, DegreesAndMapUnits) {
  const HemisphereLetters letters;
  struct Case {
    double x, y;
    const char16_t* expected;
  } cases[] = {
      {-0.5, 0, u"0°30'0.00\"W   0°0'0.00\"S"},  // zero counts as west and south
      {12.25, -33.5125, u"12°15'0.00\"E   33°30'45.00\"S"},
      {0.0001, 45.0, u"0°0'0.36\"E   45°0'0.00\"N"},
      // 59.999 seconds round to a full minute, carried into the minutes and the degrees.
      {59.999 / 3600, 10 + 59.0 / 60 + 59.999 / 3600, u"0°1'0.00\"E   11°0'0.00\"N"},
      {-(3 + 59.994 / 3600), 1, u"3°0'59.99\"W   1°0'0.00\"N"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(narrow(coords_dms_text(c.x, c.y, letters)), narrow(str_t(c.expected))) << c.x << " " << c.y;
  EXPECT_EQ(narrow(coords_units_text(1234.5, 678.9, str_t(u"m"))), "1234.50   678.90 m");
  EXPECT_EQ(narrow(coords_units_text(-0.004, 1e7, str_t())), "-0.00   10000000.00 ");
  EXPECT_EQ(narrow(coords_two_decimals(std::nan(""))), "nan");
}

TEST(CoordsElement, MovesRewriteTheLineAndAreNeverConsumed) {
  RecordingCanvas canvas(800, 600);
  DisplayTransform t{RectF{0, 0, 800, 600}, 9, 96, 1000};
  t.SetCentreAndScale(5000, 7000, 1000);
  DrawContext dc{&canvas, &t};
  CoordsElement e(&t);
  element_test::ElementLog log;
  log.Listen(e);
  EXPECT_EQ(e.TypeId(), 7002);
  EXPECT_EQ(e.QueryType(7002), &e);
  EXPECT_EQ(e.QueryType(7001), &e);
  EXPECT_EQ(e.GetRect(), RectF::EmptyValue());
  EXPECT_TRUE(e.text().empty());
  const RectF r{10, 400, 310, 422};
  e.SetRect(&r);
  e.SetUnitsText(str_t(u"m"));
  const PointF p{123, 456};
  EXPECT_FALSE(e.OnMouseMove(&p, 0, false, false));
  double m[2];
  t.DeviceToMap(1, m, &p);
  EXPECT_EQ(e.map_x(), m[0]);
  EXPECT_EQ(narrow(e.text()), narrow(coords_units_text(m[0], m[1], str_t(u"m"))));
  EXPECT_EQ(log.invalidations, 1);
  EXPECT_EQ(log.last_invalidated, r);
  EXPECT_TRUE(e.NeedsRepaint());
  e.Paint(&dc, 0);
  EXPECT_FALSE(e.NeedsRepaint());
  ASSERT_EQ(canvas.calls.size(), 2u);
  EXPECT_EQ(canvas.calls[0], "Clear 00ffffff [10,400,310,422]");  // the erase a move left pending
  EXPECT_EQ(canvas.calls[1].rfind("DrawText \"", 0), 0u);
  EXPECT_NE(canvas.calls[1].find("(14,402) flags=3"), std::string::npos);
  canvas.calls.clear();
  e.Paint(&dc, 0);
  EXPECT_EQ(canvas.calls.size(), 1u);  // no second erase
  EXPECT_EQ(e.font().size, 12.0f);
  EXPECT_EQ(e.font().halo, 1.0f);
  EXPECT_EQ(e.font().back_colour, 0xFFFFFFFFu);
  // Degrees mode: this map's y of 7000 is no latitude, so nothing is shown; a point of
  // degrees is.
  e.SetDegreesMode(true);
  e.OnMouseMove(&p, 1, true, false);
  EXPECT_TRUE(e.text().empty());
  t.SetCentreAndScale(12, 45, 1000);
  e.OnMouseMove(&p, 1, true, false);
  t.DeviceToMap(1, m, &p);
  EXPECT_EQ(narrow(e.text()), narrow(coords_dms_text(m[0], m[1], HemisphereLetters{})));
  // Without a transformation a move changes nothing.
  CoordsElement lost(nullptr);
  element_test::ElementLog lost_log;
  lost_log.Listen(lost);
  EXPECT_FALSE(lost.OnMouseMove(&p, 0, false, false));
  EXPECT_EQ(lost_log.invalidations, 0);
  EXPECT_TRUE(lost.text().empty());
}

TEST(CoordsElement, ShowsNothingOffTheMapOrBeyondAPole) {
  // The whole world over 800 x 600: 0.45 degrees a pixel, the poles 100 pixels in.
  DisplayTransform t{RectF{0, 0, 800, 600}, kDecimalDegreesUnits, 96, 1000};
  sunvex::bbox_t world;
  world.kind = sunvex::kBoxFinite;
  world.xmin = -180, world.xmax = 180, world.ymin = -90, world.ymax = 90;
  t.FitExtent(world);
  CoordsElement e(&t);
  e.SetDegreesMode(true);
  EXPECT_TRUE(e.text().empty());  // before any move
  const struct {
    PointF p;
    bool shown;
  } cases[] = {
      {{400, 300}, true},   // the equator
      {{0, 0}, false},      // the window's corner: 101 degrees north
      {{400, 40}, false},   // above the north pole
      {{400, 560}, false},  // below the south pole
      {{400, 110}, true},   // just inside
      {{-5, 300}, false},   // off the map
      {{400, 700}, false},
  };
  for (const auto& c : cases) {
    e.OnMouseMove(&c.p, 0, false, false);
    EXPECT_EQ(!e.text().empty(), c.shown) << c.p.x << "," << c.p.y << " " << narrow(e.text());
  }
}

// 300 x (font size + 10) on the screen and on a printer page alike.
TEST(CoordsElement, SizeIsTheSameOnEveryContext) {
  DisplayTransform screen{RectF{0, 0, 800, 600}, 9, 96, 1000};
  DisplayTransform printer{RectF{0, 0, 4800, 3600}, 9, 600, 1000};
  RecordingCanvas canvas;
  CoordsElement e(&screen);
  for (DisplayTransform* t : {&screen, &printer}) {
    DrawContext dc{&canvas, t};
    int32_t w = 0, h = 0;
    e.GetSizeFor(&dc, &w, &h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 22);
  }
}

// What `MapWnd::UpdateCoordsText` gives the read-out for each units code, translated.
TEST(CoordsElement, TextsPerUnitsCode) {
  Languages& table = languages();
  table.Clear();
  ASSERT_TRUE(table.LoadXml(R"(<language name="xx"><MapUnits>
      <in title="inch"/><pt title="point"/><ft title="foot"/><yd title="yard"/><ml title="mile"/>
      <mm title="milli"/><cm title="centi"/><m title="metre"/><km title="kilo"/><deg title="degree"/>
      <NL title="n"/><SL title="s"/><WL title="w"/><EL title="e"/></MapUnits></language>)"));
  table.Select(0);
  const struct {
    int32_t code;
    const char* key;
    const char* shown;
  } cases[] = {{1, "in", "inch"},  {2, "pt", "point"}, {3, "ft", "foot"},  {4, "yd", "yard"},
               {5, "ml", "mile"},  {6, "ml", "mile"},  {7, "mm", "milli"}, {8, "cm", "centi"},
               {9, "m", "metre"},  {10, "km", "kilo"}, {11, "deg", "degree"}, {0, nullptr, ""},
               {12, nullptr, ""},  {-1, nullptr, ""}};
  for (const auto& c : cases) {
    const char16_t* key = units_text_key(c.code);
    EXPECT_EQ(key == nullptr ? std::string() : narrow(str_t(key)), c.key == nullptr ? std::string() : c.key) << c.code;
    CoordsElement e(nullptr);
    e.SetUnitsText(str_t(u"old"));
    apply_coords_texts(e, c.code);
    EXPECT_EQ(narrow(e.units_text()), c.shown) << c.code;
    EXPECT_EQ(narrow(e.letters().north) + narrow(e.letters().south) + narrow(e.letters().west) +
                  narrow(e.letters().east),
              "nswe");
    EXPECT_EQ(e.degrees_mode(), c.code == 11) << c.code;
  }
  // The degrees mode is never cleared by the texts.
  CoordsElement e(nullptr);
  apply_coords_texts(e, 11);
  apply_coords_texts(e, 9);
  EXPECT_TRUE(e.degrees_mode());
  table.Clear();
}

}  // namespace
