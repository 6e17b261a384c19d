// test-label: draw
#include "draw/symbol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "draw/line_symbols.h"
#include "platform/tick.h"
#include "tests/support/symbol_scene.h"

namespace {

// A symbol that counts its preparations and logs the parts it is asked to draw.
class ProbeSymbol final : public Symbol {
 public:
  int32_t TypeId() const override { return 4999; }
  void Prepare(DrawContext&) override { ++prepared; }
  // The parts lie end to end in one flat point array, and `counts[i]` says how many points belong
  // to part i.
  void DrawDevice(DrawContext&, const PointF* points, const int32_t* counts, int32_t parts) override {
    std::string s = std::to_string(parts) + ":";
    const PointF* p = points;
    for (int32_t i = 0; i < parts; ++i) {
      s += " [";
      // `p` carries on from one part to the next: counts {2, 3} read points 0 to 1, then 2 to 4.
      // The casts drop fractions, so the log tells only whole coordinates apart.
      for (int32_t j = 0; j < counts[i]; ++j, ++p) s += "(" + std::to_string(int(p->x)) + "," + std::to_string(int(p->y)) + ")";
      s += "]";
    }
    drawn.push_back(s);
  }
  void GetDeviceBounds(const PointF*, const int32_t*, int32_t, DrawContext&, RectF&) override {}

