// test-label: ui
#include "ui/toolkit/widget_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/delegate.h"
#include "tests/ui/toolkit/widget_fixture.h"

namespace {

using namespace widget_test;
using Pexlor::UI::kAnchorLeft;
using Pexlor::UI::kAnchorTop;
constexpr uint32_t kTopLeft = kAnchorLeft | kAnchorTop;

// Records what the host reports to its window.
struct WindowSide {
  void OnCapture(Widget* w) { lines.push_back(std::string("capture ") + (w ? "widget" : "null")); }
  void OnRelease() { lines.push_back("release"); }
  void OnInvalidate(RectF r, uint8_t erase) { lines.push_back("invalidate " + rect_text(r) + " " + std::to_string(erase)); }
  void Subscribe(WidgetHost& host) {
    event_subscribe(host.capture_requested, make_member_delegate(this, &WindowSide::OnCapture));
    event_subscribe(host.capture_released, make_member_delegate(this, &WindowSide::OnRelease));
    event_subscribe(host.invalidate_requested, make_member_delegate(this, &WindowSide::OnInvalidate));
  }
  std::vector<std::string> lines;
};

TEST(WidgetHost, BackBufferIsMadeAtFirstUseAFifthLargerAndNeverShrinks) {
  RecordingHost h({101, 51});
  // Until something needs the pixels the host holds one, which its widgets measure with.
  ASSERT_EQ(h.sizes.size(), 1u);
  EXPECT_EQ(h.sizes[0], (PointF{1, 1}));
  EXPECT_EQ(h.host.buffer_size(), (PointF{1, 1}));
  EXPECT_EQ(h.host.canvas(), h.buffer());
  h.host.SetSize({110, 55});  // a layout alone makes nothing
  EXPECT_EQ(h.sizes.size(), 1u);

  h.host.Redraw();  // the first paint
  ASSERT_EQ(h.sizes.size(), 2u);
  EXPECT_EQ(h.sizes[1], (PointF{132, 66}));
  EXPECT_EQ(h.host.buffer_size(), (PointF{132, 66}));
  EXPECT_EQ(h.host.canvas(), h.buffer());
  EXPECT_EQ(h.buffer()->calls.front(), "Clear 00000000");

  h.host.SetSize({120, 60});  // still fits
  EXPECT_EQ(h.host.EnsureBackBuffer(), h.buffer());
  EXPECT_EQ(h.sizes.size(), 2u);
  h.host.SetSize({134, 51});  // wider than the buffer: replaced at the next use
  EXPECT_EQ(h.sizes.size(), 2u);
  h.host.Redraw();
  ASSERT_EQ(h.sizes.size(), 3u);
  EXPECT_EQ(h.sizes[2], (PointF{160, 61}));
  h.host.SetSize({20, 10});  // shrinking keeps it
  h.host.Redraw();
  EXPECT_EQ(h.sizes.size(), 3u);

  RecordingHost zero({0, 0});
  zero.host.Redraw();
  zero.host.EnsureBackBuffer();
  ASSERT_EQ(zero.sizes.size(), 1u);
  EXPECT_EQ(zero.sizes[0], (PointF{1, 1}));
}

TEST(WidgetHost, AHiddenHostPaintsNothingAndGivesItsPixelsBack) {
  ProbeLog log;  // outlives the host
  RecordingHost h({100, 80});
  auto* a = new ProbeWidget(&log, "a");
  h.host.AddChild(a, {0, 0, 50, 80}, kTopLeft, kTopLeft);
  RecordingCanvas target(200, 200);
  h.host.SetCanvas(&target);
  h.host.Redraw();
  ASSERT_EQ(h.sizes.size(), 2u);
  log.lines.clear();
  target.calls.clear();

  // Hidden: the buffer goes back to one pixel, for every widget too; a paint shows nothing
  // and makes no buffer.
  h.host.SetVisible(0);
  ASSERT_EQ(h.sizes.size(), 3u);
  EXPECT_EQ(h.sizes[2], (PointF{1, 1}));
  EXPECT_EQ(a->canvas(), h.buffer());
  h.host.Redraw();
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(target.calls.empty());
  EXPECT_EQ(h.sizes.size(), 3u);
  h.host.SetVisible(0);  // hidden again: nothing to give back
  EXPECT_EQ(h.sizes.size(), 3u);

  // Shown again: the first paint makes the buffer and repaints everything under the area.
  h.host.SetVisible(1);
  h.host.Redraw();
  ASSERT_EQ(h.sizes.size(), 4u);
  EXPECT_EQ(h.sizes[3], (PointF{120, 96}));
  EXPECT_EQ(a->canvas(), h.buffer());
  EXPECT_EQ(log.lines, std::vector<std::string>{"a paint (0,0,100,80)"});
  EXPECT_EQ(target.calls.back(), "DrawCanvas source (0,0) [0,0,100,80] blend");
}

TEST(WidgetHost, ANewBufferReachesEveryDescendant) {
  ProbeLog log;  // outlives the host
  RecordingHost h({100, 100});
  auto* child = new ProbeWidget(&log, "child");
  auto* leaf = new ProbeWidget(&log, "leaf");
  child->AddChild(leaf, {}, 0, 0);
  h.host.AddChild(child, {0, 0, -1, -1}, kTopLeft, 10);
  EXPECT_EQ(leaf->canvas(), h.buffer());
  h.host.EnsureBackBuffer();
  EXPECT_EQ(h.buffers.size(), 2u);
  EXPECT_EQ(leaf->canvas(), h.buffer());
  h.host.SetSize({300, 300});
  h.host.EnsureBackBuffer();
  EXPECT_EQ(h.buffers.size(), 3u);
  EXPECT_EQ(leaf->canvas(), h.buffer());
  // The window canvas is the host's target only.
  RecordingCanvas window(400, 400);
  h.host.SetCanvas(&window);
  EXPECT_EQ(h.host.target_canvas(), &window);
  EXPECT_EQ(leaf->canvas(), h.buffer());
  EXPECT_EQ(h.host.TypeId(), 6001);
  EXPECT_EQ(h.host.QueryType(6000), &h.host);
  EXPECT_EQ(h.host.QueryType(6001), &h.host);
  EXPECT_EQ(h.host.QueryType(6009), nullptr);
}

TEST(WidgetHost, CaptureRoutesEveryEventToTheHolder) {
  ProbeLog log;  // outlives the host
  RecordingHost h({100, 100}, {30, 40});
  WindowSide window;
  window.Subscribe(h.host);
  auto* a = new ProbeWidget(&log, "a");
  auto* b = new ProbeWidget(&log, "b");
  h.host.AddChild(a, {0, 0, 50, 50}, kTopLeft, kTopLeft);
  h.host.AddChild(b, {50, 50, 100, 100}, kTopLeft, kTopLeft);
  h.host.LayoutChildren();

  // Free: the press goes to the widget under it, the point moved into host coordinates.
  EXPECT_TRUE(h.host.OnMouseDown({40, 50}, 1));
  EXPECT_FALSE(h.host.OnMouseDown({500, 500}, 1));

  h.host.CaptureMouse(nullptr);  // changes nothing
  EXPECT_FALSE(h.host.IsMouseCaptured());
  h.host.ReleaseMouse();  // nothing to release: raises nothing
  EXPECT_TRUE(window.lines.empty());

  b->CaptureMouse(nullptr);  // travels up as "this widget"
  EXPECT_TRUE(h.host.HasCapture(b));
  EXPECT_TRUE(a->HasCapture(b));
  EXPECT_FALSE(a->HasCapture(nullptr));
  EXPECT_TRUE(a->IsMouseCaptured());
  EXPECT_TRUE(h.host.HasCapture(nullptr));
  // Outside every widget and over a: the holder gets both, in host coordinates.
  EXPECT_TRUE(h.host.OnMouseDown({530, 540}, 1));
  EXPECT_TRUE(h.host.OnMouseDown({40, 50}, 1));
  a->CaptureMouse(nullptr);  // a second holder replaces the first
  EXPECT_TRUE(h.host.HasCapture(a));
  h.host.ReleaseMouse();
  EXPECT_FALSE(h.host.IsMouseCaptured());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"a down (10,10) 1", "b down (500,500) 1", "b down (10,10) 1"}));
  EXPECT_EQ(window.lines, (std::vector<std::string>{"capture widget", "capture widget", "release"}));
}

