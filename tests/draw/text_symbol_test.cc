// test-label: draw
#include "draw/text_symbol.h"

#include <gtest/gtest.h>

#include <cmath>

#include <memory>
#include <string>
#include <vector>

#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "tests/support/symbol_scene.h"

namespace {

constexpr Colour kRed = 0xff0000ff;

std::u16string units(const sunvex::str_t& s) { return {s.c_str(), static_cast<size_t>(s.length())}; }

TEST(TextSymbol, SetTextMakesLineEndsCrLf) {
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"a\nb", u"a\r\nb"}, {u"a\r\nb", u"a\r\nb"}, {u"a\n\rb", u"a\r\n\rb"}, {u"\n\n", u"\r\n\r\n"}, {u"ab", u"ab"},
  };
  for (const auto& c : cases) {
    TextSymbol t;
    t.SetText(sunvex::str_t(c.in.c_str(), static_cast<int>(c.in.size())));
    EXPECT_EQ(units(t.Text()), c.out);
  }
}

std::unique_ptr<TextSymbol> text(const char16_t* s, int32_t h_align = 0) {
  auto t = std::make_unique<TextSymbol>();
  t->SetText(s);
  t->TextFont.colour = kRed;
  t->TextFont.h_align = h_align;
  return t;
}

TEST(TextSymbol, PolylinePlacements) {
  SymbolScene scene;
  auto t = text(u"Ab", 1);
  t->TextFont.angle = 7;
  // Two points: turned along the line at the midpoint (device y down: 45 degrees).
  t->Draw(scene.ctx, SymbolScene::shape({{{0, 0}, {10, 10}}}));
  // Equal points: at the first, unturned.
  t->Draw(scene.ctx, SymbolScene::shape({{{3, 3}, {3, 3}}}));
  // More points: along the line, laid out at angle 0.
  t->Draw(scene.ctx, SymbolScene::shape({{{0, 0}, {10, 0}, {20, 10}}}));
  const std::vector<std::string> expected = {
      "DrawText \"Ab\" (5,5) flags=3 angle=45",
      "DrawText \"Ab\" (3,3) flags=3 angle=7",
      "DrawTextAlongLine \"Ab\" n=3 (0,0)(10,0)(20,10)",
  };
  EXPECT_EQ(scene.canvas.calls, expected);
  EXPECT_EQ(t->TextFont.angle, 7);  // restored
  EXPECT_FLOAT_EQ(t->TextFont.size, 3 * 3.77952f);
}

TEST(TextSymbol, PolygonLabelPoint) {
  const struct {
    std::vector<PointF> ring;
    double x, y;
  } cases[] = {
      // A 10 x 4 rectangle: the middle scan line's run wins ties.
      {{{0, 0}, {10, 0}, {10, 4}, {0, 4}, {0, 0}}, 5, 2},
      // A U: the middle line crosses both arms (widths 2 and 6); the wide bottom run of the
      // first line (width 10) beats both.
      {{{0, 0}, {10, 0}, {10, 8}, {4, 8}, {4, 3}, {2, 3}, {2, 8}, {0, 8}, {0, 0}}, 5, 2},
  };
  for (const auto& c : cases) {
    shape_test::Shape s;
    s.code = 5;
    s.kind = 51;
    s.parts = {0};
    for (const PointF& p : c.ring) {
      s.xy.push_back(p.x);
      s.xy.push_back(p.y);
    }
    const std::vector<uint8_t> bytes = shape_test::build(s);
    sunvex::shp_t shape;
    shape.assign_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    double x, y;
    polygon_label_point(shape, &x, &y);
    EXPECT_DOUBLE_EQ(x, c.x);
    EXPECT_DOUBLE_EQ(y, c.y);
  }
}

TEST(TextSymbol, PolygonDrawsCentredAtTheLabelPoint) {
  SymbolScene scene;
  auto t = text(u"Z");
  t->Draw(scene.ctx, SymbolScene::shape({{{10, 10}, {30, 10}, {30, 14}, {10, 14}, {10, 10}}}, true));
  EXPECT_EQ(scene.canvas.calls, std::vector<std::string>{"DrawText \"Z\" (20,12) flags=3 angle=0"});
  EXPECT_EQ(t->TextFont.h_align, 0);
  EXPECT_EQ(t->TextFont.v_align, 0);
}

