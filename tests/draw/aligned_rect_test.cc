// test-label: draw
// Solid rectangles are filled without the rasterizer: every pixel must come out exactly as
// the rasterized outline of the same rectangle leaves it, on every kind of raster canvas,
// at any position within the pixel, through clip boxes, clip polygons and viewport origins,
// over transparent, translucent and opaque ground.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "draw/agg_canvas.h"

namespace {

// Draws the same picture on two fresh canvases, once by the direct call and once by a route that
// is rasterized, then compares them pixel by pixel through GetPixel. Two tables hold the cases:
// draw plays a rectangle entry on one canvas, while compare_strokes sets up both canvases itself
// and strokes an entry on each. Both paint the ground first and set origin and clip before the
// shape under test. A mismatch is reported as a count plus the first differing pixel. The last
// test checks fixed colours on a single canvas instead.
struct Kind {
  const char* name;
  // Returns a newly allocated canvas that the caller owns; the fill test wraps it in a unique_ptr
  // at once.
  std::function<Canvas*(float, float)> make;
};

const std::vector<Kind>& kinds() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<Kind> all = {
      {"bitmap", [](float w, float h) -> Canvas* { return new BitmapCanvas(w, h, false); }},
      {"dib32", [](float w, float h) -> Canvas* { return new Dib32Canvas(w, h, false); }},
      {"dib32 bottom-up", [](float w, float h) -> Canvas* { return new Dib32Canvas(w, h, true); }},
      {"dib565", [](float w, float h) -> Canvas* { return new Dib565Canvas(w, h, false); }},
      {"dib565 alpha", [](float w, float h) -> Canvas* { return new Dib565AlphaCanvas(w, h, false); }},
  };
  return all;
}

// A float because the canvas constructors take float sizes; 48 is exact, so comparing the integer
// loop counters with it is exact too.
constexpr float kSize = 48;

// Transparent, translucent and opaque pixels, the same on every canvas of a kind.
void ground(Canvas& c) {
  Brush half, full;
  half.colour = 0x80306090u;
  full.colour = 0xff20c040u;
  const PointF wedge[] = {{0, 0}, {47, 10}, {20, 47}};
  const PointF band[] = {{30, 0}, {40, 0}, {12, 47}, {2, 47}};
  // The two shapes overlap, and areas such as the lower right corner are touched by neither, so
  // one backdrop holds blended, opaque and untouched pixels.
  c.DrawPolygon(nullptr, &half, wedge, 3);
  c.DrawPolygon(nullptr, &full, band, 4);
}

struct Case {
  const char* name;
  RectF rect;
  Colour colour;
  bool pen = false;              // a frame drawn over the fill
  // The table is filled by position, so an entry that sets a later field has to spell this default
  // out; its x1 lies left of its x0, which makes it empty and lets draw skip SetClipRect.
  RectF clip{0, 0, -1, -1};      // none when empty
  PointF origin{0, 0};
  bool clip_polygon = false;
  int32_t style = kBrushSolid;  // a gradient runs to 0xff30f0a0
  bool ends = false;            // the gradient between (7, 9) and (33, 40), else over the outline
};

