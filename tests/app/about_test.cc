// test-label: cards app mapwindow threads
// The about window: its page text (golden HTML for the property sets), the values read from
// the map's properties, the window over a real map document (logo, rows, the page's
// background, links opened through the launcher, the licence link opening the licence
// window and returning), its picture; the licence window (resource by language, wheel and
// keys, its picture).
#include "app/about_wnd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/about_page.h"
#include "app/frame_wnd.h"
#include "app/license_wnd.h"
#include "app/viewer.h"
#include "core/datetime.h"
#include "core/property_set.h"
#include "core/archive.h"
#include "draw/surface_png.h"
#include "platform/open_url.h"
#include "tests/app/app_fixture.h"
#include "tests/support/golden_picture.h"
#include "tests/support/png_writer.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/dialog_host.h"
#include "ui/toolkit/languages.h"

namespace {

using Pexlor::App::AboutPageInput;
using Pexlor::App::AboutWnd;
using Pexlor::App::build_about_page;
using Pexlor::App::LicenseWnd;
using Pexlor::App::read_about_values;
using sunvex::str_t;

// Every character beyond ASCII becomes one '?', so a failed comparison prints as plain text. Two
// different such characters would compare equal, which does no harm here because the golden texts
// are pure ASCII.
std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Its colours must agree with `english_input`: the text colour #0747a8 is 0xFFA84707 there, and
// the border colour #a1c0d9 is 0xFFD9C0A1. The "_last" classes differ from the plain ones only in
// having no bottom border.
const char16_t kStyle[] =
    u"<style>.leftcolumn{font-weight:bold;color:#0747a8;padding-right:10px;padding-left:4px;border-bottom:1px solid "
    u"#a1c0d9;}.rightcolumn{color:#0747a8;padding-left:10px;padding-right:4px;border-bottom:1px solid "
    u"#a1c0d9;}.leftcolumn_last{font-weight:bold;color:#0747a8;padding-right:10px;padding-left:4px;}"
    u".rightcolumn_last{color:#0747a8;padding-left:10px;padding-right:4px;}</style>";

AboutPageInput english_input() {
  AboutPageInput in;
  in.labels = {u"Publisher: ", u"Company: ", u"URL: ", u"E-mail: ", u"Creation date: "};
  // The low byte is red and the top byte does not reach the page: 0xFFFDF9F5 comes out as #f5f9fd.
  // The second and third colours are equal, so the golden texts would not show the two being
  // swapped.
  in.colours = {0xFFFDF9F5u, 0xFFA84707u, 0xFFA84707u, 0xFFD9C0A1u};
  return in;
}

TEST(AboutPage, GoldenTexts) {
  // The head leaves the table open for the rows and the tail closes it, so a golden page is head,
  // rows, tail. The body colour in it is the first entry of `colours`.
  const std::u16string head = std::u16string(u"<html>\n") + kStyle +
                              u"<body style=\"margin:0; background-color:#f5f9fd\">  <table width=\"100%\" "
                              u"cellpadding=\"0\" cellspacing=\"0\" border=\"0\">\n";
  const std::u16string tail = u"  </table>\n</body>\n</html>\n";

  // Publisher only: the last row index stays 3, so its one row keeps the plain classes.
  AboutPageInput one = english_input();
  // Values stand in the order of the labels: publisher, company, web address, e-mail, date. An
  // empty one gives no row at all, not a row with an empty cell.
  one.values = {u"Survey Office", u"", u"", u"", u""};
  EXPECT_EQ(narrow(build_about_page(one)),
            narrow(head +
                   u"    <tr>\n"
                   u"      <td class=\"leftcolumn\" width=\"0%\">Publisher: </td>\n"
                   u"      <td class=\"rightcolumn\" width=\"100%\">\n"
                   u"        Survey Office\n"
                   u"      </td>\n"
                   u"    </tr>\n" +
                   tail));

  // All five with a logo: the date row is last and takes the "_last" classes.
  AboutPageInput all = english_input();
  all.logo = true;
  // The "&" must come out as "&amp;", the e-mail address gets "mailto:" in the link target but not
  // in the shown text, and the date is passed as finished text that the page builder does not
  // format.
  all.values = {u"Survey Office", u"Moss & Co", u"https://example.org/maps", u"maps@example.org", u"05.03.2010"};
  EXPECT_EQ(narrow(build_about_page(all)),
            narrow(head +
                   u"    <tr>\n"
                   u"      <td colspan=\"2\" style=\"text-align: center\">\n"
                   u"        <img src=\"logo\" />\n"
                   u"      </td>\n"
                   u"    </tr>\n"
                   u"    <tr>\n"
                   u"      <td class=\"leftcolumn\" width=\"0%\">Publisher: </td>\n"
                   u"      <td class=\"rightcolumn\" width=\"100%\">\n"
                   u"        Survey Office\n"
                   u"      </td>\n"
                   u"    </tr>\n"
                   u"    <tr>\n"
                   u"      <td class=\"leftcolumn\" width=\"0%\">Company: </td>\n"
                   u"      <td class=\"rightcolumn\" width=\"100%\">\n"
                   u"        Moss &amp; Co\n"
                   u"      </td>\n"
                   u"    </tr>\n"
                   u"    <tr>\n"
                   u"      <td class=\"leftcolumn\" width=\"0%\">URL: </td>\n"
                   u"      <td class=\"rightcolumn\" width=\"100%\">\n"
                   u"        <a href=\"https://example.org/maps\">https://example.org/maps</a>\n"
                   u"      </td>\n"
                   u"    </tr>\n"
                   u"    <tr>\n"
                   u"      <td class=\"leftcolumn\" width=\"0%\">E-mail: </td>\n"
                   u"      <td class=\"rightcolumn\" width=\"100%\">\n"
                   u"        <a href=\"mailto:maps@example.org\">maps@example.org</a>\n"
                   u"      </td>\n"
                   u"    </tr>\n"
                   u"    <tr>\n"
                   u"      <td class=\"leftcolumn_last\" width=\"0%\">Creation date: </td>\n"
                   u"      <td class=\"rightcolumn_last\" width=\"100%\">\n"
                   u"        05.03.2010\n"
                   u"      </td>\n"
                   u"    </tr>\n" +
                   tail));

  // A value of blanks only is left out; the e-mail row is then the last (index 3).
  AboutPageInput blanks = english_input();
  blanks.values = {u"", u" \t ", u"", u"a@b.c", u""};
  EXPECT_EQ(narrow(build_about_page(blanks)),
            narrow(head +
                   u"    <tr>\n"
                   u"      <td class=\"leftcolumn_last\" width=\"0%\">E-mail: </td>\n"
                   u"      <td class=\"rightcolumn_last\" width=\"100%\">\n"
                   u"        <a href=\"mailto:a@b.c\">a@b.c</a>\n"
                   u"      </td>\n"
                   u"    </tr>\n" +
                   tail));
}

TEST(AboutPage, MapTextCannotAddMarkup) {
  AboutPageInput in = english_input();
  // One value tries to open a tag in a cell, the other to end the href attribute with a quote.
  // With the quote written as "&quot;" the onclick part stays inside the attribute's value.
  in.values = {u"<script>x</script>", u"", u"http://x\" onclick=\"y", u"", u""};
  const std::u16string page = build_about_page(in);
  EXPECT_NE(page.find(u"        &lt;script&gt;x&lt;/script&gt;\n"), std::u16string::npos);
  EXPECT_NE(page.find(u"<a href=\"http://x&quot; onclick=&quot;y\">"), std::u16string::npos);
  // Searches the whole page, so a raw tag would be noticed in any row, not just in the publisher's
  // cell.
  EXPECT_EQ(page.find(u"<script>"), std::u16string::npos);
}

TEST(AboutPage, ValuesFromTheMapProperties) {
  using qzd::qzd_variant_t;
  // One set is changed step by step and read afresh after each change, so every expectation
  // depends on the values set before it. The results come in row order, with the date at index 4.
  PropertySet set;
  set.Set(u"Publisher", qzd_variant_t().set_string(str_t(u"Survey Office")));
  set.Set(u"Company", qzd_variant_t().set_int32(7));  // the wrong type counts as empty
  set.Set(u"URL", qzd_variant_t().set_string(str_t(u"https://x")));
  // The arguments are year, month, day, and the page's form is day.month.year with leading zeros:
  // (2010, 3, 5) reads as "05.03.2010".
  set.Set(u"CreationDate", qzd_variant_t::from_datetime(sunvex::datetime_t(2010, 3, 5)));
  auto v = read_about_values(&set);
  EXPECT_EQ(v[0], u"Survey Office");
  EXPECT_EQ(v[1], u"");
  EXPECT_EQ(v[2], u"https://x");
  EXPECT_EQ(v[3], u"");
  EXPECT_EQ(v[4], u"");  // no "AddCreationDate": no date
  // The date appears only with this flag set to a nonzero 16-bit integer. The steps below show
  // that 0 hides it, and so does a "1" stored as a string.
  set.Set(u"AddCreationDate", qzd_variant_t().set_int16(1));
  EXPECT_EQ(read_about_values(&set)[4], u"05.03.2010");
  set.Set(u"AddCreationDate", qzd_variant_t().set_int16(0));
  EXPECT_EQ(read_about_values(&set)[4], u"");
  set.Set(u"AddCreationDate", qzd_variant_t().set_string(str_t(u"1")));
  EXPECT_EQ(read_about_values(&set)[4], u"");
  // The flag is made valid again first, so the empty result that follows can only come from
  // "CreationDate" being a string instead of a date.
  set.Set(u"AddCreationDate", qzd_variant_t().set_int16(1));
  set.Set(u"CreationDate", qzd_variant_t().set_string(str_t(u"2010")));
  EXPECT_EQ(read_about_values(&set)[4], u"");
  // A null set is allowed and reads as if every property were missing.
  for (const auto& value : read_about_values(nullptr)) EXPECT_TRUE(value.empty());
}

TEST(AboutPage, ViewBackgroundIsHalfwayToWhite) {
  // Each colour byte becomes (c + 255) / 2, rounded down: FD is 253, giving 254 or FE; F9 gives FC
  // and F5 gives FA. In the same way 00 gives 7F.
  EXPECT_EQ(AboutWnd::ViewBackground(0x00FDF9F5u), 0x00FEFCFAu);
  EXPECT_EQ(AboutWnd::ViewBackground(0x00000000u), 0x007F7F7Fu);
  // The top byte is dropped, so FF there comes back as 00. The others are 10 to 87, 20 to 8F and
  // 30 to 97.
  EXPECT_EQ(AboutWnd::ViewBackground(0xFF102030u), 0x00878F97u);
}

std::vector<uint8_t> logo_png() {
  PngPicture p;
  p.width = 120;
  p.height = 40;
  for (int y = 0; y < 40; ++y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < 120; ++x) {
      // A white bar in rows 16 to 23 over a colour ramp makes a shifted, flipped or wrongly scaled
      // logo visible in the golden picture.
      const bool stripe = y >= 16 && y < 24;
      row.push_back(stripe ? 255 : 20);
      row.push_back(stripe ? 255 : 90);
      // The ramp runs from 120 to 239 over the 120 columns, so the cast to a byte loses nothing.
      row.push_back(stripe ? 255 : static_cast<uint8_t>(120 + x));
    }
    p.rows.push_back(row);
  }
  return write_png(p);
}

