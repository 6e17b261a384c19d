// test-label: ui
#include "ui/toolkit/widget.h"

#include <gtest/gtest.h>

#include "draw/clip_scope.h"
#include "tests/ui/toolkit/widget_fixture.h"

namespace {

using namespace widget_test;
using Pexlor::UI::ChildEntry;
using Pexlor::UI::kAnchorBottom;
using Pexlor::UI::kAnchorLeft;
using Pexlor::UI::kAnchorRight;
using Pexlor::UI::kAnchorTop;

// Builds small widget trees and checks how they lay out, take mouse presses, shorten text, repaint
// and delete their children, and how a clip scope narrows and restores a canvas clip. Probe
// widgets append what happens to them to a log, so a test can compare the order of calls as well
// as the resulting rectangles. Children are created with new and handed to AddChild, after which
// the parent deletes them. Positions are read, pressed or painted only after LayoutChildren has
// turned insets and corner flags into rectangles.
constexpr uint32_t kTopLeft = kAnchorLeft | kAnchorTop;          // 5
constexpr uint32_t kBottomRight = kAnchorRight | kAnchorBottom;  // 10

// Lays out one child in a fixed-size parent whose content is 200 x 100.
RectF place(RectF insets, uint32_t c1, uint32_t c2, PointF preferred) {
  // Declared before the widgets so that it outlives them: probe widgets count their own deletion
  // in it.
  ProbeLog log;
  ProbeWidget parent(&log, "parent", {0, 0, 200, 100});
  // With automatic sizing on, a child reaching past an edge would grow the parent and move the
  // right and bottom edges that the insets count from.
  parent.set_auto_size(0, 0);
  auto* child = new ProbeWidget(&log, "child", RectF::EmptyValue(), preferred);
  parent.AddChild(child, insets, c1, c2);
  parent.LayoutChildren();
  // The rectangle is copied out before the parent goes out of scope and deletes the child with it.
  return child->GetRect();
}

TEST(WidgetLayout, CornersAnchorAndGrowAsTheirFlagsSay) {
  // Each corner has its own flags: a right or bottom flag adds the inset to that edge, so -30 in a
  // 200 wide parent gives 170 and -10 gives 190. A preference larger than the span moves the
  // unanchored side: with both corners on the right, a preferred width of 50 keeps 190 and moves
  // the left side to 140. A smaller preference changes nothing.
  struct Case {
    const char* what;
    RectF insets;
    uint32_t c1, c2;
    PointF preferred;
    RectF expected;
  } cases[] = {
      {"5/10 fill less one pixel", {0, 0, -1, -1}, kTopLeft, kBottomRight, {0, 0}, {0, 0, 199, 99}},
      {"both right: 20 wide, 10 before the edge", {-30, 0, -10, 0}, kAnchorRight, kAnchorRight, {5, 0}, {170, 0, 190, 0}},
      {"both right, wider preference grows left", {-30, 0, -10, 0}, kAnchorRight, kAnchorRight, {50, 0}, {140, 0, 190, 0}},
      {"preference grows right and down", {10, 10, 20, 20}, kTopLeft, kTopLeft, {50, 30}, {10, 10, 60, 40}},
      {"both bottom grows up", {0, -10, 30, -5}, kAnchorLeft | kAnchorBottom, kAnchorBottom, {0, 40}, {0, 55, 30, 95}},
      {"left wins over right", {3, 0, 13, 0}, kAnchorLeft | kAnchorRight, kAnchorLeft | kAnchorRight, {0, 0}, {3, 0, 13, 0}},
      {"no flag counts from left and top", {7, 8, 9, 10}, 0, 0, {0, 0}, {7, 8, 9, 10}},
      {"never shrinks below the anchors", {0, 0, -1, -1}, kTopLeft, kBottomRight, {10, 10}, {0, 0, 199, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rect_text(place(c.insets, c.c1, c.c2, c.preferred)), rect_text(c.expected));
  }
}

TEST(WidgetLayout, AutoHeightGrowsByWhatTheChildrenNeed) {
  // The child ends at 150 in a parent 100 high, so the parent becomes 150 high with the flag set
  // and stays at 100 without it. The child's own rectangle is the same either way.
  for (uint8_t auto_height : {1, 0}) {
    ProbeLog log;
    ProbeWidget parent(&log, "parent", {0, 0, 100, 100});
    parent.set_auto_size(0, auto_height);
    auto* child = new ProbeWidget(&log, "child");
    parent.AddChild(child, {0, 0, 10, 150}, kTopLeft, kTopLeft);
    parent.LayoutChildren();
    EXPECT_EQ(rect_text(child->GetRect()), "(0,0,10,150)");
    EXPECT_EQ(rect_text(parent.GetRect()), auto_height ? "(0,0,100,150)" : "(0,0,100,100)");
    EXPECT_FALSE(parent.IsDirty(1));
  }
}

TEST(WidgetLayout, AnOutwardAnchoredChildStopsAfterTheLastPass) {
  ProbeLog log;
  ProbeWidget parent(&log, "parent", {0, 0, 100, 100});
  auto* child = new ProbeWidget(&log, "child");
  // Anchored beyond the right and bottom edges: each pass grows the parent by 10.
  parent.AddChild(child, {5, 5, 10, 10}, kBottomRight, kBottomRight);
  parent.LayoutChildren();
  // The right edge of the child is the parent's edge plus 10, so growing to hold it moves it out
  // again: 100, 110, 120 and so on. Only the pass limit ends this, and the parent must still come
  // out of it not dirty.
  const float grown = 100 + 10.0f * Widget::kMaxLayoutPasses;
  EXPECT_EQ(rect_text(parent.GetRect()), rect_text({0, 0, grown, grown}));
  EXPECT_FALSE(parent.IsDirty(0));
}

TEST(WidgetLayout, PreferredSizeComesFromChildrenAndInsets) {
  ProbeLog log;
  ProbeWidget empty(&log, "empty", {0, 0, 50, 50});
  // The widget's own 50 x 50 bounds do not count: without children the preferred size is zero.
  EXPECT_EQ(empty.GetPreferredSize(), (PointF{0, 0}));

  ProbeWidget parent(&log, "parent", {0, 0, 10, 10});
  parent.AddChild(new ProbeWidget(&log, "a", RectF::EmptyValue(), {30, 20}), {10, 5, 0, 0}, kTopLeft, kTopLeft);
  // Both corners on the right and bottom edges: 20 x 15 from the insets, plus the far
  // insets (10 and 5) as margin.
  parent.AddChild(new ProbeWidget(&log, "b"), {-30, -20, -10, -5}, kBottomRight, kBottomRight);
  // The result is the largest need on each axis, not the sum. Child a needs 10 + 30 = 40 by 5 + 20
  // = 25; child b needs 20 + 10 = 30 by 15 + 5 = 20.
  EXPECT_EQ(parent.GetPreferredSize(), (PointF{40, 25}));
  parent.set_auto_size(1, 0);
  // An axis without automatic sizing reports 0, whatever the children need there.
  EXPECT_EQ(parent.GetPreferredSize(), (PointF{40, 0}));
  parent.set_auto_size(0, 0);
  EXPECT_EQ(parent.GetPreferredSize(), (PointF{0, 0}));
}

TEST(WidgetLayout, SetSizeWithinATolerance) {
  ProbeLog log;
  ProbeWidget w(&log, "w", {0, 0, 100, 50});
  w.LayoutChildren();
  // Starts from a clean state, so that dirtiness seen below can come only from SetSize.
  w.ClearDirtyRect();
  // Differences of 0.0009 and 0.0008 count as the same size, so neither layout nor painting is
  // asked for; the 0.002 further down is a change.
  w.SetSize({100.0009f, 49.9992f});
  EXPECT_FALSE(w.IsDirty(0));
  EXPECT_TRUE(w.GetDirtyRect(0).IsEmpty());
  w.SetSize({100.002f, 50});
  EXPECT_TRUE(w.IsDirty(0));
  EXPECT_FALSE(w.GetDirtyRect(0).IsEmpty());
}

TEST(WidgetInput, LastVisibleChildUnderThePointerTakesThePress) {
  ProbeLog log;
  // A plain widget, so the root itself writes no lines and the log holds the children's alone.
  Widget root({0, 0, 100, 100});
  root.set_auto_size(0, 0);
  auto* a = new ProbeWidget(&log, "a");
  auto* b = new ProbeWidget(&log, "b");
  auto* hidden = new ProbeWidget(&log, "hidden");
  root.AddChild(a, {0, 0, 60, 60}, kTopLeft, kTopLeft);
  root.AddChild(b, {40, 40, 150, 150}, kTopLeft, kTopLeft);  // reaches past the parent
  root.AddChild(hidden, {0, 0, 100, 100}, kTopLeft, kTopLeft);
  // Added last and covering the whole root, this child would be asked first at every point if it
  // were visible.
  hidden->SetVisible(0);
  root.set_auto_size(0, 0);
  root.LayoutChildren();

  EXPECT_TRUE(root.OnMouseDown({50, 50}, 1));   // both a and b: b was added last
  EXPECT_TRUE(root.OnMouseDown({10, 10}, 1));   // only a
  EXPECT_FALSE(root.OnMouseDown({120, 120}, 1));  // b, but outside the parent's content
  EXPECT_FALSE(root.OnMouseDown({100, 50}, 1));   // the right edge is outside
  // A declining child still logs the press, so the final click leaves two lines: b is asked first,
  // then a.
  b->takes_input = false;
  EXPECT_TRUE(root.OnMouseDown({50, 50}, 1));   // b declines, a takes it
  EXPECT_EQ(log.lines, (std::vector<std::string>{"b down (50,50) 1", "a down (10,10) 1", "b down (50,50) 1",
                                                 "a down (50,50) 1"}));
}

TEST(WidgetInput, NestedChildrenSeeHostCoordinates) {
  ProbeLog log;
  ProbeWidget root(&log, "root", {0, 0, 200, 200});
  root.set_auto_size(0, 0);
  auto* panel = new ProbeWidget(&log, "panel");
  panel->set_auto_size(0, 0);
  auto* leaf = new ProbeWidget(&log, "leaf");
  root.AddChild(panel, {50, 60, 150, 160}, kTopLeft, kTopLeft);
  panel->AddChild(leaf, {10, 10, 20, 20}, kTopLeft, kTopLeft);
  root.LayoutChildren();
  // Offsets add up along the parents: 50 + 10 = 60 and 60 + 10 = 70 for the leaf's top left
  // corner.
  EXPECT_EQ(rect_text(leaf->GetHostRect()), "(60,70,70,80)");
  // Local here means the coordinates the leaf's own rectangle is given in, those of its panel; the
  // result starts at (10,10), not at (0,0).
  EXPECT_EQ(rect_text(leaf->HostToLocalRect({60, 70, 70, 80})), "(10,10,20,20)");
  // The press passes through two levels unconverted: the leaf logs the same point the root was
  // given.
  EXPECT_TRUE(root.OnMouseDown({65, 75}, 1));
  EXPECT_EQ(log.lines, std::vector<std::string>{"leaf down (65,75) 1"});
  // Without a host the capture operations do nothing.
  leaf->CaptureMouse(nullptr);
  EXPECT_FALSE(leaf->HasCapture(nullptr));
  EXPECT_FALSE(leaf->IsMouseCaptured());
}

TEST(WidgetText, FitWithEllipsis) {
  // Widths are easy to follow by hand: the ellipsis is one unit, so a room of 30 holds four
  // letters and the ellipsis (24 + 6), while 29 holds only three.
  RecordingCanvas canvas;  // 6 pixels per unit
  ProbeLog log;
  ProbeWidget w(&log, "w", {0, 0, 10, 10});
  w.SetCanvas(&canvas);
  Font font;
  struct Case {
    std::u16string text;
    float max_width;
    std::u16string expected;
  } cases[] = {
      {u"Abcdef", 37, u"Abcdef"},         // fits: unchanged
      {u"Abcdef", 36, u"Abcdef"},         // exactly as wide as the room: unchanged
      {u"Abcdef", 30, u"Abcd\u2026"},     // the longest prefix that fits with the ellipsis
      {u"Abcdef", 29, u"Abc\u2026"},
      {u"A", 6, u"A"},
      {u"AB", 6, u"\u2026"},              // no letter fits beside the ellipsis
      {u"A", 5, u""},                     // not even the ellipsis fits
      {u"", 0, u""},
  };
  for (const Case& c : cases) {
    const sunvex::str_t out = w.FitTextWithEllipsis(sunvex::str_t(c.text), font, c.max_width);
    EXPECT_EQ(std::u16string(out.view()), c.expected) << c.max_width;
  }
}

TEST(WidgetPaint, DirtyChildrenRepaintWithinTheirRegionAndForceTheirDescendants) {
  RecordingCanvas canvas(300, 300);
  ProbeLog log;
  ProbeWidget root(&log, "root", {0, 0, 200, 200});
  root.set_auto_size(0, 0);
  auto* a = new ProbeWidget(&log, "a");
  auto* a1 = new ProbeWidget(&log, "a1");
  auto* b = new ProbeWidget(&log, "b");
  auto* hidden = new ProbeWidget(&log, "hidden");
  a->set_auto_size(0, 0);
  root.AddChild(a, {0, 0, 100, 100}, kTopLeft, kTopLeft);
  a->AddChild(a1, {10, 10, 50, 50}, kTopLeft, kTopLeft);
  root.AddChild(b, {100, 0, 200, 100}, kTopLeft, kTopLeft);
  root.AddChild(hidden, {0, 0, 200, 200}, kTopLeft, kTopLeft);
  hidden->SetVisible(0);
  root.SetCanvas(&canvas);
  root.LayoutChildren();
  // Clears what building and laying out the tree may have left dirty, so that each paint below
  // reacts only to the rectangle added just before it.
  for (Widget* w : std::vector<Widget*>{&root, a, a1, b, hidden})
    w->ClearDirtyRect();

  // Only b is dirty, in part: it repaints that part; a is clean and is not painted.
  b->AddDirtyRect({120, 20, 130, 30});
  root.PaintChildren({0, 0, 200, 200}, 0);
  EXPECT_EQ(log.lines, std::vector<std::string>{"b paint (120,20,130,30)"});
  // Painting uses up the dirty rectangle; otherwise b would appear again in the next paint.
  EXPECT_TRUE(b->GetDirtyRect(0).IsEmpty());

  // a dirty: it repaints its dirty part, and its child a1 repaints under the whole area.
  log.lines.clear();
  a->AddDirtyRect({0, 0, 20, 20});
  root.PaintChildren({0, 0, 200, 200}, 0);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"a paint (0,0,20,20)", "a1 paint (0,0,200,200)"}));

  // Forced: every visible child under the area, whatever is dirty; b is outside it.
  log.lines.clear();
  // Child b starts at x = 100, exactly where the area ends, and sharing an edge is not
  // overlapping. The root is absent from the log because PaintChildren paints descendants only.
  root.PaintChildren({0, 0, 100, 100}, 1);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"a paint (0,0,100,100)", "a1 paint (0,0,100,100)"}));
  // The clip was narrowed to the content and set back.
  EXPECT_EQ(rect_text(canvas.GetClipRect()), "(0,0,300,300)");
}