TEST(TextSymbol, TextRectangleByAlignment) {
  RecordingCanvas canvas;  // 6 pixels a unit, 12 high, ascent 9.6
  TextSymbol t;
  t.SetText(u"abcd");  // 24 wide
  const struct {
    int32_t v, h;
    RectF r;
  } cases[] = {
      {0, 0, {100, 50, 124, 62}}, {1, 1, {88, 44, 112, 56}}, {3, 2, {76, 38, 100, 50}}, {2, 0, {100, 47.6f, 124, 59.6f}},
  };
  for (const auto& c : cases) {
    t.TextFont.v_align = c.v;
    t.TextFont.h_align = c.h;
    const RectF r = t.TextRectangle(&canvas, {100, 50});
    EXPECT_NEAR(r.x0, c.r.x0, 1e-4);
    EXPECT_NEAR(r.y0, c.r.y0, 1e-4);
    EXPECT_NEAR(r.x1, c.r.x1, 1e-4);
    EXPECT_NEAR(r.y1, c.r.y1, 1e-4);
  }
  // Two lines: as wide as the wider, one pixel size (12) taller, centred as a block.
  TextSymbol two;
  two.SetText(u"abcd\nab");
  two.TextFont.v_align = 1;
  two.TextFont.h_align = 1;
  const RectF block = two.TextRectangle(&canvas, {100, 50});
  EXPECT_NEAR(block.x0, 88, 1e-4);
  EXPECT_NEAR(block.x1, 112, 1e-4);
  EXPECT_NEAR(block.y0, 38, 1e-4);
  EXPECT_NEAR(block.y1, 62, 1e-4);
  // Turned by 90 degrees about the anchor.
  t.TextFont.v_align = 0;
  t.TextFont.h_align = 0;
  t.TextFont.angle = 90;
  const RectF r = t.TextRectangle(&canvas, {100, 50});
  EXPECT_NEAR(r.x0, 88, 1e-4);
  EXPECT_NEAR(r.y1, 74, 1e-4);
}

struct RotationCount {
  int raised = 0;
  void OnRotation(DisplayTransform*) { ++raised; }
};

TEST(MarkerTextBackground, FitsOnceAndKeepsTheMapRotation) {
  SymbolScene scene;
  scene.transform.SetRotation(30);
  scene.canvas.advance = 10;  // "abcd" is 40 x 10
  scene.canvas.line_height = 10;
  auto t = text(u"abcd", 1);
  t->TextFont.v_align = 1;
  auto marker = std::make_unique<SimpleMarkerSymbol>();
  marker->SetType(kMarkerSquare);
  marker->SetOutlineSize(0);
  marker->Size = 20.5 / 3.77952;  // half size floor(10.25) = 10: bounds 20 x 20
  SimpleMarkerSymbol* m = marker.get();
  auto background = std::make_unique<MarkerTextBackground>();
  background->FitToScale = true;
  background->SetSymbol(std::move(marker));
  t->SetBackground(std::move(background));
  const sunvex::shp_t point = SymbolScene::point({50, 50});
  t->Draw(scene.ctx, point);
  EXPECT_NEAR(m->Size, 20.5 / 3.77952 * 2.5, 1e-9);  // max(40/20, 10/20) x 1.25
  EXPECT_EQ(scene.transform.rotation, 30);
  // The marker is drawn unturned (rotation 0 during the drawing), then the text.
  const auto polygons = scene.canvas.CallsStartingWith("DrawPolygon");
  ASSERT_EQ(polygons.size(), 1u);
  ASSERT_EQ(scene.canvas.text_anchors.size(), 1u);
  PointF anchor;
  const double xy[2] = {50, 150};
  scene.transform.MapToDevice(xy, 1, &anchor);
  EXPECT_EQ(scene.canvas.text_anchors[0], anchor);
  // The same text again does not grow the marker further.
  t->Draw(scene.ctx, point);
  EXPECT_NEAR(m->Size, 20.5 / 3.77952 * 2.5, 1e-9);
  EXPECT_EQ(scene.transform.rotation, 30);
}

