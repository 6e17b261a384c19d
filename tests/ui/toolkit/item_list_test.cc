// test-label: ui
#include "ui/toolkit/item_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/headless_window.h"
#include "tests/ui/toolkit/widget_fixture.h"

namespace {

using namespace widget_test;
using Pexlor::UI::ItemList;
constexpr uint32_t kTopLeft = Pexlor::UI::kAnchorLeft | Pexlor::UI::kAnchorTop;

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
Font font_of(float size) {
  Font f;
  f.size = size;
  return f;
}

// Even rows blue-ish 0xff0000e0, odd 0xff00e000, selected 0xffe00000 (brush colours), so
// that a row's style shows in the recording canvas's log.
ItemList* make_list(float even_size = 12, float odd_size = 12.5f) {
  return new ItemList(pen_of(0xff000001), pen_of(0xff000002), pen_of(0xff000003), font_of(even_size),
                      brush_of(0xff0000e0), font_of(odd_size), brush_of(0xff00e000), font_of(12),
                      brush_of(0xffe00000), pen_of(0xff000004), brush_of(0xff808080), 5, 8, RectF::EmptyValue());
}

struct ListFixture {
  explicit ListFixture(RectF place = {0, 0, 200, 100}) : h({300, 300}) {
    list = make_list();
    h.host.set_auto_size(0, 0);
    h.host.AddChild(list, place, kTopLeft, kTopLeft);
    h.host.LayoutChildren();
    event_subscribe(list->selection_changed, make_member_delegate(this, &ListFixture::OnSelection));
    event_subscribe(list->item_clicked, make_member_delegate(this, &ListFixture::OnClicked));
    event_subscribe(list->item_double_clicked, make_member_delegate(this, &ListFixture::OnDouble));
  }
  void OnSelection(int32_t i) { events.push_back("selection " + std::to_string(i)); }
  void OnClicked(int32_t i) { events.push_back("clicked " + std::to_string(i)); }
  void OnDouble(int32_t i) { events.push_back("double " + std::to_string(i)); }
  void add(int n, const char* prefix = "Item ") {
    for (int i = 0; i < n; ++i) list->AddItem(sunvex::str_t((std::string(prefix) + std::to_string(i)).c_str()));
  }
  void click(float x, float y) {
    h.host.OnMouseDown({x, y}, 1);
    h.host.OnMouseUp({x, y}, 1);
  }
  // The recording canvas's lines for painting the whole list.
  std::vector<std::string> paint() {
    h.buffer()->calls.clear();
    list->Paint(list->GetHostRect());
    return h.buffer()->calls;
  }

  platform::HeadlessWindowSystem system;
  RecordingHost h;
  ItemList* list = nullptr;
  std::vector<std::string> events;
};

std::vector<std::string> starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

TEST(ItemList, RowsAreTwiceTheTruncatedLargerFontSize) {
  ListFixture f;
  EXPECT_EQ(f.list->RowUnit(), 12);
  f.add(10);
  EXPECT_EQ(f.list->GetContentHeight(), 240);
  EXPECT_EQ(f.list->ItemCount(), 10);
  EXPECT_EQ(f.list->GetItem(3), sunvex::str_t(u"Item 3"));
  // "Item 9" is 6 units of 6 pixels; one row high.
  EXPECT_EQ(f.list->GetMinimumSize(), (PointF{36 + 12, 24}));
  // Fonts without a size still give rows one unit high.
  std::unique_ptr<ItemList> sizeless(make_list(0, 0));
  EXPECT_EQ(sizeless->RowUnit(), 1);
  EXPECT_EQ(f.list->TypeId(), 6010);
  for (int32_t id : {6010, 6009, 6000}) EXPECT_EQ(f.list->QueryType(id), f.list);
  EXPECT_EQ(f.list->QueryType(6001), nullptr);
}

TEST(ItemList, ClicksSelectRowsAndReportThem) {
  ListFixture f({0, 20, 200, 120});
  f.add(3);  // rows at 20-44, 44-68, 68-92
  f.click(50, 50);
  EXPECT_EQ(f.list->GetSelected(), 1);
  f.click(50, 50);  // the selected row again: clicked, no selection change
  f.click(50, 100);  // below the last row: nothing
  f.click(50, 10);   // above the list: nothing
  EXPECT_EQ(f.events, (std::vector<std::string>{"selection 1", "clicked 1", "clicked 1"}));
  EXPECT_EQ(f.list->ItemAt({50, 20}), 0);
  EXPECT_EQ(f.list->ItemAt({200, 20}), -1);

  f.events.clear();
  f.h.host.OnDoubleClick({50, 70}, 1);
  f.h.host.OnDoubleClick({50, 95}, 1);
  EXPECT_EQ(f.events, std::vector<std::string>{"double 2"});

  f.events.clear();
  f.list->SetSelected(2);
  f.list->SetSelected(2);
  f.list->Clear();
  EXPECT_EQ(f.list->GetSelected(), -1);
  EXPECT_EQ(f.list->ItemCount(), 0);
  EXPECT_EQ(f.events, std::vector<std::string>{"selection 2"});
}

TEST(ItemList, ScrolledRowsAreHitWhereTheyShow) {
  ListFixture f;
  f.add(20);  // 480 high in a view of 100
  f.list->SetScrollPos(100);
  EXPECT_EQ(f.list->ItemAt({50, 0}), 4);   // 100 / 24
  EXPECT_EQ(f.list->ItemAt({50, 99}), 8);  // 199 / 24
  f.list->SetScrollPos(1000);
  EXPECT_EQ(f.list->GetScrollPos(), 380);
  EXPECT_EQ(f.list->ItemAt({50, 99}), 19);
}

TEST(ItemList, RowsTakeTheirStyleAndTextsFitTheirRow) {
  ListFixture f({0, 0, 200, 100});
  f.add(3);
  f.list->SetItem(2, sunvex::str_t(u"A text far too long to be shown whole in one row"));
  f.list->SetItem(7, sunvex::str_t(u"ignored"));  // no such row: only repaints
  f.list->SetSelected(1);
  const std::vector<std::string> lines = f.paint();
  const std::vector<std::string> rects = starting(lines, "DrawRect");
  ASSERT_EQ(rects.size(), 4u);  // three rows and the space below them
  EXPECT_NE(rects[0].find("brush{0,ff0000e0"), std::string::npos);  // even
  EXPECT_NE(rects[0].find("[0,0,200,24]"), std::string::npos);
  EXPECT_NE(rects[1].find("brush{0,ffe00000"), std::string::npos);  // selected, odd row
  EXPECT_NE(rects[2].find("brush{0,ff0000e0"), std::string::npos);  // even
  EXPECT_NE(rects[3].find("brush{0,ff00e000"), std::string::npos);  // below: odd style
  EXPECT_NE(rects[3].find("[0,72,200,100]"), std::string::npos);
  const std::vector<std::string> texts = starting(lines, "DrawText");
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "DrawText \"Item 0\" (6,12) flags=3 angle=0");
  // 200 - 12 = 188 pixels: 31 units of 6; the text ends in the ellipsis.
  const std::string long_text = texts[2].substr(10, texts[2].find("\" (") - 10);
  EXPECT_EQ(long_text.size(), 31u);
  EXPECT_EQ(long_text.back(), '?');  // U+2026, logged as '?'
  EXPECT_EQ(texts[2].substr(texts[2].find("\" (")), "\" (6,60) flags=3 angle=0");
  EXPECT_EQ(f.list->GetItem(2), sunvex::str_t(u"A text far too long to be shown whole in one row"));
}