// Right and bottom edges are exclusive, so small entries give tiny outlines: {10, 10, 11, 11}
// shrinks to the single point (10, 10), and {10.2, 10.1, 11.6, 11.9} spans 10.2 to 10.6 across and
// 10.1 to 10.9 down. At the far corner 2e7 neighbouring floats are 2 apart, so taking 1 off leaves
// the value as it was.
const Case kCases[] = {
    {"whole pixels", {5, 6, 30, 20}, 0xff2040e0u},
    {"translucent", {5, 6, 30, 20}, 0x7f2040e0u},
    {"fractional corners", {5.3f, 6.8f, 30.6f, 20.1f}, 0xff2040e0u},
    {"fractional translucent", {5.3f, 6.8f, 30.6f, 20.1f}, 0x402040e0u},
    {"half pixels", {5.5f, 6.5f, 30.5f, 20.5f}, 0xff000000u},
    {"one pixel", {10, 10, 11, 11}, 0xff000000u},
    {"one and a half pixels", {10, 10, 11.5f, 12.5f}, 0xff000000u},
    {"under two pixels inside one", {10.2f, 10.1f, 11.6f, 11.9f}, 0xff000000u},
    {"tall and thin", {20.4f, 0, 21.9f, 48}, 0xffffffffu},
    {"beyond every edge", {-10, -7.25f, 60, 55}, 0xc0ff8000u},
    {"far away corners", {-1e7f, -3e6f, 2e7f, 5e6f}, 0xff808080u},
    {"off the surface", {50, 50, 80, 80}, 0xff000000u},
    {"with a frame", {5, 6, 30, 20}, 0xff2040e0u, true},
    {"fractional with a frame", {5.3f, 6.8f, 30.6f, 20.1f}, 0x902040e0u, true},
    {"whole clip box", {0, 0, 48, 48}, 0xff2040e0u, false, {8, 9, 40, 30}},
    {"fractional clip box", {2.2f, 3.7f, 44, 40}, 0xff2040e0u, false, {8.4f, 9.6f, 40.3f, 30.5f}},
    {"clip box missing the rectangle", {2, 3, 10, 10}, 0xff2040e0u, false, {20, 20, 30, 30}},
    {"viewport origin", {5, 6, 30, 20}, 0xff2040e0u, false, {0, 0, -1, -1}, {3, -2}},
    {"fractional origin and clip", {5, 6, 30, 20}, 0xa02040e0u, true, {4, 4, 26, 17.5f}, {2.25f, 1.75f}},
    {"clip polygon", {1.5f, 2, 46, 45.2f}, 0xff2040e0u, false, {0, 0, -1, -1}, {0, 0}, true},
    {"clip polygon translucent", {1.5f, 2, 46, 45.2f}, 0x602040e0u, false, {0, 0, -1, -1}, {0, 0}, true},
    {"vertical gradient", {5, 6, 30, 40}, 0xff2040e0u, false, {0, 0, -1, -1}, {0, 0}, false, kBrushGradientV},
    {"horizontal gradient", {5, 6, 30, 40}, 0xff2040e0u, false, {0, 0, -1, -1}, {0, 0}, false, kBrushGradientH},
    {"gradients between two points", {2.5f, 6, 44, 40.25f}, 0x802040e0u, true, {0, 0, -1, -1}, {0, 0}, false,
     kBrushGradientV, true},
    {"horizontal between two points", {2.5f, 6, 44, 40.25f}, 0xff2040e0u, true, {0, 0, -1, -1}, {0, 0}, false,
     kBrushGradientH, true},
    {"gradient clipped and moved", {-5.3f, 6.6f, 52, 30}, 0xff2040e0u, true, {3, 4.5f, 41, 33}, {1.5f, -2},
     false, kBrushGradientV},
    {"translucent gradient in a clip polygon", {1, 1, 47, 47}, 0x402040e0u, false, {0, 0, -1, -1}, {0, 0}, true,
     kBrushGradientH},
    {"gradient above the origin", {-20, -30, 40, -2}, 0xff2040e0u, false, {0, 0, -1, -1}, {0, 36}, false,
     kBrushGradientV},
};

// The same drawing on two canvases: DrawRect on one, the outline DrawRect hands over as a
// polygon (always rasterized) on the other.
void draw(Canvas& c, const Case& k, bool as_rect) {
  // Must come before the clip and the origin are set, or the backdrop would be cut and moved with
  // the case.
  ground(c);
  if (k.clip_polygon) {
    const PointF diamond[] = {{24, 1}, {47, 24}, {24, 47}, {1, 24}};
    const int32_t n = 4;
    // The second argument is an array of point counts, one for each polygon; here one polygon of 4
    // points.
    c.SetClipPolygons(diamond, &n, 1);
  }
  // Origin first, then clip box, on both canvases; compare_strokes keeps the same order, so a clip
  // box means the same area on either side of a comparison.
  c.SetViewportOrg(k.origin);
  if (!k.clip.IsEmpty()) c.SetClipRect(k.clip);
  Brush brush;
  brush.colour = k.colour;
  brush.colour2 = 0xff30f0a0u;
  brush.style = k.style;
  Pen pen;
  pen.colour = 0xff101010u;
  const Pen* frame = k.pen ? &pen : nullptr;
  const RectF& r = k.rect;
  const PointF from{7, 9}, to{33, 40};
  // The polygon must match what DrawRect draws, so right and bottom come in by one: {5, 6, 30, 20}
  // gives (5, 6), (5, 19), (29, 19), (29, 6) and (5, 6) again. The repeated first point brings the
  // frame back to its start.
  const PointF outline[5] = {{r.x0, r.y0}, {r.x0, r.y1 - 1}, {r.x1 - 1, r.y1 - 1}, {r.x1 - 1, r.y0}, {r.x0, r.y0}};
  // Both gradient calls get the same two end points; the other two calls pass none, and the
  // gradient then runs over the outline.
  if (k.ends && as_rect) {
    c.DrawGradientRect(frame, &brush, r, &from, &to);
  } else if (k.ends) {
    c.DrawGradientPolygon(frame, &brush, outline, 5, &from, &to);
  } else if (as_rect) {
    c.DrawRect(frame, &brush, r);
  } else {
    c.DrawPolygon(frame, &brush, outline, 5);
  }
}

