// test-label: ui
#include "ui/toolkit/scroll_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "draw/agg_canvas.h"
#include "platform/headless_window.h"
#include "tests/support/recording_canvas.h"
#include "tests/ui/toolkit/widget_fixture.h"

namespace {

using namespace widget_test;
using Pexlor::UI::RectPicture;
using Pexlor::UI::ScrollView;
constexpr uint32_t kTopLeft = Pexlor::UI::kAnchorLeft | Pexlor::UI::kAnchorTop;

// A scroll view whose content height the test sets; it logs what it is asked to do.
class TestScroll : public ScrollView {
 public:
  TestScroll(int32_t content, Pen frame = Pen(true))
      : ScrollView(Pen(), RectF::EmptyValue(), frame, Brush(), Brush(), 5, 10), content(content) {}
  int32_t GetContentHeight() override { return content; }
  void Paint(RectF) override { painted_since_scroll_ = 1; }
  bool OnClick(PointF p, int32_t) override {
    clicks.push_back(p);
    return true;
  }
  RectF dirty() { return GetDirtyRect(0); }

  int32_t content;
  std::vector<PointF> clicks;
};

// A host holding one scroll view at `place` (host coordinates), with the events recorded.
struct ScrollFixture {
  ScrollFixture(int32_t content, RectF place, Pen frame = Pen(true)) : h({400, 600}) {
    view = new TestScroll(content, frame);
    h.host.set_auto_size(0, 0);
    h.host.AddChild(view, place, kTopLeft, kTopLeft);
    h.host.LayoutChildren();
    view->ClearDirtyRect();
    event_subscribe(view->scrolled, make_member_delegate(this, &ScrollFixture::OnScrolled));
    event_subscribe(view->copy_region_requested, make_member_delegate(this, &ScrollFixture::OnCopy));
  }
  void OnScrolled(int32_t pos) { events.push_back("scrolled " + std::to_string(pos)); }
  void OnCopy(RectF src, RectF dst) { events.push_back("copy " + rect_text(src) + " " + rect_text(dst)); }
  // Window points equal host points here (the host sits at the window's origin).
  void press(float x, float y) { h.host.OnMouseDown({x, y}, 1); }
  void drag(float x, float y) { h.host.OnMouseMove({x, y}, Pexlor::UI::kMouseLeft, 0, 0); }
  void release(float x, float y) { h.host.OnMouseUp({x, y}, 1); }

