// test-label: ui
// The pin list on recording canvases (text 6 pixels per unit, 12 high): the grid at
// several widths, selection, clicks, scrolling and clearing.
#include "ui/toolkit/pin_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/picture_helpers.h"
#include "tests/support/recording_canvas.h"
#include "tests/ui/toolkit/widget_fixture.h"
#include "ui/toolkit/skin.h"

namespace {

using Pexlor::UI::PinItem;
using Pexlor::UI::PinList;
using Pexlor::UI::PinListHost;
using Pexlor::UI::StyleSheet;
using widget_test::rect_text;

std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

void fill_sheet(StyleSheet& sheet) {
  sheet.SizeAt(u"BaseSize") = 5;
  sheet.SizeAt(u"ScrollBarSize") = 6;
  sheet.BrushAt(u"PinWidgetFrameBkg").colour = 0xff0000a1;
  sheet.BrushAt(u"PinWidgetBkg").colour = 0xff0000a2;
  sheet.PenAt(u"PinWidgetDataBorder").colour = 0xff0000a3;
  sheet.PenAt(u"PinWidgetDataBorder").width = 3;  // drawn 1 wide all the same
  sheet.PenAt(u"PinWidgetSelectedDataBorder").colour = 0xff0000a4;
  sheet.PenAt(u"PinWidgetSelectedDataBorder").width = 4;
  sheet.BrushAt(u"PinWidgetDataBkg").colour = 0xff0000a5;
  sheet.BrushAt(u"BrushNav").colour = 0xff0000a6;
}

Bitmap picture(int32_t w, int32_t h) {
  Bitmap b;
  sunvex::alloc_raster(&b, w, h, kBitmap32);
  return b;
}

// A pin list host of `size` (the list one pixel smaller) on recording canvases.
struct PinFixture {
  explicit PinFixture(PointF size, bool lay_out = true) {
    Pexlor::UI::skin().clear();
    Pexlor::UI::skin()[sunvex::str_t(u"OddFont")] = sunvex::str_t(u"102030");
    Pexlor::UI::skin()[sunvex::str_t(u"LeftWindowFontSize")] = sunvex::str_t(u"14.5");
    fill_sheet(sheet);
    host = std::make_unique<PinListHost>(RectF{0, 0, 0, 0}, sheet, size, [this](float w, float h) {
      buffer = new RecordingCanvas(w, h);
      return buffer;
    });
    host->set_auto_size(0, 0);
    if (lay_out) host->LayoutChildren();
    list = host->list();
    event_subscribe(list->selection_changed, make_member_delegate(this, &PinFixture::OnSelection));
    event_subscribe(list->item_clicked, make_member_delegate(this, &PinFixture::OnClicked));
    event_subscribe(list->item_double_clicked, make_member_delegate(this, &PinFixture::OnDoubleClicked));
    event_subscribe(list->scrolled, make_member_delegate(this, &PinFixture::OnScrolled));
  }
  void OnSelection(int32_t i) { events.push_back("selection " + std::to_string(i)); }
  void OnClicked(int32_t i) { events.push_back("clicked " + std::to_string(i)); }
  void OnDoubleClicked(int32_t i) { events.push_back("double " + std::to_string(i)); }
  void OnScrolled(int32_t i) { events.push_back("scrolled " + std::to_string(i)); }
  void add(int n) {
    for (int i = 0; i < n; ++i) list->AddItem(sunvex::str_t(), &pin);
  }
  std::vector<std::string> paint() {
    host->EnsureBackBuffer();  // the list paints straight onto the buffer a host paint makes
    buffer->calls.clear();
    list->Paint(list->GetHostRect());
    return buffer->calls;
  }
  void click(float x, float y) {
    host->OnMouseDown({x, y}, 1);
    host->OnMouseUp({x, y}, 1);
  }

