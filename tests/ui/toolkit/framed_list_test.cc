// test-label: ui
// The rounded panel, the framed list and its host, on recording canvases.
#include "ui/toolkit/framed_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/recording_canvas.h"
#include "tests/ui/toolkit/widget_fixture.h"

namespace {

using Pexlor::UI::FramedList;
using Pexlor::UI::FramedListHost;
using Pexlor::UI::ItemList;
using Pexlor::UI::RoundedPanel;
using Pexlor::UI::StyleSheet;
using Pexlor::UI::Widget;
using Pexlor::UI::WidgetHost;
using widget_test::rect_text;

constexpr uint32_t kTopLeft = Pexlor::UI::kAnchorLeft | Pexlor::UI::kAnchorTop;
constexpr uint32_t kBottomRight = Pexlor::UI::kAnchorRight | Pexlor::UI::kAnchorBottom;

std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

Pen pen_of(Colour c) {
  Pen p;
  p.colour = c;
  return p;
}
Brush brush_of(Colour c) {
  Brush b;
  b.colour = c;
  return b;
}

// A panel inside a host of recording canvases, at (10, 20)-(110, 70) of the host.
struct PanelFixture {
  PanelFixture(float rx, float ry)
      : host({0, 0}, {200, 100}, [this](float w, float h) {
          buffer = new RecordingCanvas(w, h);
          return buffer;
        }) {
    host.set_auto_size(0, 0);
    panel = new RoundedPanel(brush_of(0xff00ff00), RectF::EmptyValue(), pen_of(0xff0000ff), rx, ry);
    panel->set_auto_size(0, 0);
    host.AddChild(panel, {10, 20, 110, 70}, kTopLeft, kTopLeft);
    host.LayoutChildren();
  }
  std::vector<std::string> paint() {
    buffer->calls.clear();
    panel->Paint(panel->GetHostRect());
    return buffer->calls;
  }
  RecordingCanvas* buffer = nullptr;  // owned by the host
  WidgetHost host;
  RoundedPanel* panel = nullptr;  // owned by the host
};

TEST(RoundedPanel, BothRadiiZeroPaintAPlainRectangle) {
  PanelFixture f(0, 0);
  EXPECT_EQ(f.paint(), (std::vector<std::string>{
                           "DrawRect pen{0,ff0000ff,1,1,1,0} brush{0,ff00ff00,ff000000} [10,20,110,70]"}));
}

TEST(RoundedPanel, OneRadiusNonZeroStillPaintsTheOutline) {
  for (const auto& [rx, ry] : {std::pair<float, float>{4, 0}, {0, 3}, {8, 6}}) {
    PanelFixture f(rx, ry);
    const std::vector<std::string> calls = f.paint();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("DrawPolygon pen{0,ff0000ff,1,1,1,0} brush{0,ff00ff00,ff000000} n=41 ", 0), 0u)
        << calls[0];
  }
}

TEST(RoundedPanel, OutlineRunsClockwiseOnTheLastInsidePixels) {
  PointF p[RoundedPanel::kOutlinePoints];
  RoundedPanel::RoundedOutline({10, 20, 110, 70}, 8, 6, p);
  // The arcs' ends: centres (18, 26), (101, 26), (101, 63), (18, 63).
  struct Case {
    int index;
    PointF at;
  };
  const Case cases[] = {
      {0, {10, 26}},  {9, {18, 20}},  {10, {101, 20}}, {19, {109, 26}}, {20, {109, 63}},
      {29, {101, 69}}, {30, {18, 69}}, {39, {10, 63}},  {40, {10, 26}},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(p[c.index].x, c.at.x, 1e-4) << c.index;
    EXPECT_NEAR(p[c.index].y, c.at.y, 1e-4) << c.index;
  }
  EXPECT_EQ(p[40], p[0]);
  // 10-degree steps: point 3 of the top-left arc is at 30 degrees.
  EXPECT_NEAR(p[3].x, 18 - std::cos(0.52359878f) * 8, 1e-4);
  EXPECT_NEAR(p[3].y, 26 - std::sin(0.52359878f) * 6, 1e-4);
}

