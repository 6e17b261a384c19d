// test-label: ui
// The legend's tree list on a recording canvas (text 6 pixels per unit, 12 high): row
// layout, painting of triangles, check boxes and captions, hit testing, expansion and the
// cached content height.
#include "ui/toolkit/tree_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/picture_helpers.h"
#include "draw/agg_canvas.h"
#include "tests/ui/toolkit/widget_fixture.h"

namespace {

using namespace widget_test;
using Pexlor::UI::TreeList;
using Pexlor::UI::TreeListLook;
using sunvex::str_t;
constexpr uint32_t kTopLeft = Pexlor::UI::kAnchorLeft | Pexlor::UI::kAnchorTop;

// A w x h picture of one grey level, opaque.
Bitmap grey_picture(int32_t w, int32_t h, uint8_t grey) {
  Bitmap b;
  sunvex::alloc_raster(&b, w, h, kBitmap32);
  for (size_t i = 0; i < b.Stride() * static_cast<size_t>(h); i += 4) {
    b.pixels[i] = b.pixels[i + 1] = b.pixels[i + 2] = grey;
    b.pixels[i + 3] = 255;
  }
  return b;
}

// Pens and brushes of distinct colours; 10 x 10 check pictures (black ticked, white empty);
// BaseSize 4, bar 5, a frame pen of width 1 (border 1).
TreeListLook test_look() {
  TreeListLook look;
  look.base_pen.colour = 0xff000010;
  look.base_brush.colour = 0xff000011;
  look.expanded_pen.colour = 0xff000020;
  look.expanded_brush.colour = 0xff000021;
  look.collapsed_pen.colour = 0xff000030;
  look.collapsed_brush.colour = 0xff000031;
  look.checked_enabled_pen.colour = 0xff102030;
  look.checked_enabled_brush.colour = 0xffa0b0c0;
  look.checked_disabled_pen.colour = 0xff808080;
  look.checked_disabled_brush.colour = 0xfff0f0f0;
  look.unchecked_enabled_pen.colour = 0xff000050;
  look.unchecked_enabled_brush.colour = 0xff000051;
  look.unchecked_disabled_pen.colour = 0xff000060;
  look.unchecked_disabled_brush.colour = 0xff000061;
  look.sel_pen.colour = 0xff000070;
  look.sel_brush.colour = 0xff000071;
  look.text_font.colour = 0xff000001;
  look.checkbox = grey_picture(10, 10, 0);
  look.checkbox_empty = grey_picture(10, 10, 255);
  look.base_size = 4;
  look.bar_width = 5;
  return look;
}

std::unique_ptr<LegendNode> node(const char16_t* caption, bool check = true) {
  return std::make_unique<LegendNode>(check, str_t(caption));
}

std::string rect_of(const RectF& r) { return rect_text(r); }

// A (children A1, A2 without a check box) and B, in a 200 x `height` tree at the host's
// origin.
struct TreeFixture {
  explicit TreeFixture(float height = 100) : h({300, 300}) {
    tree = new TreeList(test_look(), RectF::EmptyValue());
    h.host.set_auto_size(0, 0);
    h.host.AddChild(tree, {0, 0, 200, height}, kTopLeft, kTopLeft);
    h.host.LayoutChildren();
    // The tree is painted straight onto the buffer a host paint would make.
    h.host.EnsureBackBuffer();
    a = tree->root()->AddChild(node(u"A"));
    a1 = a->AddChild(node(u"A1"));
    a2 = a->AddChild(node(u"A2", false));
    b = tree->root()->AddChild(node(u"B"));
    tree->InvalidateContentHeight();
    event_subscribe(tree->check_toggled, make_member_delegate(this, &TreeFixture::OnCheck));
    event_subscribe(tree->expand_toggling, make_member_delegate(this, &TreeFixture::OnToggling));
    event_subscribe(tree->expand_toggled, make_member_delegate(this, &TreeFixture::OnToggled));
  }
  void OnCheck(LegendNode* n) { events.push_back("check " + std::string(n->caption.narrow())); }
  void OnToggling(LegendNode* n) {
    events.push_back("toggling " + std::string(n->caption.narrow()) + " " + std::to_string(n->expanded));
  }
  void OnToggled(LegendNode* n) {
    events.push_back("toggled " + std::string(n->caption.narrow()) + " " + std::to_string(n->expanded));
  }
  std::vector<std::string> paint(RectF area) {
    h.buffer()->calls.clear();
    tree->Paint(area);
    return h.buffer()->calls;
  }
  void click(PointF p) {
    h.host.OnMouseDown(p, 1);
    h.host.OnMouseUp(p, 1);
  }