  Bitmap pin = picture(24, 32);
  StyleSheet sheet;
  RecordingCanvas* buffer = nullptr;  // owned by the host
  std::unique_ptr<PinListHost> host;
  PinList* list = nullptr;
  std::vector<std::string> events;
};

TEST(PinList, GridAtSeveralWidths) {
  // The list is one pixel narrower than its host.
  struct Case {
    float host_width;
    int32_t columns;
    std::vector<float> lefts;  // of cells 0, 1, 2, ...
  };
  const Case cases[] = {
      {83, 1, {14, 14, 14}},              // 82: one column, gaps of 14 on both sides
      {151, 2, {14, 82, 14, 82}},         // 150: two columns, gaps of 14
      {152, 2, {14, 82, 14, 82}},         // 151: gaps of 14.33, truncated
      {219, 3, {14, 82, 150, 14}},        // 218: three columns
      {218, 2, {36, 126, 36}},            // 217: still two, gaps of 36.33
      {61, 1, {3, 3}},                    // 60: narrower than one cell and its gaps: one column
      {31, 1, {-12}},                     // 30: narrower than a cell: still one column
  };
  for (const Case& c : cases) {
    PinFixture f({c.host_width, 400});
    f.add(static_cast<int>(c.lefts.size()));
    EXPECT_EQ(f.list->columns(), c.columns) << c.host_width;
    for (size_t i = 0; i < c.lefts.size(); ++i) EXPECT_EQ(f.list->cells()[i].cell.x0, c.lefts[i]) << c.host_width << " " << i;
  }
}

TEST(PinList, CellGeometry) {
  PinFixture f({151, 400});
  f.list->AddItem(sunvex::str_t(u"Home"), &f.pin);  // caption 24 x 12
  f.add(2);
  const PinItem& first = f.list->cells()[0];
  EXPECT_EQ(rect_text(first.cell), "(14,14,68,84)");
  EXPECT_EQ(rect_text(first.frame_rect), "(14,14,68,66)");
  EXPECT_EQ(rect_text(first.picture_rect), "(29,24,53,56)");    // 24 x 32 centred in 54 x 52
  EXPECT_EQ(rect_text(first.caption_rect), "(29,69,53,81)");    // 24 x 12 centred in the band of 18
  EXPECT_EQ(rect_text(f.list->cells()[2].cell), "(14,98,68,168)");  // second row: 84 lower
  EXPECT_EQ(f.list->GetContentHeight(), 14 + 2 * 84);
}

TEST(PinList, ANotLaidOutListTakesOneColumnThenFollowsItsWidth) {
  PinFixture f({151, 400}, /*lay_out=*/false);
  EXPECT_EQ(rect_text(f.list->GetRect()), "(0,0,-1,-1)");
  f.add(3);  // no division by a column count of zero
  EXPECT_EQ(f.list->columns(), 1);
  EXPECT_EQ(f.list->GetContentHeight(), 14 + 3 * 84);
  // The host lays the list out before it paints; the grid follows the new width.
  f.host->Redraw();
  EXPECT_EQ(f.list->columns(), 2);
  EXPECT_EQ(f.list->cells()[1].cell.x0, 82);
  EXPECT_EQ(f.list->GetContentHeight(), 14 + 2 * 84);
}

TEST(PinList, SelectionStartsAtTheFirstCell) {
  PinFixture f({151, 400});
  EXPECT_EQ(f.list->GetSelected(), 0);
  f.add(2);
  const std::vector<std::string> frames = starting(f.paint(), "DrawRect pen{0");
  EXPECT_EQ(frames, (std::vector<std::string>{
                        "DrawRect pen{0,ff0000a4,1,1,1,0} brush{0,ff0000a5,ff000000} [14,14,68,66]",
                        "DrawRect pen{0,ff0000a3,1,1,1,0} brush{0,ff0000a5,ff000000} [82,14,136,66]"}));
  EXPECT_TRUE(f.events.empty());
}

TEST(PinList, PaintsBorderBackgroundCellsAndStrips) {
  PinFixture f({151, 201});  // the list 150 x 200
  f.list->AddItem(sunvex::str_t(u"Home"), &f.pin);
  const std::vector<std::string> calls = f.paint();
  const std::vector<std::string> want = {
      "Clear ff0000a1 [0,0,150,200]",
      "Clear ff0000a2 [1,1,149,199]",
      "DrawRect pen{0,ff0000a4,1,1,1,0} brush{0,ff0000a5,ff000000} [14,14,68,66]",
      "DrawBitmap 24x32 [29,24,53,56] alpha=255",
      "DrawText \"Home\" (29,69) flags=3 angle=0",
      "DrawRect pen{} brush{0,ff0000a1,ff000000} [0,-1,150,1]",
      "DrawRect pen{} brush{0,ff0000a1,ff000000} [0,200,150,201]",
  };
  std::vector<std::string> drawn;
  for (const std::string& l : calls)
    if (l.rfind("Clear", 0) == 0 || l.rfind("Draw", 0) == 0) drawn.push_back(l);
  EXPECT_EQ(drawn, want);
  // The caption font: "Arial", the skin's "OddFont", 0.75 of "LeftWindowFontSize".
  EXPECT_EQ(f.list->caption_font().colour, 0xff302010u);
  EXPECT_FLOAT_EQ(f.list->caption_font().size, 14.5f * 0.75f);
}

TEST(PinList, LongCaptionsAreShortenedWhenAdded) {
  PinFixture f({151, 400});
  f.list->AddItem(sunvex::str_t(u"Wilmington"), &f.pin);  // 60 pixels
  const PinItem& cell = f.list->cells()[0];
  ASSERT_GT(cell.caption.length(), 0);
  EXPECT_EQ(cell.caption.c_str()[cell.caption.length() - 1], u'\u2026');
  EXPECT_LE(cell.caption_width, 54);
}

TEST(PinList, ClicksSelectCellsAndGapsDoNothing) {
  PinFixture f({151, 400});
  f.add(3);
  f.click(5, 40);   // the gap left of cell 0
  f.click(75, 40);  // the gap between cells 0 and 1
  f.click(40, 90);  // the gap between the rows
  f.click(40, 5);   // above the first row
  EXPECT_TRUE(f.events.empty());
  EXPECT_EQ(f.list->GetSelected(), 0);
  f.click(100, 40);  // cell 1
  EXPECT_EQ(f.events, (std::vector<std::string>{"selection 1", "clicked 1"}));
  EXPECT_EQ(f.list->GetSelected(), 1);
  f.events.clear();
  f.host->OnDoubleClick({30, 120}, 1);  // cell 2
  EXPECT_EQ(f.events, (std::vector<std::string>{"selection 2", "double 2"}));
  f.events.clear();
  f.host->OnDoubleClick({75, 120}, 1);  // a gap
  EXPECT_TRUE(f.events.empty());
  // Cell edges belong to the cell.
  f.click(68, 84);
  EXPECT_EQ(f.events, (std::vector<std::string>{"selection 0", "clicked 0"}));
}

TEST(PinList, ScrollsAndClearsTheScrollPositionQuietly) {
  PinFixture f({151, 201});  // 200 high: three rows of two (266) do not fit
  f.add(6);
  EXPECT_EQ(f.list->GetContentHeight(), 14 + 3 * 84);
  f.list->SetScrollPos(100);
  EXPECT_EQ(f.list->GetScrollPos(), 66);
  // Scrolled by 66: the first row (14-84) shows from 0 to 18 and is covered by the top
  // strip where it reaches under the border; the scroll bar is drawn.
  const std::vector<std::string> calls = f.paint();
  std::vector<std::string> frames;
  for (const std::string& l : starting(calls, "DrawRect pen{0"))
    if (l.find("brush{0,ff0000a5") != std::string::npos) frames.push_back(l);
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames[0], "DrawRect pen{0,ff0000a4,1,1,1,0} brush{0,ff0000a5,ff000000} [14,-52,68,0]");
  EXPECT_FALSE(starting(calls, "DrawGradientRect").empty());
  // A click goes by content coordinates: y 40 + 66 lies in the second row.
  f.events.clear();
  f.click(30, 40);
  EXPECT_EQ(f.events, (std::vector<std::string>{"selection 2", "clicked 2"}));
  f.events.clear();
  f.list->Clear();
  EXPECT_EQ(f.list->GetScrollPos(), 0);
  EXPECT_EQ(f.list->GetSelected(), -1);
  EXPECT_EQ(f.list->GetContentHeight(), 0);
  EXPECT_TRUE(f.list->cells().empty());
  EXPECT_TRUE(f.events.empty());  // neither `scrolled` nor `selection_changed`
  f.add(1);
  EXPECT_EQ(rect_text(f.list->cells()[0].cell), "(14,14,68,84)");
}

TEST(PinList, TypeIdsAndHost) {
  PinFixture f({151, 201});
  EXPECT_EQ(f.list->TypeId(), 6010);
  for (int32_t id : {6010, 6009, 6000}) EXPECT_NE(f.list->QueryType(id), nullptr) << id;
  EXPECT_EQ(f.host->TypeId(), 6001);
  EXPECT_EQ(f.host->base_size(), 5);
  EXPECT_EQ(f.list->border(), 1);
  EXPECT_EQ(f.list->bar_width(), 6);
  EXPECT_EQ(rect_text(f.list->GetHostRect()), "(0,0,150,200)");
}

}  // namespace