TEST(RoundedPanel, ContentRectAndPreferredSize) {
  widget_test::ProbeLog log;  // outlives the panel's child
  PanelFixture f(30, 40);
  // Placed at 100 x 50, the panel grows to its preferred size: at least twice the radii.
  EXPECT_EQ(f.panel->GetPreferredSize(), (PointF{60, 80}));
  EXPECT_EQ(rect_text(f.panel->GetRect()), "(10,20,110,100)");
  EXPECT_EQ(rect_text(f.panel->GetContentRect()), "(40,60,80,60)");
  f.panel->SetNoInset(true);
  EXPECT_EQ(rect_text(f.panel->GetContentRect()), "(10,20,110,100)");
  // With no inset a child fills the whole panel, large radii or not.
  auto* child = new widget_test::ProbeWidget(&log, "child");
  child->set_auto_size(0, 0);
  f.panel->AddChild(child, {0, 0, 0, 0}, kTopLeft, kBottomRight);
  f.panel->LayoutChildren();
  EXPECT_EQ(rect_text(child->GetHostRect()), "(10,20,110,100)");
  EXPECT_EQ(f.panel->TypeId(), 6006);
  EXPECT_NE(f.panel->QueryType(6000), nullptr);
  EXPECT_EQ(f.panel->QueryType(6010), nullptr);
}

TEST(RoundedPanel, RadiiAreNotClamped) {
  // Radii beyond half the rectangle: the arcs overlap instead of shrinking.
  PointF p[RoundedPanel::kOutlinePoints];
  RoundedPanel::RoundedOutline({0, 0, 20, 10}, 15, 8, p);
  EXPECT_NEAR(p[9].x, 15, 1e-4);   // the top-left arc ends right of ...
  EXPECT_NEAR(p[10].x, 4, 1e-4);   // ... where the top-right arc starts
  EXPECT_NEAR(p[0].y, 8, 1e-4);
  EXPECT_NEAR(p[39].y, 1, 1e-4);   // the bottom-left arc ends above the top-left arc's start
}

// The style sheet of a framed list: distinct colours per entry.
void fill_sheet(StyleSheet& sheet, int32_t base, int32_t round) {
  sheet.SizeAt(u"BaseSize") = base;
  sheet.SizeAt(u"RoundSize") = round;
  sheet.SizeAt(u"ScrollBarSize") = 7;
  sheet.PenAt(u"PenPageBg").colour = 0xff000001;
  sheet.BrushAt(u"BrushPageBg").colour = 0xff000002;
  sheet.PenAt(u"PenInfo1").colour = 0xff000011;
  sheet.BrushAt(u"BrushInfo1").colour = 0xff000012;
  sheet.FontAt(u"FontInfo1").size = 10;
  sheet.PenAt(u"PenInfo2").colour = 0xff000021;
  sheet.BrushAt(u"BrushInfo2").colour = 0xff000022;
  sheet.FontAt(u"FontInfo2").size = 10;
  sheet.PenAt(u"PenSel").colour = 0xff000031;
  sheet.BrushAt(u"BrushSel").colour = 0xff000032;
  sheet.PenAt(u"PenNav").colour = 0xff000041;
  sheet.BrushAt(u"BrushNav").colour = 0xff000042;
}

// A framed list host 200 x 100 on recording canvases; rows are 20 high (font size 10).
struct ListFixture {
  explicit ListFixture(int32_t round = 0) {
    fill_sheet(sheet, 5, round);
    host = std::make_unique<FramedListHost>(RectF{3, 4, 0, 0}, sheet, &measure, PointF{200, 100},
                                            [this](float w, float h) {
                                              buffer = new RecordingCanvas(w, h);
                                              return buffer;
                                            });
    host->set_auto_size(0, 0);
    host->LayoutChildren();
    list = host->list();
    event_subscribe(list->selection_changed, make_member_delegate(this, &ListFixture::OnSelection));
    event_subscribe(list->item_clicked, make_member_delegate(this, &ListFixture::OnClicked));
    event_subscribe(list->item_double_clicked, make_member_delegate(this, &ListFixture::OnDoubleClicked));
    event_subscribe(host->invalidate_requested, make_member_delegate(this, &ListFixture::OnInvalidate));
  }
  void OnSelection(int32_t i) { events.push_back("selection " + std::to_string(i)); }
  void OnClicked(int32_t i) { events.push_back("clicked " + std::to_string(i)); }
  void OnDoubleClicked(int32_t i) { events.push_back("double " + std::to_string(i)); }
  void OnInvalidate(RectF r, uint8_t) { events.push_back("invalidate " + rect_text(r)); }

  StyleSheet sheet;
  RecordingCanvas measure;
  RecordingCanvas* buffer = nullptr;  // owned by the host
  std::unique_ptr<FramedListHost> host;
  FramedList* list = nullptr;
  std::vector<std::string> events;
};

