// test-label: mapwindow
// The scale bar: the representative fraction's text, its place in the default box, too
// small a box, the sizes on a 600 DPI printer page, repainting after every extent change,
// and the units it keeps without drawing them.
#include "ui/mapwindow/elements/scale_bar_element.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "tests/support/recording_canvas.h"

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;

TEST(ScaleBar, TextOfTheDenominator) {
  const struct {
    double denominator;
    const char* text;
  } cases[] = {{25000, "1:25000"},  {0.4, "1:1"},       {1, "1:1"},          {1234567.9, "1:1234567"},
               {0, "1:1"},          {-5, "1:1"},        {std::nan(""), "1:1"}, {1e30, "1:1"},
               {2.5e12, "1:2500000000000"}};
  for (const auto& c : cases) EXPECT_EQ(std::string(ScaleBarElement::ScaleText(c.denominator).narrow()), c.text);
}

class ScaleBarTest : public ::testing::Test {
 protected:
  RecordingCanvas canvas{800, 600};
  DisplayTransform screen{RectF{0, 0, 800, 600}, 9, 96, 25000};
  DrawContext dc{&canvas, &screen};
};

TEST_F(ScaleBarTest, DefaultBoxOnTheScreen) {
  ScaleBarElement bar(&screen, 20, 7, 40, 20, 120);
  EXPECT_EQ(bar.TypeId(), 7003);
  EXPECT_EQ(bar.QueryType(7002), &bar);
  EXPECT_EQ(bar.QueryType(7007), nullptr);
  EXPECT_EQ(bar.GetRect(), (RectF{20, 7, 140, 47}));
  EXPECT_EQ(bar.font().size, 13.0f);
  EXPECT_EQ(bar.font().style, kFontBold);
  EXPECT_EQ(bar.font().halo, 1.0f);
  EXPECT_EQ(bar.font().back_colour, 0xFFFFFFFFu);
  int32_t w = 0, h = 0;
  bar.GetSizeFor(&dc, &w, &h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 40);
  bar.Paint(&dc, 0);
  // Inner box (24, 9)-(136, 45), mid 27, text 12 high: y = 27 + (45 - 27 - 12) / 2 + 2.
  ASSERT_FALSE(canvas.calls.empty());
  EXPECT_EQ(canvas.calls.back(), "DrawText \"1:25000\" (24,32) flags=3 angle=0");
  EXPECT_EQ(std::string(bar.last_text().narrow()), "1:25000");
  // Too small a box draws nothing: narrower than 8 or lower than 4 pixels.
  for (const RectF r : {RectF{0, 0, 7.9f, 40}, RectF{0, 0, 120, 3.9f}}) {
    canvas.calls.clear();
    bar.SetRect(&r);
    bar.Paint(&dc, 0);
    EXPECT_TRUE(canvas.calls.empty());
  }
  const RectF exact{0, 0, 8, 4};
  bar.SetRect(&exact);
  bar.Paint(&dc, 0);
  EXPECT_EQ(canvas.calls.size(), 2u);  // measured and drawn
}

TEST_F(ScaleBarTest, PrintedAt600DpiFrom96) {
  ScaleBarElement bar(&screen, 20, 7, 40, 20, 120);
  DisplayTransform printer{RectF{0, 0, 4800, 3600}, 9, 600, 50000};
  DrawContext pdc{&canvas, &printer};
  int32_t w = 0, h = 0;
  bar.GetSizeFor(&pdc, &w, &h);
  EXPECT_EQ(w, 750);
  EXPECT_EQ(h, 250);
  const RectF r{100, 200, 850, 450};
  bar.SetRect(&r);
  bar.Paint(&pdc, 0);
  EXPECT_EQ(bar.font().size, 13.0f * 6.25f);
  EXPECT_EQ(bar.font().halo, 6.25f);
  EXPECT_EQ(bar.inset(), 25.0f);
  // The printer context's own scale; inner box (125, 212.5)-(825, 437.5), mid 325.
  EXPECT_EQ(canvas.calls.back(), "DrawText \"1:50000\" (125,387.75) flags=3 angle=0");
  // Back on the screen the sizes are the base ones again.
  bar.Paint(&dc, 0);
  EXPECT_EQ(bar.font().size, 13.0f);
}

TEST_F(ScaleBarTest, EveryExtentChangeRepaintsAndItsUnitsAreKept) {
  auto bar = std::make_unique<ScaleBarElement>(&screen, 20, 7, 40, 20, 120);
  bar->Paint(&dc, 0);
  EXPECT_FALSE(bar->NeedsRepaint());
  screen.SetCentreAndScale(0, 0, 10000);
  EXPECT_TRUE(bar->NeedsRepaint());
  canvas.calls.clear();
  bar->Paint(&dc, 0);
  EXPECT_EQ(canvas.calls.front(), "Clear 00ffffff [20,7,140,47]");
  EXPECT_EQ(canvas.calls.back(), "DrawText \"1:10000\" (24,32) flags=3 angle=0");
  bar->SetBritishUnits(true);
  const struct {
    int32_t code;
    const char16_t* name;
  } units[] = {{3, u"ft"}, {5, u"ml"}, {9, u"m"}, {10, u"km"}};
  for (const auto& u : units) bar->SetUnitName(u.code, str_t(u.name));
  EXPECT_TRUE(bar->british_units());
  EXPECT_EQ(bar->UnitName(5), str_t(u"ml"));
  EXPECT_TRUE(bar->UnitName(4).empty());
  canvas.calls.clear();
  bar->Paint(&dc, 0);
  EXPECT_EQ(canvas.calls.back(), "DrawText \"1:10000\" (24,32) flags=3 angle=0");  // the same text
  bar.reset();  // stops listening
  screen.SetCentreAndScale(0, 0, 5000);
  ScaleBarElement without(nullptr, 0, 0, 40, 0, 120);
  int32_t w = 0, h = 0;
  without.GetSizeFor(&dc, &w, &h);
  EXPECT_EQ(w, 120);
}

}  // namespace
