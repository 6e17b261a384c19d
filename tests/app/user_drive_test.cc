// test-label: app mapwindow threads
// The whole program driven as a user drives it, over the demo-like document: clicks and
// typing through the window system's event entry only, waits on the map window's own
// "finished" notice, and the composed screen compared with reference pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "tests/support/app_driver.h"
#include "app/goto_xy_wnd.h"
#include "pushpins/bookmark_wnd.h"
#include "tests/support/golden_picture.h"
#include "ui/mapwindow/elements/coords_element.h"
#include "ui/mapwindow/elements/identify_callout.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/toolkit/languages.h"

namespace {

using platform::DcPoint;
using testsupport::AppDriver;

const std::string& demo_document() { return testsupport::shared_demo_document(); }

std::string golden(const std::string& name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/" + name + ".png";
}

class UserDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_unique<AppDriver>(demo_document());
    ASSERT_TRUE(driver_->Start());
  }
  void TearDown() override { driver_.reset(); }
  AppDriver& d() { return *driver_; }
  std::unique_ptr<AppDriver> driver_;
};

TEST_F(UserDriveTest, TheProgramStartsOnTheWholeWorld) {
  const GoldenResult g = check_window_golden(d().Screen(), golden("drive_start"));
  EXPECT_TRUE(g.ok) << g.message;
}

// The search page, a click in its field, the text typed and Enter, then a double click on
// the first result row; waits until the map is settled again.
void search_and_open(AppDriver& d, const std::string& text) {
  d.Click(d.LeftElementCentre(u"tab button 1"));
  d.Click(d.SearchFieldCentre());
  d.Type(text);
  d.Key(platform::kVkReturn);
  ASSERT_GE(d.left().results().Count(), 1u) << text;
  const RectF area = d.left().results_area();
  d.DoubleClick(d.sys().to_screen(d.left().window(), DcPoint{static_cast<int32_t>(area.x0) + 30,
                                                                 static_cast<int32_t>(area.y0) + 14}));
  ASSERT_TRUE(d.Settle());
}

const Pexlor::UI::IdentifyCallout* callout(AppDriver& d) {
  if (d.map().CountCallouts() < 1) return nullptr;
  return dynamic_cast<const Pexlor::UI::IdentifyCallout*>(d.map().GetCallout(0));
}