std::string golden(const std::string& name) { return std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/" + name; }

// Fixture with a real map open and rendered. Opened addresses are recorded in `launched` instead
// of being passed on, and the properties the tests write are emptied both before and after each
// test, so the tests do not depend on their order.
class AboutWindowTest : public mapwindow_test::MapWindowTest {
 protected:
  void SetUp() override {
    MapWindowTest::SetUp();
    ASSERT_TRUE(Open(mapwindow_test::nc_document()));
    ASSERT_TRUE(WaitRendered());
    // The launcher keeps `this`, so it must not outlive the fixture; `TearDown` takes it out
    // again. Answering true reports the address as opened.
    platform::set_url_launcher([this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      return true;
    });
    ClearProperties();
  }
  void TearDown() override {
    platform::set_url_launcher({});
    // Uses `wnd_`, so it has to run before the base class tears down.
    ClearProperties();
    MapWindowTest::TearDown();
  }
  // The document's workspace is shared by the tests of this program: what one test set is
  // emptied again (an empty value counts as missing).
  void ClearProperties() {
    // The logo belongs to the program file's properties and the other six to the document's.
    // Either set may be missing, and is then skipped.
    if (PropertySet* p = wnd_->GetProgramProperties()) p->Set(u"LOGO", qzd::qzd_variant_t());
    if (PropertyHolder* holder = wnd_->GetDocumentProperties())
      for (const char16_t* name : {u"Publisher", u"Company", u"URL", u"EMail", u"CreationDate", u"AddCreationDate"})
        holder->properties().Set(name, qzd::qzd_variant_t());
  }
  platform::HeadlessWindowSystem& sys() { return harness_->system(); }

  // Gives the document all five properties and the program file a logo.
  void FullProperties() {
    using qzd::qzd_variant_t;
    PropertyHolder* holder = wnd_->GetDocumentProperties();
    // A failed ASSERT leaves only this helper, not the test that called it; the test would go on
    // with the properties set so far.
    ASSERT_NE(holder, nullptr);
    PropertySet& set = holder->properties();
    set.Set(u"Publisher", qzd_variant_t().set_string(str_t(u"Survey Office")));
    set.Set(u"Company", qzd_variant_t().set_string(str_t(u"Moss & Co")));
    set.Set(u"URL", qzd_variant_t().set_string(str_t(u"https://example.org/maps")));
    set.Set(u"EMail", qzd_variant_t().set_string(str_t(u"maps@example.org")));
    set.Set(u"CreationDate", qzd_variant_t::from_datetime(sunvex::datetime_t(2010, 3, 5)));
    set.Set(u"AddCreationDate", qzd_variant_t().set_int16(1));
    const std::vector<uint8_t> png = logo_png();
    ASSERT_NE(wnd_->GetProgramProperties(), nullptr);
    // The logo is stored as the encoded PNG bytes, not as pixels. It must be in place before the
    // window's `LoadLogo` is called.
    wnd_->GetProgramProperties()->Set(u"LOGO", qzd_variant_t().set_blob(sunvex::blob_t(png.data(), png.size())));
  }

  platform::DcPoint At(platform::WindowId w, float x, float y) {
    // The mouse calls of the window system take screen coordinates, while element rectangles are
    // relative to the window's client area. The fraction is cut off before the conversion.
    return sys().to_screen(w, platform::DcPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)});
  }
  platform::DcPoint Centre(Pexlor::UI::SkinnedWnd& dlg, const char16_t* name) {
    const Pexlor::UI::SkinElement* e = dlg.FindElement(str_t(name));
    // EXPECT is used because an ASSERT cannot stand in a function that returns a value; a missing
    // element therefore fails the test and yields a default point.
    EXPECT_NE(e, nullptr);
    if (e == nullptr) return {};
    return At(dlg.GetHwnd(), (e->rect.x0 + e->rect.x1) / 2, (e->rect.y0 + e->rect.y1) / 2);
  }
  // The first point of the page (scanning rows, then columns) where the pointer is over a
  // link, in the dialog's client coordinates; (-1, -1) when there is none.
  PointF FindLink(AboutWnd& dlg, float from_y = 0) {
    const Pexlor::UI::SkinElement* e = dlg.FindElement(str_t(u"html panel"));
    // `from_y` can only move the start down, never above the panel. The scan takes every second
    // row and every fourth column, and leaves out the last 12 pixels of each row.
    for (float y = std::max(e->rect.y0, from_y) + 1; y < e->rect.y1; y += 2)
      for (float x = e->rect.x0 + 1; x < e->rect.x1 - 12; x += 4) {
        // Hovering is known only after a real pointer move, so the search moves the pointer, and
        // on success leaves it on the link it found.
        sys().move_mouse(At(dlg.GetHwnd(), x, y));
        if (dlg.panel().hovering()) return {x, y};
      }
    return {-1, -1};
  }

  // One entry for each launch, in order: the program's name followed by its arguments.
  std::vector<std::vector<std::string>> launched;
};

