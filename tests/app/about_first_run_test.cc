// test-label: cards app mapwindow threads
// The about window on the first run of a map whose program file has a logo: shown once at
// start-up with the rows of the document's "MetaInfo", and not on the next run.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/about_wnd.h"
#include "app/frame_wnd.h"
#include "app/viewer.h"
#include "core/archive.h"
#include "core/property_set.h"
#include "tests/app/app_fixture.h"
#include "tests/support/png_writer.h"

namespace {

using Pexlor::App::AboutWnd;
using sunvex::str_t;

std::vector<uint8_t> logo_png() {
  PngPicture p;
  p.width = 120;
  p.height = 40;
  p.rows.assign(40, std::vector<uint8_t>(120 * 3, 0x60));
  return write_png(p);
}

// The counties with a logo in the program file and the map's properties in the database's
// "MetaInfo" entry (written by the test: the tools have no option for it).
const std::string& logo_document() {
  static storage_test::temp_dir_t folder;  // removed when the program ends
  static storage_test::temp_dir_t* dir = &folder;
  static const std::string path = [] {
    PropertySet meta;
    meta.Set(u"Publisher", qzd::qzd_variant_t().set_string(str_t(u"Survey Office")));
    meta.Set(u"URL", qzd::qzd_variant_t().set_string(str_t(u"https://example.org/maps")));
    MemoryArchive archive;
    meta.Write(archive);
    std::ofstream(dir->file("meta.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.bytes().data()), static_cast<std::streamsize>(archive.bytes().size()));
    const std::vector<uint8_t> png = logo_png();
    std::ofstream(dir->file("logo.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // The map's project is the last entry of the project table, so "MetaInfo" goes first.
    using testsupport::shell_quoted;
    const testsupport::tool_run_t db = testsupport::run_tool(
        shell_quoted(MKDB_PATH) + " " + shell_quoted(dir->file("logo.db")) + " " +
            shell_quoted(std::string(TRELMOSS_DATA_DIR) + "/nc.shp") + " --project MetaInfo=" +
            shell_quoted(dir->file("meta.bin")) + " --project Map=" +
            shell_quoted(std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/nc_window.xml"),
        dir->file("mkdb.err"));
    if (db.status != 0) ADD_FAILURE() << db.err;
    storage_test::write_bytes(dir->file("program"), storage_test::random_bytes(4096, 11));
    const testsupport::tool_run_t doc = testsupport::run_tool(
        shell_quoted(MKMAP_PATH) + " " + shell_quoted(dir->file("logo.map")) + " " +
            shell_quoted(dir->file("program")) + " " + shell_quoted(dir->file("logo.db")) + " --property LOGO=" +
            shell_quoted(dir->file("logo.png")) + " --text MapGUID=" + app_test::kGuid,
        dir->file("mkmap.err"));
    if (doc.status != 0) ADD_FAILURE() << doc.err;
    const std::string p = dir->file("logo.map");
    return p;
  }();
  return path;
}

class FirstRunTest : public app_test::ViewerTest {};

TEST_F(FirstRunTest, TheAboutWindowComesOnceOnTheFirstRunOfAMapWithALogo) {
  options_.document = logo_document();
  auto& sys = harness_->system();
  int shown = 0;
  std::u16string page;
  options_.on_frame = [&](app_test::HostFrameWnd& frame) {
    frame_ = &frame;
    frame.main().on_about = [&](AboutWnd& about) {
      ++shown;
      sys.script([&] {
        page = about.page();
        sys.press_escape();
      });
    };
  };
  sys.script([&] { sys.advance(50); });
  sys.script([&] { sys.close(frame_->window()); });
  EXPECT_EQ(Pexlor::App::run_app(sys, options_), 0);
  EXPECT_EQ(shown, 1);
  // The rows come from the document's "MetaInfo".
  EXPECT_NE(page.find(u"        Survey Office\n"), std::u16string::npos);
  EXPECT_NE(page.find(u"<a href=\"https://example.org/maps\">"), std::u16string::npos);
  EXPECT_NE(page.find(u"<img src=\"logo\" />"), std::u16string::npos);

  // The run stored "FirstRun": the next run shows no about window.
  Pexlor::UI::reset_app_settings();
  sys.script([&] { sys.advance(50); });
  sys.script([&] { sys.close(frame_->window()); });
  EXPECT_EQ(Pexlor::App::run_app(sys, options_), 0);
  EXPECT_EQ(shown, 1);
}

}  // namespace
