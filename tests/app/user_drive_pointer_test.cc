// test-label: app mapwindow
// The pointer through the whole program, driven through the window system's event entry
// only, over the demo-like document on a 1280 x 800 screen: the map moves only for a press
// made on the map (a drag that starts on the legend, on the splitter and ended by Escape, or
// on a list's scroll thumb, then crosses the map, leaves the view where it was), and the
// map's context menu opened at any corner of the screen lies wholly on the screen.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "pushpins/pin_files.h"
#include "pushpins/pushpin_store.h"
#include "tests/support/app_driver.h"
#include "tests/support/storage_file_fixtures.h"
#include "ui/toolkit/result_table.h"

namespace {

using platform::DcPoint;
using platform::DcRect;
using testsupport::AppDriver;

const std::string& demo_document() { return testsupport::shared_demo_document(MKDB_PATH, MKMAP_PATH); }

sunvex::bbox_t view_extent(AppDriver& d) {
  DisplayTransform* t = d.map().GetDisplayTransform();
  t->UpdateVisibleExtent();
  return t->visible_extent;
}

// The left panel's point (its client coordinates) on the screen.
DcPoint on_left(AppDriver& d, float x, float y) {
  return d.sys().to_screen(d.left().window(), DcPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)});
}

// The left button held from `from` over eight steps to `to`, released there.
void drag(AppDriver& d, DcPoint from, DcPoint to, const std::function<void()>& after_press = {}) {
  d.Press(from);
  if (after_press) after_press();
  for (int step = 1; step <= 8; ++step)
    d.Move(DcPoint{from.x + (to.x - from.x) * step / 8, from.y + (to.y - from.y) * step / 8},
           platform::kKeyLeftButton);
  d.Release(to);
}

// A drag that begins outside the map and ends on it, the button held all the way: the view
// keeps its extent, nothing on the map is clicked and no callout opens. Before each, a pan
// that starts on the map moves the view, so the map's last press lies elsewhere than the
// drag's (as after a click on the map first).
TEST(UserDrivePointer, ADragThatStartsOutsideTheMapNeverMovesIt) {
  struct Case {
    const char* what;
    // Where the press goes (and what follows it before the pointer moves), with the
    // program's state to set first.
    std::function<void(AppDriver&)> prepare;
    std::function<DcPoint(AppDriver&)> press_at;
    std::function<void(AppDriver&)> after_press;
    // What the drag did where it began.
    std::function<void(AppDriver&)> check;
  } cases[] = {
      {"a press on the legend",
       [](AppDriver& d) { d.Click(d.LeftElementCentre(u"tab button 0")); },
       [](AppDriver& d) {
         const RectF a = d.left().legend_area();
         return on_left(d, (a.x0 + a.x1) / 2, a.y1 - 20);
       },
       {},
       {}},
      {"a press on the splitter, then Escape",
       {},
       [](AppDriver& d) { return on_left(d, static_cast<float>(d.left().width() - 2), 300); },
       [](AppDriver& d) {
         ASSERT_NE(d.left().splitter().window(), 0u);
         d.Key(platform::kVkEscape);
         ASSERT_FALSE(d.sys().is_window(d.left().splitter().window()));
       },
       [](AppDriver& d) { EXPECT_EQ(d.left().width(), Pexlor::App::LeftWnd::kDefaultWidth); }},
      {"a press on the pushpin list's scroll thumb",
       [](AppDriver& d) {
         // 300 pins, listed on the search page's Pushpins entry.
         storage_test::temp_dir_t dir;
         {
           std::ofstream out(dir.file("pins.kml"));
           out << "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>";
           for (int i = 0; i < 300; ++i)
             out << "<Placemark><name>p" << i << "</name><Point><coordinates>" << -170 + (i % 20) * 17 << ","
                 << -60 + (i / 20) * 8 << "</coordinates></Point></Placemark>";
           out << "</Document></kml>";
         }
         ASSERT_NE(d.map().pushpin_store(), nullptr);
         const Pexlor::Pushpins::PinFileResult imported =
             Pexlor::Pushpins::import_pushpins(*d.map().pushpin_store(), dir.file("pins.kml"), false);
         ASSERT_TRUE(imported.ok) << imported.message;
         ASSERT_TRUE(d.Settle());
         d.Click(d.LeftElementCentre(u"tab button 1"));
         d.Click(d.LeftElementCentre(u"search custom button"));
         d.Advance(500);
         ASSERT_EQ(d.left().results().Count(), 300u);
         ASSERT_TRUE(d.left().list_view()->IsVisible());
       },
       [](AppDriver& d) {
         Pexlor::UI::ResultTable* rows = d.left().list_view()->table();
         EXPECT_TRUE(rows->HasScrollBar());
         const RectF thumb = rows->ThumbRect();
         const PointF origin = d.left().list_view()->position();
         return on_left(d, (thumb.x0 + thumb.x1) / 2 + origin.x, (thumb.y0 + thumb.y1) / 2 + origin.y);
       },
       {},
       // The thumb followed the pointer down all the way.
       [](AppDriver& d) { EXPECT_GT(d.left().list_view()->table()->GetScrollPos(), 0); }},
  };
  AppDriver d(demo_document(), 1280, 800);
  ASSERT_TRUE(d.Start());
  const DcRect map = d.MapRect();
  const DcPoint middle{(map.left + map.right) / 2, (map.top + map.bottom) / 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.prepare) ASSERT_NO_FATAL_FAILURE(c.prepare(d));
    // A pan made on the map still pans.
    const sunvex::bbox_t unpanned = view_extent(d);
    drag(d, middle, DcPoint{middle.x + 120, middle.y + 40});
    ASSERT_TRUE(d.Settle());
    const sunvex::bbox_t panned = view_extent(d);
    EXPECT_LT(panned.xmin, unpanned.xmin);  // dragged right: the view shows what lay west
    EXPECT_GT(panned.ymin, unpanned.ymin);  // dragged down: what lay north
    EXPECT_EQ(d.sys().captured(), 0u);

    const uint32_t clicks = d.map().map_clicks();
    const int32_t callouts = d.map().CountCallouts();
    const DcPoint from = c.press_at(d);
    ASSERT_LT(from.x, map.left);
    ASSERT_NO_FATAL_FAILURE(drag(d, from, DcPoint{middle.x + 200, middle.y + 150}, [&] {
      if (c.after_press) c.after_press(d);
    }));
    ASSERT_TRUE(d.Settle());
    const sunvex::bbox_t after = view_extent(d);
    EXPECT_EQ(after.xmin, panned.xmin);
    EXPECT_EQ(after.ymin, panned.ymin);
    EXPECT_EQ(after.xmax, panned.xmax);
    EXPECT_EQ(after.ymax, panned.ymax);
    EXPECT_EQ(d.map().map_clicks(), clicks);
    EXPECT_EQ(d.map().CountCallouts(), callouts);
    EXPECT_EQ(d.sys().captured(), 0u);
    if (c.check) c.check(d);
  }
}