TEST(MultiLayerSymbol, MarkersAndHaloedTextInPasses) {
  SymbolScene scene;
  MultiLayerSymbol layers;
  auto marker = std::make_unique<SimpleMarkerSymbol>();
  marker->Size = 2;
  layers.Add(std::move(marker));
  auto label = text(u"T");
  label->HaloSize = 0.5;
  TextSymbol* t = label.get();
  layers.Add(std::move(label));
  layers.Batched = true;
  layers.Draw(scene.ctx, SymbolScene::point({10, 10}));
  layers.Draw(scene.ctx, SymbolScene::point({20, 20}));
  EXPECT_TRUE(scene.canvas.calls.empty());
  layers.Flush(scene.ctx, nullptr);
  std::vector<std::string> kinds;
  for (const std::string& c : scene.canvas.calls) {
    if (c.rfind("DrawEllipse", 0) == 0) kinds.push_back("marker");
    if (c.rfind("DrawText", 0) == 0) kinds.push_back(c.substr(c.find("flags=")));
  }
  const std::vector<std::string> expected = {"marker", "marker", "flags=1 angle=0", "flags=1 angle=0",
                                             "marker", "marker", "flags=2 angle=0", "flags=2 angle=0"};
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(t->DrawFlags, 3u);
  EXPECT_EQ(layers.BatchCount(), 0);
}

TEST(MultiLayerSymbol, TwoLinesDrawAllCasingsFirst) {
  SymbolScene scene;
  MultiLayerSymbol road;
  for (const double width : {2.0, 1.0}) {
    auto line = std::make_unique<SimpleLineSymbol>();
    line->Width = width;
    road.Add(std::move(line));
  }
  road.Draw(scene.ctx, SymbolScene::shape({{{0, 0}, {10, 0}}}));
  road.Draw(scene.ctx, SymbolScene::shape({{{0, 5}, {10, 5}}}));
  EXPECT_TRUE(road.Batched);  // a stack of lines batches itself
  road.Flush(scene.ctx, nullptr);
  std::vector<float> widths;
  for (const auto& p : scene.canvas.polylines) widths.push_back(p.pen.width);
  EXPECT_EQ(widths, (std::vector<float>{7.55904f, 7.55904f, 3.77952f, 3.77952f}));
  // A stack whose first child is not a line is not batched.
  MultiLayerSymbol pin;
  pin.Add(std::make_unique<SimpleMarkerSymbol>());
  pin.Add(nullptr);  // a child of an unknown kind stays null and is passed over
  pin.Add(std::make_unique<SimpleMarkerSymbol>());
  pin.Draw(scene.ctx, SymbolScene::point({1, 1}));
  EXPECT_FALSE(pin.Batched);
  EXPECT_EQ(scene.canvas.ellipses.size(), 2u);
}

TEST(LineDecoration, ReversalFlagsAndAngles) {
  SymbolScene scene;
  const struct {
    bool at_start, all;
    double start_angle, end_angle;
  } cases[] = {{false, false, 0, 0}, {true, false, 180, 0}, {true, true, 0, 180}, {false, true, 0, 180}};
  for (const auto& c : cases) {
    SimpleLineSymbol line;
    line.Width = 1;
    auto marker = std::make_unique<ArrowheadMarkerSymbol>();
    line.GetDecorations()->Add(std::move(marker));
    line.GetDecorations()->Positions(0) = {0, 1};
    line.GetDecorations()->SetReverseAtStart(0, c.at_start);
    line.GetDecorations()->SetReverseAll(0, c.all);
    line.Draw(scene.ctx, SymbolScene::shape({{{0, 50}, {40, 50}}}));
    const auto& placed = line.GetDecorations()->Placements();
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_NEAR(std::fabs(placed[0].angle), c.start_angle, 1e-9);
    EXPECT_NEAR(std::fabs(placed[1].angle), c.end_angle, 1e-9);
    EXPECT_NEAR(placed[1].x, 40, 1e-9);
  }
  // A marker along a line heading at 30 degrees in map terms ends with Angle -30.
  SimpleLineSymbol line;
  line.Width = 1;
  auto marker = std::make_unique<SimpleMarkerSymbol>();
  SimpleMarkerSymbol* m = marker.get();
  line.GetDecorations()->Add(std::move(marker));
  line.GetDecorations()->Positions(0) = {0.5};
  const double c30 = std::cos(3.141592653589793 / 6), s30 = std::sin(3.141592653589793 / 6);
  // Device points of a line whose map direction is 30 degrees (device y is flipped).
  line.Draw(scene.ctx, SymbolScene::shape({{{0, 100}, {static_cast<float>(40 * c30), static_cast<float>(100 - 40 * s30)}}}));
  line.Flush(scene.ctx, nullptr);
  EXPECT_NEAR(m->Angle, -30, 1e-4);
}

}  // namespace
