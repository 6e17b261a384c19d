// test-label: draw
// The device context's state record: the save stack, object selection and clip regions.
#include "platform/device_context.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace platform;

// A context whose drawing operations do nothing: only the state is under test.
class StateOnlyContext final : public DeviceContext {
 public:
  StateOnlyContext() : DeviceContext(nullptr, {DeviceTechnology::kRasterDisplay, 100, 50}) {}
  void StrokePath() override { AbortPath(); }
  void LineTo(int32_t x, int32_t y) override { MoveTo(x, y); }
  void Polyline(std::span<const DcPoint>) override {}
  void Polygon(std::span<const DcPoint>) override {}
  void PolyPolygon(std::span<const DcPoint>, std::span<const int32_t>) override {}
  void Rectangle(int32_t, int32_t, int32_t, int32_t) override {}
  void Ellipse(int32_t, int32_t, int32_t, int32_t) override {}
  void FillRect(const DcRect&, const DcBrush&) override {}
  ColourRef SetPixel(int32_t, int32_t, ColourRef c) override { return c; }
  ColourRef GetPixel(int32_t, int32_t) const override { return 0; }
  TextMetrics GetTextMetrics() override { return {}; }
  DcRect MeasureText(std::u16string_view) override { return {}; }
  void TextOut(int32_t, int32_t, std::u16string_view) override {}
  void BitBlt(int32_t, int32_t, int32_t, int32_t, const MemorySurface&, int32_t, int32_t) override {}
  void DrawDib(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const DibDescription&, const uint8_t*) override {}
  std::unique_ptr<DeviceContext> CreateCompatible(int32_t, int32_t) override { return nullptr; }
};

PenHandle pen(int32_t width) { return std::make_shared<const DcPen>(PenRecord{kDcPenSolid, width, 0x0000ff}); }

TEST(DeviceContext, SaveStackRestoresEveryPartOfTheState) {
  StateOnlyContext dc;
  EXPECT_EQ(dc.state().pen, stock_pen());
  EXPECT_EQ(dc.state().brush, stock_brush());
  EXPECT_EQ(dc.state().font, stock_font());

  dc.SelectPen(pen(3));
  dc.SetViewportOrg({5, 6});
  dc.SelectClipRect({1, 2, 30, 40});
  EXPECT_EQ(dc.SaveDC(), 1);

  dc.SelectPen(pen(7));
  dc.SetViewportOrg({-1, -1});
  dc.SetBrushOrg({2, 2});
  dc.SelectNoClip();
  dc.SetBkMode(BackgroundMode::kTransparent);
  dc.SetBkColor(0x12345678);
  dc.SetTextColor(0xff0000ff);
  dc.SetTextAlign(kTextAlignCenter | kTextAlignBaseline);
  dc.SetPolyFillMode(FillMode::kWinding);
  dc.MoveTo(9, 9);
  dc.BeginPath();
  EXPECT_EQ(dc.state().background_colour, 0x345678u);  // the high byte is not a colour
  EXPECT_EQ(dc.SaveDC(), 2);
  dc.SelectPen(pen(9));
  EXPECT_EQ(dc.SaveDC(), 3);

  // Back two levels from the top: the state of the second save.
  EXPECT_TRUE(dc.RestoreDC(-2));
  EXPECT_EQ(dc.SaveDepth(), 1);
  EXPECT_EQ(dc.state().pen->record().width, 7);
  EXPECT_TRUE(dc.state().path_open);
  EXPECT_EQ(dc.state().position, (DcPoint{9, 9}));

  EXPECT_TRUE(dc.RestoreDC(1));
  EXPECT_EQ(dc.SaveDepth(), 0);
  const DcState& s = dc.state();
  EXPECT_EQ(s.pen->record().width, 3);
  EXPECT_EQ(s.viewport_origin, (DcPoint{5, 6}));
  EXPECT_EQ(s.brush_origin, (DcPoint{0, 0}));
  EXPECT_EQ(s.clip.kind, ClipRegion::Kind::kRect);
  EXPECT_EQ(s.background_mode, BackgroundMode::kOpaque);
  EXPECT_EQ(s.text_colour, 0u);
  EXPECT_EQ(s.text_align, 0u);
  EXPECT_EQ(s.fill_mode, FillMode::kAlternate);
  EXPECT_FALSE(s.path_open);

  // Depths that are not on the stack change nothing.
  EXPECT_FALSE(dc.RestoreDC(1));
  EXPECT_FALSE(dc.RestoreDC(0));
  EXPECT_FALSE(dc.RestoreDC(-1));
  EXPECT_EQ(dc.SaveDC(), 1);
  EXPECT_FALSE(dc.RestoreDC(2));
  EXPECT_FALSE(dc.RestoreDC(-2));
  EXPECT_EQ(dc.SaveDepth(), 1);
}

TEST(DeviceContext, SavedStatesKeepTheirObjects) {
  StateOnlyContext dc;
  std::weak_ptr<const DcPen> watched;
  {
    PenHandle made = pen(4);
    watched = made;
    dc.SelectPen(made);
  }
  dc.SaveDC();
  // The owner lets go and another pen is selected: the saved state still holds the first.
  dc.SelectPen(pen(1));
  EXPECT_FALSE(watched.expired());
  EXPECT_TRUE(dc.RestoreDC(-1));
  EXPECT_EQ(dc.state().pen->record().width, 4);
  dc.SelectPen(stock_pen());
  EXPECT_TRUE(watched.expired());
  // Selecting nothing answers nothing and keeps the selection.
  EXPECT_EQ(dc.SelectPen(nullptr), nullptr);
  EXPECT_EQ(dc.SelectBrush(nullptr), nullptr);
  EXPECT_EQ(dc.SelectFont(nullptr), nullptr);
  EXPECT_EQ(dc.state().pen, stock_pen());
}

TEST(DeviceContext, ClipRegionsAndTheirBoxes) {
  StateOnlyContext dc;
  DcRect box{7, 7, 7, 7};
  EXPECT_EQ(dc.GetClipBox(&box), 0);
  EXPECT_EQ(box, (DcRect{7, 7, 7, 7}));
  dc.SelectClipRect({30, 40, 10, 20});  // corners in any order
  EXPECT_EQ(dc.GetClipBox(&box), 1);
  EXPECT_EQ(box, (DcRect{10, 20, 30, 40}));

  const DcPoint points[] = {{5, 5}, {20, 5}, {20, 9}, {-3, 60}, {4, 61}, {0, 70}};
  // Rings of 3 and 3 points; a third ring beyond the points is not kept, nor empty rings.
  const int32_t counts[] = {3, 0, 3, 2};
  dc.SelectClipPolygons(points, counts);
  EXPECT_EQ(dc.state().clip.kind, ClipRegion::Kind::kPolygons);
  EXPECT_EQ(dc.state().clip.counts, (std::vector<int32_t>{3, 3}));
  EXPECT_EQ(dc.GetClipBox(&box), 1);
  EXPECT_EQ(box, (DcRect{-3, 5, 20, 70}));
  const int32_t too_many[] = {7};
  dc.SelectClipPolygons(points, too_many);
  EXPECT_EQ(dc.GetClipBox(&box), 1);
  EXPECT_EQ(box, (DcRect{}));
  dc.SelectNoClip();
  EXPECT_EQ(dc.GetClipBox(&box), 0);
}

}  // namespace