// A right click at each corner of the screen (the frame wider than the screen, so that the
// map reaches all four): the menu opens on the screen, at the pointer where it fits, else
// left of it or above it, as the own-drawn pop-up the user sees.
TEST(UserDrivePointer, TheContextMenuStaysOnTheScreenAtEveryCorner) {
  AppDriver d(demo_document(), Pexlor::App::LeftWnd::kDefaultWidth + 1280, 800);
  ASSERT_TRUE(d.Start());
  const DcRect screen = d.MapRect();
  ASSERT_EQ(screen.right - screen.left, 1280);
  ASSERT_EQ(screen.bottom - screen.top, 800);
  d.sys().set_screen_area(screen);
  d.sys().own_drawn_menus(true);
  struct Case {
    const char* what;
    DcPoint at;
    bool left_of_pointer, above_pointer;
  } cases[] = {
      {"top left", {screen.left + 5, screen.top + 5}, false, false},
      {"top right", {screen.right - 5, screen.top + 5}, true, false},
      {"bottom left", {screen.left + 5, screen.bottom - 5}, false, true},
      {"bottom right", {screen.right - 5, screen.bottom - 5}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DcRect shown{};
    d.InModal([&] {
      shown = d.sys().window_rect(d.sys().captured());  // the menu holds the mouse while it is up
      d.Key(platform::kVkEscape);
    });
    d.Click(c.at, platform::MouseButton::kRight);
    ASSERT_TRUE(d.Settle());
    EXPECT_EQ(d.modal_steps_left(), 0u);
    ASSERT_TRUE(d.sys().last_menu().has_value());
    EXPECT_EQ(d.sys().last_menu()->rect, shown);
    EXPECT_GT(shown.right - shown.left, 60);
    EXPECT_GE(shown.left, screen.left);
    EXPECT_GE(shown.top, screen.top);
    EXPECT_LE(shown.right, screen.right);
    EXPECT_LE(shown.bottom, screen.bottom);
    EXPECT_EQ(c.left_of_pointer ? shown.right : shown.left, c.at.x);
    EXPECT_EQ(c.above_pointer ? shown.bottom : shown.top, c.at.y);
  }
}

}  // namespace