TEST(WidgetHost, ACapturingWidgetThatGoesReleasesTheCapture) {
  ProbeLog log;  // outlives the host
  RecordingHost h({100, 100});
  WindowSide window;
  window.Subscribe(h.host);
  auto* panel = new ProbeWidget(&log, "panel");
  auto* leaf = new ProbeWidget(&log, "leaf");
  panel->AddChild(leaf, {}, 0, 0);
  h.host.AddChild(panel, {}, 0, 0);
  leaf->CaptureMouse(nullptr);
  h.host.RemoveAllChildren();
  EXPECT_FALSE(h.host.IsMouseCaptured());
  EXPECT_EQ(window.lines, (std::vector<std::string>{"capture widget", "release"}));
  EXPECT_FALSE(h.host.OnMouseDown({5, 5}, 1));  // nothing left to take it
}

TEST(WidgetHost, PaintLaysOutRendersTheDirtyPartAndComposes) {
  ProbeLog log;  // outlives the host
  RecordingHost h({100, 80}, {10, 20});
  WindowSide window;
  window.Subscribe(h.host);
  auto* a = new ProbeWidget(&log, "a");
  auto* b = new ProbeWidget(&log, "b");
  h.host.AddChild(a, {0, 0, 50, 80}, kTopLeft, kTopLeft);
  h.host.AddChild(b, {50, 0, 100, 80}, kTopLeft, kTopLeft);
  RecordingCanvas target(200, 200);
  h.host.SetCanvas(&target);

  // First paint: the layout is due, the host's own region is dirty: clear and paint all.
  h.host.EnsureBackBuffer();
  h.buffer()->calls.clear();
  h.host.Redraw();
  EXPECT_EQ(rect_text(b->GetRect()), "(50,0,100,80)");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"a paint (0,0,100,80)", "b paint (0,0,100,80)"}));
  EXPECT_EQ(h.buffer()->calls.front(), "Clear 00000000 [0,0,100,80]");
  EXPECT_EQ(target.calls.back(), "DrawCanvas source (0,0) [10,20,110,100] blend");

  // Nothing dirty: only the copy to the window.
  log.lines.clear();
  h.buffer()->calls.clear();
  target.calls.clear();
  h.host.Paint({0, 0, 60, 60});  // window coordinates: host (0,0)-(50,40)
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(h.buffer()->calls.empty());
  EXPECT_EQ(target.calls, std::vector<std::string>{"DrawCanvas source (0,0) [10,20,60,60] blend"});

  // One child's part dirty: only it repaints, within its region, without clearing.
  b->AddDirtyRect({60, 10, 70, 20});
  b->InvalidateRect(b->LocalToHostRect({60, 10, 70, 20}), 0);
  h.host.Redraw();
  EXPECT_EQ(log.lines, std::vector<std::string>{"b paint (60,10,70,20)"});
  EXPECT_EQ(h.buffer()->calls.front().rfind("SetClipRect", 0), 0u);
  EXPECT_EQ(window.lines, std::vector<std::string>{"invalidate (70,30,80,40) 0"});

  // A paint outside the host does nothing.
  target.calls.clear();
  h.host.Paint({300, 300, 400, 400});
  EXPECT_TRUE(target.calls.empty());
}