TEST(AlignedRect, FillsExactlyAsTheRasterizedOutline) {
  for (const Kind& kind : kinds()) {
    for (const Case& k : kCases) {
      // New canvases for each case, so no clip, origin or pixel carries over from the one before.
      std::unique_ptr<Canvas> fast(kind.make(kSize, kSize)), slow(kind.make(kSize, kSize));
      draw(*fast, k, true);
      draw(*slow, k, false);
      int differing = 0;
      std::string first;
      for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
          const Colour a = fast->GetPixel(float(x), float(y)), b = slow->GetPixel(float(x), float(y));
          // The counter goes up at each mismatch, but its old value is 0 just once, so the text is
          // built for the first one in row order, the topmost and then leftmost.
          if (a != b && differing++ == 0)
            first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") " + std::to_string(a) + " against " +
                    std::to_string(b);
        }
      // EXPECT rather than ASSERT, so one failing case does not hide the results of those after
      // it.
      EXPECT_EQ(differing, 0) << kind.name << ", " << k.name << ": first at " << first;
    }
  }
}

// Frames and lines along the axes are stroked outside the rasterizer except around their
// vertices: every pixel must equal the stroke rasterized whole (`StrokePath`).
struct StrokeCase {
  const char* name;
  std::vector<PointF> points;  // 2, or DrawRect's ring of 5
  float width;
  int32_t cap, join;
  Colour colour;
  // Same empty default as in Case: no clip box is set unless the entry gives one.
  RectF clip{0, 0, -1, -1};
  PointF origin{0, 0};
};

// Same corners as the outline in draw: ring({4, 5, 40, 30}) gives (4, 5), (4, 29), (39, 29), (39,
// 5), (4, 5). The table entries have to follow this order and the inset by one to stand for
// DrawRect's frame.
std::vector<PointF> ring(RectF r) {
  return {{r.x0, r.y0}, {r.x0, r.y1 - 1}, {r.x1 - 1, r.y1 - 1}, {r.x1 - 1, r.y0}, {r.x0, r.y0}};
}

const StrokeCase kStrokes[] = {
    {"one pixel frame", ring({4, 5, 40, 30}), 1, kCapRound, kJoinRound, 0xff101010u},
    {"translucent frame", ring({4, 5, 40, 30}), 1, kCapRound, kJoinRound, 0x80101010u},
    {"fractional frame", ring({4.3f, 5.6f, 40.2f, 30.7f}), 1, kCapRound, kJoinRound, 0xff101010u},
    {"wide round frame", ring({6, 7, 42, 40}), 3, kCapRound, kJoinRound, 0xc0101010u},
    {"odd width miter frame", ring({6, 7, 42, 40}), 2.5f, kCapFlat, kJoinMiter, 0xff101010u},
    {"square caps bevel joins", ring({6, 7, 42, 40}), 4, kCapSquare, kJoinBevel, 0xa0101010u},
    {"frame too small for the squares", ring({10, 10, 20, 18}), 1, kCapRound, kJoinRound, 0xff101010u},
    {"thin tall frame", ring({38, 2, 46, 46}), 1, kCapRound, kJoinRound, 0xe0101010u},
    {"short wide frame", ring({2.5f, 20, 46, 27.5f}), 1.5f, kCapFlat, kJoinMiter, 0xff101010u},
    {"sides closer than the pen", ring({10, 5, 14, 44}), 3, kCapRound, kJoinRound, 0x90101010u},
    {"frame beyond the surface", ring({-5, -6, 60, 52}), 2, kCapRound, kJoinRound, 0xff101010u},
    {"clipped and moved frame", ring({4, 5, 40, 30}), 1.5f, kCapRound, kJoinRound, 0xd0101010u, {3, 7.5f, 33.25f, 44},
     {1.25f, 2.5f}},
    {"horizontal line", {{3, 20}, {44, 20}}, 1, kCapRound, kJoinRound, 0xff101010u},
    {"leftward line", {{44.5f, 20.25f}, {3, 20.25f}}, 2, kCapSquare, kJoinRound, 0x90101010u},
    {"vertical line", {{20, 46}, {20, 2}}, 1, kCapRound, kJoinRound, 0xff101010u},
    {"short line", {{20, 10}, {26, 10}}, 1, kCapRound, kJoinRound, 0xff101010u},
    {"line in a clip box", {{-4, 20.5f}, {60, 20.5f}}, 3, kCapFlat, kJoinRound, 0xff101010u, {10.5f, 0, 30, 48}},
};

