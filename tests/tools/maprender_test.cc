// test-label: map
// maprender end to end: the North Carolina counties made into a database by mkdb, a binary
// project written here (a fill colour per county name), appended to a program by mkmap,
// then drawn and identified by maprender as the viewer opens it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "draw/display_transform.h"
#include "geodata/db_workspace.h"
#include "geodata/query_filter.h"
#include "geodata/shape_geometry.h"
#include "map/group_layer.h"
#include "map/map_object.h"
#include "platform/text_convert.h"
#include "tests/support/feature_project.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using namespace Pexlor::GeoDatabase;
using sunvex::str_t;
using testsupport::shell_quoted;

// Counties are kept in the order the cursor returns them. A county's position in that list is the
// number its fill colour is derived from, so the order must not change between reading and
// checking.
struct County {
  int64_t id = 0;
  str_t name;
  double x = 0, y = 0;  // a point well inside
  double room = 0;      // its distance to the county's boundary
};

// The inside point of a 15 x 15 grid over the shape's box farthest from its boundary.
bool inner_point(const sunvex::shp_t& shape, const sunvex::bbox_t& box, County& c) {
  // On failure c keeps the point it came with, so a caller must not use x, y or room when this
  // returns false.
  bool found = false;
  for (int i = 1; i < 16; ++i) {
    for (int j = 1; j < 16; ++j) {
      // With i and j running from 1 to 15 over 16 steps, no candidate falls on the box's own edge:
      // a box from 0 to 32 gives 2, 4 and so on up to 30.
      const xy_t p{box.xmin + (box.xmax - box.xmin) * i / 16, box.ymin + (box.ymax - box.ymin) * j / 16};
      if (!point_in_polygon(p, shape)) continue;
      xy_t near{};
      const double room = nearest_point_on_polyline(shape, p, &near);
      // The first inside point is taken whatever its room. After that only a strictly larger
      // distance replaces it, so of equal points the earliest in the grid stays.
      if (!found || room > c.room) {
        c.x = p.x;
        c.y = p.y;
        c.room = room;
        found = true;
      }
    }
  }
  // False means that no grid point fell inside, which can happen for a shape too thin for the
  // grid.
  return found;
}

// Googletest builds a new fixture object for each test, so each test has its own dir_ and can
// reuse names such as doc and program.
class MaprenderTest : public testing::Test {
 protected:
  // Only the tool's path is quoted here. args goes into the shell command as written, so callers
  // must quote each path in it, with q() for files in the temporary directory.
  testsupport::tool_run_t run(const std::string& tool, const std::string& args) {
    return testsupport::run_tool(shell_quoted(tool) + " " + args, dir_.file("err.txt"));
  }
  std::string q(const std::string& name) { return shell_quoted(dir_.file(name)); }

  storage_test::temp_dir_t dir_;
};

