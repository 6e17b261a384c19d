// test-label: ui
// The result list and the result table in headless windows, drawn with the real raster
// canvas and fonts; each window's picture is compared with a committed reference
// (UPDATE_GOLDENS=1 rewrites it).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "draw/gdi_canvas.h"
#include "draw/soft_device_context.h"
#include "platform/headless_window.h"
#include "platform/surface.h"
#include "tests/support/golden_picture.h"
#include "tests/ui/toolkit/result_widget_fixture.h"
#include "ui/toolkit/result_list.h"
#include "ui/toolkit/result_table.h"
#include "ui/toolkit/skin.h"
#include "ui/toolkit/widget_host_driver.h"

namespace {

using Pexlor::UI::StyleSheet;
using Pexlor::UI::WidgetHost;
using Pexlor::UI::WidgetHostDriver;

// The look of the built-in skin's left panel, more or less.
void fill_sheet(StyleSheet& sheet) {
  Pexlor::UI::skin().clear();
  Pexlor::UI::skin()[sunvex::str_t(u"OddFont")] = sunvex::str_t(u"1E2A3A");
  Pexlor::UI::skin()[sunvex::str_t(u"ScrollBarWidth")] = sunvex::str_t(u"7");
  sheet.SizeAt(u"BaseSize") = 6;
  sheet.BrushAt(u"WidgetBkg").colour = make_colour(0xff, 0xff, 0xff);
  sheet.BrushAt(u"ResultWidgetBkg").colour = make_colour(0xdc, 0xe6, 0xf0);
  sheet.BrushAt(u"ResultWidgetDataBkg").colour = make_colour(0xff, 0xff, 0xff);
  sheet.PenAt(u"ResultWidgetDataBorder").colour = make_colour(0xa8, 0xb8, 0xc8);
  sheet.BrushAt(u"ListSelectionBkg").colour = make_colour(0xff, 0xe0, 0x8a);
  sheet.PenAt(u"ListSelectionBorder").colour = make_colour(0xe0, 0xa0, 0x20);
  sheet.BrushAt(u"ResultWhidgetGrayText").colour = make_colour(0x78, 0x80, 0x88);
  sheet.BrushAt(u"BrushInfo1").colour = make_colour(0xee, 0xf2, 0xf6);
  sheet.PenAt(u"PenNav").colour = make_colour(0x60, 0x70, 0x84);
  sheet.BrushAt(u"BrushNav").colour = make_colour(0x9a, 0xa8, 0xb8);
}

struct Result {
  const char16_t* layer;
  const char16_t* text;
};
const Result kResults[] = {
    {u"Cities", u"Raleigh"},
    {u"Cities", u"Durham"},
    {u"Cities", u"Wilmington, New Hanover County, North Carolina"},
    {u"Rivers and streams of the coastal plain", u"Cape Fear River"},
    {u"Rivers and streams of the coastal plain", u"Neuse River"},
    {u"Parks", u"Umstead State Park"},
    {u"Parks", u"Jordan Lake State Recreation Area"},
    {u"Parks", u"Falls Lake"},
};

// A window whose client area one host fills; the host comes from `make`.
template <class Host>
class ResultWindow final : public platform::WindowHandler {
 public:
  ResultWindow(platform::HeadlessWindowSystem& system, int32_t width, int32_t height, std::unique_ptr<Host> host)
      : system_(system), host_(std::move(host)) {
    platform::WindowOptions options;
    options.rect = {50, 50, 50 + width, 50 + height};
    window_ = system.create_window(options, this);
    host_->set_auto_size(0, 0);
    driver_ = std::make_unique<WidgetHostDriver>(system, window_, *host_);
    system.show(window_, true);
  }
  ~ResultWindow() override {
    driver_.reset();
    system_.destroy_window(window_);
  }
  bool on_event(platform::WindowSystem&, platform::WindowId, platform::WindowEvent& e) override {
    return driver_ != nullptr && driver_->HandleEvent(e);
  }
  const platform::MemorySurface& picture() { return *system_.back_store(window_); }
  Host& host() { return *host_; }
  platform::WindowId id() const { return window_; }