TEST(WidgetTree, TypeIdsAndOwnership) {
  ProbeLog log;
  {
    ProbeWidget root(&log, "root", {0, 0, 10, 10});
    EXPECT_EQ(root.TypeId(), 6000);
    EXPECT_EQ(root.QueryType(6000), &root);
    // Asking for an id the widget does not have gives null.
    EXPECT_EQ(root.QueryType(6001), nullptr);
    auto* a = new ProbeWidget(&log, "a");
    root.AddChild(a, {}, 0, 0);
    a->AddChild(new ProbeWidget(&log, "a1"), {}, 0, 0);
    root.AddChild(new ProbeWidget(&log, "b"), {}, 0, 0);
    EXPECT_EQ(root.IndexOfChild(a), 0);
    EXPECT_EQ(root.IndexOfChild(&root), -1);
    EXPECT_EQ(a->GetParent(), &root);
    uint32_t c1 = 0, c2 = 0;
    // Index 1 is b: only direct children are numbered, in the order they were added, so a1 does
    // not count.
    root.SetChildLayout(1, {1, 2, 3, 4}, 5, 10);
    EXPECT_EQ(rect_text(root.GetChildLayout(1, &c1, &c2)), "(1,2,3,4)");
    EXPECT_EQ(c1, 5u);
    EXPECT_EQ(c2, 10u);
    root.ClearDirtyRect();
    // Layout leaves the root not dirty, so the dirtiness checked after the removal comes from the
    // removal itself.
    root.LayoutChildren();
    root.RemoveAllChildren();
    // Removal deletes whole subtrees: a, its child a1, and b.
    EXPECT_EQ(log.deleted, 3);
    EXPECT_EQ(root.ChildCount(), 0);
    EXPECT_TRUE(root.IsDirty(0));
    root.AddChild(new ProbeWidget(&log, "c"), {}, 0, 0);
  }
  EXPECT_EQ(log.deleted, 5);  // c and the root itself
}

