// test-label: draw
#include "draw/line_symbols.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/picture_helpers.h"
#include "draw/marker_symbols.h"
#include "tests/support/symbol_scene.h"

namespace {

constexpr Colour kRed = 0xff0000ff;

std::unique_ptr<SimpleLineSymbol> simple_line(double width, Colour colour = kRed) {
  auto s = std::make_unique<SimpleLineSymbol>();
  s->Width = width;
  s->Color = colour;
  return s;
}

TEST(SimpleLineSymbol, CanDrawNeedsColourWidthAndTwoPoints) {
  const sunvex::shp_t line = SymbolScene::shape({{{0, 0}, {10, 0}}});
  const sunvex::shp_t one_point = SymbolScene::shape({{{0, 0}}});
  const struct {
    double width;
    Colour colour;
    const sunvex::shp_t* shape;
    bool can;
  } cases[] = {{1, kRed, &line, true}, {0, kRed, &line, false}, {1, 0x000000ff, &line, false},
               {1, kRed, &one_point, false}};
  for (const auto& c : cases) EXPECT_EQ(simple_line(c.width, c.colour)->CanDraw(*c.shape), c.can);
}

TEST(SimpleLineSymbol, PreparesItsPenAndStrokesEveryPart) {
  SymbolScene scene;
  auto s = simple_line(1);
  s->Cap = kCapSquare;
  s->Join = kJoinBevel;
  s->Type = kPenDash;
  s->Draw(scene.ctx, SymbolScene::shape({{{0, 0}, {10, 0}}, {{0, 5}, {10, 5}, {10, 20}}}));
  ASSERT_EQ(scene.canvas.polylines.size(), 2u);
  const Pen& pen = scene.canvas.polylines[0].pen;
  EXPECT_EQ(pen.cap, kCapSquare);
  EXPECT_EQ(pen.join, kJoinBevel);
  EXPECT_EQ(pen.style, kPenDash);
  EXPECT_EQ(pen.colour, kRed);
  EXPECT_FLOAT_EQ(pen.width, 3.77952f);
  EXPECT_EQ(scene.canvas.polylines[1].points, (std::vector<PointF>{{0, 5}, {10, 5}, {10, 20}}));
  // Bounds: both parts, widened by half the pen width.
  RectF bounds = RectF::EmptyValue();
  const PointF points[] = {{0, 0}, {10, 0}, {0, 5}, {10, 5}, {10, 20}};
  const int32_t counts[] = {2, 3};
  s->GetDeviceBounds(points, counts, 2, scene.ctx, bounds);
  EXPECT_FLOAT_EQ(bounds.x0, -1.88976f);
  EXPECT_FLOAT_EQ(bounds.y1, 21.88976f);
}

TEST(CartographicLineSymbol, DegeneratePatternsStrokeSolid) {
  SymbolScene scene;
  const std::vector<std::vector<PatternPair>> patterns = {{{0, 0}}, {{0.1, 0.1}}, {{-2, 3}}, {{0.05, 0.05}, {0.05, 0.05}}};
  for (const auto& pattern : patterns) {
    CartographicLineSymbol s;
    s.Width = 1;
    s.Pattern = pattern;
    s.Draw(scene.ctx, SymbolScene::shape({{{0, 0}, {50, 0}}}));
    EXPECT_TRUE(s.PreparedPen().dashes.empty()) << pattern[0].mark;
  }
}

TEST(CartographicLineSymbol, DashPairsFollowTheIntervalAtTheResolution) {
  SymbolScene scene;
  CartographicLineSymbol s;
  s.Color = kRed;
  s.Width = 1;
  s.Pattern = {{2, 1}};
  s.Interval = 2;
  s.Offset = 1;
  s.Draw(scene.ctx, SymbolScene::shape({{{0, 0}, {50, 0}}}));
  ASSERT_EQ(s.PreparedPen().dashes.size(), 1u);
  EXPECT_FLOAT_EQ(s.PreparedPen().dashes[0].dash, 15.11808f);
  EXPECT_FLOAT_EQ(s.PreparedPen().dashes[0].gap, 7.55904f);
  EXPECT_FLOAT_EQ(s.PreparedPen().offset, 3.77952f);
  EXPECT_EQ(s.PreparedPen().style, kPenSolid);
  ASSERT_EQ(scene.canvas.polylines.size(), 1u);
  // Bounds follow the offset line: left of the direction, up on the screen.
  RectF bounds = RectF::EmptyValue();
  const PointF points[] = {{0, 10}, {50, 10}};
  const int32_t two = 2;
  s.GetDeviceBounds(points, &two, 1, scene.ctx, bounds);
  EXPECT_NEAR(bounds.y0, 10 - 3.77952 - 1.88976, 1e-4);
  EXPECT_NEAR(bounds.y1, 10 - 3.77952 + 1.88976, 1e-4);
}

// The positions along the line (distance from its start) of the ticks drawn by a tick line.
std::vector<float> tick_positions(const std::vector<PatternPair>& pattern, const std::vector<PointF>& line) {
  SymbolScene scene(kPixelPerMillimetreDpi);
  TickLineSymbol s;
  s.Color = kRed;
  s.Width = 2;
  s.Pattern = pattern;
  s.TickAngle = 90;
  s.SetTick(simple_line(0.5));
  s.Draw(scene.ctx, SymbolScene::shape({line}));
  std::vector<float> out;
  for (const auto& tick : scene.canvas.polylines) {
    const PointF mid{(tick.points.front().x + tick.points.back().x) / 2,
                     (tick.points.front().y + tick.points.back().y) / 2};
    // Distance along the polyline to the tick's middle.
    float along = 0;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      const PointF a = line[i], b = line[i + 1];
      const float seg = std::hypot(b.x - a.x, b.y - a.y);
      const float to_mid = std::hypot(mid.x - a.x, mid.y - a.y);
      const float from_mid = std::hypot(b.x - mid.x, b.y - mid.y);
      if (std::fabs(to_mid + from_mid - seg) < 1e-3f) {
        out.push_back(along + to_mid);
        break;
      }
      along += seg;
    }
  }
  return out;
}