 private:
  platform::HeadlessWindowSystem& system_;
  platform::WindowId window_ = 0;
  std::unique_ptr<Host> host_;
  std::unique_ptr<WidgetHostDriver> driver_;
};

std::string reference(const std::string& name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/toolkit/golden/" + name + ".png";
}

TEST(ResultWindow, ListLooksLikeItsReference) {
  platform::HeadlessWindowSystem system;
  StyleSheet sheet;
  fill_sheet(sheet);
  ResultWindow<Pexlor::UI::ResultListHost> window(
      system, 260, 330,
      std::make_unique<Pexlor::UI::ResultListHost>(PointF{0, 0}, sheet, &Pexlor::UI::ui_display_transform(),
                                                   PointF{261, 331}));
  Pexlor::UI::ResultList& list = *window.host().list();
  system.pump();
  for (const Result& r : kResults) list.AddGroup(sunvex::str_t(r.layer));
  for (const Result& r : kResults) list.AddItem(sunvex::str_t(r.layer), sunvex::str_t(r.text));
  system.invalidate(window.id());
  system.pump();
  // A click on the second city selects it.
  ASSERT_GE(list.hit_rects().size(), 2u);
  const RectF second = list.hit_rects()[1].rect;
  system.click({50 + 40, 50 + static_cast<int32_t>((second.y0 + second.y1) / 2)});
  EXPECT_EQ(list.GetSelected(), 1);
  system.pump();
  const GoldenResult g = check_golden(window.picture(), reference("result_list_window"));
  EXPECT_TRUE(g.ok) << g.message;
}

// Twenty groups of ten results in a tall window: the scroll bar shows, the view is scrolled
// into the middle so that groups are cut at both edges, and one result is selected.
TEST(ResultWindow, LongScrolledListLooksLikeItsReference) {
  platform::HeadlessWindowSystem system;
  StyleSheet sheet;
  fill_sheet(sheet);
  ResultWindow<Pexlor::UI::ResultListHost> window(
      system, 300, 500,
      std::make_unique<Pexlor::UI::ResultListHost>(PointF{0, 0}, sheet, &Pexlor::UI::ui_display_transform(),
                                                   PointF{301, 501}));
  Pexlor::UI::ResultList& list = *window.host().list();
  system.pump();
  const auto group = [](int g) {
    return sunvex::str_t(("Layer " + std::to_string(g) + (g % 3 == 0 ? " of the coastal survey" : "")).c_str());
  };
  for (int g = 0; g < 20; ++g) list.AddGroup(group(g));
  for (int g = 0; g < 20; ++g)
    for (int i = 0; i < 10; ++i)
      list.AddItem(group(g), sunvex::str_t(("Result " + std::to_string(g * 10 + i) +
                                            (i % 4 == 0 ? ", a longer name that needs an ellipsis" : ""))
                                               .c_str()));
  system.invalidate(window.id());
  system.pump();
  ASSERT_GT(list.GetContentHeight(), 3 * 500);
  list.SetScrollPos(1237);
  system.pump();
  const int32_t pick = 45;
  ASSERT_GT(list.hit_rects().size(), static_cast<size_t>(pick));
  const RectF hit = list.hit_rects()[pick].rect;
  const float y = (hit.y0 + hit.y1) / 2 - static_cast<float>(list.GetScrollPos());
  ASSERT_GT(y, 0.0f);
  ASSERT_LT(y, 500.0f);
  system.click({50 + 40, 50 + static_cast<int32_t>(y)});
  EXPECT_EQ(list.GetSelected(), pick);
  system.pump();
  const GoldenResult g = check_golden(window.picture(), reference("result_list_long_window"));
  EXPECT_TRUE(g.ok) << g.message;
}

TEST(ResultWindow, TableLooksLikeItsReference) {
  platform::HeadlessWindowSystem system;
  StyleSheet sheet;
  fill_sheet(sheet);
  ResultWindow<Pexlor::UI::ResultTableHost> window(
      system, 260, 330,
      std::make_unique<Pexlor::UI::ResultTableHost>(PointF{0, 0}, sheet, &Pexlor::UI::ui_display_transform(),
                                                    PointF{261, 331}));
  Pexlor::UI::ResultTable& table = *window.host().table();
  system.pump();
  for (const Result& r : kResults) table.AddRow(sunvex::str_t(r.layer), sunvex::str_t(r.text));
  system.pump();
  // A click on the third row selects it.
  ASSERT_GE(table.hit_rects().size(), 3u);
  const RectF third = table.hit_rects()[2].rect;
  system.click({50 + 40, 50 + static_cast<int32_t>((third.y0 + third.y1) / 2)});
  EXPECT_EQ(table.GetSelected(), 2);
  system.pump();
  const GoldenResult g = check_golden(window.picture(), reference("result_table_window"));
  EXPECT_TRUE(g.ok) << g.message;
}

// Two hundred rows in a tall window: the scroll bar shows, the view is scrolled into the
// middle so that rows are cut at both edges, and one row is selected.
TEST(ResultWindow, LongScrolledTableLooksLikeItsReference) {
  platform::HeadlessWindowSystem system;
  StyleSheet sheet;
  fill_sheet(sheet);
  ResultWindow<Pexlor::UI::ResultTableHost> window(
      system, 300, 500,
      std::make_unique<Pexlor::UI::ResultTableHost>(PointF{0, 0}, sheet, &Pexlor::UI::ui_display_transform(),
                                                    PointF{301, 501}));
  Pexlor::UI::ResultTable& table = *window.host().table();
  system.pump();
  for (int g = 0; g < 20; ++g)
    for (int i = 0; i < 10; ++i)
      table.AddRow(sunvex::str_t(("Layer " + std::to_string(g) + (g % 3 == 0 ? " of the coastal survey" : "")).c_str()),
                   sunvex::str_t(("Result " + std::to_string(g * 10 + i) +
                                  (i % 4 == 0 ? ", a longer name that needs an ellipsis" : ""))
                                     .c_str()));
  system.pump();
  ASSERT_GT(table.GetContentHeight(), 3 * 500);
  table.SetScrollPos(1237);
  system.pump();
  const int32_t pick = 35;
  ASSERT_GT(table.hit_rects().size(), static_cast<size_t>(pick));
  const RectF hit = table.hit_rects()[pick].rect;
  const float y = (hit.y0 + hit.y1) / 2 - static_cast<float>(table.GetScrollPos());
  ASSERT_GT(y, 0.0f);
  ASSERT_LT(y, 500.0f);
  system.click({50 + 40, 50 + static_cast<int32_t>(y)});
  EXPECT_EQ(table.GetSelected(), pick);
  system.pump();
  const GoldenResult g = check_golden(window.picture(), reference("result_table_long_window"));
  EXPECT_TRUE(g.ok) << g.message;
}

// One host on a window store of its own, painted as a window of the window layer paints it
// (a GDI canvas over the store, `SetCanvas`, `Redraw`), with or without painting straight
// onto the store.
template <class Host>
struct StoreWindow {
  StoreWindow(StyleSheet& sheet, bool direct)
      : store(260, 330, platform::PixelLayout::Rgb32()),
        dc(store),
        host(std::make_unique<Host>(PointF{0, 0}, sheet, &Pexlor::UI::ui_display_transform(), PointF{261, 331})) {
    host->set_auto_size(0, 0);
    host->set_paints_direct(direct);
  }
  // `setup` may clip or move the window canvas before the host paints.
  void Paint(const std::function<void(GdiCanvas&)>& setup = {}) {
    GdiCanvas canvas(dc);
    canvas.BeginDraw();
    if (setup) setup(canvas);
    host->SetCanvas(&canvas);
    host->Redraw();
    host->SetCanvas(nullptr);
    canvas.EndDraw();
  }
  bool SamePicture(const platform::MemorySurface& other) const {
    for (int32_t y = 0; y < store.height(); ++y)
      if (std::memcmp(store.display_row(y), other.display_row(y), 4 * static_cast<size_t>(store.width())) != 0)
        return false;
    return true;
  }

