// test-label: ui
#include "ui/toolkit/result_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/ui/toolkit/result_widget_fixture.h"

namespace {

using namespace result_test;
using Pexlor::UI::ResultList;
using Pexlor::UI::ResultListHost;

// A result list host 200 x 300 (the list 199 x 299) with base size 8: headers 20 high
// (8 + 12), each item adds 28 (16 + 12) to its group's 24.
struct ListFixture {
  explicit ListFixture(PointF size = {200, 300}) {
    set_result_skin();
    fill_result_sheet(sheet, 8);
    host = std::make_unique<ResultListHost>(PointF{0, 0}, sheet, nullptr, size, [this](float w, float h) {
      buffer = new_recording_canvas(w, h);
      return buffer;
    });
    host->set_auto_size(0, 0);
    host->LayoutChildren();
    list = host->list();
    event_subscribe(list->selection_changed, make_member_delegate(this, &ListFixture::OnSelection));
    event_subscribe(list->item_clicked, make_member_delegate(this, &ListFixture::OnClicked));
    event_subscribe(list->scrolled, make_member_delegate(this, &ListFixture::OnScrolled));
  }
  void OnSelection(int32_t i) { events.push_back("selection " + std::to_string(i)); }
  void OnClicked(int32_t i) { events.push_back("clicked " + std::to_string(i)); }
  void OnScrolled(int32_t i) { events.push_back("scrolled " + std::to_string(i)); }
  // Roads: two "Main Street" and "Elm Row"; Empty: none; one item under a group never added.
  void fill() {
    list->AddGroup(sunvex::str_t(u"Roads"));
    list->AddGroup(sunvex::str_t(u"Empty"));
    list->AddGroup(sunvex::str_t(u"Roads"));  // already there: changes nothing
    list->AddItem(sunvex::str_t(u"Roads"), sunvex::str_t(u"Main Street"));
    list->AddItem(sunvex::str_t(u"Ghost"), sunvex::str_t(u"Nowhere"));
    list->AddItem(sunvex::str_t(u"Roads"), sunvex::str_t(u"Main Street"));
    list->AddItem(sunvex::str_t(u"Roads"), sunvex::str_t(u"Elm Row"));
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

  StyleSheet sheet;
  RecordingCanvas* buffer = nullptr;  // owned by the host
  std::unique_ptr<ResultListHost> host;
  ResultList* list = nullptr;
  std::vector<std::string> events;
};

TEST(ResultList, GroupsAndItemsGiveTheirHeights) {
  ListFixture f;
  EXPECT_EQ(f.list->border(), 1);  // "GenericBorderSize" absent
  EXPECT_EQ(f.list->bar_width(), 6);
  EXPECT_EQ(f.list->TypeId(), 6010);
  EXPECT_NE(f.host->QueryType(6001), nullptr);
  EXPECT_EQ(f.list->GetContentHeight(), 2);
  f.fill();
  ASSERT_EQ(f.list->groups().size(), 2u);
  EXPECT_EQ(f.list->groups()[0].header_height, 20);
  EXPECT_EQ(f.list->groups()[0].items_height, 24 + 3 * 28);
  EXPECT_EQ(f.list->groups()[1].items_height, 24);
  // The item under "Ghost" is numbered but neither shown nor counted.
  EXPECT_EQ(f.list->next_number(), 4);
  EXPECT_EQ(f.list->GetContentHeight(), 2 + 20 + 108 + 20 + 24);
  EXPECT_EQ(f.list->ItemCount(), 0);
}

TEST(ResultList, PaintsBandsBoxesTextsAndSeparators) {
  ListFixture f;
  f.fill();
  const std::vector<std::string> calls = f.paint();
  const std::vector<std::string> texts = starting(calls, "DrawText");
  ASSERT_EQ(texts.size(), 5u);
  // Headers at (x0 + S, top + S); items at box left + S + 0.1, box top + row + 1.5 S.
  EXPECT_EQ(texts[0].substr(0, 23), "DrawText \"Roads\" (9,9) ");
  EXPECT_EQ(texts[1].substr(0, 33), "DrawText \"Main Street\" (17.1,41) ");
  EXPECT_EQ(texts[2].substr(0, 33), "DrawText \"Main Street\" (17.1,69) ");
  EXPECT_EQ(texts[3].substr(0, 29), "DrawText \"Elm Row\" (17.1,97) ");
  EXPECT_EQ(texts[4].substr(0, 25), "DrawText \"Empty\" (9,137) ");
  std::vector<std::string> boxes;
  for (size_t i = 0; i < calls.size(); ++i)
    if (calls[i].rfind("DrawRect", 0) == 0 && calls[i].find("ff0000cc") != std::string::npos) {
      ASSERT_GT(i, 0u);
      boxes.push_back(calls[i - 1] + " " + calls[i].substr(calls[i].rfind('[')));
    }
  // Roads: items area 21..129 inset by 8; Empty: an empty box S high. Each box is drawn
  // through the canvas for its first and last rows only (where its frame's round corners
  // blend over the fill and the band); its inside and its sides are stored.
  EXPECT_EQ(boxes, (std::vector<std::string>{"SetClipRect [9,29,190,30] [9,29,190,121]",
                                             "SetClipRect [9,120,190,121] [9,29,190,121]",
                                             "SetClipRect [9,157,190,158] [9,157,190,165]",
                                             "SetClipRect [9,164,190,165] [9,157,190,165]"}));
  EXPECT_TRUE(starting(calls, "DrawPolyline").empty());
  // The band colour is opaque and fills the whole inside: only the border is cleared, and
  // the band is stored around the boxes' insides, never under them.
  EXPECT_EQ(starting(calls, "Clear ff0000aa"),
            (std::vector<std::string>{"Clear ff0000aa [0,0,199,1]", "Clear ff0000aa [0,298,199,299]",
                                      "Clear ff0000aa [0,1,1,298]", "Clear ff0000aa [198,1,199,298]"}));
  EXPECT_EQ(starting(calls, "Clear ff0000bb"),
            (std::vector<std::string>{"Clear ff0000bb [1,1,198,30]", "Clear ff0000bb [1,30,10,120]",
                                      "Clear ff0000bb [189,30,198,120]", "Clear ff0000bb [1,120,198,158]",
                                      "Clear ff0000bb [1,158,10,164]", "Clear ff0000bb [189,158,198,164]",
                                      "Clear ff0000bb [1,164,198,298]"}));
  EXPECT_EQ(starting(calls, "Clear ff0000cc"),
            (std::vector<std::string>{"Clear ff0000cc [10,30,189,120]", "Clear ff0000cc [10,158,189,164]"}));
  // The frames' sides, then the separators between the three items (none after the last):
  // rows of the pen's colour between the frame's sides.
  EXPECT_EQ(starting(calls, "Clear ff0000dd"),
            (std::vector<std::string>{"Clear ff0000dd [9,30,10,120]", "Clear ff0000dd [189,30,190,120]",
                                      "Clear ff0000dd [10,61,189,62]", "Clear ff0000dd [10,89,189,90]",
                                      "Clear ff0000dd [9,158,10,164]", "Clear ff0000dd [189,158,190,164]"}));
}

TEST(ResultList, HitRectanglesReportTheirItemsOwnNumbers) {
  ListFixture f;
  f.fill();
  f.click(50, 40);  // before any paint there are no rectangles
  EXPECT_TRUE(f.events.empty());
  f.paint();
  const auto& hits = f.list->hit_rects();
  ASSERT_EQ(hits.size(), 3u);
  const RectF expected[] = {{10, 29, 189, 58}, {10, 59, 189, 86}, {10, 87, 189, 116}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(hits[i].rect, expected[i]) << i;
    EXPECT_EQ(hits[i].group, 0);
    EXPECT_EQ(hits[i].item, static_cast<int32_t>(i));
  }
  struct Case {
    PointF at;
    std::vector<std::string> events;
  } cases[] = {
      {{50, 58.5f}, {"selection 0", "clicked 0"}},  // the lower edge belongs to the first item
      {{50, 70}, {"selection 1", "clicked 2"}},     // same text, its own number (not 0)
      {{50, 70}, {"clicked 2"}},                    // selected already: no selection event
      {{189, 100}, {"selection 2", "clicked 3"}},
      {{5, 100}, {}},    // left of the rectangles
      {{50, 160}, {}},   // the empty group's box
      {{50, 299}, {}},   // the bottom edge lies outside
  };
  for (const Case& c : cases) {
    f.events.clear();
    f.click(c.at.x, c.at.y);
    EXPECT_EQ(f.events, c.events) << c.at.x << "," << c.at.y;
  }
  EXPECT_EQ(f.list->GetSelected(), 2);
  // The selected item is highlighted under its text, one pixel down.
  const std::vector<std::string> calls = f.paint();
  std::vector<std::string> highlights;
  for (const std::string& l : starting(calls, "DrawRect"))
    if (l.find("ff0000ee") != std::string::npos) highlights.push_back(l.substr(l.rfind('[')));
  EXPECT_EQ(highlights, (std::vector<std::string>{"[10,88,189,117]"}));
}

// Emptied, filled again and an item selected at once (as the left panel refills its lists):
// the very first paint, before any hit rectangle exists, highlights that item where a click
// would have, in the first group and in a later one, also scrolled.
TEST(ResultList, AnItemSelectedRightAfterARefillIsHighlightedInTheFirstPaint) {
  const auto highlights = [](const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const std::string& l : starting(calls, "DrawRect"))
      if (l.find("ff0000ee") != std::string::npos) out.push_back(l.substr(l.rfind('[')));
    return out;
  };
  struct Case {
    const char* what;
    int32_t selected;  // in display order
    int32_t scroll;
  } cases[] = {{"first group", 1, 0}, {"second group", 4, 0}, {"second group scrolled", 5, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListFixture f;
    const auto fill = [&] {
      f.fill();
      for (const char16_t* text : {u"Neuse", u"Tar", u"Cape Fear"}) {
        f.list->AddGroup(sunvex::str_t(u"Rivers"));
        f.list->AddItem(sunvex::str_t(u"Rivers"), sunvex::str_t(text));
      }
    };
    fill();
    f.paint();
    f.list->RestoreScrollPos(c.scroll);
    f.list->SetSelected(c.selected);
    f.paint();
    const std::vector<std::string> clicked = highlights(f.paint());
    ASSERT_EQ(clicked.size(), 1u);
    f.list->Clear();
    fill();
    f.list->RestoreScrollPos(c.scroll);
    f.list->SetSelected(c.selected);
    ASSERT_TRUE(f.list->hit_rects().empty());
    EXPECT_EQ(highlights(f.paint()), clicked);
  }
}

TEST(ResultList, ItemsAddedAfterAPaintBecomeClickable) {
  ListFixture f;
  f.list->AddGroup(sunvex::str_t(u"Roads"));
  f.paint();
  f.list->AddItem(sunvex::str_t(u"Roads"), sunvex::str_t(u"Late"));
  f.paint();
  f.click(50, 40);
  EXPECT_EQ(f.events, (std::vector<std::string>{"selection 0", "clicked 0"}));
}

TEST(ResultList, ClearResetsScrollAndSelectionQuietly) {
  ListFixture f({200, 100});
  f.fill();
  f.paint();
  EXPECT_TRUE(f.list->HasScrollBar());
  f.click(50, 40);
  f.list->SetScrollPos(50);
  EXPECT_EQ(f.list->GetScrollPos(), 50);
  f.events.clear();
  f.list->Clear();
  EXPECT_TRUE(f.events.empty());
  EXPECT_EQ(f.list->GetScrollPos(), 0);
  EXPECT_EQ(f.list->GetSelected(), -1);
  EXPECT_EQ(f.list->next_number(), 0);
  EXPECT_EQ(f.list->GetContentHeight(), 2);
  EXPECT_TRUE(f.list->hit_rects().empty());
  // Numbers start again from 0.
  f.list->AddGroup(sunvex::str_t(u"Roads"));
  f.list->AddItem(sunvex::str_t(u"Roads"), sunvex::str_t(u"Again"));
  f.paint();
  f.click(50, 40);
  EXPECT_EQ(f.events, (std::vector<std::string>{"selection 0", "clicked 0"}));
}

TEST(ResultList, ScrolledHitsAndBarNarrowTheBands) {
  ListFixture f({200, 100});
  f.fill();
  f.list->SetScrollPos(30);
  const std::vector<std::string> calls = f.paint();
  // The first header lies above the update area; the items band below it is narrowed by
  // S for the scroll bar, and the box inside it S more. The y of a click counts from the
  // content top.
  bool narrowed = false;
  for (const std::string& l : starting(calls, "DrawRect"))
    if (l.find("ff0000cc") != std::string::npos && l.find("[9,-1,182,") != std::string::npos) narrowed = true;
  EXPECT_TRUE(narrowed);
  EXPECT_TRUE(starting(calls, "DrawText \"Roads\"").empty());
  f.events.clear();
  f.click(50, 30);  // content y 60: the second item
  EXPECT_EQ(f.events, (std::vector<std::string>{"selection 1", "clicked 2"}));
}

// A whole repaint over an opaque band colour skips clearing the inside and the groups' own
// bands: on a real raster canvas every pixel equals the full drawing, which a gradient of
// that one colour still gets (at the top, scrolled, and with a selection).
// The opaque band and box colours and the one-pixel pen take the stored paths (the band
// only around the boxes, the boxes' insides and sides and the separators stored); the same
// colours as gradients of one colour and a pen a hair wider (the same pixels) take the full
// drawing. Both paint over a buffer full of an old picture, which neither may leave showing.
TEST(ResultList, OpaqueBandsPaintAsTheFullDrawing) {
  const auto picture = [](bool solid, int32_t scroll) {
    set_result_skin();
    StyleSheet sheet;
    fill_result_sheet(sheet, 8);
    if (!solid) {
      for (const char16_t* name : {u"ResultWidgetBkg", u"ResultWidgetDataBkg"}) {
        Brush& brush = sheet.BrushAt(name);
        brush.style = kBrushGradientV;
        brush.colour2 = brush.colour;
      }
      sheet.PenAt(u"ResultWidgetDataBorder").width = std::nextafter(1.0f, 2.0f);
    }
    ResultListHost host(PointF{0, 0}, sheet, nullptr, PointF{200, 160});
    host.set_auto_size(0, 0);
    host.LayoutChildren();
    host.EnsureBackBuffer();  // the list paints straight onto the buffer a host paint makes
    ResultList* list = host.list();
    for (const char16_t* g : {u"Roads and paths", u"Quays", u"Bays, gulfs and yards"}) {
      list->AddGroup(sunvex::str_t(g));
      for (const char16_t* item : {u"Gypsy Lane", u"Quay of the July gathering, a name too long to fit", u"Ypres"})
        list->AddItem(sunvex::str_t(g), sunvex::str_t(item));
    }
    list->Paint(list->GetHostRect());
    list->SetSelected(4);
    list->SetScrollPos(scroll);
    host.canvas()->Clear(0xff123456u, nullptr);
    list->Paint(list->GetHostRect());
    std::vector<Colour> pixels;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 200; ++x) pixels.push_back(host.canvas()->GetPixel(float(x), float(y)));
    return pixels;
  };
  for (int32_t scroll : {0, 37, 150}) {
    const std::vector<Colour> fast = picture(true, scroll), full = picture(false, scroll);
    int differing = 0;
    std::string first;
    for (size_t i = 0; i < fast.size(); ++i)
      if (fast[i] != full[i] && differing++ == 0)
        first = std::to_string(i % 200) + "," + std::to_string(i / 200) + ": " + std::to_string(fast[i]) + " against " +
                std::to_string(full[i]);
    EXPECT_EQ(differing, 0) << "scrolled by " << scroll << ", first at " << first;
  }
}

// The list paints every pixel of its rectangle, so its host clears only around it: a host
// repainted whole over a buffer full of an old picture ends as one painted from a clear
// buffer, the strip beside the list transparent.
TEST(ResultList, HostClearsOnlyAroundTheList) {
  const auto picture = [](bool stale) {
    set_result_skin();
    StyleSheet sheet;
    fill_result_sheet(sheet, 8);
    ResultListHost host(PointF{0, 0}, sheet, nullptr, PointF{120, 90});
    host.set_auto_size(0, 0);
    host.LayoutChildren();
    host.list()->AddGroup(sunvex::str_t(u"Roads"));
    host.list()->AddItem(sunvex::str_t(u"Roads"), sunvex::str_t(u"Main Street"));
    if (stale) host.canvas()->Clear(0xff123456u, nullptr);
    host.AddDirtyRect(host.GetRect());
    host.RenderDirty(host.GetHostRect());
    std::vector<Colour> pixels;
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 120; ++x) pixels.push_back(host.canvas()->GetPixel(float(x), float(y)));
    return pixels;
  };
  const std::vector<Colour> stale = picture(true);
  EXPECT_EQ(stale, picture(false));
  EXPECT_EQ(stale[119], 0u);            // right of the list
  EXPECT_EQ(stale[89 * 120 + 5], 0u);   // below it
  EXPECT_EQ(stale[5 * 120 + 5], 0xff0000bbu);  // a band
}