TEST(WidgetHost, CopyRegionMovesPixelsAndAsksForBoth) {
  RecordingHost h({100, 100}, {5, 5});
  WindowSide window;
  window.Subscribe(h.host);
  h.host.EnsureBackBuffer();
  h.buffer()->calls.clear();
  h.host.CopyRegion({0, 30, 100, 99}, {0, 0, 100, 69});
  // The window is asked at once; the pixels move when they are next needed.
  EXPECT_EQ(window.lines, std::vector<std::string>{"invalidate (5,5,105,104) 0"});
  EXPECT_TRUE(h.buffer()->calls.empty());
  h.host.EnsureBackBuffer();
  EXPECT_EQ(h.buffer()->calls, std::vector<std::string>{"DrawCanvas source (0,30) [0,0,100,69] blend"});
  h.host.MoveTo({10, 10});  // moves the position, not the rectangle
  EXPECT_EQ(h.host.position(), (PointF{15, 15}));
  EXPECT_EQ(rect_text(h.host.GetRect()), "(0,0,100,100)");
}

// A scroll's move waits for the paint: a paint that repaints the moved rows whole drops it
// (the moved pixels would all be painted over), any other paint or use of the buffer makes
// it first, and a second move makes the first one before it waits itself.
TEST(WidgetHost, AMoveWaitsForThePaintThatNeedsIt) {
  const std::string move = "DrawCanvas source (0,30) [0,0,100,70] blend";
  const RectF src{0, 30, 100, 100}, dst{0, 0, 100, 70};
  struct Case {
    const char* name;
    bool opaque;          // the child stores every pixel it paints
    RectF dirty;          // what the child repaints after the move
    RectF window_area;    // the paint's area (window coordinates)
    int moves;            // moves asked before the paint
    int moves_made;       // the moves the buffer sees
  };
  const Case cases[] = {
      {"the uncovered strip only", true, {0, 70, 100, 100}, {0, 0, 100, 100}, 1, 1},
      {"the whole opaque child", true, {0, 0, 100, 100}, {0, 0, 100, 100}, 1, 0},
      {"a child that does not paint opaque", false, {0, 0, 100, 100}, {0, 0, 100, 100}, 1, 1},
      {"a paint short of the move's rows", true, {0, 0, 100, 100}, {0, 0, 100, 60}, 1, 1},
      {"two moves, the whole child", true, {0, 0, 100, 100}, {0, 0, 100, 100}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeLog log;
    RecordingHost h({100, 100});
    auto* child = new ProbeWidget(&log, "list");
    child->set_opaque(c.opaque);
    h.host.AddChild(child, {0, 0, 100, 100}, kTopLeft, kTopLeft);
    RecordingCanvas target(200, 200);
    h.host.SetCanvas(&target);
    h.host.Redraw();
    h.buffer()->calls.clear();
    for (int i = 0; i < c.moves; ++i) h.host.CopyRegion(src, dst);
    // The first of two moves is made as the second comes.
    EXPECT_EQ(std::count(h.buffer()->calls.begin(), h.buffer()->calls.end(), move), c.moves - 1);
    child->AddDirtyRect(c.dirty);
    h.host.Paint(c.window_area);
    EXPECT_EQ(std::count(h.buffer()->calls.begin(), h.buffer()->calls.end(), move), c.moves_made);
    // The child repainted what was dirty, after any move.
    ASSERT_FALSE(log.lines.empty());
    if (c.moves_made > 0) EXPECT_EQ(h.buffer()->calls.front(), move);
    // Nothing is left waiting.
    h.buffer()->calls.clear();
    h.host.EnsureBackBuffer();
    EXPECT_TRUE(h.buffer()->calls.empty());
  }
}

}  // namespace
