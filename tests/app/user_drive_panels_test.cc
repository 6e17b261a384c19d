// test-label: app mapwindow threads
// The whole program driven as a user drives it, over the demo-like document, through its
// scrolled and listed panels: the licence agreement opened from the about button and read
// with the keys, and the hits at a clicked point listed in the left panel and opened again
// from there. Clicks and keys go through the window system's event entry only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/app_driver.h"
#include "app/about_wnd.h"
#include "app/license_wnd.h"
#include "app/search_results.h"
#include "cards/html_panel.h"
#include "ui/toolkit/result_table.h"
#include "ui/mapwindow/elements/identify_callout.h"
#include "ui/mapwindow/elements/upper_panel_element.h"

namespace {

using platform::DcPoint;
using testsupport::AppDriver;

class UserDrivePanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = std::make_unique<AppDriver>(testsupport::shared_demo_document(MKDB_PATH, MKMAP_PATH));
    ASSERT_TRUE(driver_->Start());
  }
  void TearDown() override { driver_.reset(); }
  AppDriver& d() { return *driver_; }
  std::unique_ptr<AppDriver> driver_;
};

DcPoint centre_of(AppDriver& d, platform::WindowId window, const RectF& r) {
  return d.sys().to_screen(window, DcPoint{static_cast<int32_t>((r.x0 + r.x1) / 2), static_cast<int32_t>((r.y0 + r.y1) / 2)});
}

// The pixels within `area` that differ between two pictures of one window.
int32_t differing_pixels(const platform::MemorySurface& a, const platform::MemorySurface& b, const RectF& area) {
  if (a.width() != b.width() || a.height() != b.height()) return -1;
  int32_t n = 0;
  for (auto y = static_cast<int32_t>(area.y0); y < static_cast<int32_t>(area.y1); ++y)
    for (auto x = static_cast<int32_t>(area.x0); x < static_cast<int32_t>(area.x1); ++x)
      n += std::memcmp(a.display_row(y) + 4 * x, b.display_row(y) + 4 * x, 3) != 0;
  return n;
}

bool is_text(const uint8_t* p) { return p[0] < 100 && p[1] < 100 && p[2] < 100; }

// What the licence's text area shows, and what it must show: the agreement laid out whole
// in a panel as tall as the document, never scrolled.
class LicenceReader {
 public:
  // `heading` marks the last section's heading: the reference is drawn once more with that
  // heading in red, and the rows where the two differ are the heading's.
  LicenceReader(const std::u16string& text, const HtmlPanel& shown, const std::u16string& heading) {
    const std::u16string plain = u"<b>" + heading + u"</b>";
    std::u16string marked = text;
    const size_t at = marked.find(plain);
    EXPECT_NE(at, std::u16string::npos);
    if (at != std::u16string::npos)
      marked.replace(at, plain.size(), u"<b style=\"color:#ff0000\">" + heading + u"</b>");
    Draw(whole_, text, shown);
    Draw(marked_, marked, shown);
    width_ = shown.view().width();
    const platform::MemorySurface& a = *whole_.view().bitmap();
    const platform::MemorySurface& b = *marked_.view().bitmap();
    for (int32_t y = 0; y < whole_.view().height(); ++y) {
      if (std::memcmp(a.display_row(y), b.display_row(y), 4 * static_cast<size_t>(width_)) == 0) continue;
      if (heading_top_ < 0) heading_top_ = y;
      heading_bottom_ = y + 1;
    }
  }

  // Checks the text area at (x0, y0) of `screen`, its view scrolled to `scroll_y` with
  // `height` rows: it equals the agreement's rows from `scroll_y` on (the scroll bar's strip
  // at the right edge aside), and each fifth of its height holds text.
  void ExpectShows(const platform::MemorySurface& screen, int32_t x0, int32_t y0, int32_t scroll_y, int32_t height,
                   int32_t bar, const std::string& after) const {
    ASSERT_LE(scroll_y + height, whole_.view().height()) << after;
    const platform::MemorySurface& ref = *whole_.view().bitmap();
    int32_t differ = 0;
    int32_t text[5] = {};
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* on_screen = screen.display_row(y0 + y) + 4 * x0;
      const uint8_t* expected = ref.display_row(scroll_y + y);
      for (int32_t x = 0; x < width_ - bar; ++x) {
        differ += std::memcmp(on_screen + 4 * x, expected + 4 * x, 3) != 0;
        text[5 * y / height] += is_text(on_screen + 4 * x);
      }
    }
    EXPECT_EQ(differ, 0) << after;
    for (int i = 0; i < 5; ++i) EXPECT_GT(text[i], 200) << after << ": fifth " << i + 1 << " of the text area";
  }

  // The heading's rows in the document; -1 when it was not found.
  int32_t heading_top() const { return heading_top_; }
  int32_t heading_bottom() const { return heading_bottom_; }

 private:
  static void Draw(HtmlPanel& panel, const std::u16string& text, const HtmlPanel& shown) {
    panel.SetScrollBarLook(shown.view().scrollbar_look());
    panel.Resize(shown.view().width(), shown.view().document_height());
    panel.LoadText(text);
  }

  HtmlPanel whole_, marked_;
  int32_t width_ = 0;
  int32_t heading_top_ = -1, heading_bottom_ = -1;
};