TEST(ResultList, WidthChangeRefitsTextsAndRebuildsRectangles) {
  ListFixture f({120, 300});
  f.list->AddGroup(sunvex::str_t(u"A rather long layer name"));
  f.list->AddItem(sunvex::str_t(u"A rather long layer name"), sunvex::str_t(u"Result text that is long"));
  f.paint();
  const std::vector<Pexlor::UI::ResultItem>* items = f.list->items_of(sunvex::str_t(u"A rather long layer name"));
  ASSERT_NE(items, nullptr);
  const sunvex::str_t narrow_text = (*items)[0].fitted_text;
  const sunvex::str_t narrow_name = f.list->groups()[0].fitted_name;
  EXPECT_LT(narrow_text.length(), 24);  // shortened, ending in an ellipsis
  EXPECT_EQ(narrow_text.c_str()[narrow_text.length() - 1], u'\u2026');
  EXPECT_LT(narrow_name.length(), 24);
  EXPECT_EQ(f.list->hit_rects()[0].rect.x1, 119 - 1 - 8 - 1);
  f.host->SetSize({400, 300});
  f.host->LayoutChildren();
  f.paint();
  EXPECT_EQ((*items)[0].fitted_text, sunvex::str_t(u"Result text that is long"));
  EXPECT_EQ(f.list->groups()[0].fitted_name, sunvex::str_t(u"A rather long layer name"));
  EXPECT_EQ(f.list->hit_rects()[0].rect.x1, 399 - 1 - 8 - 1);
}

}  // namespace
