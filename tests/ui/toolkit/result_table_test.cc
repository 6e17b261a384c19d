// test-label: ui
#include "ui/toolkit/result_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/ui/toolkit/result_widget_fixture.h"

namespace {

using namespace result_test;
using Pexlor::UI::ResultTable;
using Pexlor::UI::ResultTableHost;

// A result table host (the table 1 smaller) with base size 8: rows of 12 + 12 + 24 = 48.
struct TableFixture {
  explicit TableFixture(PointF size = {200, 300}) {
    set_result_skin();
    fill_result_sheet(sheet, 8);
    host = std::make_unique<ResultTableHost>(PointF{0, 0}, sheet, nullptr, size, [this](float w, float h) {
      buffer = new_recording_canvas(w, h);
      return buffer;
    });
    host->set_auto_size(0, 0);
    host->LayoutChildren();
    table = host->table();
    event_subscribe(table->selection_changed, make_member_delegate(this, &TableFixture::OnSelection));
    event_subscribe(table->item_clicked, make_member_delegate(this, &TableFixture::OnClicked));
    event_subscribe(table->scrolled, make_member_delegate(this, &TableFixture::OnScrolled));
  }
  void OnSelection(int32_t i) { events.push_back("selection " + std::to_string(i)); }
  void OnClicked(int32_t i) { events.push_back("clicked " + std::to_string(i)); }
  void OnScrolled(int32_t i) { events.push_back("scrolled " + std::to_string(i)); }
  void fill() {
    table->AddRow(sunvex::str_t(u"Roads"), sunvex::str_t(u"Main Street"));
    table->AddRow(sunvex::str_t(u"Rivers"), sunvex::str_t(u"Neuse"));
    table->AddRow(sunvex::str_t(u"Roads"), sunvex::str_t(u"Main Street"));
  }
  std::vector<std::string> paint() {
    host->EnsureBackBuffer();  // the table paints straight onto the buffer a host paint makes
    buffer->calls.clear();
    table->Paint(table->GetHostRect());
    return buffer->calls;
  }
  void click(float x, float y) {
    host->OnMouseDown({x, y}, 1);
    host->OnMouseUp({x, y}, 1);
  }

  StyleSheet sheet;
  RecordingCanvas* buffer = nullptr;  // owned by the host
  std::unique_ptr<ResultTableHost> host;
  ResultTable* table = nullptr;
  std::vector<std::string> events;
};

std::vector<std::string> line_points(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& l : starting(calls, "DrawPolyline")) out.push_back(l.substr(l.rfind(' ') + 1));
  return out;
}

TEST(ResultTable, EmptyTablePaintsOneBandAndNothingElse) {
  TableFixture f;
  EXPECT_EQ(f.table->border(), 1);
  EXPECT_EQ(f.table->TypeId(), 6010);
  EXPECT_EQ(f.table->GetContentHeight(), 0);
  const std::vector<std::string> calls = f.paint();
  EXPECT_TRUE(starting(calls, "DrawText").empty());
  EXPECT_TRUE(starting(calls, "DrawPolyline").empty());
  // The band colour is opaque and its fill over the whole area covers the inside: it is not
  // filled again over the (empty) rows, and only the border is cleared.
  const std::vector<std::string> rects = starting(calls, "DrawRect");
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_NE(rects[0].find("ff0000bb"), std::string::npos);
  EXPECT_EQ(rects[0].substr(rects[0].rfind('[')), "[0,0,199,299]");
  EXPECT_EQ(starting(calls, "Clear"), (std::vector<std::string>{"Clear ff0000aa [0,0,199,1]", "Clear ff0000aa [0,298,199,299]",
                                                                "Clear ff0000aa [0,1,1,298]", "Clear ff0000aa [198,1,199,298]"}));
}

TEST(ResultTable, RowsGiveHeightsTextsAndClosingLine) {
  TableFixture f;
  f.fill();
  EXPECT_EQ(f.table->row_count(), 3);
  EXPECT_EQ(f.table->total_height(), 144);
  EXPECT_EQ(f.table->GetContentHeight(), 144);  // fits: exactly the total
  EXPECT_EQ(f.table->values()[1].width, 30);
  EXPECT_EQ(f.table->names()[1].height, 12);
  const std::vector<std::string> calls = f.paint();
  const std::vector<std::string> texts = starting(calls, "DrawText");
  ASSERT_EQ(texts.size(), 6u);
  // The value at (x0 + S + 0.1, top + 1.5 S), the name 3S further right, S under the value.
  EXPECT_EQ(texts[0].rfind("DrawText \"Main Street\" (8.1,13) ", 0), 0u) << texts[0];
  EXPECT_EQ(texts[1].rfind("DrawText \"Roads\" (32.1,33) ", 0), 0u) << texts[1];
  EXPECT_EQ(texts[3].rfind("DrawText \"Rivers\" (32.1,81) ", 0), 0u) << texts[3];
  // Without a scroll bar the last row is closed too. The lines run from x0 to x1 (0 to 199):
  // the pixels between their round ends are stored rows, and both ends lie outside the
  // inside (the border's column and beyond it), so nothing is stroked.
  EXPECT_TRUE(line_points(calls).empty());
  EXPECT_EQ(starting(calls, "Clear ff0000dd"),
            (std::vector<std::string>{"Clear ff0000dd [1,48,199,49]", "Clear ff0000dd [1,96,199,97]",
                                      "Clear ff0000dd [1,144,199,145]"}));
}