  RecordingHost h;
  TreeList* tree;
  LegendNode *a, *a1, *a2, *b;
  std::vector<std::string> events;
};

bool has(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST(TreeList, AnswersItsTypes) {
  TreeFixture f;
  EXPECT_EQ(f.tree->TypeId(), 6016);
  for (int32_t id : {6016, 6009, 6000}) EXPECT_NE(f.tree->QueryType(id), nullptr) << id;
  EXPECT_EQ(f.tree->QueryType(6010), nullptr);
}

TEST(TreeList, RowsStackInVisibleOrder) {
  TreeFixture f;
  // Rows with a caption: max(2 x 12 + 0.5, 10 + 2) = 24.5 high; the border is 1.
  struct Case {
    LegendNode* node;
    const char* rect;
  } cases[] = {{f.a, "(1,1,201,25.5)"}, {f.a1, "(1,25.5,201,50)"}, {f.a2, "(1,50,201,74.5)"}, {f.b, "(1,74.5,201,99)"}};
  for (const Case& c : cases) EXPECT_EQ(rect_of(f.tree->GetNodeRect(c.node)), c.rect) << c.node->caption.narrow();
  EXPECT_EQ(f.tree->GetContentHeight(), 98);  // 4 x 24.5 + 0.5, truncated

  f.a->caption = str_t();  // an empty caption: the picture's height + 2
  f.tree->InvalidateContentHeight();
  EXPECT_EQ(f.tree->GetRowSize(f.a, 0).y, 12);
  EXPECT_EQ(f.tree->GetRowSize(f.a, 0).x, 200);  // as wide as the widget
  EXPECT_EQ(f.tree->GetContentHeight(), 86);
}

TEST(TreeList, CollapsedChildrenAreNoRows) {
  TreeFixture f;
  f.a->expanded = 0;
  f.tree->InvalidateContentHeight();
  EXPECT_TRUE(f.tree->GetNodeRect(f.a1).IsEmpty());
  EXPECT_EQ(rect_of(f.tree->GetNodeRect(f.b)), "(1,25.5,201,50)");
  EXPECT_EQ(f.tree->GetContentHeight(), 49);
  // The minimum size still counts every node: A1 at depth 1 is 4 + 10 + 10 + 12 wide.
  const PointF min = f.tree->GetMinimumSize();
  EXPECT_EQ(min.x, 36);
  EXPECT_EQ(min.y, 24.5f);
}

TEST(TreeList, PaintsTriangleCheckBoxAndCaptionInColumns) {
  TreeFixture f;
  const std::vector<std::string> calls = f.paint({0, 0, 300, 300});
  // The gradient background over the whole tree, spanning the content.
  EXPECT_TRUE(has(calls, "DrawGradientRect pen{0,ff000010,1,1,1,0} brush{0,ff000011,ff000000} [0,0,200,100] (0,0)(200,100)"));
  // A (depth 0): the expanded triangle in the box (1, 8)-(11, 18), d = 5, l = 2.
  EXPECT_TRUE(has(calls, "DrawPolygon pen{0,ff000020,1,1,1,0} brush{0,ff000021,ff000000} n=4 (4,15)(8,11)(8,15)(4,15)"));
  EXPECT_TRUE(has(calls, "DrawBitmap 10x10 [11,8,21,18] alpha=255"));
  EXPECT_TRUE(has(calls, "DrawText \"A\" (25,13)"));  // after the check box and BaseSize
  // A1 (depth 1, a leaf): indented by 4, the triangle column left empty.
  EXPECT_TRUE(has(calls, "DrawBitmap 10x10 [15,32,25,42] alpha=255"));
  EXPECT_TRUE(has(calls, "DrawText \"A1\" (29,37)"));
  // A2 has no check box: its caption follows the triangle column at once.
  EXPECT_TRUE(has(calls, "DrawText \"A2\" (19,62)"));
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& l) { return l.rfind("DrawPolygon", 0) == 0; }), 1);
}