TEST(ItemList, FittedTextsAreKeptPerRowAndWidth) {
  ListFixture f({0, 0, 200, 100});
  f.add(2);
  // A caption of 100,000 units: fitted by looking at about as many as the row holds.
  f.list->SetItem(1, sunvex::str_t(std::u16string(100000, u'x').c_str()));
  const std::vector<std::string> first = f.paint();
  const size_t measured = starting(first, "MeasureText").size();
  EXPECT_LT(measured, 100u);
  const std::vector<std::string> texts = starting(first, "DrawText");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].substr(10, texts[1].find("\" (") - 10).size(), 31u);  // 188 pixels: 30 units and U+2026
  // Painted again at the same width: nothing measured.
  EXPECT_EQ(starting(f.paint(), "MeasureText").size(), 0u);
  // A changed text is fitted again.
  f.list->SetItem(0, sunvex::str_t(u"Renamed"));
  const std::vector<std::string> again = f.paint();
  EXPECT_GT(starting(again, "MeasureText").size(), 0u);
  EXPECT_EQ(starting(again, "DrawText")[0], "DrawText \"Renamed\" (6,12) flags=3 angle=0");
}

TEST(ItemList, ATallListGivesUpAStepForTheBarAndPaintsOnlyTheVisibleRows) {
  ListFixture f({0, 0, 200, 100});
  f.add(50);
  f.list->SetScrollPos(30);
  const std::vector<std::string> lines = f.paint();
  const std::vector<std::string> rects = starting(lines, "DrawRect");
  // Rows 1 to 5 show (scroll 30: row 1 starts at -6), 195 wide; then the thumb.
  ASSERT_EQ(rects.size(), 6u);
  EXPECT_NE(rects[0].find("[0,-6,195,18]"), std::string::npos);
  EXPECT_NE(rects[4].find("[0,90,195,114]"), std::string::npos);
  EXPECT_NE(rects[5].find("brush{0,ff808080"), std::string::npos);
  EXPECT_EQ(starting(lines, "DrawGradientRect").size(), 1u);
  // A paint of a strip draws only the rows under it.
  f.h.buffer()->calls.clear();
  f.list->Paint({0, 65, 200, 100});
  EXPECT_EQ(starting(f.h.buffer()->calls, "DrawText").size(), 3u);  // rows 3 (42-66) to 5
}

TEST(ItemList, AddingOrClearingStopsAFling) {
  ListFixture f({0, 0, 200, 100});
  f.add(100);
  f.h.host.OnMouseDown({50, 90}, 1);
  for (int i = 1; i <= 4; ++i) {
    f.system.clock().advance(10);
    f.h.host.OnMouseMove({50, 90 - 20.0f * i}, 1, 0, 0);
  }
  f.h.host.OnMouseUp({50, 10}, 1);
  ASSERT_TRUE(f.list->flinging());
  f.list->AddItem(sunvex::str_t(u"late"));
  EXPECT_FALSE(f.list->flinging());
  EXPECT_TRUE(f.events.empty());  // a drag is no click
}

}  // namespace