TEST_F(AboutWindowTest, ShowsThePageOpensLinksAndTheLicence) {
  FullProperties();
  AboutWnd dlg;
  // The window reaches the map only through its host, so the host is set before the logo is
  // loaded.
  dlg.SetHost(wnd_.get());
  dlg.LoadLogo();
  ASSERT_TRUE(dlg.has_logo());
  bool license_seen = false;
  dlg.on_license = [&](LicenseWnd& license) {
    // The licence window runs its own modal loop inside the about window's, hence the expected
    // depth of 2. Its steps are queued here and close it with the cross; without that the nested
    // loop would not end.
    sys().script([&] {
      license_seen = sys().modal_depth() == 2 && sys().is_window(license.GetHwnd());
      sys().click(Centre(license, u"cross button"));
    });
  };
  // The script is only queued here. It runs inside `DoModal` below, when the window exists and has
  // a handle, and its last click is what lets `DoModal` return.
  sys().script([&] {
    const platform::DcRect r = sys().window_rect(dlg.GetHwnd());
    EXPECT_EQ(r.right - r.left, AboutWnd::kWidth);
    EXPECT_EQ(r.bottom - r.top, AboutWnd::kHeight);
    // The page: the logo row and all five rows, the date last.
    EXPECT_NE(dlg.page().find(u"<img src=\"logo\" />"), std::u16string::npos);
    EXPECT_NE(dlg.page().find(u"        05.03.2010\n"), std::u16string::npos);
    EXPECT_NE(dlg.page().find(u"class=\"rightcolumn_last\""), std::u16string::npos);
    // The page's background: "DialogWindowBkg" F5F9FD halfway to white.
    EXPECT_EQ(dlg.panel().view().background(), 0x00FEFCFAu);
    // The logo was laid out at its height above the rows.
    EXPECT_GT(dlg.panel().view().document_height(), 40 + 5 * 14);
    // Outstanding painting has to be done before the picture is taken, or the golden comparison
    // would see an unfinished window.
    sys().pump();
    const platform::MemorySurface* shown = sys().screen_picture(dlg.GetHwnd());
    ASSERT_NE(shown, nullptr);
    const GoldenResult g = check_window_golden(*shown, golden("about_window_full.png"));
    EXPECT_TRUE(g.ok) << g.message;

    // The web address, then the e-mail address: each opens through the launcher.
    const PointF web = FindLink(dlg);
    ASSERT_GE(web.x, 0);
    sys().click(At(dlg.GetHwnd(), web.x, web.y));
    sys().move_mouse(At(dlg.GetHwnd(), web.x, web.y + 40));
    // Starting 20 pixels below the web link keeps the scan from stopping at that same link again.
    const PointF mail = FindLink(dlg, web.y + 20);
    ASSERT_GE(mail.x, 0);
    sys().click(At(dlg.GetHwnd(), mail.x, mail.y));
    // Compares the whole list, so an extra launch, a missing one or a changed order fails too.
    EXPECT_EQ(launched, (std::vector<std::vector<std::string>>{{"xdg-open", "https://example.org/maps"},
                                                               {"xdg-open", "mailto:maps@example.org"}}));
    // The licence link opens the licence window; closing it comes back here.
    sys().click(Centre(dlg, u"lic label"));
    // The click returns only after the licence window has closed, so its script has already run,
    // and the depth of 1 is the about window alone.
    EXPECT_TRUE(license_seen);
    EXPECT_EQ(sys().modal_depth(), 1);
    sys().click(Centre(dlg, u"ok button"));
  });
  EXPECT_EQ(dlg.DoModal(sys(), harness_->window()), 0);
  // Asked again outside the script: this also fails when an ASSERT ended the script early or the
  // script did not run.
  EXPECT_TRUE(license_seen);
}