TEST(TreeList, CaptionsAreFittedOncePerWidth) {
  TreeFixture f;
  // A layer named with 64,000 units: cut to the room, looking at about as many units as fit.
  f.b->caption = sunvex::str_t(std::u16string(64000, u'x').c_str());
  const auto measures = [](const std::vector<std::string>& calls) {
    return std::count_if(calls.begin(), calls.end(), [](const std::string& l) { return l.rfind("MeasureText", 0) == 0; });
  };
  const std::vector<std::string> first = f.paint({0, 0, 300, 300});
  EXPECT_LT(measures(first), 100);
  EXPECT_TRUE(has(first, "\u2026") || has(first, "?\" ("));  // ends in the ellipsis (logged as '?')
  // Painted again: only each row's caption for its height (four rows), no fitting.
  EXPECT_EQ(measures(f.paint({0, 0, 300, 300})), 4);
  // Renamed: fitted again.
  f.b->caption = sunvex::str_t(u"Renamed");
  const std::vector<std::string> renamed = f.paint({0, 0, 300, 300});
  EXPECT_GT(measures(renamed), 0);
  EXPECT_TRUE(has(renamed, "DrawText \"Renamed\""));
}

TEST(TreeList, CollapsedTriangleAndVectorCheckBox) {
  TreeFixture f;
  f.a->expanded = 0;
  f.tree->InvalidateContentHeight();
  std::vector<std::string> calls = f.paint({0, 0, 300, 300});
  // d = 5: left x = trunc(6 + 1 - 1.77), top = trunc(13 - 3.54), bottom = trunc(13 + 3.54), tip = 5 + 3.54.
  EXPECT_TRUE(has(calls, "DrawPolygon pen{0,ff000030,1,1,1,0} brush{0,ff000031,ff000000} n=4 (5,9)(8,13)(5,16)(5,9)"));
  f.h.buffer()->calls.clear();
  f.tree->DrawCheckBox(1, 0, {0, 0, 10, 10});
  calls = f.h.buffer()->calls;
  // e = 8, h = 4: the outer square disabled-unchecked, the inner (inset e / 3 = 2) disabled-checked.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0].find("ff000060"), std::string::npos);
  EXPECT_NE(calls[0].find("(1,1)(9,1)(9,9)(1,9)(1,1)"), std::string::npos);
  EXPECT_NE(calls[1].find("ff808080"), std::string::npos);
  EXPECT_NE(calls[1].find("(3,3)(7,3)(7,7)(3,7)(3,3)"), std::string::npos);
}

TEST(TreeList, UpdateAreaMovesUpUnlessAtTheTop) {
  TreeFixture f;
  // An area from y 50: taken from 49, so A1's row (25.5 to 50) is painted too.
  std::vector<std::string> calls = f.paint({0, 50, 300, 60});
  EXPECT_TRUE(has(calls, "DrawText \"A1\""));
  EXPECT_TRUE(has(calls, "DrawText \"A2\""));
  EXPECT_FALSE(has(calls, "DrawText \"B\""));
  calls = f.paint({0, 0, 300, 20});
  EXPECT_TRUE(has(calls, "DrawText \"A\""));
  EXPECT_FALSE(has(calls, "DrawText \"A1\""));
}

TEST(TreeList, EmptyRootPaintsOnlyTheBackground) {
  RecordingHost h({300, 300});
  auto* tree = new TreeList(test_look(), RectF::EmptyValue());
  h.host.set_auto_size(0, 0);
  h.host.AddChild(tree, {0, 0, 200, 100}, kTopLeft, kTopLeft);
  h.host.LayoutChildren();
  EXPECT_EQ(tree->GetContentHeight(), 0);
  h.buffer()->calls.clear();
  tree->Paint({0, 0, 300, 300});
  for (const std::string& l : h.buffer()->calls) {
    EXPECT_TRUE(l.rfind("DrawGradientRect", 0) == 0 || l.rfind("SetClipRect", 0) == 0 || l == "ResetClip") << l;
  }
}

TEST(TreeList, ClicksFlipCheckBoxesAndToggleTriangles) {
  TreeFixture f;
  f.a1->enabled = 0;  // a disabled node still flips
  f.click({20, 37});
  EXPECT_EQ(f.a1->checked, 0);
  f.click({12, 13});  // A's check box
  EXPECT_EQ(f.a->checked, 0);
  f.click({100, 37});  // the row outside both boxes: nothing
  EXPECT_EQ(f.a1->checked, 0);
  EXPECT_EQ(f.events, (std::vector<std::string>{"check A1", "check A"}));
  f.events.clear();
  f.click({5, 13});  // A's triangle
  EXPECT_EQ(f.a->expanded, 0);
  EXPECT_EQ(f.events, (std::vector<std::string>{"toggling A 1", "toggled A 0"}));
  EXPECT_EQ(f.tree->GetContentHeight(), 49);
}