TEST(TickLineSymbol, TicksSitAtTheCentresOfTheMarks) {
  const std::vector<PointF> bent = {{0, 50}, {8, 50}, {8, 80}};  // 38 pixels, a vertex at 8
  const struct {
    std::vector<PatternPair> pattern;
    std::vector<float> ticks;
  } cases[] = {
      {{{2, 3}}, {1, 6, 11, 16, 21, 26, 31, 36}},
      {{{0, 2}, {4, 6}}, {4, 16, 28}},
      {{{0, 5}}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const std::vector<float> got = tick_positions(c.pattern, bent);
    ASSERT_EQ(got.size(), c.ticks.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.ticks[i], 1e-3) << i;
  }
}

TEST(TickLineSymbol, TickGeometryAndSteps) {
  SymbolScene scene(kPixelPerMillimetreDpi);
  TickLineSymbol s;
  s.Color = kRed;
  s.Width = 4;  // ticks 4 pixels long
  s.Pattern = {{2, 3}};
  s.TickAngle = 90;
  s.SetTick(simple_line(0.5));
  // Each part starts again with the first step.
  s.Draw(scene.ctx, SymbolScene::shape({{{0, 50}, {7, 50}}, {{0, 60}, {3, 60}}}));
  ASSERT_EQ(scene.canvas.polylines.size(), 3u);
  // The tick turned by -90 degrees from the line's direction (device angles): vertical.
  const auto& first = scene.canvas.polylines[0].points;
  EXPECT_NEAR(first.front().x, 1, 1e-3);
  EXPECT_NEAR(first.back().x, 1, 1e-3);
  EXPECT_NEAR(std::fabs(first.back().y - first.front().y), 4, 1e-3);
  EXPECT_NEAR(scene.canvas.polylines[2].points.front().x, 1, 1e-3);
  EXPECT_NEAR(scene.canvas.polylines[2].points.front().y + scene.canvas.polylines[2].points.back().y, 120, 1e-3);
  EXPECT_EQ(s.Steps(), (std::vector<float>{1, 5}));
  // A pattern of zero-length steps never moves along the line: nothing is drawn.
  TickLineSymbol zero;
  zero.Width = 1;
  zero.Pattern = {{0, 0}, {0, 0}};
  zero.SetTick(simple_line(0.5));
  scene.canvas.polylines.clear();
  zero.Draw(scene.ctx, SymbolScene::shape({{{0, 50}, {7, 50}}}));
  EXPECT_TRUE(zero.NoSteps());
  EXPECT_TRUE(scene.canvas.polylines.empty());
}

TEST(TickLineSymbol, StepsOutsideTheClipAreWalkedButNotDrawn) {
  SymbolScene scene(kPixelPerMillimetreDpi);  // the canvas clips to 100 x 100
  TickLineSymbol s;
  s.Width = 2;
  s.Pattern = {{2, 3}};
  s.SetTick(simple_line(0.5));
  s.Draw(scene.ctx, SymbolScene::shape({{{-100000, 50}, {50, 50}}}));
  // Steps at 1, 6, ... from x = -100000: the visible ones keep their places on that grid.
  ASSERT_GE(scene.canvas.polylines.size(), 10u);
  EXPECT_LE(scene.canvas.polylines.size(), 12u);
  for (const auto& tick : scene.canvas.polylines) {
    const float mid = (tick.points.front().x + tick.points.back().x) / 2;
    EXPECT_GT(mid, -5);
    EXPECT_NEAR(std::fmod(mid + 100000 - 1, 5.0f), 0, 0.05) << mid;
  }
}

TEST(MarkerStepLineSymbol, MarkersTurnWithTheLine) {
  SymbolScene scene(kPixelPerMillimetreDpi);
  MarkerStepLineSymbol s;
  s.Color = kRed;
  s.Width = 1;
  s.Pattern = {{2, 8}};
  auto marker = std::make_unique<SimpleMarkerSymbol>();
  marker->Angle = 30;
  marker->Size = 4;
  marker->SetType(kMarkerSquare);
  SimpleMarkerSymbol* m = marker.get();
  s.SetMarker(std::move(marker));
  // Down and to the right at 45 degrees on the screen: the marker turns 45 degrees clockwise
  // on the screen with it (a decoration on the same route turns the same way).
  s.Draw(scene.ctx, SymbolScene::shape({{{0, 0}, {30, 30}}}));
  EXPECT_NEAR(m->Angle, 75, 1e-9);
  ASSERT_EQ(scene.canvas.polygons.size(), 5u);  // steps at 1, 11, 21, 31, 41 of 42.4
  // The first square is centred at the first step, 1 pixel along the line.
  PointF centre{0, 0};
  for (int i = 0; i < 4; ++i) {
    centre.x += scene.canvas.polygons[0][static_cast<size_t>(i)].x / 4;
    centre.y += scene.canvas.polygons[0][static_cast<size_t>(i)].y / 4;
  }
  EXPECT_NEAR(centre.x, std::sqrt(0.5), 1e-3);
  EXPECT_NEAR(centre.y, std::sqrt(0.5), 1e-3);
  // Drawing again in the same direction keeps the angle.
  s.Draw(scene.ctx, SymbolScene::shape({{{0, 0}, {30, 30}}}));
  EXPECT_NEAR(m->Angle, 75, 1e-9);
  // A horizontal line turns the marker back to its own angle.
  s.Draw(scene.ctx, SymbolScene::shape({{{0, 0}, {30, 0}}}));
  EXPECT_NEAR(m->Angle, 30, 1e-9);
}

TEST(BitmapLineSymbol, PenPatternIsThePreparedPicture) {
  SymbolScene scene;
  BitmapLineSymbol s;
  s.Color = kRed;
  s.Width = 1;
  auto picture = std::make_unique<Bitmap>();
  ASSERT_TRUE(sunvex::alloc_raster(picture.get(), 8, 1, kBitmap1));
  picture->pixels[0] = 0xf0;  // left half bit 1
  s.Source().SetPicture(std::move(picture));
  s.Source().SetForegroundColor(0xffff0000);
  s.Draw(scene.ctx, SymbolScene::shape({{{0, 0}, {10, 0}}}));
  ASSERT_EQ(scene.canvas.polylines.size(), 1u);
  const Bitmap* prepared = s.Source().Prepared();
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(scene.canvas.polylines[0].pen.pattern, prepared);
  EXPECT_EQ(image_get_pixel(*prepared, 0, 0), 0xffff0000u);
  EXPECT_EQ(image_get_pixel(*prepared, 7, 0), kRed);
}

TEST(LineSymbol, DecorationsPlaceMarkersAlongEachPart) {
  SymbolScene scene;
  auto line = simple_line(0.5);
  auto marker = std::make_unique<SimpleMarkerSymbol>();
  marker->Size = 2;
  line->GetDecorations()->Add(std::move(marker));
  line->GetDecorations()->Positions(0) = {0.5};
  // Segments of 10 and 30 pixels: the marker lands 20 along, 10 into the second segment.
  line->Draw(scene.ctx, SymbolScene::shape({{{0, 100}, {10, 100}, {10, 130}}}));
  EXPECT_TRUE(scene.canvas.ellipses.empty());
  ASSERT_EQ(line->GetDecorations()->Placements().size(), 1u);
  line->Flush(scene.ctx, nullptr);
  ASSERT_EQ(scene.canvas.ellipses.size(), 1u);
  const RectF e = scene.canvas.ellipses[0];
  EXPECT_NEAR((e.x0 + e.x1) / 2, 10, 1e-3);
  EXPECT_NEAR((e.y0 + e.y1) / 2, 110, 1e-3);
  EXPECT_TRUE(line->GetDecorations()->Placements().empty());
}

}  // namespace