// Works on the concrete canvas class, which needs a (width, height, bool) constructor and
// StrokePath besides the usual drawing calls.
template <class C>
void compare_strokes(const char* kind) {
  for (const StrokeCase& k : kStrokes) {
    C fast(kSize, kSize, false), slow(kSize, kSize, false);
    Pen pen;
    pen.width = k.width;
    pen.cap = k.cap;
    pen.join = k.join;
    pen.colour = k.colour;
    const auto n = static_cast<int32_t>(k.points.size());
    // Both canvases are made ready in one loop, so a change to the setup cannot reach just one of
    // them.
    for (C* c : {&fast, &slow}) {
      ground(*c);
      c->SetViewportOrg(k.origin);
      if (!k.clip.IsEmpty()) c->SetClipRect(k.clip);
    }
    fast.DrawPolyline(&pen, k.points.data(), n);
    ShapePathSource path;
    path.Set(k.points.data(), &n, 1, false);
    // The path is given the canvas's origin as well, since it goes straight to StrokePath. This
    // matters for the "clipped and moved frame" entry, whose origin is (1.25, 2.5); the other
    // entries leave it at zero.
    path.SetOrigin(k.origin);
    slow.StrokePath(path, pen);
    int differing = 0;
    std::string first;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        const Colour a = fast.GetPixel(float(x), float(y)), b = slow.GetPixel(float(x), float(y));
        if (a != b && differing++ == 0)
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") " + std::to_string(a) + " against " +
                  std::to_string(b);
      }
    EXPECT_EQ(differing, 0) << kind << ", " << k.name << ": first at " << first;
  }
}

TEST(AlignedRect, StrokesExactlyAsTheRasterizedPath) {
  compare_strokes<Dib32Canvas>("dib32");
  compare_strokes<BitmapCanvas>("bitmap");
  compare_strokes<Dib565Canvas>("dib565");
  compare_strokes<Dib565AlphaCanvas>("dib565 alpha");
}

// The fast fill is only a fill: a hollow or pattern brush and a bare frame still draw as
// before, and the frame lands over the fill.
TEST(AlignedRect, FrameOverFillAndOtherBrushes) {
  // One canvas serves the whole test, so the steps depend on their order: each check reads what
  // the earlier calls left behind.
  Dib32Canvas c(kSize, kSize, false);
  Pen pen;
  pen.colour = 0xff000000u;
  Brush fill;
  fill.colour = 0xff0000ffu;
  c.DrawRect(&pen, &fill, {10, 10, 30, 30});
  EXPECT_EQ(c.GetPixel(20, 20), 0xff0000ffu);
  EXPECT_EQ(c.GetPixel(10, 20), 0xff000000u);
  // The rectangle ends at 30, so its last column is 29 and the frame lies there.
  EXPECT_EQ(c.GetPixel(29, 20), 0xff000000u);
  // An untouched pixel reads as white with zero alpha on this canvas, which shows that column 30
  // got neither fill nor frame.
  EXPECT_EQ(c.GetPixel(30, 20), 0x00ffffffu);
  Brush hollow;
  hollow.style = kBrushHollow;
  hollow.colour = 0xff00ff00u;
  c.DrawRect(nullptr, &hollow, {10, 10, 30, 30});
  // Still the blue of the first fill: the hollow brush has an opaque green colour that would show
  // here if it were painted.
  EXPECT_EQ(c.GetPixel(20, 20), 0xff0000ffu);
  Brush gradient;
  gradient.style = kBrushGradientV;
  gradient.colour = 0xff000000u;
  gradient.colour2 = 0xffffffffu;
  c.DrawRect(nullptr, &gradient, {0, 0, 48, 48});
  // The gradient runs from black at the top to white at the bottom, so red must grow from row 2 to
  // row 45; comparing the two avoids fixing exact steps.
  EXPECT_LT(colour_red(c.GetPixel(20, 2)), colour_red(c.GetPixel(20, 45)));
}

}  // namespace