  platform::HeadlessWindowSystem system;  // the manual clock and timers
  RecordingHost h;
  TestScroll* view = nullptr;
  std::vector<std::string> events;
};

TEST(ScrollView, PositionsAreClampedToTheContent) {
  ScrollFixture f(250, {0, 0, 200, 100});
  f.view->SetScrollPos(400);
  EXPECT_EQ(f.view->GetScrollPos(), 150);
  f.view->SetScrollPos(-5);
  EXPECT_EQ(f.view->GetScrollPos(), 0);
  f.view->SetScrollPos(0);  // unchanged: nothing raised
  EXPECT_EQ(f.events, (std::vector<std::string>{"scrolled 150", "scrolled 0"}));
  EXPECT_TRUE(f.view->HasScrollBar());
  f.view->SetScrollBarEnabled(0);
  EXPECT_FALSE(f.view->HasScrollBar());

  // A shorter content never scrolls and has no bar.
  ScrollFixture g(80, {0, 0, 200, 100});
  g.view->SetScrollPos(30);
  EXPECT_EQ(g.view->GetScrollPos(), 0);
  EXPECT_FALSE(g.view->HasScrollBar());
  g.h.buffer()->calls.clear();
  g.view->DrawScrollBar();
  EXPECT_TRUE(g.h.buffer()->calls.empty());

  // A taller view over the end is pulled back when it shrinks.
  f.view->SetScrollPos(150);
  f.view->SetRect({0, 0, 200, 200});
  EXPECT_EQ(f.view->GetScrollPos(), 50);
}

TEST(ScrollView, ShortScrollsCopyPixelsAndDirtyTheUncoveredStrip) {
  ScrollFixture f(1000, {0, 0, 200, 100});
  f.view->SetScrollPos(30);
  EXPECT_EQ(f.events, (std::vector<std::string>{"copy (0,30,200,100) (0,0,200,70)", "scrolled 30"}));
  EXPECT_EQ(rect_text(f.view->dirty()), "(0,65,200,100)");  // 30 + border 0 + 5
  // Scrolled again before any paint: the strip also covers what is still unpainted.
  f.view->ClearDirtyRect();
  f.view->SetScrollPos(60);
  EXPECT_EQ(rect_text(f.view->dirty()), "(0,35,200,100)");
  EXPECT_EQ(f.view->pending_scroll(), 60);
  // After a paint the reach starts again; scrolling up dirties the top strip.
  f.view->Paint({});
  f.view->ClearDirtyRect();
  f.events.clear();
  f.view->SetScrollPos(40);
  EXPECT_EQ(f.events, (std::vector<std::string>{"copy (0,0,200,80) (0,20,200,100)", "scrolled 40"}));
  EXPECT_EQ(rect_text(f.view->dirty()), "(0,0,200,25)");
  // A whole view or more: everything repaints, nothing is copied.
  f.view->ClearDirtyRect();
  f.events.clear();
  f.view->SetScrollPos(140);
  EXPECT_EQ(f.events, std::vector<std::string>{"scrolled 140"});
  EXPECT_EQ(rect_text(f.view->dirty()), "(0,0,200,100)");
}

TEST(ScrollView, ABorderNarrowsTheCopyAndWidensTheStrip) {
  Pen frame;
  frame.width = 2.7f;  // border 2
  ScrollFixture f(1000, {10, 20, 210, 120}, frame);
  EXPECT_EQ(f.view->border(), 2);
  f.view->SetScrollPos(30);
  EXPECT_EQ(f.events.front(), "copy (10,52,210,118) (10,22,210,88)");
  EXPECT_EQ(rect_text(f.view->dirty()), "(10,83,210,120)");  // 30 + 2 + 5 from the bottom
}

TEST(ScrollView, TheWheelScrollsTwelveStepsANotch) {
  ScrollFixture f(1000, {0, 0, 200, 100});
  f.view->SetScrollPos(100);
  f.view->OnMouseWheel({50, 50}, 120, 0, 0, 0);
  EXPECT_EQ(f.view->GetScrollPos(), 40);
  EXPECT_TRUE(f.h.host.OnMouseWheel({50, 50}, -120, 0, 0, 0));
  EXPECT_EQ(f.view->GetScrollPos(), 100);
  EXPECT_TRUE(f.view->OnMouseWheel({50, 150}, 120, 0, 0, 0));  // outside: taken, no effect
  EXPECT_EQ(f.view->GetScrollPos(), 100);
  EXPECT_TRUE(f.view->OnMouseWheel({50, 50}, 7, 0, 0, 0));  // 7 * 5 / 10 truncates to 3
  EXPECT_EQ(f.view->GetScrollPos(), 97);
}

TEST(ScrollView, AQuickFlickFlingsAndSlowsToAStop) {
  ScrollFixture f(100000, {0, 0, 200, 400});
  f.press(50, 350);
  EXPECT_TRUE(f.h.host.HasCapture(f.view));
  for (int i = 1; i <= 10; ++i) {  // 300 pixels up in 100 ms
    f.system.clock().advance(10);
    f.drag(50, 350 - 30.0f * i);
  }
  EXPECT_EQ(f.view->GetScrollPos(), 300);
  f.release(50, 50);
  EXPECT_FALSE(f.h.host.IsMouseCaptured());
  ASSERT_TRUE(f.view->flinging());
  EXPECT_DOUBLE_EQ(f.view->velocity(), 3.0);

  f.system.advance(50);
  EXPECT_EQ(f.view->GetScrollPos(), 450);  // 50 ms at 3 pixels per ms
  EXPECT_NEAR(f.view->velocity(), 2.94, 1e-9);
  int ticks = 1;
  int32_t last = f.view->GetScrollPos();
  while (f.view->flinging() && ticks < 100) {
    f.system.advance(50);
    EXPECT_GE(f.view->GetScrollPos(), last);  // never turns back
    last = f.view->GetScrollPos();
    ++ticks;
  }
  EXPECT_FALSE(f.view->flinging());
  EXPECT_EQ(ticks, 18);  // the deceleration grows by a ninth per tick until the velocity crosses zero
  EXPECT_LE(f.view->velocity(), 0.0);
  f.system.advance(500);
  EXPECT_EQ(f.view->GetScrollPos(), last);
}

TEST(ScrollView, ARestBeforeTheReleaseDoesNotFling) {
  ScrollFixture f(100000, {0, 0, 200, 400});
  f.press(50, 350);
  for (int i = 1; i <= 10; ++i) {
    f.system.clock().advance(10);
    f.drag(50, 350 - 30.0f * i);
  }
  f.system.clock().advance(200);
  f.release(50, 50);
  EXPECT_FALSE(f.view->flinging());
  EXPECT_EQ(f.view->GetScrollPos(), 300);
}

TEST(ScrollView, AFlingStopsAtTheEndAndOnAPress) {
  ScrollFixture f(700, {0, 0, 200, 400});  // 300 to scroll
  f.press(50, 350);
  for (int i = 1; i <= 6; ++i) {
    f.system.clock().advance(10);
    f.drag(50, 350 - 30.0f * i);
  }
  f.release(50, 170);
  ASSERT_TRUE(f.view->flinging());
  f.system.advance(50);  // 150 more would pass the end
  EXPECT_EQ(f.view->GetScrollPos(), 300);
  EXPECT_FALSE(f.view->flinging());

  f.view->SetScrollPos(0);
  f.press(50, 350);
  for (int i = 1; i <= 3; ++i) {
    f.system.clock().advance(10);
    f.drag(50, 350 - 20.0f * i);
  }
  f.release(50, 290);
  ASSERT_TRUE(f.view->flinging());
  f.press(50, 100);  // a press catches the list
  EXPECT_FALSE(f.view->flinging());
  f.release(50, 100);
}

TEST(ScrollView, AStillPressAndReleaseIsAClick) {
  ScrollFixture f(1000, {0, 0, 200, 100});
  f.press(20, 30);
  f.drag(21, 30);  // under the slop
  f.release(21, 30);
  ASSERT_EQ(f.view->clicks.size(), 1u);
  EXPECT_EQ(f.view->clicks[0], (PointF{21, 30}));
  EXPECT_EQ(f.view->GetScrollPos(), 0);
}

TEST(ScrollView, TheBarPagesAndItsThumbDrags) {
  // View 100 high, content 400, bar 10 wide: track 100, thumb 25 long.
  ScrollFixture f(400, {0, 0, 200, 100});
  EXPECT_EQ(rect_text(f.view->ThumbRect()), "(190,0,200,25)");
  f.press(195, 80);  // below the thumb: one page down
  EXPECT_EQ(f.view->GetScrollPos(), 100);
  EXPECT_FALSE(f.h.host.IsMouseCaptured());
  EXPECT_EQ(rect_text(f.view->ThumbRect()), "(190,25,200,50)");
  f.press(195, 5);  // above it: one page up
  EXPECT_EQ(f.view->GetScrollPos(), 0);
  f.view->SetScrollPos(300);  // at the end the thumb reaches the track's bottom
  EXPECT_EQ(rect_text(f.view->ThumbRect()), "(190,75,200,100)");
  f.view->SetScrollPos(0);

  f.press(195, 10);  // on the thumb: it follows the pointer
  EXPECT_TRUE(f.h.host.HasCapture(f.view));
  f.drag(195, 60);
  EXPECT_EQ(f.view->GetScrollPos(), 200);
  f.release(195, 70);
  EXPECT_EQ(f.view->GetScrollPos(), 240);
  EXPECT_FALSE(f.view->flinging());

  // The track gets drawn with a gradient over the whole content, then the thumb.
  f.h.buffer()->calls.clear();
  f.view->DrawScrollBar();
  ASSERT_EQ(f.h.buffer()->calls.size(), 2u);
  EXPECT_EQ(f.h.buffer()->calls[0].rfind("DrawGradientRect", 0), 0u);
  EXPECT_NE(f.h.buffer()->calls[0].find("[190,0,200,100]"), std::string::npos);
  EXPECT_NE(f.h.buffer()->calls[1].find("[190,60,200,85]"), std::string::npos);
}

// A content much taller than the view: the thumb keeps the bar's width (10) as its length
// and travels the track less that length, its top end to end standing for the whole range;
// the track still pages by the view's height.
TEST(ScrollView, ALongContentKeepsAThumbOneCanGrab) {
  struct Case {
    int32_t content, pos;
    const char* thumb;
  };
  const Case cases[] = {
      {1000, 0, "(190,0,200,10)"},          // its share is just the bar's width: as before
      {1000, 900, "(190,90,200,100)"},
      {1001, 0, "(190,0,200,10)"},          // one pixel more: the least length
      {100000, 0, "(190,0,200,10)"},
      {100000, 49950, "(190,45,200,55)"},
      {100000, 99900, "(190,90,200,100)"},  // the last position: the track's end
      {2000000000, 1999999900, "(190,90,200,100)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.content) + " at " + std::to_string(c.pos));
    ScrollFixture f(c.content, {0, 0, 200, 100});
    f.view->SetScrollPos(c.pos);
    ASSERT_EQ(f.view->GetScrollPos(), c.pos);
    EXPECT_EQ(rect_text(f.view->ThumbRect()), c.thumb);
  }

  ScrollFixture f(100000, {0, 0, 200, 100});
  f.press(195, 50);  // below the thumb: a page, the view's height
  EXPECT_EQ(f.view->GetScrollPos(), 100);
  f.press(195, 80);
  EXPECT_EQ(f.view->GetScrollPos(), 200);
  f.view->SetScrollPos(50000);  // the thumb at 45 .. 55
  f.press(195, 20);  // above it: a page back
  EXPECT_EQ(f.view->GetScrollPos(), 49900);
  EXPECT_FALSE(f.h.host.IsMouseCaptured());
  f.view->SetScrollPos(0);
  f.press(195, 5);  // the thumb, 5 into it
  EXPECT_TRUE(f.h.host.HasCapture(f.view));
  f.drag(195, 50);  // its top 45 down: half its travel
  EXPECT_EQ(f.view->GetScrollPos(), 49950);
  f.drag(195, 400);  // beyond the track's end: the last position
  EXPECT_EQ(f.view->GetScrollPos(), 99900);
  f.drag(195, -300);  // beyond its top: the first
  EXPECT_EQ(f.view->GetScrollPos(), 0);
  f.release(195, 95);
  EXPECT_EQ(f.view->GetScrollPos(), 99900);
  EXPECT_FALSE(f.view->flinging());
}

TEST(ScrollView, AThumbDragLowerInTheHostFollowsThePointerExactly) {
  ScrollFixture f(400, {0, 200, 200, 300});
  f.press(195, 210);  // 10 into the thumb
  f.drag(195, 260);   // thumb top 50 below the track's top
  EXPECT_EQ(f.view->GetScrollPos(), 200);
}

TEST(ScrollView, NothingDividesByZero) {
  // No height: any position within the content is kept, there is no thumb to draw or hit.
  ScrollFixture f(500, {0, 0, 200, 0});
  f.view->SetScrollPos(10000);
  EXPECT_EQ(f.view->GetScrollPos(), 500);
  EXPECT_TRUE(f.view->ThumbRect().IsEmpty());
  f.h.buffer()->calls.clear();
  f.view->DrawScrollBar();
  EXPECT_EQ(f.h.buffer()->calls.size(), 1u);  // the track only
  EXPECT_TRUE(f.view->OnMouseDown({195, 0}, 1));
  // A border that leaves less than a pixel of track: the bar takes the press and does nothing.
  Pen frame;
  frame.width = 5;
  ScrollFixture g(500, {0, 0, 200, 10.5f}, frame);
  EXPECT_TRUE(g.view->ThumbRect().IsEmpty());
  g.press(190, 5.2f);
  EXPECT_FALSE(g.h.host.IsMouseCaptured());
  EXPECT_EQ(g.view->GetScrollPos(), 0);
  // Empty content.
  ScrollFixture e(0, {0, 0, 200, 100});
  EXPECT_TRUE(e.view->ThumbRect().IsEmpty());
  e.press(195, 50);
  e.drag(195, 90);
  e.release(195, 90);
  EXPECT_EQ(e.view->GetScrollPos(), 0);
}

TEST(ScrollView, ADragOnAViewThatCannotScrollMovesTheEnclosingOne) {
  ScrollFixture f(1000, {0, 0, 200, 400});
  auto* inner = new TestScroll(10);
  f.view->set_auto_size(0, 0);
  f.view->AddChild(inner, {0, 100, 200, 150}, kTopLeft, kTopLeft);
  f.h.host.LayoutChildren();
  f.press(50, 120);
  EXPECT_TRUE(f.h.host.HasCapture(inner));
  f.drag(51, 121);  // within 3 units: the inner view keeps it
  EXPECT_TRUE(f.h.host.HasCapture(inner));
  f.drag(50, 110);
  EXPECT_TRUE(f.h.host.HasCapture(f.view));
  EXPECT_EQ(f.view->GetScrollPos(), 10);
  f.drag(50, 90);
  EXPECT_EQ(f.view->GetScrollPos(), 30);
  f.release(50, 90);
  EXPECT_FALSE(f.h.host.IsMouseCaptured());
  EXPECT_EQ(f.view->QueryType(6009), f.view);
  EXPECT_EQ(f.view->QueryType(6000), f.view);
  EXPECT_EQ(f.view->QueryType(6010), nullptr);
  EXPECT_EQ(f.view->TypeId(), 6009);
}

// --- RectPicture ---

constexpr int kCanvasW = 100, kCanvasH = 80;

Pen frame_pen(Colour c = make_colour(0x1c, 0x5c, 0xa8)) { return Pen::Solid(c); }

// The first pixel (x, y, channel values) where two canvases differ, or "".
std::string first_difference(Canvas& a, Canvas& b) {
  for (int y = 0; y < kCanvasH; ++y)
    for (int x = 0; x < kCanvasW; ++x) {
      const Colour p = a.GetPixel(static_cast<float>(x), static_cast<float>(y));
      const Colour q = b.GetPixel(static_cast<float>(x), static_cast<float>(y));
      if (p != q) {
        char text[64];
        std::snprintf(text, sizeof text, "(%d,%d) %08x against %08x", x, y, p, q);
        return text;
      }
    }
  return "";
}

std::unique_ptr<Canvas> fresh_canvas(Colour ground = 0) {
  auto c = std::make_unique<Dib32Canvas>(static_cast<float>(kCanvasW), static_cast<float>(kCanvasH), false);
  c->Clear(ground, nullptr);
  return c;
}

TEST(RectPicture, ACopyLooksLikeTheCanvasDrawingOnAFreshBlock) {
  struct Case {
    const char* what;
    RectF rect;
    RectF clip;
  };
  const RectF whole{0, 0, kCanvasW, kCanvasH};
  const Case cases[] = {
      {"inside", {10, 5, 60, 31}, whole},
      {"above the clip", {10, -6, 60, 20}, {0, 0, 90, 70}},
      {"clip through the middle", {10, 5, 60, 31}, {20, 10, 45, 25}},
      {"clip over one frame side", {10, 5, 60, 31}, {0, 0, 60, 30}},
      {"beyond the canvas", {70, 60, 130, 100}, whole},
      {"left of the canvas", {-20, 40, 15, 66}, whole},
      {"outside the clip", {10, 5, 60, 31}, {70, 40, 90, 70}},
      {"one pixel", {3, 3, 4, 4}, whole},
  };
  const Brush brush = Brush::Solid(make_colour(0xf1, 0xf4, 0xf8));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RectPicture picture;
    auto copied = fresh_canvas(), drawn = fresh_canvas();
    const Pen pen = frame_pen();
    copied->SetClipRect(c.clip);
    drawn->SetClipRect(c.clip);
    EXPECT_TRUE(picture.Draw(copied.get(), &pen, &brush, c.rect));
    drawn->DrawRect(&pen, &brush, c.rect);
    EXPECT_EQ(first_difference(*copied, *drawn), "");
  }
}

// The canvas blends the outline's corners with what lay under them; the copy is the same
// wherever it lands, as drawn on a cleared block.
TEST(RectPicture, OldPixelsDoNotShowThroughTheCorners) {
  const Pen pen = frame_pen(make_colour(0xe4, 0xe8, 0xee));
  const Brush brush = Brush::Solid(make_colour(0xff, 0xff, 0xff));
  const RectF rect{10, 10, 50, 36};
  RectPicture picture;
  auto over_red = fresh_canvas(make_colour(0xff, 0, 0)), fresh = fresh_canvas();
  ASSERT_TRUE(picture.Draw(over_red.get(), &pen, &brush, rect));
  fresh->DrawRect(&pen, &brush, rect);
  for (const PointF corner : {PointF{10, 10}, PointF{49, 10}, PointF{10, 35}, PointF{49, 35}})
    EXPECT_EQ(over_red->GetPixel(corner.x, corner.y), fresh->GetPixel(corner.x, corner.y));
}

TEST(RectPicture, ANewColourSizeOrJoinDrawsThePictureAgain) {
  RectPicture picture;
  auto canvas = fresh_canvas();
  Pen pen = frame_pen();
  Brush brush = Brush::Solid(make_colour(0x2a, 0x6e, 0xc0));
  const auto same_as_drawn = [&](const RectF& rect) {
    auto copied = fresh_canvas(), drawn = fresh_canvas();
    EXPECT_TRUE(picture.Draw(copied.get(), &pen, &brush, rect));
    drawn->DrawRect(&pen, &brush, rect);
    return first_difference(*copied, *drawn);
  };
  EXPECT_EQ(same_as_drawn({5, 5, 40, 31}), "");
  brush.colour = make_colour(0x10, 0x80, 0x20);
  EXPECT_EQ(same_as_drawn({5, 5, 40, 31}), "");
  pen.colour = make_colour(0x80, 0x10, 0x20);
  EXPECT_EQ(same_as_drawn({5, 5, 40, 31}), "");
  EXPECT_EQ(same_as_drawn({5, 5, 70, 20}), "");
  pen.join = kJoinMiter;
  EXPECT_EQ(same_as_drawn({5, 5, 70, 20}), "");
}

TEST(RectPicture, LeavesToTheCanvasWhatACopyCannotMatch) {
  struct Case {
    const char* what;
    Pen pen;
    Brush brush;
    RectF rect;
  };
  const Pen pen = frame_pen();
  const Brush brush = Brush::Solid(make_colour(0xf1, 0xf4, 0xf8));
  const auto with_pen = [&](auto change) {
    Pen p = pen;
    change(p);
    return p;
  };
  const auto with_brush = [&](auto change) {
    Brush b = brush;
    change(b);
    return b;
  };
  const RectF rect{10, 5, 60, 31};
  const Case cases[] = {
      {"translucent brush", pen, with_brush([](Brush& b) { b.colour &= 0x80ffffff; }), rect},
      {"gradient brush", pen, with_brush([](Brush& b) { b.style = kBrushGradientV; }), rect},
      {"hollow brush", pen, with_brush([](Brush& b) { b.style = kBrushHollow; }), rect},
      {"no pen", Pen(true), brush, rect},
      {"dashed pen", with_pen([](Pen& p) { p.style = kPenDash; }), brush, rect},
      {"wide pen", with_pen([](Pen& p) { p.width = 2; }), brush, rect},
      {"translucent pen", with_pen([](Pen& p) { p.colour &= 0x80ffffff; }), brush, rect},
      {"offset pen", with_pen([](Pen& p) { p.offset = 1; }), brush, rect},
      {"unknown join", with_pen([](Pen& p) { p.join = 7; }), brush, rect},
      {"half pixels", pen, brush, {10.5f, 5, 60, 31}},
      {"no area", pen, brush, {10, 5, 10, 31}},
      {"reversed", pen, brush, {60, 5, 10, 31}},
      {"too large", pen, brush, {0, 0, 2000, 2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RectPicture picture;
    auto canvas = fresh_canvas(), untouched = fresh_canvas();
    EXPECT_FALSE(picture.Draw(canvas.get(), &c.pen, &c.brush, c.rect));
    EXPECT_EQ(first_difference(*canvas, *untouched), "");
  }
  RectPicture picture;
  // A canvas with its origin moved, or clipped off whole pixels.
  auto moved = fresh_canvas();
  moved->SetViewportOrg({3, 4});
  EXPECT_FALSE(picture.Draw(moved.get(), &pen, &brush, rect));
  auto half_clip = fresh_canvas();
  half_clip->SetClipRect({0, 0, 30.5f, 40});
  EXPECT_FALSE(picture.Draw(half_clip.get(), &pen, &brush, rect));
  // A canvas that is not a 32-bit raster, and none at all.
  RecordingCanvas recording;
  EXPECT_FALSE(picture.Draw(&recording, &pen, &brush, rect));
  EXPECT_TRUE(recording.calls.empty());
  EXPECT_FALSE(picture.Draw(nullptr, &pen, &brush, rect));
  // `DrawRect` hands such a rectangle to the canvas.
  picture.DrawRect(&recording, &pen, &brush, rect);
  ASSERT_EQ(recording.calls.size(), 1u);
  EXPECT_EQ(recording.calls[0].rfind("DrawRect", 0), 0u);
}

}  // namespace