  platform::MemorySurface store;
  SoftDeviceContext dc;
  std::unique_ptr<Host> host;
};

// The steps both windows take, each followed by a paint with `setup`. Where the window
// that may paint straight onto its store cannot move painted rows (its back buffer missed
// the last paint) it repaints the rows whole: the other window then repaints whole too
// (`both_whole`; a copy scroll and a whole repaint of the list may differ by a level in a
// few pixels). `direct_after` tells whether the first window painted straight onto its
// store, leaving its back buffer behind.
struct Step {
  const char* what;
  std::function<void(Pexlor::UI::ItemList&)> act;
  std::function<void(GdiCanvas&)> setup;
  bool buffered_whole;
  bool direct_after;
};

template <class Host, class Fill>
void expect_same_pictures(Fill fill, Pexlor::UI::ItemList& (*widget)(Host&)) {
  StyleSheet sheet;
  fill_sheet(sheet);
  StoreWindow<Host> direct(sheet, true), buffered(sheet, false);
  const auto whole = [](Pexlor::UI::ItemList& w) { w.AddDirtyRect(w.GetRect()); };
  const auto strip = [](RectF r) { return [r](Pexlor::UI::ItemList& w) { w.AddDirtyRect(r); }; };
  const auto scroll = [](int32_t to) { return [to](Pexlor::UI::ItemList& w) { w.SetScrollPos(to); }; };
  const auto scroll_whole = [whole](int32_t to) {
    return [to, whole](Pexlor::UI::ItemList& w) {
      w.SetScrollPos(to);
      whole(w);
    };
  };
  const auto clip = [](RectF r) { return [r](GdiCanvas& c) { c.SetClipRect(r); }; };
  const auto move = [](PointF p) { return [p](GdiCanvas& c) { c.SetViewportOrg(p); }; };
  const std::vector<Step> steps = {
      {"filled", [&](Pexlor::UI::ItemList& w) { fill(w); }, {}, false, true},
      {"a result selected", [&](Pexlor::UI::ItemList& w) { w.SetSelected(3); whole(w); }, {}, false, true},
      {"scrolled after a direct paint", scroll(200), {}, true, false},
      {"scrolled again", scroll(260), {}, false, false},
      {"a strip repainted", strip({0, 40, 100, 60}), {}, false, false},
      {"another result selected", [&](Pexlor::UI::ItemList& w) { w.SetSelected(9); whole(w); }, {}, false, true},
      {"a strip repainted after a direct paint", strip({10, 10, 50, 50}), {}, true, false},
      // The scroll's move is dropped under the whole repaint, which then goes straight on.
      {"scrolled up and repainted whole", [&](Pexlor::UI::ItemList& w) { w.SetScrollPos(100); whole(w); }, {}, false, true},
      {"scrolled down, a strip repainted", scroll(180), {}, true, false},
      {"repainted whole, the window clipped at its corner", whole, clip({0, 0, 120, 200}), false, true},
      {"repainted whole, the window clipped inside", whole, clip({20, 30, 200, 300}), false, false},
      {"repainted whole, the window moved", whole, move({5, 7}), false, true},
      {"repainted whole, the window moved off its corner", whole, move({-5, -7}), false, false},
      {"repainted whole", whole, {}, false, true},
      // A list repainted whole at every scroll goes straight on each time, though its back
      // buffer could not move the rows; the first scroll that repaints only a strip goes
      // through the buffer again, and the next one moves rows.
      {"scrolled after a direct paint and repainted whole", scroll_whole(160), {}, false, true},
      {"scrolled again and repainted whole", scroll_whole(220), {}, false, true},
      {"scrolled up again and repainted whole", scroll_whole(130), {}, false, true},
      {"scrolled, a strip repainted after direct paints", scroll(190), {}, true, false},
      {"scrolled, a strip repainted", scroll(250), {}, false, false},
  };
  for (const Step& step : steps) {
    for (StoreWindow<Host>* w : {&direct, &buffered}) {
      step.act(widget(*w->host));
      if (step.buffered_whole && w == &buffered) whole(widget(*w->host));
      w->Paint(step.setup);
    }
    EXPECT_TRUE(direct.SamePicture(buffered.store)) << step.what;
    EXPECT_EQ(!direct.host->stale_area().IsEmpty(), step.direct_after) << step.what;
    EXPECT_TRUE(buffered.host->stale_area().IsEmpty()) << step.what;
  }
}

Pexlor::UI::ItemList& list_of(Pexlor::UI::ResultListHost& h) { return *h.list(); }
Pexlor::UI::ItemList& table_of(Pexlor::UI::ResultTableHost& h) { return *h.table(); }

std::string group_name(int g) { return "Layer " + std::to_string(g) + (g % 3 == 0 ? " of the coastal survey" : ""); }
std::string result_text(int g, int i) {
  return "Result " + std::to_string(g * 10 + i) + (i % 4 == 0 ? ", a longer name that needs an ellipsis" : "");
}

TEST(ResultWindow, ListPaintedStraightOntoTheWindowMatchesTheBackBuffer) {
  expect_same_pictures<Pexlor::UI::ResultListHost>(
      [](Pexlor::UI::ItemList& w) {
        auto& list = static_cast<Pexlor::UI::ResultList&>(w);
        for (int g = 0; g < 8; ++g) list.AddGroup(sunvex::str_t(group_name(g).c_str()));
        for (int g = 0; g < 8; ++g)
          for (int i = 0; i < 6; ++i)
            list.AddItem(sunvex::str_t(group_name(g).c_str()), sunvex::str_t(result_text(g, i).c_str()));
      },
      &list_of);
}

TEST(ResultWindow, TablePaintedStraightOntoTheWindowMatchesTheBackBuffer) {
  expect_same_pictures<Pexlor::UI::ResultTableHost>(
      [](Pexlor::UI::ItemList& w) {
        auto& table = static_cast<Pexlor::UI::ResultTable&>(w);
        for (int g = 0; g < 8; ++g)
          for (int i = 0; i < 6; ++i)
            table.AddRow(sunvex::str_t(group_name(g).c_str()), sunvex::str_t(result_text(g, i).c_str()));
      },
      &table_of);
}

}  // namespace