TEST_F(MaprenderTest, DrawsEveryCountyInItsColourAndIdentifiesIt) {
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/nc.shp";
  // This first database holds only the data. It is read for ids, names and shapes, and the project
  // is built from it; doc.db is then made from the same shapefile with that project inside.
  ASSERT_EQ(run(MKDB_PATH, q("nc.db") + " " + shell_quoted(shp)).status, 0);
  DbWorkspace* ws = DbWorkspace::Open(str_t(dir_.wfile("nc.db").c_str()), nullptr, 0);
  ASSERT_NE(ws, nullptr);
  auto* fc = query_type<FeatureClass>(ws->OpenDataset(str_t(u"nc"), 2), geo_type_ids::kFeatureClass);
  ASSERT_NE(fc, nullptr);

  // Every county, its colour and a point well inside it.
  std::vector<County> counties;
  testsupport::FeatureStyle style;
  style.field = str_t(u"NAME");
  {
    QueryFilter filter;
    // The fields named here are the ones looked up by FieldIndex below; a further column has to be
    // added in both places.
    filter.SubFields = {fc->OIDFieldName(), str_t(u"NAME"), fc->ShapeFieldName()};
    CursorRef cursor(fc, fc->OpenCursor(&filter));
    ASSERT_TRUE(cursor && cursor->Reset());
    const int32_t id = cursor->FieldIndex(fc->OIDFieldName()), name = cursor->FieldIndex(str_t(u"NAME")),
                  shape = cursor->FieldIndex(fc->ShapeFieldName());
    while (cursor->MoveNext()) {
      County c;
      const qzd::qzd_variant_t* idv = cursor->ValueCell(id);
      // The id cell may hold a 32-bit or a 64-bit integer, and Get has to be called with the
      // matching type; the result is widened to 64 bits either way.
      c.id = idv->type() == qzd::variant_type::kInt32 ? idv->Get<int32_t>() : idv->Get<int64_t>();
      c.name = cursor->ValueCell(name)->Get<str_t>();
      sunvex::shp_t s = cursor->ValueCell(shape)->Get<sunvex::shp_t>();
      const sunvex::bbox_t box = s.extent();
      ASSERT_TRUE(inner_point(s, box, c)) << c.name.narrow();
      // size() is read before push_back, so the first county gets colour 0 and the hundredth
      // colour 99. With the two lines swapped, each colour would be one off from the index used in
      // the pixel check.
      style.values.emplace_back(c.name, testsupport::index_colour(static_cast<uint32_t>(counties.size())));
      counties.push_back(c);
    }
  }
  ASSERT_EQ(counties.size(), 100u);
  // fc was opened through ws, so the extent and the project bytes are taken before ws is closed;
  // nothing below touches fc again.
  const sunvex::bbox_t full = fc->Extent();
  const std::vector<uint8_t> project = testsupport::feature_project(ws, str_t(u"nc"), style, str_t(u"NAME"));
  ws->Close();
  ASSERT_FALSE(project.empty());
  storage_test::write_bytes(dir_.file("project.bin"), project);
  ASSERT_EQ(run(MKDB_PATH, q("doc.db") + " " + shell_quoted(shp) + " --project BinaryProject=" + q("project.bin")).status, 0);
  // Arbitrary bytes serve as the program here, since the test never runs it and only needs a file
  // for mkmap to work on.
  storage_test::write_bytes(dir_.file("program"), storage_test::random_bytes(1000, 7));
  ASSERT_EQ(run(MKMAP_PATH, q("doc") + " " + q("program") + " " + q("doc.db")).status, 0);

  const int w = 1200, h = 500;
  const auto drawn = run(MAPRENDER_PATH, q("doc") + " --size 1200x500 --out " + q("nc.png"));
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  // When the variable names a directory, the picture is also copied there to be looked at. A
  // failed copy lands in the ignored error code and does not affect the test.
  if (const char* keep = std::getenv("TRELMOSS_DRAW_PNG"); keep != nullptr && *keep != 0) {
    std::error_code ignored;
    std::filesystem::copy_file(dir_.file("nc.png"), std::string(keep) + "/maprender_nc.png",
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  const std::vector<uint8_t> png = storage_test::read_bytes(dir_.file("nc.png"));
  Bitmap picture;
  ASSERT_TRUE(decode_png(png.data(), png.size(), &picture));
  ASSERT_EQ(picture.width, w);
  ASSERT_EQ(picture.height, h);
  // Rows are rounded up to whole 32-bit words. At 32 bits a pixel there is no padding: 1200 pixels
  // give 1200 words, or 4800 bytes.
  const int32_t stride = ((picture.width * 32 + 31) >> 5) * 4;

  // The view maprender fits to the full extent.
  DisplayTransform view({0, 0, static_cast<float>(w), static_cast<float>(h)}, 11, 96, 1);
  view.FitExtent(full);
  int checked = 0;
  for (size_t i = 0; i < counties.size(); ++i) {
    const County& c = counties[i];
    // Only points at least 3 pixels inside (every county but the slivers of the coast).
    if (c.room < 3 * view.resolution) continue;
    const double xy[2] = {c.x, c.y};
    PointF d{};
    view.MapToDevice(xy, 1, &d);
    const int px = static_cast<int>(d.x), py = static_cast<int>(d.y);
    // This must stay fatal and come before the pixel is read, because px and py go straight into
    // the pointer arithmetic below.
    ASSERT_TRUE(px >= 0 && px < w && py >= 0 && py < h) << c.name.narrow();
    // Rows are stored bottom-up, so device row 0 is stored row 499. The bytes of a pixel run blue,
    // green, red, hence the reversed indices in the next line.
    const uint8_t* p = picture.pixels + stride * (h - 1 - py) + 4 * px;
    const Colour got = testsupport::rgb(p[2], p[1], p[0]);
    // The match is exact, without a tolerance: the sampled point is at least 3 pixels from the
    // boundary, away from the blended pixels of the edge.
    EXPECT_EQ(got, testsupport::index_colour(static_cast<uint32_t>(i))) << c.name.narrow() << " at " << px << "," << py;
    ++checked;
  }
  // Skipped counties do not fail by themselves, so this lower bound keeps the loop from passing
  // after checking almost nothing.
  EXPECT_GE(checked, 90);

  // The same picture in a window (SDL's offscreen driver: no display needed): the window's
  // last picture equals the drawn one, pixel for pixel.
  const auto shown = testsupport::run_tool("SDL_VIDEODRIVER=offscreen " + shell_quoted(MAPRENDER_PATH) + " " + q("doc") +
                                               " --size 1200x500 --window --quit-after 300 --out " + q("window.png"),
                                           dir_.file("err.txt"));
  ASSERT_EQ(shown.status, 0) << shown.err;
  const std::vector<uint8_t> window_png = storage_test::read_bytes(dir_.file("window.png"));
  Bitmap window_picture;
  ASSERT_TRUE(decode_png(window_png.data(), window_png.size(), &window_picture));
  ASSERT_EQ(window_picture.width, w);
  ASSERT_EQ(window_picture.height, h);
  ASSERT_EQ(window_picture.format, kBitmap24);  // the window's picture is opaque RGB
  // At 24 bits a pixel the rounding can add padding. Here 1200 pixels make exactly 900 words, or
  // 3600 bytes, but another width such as 1201 would be padded from 3603 to 3604.
  const int32_t window_stride = ((w * 24 + 31) >> 5) * 4;
  int differing = 0;
  // Both pictures come from decode_png, so equal y means the same row and no flip is needed. The
  // pixel steps differ, 4 bytes against 3, and the fourth byte of the drawn picture is left out of
  // the comparison.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* a = picture.pixels + stride * y + 4 * x;
      const uint8_t* b = window_picture.pixels + window_stride * y + 3 * x;
      differing += (a[0] != b[0] || a[1] != b[1] || a[2] != b[2]) ? 1 : 0;
    }
  EXPECT_EQ(differing, 0);

  // Identify at the inner points of every tenth county lists that county first.
  for (size_t i = 0; i < counties.size(); i += 10) {
    const County& c = counties[i];
    std::ostringstream at;
    // Seventeen significant digits bring a double back exactly. The stream's default of six would
    // turn -78.123456 into -78.1235 and could move the point out of a narrow county.
    at.precision(17);
    at << c.x << "," << c.y;
    const auto found = run(MAPRENDER_PATH, q("doc") + " --size 1200x500 --identify " + at.str());
    ASSERT_EQ(found.status, 0) << found.err;
    // If the output has no line break, find gives npos and substr returns all of it, so the
    // comparison still works on whatever was printed.
    const std::string first = found.out.substr(0, found.out.find('\n'));
    EXPECT_EQ(first, "nc\t" + std::to_string(c.id) + "\t" + std::string(c.name.narrow()) + "\t0") << found.out;
  }
}

// The README's example: the counties through the XML project in doc/examples, made into a
// document by mkdb and mkmap, drawn with their class colours and names, and identified.
TEST_F(MaprenderTest, ExampleProjectDraws) {
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/nc.shp";
  const std::string xml = std::string(TRELMOSS_SOURCE_DIR) + "/doc/examples/nc_counties.xml";
  ASSERT_EQ(run(MKDB_PATH, q("nc.db") + " " + shell_quoted(shp) + " --project Map=" + shell_quoted(xml)).status, 0);
  storage_test::write_bytes(dir_.file("program"), storage_test::random_bytes(4096, 5));
  ASSERT_EQ(run(MKMAP_PATH, q("doc") + " " + q("program") + " " + q("nc.db")).status, 0);
  const auto drawn = run(MAPRENDER_PATH, q("doc") + " --size 600x250 --out " + q("example.png"));
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const std::vector<uint8_t> png = storage_test::read_bytes(dir_.file("example.png"));
  Bitmap picture;
  ASSERT_TRUE(decode_png(png.data(), png.size(), &picture));
  // The pixel loop below uses 600 as a fixed row length, so the width has to be confirmed first.
  ASSERT_EQ(picture.width, 600);
  // Each of the three class colours fills some pixels; names draw dark text.
  const Colour classes[] = {testsupport::rgb(254, 232, 200), testsupport::rgb(253, 187, 132),
                            testsupport::rgb(227, 74, 51)};
  int found[3] = {0, 0, 0}, dark = 0;
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      // Rows of 32-bit pixels have no padding, so a plain index works. The rows are not flipped,
      // because counting colours does not depend on their order.
      const uint8_t* p = picture.pixels + 4 * (static_cast<size_t>(y) * 600 + static_cast<size_t>(x));
      const Colour c = testsupport::rgb(p[2], p[1], p[0]);
      // Only exact matches count, so blended pixels along outlines and text are left out of the
      // three totals.
      for (int k = 0; k < 3; ++k) found[k] += c == classes[k] ? 1 : 0;
      // All three channels must be below 60. The darkest class colour has a blue of 51 but a red
      // of 227, so the fills are never counted as text.
      dark += (p[0] < 60 && p[1] < 60 && p[2] < 60) ? 1 : 0;
    }
  for (int k = 0; k < 3; ++k) EXPECT_GT(found[k], 500) << "class " << k;
  EXPECT_GT(dark, 200);
  // Wake County (the state capital's county) by a point inside it.
  const auto found_wake = run(MAPRENDER_PATH, q("doc") + " --size 600x250 --identify -78.64,35.79");
  ASSERT_EQ(found_wake.status, 0) << found_wake.err;
  EXPECT_EQ(found_wake.out.substr(0, found_wake.out.find('\t')), "Counties") << found_wake.out;
  // The tabs on both sides make this match a whole field, not part of a longer name, and the row
  // may stand anywhere in the output.
  EXPECT_NE(found_wake.out.find("\tWake\t"), std::string::npos) << found_wake.out;
}

