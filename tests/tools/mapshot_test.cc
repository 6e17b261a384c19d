// test-label: mapwindow threads
// mapshot run for real: the window's picture over the North Carolina test document, after
// an input script; a file without a document and a bad script are refused with their
// statuses.
#include <gtest/gtest.h>

#include <string>

#include "core/bitmap.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"
#include "tests/ui/mapwindow/map_window_fixture.h"

namespace {

using testsupport::shell_quoted;

class MapshotTest : public testing::Test {
 protected:
  testsupport::tool_run_t run(const std::string& args) {
    return testsupport::run_tool(shell_quoted(MAPSHOT_PATH) + " " + args, dir_.file("err.txt"));
  }
  storage_test::temp_dir_t dir_;
};

TEST_F(MapshotTest, WritesTheWindowsPictureAfterTheScript) {
  const std::string& doc = mapwindow_test::nc_document();
  storage_test::write_bytes(dir_.file("events.txt"), storage_test::bytes_t{'p', 'r', 'e', 's', 's', ' ', '5', '0', ' ', '5', '0',
                                                                          '\n', 'r', 'e', 'l', 'e', 'a', 's', 'e', ' ',
                                                                          '9', '0', ' ', '7', '0', '\n'});
  const auto r = run(shell_quoted(doc) + " --size 200x150 --out " + shell_quoted(dir_.file("shot.png")) +
                     " --events " + shell_quoted(dir_.file("events.txt")));
  ASSERT_EQ(r.status, 0) << r.err;
  const storage_test::bytes_t png = storage_test::read_bytes(dir_.file("shot.png"));
  Bitmap picture;
  ASSERT_TRUE(decode_png(png.data(), png.size(), &picture));
  EXPECT_EQ(picture.width, 200);
  EXPECT_EQ(picture.height, 150);
}

TEST_F(MapshotTest, RefusesAFileWithoutADocumentAndABadScript) {
  const std::string program = mapwindow_test::nc_folder() + "/program";
  auto r = run(shell_quoted(program) + " --size 64x64 --out " + shell_quoted(dir_.file("x.png")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("holds no map document"), std::string::npos) << r.err;
  storage_test::write_bytes(dir_.file("bad.txt"), storage_test::bytes_t{'j', 'u', 'm', 'p', '\n'});
  r = run(shell_quoted(mapwindow_test::nc_document()) + " --size 64x64 --out " + shell_quoted(dir_.file("x.png")) +
          " --events " + shell_quoted(dir_.file("bad.txt")));
  // A malformed script is a file that cannot be used (status 1), not a wrong argument.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("mapshot: " + dir_.file("bad.txt") + ": line 1: unknown event jump", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("line 1: unknown event jump"), std::string::npos) << r.err;
  EXPECT_EQ(run("--size 64x64").status, 2);
}

}  // namespace
