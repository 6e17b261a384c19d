// test-label: mapwindow
// The map window's measure and pushpin modes over its real measuring elements (the line,
// the info panel, the two tool buttons) and a fake host, on a metre map of 8 metres a
// pixel: the read-out as points are clicked and the pointer moves, metric and British, the
// raw form without reference and units; one press of Delete; leaving and entering measure
// mode; clearing; a double click ending measuring; the two modes switching each other off.
#include "ui/mapwindow/measure_tools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/picture_helpers.h"
#include "platform/tick.h"
#include "tests/support/recording_canvas.h"
#include "ui/mapwindow/elements/info_panel_element.h"
#include "ui/mapwindow/elements/measure_element.h"
#include "ui/mapwindow/elements/tool_button_element.h"

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;

Bitmap tools_picture(int32_t size) {
  Bitmap b;
  sunvex::alloc_raster(&b, size, size, kBitmap32);
  for (size_t i = 0; i < b.Stride() * static_cast<size_t>(size); ++i) b.pixels[i] = 255;
  return b;
}

class MeasureToolsTest : public ::testing::Test, public MeasureToolsHost {
 protected:
  void SetUp() override {
    platform::set_tick_source([] { return 5000u; });
    transform.resolution = 8;  // exact in binary; the map's origin at the device centre (500, 300)
    transform.UpdateMatrices();
    dc.canvas = &canvas;
    dc.transformation = &transform;
    auto line = std::make_unique<MeasureElement>(&transform, 2.0, 1.0, 3.0, 2.0);
    auto panel = std::make_unique<InfoPanelElement>(styles, &dc, tools_picture(13), 0, 29, 300, 30);
    ToolButtonPlacement toggle{0, 0, 12, 12, 1, 0, 1, 1, 1, -1};
    auto measure_button = std::make_unique<ToolButtonElement>(styles, tools_picture(32), toggle);
    toggle.y = 100;
    auto pushpin_button = std::make_unique<ToolButtonElement>(styles, tools_picture(32), toggle);
    line->name = u"MEASUREELEMENT";
    panel->name = u"INFOPANEL";
    measure_button->name = u"MEASUREBUTTON";
    pushpin_button->name = u"BOOKMARKBUTTON";
    elements.push_back(std::move(panel));
    elements.push_back(std::move(measure_button));
    elements.push_back(std::move(pushpin_button));
    elements.push_back(std::move(line));
  }
  void TearDown() override {
    elements.clear();
    platform::set_tick_source({});
  }

  // --- the host ---
  MapElement* FindElement(const str_t& name) override {
    for (auto& e : elements)
      if (e->name == name) return e.get();
    return nullptr;
  }
  DrawContext* ElementContext() override { return &dc; }
  DisplayTransform* GetDisplayTransform() override { return map_open ? &transform : nullptr; }
  bool BritishUnits() override { return british; }
  str_t Translate(const char16_t* key) override { return str_t(key); }
  void InvalidateWindow(bool erase) override { window_invalidations += erase ? 1 : 0; }

  MeasureElement& Line() { return *as_measure_element(FindElement(u"MEASUREELEMENT")); }
  InfoPanelElement& Panel() { return *static_cast<InfoPanelElement*>(FindElement(u"INFOPANEL")); }
  ToolButtonElement& ButtonNamed(const char16_t* n) { return *static_cast<ToolButtonElement*>(FindElement(n)); }
  // The device point of a map point.
  PointF At(double x, double y) {
    const double xy[2] = {x, y};
    PointF p;
    transform.MapToDevice(xy, 1, &p);
    return p;
  }
  void Click(double x, double y) {
    const PointF p = At(x, y);
    EXPECT_TRUE(tools.OnMapClick(p));
  }
  void Move(double x, double y) {
    const PointF p = At(x, y);
    Line().OnMouseMove(&p, 0, false, false);
    tools.UpdateCursor();
  }
  // Presses a tool button as the user would; its click event is the window's to answer.
  void Press(const char16_t* name) {
    ToolButtonElement& b = ButtonNamed(name);
    const RectF r = b.GetRect();
    const PointF p{r.x0 + 5, r.y0 + 5};
    b.OnMouseDown(&p, 1);
    b.OnMouseUp(&p, 1);
  }
  std::string Text() { return std::string(Panel().text().narrow()); }