// Drawn through the tile grid on the render threads, with the labels in their own tile
// over the tiles, the picture is the one drawn at once: tiles join without seams (no pixel
// off by more than anti-aliasing) and the labels lie over the tiles.
TEST_F(MaprenderTest, ThreadedTilesComposeTheSamePicture) {
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/nc.shp";
  const std::string xml = std::string(TRELMOSS_SOURCE_DIR) + "/doc/examples/nc_counties.xml";
  ASSERT_EQ(run(MKDB_PATH, q("nc.db") + " " + shell_quoted(shp) + " --project Map=" + shell_quoted(xml)).status, 0);
  storage_test::write_bytes(dir_.file("program"), storage_test::random_bytes(4096, 5));
  ASSERT_EQ(run(MKMAP_PATH, q("doc") + " " + q("program") + " " + q("nc.db")).status, 0);
  const std::string size = " --size 1000x430";  // tiles of 333 x 143, the grid 4 x 4
  // The two runs differ only in --threads and the output name, so a difference between the
  // pictures comes from the way they were drawn.
  const auto plain = run(MAPRENDER_PATH, q("doc") + size + " --out " + q("plain.png"));
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto threaded = run(MAPRENDER_PATH, q("doc") + size + " --threads --out " + q("threads.png"));
  ASSERT_EQ(threaded.status, 0) << threaded.err;
  Bitmap a, b;
  const std::vector<uint8_t> png_a = storage_test::read_bytes(dir_.file("plain.png"));
  const std::vector<uint8_t> png_b = storage_test::read_bytes(dir_.file("threads.png"));
  ASSERT_TRUE(decode_png(png_a.data(), png_a.size(), &a));
  ASSERT_TRUE(decode_png(png_b.data(), png_b.size(), &b));
  ASSERT_EQ(b.width, 1000);
  ASSERT_EQ(b.height, 430);
  int off = 0, far_off = 0, dark = 0;
  for (size_t i = 0; i < 1000u * 430u; ++i) {
    int most = 0;
    // The largest difference over the three colour channels decides for the pixel; the fourth byte
    // is ignored.
    for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(a.pixels[4 * i + k] - b.pixels[4 * i + k]));
    off += most > 0 ? 1 : 0;
    // A pixel whose worst channel differs by 24 counts in off only, and one that differs by 25
    // counts in both totals.
    far_off += most > 24 ? 1 : 0;
    dark += b.pixels[4 * i] < 60 && b.pixels[4 * i + 1] < 60 && b.pixels[4 * i + 2] < 60 ? 1 : 0;
  }
  EXPECT_EQ(far_off, 0);
  // Small differences are allowed in fewer than 4300 of the 430000 pixels.
  EXPECT_LT(off, 1000 * 430 / 100);
  EXPECT_GT(dark, 500);  // the county names
  if (const char* keep = std::getenv("TRELMOSS_DRAW_PNG"); keep != nullptr && *keep != 0)
    std::filesystem::copy_file(dir_.file("threads.png"), std::string(keep) + "/maprender_threads.png",
                               std::filesystem::copy_options::overwrite_existing);
  // The size is valid as an argument, so the refusal is status 3 and not the status 2 of a
  // malformed command line.
  const auto tiny = run(MAPRENDER_PATH, q("doc") + " --size 2x2 --threads --out " + q("tiny.png"));
  EXPECT_EQ(tiny.status, 3);
  EXPECT_NE(tiny.err.find("too small for tiles"), std::string::npos) << tiny.err;
}