TEST(ResultTable, OverflowAddsTheBorderAndDropsTheClosingLine) {
  TableFixture f({200, 100});
  f.fill();
  EXPECT_EQ(f.table->GetContentHeight(), 144 + 2 * 1 - 1);
  EXPECT_TRUE(f.table->HasScrollBar());
  f.table->SetScrollPos(f.table->GetContentHeight());  // to the end
  EXPECT_EQ(f.table->GetScrollPos(), 145 - 99);
  const std::vector<std::string> calls = f.paint();
  const std::vector<std::string> lines = line_points(calls);
  // Row 0 shows its last pixels: the lines under rows 0 and 1, none under the last, and
  // the edge beside the scroll bar (at r - S - b, r = x1 - S) down the rows. A line's
  // right end (x 191, inside) is stroked under a clip of its one pixel, the pixels between
  // its ends stored.
  EXPECT_EQ(lines, (std::vector<std::string>{"(0,2)(191,2)", "(0,50)(191,50)", "(182,-45)(182,99)"}));
  EXPECT_EQ(starting(calls, "Clear ff0000dd"),
            (std::vector<std::string>{"Clear ff0000dd [1,2,191,3]", "Clear ff0000dd [1,50,191,51]"}));
  const std::vector<std::string> clips = starting(calls, "SetClipRect");
  EXPECT_NE(std::find(clips.begin(), clips.end(), "SetClipRect [191,2,192,3]"), clips.end());
  EXPECT_NE(std::find(clips.begin(), clips.end(), "SetClipRect [191,50,192,51]"), clips.end());
}

// An opaque band and a one-pixel pen take the stored paths (the border cleared alone, the
// band filled once, the lines stored between their ends); the same colour as a gradient of
// one colour and a pen a hair wider (the same pixels) take the full drawing. Both paint over a buffer full of an old picture, scrolled so that rows are
// cut at both edges, with and without the scroll bar.
TEST(ResultTable, OpaqueBandPaintsAsTheFullDrawing) {
  const auto picture = [](bool solid, float height, int32_t scroll) {
    set_result_skin();
    StyleSheet sheet;
    fill_result_sheet(sheet, 8);
    if (!solid) {
      Brush& band = sheet.BrushAt(u"ResultWidgetBkg");
      band.style = kBrushGradientV;
      band.colour2 = band.colour;
      sheet.PenAt(u"ResultWidgetDataBorder").width = std::nextafter(1.0f, 2.0f);
    }
    ResultTableHost host(PointF{0, 0}, sheet, nullptr, PointF{200, height});
    host.set_auto_size(0, 0);
    host.LayoutChildren();
    host.EnsureBackBuffer();  // the table paints straight onto the buffer a host paint makes
    ResultTable* table = host.table();
    for (const char16_t* name : {u"Roads and paths", u"Quays", u"Bays, gulfs and yards"})
      for (const char16_t* value : {u"Gypsy Lane", u"Quay of the July gathering, a name too long to fit", u"Ypres"})
        table->AddRow(sunvex::str_t(name), sunvex::str_t(value));
    table->Paint(table->GetHostRect());
    table->SetSelected(4);
    table->SetScrollPos(scroll);
    host.canvas()->Clear(0xff123456u, nullptr);
    table->Paint(table->GetHostRect());
    std::vector<Colour> pixels;
    for (int y = 0; y < static_cast<int>(height); ++y)
      for (int x = 0; x < 200; ++x) pixels.push_back(host.canvas()->GetPixel(float(x), float(y)));
    return pixels;
  };
  struct Case {
    float height;
    int32_t scroll;
  } cases[] = {{160, 0}, {160, 37}, {160, 150}, {500, 0}};
  for (const Case& c : cases) {
    const std::vector<Colour> fast = picture(true, c.height, c.scroll), full = picture(false, c.height, c.scroll);
    int differing = 0;
    std::string first;
    for (size_t i = 0; i < fast.size(); ++i)
      if (fast[i] != full[i] && differing++ == 0)
        first = std::to_string(i % 200) + "," + std::to_string(i / 200) + ": " + std::to_string(fast[i]) + " against " +
                std::to_string(full[i]);
    EXPECT_EQ(differing, 0) << c.height << " high, scrolled by " << c.scroll << ", first at " << first;
  }
}