  int prepared = 0;
  std::vector<std::string> drawn;
};

TEST(SymbolSize, MillimetresToPixels) {
  DisplayTransform at96({0, 0, 100, 100}, 9, 96, 50000);
  DisplayTransform referenced({0, 0, 100, 100}, 9, 96, 50000);
  // Half the drawing scale number, so a scale-dependent millimetre shrinks to 3.77952 * 25000 /
  // 50000 = 1.88976 pixels.
  referenced.reference_scale = 25000;
  DisplayTransform no_units({0, 0, 100, 100}, 0, 96, 50000);
  no_units.reference_scale = 25000;
  // With no transform the millimetres are taken as pixels and rounded to whole ones, 2.4 to 2 and
  // 2.5 to 3. The reference scale counts only when the size is scale-dependent and the transform's
  // second argument is not 0.
  const struct {
    bool scale_dependent;
    double mm;
    const DisplayTransform* t;
    float pixels;
  } cases[] = {
      {false, 2.4, nullptr, 2},       {false, 2.5, nullptr, 3},        {true, 2.5, nullptr, 3},
      {false, 0, &at96, 0},           {false, 1, &at96, 3.77952f},     {true, 1, &at96, 3.77952f},
      {true, 1, &referenced, 1.88976f}, {false, 1, &referenced, 3.77952f}, {true, 1, &no_units, 3.77952f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(symbol_size_to_device(c.scale_dependent, c.mm, c.t), c.pixels) << c.mm;
  }
  // Exact equality pins the factor 0.03937, multiplied in double and narrowed once at the end.
  EXPECT_EQ(symbol_size_to_device(false, 1, &at96), static_cast<float>(96 * 0.03937));
}

TEST(SymbolSize, NearEqualIsStrictInSinglePrecision) {
  EXPECT_TRUE(near_equal_1e5(1.0, 1.0 + 0.000005));
  EXPECT_FALSE(near_equal_1e5(1.0, 1.0 + 0.00001));
  EXPECT_TRUE(near_equal_1e5(0, 9.99999e-06));
  // 0.00001f widens to about 9.99999975e-06, which is the limit itself, and a difference equal to
  // it is already too large. The value on the next line is smaller by some 5e-14, less than a
  // float can resolve there, so it passes only if the difference is compared in double.
  EXPECT_FALSE(near_equal_1e5(0, -double{0.00001f}));
  EXPECT_TRUE(near_equal_1e5(0, -9.9999997e-06));
  // The empty value has to give way to the first point on all four sides; a rectangle of zeros
  // would keep 0 as its minimum.
  RectF r = RectF::EmptyValue();
  ExtendRectByPoint(r, 3, 4);
  EXPECT_EQ(r, (RectF{3, 4, 3, 4}));
  ExtendRectByPoint(r, 1, 9);
  EXPECT_EQ(r, (RectF{1, 4, 3, 9}));
}

TEST(Symbol, PreparesOnlyWhenTheResolutionOrRotationMoves) {
  SymbolScene scene;
  ProbeSymbol s;
  const sunvex::shp_t shape = SymbolScene::point({5, 5});
  s.Draw(scene.ctx, shape);
  EXPECT_EQ(s.prepared, 1);
  s.Draw(scene.ctx, shape);
  // Below the 1e-5 tolerance, so the earlier preparation still serves.
  scene.transform.rotation += 0.000005;
  s.Draw(scene.ctx, shape);
  EXPECT_EQ(s.prepared, 1);
  scene.transform.rotation += 0.001;
  s.Draw(scene.ctx, shape);
  EXPECT_EQ(s.prepared, 2);
  // Scale matters only for scale-dependent symbols.
  scene.transform.scale *= 2;
  s.Draw(scene.ctx, shape);
  EXPECT_EQ(s.prepared, 2);
  // The transform stays as it is from here on: turning the flag on after the scale has moved is
  // enough to make the next draw prepare again.
  s.ScaleDependent = true;
  s.Draw(scene.ctx, shape);
  EXPECT_EQ(s.prepared, 3);
  s.SetDirty();
  s.Draw(scene.ctx, shape);
  EXPECT_EQ(s.prepared, 4);
}

TEST(Symbol, BatchedShapesDrawAtFlushUnderTheCanvasLock) {
  SymbolScene scene;
  ProbeSymbol s;
  s.Batched = true;
  const sunvex::shp_t two_parts = SymbolScene::shape({{{0, 0}, {10, 0}}, {{5, 5}, {5, 15}, {9, 15}}});
  const sunvex::shp_t one_part = SymbolScene::shape({{{1, 2}, {3, 4}}});
  s.Draw(scene.ctx, two_parts);
  s.Draw(scene.ctx, one_part);
  EXPECT_TRUE(s.drawn.empty());
  // The count is of shapes, not parts: two shapes with three parts between them give 2.
  EXPECT_EQ(s.BatchCount(), 2);
  s.Flush(scene.ctx, nullptr);
  EXPECT_EQ(s.drawn, (std::vector<std::string>{"2: [(0,0)(10,0)] [(5,5)(5,15)(9,15)]", "1: [(1,2)(3,4)]"}));
  // Locked for the replay, let go and taken again after the first of every hundred shapes.
  EXPECT_EQ(scene.canvas.calls, (std::vector<std::string>{"Lock", "Unlock", "Lock", "Unlock"}));
  EXPECT_EQ(s.BatchCount(), 0);
  // The buffer starts again from nothing.
  s.Draw(scene.ctx, one_part);
  // Drops the two lines of the first replay, so that what is compared next comes from the second
  // flush alone.
  s.drawn.clear();
  s.Flush(scene.ctx, nullptr);
  EXPECT_EQ(s.drawn, std::vector<std::string>{"1: [(1,2)(3,4)]"});
  // Without a batch, `Draw` draws at once and `Flush` draws nothing.
  ProbeSymbol direct;
  direct.Draw(scene.ctx, one_part);
  EXPECT_EQ(direct.drawn.size(), 1u);
  // Emptied so that the check below sees the calls of this flush only: with nothing batched it
  // does not even take the lock.
  scene.canvas.calls.clear();
  direct.Flush(scene.ctx, nullptr);
  EXPECT_TRUE(scene.canvas.calls.empty());
}

void count_call(void* user) { ++*static_cast<int*>(user); }

TEST(Symbol, ProgressStopsTheReplayAndTheBatchIsStillEmptied) {
  SymbolScene scene;
  // Nothing advances this clock during the test, so the time stays at 1000 for all three blocks.
  platform::ManualTickSource clock(1000);
  const sunvex::shp_t shape = SymbolScene::point({1, 1});
  {
    ProbeSymbol s;
    s.Batched = true;
    for (int i = 0; i < 5; ++i) s.Draw(scene.ctx, shape);
    DrawProgress stopped;
    // Cleared before the replay begins, so the poll ahead of shape 0 already stops it.
    stopped.keep_going = 0;
    s.Flush(scene.ctx, &stopped);
    EXPECT_TRUE(s.drawn.empty());
    EXPECT_EQ(s.BatchCount(), 0);
  }
  {
    // The progress is polled before shapes 0, 10, 20, ...; the callback clears the flag on
    // its second call, so shapes 0 to 9 are drawn.
    ProbeSymbol s;
    s.Batched = true;
    for (int i = 0; i < 25; ++i) s.Draw(scene.ctx, shape);
    struct State {
      int calls = 0;
      DrawProgress* progress = nullptr;
    } state;
    DrawProgress progress;
    progress.user_data = &state;
    // With an interval of 0 the callback is due at each poll, even though the clock stands still.
    progress.interval = 0;
    progress.callback = [](void* user) {
      auto* st = static_cast<State*>(user);
      if (++st->calls == 2) st->progress->keep_going = 0;
    };
    // The callback reaches the flag through this pointer, so it must be set before `Flush`; both
    // locals outlive the call.
    state.progress = &progress;
    s.Flush(scene.ctx, &progress);
    EXPECT_EQ(state.calls, 2);
    EXPECT_EQ(s.drawn.size(), 10u);
    EXPECT_EQ(s.BatchCount(), 0);
  }
  {
    // With an interval the callback waits for the clock.
    ProbeSymbol s;
    s.Batched = true;
    for (int i = 0; i < 25; ++i) s.Draw(scene.ctx, shape);
    int calls = 0;
    DrawProgress progress;
    progress.user_data = &calls;
    progress.callback = count_call;
    progress.interval = 50;
    // Equal to the clock, so 0 ticks have passed and the 50 are never reached. With no callback to
    // clear the flag, all 25 shapes are drawn.
    progress.last_tick = 1000;
    s.Flush(scene.ctx, &progress);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(s.drawn.size(), 25u);
  }
}

TEST(Symbol, RandomColoursKeepTheirComponentSets) {
  // The colours are random, so the rule is checked over many samples. In a line colour one
  // component is 128 and the other two share 128, as in (128, 40, 88). In a fill one is 255 and
  // the others sum to 430, so neither can fall below 430 - 255 = 175.
  for (int i = 0; i < 300; ++i) {
    const Colour line = random_line_colour();
    const int r = colour_red(line), g = colour_green(line), b = colour_blue(line);
    EXPECT_EQ(colour_alpha(line), 255);
    const bool ok = (r == 128 && g + b == 128) || (g == 128 && r + b == 128) || (b == 128 && r + g == 128);
    EXPECT_TRUE(ok) << std::hex << line;
    const Colour fill = random_fill_colour();
    const int fr = colour_red(fill), fg = colour_green(fill), fb = colour_blue(fill);
    const bool fill_ok =
        (fr == 255 && fg + fb == 430) || (fg == 255 && fr + fb == 430) || (fb == 255 && fr + fg == 430);
    EXPECT_TRUE(fill_ok) << std::hex << fill;
  }
}

TEST(Symbol, RotationAndSegmentDirection) {
  // A quarter turn about the origin takes (x, y) to (-y, x), hence (10, 0) to (0, 10) and (1, 1)
  // to (-1, 1).
  PointF p[2] = {{10, 0}, {1, 1}};
  rotate_points_about(90, 2, p, {0, 0});
  EXPECT_NEAR(p[0].x, 0, 1e-5);
  EXPECT_NEAR(p[0].y, 10, 1e-5);  // clockwise on the screen
  EXPECT_NEAR(p[1].x, -1, 1e-5);
  EXPECT_NEAR(p[1].y, 1, 1e-5);
  const double pi = 3.141592653589793;
  // The angles do not follow `atan2`: leftward segments continue past pi, so (-1, -1) gives 5 pi /
  // 4 where `atan2` gives -3 pi / 4. The comparison does not wrap, so the two would not count as
  // equal.
  const struct {
    PointF a, b;
    double t;
  } cases[] = {
      {{0, 0}, {1, 0}, 0},          {{0, 0}, {1, 1}, pi / 4},       {{0, 0}, {0, 1}, pi / 2},
      {{0, 0}, {0, -1}, -pi / 2},   {{0, 0}, {-1, 1}, 3 * pi / 4}, {{0, 0}, {-1, -1}, pi / 4 + pi},
      {{0, 0}, {1, -1}, -pi / 4},   {{0, 0}, {-1, 0}, pi},
  };
  for (const auto& c : cases) EXPECT_NEAR(segment_direction(c.a.x, c.a.y, c.b.x, c.b.y), c.t, 1e-12);
}

}  // namespace