TEST_F(MaprenderTest, BadArgumentsAndDocumentsAreRefused) {
  EXPECT_EQ(run(MAPRENDER_PATH, "").status, 2);
  // Between them these break a rule each: both sizes present and above zero, something to produce,
  // four extent numbers with the minimum below the maximum, two identify coordinates, and
  // --quit-after only with --window and above zero. The file doc does not exist yet, so status 2
  // has to come from the arguments.
  for (const char* bad : {"--size 0x10 --out x.png", "--size 10 --out x.png", "--size 10x10", "--size 10x10 --extent 1,2,3 --out x.png",
                          "--size 10x10 --extent 3,0,1,1 --out x.png", "--size 10x10 --identify 1 ",
                          "--size 10x10 --out x.png --quit-after 5", "--size 10x10 --window --quit-after 0"})
    EXPECT_EQ(run(MAPRENDER_PATH, q("doc") + " " + bad).status, 2) << bad;
  // Now the arguments are good and the file exists but holds no map, which gives status 1.
  storage_test::write_bytes(dir_.file("doc"), storage_test::random_bytes(2000, 3));
  const auto none = run(MAPRENDER_PATH, q("doc") + " --size 10x10 --out " + q("x.png"));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("the file is not a map file"), std::string::npos) << none.err;
}