TEST(TreeList, DoubleClickTogglesOnlyOffTheBoxes) {
  TreeFixture f;
  f.h.host.OnDoubleClick({5, 13}, 1);  // the triangle: ignored by the double click
  f.h.host.OnDoubleClick({12, 13}, 1);  // the check box: ignored too
  EXPECT_EQ(f.a->expanded, 1);
  EXPECT_EQ(f.a->checked, 1);
  f.h.host.OnDoubleClick({100, 13}, 1);
  EXPECT_EQ(f.a->expanded, 0);
  EXPECT_EQ(f.events, (std::vector<std::string>{"toggling A 1", "toggled A 0"}));
}

TEST(TreeList, CollapsingNearTheEndClampsTheScrollPosition) {
  TreeFixture f(50);  // 50 high, 98 of content
  f.tree->SetScrollPos(100);
  EXPECT_EQ(f.tree->GetScrollPos(), 48);
  // A at the top is scrolled away: collapse it through the iterator's own toggle.
  f.tree->ToggleExpansion(f.a);
  EXPECT_EQ(f.tree->GetContentHeight(), 49);
  EXPECT_EQ(f.tree->GetScrollPos(), 0);
}

// Logs each caption with its font's colour.
class CaptionCanvas final : public RecordingCanvas {
 public:
  using RecordingCanvas::RecordingCanvas;
  void DrawText(const Font& font, const char16_t* text, int32_t count, const PointF& at, uint32_t flags) override {
    char colour[16];
    std::snprintf(colour, sizeof colour, "%08x", font.colour);
    captions.push_back(std::string(str_t(std::u16string(text, static_cast<size_t>(count)).c_str()).narrow()) + " " +
                       colour);
    RecordingCanvas::DrawText(font, text, count, at, flags);
  }
  std::vector<std::string> captions;
};

TEST(TreeList, DisabledRowsHaveGreyCaptions) {
  CaptionCanvas* canvas = nullptr;
  WidgetHost host({0, 0}, {300, 300}, [&](float w, float h) { return canvas = new CaptionCanvas(w, h); });
  auto* tree = new TreeList(test_look(), RectF::EmptyValue());
  host.set_auto_size(0, 0);
  host.AddChild(tree, {0, 0, 200, 100}, kTopLeft, kTopLeft);
  host.LayoutChildren();
  tree->root()->AddChild(node(u"On"));
  tree->root()->AddChild(node(u"Off"))->enabled = 0;
  tree->InvalidateContentHeight();
  host.EnsureBackBuffer();  // the tree paints straight onto the buffer a host paint makes
  tree->Paint({0, 0, 300, 300});
  // The text font's colour, and the checked-disabled pen's grey for the disabled row.
  EXPECT_EQ(canvas->captions, (std::vector<std::string>{"On ff000001", "Off ff808080"}));
}

TEST(TreeList, CheckPicturesAreTintedWithTheirStyles) {
  // On a real raster host: the black ticked picture takes the checked pen colour, the white
  // empty one the checked brush colour; a disabled node the disabled colours.
  WidgetHost host({0, 0}, {100, 60}, [](float w, float h) { return new BitmapCanvas(w, h, false); });
  auto* tree = new TreeList(test_look(), RectF::EmptyValue());
  host.set_auto_size(0, 0);
  host.AddChild(tree, {0, 0, 100, 60}, kTopLeft, kTopLeft);
  tree->root()->AddChild(node(u""));
  LegendNode* off = tree->root()->AddChild(node(u""));
  off->checked = 0;
  off->enabled = 0;
  tree->InvalidateContentHeight();
  host.RenderDirty(host.GetHostRect());
  Canvas* c = host.EnsureBackBuffer();
  // Rows 12 high from y 1: the check boxes' centres at (16, 7) and (16, 19).
  EXPECT_EQ(c->GetPixel(16, 7) & 0xffffff, 0x102030u);
  EXPECT_EQ(c->GetPixel(16, 19) & 0xffffff, 0xf0f0f0u);
  off->checked = 1;
  tree->AddDirtyRect(tree->GetRect());
  host.RenderDirty(host.GetHostRect());
  EXPECT_EQ(c->GetPixel(16, 19) & 0xffffff, 0x808080u);
}

}  // namespace
