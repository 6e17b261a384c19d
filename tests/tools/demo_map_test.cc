// test-label: map
// The demo map end to end: scripts/make-demo builds the database from the fetched data with
// mkdb, appends it to maprender with mkmap and draws the whole map; maprender then draws
// North Carolina closer. Each layer must show at its known places in its own colours
// (imagery matching earth.jpg, country borders and names, city dots, county classes,
// borders and names), each only within its scale range, and a missing tool or data file
// must end the script with the tool's message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "tests/support/lossless_tile_encoder.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using testsupport::shell_quoted;

struct rgb_t {
  int r, g, b;
};

// A drawn picture with the map box it shows (the view's extent has the picture's aspect,
// so map and device axes scale alike).
struct view_t {
  Bitmap picture;
  double x0, y0, x1, y1;

  int px(double x) const { return static_cast<int>((x - x0) / (x1 - x0) * picture.width); }
  int py(double y) const { return static_cast<int>((y1 - y) / (y1 - y0) * picture.height); }
  rgb_t at(int x, int y) const {
    const int32_t stride = ((picture.width * 32 + 31) >> 5) * 4;
    const uint8_t* p = picture.pixels + stride * (picture.height - 1 - y) + 4 * x;  // bottom-up, BGRA
    return {p[2], p[1], p[0]};
  }
  // Pixels within `tolerance` (each channel) of `c` in the map box, clipped to the picture.
  int count(rgb_t c, int tolerance, double bx0, double by0, double bx1, double by1) const {
    int n = 0;
    for (int y = std::max(0, py(by1)); y <= std::min(picture.height - 1, py(by0)); ++y)
      for (int x = std::max(0, px(bx0)); x <= std::min(picture.width - 1, px(bx1)); ++x) {
        const rgb_t p = at(x, y);
        if (std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance)
          ++n;
      }
    return n;
  }
  // Pixels of colour `c` (within 6) in the square of `half` pixels either side of the
  // map point.
  int around(rgb_t c, double x, double y, int half = 3) const {
    const double step = (x1 - x0) / picture.width;
    return count(c, 6, x - half * step, y - half * step, x + half * step, y + half * step);
  }
  // The mean absolute difference per sample from the whole-world image over the map box.
  double difference(const raster_test::rgb_image_t& earth, double bx0, double by0, double bx1, double by1) const {
    double sum = 0;
    int n = 0;
    for (int y = py(by1); y <= py(by0); ++y)
      for (int x = px(bx0); x <= px(bx1); ++x) {
        const double mx = x0 + (x + 0.5) * (x1 - x0) / picture.width;
        const double my = y1 - (y + 0.5) * (y1 - y0) / picture.height;
        const int sx = static_cast<int>((mx + 180) / 360 * earth.width);
        const int sy = static_cast<int>((90 - my) / 180 * earth.height);
        const uint8_t* s = &earth.pixels[(static_cast<size_t>(sy) * static_cast<size_t>(earth.width) +
                                           static_cast<size_t>(sx)) * 3];
        const rgb_t p = at(x, y);
        sum += std::abs(p.r - s[0]) + std::abs(p.g - s[1]) + std::abs(p.b - s[2]);
        n += 3;
      }
    return n == 0 ? 1e9 : sum / n;
  }
};

// The project's colours.
constexpr rgb_t kBackground{18, 28, 52};
constexpr rgb_t kCountryBorder{255, 236, 190};
constexpr rgb_t kCountryText{70, 40, 10};
constexpr rgb_t kCountryHalo{255, 246, 225};
constexpr rgb_t kCityDot{210, 30, 30};
constexpr rgb_t kCityText{20, 20, 20};
constexpr rgb_t kCityHalo{255, 255, 255};
constexpr rgb_t kCountyClass[4] = {{255, 237, 160}, {254, 196, 79}, {240, 130, 40}, {190, 60, 20}};
constexpr rgb_t kCountyBorder{110, 70, 40};
constexpr rgb_t kCountyText{40, 25, 15};

class DemoMapTest : public testing::Test {
 protected:
  testsupport::tool_run_t run(const std::string& command) {
    return testsupport::run_tool(command, dir_.file("err.txt"));
  }
  std::string q(const std::string& name) { return shell_quoted(dir_.file(name)); }
  static std::string script() { return shell_quoted(std::string(TRELMOSS_SOURCE_DIR) + "/scripts/make-demo"); }
  static std::string tools() { return std::filesystem::path(MAPRENDER_PATH).parent_path().string(); }

  // Reads a PNG of the test folder as a view of the map box; copies it to
  // $TRELMOSS_DRAW_PNG when set.
  view_t Load(const std::string& name, double x0, double y0, double x1, double y1) {
    if (const char* keep = std::getenv("TRELMOSS_DRAW_PNG"); keep != nullptr && *keep != 0) {
      std::error_code ignored;
      std::filesystem::copy_file(dir_.file(name), std::string(keep) + "/demo_map_" + name,
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    }
    view_t view{{}, x0, y0, x1, y1};
    const std::vector<uint8_t> png = storage_test::read_bytes(dir_.file(name));
    EXPECT_TRUE(decode_png(png.data(), png.size(), &view.picture)) << name;
    return view;
  }

  storage_test::temp_dir_t dir_;
};

TEST_F(DemoMapTest, BuildsTheDocumentAndDrawsEveryLayerInItsScaleRange) {
  const auto made = run(script() + " " + shell_quoted(tools()) + " " + shell_quoted(TRELMOSS_DATA_DIR) + " " +
                        q("demo") + " 800x450");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.err.find("naturalearth_lowres\t177 rows"), std::string::npos) << made.err;
  EXPECT_NE(made.err.find("earth_1\t8 rows"), std::string::npos) << made.err;
  const raster_test::rgb_image_t earth = raster_test::load_jpeg(std::string(TRELMOSS_DATA_DIR) + "/earth.jpg");
  ASSERT_EQ(earth.width, 2048);

