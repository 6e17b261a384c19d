// test-label: app mapwindow threads
// The whole program driven as a user drives it, over the demo-like document: clicks and
// typing through the window system's event entry only, waits on the map window's own
// "finished" notice, and the composed screen compared with reference pictures.
#include <gtest/gtest.h>

#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/app_driver.h"
#include "app/goto_xy_wnd.h"
#include "geodata/query_filter.h"
#include "geodata/shape_dataset.h"
#include "geodata/spatial_index_file.h"
#include "pushpins/pushpin_store.h"
#include "pushpins/bookmark_wnd.h"
#include "tests/support/golden_picture.h"
#include "ui/mapwindow/elements/coords_element.h"
#include "ui/mapwindow/elements/identify_callout.h"
#include "ui/mapwindow/elements/upper_panel_element.h"
#include "ui/toolkit/languages.h"
#include "ui/toolkit/message_wnd.h"

namespace {

using platform::DcPoint;
using testsupport::AppDriver;

const std::string& demo_document() { return testsupport::shared_demo_document(MKDB_PATH, MKMAP_PATH); }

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

struct Box {
  double x0, y0, x1, y1;
  bool holds(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

TEST_F(UserDriveTest, TypedSearchFindsWakeZoomsFlashesAfterTheViewIsDrawnAndPointsAtIt) {
  const double world_scale = d().map().GetDisplayTransform()->scale;
  const uint32_t finished_before = d().map().render_finished_count();
  ASSERT_TRUE(d().SearchAndOpen("Wake"));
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
  const Pexlor::UI::IdentifyCallout* c = d().Callout();
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(wake.holds(c->anchor().x, c->anchor().y)) << c->anchor().x << ", " << c->anchor().y;
  const GoldenResult g = check_window_golden(d().Screen(), golden("drive_wake"));
  EXPECT_TRUE(g.ok) << g.message;
}

// The search run again and again while the wheel zooms in and out: the tiles draw on their
// threads while the search begins and ends its transaction on the workspace's connection
// they share, and none of their statements runs in it. No box, nothing on standard error.
TEST_F(UserDriveTest, SearchingAgainWhileTheWheelZoomsTellsNothing) {
  constexpr int kNotches = 8, kSearches = 3;
  std::vector<std::string> told;
  for (int i = 0; i < 4; ++i)  // more boxes than are due, if they came
    d().InModal([this, &told] {
      auto* box = dynamic_cast<Pexlor::UI::MessageWnd*>(d().sys().handler_of(d().sys().focus()));
      std::string text;
      if (box != nullptr)
        for (const sunvex::str_t& line : box->lines()) text += platform::utf16_to_utf8(line.view()) + " ";
      told.push_back(box != nullptr ? text : "(no box)");
      d().Key(platform::kVkReturn);
    });
  d().Click(d().LeftElementCentre(u"tab button 1"));
  d().Click(d().SearchFieldCentre());
  d().Type("Wake");
  const uint32_t searches_before = d().left().searches_run();
  const DcPoint wake = d().MapToScreen(-78.6, 35.8);
  testing::internal::CaptureStderr();
  for (int notch = 0; notch < kNotches; ++notch) {
    // Two notches in, two out, and again: each starts the tiles drawing anew.
    d().Wheel(wake, notch % 4 < 2 ? 1 : -1);
    for (int k = 0; k < kSearches; ++k) d().Key(platform::kVkReturn);
  }
  const bool settled = d().Settle();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(settled);
  EXPECT_EQ(d().left().searches_run(), searches_before + kNotches * kSearches);
  EXPECT_TRUE(told.empty()) << told.size() << " boxes, first: " << told.front();
  EXPECT_EQ(err, "");
  d().sys().clear_script();
}

TEST_F(UserDriveTest, FijiAcrossTheAntimeridianIsShownFromAnIslandWithinTheWorld) {
  ASSERT_TRUE(d().SearchAndOpen("Fiji"));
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
  const Pexlor::UI::IdentifyCallout* c = d().Callout();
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
  d().InModal([&] { shown = testsupport::copy_picture(d().sys().screen_picture(dialog->GetHwnd())); });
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
  d().InModal([&] { shown = testsupport::copy_picture(d().sys().screen_picture(dialog.GetHwnd())); });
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
  ASSERT_TRUE(d().SearchAndOpen("Wake"));
  // Durham County, north-west of Wake.
  d().Click(d().MapToScreen(-78.87, 36.03));
  ASSERT_TRUE(d().Settle());
  const Pexlor::UI::IdentifyCallout* c = d().Callout();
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
  const Pexlor::UI::IdentifyCallout* c = d().Callout();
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

// --- pushpins ---

// A picture for a person to look at, with KEEP_PICTURES=1 (written to $TMPDIR, else /tmp).
void keep_picture(const platform::MemorySurface& surface, const std::string& name) {
  if (std::getenv("KEEP_PICTURES") == nullptr) return;
  const char* tmp = std::getenv("TMPDIR");
  write_surface_png(surface, std::string(tmp != nullptr ? tmp : "/tmp") + "/" + name + ".png");
}

void click_dialog_element(AppDriver& d, Pexlor::UI::SkinnedWnd& dialog, const char16_t* name) {
  const Pexlor::UI::SkinElement* e = dialog.FindElement(sunvex::str_t(name));
  ASSERT_NE(e, nullptr);
  d.Click(field_centre(d, dialog.GetHwnd(), e->rect));
}

// The pushpin tool, a click on the map point (x, y), the name typed and OK in the edit
// window, the tool off again.
void add_pin(AppDriver& d, double x, double y, const std::string& name) {
  Pexlor::Pushpins::BookmarkWnd& dialog = d.map().bookmark_wnd();
  d.InModal([&d, &dialog, name] {
    d.Click(field_centre(d, dialog.GetHwnd(), dialog.name_field().rect()));
    d.Type(name);
  });
  d.InModal([&d, &dialog] { click_dialog_element(d, dialog, u"ok button"); });
  d.Click(element_centre(d, u"BOOKMARKBUTTON"));
  d.Click(d.MapToScreen(x, y));
  d.Click(element_centre(d, u"BOOKMARKBUTTON"));
  EXPECT_EQ(d.modal_steps_left(), 0u);
  ASSERT_TRUE(d.Settle());
}

// The search page and its "Pushpins" search (the map has no searches of its own, so the
// custom button is the pushpin search).
void show_pushpin_list(AppDriver& d) {
  d.Click(d.LeftElementCentre(u"tab button 1"));
  ASSERT_EQ(d.left().custom_searches().captions.size(), 1u);
  d.Click(d.LeftElementCentre(u"search custom button"));
  d.Advance(500);  // the buttons' fades end
}

// The labels the result views list, in order.
std::vector<std::string> listed(AppDriver& d) {
  std::vector<std::string> out;
  for (const IdentifyHit& hit : d.left().results().hits()) out.push_back(platform::utf16_to_utf8(hit.label.view()));
  return out;
}

Pexlor::UI::IdentifyCallout* pushpin_callout(AppDriver& d) {
  for (int32_t i = 0; i < d.map().CountCallouts(); ++i) {
    auto* c = dynamic_cast<Pexlor::UI::IdentifyCallout*>(d.map().GetCallout(i));
    if (c != nullptr && c->pushpin_layer()) return c;
  }
  return nullptr;
}

// The centre of a button of the callout on the screen.
DcPoint callout_button(AppDriver& d, Pexlor::UI::IdentifyCallout& c, const char16_t* name) {
  const Pexlor::UI::SkinElement* e = c.FindButton(sunvex::str_t(name));
  if (e == nullptr || !e->visible) {
    ADD_FAILURE() << "no such button shown in the callout";
    return {};
  }
  return d.sys().to_screen(d.frame().main().map_window(), DcPoint{static_cast<int32_t>((e->rect.x0 + e->rect.x1) / 2),
                                                                     static_cast<int32_t>((e->rect.y0 + e->rect.y1) / 2)});
}

// The callout's Edit, `suffix` typed at the end of the pin's name, OK.
void append_to_pin_name(AppDriver& d, Pexlor::UI::IdentifyCallout& c, const std::string& suffix) {
  Pexlor::Pushpins::BookmarkWnd& dialog = d.map().bookmark_wnd();
  d.InModal([&d, &dialog, suffix] {
    d.Click(field_centre(d, dialog.GetHwnd(), dialog.name_field().rect()));
    d.Key(platform::kVkEnd);
    d.Type(suffix);
  });
  d.InModal([&d, &dialog] { click_dialog_element(d, dialog, u"ok button"); });
  d.Click(callout_button(d, c, u"edit button"));
  EXPECT_EQ(d.modal_steps_left(), 0u);
  ASSERT_TRUE(d.Settle());
}

// The names of the pushpin table's live rows, read by a walk of the whole table.
std::vector<std::string> live_pins(AppDriver& d) {
  std::vector<std::string> out;
  Pexlor::Pushpins::PushpinStore* store = d.map().pushpin_store();
  if (store == nullptr) {
    ADD_FAILURE() << "no pushpin table";
    return out;
  }
  Pexlor::GeoDatabaseShape::ShapeDataset* table = store->table();
  Pexlor::GeoDatabase::QueryFilter all;
  all.SubFields = {sunvex::str_t(u"NAME"), sunvex::str_t(u"VALID")};
  Pexlor::GeoDatabase::CursorRef c(table, table->OpenCursor(&all));
  while (c->MoveNext()) {
    if (c->ValueCell(c->FieldIndex(sunvex::str_t(u"VALID")))->Get<int32_t>() == 0) continue;
    out.push_back(platform::utf16_to_utf8(c->ValueCell(c->FieldIndex(sunvex::str_t(u"NAME")))->Get<sunvex::str_t>().view()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Pixels of the red pin (232, 8, 40) within 20 pixels of a map point on the screen.
int red_pixels_about(AppDriver& d, double x, double y) {
  const DcPoint at = d.MapToScreen(x, y);
  int n = 0;
  for (int32_t py = at.y - 20; py <= at.y + 20; ++py) {
    for (int32_t px = at.x - 20; px <= at.x + 20; ++px) {
      if (px < 0 || py < 0 || px >= d.Screen().width() || py >= d.Screen().height()) continue;
      const uint32_t p = d.ScreenPixel(DcPoint{px, py});
      if (((p >> 16) & 255) > 150 && ((p >> 8) & 255) < 60 && (p & 255) < 90) ++n;
    }
  }
  return n;
}

// Two places in the open sea on the world view, where a click finds nothing but the pins.
constexpr double kCamp[2] = {-30, -20};
constexpr double kRaft[2] = {-140, -30};

// The table, its index and the Pushpins list hold no pin, and a click where the pin stood
// opens no pushpin's callout.
void expect_no_pins(AppDriver& d) {
  EXPECT_TRUE(live_pins(d).empty());
  EXPECT_TRUE(d.map().pushpin_store()->table()->IndexMatchesLiveRecords());
  EXPECT_TRUE(listed(d).empty());
  d.Click(d.MapToScreen(kCamp[0], kCamp[1]));
  ASSERT_TRUE(d.Settle());
  EXPECT_EQ(pushpin_callout(d), nullptr);
  EXPECT_LT(red_pixels_about(d, kCamp[0], kCamp[1]), 5);
}

TEST_F(UserDriveTest, APinDeletedInItsEditWindowLeavesNoTraceAlsoAfterARestart) {
  add_pin(d(), kCamp[0], kCamp[1], "Camp");
  show_pushpin_list(d());
  EXPECT_EQ(listed(d()), std::vector<std::string>{"Camp"});
  EXPECT_GT(red_pixels_about(d(), kCamp[0], kCamp[1]), 40);
  // Click the pin, Edit in its callout, Delete in the edit window.
  d().Click(d().MapToScreen(kCamp[0], kCamp[1]));
  ASSERT_TRUE(d().Settle());
  Pexlor::UI::IdentifyCallout* c = pushpin_callout(d());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::u16string(c->caption().view()), u"Camp");
  Pexlor::Pushpins::BookmarkWnd& dialog = d().map().bookmark_wnd();
  std::u16string shown_name;
  d().InModal([&] {
    shown_name = dialog.name_field().text();
    click_dialog_element(d(), dialog, u"delete button");
  });
  d().Click(callout_button(d(), *c, u"edit button"));
  EXPECT_EQ(d().modal_steps_left(), 0u);
  EXPECT_EQ(shown_name, u"Camp");
  ASSERT_TRUE(d().Settle());
  // The callout is gone with the pin: there is no Edit to press again.
  EXPECT_EQ(d().map().CountCallouts(), 0);
  keep_picture(d().Screen(), "drive_pin_deleted");
  expect_no_pins(d());
  // The next run finds no trace either.
  ASSERT_TRUE(d().Restart());
  show_pushpin_list(d());
  expect_no_pins(d());
}

TEST_F(UserDriveTest, ThePushpinListAndTheCaptionFollowAddsEditsAndDeletes) {
  show_pushpin_list(d());
  EXPECT_TRUE(listed(d()).empty());
  // Pins added while the list is shown are listed.
  add_pin(d(), kCamp[0], kCamp[1], "Camp");
  EXPECT_EQ(listed(d()), std::vector<std::string>{"Camp"});
  add_pin(d(), kRaft[0], kRaft[1], "Raft");
  EXPECT_EQ(listed(d()), (std::vector<std::string>{"Camp", "Raft"}));
  // Renamed through its callout: the callout's caption and the list follow.
  d().Click(d().MapToScreen(kCamp[0], kCamp[1]));
  ASSERT_TRUE(d().Settle());
  Pexlor::UI::IdentifyCallout* c = pushpin_callout(d());
  ASSERT_NE(c, nullptr);
  append_to_pin_name(d(), *c, " North");
  ASSERT_EQ(pushpin_callout(d()), c);
  EXPECT_EQ(std::u16string(c->caption().view()), u"Camp North");
  const Pexlor::UI::SkinElement* label = c->FindButton(sunvex::str_t(u"caption"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(std::u16string(label->caption.view()), u"Camp North");
  EXPECT_EQ(listed(d()), (std::vector<std::string>{"Camp North", "Raft"}));
  keep_picture(d().Screen(), "drive_pin_renamed");
  // Deleted from the callout: the callout closes and the list lets it go.
  d().Click(callout_button(d(), *c, u"delete button"));
  ASSERT_TRUE(d().Settle());
  EXPECT_EQ(pushpin_callout(d()), nullptr);
  EXPECT_EQ(listed(d()), std::vector<std::string>{"Raft"});
  EXPECT_EQ(live_pins(d()), std::vector<std::string>{"Raft"});
}

TEST_F(UserDriveTest, ATableWithAGhostOpensWithEveryPinDrawnFoundAndListed) {
  add_pin(d(), kCamp[0], kCamp[1], "Camp");
  add_pin(d(), kRaft[0], kRaft[1], "Raft");
  const std::string base = platform::utf16_to_utf8(Pexlor::UI::app_settings().pushpin_folder.view()) + "bookmark";
  d().Stop();
  // The ghost: Raft's row deleted, then made valid again as the edit of a deleted pin once
  // did, its entry still out of the index.
  {
    Pexlor::GeoDatabaseShape::SpatialIndexFile index;
    index.Open(sunvex::str_t(std::u16string_view(platform::utf8_to_utf16(base + ".shp.index"))));
    index.Remove(1);
    index.Close();
    DBFHandle dbf = DBFOpen((base + ".dbf").c_str(), "r+b");
    ASSERT_NE(dbf, nullptr);
    EXPECT_EQ(DBFReadIntegerAttribute(dbf, 1, DBFGetFieldCount(dbf) - 1), 1);
    DBFClose(dbf);
  }
  ASSERT_TRUE(d().Start());
  EXPECT_TRUE(d().map().pushpin_store()->table()->IndexMatchesLiveRecords());
  // Drawn.
  EXPECT_GT(red_pixels_about(d(), kCamp[0], kCamp[1]), 40);
  EXPECT_GT(red_pixels_about(d(), kRaft[0], kRaft[1]), 40);
  keep_picture(d().Screen(), "drive_ghost_mended");
  // Found.
  d().Click(d().MapToScreen(kRaft[0], kRaft[1]));
  ASSERT_TRUE(d().Settle());
  Pexlor::UI::IdentifyCallout* c = pushpin_callout(d());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::u16string(c->caption().view()), u"Raft");
  // Listed.
  show_pushpin_list(d());
  EXPECT_EQ(listed(d()), (std::vector<std::string>{"Camp", "Raft"}));
}

// --- pushpins replaced by an import ---

// A KML file of placemarks (name, longitude, latitude) in `dir`.
std::string write_kml(const storage_test::temp_dir_t& dir, const std::string& name,
                      const std::vector<std::tuple<std::string, double, double>>& placemarks) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n";
  for (const auto& [title, x, y] : placemarks)
    text += "<Placemark><name>" + title + "</name><Point><coordinates>" + std::to_string(x) + "," + std::to_string(y) +
            ",0</coordinates></Point></Placemark>\n";
  text += "</Document></kml>\n";
  storage_test::write_bytes(dir.file(name), storage_test::bytes_t(text.begin(), text.end()));
  return dir.file(name);
}

// The settings window from the upper panel: "merge pushpins" unticked, Import, the file's
// path typed in the chooser and Enter, the finished notice closed, OK.
void import_replacing(AppDriver& d, const std::string& path) {
  Pexlor::UI::PropsWnd& props = d.map().props();
  d.InModal([&d, &props] { click_dialog_element(d, props, u"import merge checkbox"); });
  d.InModal([&d, &props] { click_dialog_element(d, props, u"import bm button"); });
  d.InModal([&d, path] { d.Type(path); });
  d.InModal([&d] { d.Key(platform::kVkReturn); });
  d.InModal([&d] { d.Key(platform::kVkReturn); });
  d.InModal([&d, &props] { click_dialog_element(d, props, u"ok button"); });
  auto* upper = dynamic_cast<Pexlor::UI::UpperPanelElement*>(d.map().FindElement(sunvex::str_t(u"UPPERPANEL")));
  ASSERT_NE(upper, nullptr);
  const Pexlor::UI::UpperPanelButton* button = upper->FindButton(sunvex::str_t(u"PROPS_BUTTON"));
  ASSERT_NE(button, nullptr);
  d.Click(field_centre(d, d.frame().main().map_window(), button->rect));
  EXPECT_EQ(d.modal_steps_left(), 0u);
  ASSERT_TRUE(d.Settle());
}

// A pin's callout is open; a replacing import of a file with as many placemarks as the table
// held gives its row number to another pin. The callout closes, and clicks where its Delete
// and Edit were act on no pin: the table holds exactly the imported pins, as they were
// imported, also after a restart.
TEST_F(UserDriveTest, AReplacingImportClosesThePinsCalloutAndItsButtonsActOnNoImportedPin) {
  add_pin(d(), kCamp[0], kCamp[1], "Old pin");
  add_pin(d(), kRaft[0], kRaft[1], "Raft");
  d().Click(d().MapToScreen(kCamp[0], kCamp[1]));
  ASSERT_TRUE(d().Settle());
  Pexlor::UI::IdentifyCallout* c = pushpin_callout(d());
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(std::u16string(c->caption().view()), u"Old pin");
  ASSERT_EQ(c->feature_id(), 0);
  const DcPoint delete_at = callout_button(d(), *c, u"delete button");
  const DcPoint edit_at = callout_button(d(), *c, u"edit button");
  storage_test::temp_dir_t files;
  const std::vector<std::string> imported{"Kyiv", "Красная площадь"};
  import_replacing(d(), write_kml(files, "two.kml", {{"Красная площадь", 37.6208, 55.7539}, {"Kyiv", 30.5234, 50.4501}}));
  EXPECT_EQ(live_pins(d()), imported);
  // The callout went as after a delete: nothing shows "Old pin" over another pin's card.
  EXPECT_EQ(pushpin_callout(d()), nullptr);
  // Where its Delete and Edit were: no pin is deleted, no edit window opens.
  d().Click(delete_at);
  ASSERT_TRUE(d().Settle());
  d().Click(edit_at);
  ASSERT_TRUE(d().Settle());
  EXPECT_EQ(d().modal_steps_left(), 0u);
  EXPECT_EQ(live_pins(d()), imported);
  EXPECT_TRUE(d().map().pushpin_store()->table()->IndexMatchesLiveRecords());
  // Moscow's pin is where the file put it, under its own name.
  d().Click(d().MapToScreen(37.6208, 55.7539));
  ASSERT_TRUE(d().Settle());
  c = pushpin_callout(d());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::u16string(c->caption().view()), u"Красная площадь");
  ASSERT_TRUE(d().Restart());
  EXPECT_EQ(live_pins(d()), imported);
}

// Hits listed from a pin's callout follow the pins while they are listed: a renamed pin is
// listed under its new name, a pin deleted in its callout leaves the list, and after a
// replacing import no pin of before is listed, and no callout of one stays open.
TEST_F(UserDriveTest, HitsListedFromACalloutFollowEditsDeletesAndAReplacingImport) {
  add_pin(d(), kCamp[0], kCamp[1], "Camp");
  add_pin(d(), kRaft[0], kRaft[1], "Raft");
  const platform::WindowId map_window = d().frame().main().map_window();
  const auto list_from_callout = [&](const double* at) {
    d().Click(d().MapToScreen(at[0], at[1]));
    ASSERT_TRUE(d().Settle());
    Pexlor::UI::IdentifyCallout* c = pushpin_callout(d());
    ASSERT_NE(c, nullptr);
    const RectF r = c->RecordAt(Pexlor::UI::IdentifyCallout::kList).rect;
    d().Click(field_centre(d(), map_window, r));
    ASSERT_TRUE(d().Settle());
    EXPECT_EQ(d().left().page(), 1);
  };
  const auto is_listed = [&](const std::string& name) {
    const std::vector<std::string> shown = listed(d());
    return std::find(shown.begin(), shown.end(), name) != shown.end();
  };
  list_from_callout(kCamp);
  ASSERT_TRUE(is_listed("Camp"));
  // Renamed in its callout's edit window.
  Pexlor::UI::IdentifyCallout* c = pushpin_callout(d());
  ASSERT_NE(c, nullptr);
  append_to_pin_name(d(), *c, " North");
  EXPECT_TRUE(is_listed("Camp North"));
  EXPECT_FALSE(is_listed("Camp"));
  // Deleted in its callout: it leaves the list.
  c = pushpin_callout(d());
  ASSERT_NE(c, nullptr);
  d().Click(callout_button(d(), *c, u"delete button"));
  ASSERT_TRUE(d().Settle());
  EXPECT_FALSE(is_listed("Camp North"));
  EXPECT_EQ(live_pins(d()), std::vector<std::string>{"Raft"});
  // Raft's hits listed, then every pin replaced by as many as the table held (two rows).
  list_from_callout(kRaft);
  ASSERT_TRUE(is_listed("Raft"));
  storage_test::temp_dir_t files;
  import_replacing(d(), write_kml(files, "two.kml", {{"Красная площадь", 37.6208, 55.7539}, {"Kyiv", 30.5234, 50.4501}}));
  EXPECT_EQ(live_pins(d()), (std::vector<std::string>{"Kyiv", "Красная площадь"}));
  for (const char* name : {"Raft", "Kyiv", "Красная площадь"}) EXPECT_FALSE(is_listed(name)) << name;
  EXPECT_EQ(pushpin_callout(d()), nullptr);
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