  DisplayTransform transform{RectF{0, 0, 1000, 600}, 9, 96, 1000};
  RecordingCanvas canvas{1000, 600};
  DrawContext dc;
  StyleSheet styles;
  std::vector<std::unique_ptr<PrintableElement>> elements;
  MeasureTools tools{*this};
  bool map_open = true;
  bool british = false;
  int window_invalidations = 0;
};

TEST_F(MeasureToolsTest, ReadOutFollowsClicksAndThePointer) {
  Press(u"MEASUREBUTTON");
  tools.ToggleMeasure(At(0, 0));
  EXPECT_TRUE(tools.measure_mode());
  EXPECT_TRUE(Panel().shown());
  EXPECT_TRUE(Line().points().empty());  // an empty line waits for the first click
  EXPECT_EQ(Text(), "0.00 m   0.00 m");
  EXPECT_TRUE(Panel().clear_caption() == str_t(u"infopanel_clear_cap"));
  Click(0, 0);
  Click(1000, 0);
  Move(1000, 500);
  Click(1000, 500);
  Move(1000, 750);
  EXPECT_EQ(Text(), "1.50 km   250.00 m");
  british = true;
  tools.UpdateCursor();
  EXPECT_EQ(Text(), "4921.25 ft   820.21 ft");
  Click(1000, 750);
  Move(1000, 1000);
  EXPECT_EQ(Text(), "1.09 ml   820.21 ft");  // 1750 m, 250 m
  Click(1000, 1000);
  EXPECT_EQ(Text(), "1.24 ml   0.00 ft");  // 2000 m
}

TEST_F(MeasureToolsTest, RawTextWithoutReferenceOrUnits) {
  transform.units = 0;
  tools.ToggleMeasure(At(0, 0));
  Click(0, 0);
  Move(30, 40);
  EXPECT_EQ(Text(), "0.00   50.00   ");
  british = true;
  tools.UpdateCursor();
  EXPECT_EQ(Text(), "0.00   50.00   ");
}

TEST_F(MeasureToolsTest, OneDeletePressDropsOnePoint) {
  tools.ToggleMeasure(At(0, 0));
  Click(0, 0);
  Click(100, 0);
  Click(200, 0);
  Move(300, 0);
  ASSERT_EQ(Line().point_count(), 4u);
  EXPECT_TRUE(tools.OnKey(46, 0x0100));
  EXPECT_FALSE(tools.OnKey(46, 0x0101));
  EXPECT_EQ(Line().point_count(), 3u);
  EXPECT_EQ(Text(), "100.00 m   200.00 m");
  EXPECT_TRUE(tools.OnKey(8, 0x0100));  // Backspace: [a, moving]
  EXPECT_EQ(Line().point_count(), 2u);
  EXPECT_TRUE(tools.OnKey(8, 0x0100));
  EXPECT_EQ(Line().point_count(), 0u);
  EXPECT_EQ(Text(), "0.00 m   0.00 m");
  // Outside measure mode the keys do nothing to the line.
  tools.ToggleMeasure(At(0, 0));
  EXPECT_FALSE(tools.OnKey(46, 0x0100));
}

TEST_F(MeasureToolsTest, LeavingAndEnteringKeepsTheLine) {
  tools.ToggleMeasure(At(0, 0));
  Click(0, 0);
  Click(1000, 0);
  Move(1000, 100);
  tools.ToggleMeasure(At(0, 0));  // off: the moving point goes, the panel hides
  EXPECT_FALSE(tools.measure_mode());
  EXPECT_FALSE(Panel().shown());
  EXPECT_EQ(Line().point_count(), 2u);
  EXPECT_FALSE(tools.OnMapClick(At(500, 500)));  // a click outside measure mode adds nothing
  tools.ToggleMeasure(At(1000, 400));  // on again: the pointer is the moving point
  EXPECT_TRUE(Panel().shown());
  ASSERT_EQ(Line().point_count(), 3u);
  EXPECT_NEAR(Line().points()[4], 1000, 1e-6);
  EXPECT_NEAR(Line().points()[5], 400, 1e-6);
  Move(1000, 400);
  EXPECT_EQ(Text(), "1.00 km   400.00 m");
}

