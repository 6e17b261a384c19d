// test-label: map
// Imagery end to end: earth.jpg cut by mkdb into a pyramid of two tiers over the whole
// world, an XML project with one raster layer over them, appended to a program by mkmap,
// then drawn by maprender at a small scale (the halved tier) and a large one (the full
// tier): every pixel must match the source image at the same place (right way up, not
// mirrored, the colours in their order) within the resampling's loss. The stored tiles,
// read back through the geodata layer, hold the image's own pixels, at their edges as
// everywhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "geodata/db_workspace.h"
#include "tests/support/lossless_tile_encoder.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using testsupport::shell_quoted;

constexpr char kProject[] =
    "<Tavrun><Map Name='Earth' MapUnits='11'><Layers>"
    "<RasterLayer Name='Earth'><RasterDataset Name='earth'/>"
    "<Pyramid><PyramidTier><RasterDataset Name='earth_1'/></PyramidTier></Pyramid>"
    "<RasterRGBRenderer/></RasterLayer>"
    "</Layers></Map></Tavrun>";

class MaprenderRasterTest : public testing::Test {
 protected:
  testsupport::tool_run_t run(const std::string& tool, const std::string& args) {
    return testsupport::run_tool(shell_quoted(tool) + " " + args, dir_.file("err.txt"));
  }
  std::string q(const std::string& name) { return shell_quoted(dir_.file(name)); }

  // Draws the extent into a w x h picture; copies it to $TRELMOSS_DRAW_PNG when set.
  Bitmap Draw(const std::string& extent, int w, int h, const std::string& name) {
    Bitmap picture;
    const auto drawn = run(MAPRENDER_PATH, q("doc") + " --size " + std::to_string(w) + "x" + std::to_string(h) +
                                               " --extent " + extent + " --out " + q(name));
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    if (const char* keep = std::getenv("TRELMOSS_DRAW_PNG"); keep != nullptr && *keep != 0) {
      std::error_code ignored;
      std::filesystem::copy_file(dir_.file(name), std::string(keep) + "/" + name,
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    }
    const std::vector<uint8_t> png = storage_test::read_bytes(dir_.file(name));
    EXPECT_TRUE(decode_png(png.data(), png.size(), &picture));
    return picture;
  }

  storage_test::temp_dir_t dir_;
};

// The mean absolute difference per sample between the picture (device pixels over the map
// box x0..x1, y0..y1) and the source image over the whole world, sampled on a grid of
// device pixels away from the picture's edges.
double mean_difference(const Bitmap& picture, const raster_test::rgb_image_t& earth, double x0, double y0, double x1,
                       double y1) {
  const int32_t stride = ((picture.width * 32 + 31) >> 5) * 4;
  double sum = 0;
  int n = 0;
  for (int py = 2; py < picture.height - 2; py += 3) {
    for (int px = 2; px < picture.width - 2; px += 3) {
      const double mx = x0 + (px + 0.5) * (x1 - x0) / picture.width;
      const double my = y1 - (py + 0.5) * (y1 - y0) / picture.height;
      const int sx = static_cast<int>((mx + 180) / 360 * earth.width);
      const int sy = static_cast<int>((90 - my) / 180 * earth.height);
      const uint8_t* s = &earth.pixels[(static_cast<size_t>(sy) * static_cast<size_t>(earth.width) +
                                         static_cast<size_t>(sx)) * 3];
      const uint8_t* p = picture.pixels + stride * (picture.height - 1 - py) + 4 * px;  // bottom-up, BGRA
      sum += std::abs(p[2] - s[0]) + std::abs(p[1] - s[1]) + std::abs(p[0] - s[2]);
      n += 3;
    }
  }
  return n == 0 ? 1e9 : sum / n;
}

TEST_F(MaprenderRasterTest, DrawsTheImageryFromTheTierThatSuitsTheScale) {
  const std::string jpg = std::string(TRELMOSS_DATA_DIR) + "/earth.jpg";
  const raster_test::rgb_image_t earth = raster_test::load_jpeg(jpg);
  ASSERT_EQ(earth.width, 2048);
  ASSERT_EQ(earth.height, 1024);
  storage_test::write_bytes(dir_.file("earth.xml"), {kProject, kProject + sizeof kProject - 1});
  const auto made = run(MKDB_PATH, q("earth.db") + " --raster earth=" + shell_quoted(jpg) +
                                       " --extent -180,-90,180,90 --tiers 2 --project Project=" + q("earth.xml"));
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.err, "earth\t32 rows\t2 columns\nearth_1\t8 rows\t2 columns\n");
  storage_test::write_bytes(dir_.file("program"), storage_test::random_bytes(700, 5));
  ASSERT_EQ(run(MKMAP_PATH, q("doc") + " " + q("program") + " " + q("earth.db")).status, 0);

  // The whole world at 0.7 degrees a pixel: the halved tier (0.35).
  const Bitmap world = Draw("-180,-90,180,90", 512, 256, "maprender_earth_world.png");
  ASSERT_EQ(world.width, 512);
  EXPECT_LT(mean_difference(world, earth, -180, -90, 180, 90), 12.0);
  // Western Europe at 0.125 degrees a pixel: no tier is finer, the first (0.176) is used.
  const Bitmap europe = Draw("-10,35,30,60", 320, 200, "maprender_earth_europe.png");
  ASSERT_EQ(europe.width, 320);
  EXPECT_LT(mean_difference(europe, earth, -10, 35, 30, 60), 8.0);
  // The same view upside down or mirrored would differ by far more.
  EXPECT_GT(mean_difference(europe, earth, -10, 60, 30, 35), 20.0);
}