// The about button, the "License Agreement" link, then the keys: Page Down and End show the
// agreement's text further on, drawn in full, End down to the last section; Home shows the
// first picture again. Then OK in both windows.
TEST_F(UserDrivePanelsTest, TheLicenceIsReadToItsEndWithTheKeys) {
  using Pexlor::App::AboutWnd;
  using Pexlor::App::LicenseWnd;
  AboutWnd* about = nullptr;
  LicenseWnd* license = nullptr;
  d().frame().main().on_about = [&](AboutWnd& w) {
    about = &w;
    w.on_license = [&](LicenseWnd& l) { license = &l; };
  };
  std::shared_ptr<platform::MemorySurface> first;
  std::unique_ptr<LicenceReader> reader;
  int32_t x0 = 0, y0 = 0, bar = 0;
  bool read = false;
  // The about window: its licence link, by its caption.
  d().InModal([&] {
    ASSERT_NE(about, nullptr);
    const Pexlor::UI::SkinElement* link = about->FindElement(sunvex::str_t(u"lic label"));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->caption, sunvex::str_t(u"License Agreement"));
    d().Click(centre_of(d(), about->GetHwnd(), link->rect));
  });
  // The licence window as it opens.
  d().InModal([&] {
    ASSERT_NE(license, nullptr);
    d().sys().pump();
    first = testsupport::copy_picture(d().sys().screen_picture(license->GetHwnd()));
    ASSERT_NE(first, nullptr);
    const HtmlPanel& p = license->panel();
    ASSERT_NE(license->text().find(u"8. Applicable law."), std::u16string::npos);
    ASSERT_GT(p.view().document_height(), p.view().height() + 100);
    reader = std::make_unique<LicenceReader>(license->text(), p, u"8. Applicable law.");
    ASSERT_GE(reader->heading_top(), 0);
    const Pexlor::UI::SkinElement* e = license->FindElement(sunvex::str_t(u"html panel"));
    ASSERT_NE(e, nullptr);
    x0 = static_cast<int32_t>(e->rect.x0);
    y0 = static_cast<int32_t>(e->rect.y0);
    bar = p.view().scrollbar_look().width + 1;
    // The start of the agreement, drawn in full.
    reader->ExpectShows(*first, x0, y0, 0, p.view().height(), bar, "at the start");
  });
  d().InModal([&] {
    ASSERT_NE(reader, nullptr);
    const HtmlPanel& p = license->panel();
    d().Key(platform::kVkPageDown);
    EXPECT_EQ(p.view().scroll_y(), std::min(p.view().height() - LicenseWnd::kLineStep,
                                            p.view().document_height() - p.view().height()));
    d().sys().pump();
    reader->ExpectShows(*d().sys().screen_picture(license->GetHwnd()), x0, y0, p.view().scroll_y(), p.view().height(),
                        bar, "after Page Down");
  });
  d().InModal([&] {
    ASSERT_NE(reader, nullptr);
    const HtmlPanel& p = license->panel();
    // From the start, so that End brings the whole end of the agreement into view.
    d().Key(platform::kVkHome);
    d().Key(platform::kVkEnd);
    ASSERT_EQ(p.view().scroll_y(), p.view().document_height() - p.view().height());
    d().sys().pump();
    const platform::MemorySurface& shown = *d().sys().screen_picture(license->GetHwnd());
    reader->ExpectShows(shown, x0, y0, p.view().scroll_y(), p.view().height(), bar, "after End");
    // The last section's heading lies wholly in view, and its rows hold text on the screen.
    EXPECT_GE(reader->heading_top(), p.view().scroll_y());
    EXPECT_LE(reader->heading_bottom(), p.view().scroll_y() + p.view().height());
    int heading_text = 0;
    for (int32_t y = reader->heading_top(); y < reader->heading_bottom(); ++y) {
      const uint8_t* row = shown.display_row(y0 + y - p.view().scroll_y()) + 4 * x0;
      for (int32_t x = 0; x < p.view().width() - bar; ++x) heading_text += is_text(row + 4 * x);
    }
    EXPECT_GT(heading_text, 50);
  });
  d().InModal([&] {
    ASSERT_NE(first, nullptr);
    d().Key(platform::kVkHome);
    EXPECT_EQ(license->panel().view().scroll_y(), 0);
    d().sys().pump();
    // The text area, scroll bar and all, as it first showed.
    const Pexlor::UI::SkinElement* e = license->FindElement(sunvex::str_t(u"html panel"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(differing_pixels(*d().sys().screen_picture(license->GetHwnd()), *first, e->rect), 0);
    read = true;
  });
  // OK in the licence window, then in the about window.
  d().InModal([&] {
    ASSERT_NE(license, nullptr);
    const Pexlor::UI::SkinElement* ok = license->FindElement(sunvex::str_t(u"ok button"));
    ASSERT_NE(ok, nullptr);
    d().Click(centre_of(d(), license->GetHwnd(), ok->rect));
  });
  d().InModal([&] {
    ASSERT_NE(about, nullptr);
    const Pexlor::UI::SkinElement* ok = about->FindElement(sunvex::str_t(u"ok button"));
    ASSERT_NE(ok, nullptr);
    d().Click(centre_of(d(), about->GetHwnd(), ok->rect));
  });
  auto* upper = dynamic_cast<Pexlor::UI::UpperPanelElement*>(d().map().FindElement(sunvex::str_t(u"UPPERPANEL")));
  ASSERT_NE(upper, nullptr);
  const Pexlor::UI::UpperPanelButton* button = upper->FindButton(sunvex::str_t(u"ABOUT_BUTTON"));
  ASSERT_NE(button, nullptr);
  d().Click(centre_of(d(), d().frame().main().map_window(), button->rect));
  EXPECT_TRUE(read);
  EXPECT_EQ(d().modal_steps_left(), 0u);
  EXPECT_EQ(d().sys().modal_depth(), 0);
}

// A click in Wake county away from its centre opens a callout there; its list button lists
// every hit at that point in the left panel; the callout is closed, and a double click on
// the county's row opens it again at the clicked point, not at the county's centre.
TEST_F(UserDrivePanelsTest, AListedHitOpensItsCalloutAtTheClickedPoint) {
  using Pexlor::UI::IdentifyCallout;
  ASSERT_TRUE(d().SearchAndOpen("Wake"));  // the view around the county
  const double clicked[2] = {-78.8, 35.65};  // in Wake, 0.1 degrees from its edges
  const double centre[2] = {-78.63, 35.79};  // the middle of the county's extent
  const DcPoint at = d().MapToScreen(clicked[0], clicked[1]);
  // The map point of the clicked pixel, and how far a pixel reaches on the map.
  const PointF device[2] = {PointF{0, 0}, PointF{1, 0}};
  double xy[4] = {};
  d().map().GetDisplayTransform()->DeviceToMap(2, xy, device);
  const double pixel = std::hypot(xy[2] - xy[0], xy[3] - xy[1]);
  ASSERT_GT(pixel, 0);
  d().Click(at);
  ASSERT_TRUE(d().Settle());
  const IdentifyCallout* c = d().Callout();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->caption(), sunvex::str_t(u"Wake"));
  ASSERT_NEAR(c->anchor().x, clicked[0], 2 * pixel);
  ASSERT_NEAR(c->anchor().y, clicked[1], 2 * pixel);
  const double from_centre = std::hypot(clicked[0] - centre[0], clicked[1] - centre[1]);
  ASSERT_GT(from_centre, 50 * pixel);  // the two places are far apart on the screen
  const Pexlor::UI::MapPoint anchor = c->anchor();
  // The list button: the hits at the point in the left panel's list.
  const platform::WindowId map_window = d().frame().main().map_window();
  d().Click(centre_of(d(), map_window, c->RecordAt(IdentifyCallout::kList).rect));
  ASSERT_TRUE(d().Settle());
  EXPECT_EQ(d().left().page(), 1);
  const Pexlor::App::SearchResults& results = d().left().results();
  size_t row = results.Count();
  for (size_t i = 0; i < results.Count(); ++i)
    if (results.At(i).label == sunvex::str_t(u"Wake")) row = i;
  ASSERT_LT(row, results.Count());
  EXPECT_TRUE(std::isfinite(results.At(row).x));
  Pexlor::UI::ResultTableHost* list = d().left().list_view();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->table()->row_count(), static_cast<int32_t>(results.Count()));
  // The callout is closed with its cross.
  c = d().Callout();
  ASSERT_NE(c, nullptr);
  d().Click(centre_of(d(), map_window, c->RecordAt(IdentifyCallout::kCross).rect));
  ASSERT_TRUE(d().Settle());
  ASSERT_EQ(d().map().CountCallouts(), 0);
  // A double click on the county's row of the list.
  ASSERT_TRUE(list->IsVisible());
  const std::vector<Pexlor::UI::ResultRowHit>& rows = list->table()->hit_rects();
  ASSERT_LT(row, rows.size());
  const RectF area = d().left().results_area();
  const RectF r = rows[row].rect;
  d().DoubleClick(d().sys().to_screen(
      d().left().window(), DcPoint{static_cast<int32_t>(area.x0) + 30, static_cast<int32_t>(area.y0 + (r.y0 + r.y1) / 2)}));
  ASSERT_TRUE(d().Settle());
  c = d().Callout();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->caption(), sunvex::str_t(u"Wake"));
  EXPECT_NEAR(c->anchor().x, anchor.x, 1e-9) << "the county's centre is " << centre[0] << ", " << centre[1];
  EXPECT_NEAR(c->anchor().y, anchor.y, 1e-9);
}

}  // namespace