TEST_F(AboutWindowTest, PublisherOnlyAndNoLogo) {
  PropertySet& set = wnd_->GetDocumentProperties()->properties();
  set.Set(u"Publisher", qzd::qzd_variant_t().set_string(str_t(u"Survey Office")));
  AboutWnd dlg;
  dlg.SetHost(wnd_.get());
  dlg.LoadLogo();
  // `SetUp` has emptied the "LOGO" property, and an empty value counts as no logo.
  EXPECT_FALSE(dlg.has_logo());
  sys().script([&] {
    EXPECT_EQ(dlg.page().find(u"<img"), std::u16string::npos);
    EXPECT_NE(dlg.page().find(u"class=\"leftcolumn\""), std::u16string::npos);
    // The closing quote matters: the style block names ".leftcolumn_last" on every page, so a
    // search for "_last" alone would always find something.
    EXPECT_EQ(dlg.page().find(u"_last\""), std::u16string::npos);
    sys().pump();
    const platform::MemorySurface* shown = sys().screen_picture(dlg.GetHwnd());
    ASSERT_NE(shown, nullptr);
    const GoldenResult g = check_window_golden(*shown, golden("about_window_publisher.png"));
    EXPECT_TRUE(g.ok) << g.message;
    // Dragging the page: a short page does not move, and the release ends the drag even
    // outside the page.
    const Pexlor::UI::SkinElement* e = dlg.FindElement(str_t(u"html panel"));
    sys().press(At(dlg.GetHwnd(), e->rect.x0 + 20, e->rect.y0 + 60));
    EXPECT_TRUE(dlg.panel().dragging());
    // The pointer leaves the panel by 30 pixels below its bottom edge before the release, so the
    // drag can end only if the panel still receives the mouse out there.
    sys().move_mouse(At(dlg.GetHwnd(), e->rect.x0 + 30, e->rect.y1 + 30));
    sys().release(At(dlg.GetHwnd(), e->rect.x0 + 30, e->rect.y1 + 30));
    EXPECT_FALSE(dlg.panel().dragging());
    // The view's last mouse record still says 1 after the release, although `dragging()` is
    // already false, so the two must not be taken for the same state.
    EXPECT_EQ(dlg.panel().view().last_mouse().buttons, 1u);
    sys().press_escape();
  });
  EXPECT_EQ(dlg.DoModal(sys(), harness_->window()), 0);
  EXPECT_TRUE(launched.empty());
}