// Every tile of both tiers, decoded as the map reads it and put where its footprint says,
// gives back the image exactly (the halved tier: each pixel the rounded mean of a 2 x 2
// block): no pixel is lost, shifted or changed along the tiles' edges.
TEST_F(MaprenderRasterTest, TilesHoldTheImagesPixelsExactly) {
  const std::string jpg = std::string(TRELMOSS_DATA_DIR) + "/earth.jpg";
  const raster_test::rgb_image_t earth = raster_test::load_jpeg(jpg);
  ASSERT_EQ(earth.width, 2048);
  ASSERT_EQ(earth.height, 1024);
  raster_test::rgb_image_t halved;
  halved.width = earth.width / 2;
  halved.height = earth.height / 2;
  halved.pixels.resize(static_cast<size_t>(halved.width) * halved.height * 3);
  for (int y = 0; y < halved.height; ++y) {
    for (int x = 0; x < halved.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sum = 2;
        for (int k = 0; k < 4; ++k)
          sum += earth.pixels[(static_cast<size_t>(2 * y + k / 2) * earth.width + 2 * x + k % 2) * 3 + c];
        halved.pixels[(static_cast<size_t>(y) * halved.width + x) * 3 + c] = static_cast<uint8_t>(sum / 4);
      }
    }
  }
  const auto made = run(MKDB_PATH, q("tiles.db") + " --raster earth=" + shell_quoted(jpg) +
                                       " --extent -180,-90,180,90 --tiers 2");
  ASSERT_EQ(made.status, 0) << made.err;
  using Pexlor::GeoDatabase::DbWorkspace;
  using Pexlor::GeoDatabase::RasterDataset;
  DbWorkspace* ws = DbWorkspace::Open(sunvex::str_t(dir_.wfile("tiles.db").c_str()), nullptr, 0);
  ASSERT_NE(ws, nullptr);
  const std::pair<const char16_t*, const raster_test::rgb_image_t*> tiers[] = {{u"earth", &earth},
                                                                               {u"earth_1", &halved}};
  for (const auto& [name, image] : tiers) {
    SCOPED_TRACE(sunvex::str_t(name).narrow());
    auto* tier = static_cast<RasterDataset*>(ws->OpenDataset(sunvex::str_t(name), 8));
    ASSERT_NE(tier, nullptr);
    Pexlor::GeoDatabase::RasterRequest request;
    request.Extent = sunvex::finite_bbox(-180, -90, 180, 90);
    std::unique_ptr<Pexlor::GeoDatabase::RasterTileCursor> cursor(tier->OpenTileCursor(request));
    ASSERT_TRUE(cursor != nullptr && cursor->Reset());
    const int w = image->width, h = image->height;
    std::vector<int> seen(static_cast<size_t>(w) * h, 0);
    size_t wrong = 0;
    while (cursor->MoveNext()) {
      const qzd::raster_record_t* raster = cursor->Raster();
      const sunvex::bbox_t* extent = cursor->TileExtent();
      ASSERT_TRUE(raster != nullptr && extent != nullptr);
      const int tw = raster->width(), th = raster->height();
      ASSERT_EQ(raster->samples.size(), static_cast<size_t>(tw) * th * 3);
      const int left = static_cast<int>(std::lround((extent->xmin + 180) / 360 * w));
      const int top = static_cast<int>(std::lround((90 - extent->ymax) / 180 * h));
      for (int y = 0; y < th && top + y < h; ++y) {
        for (int x = 0; x < tw && left + x < w; ++x) {
          const uint8_t* stored = raster->samples.data() + (static_cast<size_t>(y) * tw + x) * 3;  // blue, green, red
          const size_t at = static_cast<size_t>(top + y) * w + left + x;
          const uint8_t* source = &image->pixels[at * 3];
          ++seen[at];
          if (stored[0] != source[2] || stored[1] != source[1] || stored[2] != source[0]) ++wrong;
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<ptrdiff_t>(seen.size()));
  }
  ws->Close();
}

TEST_F(MaprenderRasterTest, MkdbRefusesBadRasterArguments) {
  const std::string jpg = std::string(TRELMOSS_DATA_DIR) + "/earth.jpg";
  for (const std::string& bad : std::vector<std::string>{"--raster earth=" + jpg, "--raster earth=" + jpg + " --extent 1,1,0,2",
                                "--raster earth=" + jpg + " --extent 0,0,1,1 --tiers 0",
                                "--raster earth=" + jpg + " --extent 0,0,1,1 --tiers 17", std::string("--raster =x.jpg --extent 0,0,1,1")})
    EXPECT_EQ(run(MKDB_PATH, q("x.db") + " " + bad).status, 2) << bad;
  storage_test::write_bytes(dir_.file("not.jpg"), storage_test::random_bytes(300, 1));
  const auto refused = run(MKDB_PATH, q("x.db") + " --raster x=" + q("not.jpg") + " --extent 0,0,1,1");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("cannot decode"), std::string::npos) << refused.err;
}

}  // namespace