TEST(ResultTable, HitRectanglesReportRowIndexes) {
  TableFixture f;
  f.fill();
  f.click(50, 20);  // no rectangles before the first paint
  EXPECT_TRUE(f.events.empty());
  f.paint();
  ASSERT_EQ(f.table->hit_rects().size(), 3u);
  EXPECT_EQ(f.table->hit_rects()[1].rect, (RectF{1, 49, 198, 97}));
  struct Case {
    PointF at;
    std::vector<std::string> events;
  } cases[] = {
      {{50, 49}, {"selection 0", "clicked 0"}},  // on the edge two rows share: the upper row
      {{50, 49.9f}, {"clicked 0"}},              // truncated to 49 as well
      {{197, 120}, {"selection 2", "clicked 2"}},
      {{0.5f, 120}, {}},  // left of the rectangles
      {{50, 200}, {}},    // below the rows
  };
  for (const Case& c : cases) {
    f.events.clear();
    f.click(c.at.x, c.at.y);
    EXPECT_EQ(f.events, c.events) << c.at.x << "," << c.at.y;
  }
  std::vector<std::string> highlights;
  for (const std::string& l : starting(f.paint(), "DrawRect"))
    if (l.find("ff0000ee") != std::string::npos) highlights.push_back(l.substr(l.rfind('[')));
  EXPECT_EQ(highlights, (std::vector<std::string>{"[1,97,198,145]"}));
}

// Emptied, filled again and a row selected at once (as the left panel refills its lists):
// the very first paint, before any hit rectangle exists, highlights that row where a click
// would have, also scrolled and with the scroll bar shown.
TEST(ResultTable, ARowSelectedRightAfterARefillIsHighlightedInTheFirstPaint) {
  const auto highlights = [](const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const std::string& l : starting(calls, "DrawRect"))
      if (l.find("ff0000ee") != std::string::npos) out.push_back(l.substr(l.rfind('[')));
    return out;
  };
  struct Case {
    const char* what;
    int32_t rows;
    int32_t scroll;
  } cases[] = {{"three rows", 3, 0}, {"twelve rows scrolled", 12, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableFixture f;
    const auto fill = [&] {
      for (int32_t i = 0; i < c.rows; ++i) f.table->AddRow(sunvex::str_t(u"Roads"), sunvex::str_t(u"Main Street"));
    };
    fill();
    f.paint();
    f.table->RestoreScrollPos(c.scroll);
    f.table->SetSelected(2);
    f.paint();  // the hit rectangles exist: this is how the row looks selected
    const std::vector<std::string> clicked = highlights(f.paint());
    ASSERT_EQ(clicked.size(), 1u);
    f.table->Clear();
    fill();
    f.table->RestoreScrollPos(c.scroll);
    f.table->SetSelected(2);
    ASSERT_TRUE(f.table->hit_rects().empty());
    EXPECT_EQ(highlights(f.paint()), clicked);
  }
}

TEST(ResultTable, LongNamesAreShortenedLeftOfTheIndent) {
  TableFixture f;
  const std::u16string long_name(40, u'n');
  f.table->AddRow(sunvex::str_t(long_name.c_str()), sunvex::str_t(u"Short"));
  f.paint();
  // Name room: right end 199 - 4 less the left 8 + 24 = 163, under 28 units of 6.
  const sunvex::str_t& fitted = f.table->names()[0].fitted;
  EXPECT_EQ(fitted.length(), 27);
  EXPECT_EQ(fitted.c_str()[26], u'\u2026');
  EXPECT_EQ(f.table->values()[0].fitted, sunvex::str_t(u"Short"));
  // Wider: refitted at the next paint, the rectangles rebuilt.
  f.host->SetSize({400, 300});
  f.host->LayoutChildren();
  f.paint();
  EXPECT_EQ(f.table->names()[0].fitted, sunvex::str_t(long_name.c_str()));
  EXPECT_EQ(f.table->hit_rects()[0].rect.x1, 398);
}

TEST(ResultTable, ClearResetsScrollAndSelectionQuietly) {
  TableFixture f({200, 100});
  f.fill();
  f.paint();
  f.click(50, 20);
  f.table->SetScrollPos(30);
  f.events.clear();
  f.table->Clear();
  EXPECT_TRUE(f.events.empty());
  EXPECT_EQ(f.table->GetScrollPos(), 0);
  EXPECT_EQ(f.table->GetSelected(), -1);
  EXPECT_EQ(f.table->row_count(), 0);
  EXPECT_EQ(f.table->GetContentHeight(), 0);
  EXPECT_TRUE(f.table->hit_rects().empty());
  // Rows added after a paint are hit at the next one.
  f.paint();
  f.table->AddRow(sunvex::str_t(u"Roads"), sunvex::str_t(u"Again"));
  f.paint();
  f.click(50, 20);
  EXPECT_EQ(f.events, (std::vector<std::string>{"selection 0", "clicked 0"}));
}

}  // namespace