TEST(ClipScope, NarrowsAndRestoresTheClip) {
  RecordingCanvas canvas(100, 100);
  canvas.SetClipRect({10, 10, 90, 90});
  {
    // The new clip is the overlap of the current one and the rectangle: left 50, top 10, right 90,
    // bottom 60.
    ClipScope scope(&canvas, {50, 0, 200, 60});
    EXPECT_FALSE(scope.empty());
    EXPECT_EQ(rect_text(canvas.GetClipRect()), "(50,10,90,60)");
  }
  EXPECT_EQ(rect_text(canvas.GetClipRect()), "(10,10,90,90)");
  // Drops the calls made so far, so the list below holds only those of the second scope.
  canvas.calls.clear();
  {
    ClipScope scope(&canvas, {90, 0, 95, 60});  // touches only the edge: no overlap
    EXPECT_TRUE(scope.empty());
    EXPECT_TRUE(canvas.calls.empty());
  }
  // Even an empty scope, which leaves the clip alone on entry, restores it on exit: a reset, then
  // the clip that was current before.
  EXPECT_EQ(canvas.calls, (std::vector<std::string>{"ResetClip", "SetClipRect [10,10,90,90]"}));
  // A scope without a canvas counts as empty, and its destructor at the end of the test must cope
  // with the null pointer too.
  ClipScope none(nullptr, {0, 0, 1, 1});
  EXPECT_TRUE(none.empty());
}

}  // namespace