TEST_F(AboutWindowTest, WithoutPropertiesThePageHasNoRows) {
  AboutWnd dlg;
  dlg.SetHost(wnd_.get());
  dlg.LoadLogo();
  sys().script([&] {
    // The table itself is still written; it just has no rows.
    EXPECT_EQ(dlg.page().find(u"<tr>"), std::u16string::npos);
    sys().pump();
    const platform::MemorySurface* shown = sys().screen_picture(dlg.GetHwnd());
    ASSERT_NE(shown, nullptr);
    const GoldenResult g = check_window_golden(*shown, golden("about_window_empty.png"));
    EXPECT_TRUE(g.ok) << g.message;
    sys().click(Centre(dlg, u"cross button"));
  });
  // The cross, Escape and the OK button all end the about window with 0, unlike the licence
  // window, whose result tells them apart.
  EXPECT_EQ(dlg.DoModal(sys(), harness_->window()), 0);
}

TEST_F(AboutWindowTest, LicenceByLanguageWheelAndKeys) {
  EXPECT_STREQ(LicenseWnd::ResourceName(0), "LICENSE");
  EXPECT_STREQ(LicenseWnd::ResourceName(1), "RU_LICENSE");
  // Only index 1 has a text of its own here; index 2 falls back to the English resource.
  EXPECT_STREQ(LicenseWnd::ResourceName(2), "LICENSE");
  auto& langs = Pexlor::UI::languages();
  ASSERT_GE(langs.infos.size(), 2u);
  // The current language is shared by the whole program. It is put back before the next licence
  // window is made, since that one must show the English text of the golden picture.
  const uint32_t saved = langs.current;
  langs.current = 1;
  {
    // The text is chosen while the window is constructed, so the language has to be set before
    // this line.
    LicenseWnd russian;
    EXPECT_NE(russian.text().find(u"лицензионное соглашение"), std::u16string::npos);
  }
  langs.current = saved;

  LicenseWnd shown_license;
  ASSERT_NE(shown_license.text().find(u"License Agreement"), std::u16string::npos);
  sys().script([&] {
    const platform::DcRect r = sys().window_rect(shown_license.GetHwnd());
    EXPECT_EQ(r.right - r.left, LicenseWnd::kWidth);
    EXPECT_EQ(r.bottom - r.top, LicenseWnd::kHeight);
    sys().pump();
    const platform::MemorySurface* shown = sys().screen_picture(shown_license.GetHwnd());
    ASSERT_NE(shown, nullptr);
    const GoldenResult g = check_window_golden(*shown, golden("license_window.png"));
    EXPECT_TRUE(g.ok) << g.message;
    sys().press_escape();
  });
  EXPECT_EQ(shown_license.DoModal(sys(), harness_->window()), LicenseWnd::kIdCancel);

  // A long text for the keys and the wheel.
  std::u16string long_text = u"<body>";
  // Enough paragraphs for the text to be more than two panels high, which the script checks before
  // it scrolls.
  for (int i = 0; i < 200; ++i) long_text += u"<p>Paragraph of the agreement.</p>";
  LicenseWnd dlg(long_text);
  int32_t page = 0;
  sys().script([&] {
    const HtmlPanel& p = dlg.panel();
    ASSERT_GT(p.view().document_height(), 2 * p.view().height());
    // A page step is the view's height less 20 pixels, and an arrow key moves by 20. For a view
    // 300 high the positions are 280 after Page Down, 300 after Down, 280 after Up, 400 after one
    // wheel step, then 280 and 0.
    page = p.view().height() - 20;
    // The wheel is sent to a point on the screen, so it needs one over the panel; the key presses
    // need none.
    const platform::DcPoint inside = Centre(dlg, u"html panel");
    sys().press_key(platform::kVkPageDown);
    EXPECT_EQ(p.view().scroll_y(), page);
    sys().press_key(platform::kVkDown);
    EXPECT_EQ(p.view().scroll_y(), page + 20);
    sys().press_key(platform::kVkUp);
    EXPECT_EQ(p.view().scroll_y(), page);
    sys().wheel(inside, -1);
    EXPECT_EQ(p.view().scroll_y(), page + 120);
    sys().wheel(inside, 1);
    EXPECT_EQ(p.view().scroll_y(), page);
    sys().press_key(platform::kVkPageUp);
    // Page Up undoes the one Page Down exactly. The drag below relies on starting at 0, since it
    // expects a final position of 30.
    EXPECT_EQ(p.view().scroll_y(), 0);
    // Dragging up by 30 pixels moves the text 30 pixels further.
    const Pexlor::UI::SkinElement* e = dlg.FindElement(str_t(u"html panel"));
    sys().press(At(dlg.GetHwnd(), e->rect.x0 + 100, e->rect.y0 + 100));
    sys().move_mouse(At(dlg.GetHwnd(), e->rect.x0 + 100, e->rect.y0 + 70));
    sys().release(At(dlg.GetHwnd(), e->rect.x0 + 100, e->rect.y0 + 70));
    EXPECT_EQ(p.view().scroll_y(), 30);
    sys().press_escape();
  });
  EXPECT_EQ(dlg.DoModal(sys(), harness_->window()), LicenseWnd::kIdCancel);
  // A finished window is not shown again; each way of closing gets a new one. OK gives `kIdOk`,
  // the cross and Escape give `kIdCancel`.
  LicenseWnd again;
  sys().script([&] { sys().click(Centre(again, u"ok button")); });
  EXPECT_EQ(again.DoModal(sys(), harness_->window()), LicenseWnd::kIdOk);
  LicenseWnd crossed;
  sys().script([&] { sys().click(Centre(crossed, u"cross button")); });
  EXPECT_EQ(crossed.DoModal(sys(), harness_->window()), LicenseWnd::kIdCancel);
}