TEST_F(MeasureToolsTest, ClearAndTheInfoPanelsClose) {
  tools.ToggleMeasure(At(0, 0));
  Click(0, 0);
  Move(100, 0);
  tools.ClearMeasure();
  EXPECT_EQ(Line().point_count(), 0u);
  EXPECT_EQ(Text(), "0.00 m   0.00 m");
  EXPECT_TRUE(tools.measure_mode());
  EXPECT_EQ(window_invalidations, 1);
  Press(u"MEASUREBUTTON");  // the button is on while measuring
  EXPECT_TRUE(ButtonNamed(u"MEASUREBUTTON").is_on());
  tools.EndMeasureMode();  // the panel's close
  EXPECT_FALSE(tools.measure_mode());
  EXPECT_FALSE(Panel().shown());
  EXPECT_FALSE(ButtonNamed(u"MEASUREBUTTON").is_on());
}

TEST_F(MeasureToolsTest, DoubleClickEndsMeasuring) {
  Press(u"MEASUREBUTTON");
  tools.ToggleMeasure(At(0, 0));
  Click(0, 0);
  Click(100, 0);
  // Taken by the info panel: nothing.
  EXPECT_FALSE(tools.OnDoubleClick(&Panel()));
  EXPECT_TRUE(tools.measure_mode());
  // On the map: the line is cleared, measuring ends, the next release is swallowed.
  EXPECT_TRUE(tools.OnDoubleClick(nullptr));
  EXPECT_FALSE(tools.measure_mode());
  EXPECT_EQ(Line().point_count(), 0u);
  EXPECT_FALSE(ButtonNamed(u"MEASUREBUTTON").is_on());
  EXPECT_FALSE(tools.OnDoubleClick(nullptr));  // outside measure mode: the window's own
}

TEST_F(MeasureToolsTest, TheModesSwitchEachOtherOff) {
  Press(u"BOOKMARKBUTTON");
  EXPECT_TRUE(tools.TogglePushpinMode());
  Press(u"MEASUREBUTTON");
  tools.ToggleMeasure(At(0, 0));
  EXPECT_TRUE(tools.measure_mode());
  EXPECT_FALSE(tools.pushpin_mode());
  EXPECT_FALSE(ButtonNamed(u"BOOKMARKBUTTON").is_on());
  EXPECT_TRUE(ButtonNamed(u"MEASUREBUTTON").is_on());
  Press(u"BOOKMARKBUTTON");
  EXPECT_TRUE(tools.TogglePushpinMode());
  EXPECT_FALSE(tools.measure_mode());
  EXPECT_FALSE(Panel().shown());
  EXPECT_FALSE(ButtonNamed(u"MEASUREBUTTON").is_on());
  EXPECT_TRUE(ButtonNamed(u"BOOKMARKBUTTON").is_on());
  Press(u"BOOKMARKBUTTON");
  EXPECT_FALSE(tools.TogglePushpinMode());
}

TEST_F(MeasureToolsTest, WithoutAMapOrElementsNothingBreaks) {
  map_open = false;
  tools.ToggleMeasure(PointF{10, 10});
  EXPECT_FALSE(tools.OnMapClick(PointF{10, 10}));
  elements.clear();
  tools.UpdateCursor();
  tools.ClearMeasure();
  EXPECT_FALSE(tools.OnKey(46, 0x0100));
  EXPECT_TRUE(tools.OnDoubleClick(nullptr));
  tools.EndMeasureMode();
  EXPECT_TRUE(tools.TogglePushpinMode());
}

}  // namespace