TEST(FramedList, ChainOfChildrenAndTheirPlaces) {
  ListFixture f(2);
  EXPECT_EQ(f.host->TypeId(), 6001);
  EXPECT_EQ(f.host->position(), (PointF{3, 4}));
  EXPECT_EQ(f.list->TypeId(), 6011);
  EXPECT_NE(f.list->QueryType(6000), nullptr);
  EXPECT_EQ(f.list->QueryType(6010), nullptr);
  ASSERT_EQ(f.list->ChildCount(), 1);
  auto* panel = query_type<RoundedPanel>(f.list->ChildAt(0), 6006);
  ASSERT_NE(panel, nullptr);
  // RoundSize 2 x BaseSize 5, but the panel does not inset its child.
  EXPECT_EQ(panel->radius_x(), 10);
  EXPECT_EQ(panel->radius_y(), 10);
  ItemList* inner = f.list->InnerList();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner, panel->ChildAt(0));
  EXPECT_EQ(inner->step(), 5);
  EXPECT_EQ(inner->bar_width(), 7);
  EXPECT_EQ(rect_text(f.list->GetHostRect()), "(0,0,199,99)");
  EXPECT_EQ(rect_text(panel->GetHostRect()), "(0,0,199,99)");
  EXPECT_EQ(rect_text(inner->GetHostRect()), "(1,1,198,98)");
  // Every widget of the chain draws on the host's buffer.
  EXPECT_EQ(inner->canvas(), f.buffer);
}

TEST(FramedList, PassesItemsSelectionAndScrollingToTheInnerList) {
  ListFixture f;
  for (const char16_t* t : {u"Alpha", u"Beta", u"Gamma", u"Delta", u"Epsilon", u"Zeta"})
    f.host->AddItem(sunvex::str_t(t));
  EXPECT_EQ(f.list->ItemCount(), 6);
  EXPECT_EQ(f.list->AddItem(sunvex::str_t(u"Eta")), 6);
  EXPECT_EQ(f.list->GetItem(2), sunvex::str_t(u"Gamma"));
  EXPECT_EQ(f.list->GetItem(9), sunvex::str_t());  // no such item
  f.list->SetItem(2, sunvex::str_t(u"Gamma 2"));
  EXPECT_EQ(f.list->InnerList()->GetItem(2), sunvex::str_t(u"Gamma 2"));
  f.events.clear();
  f.list->SetSelected(3);
  f.list->SetSelected(3);  // already selected: no second event
  EXPECT_EQ(f.list->GetSelected(), 3);
  EXPECT_EQ(starting(f.events, "selection"), (std::vector<std::string>{"selection 3"}));
  // Seven rows of 20 in a list 97 high: scrolls up to 43.
  f.list->SetScrollPos(500);
  EXPECT_EQ(f.list->GetScrollPos(), 43);
  EXPECT_EQ(f.list->InnerList()->GetScrollPos(), 43);
}

TEST(FramedList, ReRaisesTheInnerListsEvents) {
  ListFixture f;
  for (const char16_t* t : {u"Alpha", u"Beta", u"Gamma"}) f.host->AddItem(sunvex::str_t(t));
  f.events.clear();
  // Window coordinates: the host sits at (3, 4). Row 1 spans 21 to 41 in the host.
  f.host->OnMouseDown({3 + 20, 4 + 30}, 1);
  f.host->OnMouseUp({3 + 20, 4 + 30}, 1);
  f.host->OnDoubleClick({3 + 20, 4 + 50}, 1);
  EXPECT_EQ(starting(f.events, "selection"), (std::vector<std::string>{"selection 1"}));
  EXPECT_EQ(starting(f.events, "clicked"), (std::vector<std::string>{"clicked 1"}));
  EXPECT_EQ(starting(f.events, "double"), (std::vector<std::string>{"double 2"}));
}

TEST(FramedList, ClearOnAnEmptyListStillInvalidatesItsRectangle) {
  ListFixture f;
  f.events.clear();
  f.list->Clear();
  // In window coordinates: the list's host rectangle moved by the host's position.
  EXPECT_EQ(starting(f.events, "invalidate"), (std::vector<std::string>{"invalidate (4,5,201,102)",
                                                                        "invalidate (3,4,202,103)"}));
  EXPECT_EQ(f.list->GetSelected(), -1);
  EXPECT_EQ(starting(f.events, "selection"), std::vector<std::string>{});
}

TEST(FramedList, PaintsOnlyThroughThePanelAndTheList) {
  ListFixture f;
  f.buffer->calls.clear();
  f.list->Paint(f.list->GetHostRect());
  EXPECT_EQ(f.buffer->calls, std::vector<std::string>{});
  // Without items: the panel, then the list's background below its (no) rows.
  f.host->Redraw();
  EXPECT_EQ(starting(f.buffer->calls, "DrawRect"),
            (std::vector<std::string>{"DrawRect pen{0,ff000001,1,1,1,0} brush{0,ff000002,ff000000} [0,0,199,99]",
                                      "DrawRect pen{0,ff000021,1,1,1,0} brush{0,ff000022,ff000000} [1,1,198,98]"}));
}

}  // namespace