struct Box {
  double x0, y0, x1, y1;
  bool holds(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

TEST_F(UserDriveTest, TypedSearchFindsWakeZoomsFlashesAfterTheViewIsDrawnAndPointsAtIt) {
  const double world_scale = d().map().GetDisplayTransform()->scale;
  const uint32_t finished_before = d().map().render_finished_count();
  search_and_open(d(), "Wake");
  EXPECT_EQ(d().left().search_field().text(), u"Wake");
  EXPECT_EQ(d().left().searches_run(), 1u);
  // Zoomed to the county.
  DisplayTransform& view = *d().map().GetDisplayTransform();
  EXPECT_LT(view.scale, world_scale / 20);
  const Box wake{-79.0, 35.5, -78.2, 36.1};  // Wake County, North Carolina
  view.UpdateVisibleExtent();
  EXPECT_TRUE(view.visible_extent.xmin < wake.x0 && view.visible_extent.xmax > wake.x1 &&
              view.visible_extent.ymin < wake.y0 && view.visible_extent.ymax > wake.y1);
  // Flashed twice, both after the zoomed view's "finished" notice, over the zoomed picture.
  ASSERT_EQ(d().flashes().size(), 2u);
  for (const AppDriver::DirectFrame& f : d().flashes()) {
    EXPECT_EQ(f.window, d().frame().main().map_window());
    EXPECT_GT(f.finished_seen, finished_before);
  }
  const GoldenResult flash = check_window_golden(*d().flashes()[0].picture, golden("drive_wake_flash"));
  EXPECT_TRUE(flash.ok) << flash.message;
  // The callout stands on the county.
  const Pexlor::UI::IdentifyCallout* c = callout(d());
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(wake.holds(c->anchor().x, c->anchor().y)) << c->anchor().x << ", " << c->anchor().y;
  const GoldenResult g = check_window_golden(d().Screen(), golden("drive_wake"));
  EXPECT_TRUE(g.ok) << g.message;
}

TEST_F(UserDriveTest, FijiAcrossTheAntimeridianIsShownFromAnIslandWithinTheWorld) {
  search_and_open(d(), "Fiji");
  DisplayTransform& view = *d().map().GetDisplayTransform();
  view.UpdateVisibleExtent();
  const sunvex::bbox_t v = view.visible_extent;
  // Within the map's full extent, and close in: not the whole world the country's extent spans.
  EXPECT_GE(v.xmin, -180 - 1e-6);
  EXPECT_LE(v.xmax, 180 + 1e-6);
  EXPECT_GE(v.ymin, -90 - 1e-6);
  EXPECT_LE(v.ymax, 90 + 1e-6);
  EXPECT_LT(v.xmax - v.xmin, 40);
  // The callout stands on an island of Fiji, in view.
  const Pexlor::UI::IdentifyCallout* c = callout(d());
  ASSERT_NE(c, nullptr);
  const double x = c->anchor().x, y = c->anchor().y;
  const Box east{176.5, -19.5, 180, -15.5}, west{-180, -19.5, -178, -15.5};
  EXPECT_TRUE(east.holds(x, y) || west.holds(x, y)) << x << ", " << y;
  EXPECT_TRUE(x >= v.xmin && x <= v.xmax && y >= v.ymin && y <= v.ymax);
  const GoldenResult g = check_window_golden(d().Screen(), golden("drive_fiji"));
  EXPECT_TRUE(g.ok) << g.message;
}

// The centre of a map element on the screen.
DcPoint element_centre(AppDriver& d, const char16_t* name) {
  Pexlor::UI::MapElement* e = d.map().FindElement(sunvex::str_t(name));
  if (e == nullptr) {
    ADD_FAILURE() << "no map element";
    return {};
  }
  const RectF r = e->GetRect();
  return d.sys().to_screen(d.frame().main().map_window(),
                           DcPoint{static_cast<int32_t>((r.x0 + r.x1) / 2), static_cast<int32_t>((r.y0 + r.y1) / 2)});
}

// The centre of a text field or element of a dialog on the screen.
DcPoint field_centre(AppDriver& d, platform::WindowId dialog, const RectF& r) {
  return d.sys().to_screen(dialog, DcPoint{static_cast<int32_t>((r.x0 + r.x1) / 2), static_cast<int32_t>((r.y0 + r.y1) / 2)});
}


TEST_F(UserDriveTest, TheGoToWindowTakesTypingInTheClickedFieldAndCentresTheMap) {
  Pexlor::App::GotoXYWnd* dialog = nullptr;
  d().frame().main().on_goto = [&](Pexlor::App::GotoXYWnd& w) { dialog = &w; };
  std::shared_ptr<platform::MemorySurface> shown;
  // The latitude first: a click in the second field puts the text there.
  d().InModal([&] {
    d().Click(field_centre(d(), dialog->GetHwnd(), dialog->y_field().rect()));
    d().Type("35 47");
  });
  d().InModal([&] {
    d().Click(field_centre(d(), dialog->GetHwnd(), dialog->x_field().rect()));
    d().Type("78 38 W");
  });
  d().InModal([&] { shown = testsupport::copy_of_picture(d().sys().screen_picture(dialog->GetHwnd())); });
  d().InModal([&] {
    const Pexlor::UI::SkinElement* ok = dialog->FindElement(sunvex::str_t(u"ok button"));
    ASSERT_NE(ok, nullptr);
    d().Click(field_centre(d(), dialog->GetHwnd(), ok->rect));
  });
  d().Click(element_centre(d(), u"GOTOXY_BUTTON"));
  EXPECT_EQ(d().modal_steps_left(), 0u);
  ASSERT_TRUE(d().Settle());
  ASSERT_NE(shown, nullptr);
  const GoldenResult g = check_window_golden(*shown, golden("drive_goto"));
  EXPECT_TRUE(g.ok) << g.message;
  const DisplayTransform& view = *d().map().GetDisplayTransform();
  EXPECT_NEAR(view.centre[0], -(78 + 38 / 60.0), 1e-6);
  EXPECT_NEAR(view.centre[1], 35 + 47 / 60.0, 1e-6);
}

TEST_F(UserDriveTest, ThePushpinWindowTakesTypingInTheClickedFieldsAndTab) {
  Pexlor::Pushpins::BookmarkWnd& dialog = d().map().bookmark_wnd();
  std::shared_ptr<platform::MemorySurface> shown;
  d().InModal([&] {
    d().Click(field_centre(d(), dialog.GetHwnd(), dialog.description_field().rect()));
    d().Type("by the lake");
  });
  d().InModal([&] {
    d().Click(field_centre(d(), dialog.GetHwnd(), dialog.name_field().rect()));
    d().Type("Camp");
    d().Key(platform::kVkTab);
    d().Type(", north shore");
  });
  d().InModal([&] { shown = testsupport::copy_of_picture(d().sys().screen_picture(dialog.GetHwnd())); });
  d().InModal([&] {
    const Pexlor::UI::SkinElement* ok = dialog.FindElement(sunvex::str_t(u"ok button"));
    ASSERT_NE(ok, nullptr);
    d().Click(field_centre(d(), dialog.GetHwnd(), ok->rect));
  });
  // The pushpin tool, then a click on the map where the pin goes.
  d().Click(element_centre(d(), u"BOOKMARKBUTTON"));
  d().Click(d().MapToScreen(20, 0));
  EXPECT_EQ(d().modal_steps_left(), 0u);
  ASSERT_TRUE(d().Settle());
  EXPECT_EQ(dialog.name, u"Camp");
  EXPECT_EQ(dialog.description, u"by the lake, north shore");
  ASSERT_NE(shown, nullptr);
  const GoldenResult g = check_window_golden(*shown, golden("drive_pushpin"));
  EXPECT_TRUE(g.ok) << g.message;
}

TEST_F(UserDriveTest, AClickOnACountyPointsTheCalloutAtIt) {
  search_and_open(d(), "Wake");
  // Durham County, north-west of Wake.
  d().Click(d().MapToScreen(-78.87, 36.03));
  ASSERT_TRUE(d().Settle());
  const Pexlor::UI::IdentifyCallout* c = callout(d());
  ASSERT_NE(c, nullptr);
  const Box durham{-79.1, 35.86, -78.7, 36.25};
  EXPECT_TRUE(durham.holds(c->anchor().x, c->anchor().y))
      << c->anchor().x << ", " << c->anchor().y;
  const GoldenResult g = check_window_golden(d().Screen(), golden("drive_county"));
  EXPECT_TRUE(g.ok) << g.message;
}

TEST_F(UserDriveTest, AClickOnACityPointsTheCalloutAtIt) {
  // Port Louis on Mauritius, an island too small for the countries' outlines.
  const double port_louis[2] = {57.4999939, -20.1666386};
  d().Click(d().MapToScreen(port_louis[0], port_louis[1]));
  ASSERT_TRUE(d().Settle());
  const Pexlor::UI::IdentifyCallout* c = callout(d());
  ASSERT_NE(c, nullptr);
  EXPECT_NEAR(c->anchor().x, port_louis[0], 1e-6);
  EXPECT_NEAR(c->anchor().y, port_louis[1], 1e-6);
  const GoldenResult g = check_window_golden(d().Screen(), golden("drive_city"));
  EXPECT_TRUE(g.ok) << g.message;
}

// Dark pixels (the read-out's glyphs) within a map element's rectangle on the screen.
int dark_pixels(AppDriver& d, const char16_t* name) {
  Pexlor::UI::MapElement* e = d.map().FindElement(sunvex::str_t(name));
  if (e == nullptr) return -1;
  const RectF r = e->GetRect();
  int n = 0;
  for (int32_t y = static_cast<int32_t>(r.y0); y < static_cast<int32_t>(r.y1); ++y) {
    for (int32_t x = static_cast<int32_t>(r.x0); x < static_cast<int32_t>(r.x1); ++x) {
      const DcPoint s = d.sys().to_screen(d.frame().main().map_window(), DcPoint{x, y});
      if (s.x < 0 || s.y < 0 || s.x >= d.Screen().width() || s.y >= d.Screen().height()) continue;
      const uint32_t p = d.ScreenPixel(s);
      if ((p & 0xFF) + (p >> 8 & 0xFF) + (p >> 16 & 0xFF) < 120) ++n;
    }
  }
  return n;
}

// The pointer's read-out and the search page's view buttons keep what they show when the
// frame is sized by the user (a layout of the map's elements and of the panel).
TEST_F(UserDriveTest, TheReadOutAndTheViewButtonsKeepTheirStateAcrossALayout) {
  d().Click(d().LeftElementCentre(u"tab button 1"));
  d().Click(d().LeftElementCentre(u"widget button 0"));  // the group view
  d().Advance(500);                                       // the buttons' fades end
  EXPECT_EQ(d().left().view_mode(), 1);
  EXPECT_TRUE(d().left().FindElement(sunvex::str_t(u"widget button 0"))->checked);
  EXPECT_FALSE(d().left().FindElement(sunvex::str_t(u"widget button 1"))->checked);
  d().Move(d().MapToScreen(10, 20));
  auto* coords = dynamic_cast<Pexlor::UI::CoordsElement*>(d().map().FindElement(sunvex::str_t(u"COORDSELEMENT")));
  ASSERT_NE(coords, nullptr);
  const sunvex::str_t text = coords->text();
  EXPECT_FALSE(text.empty());
  ASSERT_TRUE(d().Settle());
  const int before = dark_pixels(d(), u"COORDSELEMENT");
  EXPECT_GT(before, 20);
  // The user drags the frame's bottom right corner in.
  ASSERT_TRUE(d().sys().resize_by_user(d().frame().window(), platform::DcRect{0, 0, 960, 680}));
  ASSERT_TRUE(d().Settle());
  EXPECT_EQ(coords->text(), text);
  EXPECT_NEAR(dark_pixels(d(), u"COORDSELEMENT"), before, before / 10);
  const GoldenResult g = check_window_golden(d().Screen(), golden("drive_layout"));
  EXPECT_TRUE(g.ok) << g.message;
}

// The tooltips of the right-hand buttons on a screen 1280 pixels wide, the program's frame
// filling it: each opens left of the pointer and stays on the screen, in English ("Add
// pushpin") and in Russian (the measure button's long text).
TEST(UserDriveScreenEdge, TheRightHandButtonsTooltipsStayOnTheScreen) {
  struct Case {
    const char* language;
    const char16_t* button;
    const char16_t* text;
  } cases[] = {
      {"en", u"BOOKMARKBUTTON", u"Add pushpin"},
      {"ru", u"MEASUREBUTTON", u"Измерить расстояние"},
  };
  const platform::DcRect screen{0, 0, 1280, 800};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    {
      AppDriver d(demo_document(), 1280, 800);
      d.sys().set_screen_area(screen);
      Pexlor::UI::languages().SelectByName(sunvex::str_t(platform::utf8_to_utf16(c.language)));
      ASSERT_TRUE(d.Start());
      ASSERT_EQ(Pexlor::UI::current_language_name(), sunvex::str_t(platform::utf8_to_utf16(c.language)));
      Pexlor::UI::MapElement* button = d.map().FindElement(sunvex::str_t(c.button));
      ASSERT_NE(button, nullptr);
      const RectF r = button->GetRect();
      const DcPoint at = d.sys().to_screen(d.frame().main().map_window(),
                                           DcPoint{static_cast<int32_t>((r.x0 + r.x1) / 2),
                                                   static_cast<int32_t>((r.y0 + r.y1) / 2)});
      ASSERT_GT(at.x, 1200);
      d.Move(at);
      d.Advance(platform::kTooltipDelay);
      const auto tip = d.sys().shown_tooltip();
      ASSERT_TRUE(tip);
      EXPECT_EQ(tip->text, std::u16string(c.text));
      const platform::DcRect t = d.sys().window_rect(tip->popup);
      EXPECT_EQ(t.right, at.x);  // left of the pointer
      EXPECT_GT(t.right - t.left, 60);
      EXPECT_GE(t.left, screen.left);
      EXPECT_LE(t.bottom, screen.bottom);
      EXPECT_GT(t.top, at.y);  // below it: there is room
    }
    Pexlor::UI::languages().Select(0);
  }
}

}  // namespace