  // The whole map: the world's extent fitted to 800 x 450 at 0.45 degrees a pixel, the
  // background above and below the poles.
  const view_t world = Load("demo/demo.png", -180, -101.25, 180, 101.25);
  ASSERT_EQ(world.picture.width, 800);
  ASSERT_EQ(world.picture.height, 450);
  EXPECT_EQ(world.count(kBackground, 0, -180, 92, 180, 101), world.count(kBackground, 255, -180, 92, 180, 101));
  EXPECT_EQ(world.count(kBackground, 0, -180, -101, 180, -92), world.count(kBackground, 255, -180, -101, 180, -92));
  // Imagery under the vectors, right way up: the open South Pacific and the Sahara.
  EXPECT_LT(world.difference(earth, -150, -55, -100, -20), 10.0);
  EXPECT_LT(world.difference(earth, 0, 18, 8, 28), 14.0);
  // The border of Canada and the United States along 49 degrees north.
  for (const double x : {-115.0, -105.0, -98.0}) EXPECT_GT(world.count(kCountryBorder, 25, x, 48, x + 0.5, 50), 0) << x;
  // "Australia" inside Australia; dots at capitals far from other labels.
  EXPECT_GT(world.count(kCountryText, 20, 120, -32, 150, -18), 15);
  EXPECT_GT(world.count(kCountryHalo, 6, 120, -32, 150, -18), 30);
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{{36.82, -1.28}, {37.62, 55.75}, {149.13, -35.28}})
    EXPECT_GE(world.around(kCityDot, x, y, 1), 8) << x << "," << y;
  // "Helsinki" above and to the right of its dot.
  EXPECT_GT(world.count(kCityText, 20, 25, 60.5, 42, 67), 10);
  EXPECT_GT(world.count(kCityHalo, 3, 25, 60.5, 42, 67), 20);
  // No counties at this scale.
  for (const rgb_t& c : kCountyClass) EXPECT_EQ(world.count(c, 0, -85, 33, -75, 37), 0);

  // North Carolina at 0.012 degrees a pixel (about 1:5,000,000): the counties in their
  // classes of births with their borders and names, the country borders gone.
  const std::string extent = "-84.7,32.5,-75.1,37.9";
  const auto drawn = run(shell_quoted(MAPRENDER_PATH) + " " + q("demo/demo.map") + " --size 800x450 --extent " +
                         extent + " --out " + q("nc.png"));
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  const view_t nc = Load("nc.png", -84.7, 32.5, -75.1, 37.9);
  ASSERT_EQ(nc.picture.width, 800);
  struct county_t {
    const char* name;
    double x, y;
    int klass;
  };
  // Points inside each county away from its label.
  for (const county_t& c : {county_t{"Swain", -83.3, 35.5, 0}, county_t{"Hyde", -76.45, 35.62, 0},
                            county_t{"Randolph", -79.8, 35.71, 2}, county_t{"Sampson", -78.37, 34.93, 2},
                            county_t{"Wake", -78.7, 35.7, 3}, county_t{"Mecklenburg", -80.75, 35.2, 3}}) {
    EXPECT_GE(nc.around(kCountyClass[c.klass], c.x, c.y, 2), 20) << c.name;
  }
  EXPECT_GT(nc.count(kCountyBorder, 30, -84.5, 33.8, -75.4, 36.7), 1000);
  EXPECT_GT(nc.count(kCountyText, 12, -84.5, 33.8, -75.4, 36.7), 100);
  // The generalised coast of the countries would cross the sea off the southern coast.
  EXPECT_EQ(nc.count(kCountryBorder, 12, -80.5, 32.5, -76, 33.7), 0);
  EXPECT_EQ(nc.count(kCountryText, 12, -84.7, 32.5, -75.1, 37.9), 0);
  // The imagery still under it all: the Atlantic off the coast.
  EXPECT_LT(nc.difference(earth, -76.5, 32.6, -75.2, 33.4), 12.0);
}

TEST_F(DemoMapTest, StopsWithTheToolsMessageWhenSomethingIsMissing) {
  // No data: mkdb names the file it cannot open, and nothing is drawn.
  const auto no_data = run(script() + " " + shell_quoted(tools()) + " " + q("nodata") + " " + q("out"));
  EXPECT_EQ(no_data.status, 1);
  EXPECT_NE(no_data.err.find("mkdb: "), std::string::npos) << no_data.err;
  EXPECT_NE(no_data.err.find("nodata/"), std::string::npos) << no_data.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.file("out/demo.png")));
  // No tools.
  const auto no_tools = run(script() + " " + q("notools") + " " + shell_quoted(TRELMOSS_DATA_DIR) + " " + q("out"));
  EXPECT_EQ(no_tools.status, 1);
  EXPECT_NE(no_tools.err.find("mkdb is missing"), std::string::npos) << no_tools.err;
  // Bad arguments.
  EXPECT_EQ(run(script() + " " + q("a")).status, 2);
}

}  // namespace