// The program's side of the dialog interface, faked: counts the about windows asked for.
class CountingDialogs final : public Pexlor::UI::DialogHost {
 public:
  int32_t RunGotoXY(Pexlor::UI::MapHost&, Pexlor::UI::GotoXYOutcome&) override { return 1; }
  int32_t RunAbout(Pexlor::UI::MapHost& host) override {
    // Only counts the call and notes who asked. No window opens, so the caller goes on at once.
    ++runs;
    seen = &host;
    return 0;
  }
  int runs = 0;
  Pexlor::UI::MapHost* seen = nullptr;
};

// The agreement can be read to its end: after End the panel shows its last lines (section
// 8 of the English text), drawn, at the bottom of the document.
TEST_F(AboutWindowTest, TheLicencesLastSectionIsReadableAfterEnd) {
  LicenseWnd license;
  ASSERT_NE(license.text().find(u"8. Applicable law."), std::u16string::npos);
  sys().script([&] {
    const HtmlPanel& p = license.panel();
    // The text must be clearly taller than the view, or End would have nothing to move and the
    // test would prove nothing.
    ASSERT_GT(p.view().document_height(), p.view().height() + 100);
    sys().press_key(platform::kVkEnd);
    // The lowest position is the document's height less the view's: a text 1000 high in a view 300
    // high ends at 700.
    EXPECT_EQ(p.view().scroll_y(), p.view().document_height() - p.view().height());
    sys().pump();
    const platform::MemorySurface* shown = sys().screen_picture(license.GetHwnd());
    ASSERT_NE(shown, nullptr);
    // Saves the picture for a person to look at when the variable is set; no check depends on it.
    if (std::getenv("KEEP_PICTURES") != nullptr)
      write_surface_png(*shown, (std::getenv("TMPDIR") != nullptr ? std::string(std::getenv("TMPDIR")) : "/tmp") +
                                    "/license_window_end.png");
    // The panel on the screen is a panel loaded and shown at that position, text and all.
    HtmlPanel fresh;
    // The second panel gets the same scroll bar look and size as the first, so that both lay out
    // the text alike and can be compared pixel by pixel.
    fresh.SetScrollBarLook(p.view().scrollbar_look());
    fresh.Resize(p.view().width(), p.view().height());
    fresh.LoadText(license.text());
    // A negative step moves further down the text, as dragging it upwards does. A whole document
    // height is more than can be scrolled, so the panel stops at its end, which the next line
    // confirms.
    fresh.ScrollBy(0, -p.view().document_height());
    ASSERT_EQ(fresh.view().scroll_y(), p.view().scroll_y());
    const Pexlor::UI::SkinElement* e = license.FindElement(str_t(u"html panel"));
    const auto x0 = static_cast<int32_t>(e->rect.x0), y0 = static_cast<int32_t>(e->rect.y0);
    const platform::MemorySurface& f = *fresh.view().bitmap();
    int text = 0, differ = 0;
    for (int32_t y = 0; y < p.view().height(); ++y) {
      // Pixels take 4 bytes. The window's picture is read from the panel's corner (x0, y0), the
      // fresh bitmap from its own corner.
      const uint8_t* on_screen = shown->display_row(y0 + y) + 4 * x0;
      const uint8_t* loaded = f.display_row(y);
      for (int32_t x = 0; x < p.view().width(); ++x) {
        // Counts a pixel as text when its first three bytes are all below 100, that is, when it is
        // dark.
        text += on_screen[4 * x] < 100 && on_screen[4 * x + 1] < 100 && on_screen[4 * x + 2] < 100;
        // Compares three of the four bytes; the last one may differ between the two pictures.
        differ += std::memcmp(on_screen + 4 * x, loaded + 4 * x, 3) != 0;
      }
    }
    // Without this count two blank panels would match each other and the test would pass with no
    // text drawn.
    EXPECT_GT(text, 3000);
    EXPECT_EQ(differ, 0);
    // Home goes back to the start.
    sys().press_key(platform::kVkHome);
    EXPECT_EQ(p.view().scroll_y(), 0);
    sys().press_escape();
  });
  EXPECT_EQ(license.DoModal(sys(), harness_->window()), LicenseWnd::kIdCancel);
}

TEST_F(AboutWindowTest, TheAboutButtonAsksTheProgram) {
  CountingDialogs dialogs;
  wnd_->SetDialogHost(&dialogs);
  // Calls the click handler directly with the button's name and no element, so the test needs
  // neither a pointer position nor a visible button.
  wnd_->OnElementClick(nullptr, str_t(u"ABOUT_BUTTON"));
  EXPECT_EQ(dialogs.runs, 1);
  EXPECT_EQ(dialogs.seen, static_cast<Pexlor::UI::MapHost*>(wnd_.get()));
  // `dialogs` is a local while the map window belongs to the fixture, so the window must let go of
  // the pointer before the test ends.
  wnd_->SetDialogHost(nullptr);
}

}  // namespace