TEST_F(MaprenderTest, MapWithoutExtentNeedsOne) {
  MapObject map;
  // The group has no children, so the map has a layer but nothing to take an extent from. The
  // county table in the database does not help, as no layer shows it.
  map.GetLayers().Add(std::make_unique<GroupLayer>());
  MemoryArchive archive;
  map.Write(archive);
  storage_test::write_bytes(dir_.file("project.bin"), {archive.bytes().begin(), archive.bytes().end()});
  const std::string shp = std::string(TRELMOSS_DATA_DIR) + "/nc.shp";
  ASSERT_EQ(run(MKDB_PATH, q("doc.db") + " " + shell_quoted(shp) + " --project BinaryProject=" + q("project.bin")).status, 0);
  storage_test::write_bytes(dir_.file("program"), storage_test::random_bytes(600, 9));
  ASSERT_EQ(run(MKMAP_PATH, q("doc") + " " + q("program") + " " + q("doc.db")).status, 0);
  const auto refused = run(MAPRENDER_PATH, q("doc") + " --size 40x30 --out " + q("x.png"));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("give --extent"), std::string::npos) << refused.err;
  // The extent has the picture's proportions, 4 by 3 against 40 by 30, so one map unit covers 10
  // pixels and the view fits without a margin.
  const auto drawn = run(MAPRENDER_PATH, q("doc") + " --size 40x30 --extent 0,0,4,3 --out " + q("x.png"));
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const std::vector<uint8_t> png = storage_test::read_bytes(dir_.file("x.png"));
  Bitmap picture;
  ASSERT_TRUE(decode_png(png.data(), png.size(), &picture));
  ASSERT_EQ(picture.width, 40);
  EXPECT_EQ(picture.pixels[0], 255);  // the white background
}

}  // namespace
