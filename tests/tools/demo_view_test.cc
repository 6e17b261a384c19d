// test-label: map
// What a reader of the demo map sees, checked on the real document (scripts/make-demo over
// the fetched data): the imagery without seams where its tiles meet, first as drawn at the
// default window's map size and then one wheel notch closer; city dots that no other label
// covers, with about as many labels placed as without that rule; the county of several
// parts (Dare: barrier islands and a mainland) named at the North Carolina view.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "draw/agg_canvas.h"
#include "draw/display_transform.h"
#include "geodata/db_workspace.h"
#include "map/feature_layer.h"
#include "map/label_context.h"
#include "map/map_document.h"
#include "map/map_object.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/tool_run.h"

namespace {

using namespace Pexlor::GeoDatabase;
using sunvex::str_t;
using testsupport::shell_quoted;

constexpr uint8_t kBackground[3] = {18, 28, 52};

std::vector<PointF> corners(const GlyphBox& b) {
  const double a = b.angle * 3.141592653589793 / 180, c = std::cos(a), s = std::sin(a);
  auto at = [&](double u, double v) {
    return PointF{static_cast<float>(b.x + u * c + v * s), static_cast<float>(b.y + u * s - v * c)};
  };
  return {at(0, 0), at(b.width, 0), at(b.width, b.height), at(0, b.height)};
}

std::vector<PointF> corners(const RectF& r) { return {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}}; }

// The convex quadrilaterals share more than an edge (separating axes).
bool overlap(const std::vector<PointF>& p, const std::vector<PointF>& q) {
  for (const auto* poly : {&p, &q}) {
    for (size_t i = 0; i < 4; ++i) {
      const PointF a = (*poly)[i], b = (*poly)[(i + 1) % 4];
      const double nx = -(b.y - a.y), ny = b.x - a.x;
      if (nx == 0 && ny == 0) continue;
      double pmin = 1e300, pmax = -1e300, qmin = 1e300, qmax = -1e300;
      for (const PointF& v : p) pmin = std::min(pmin, v.x * nx + v.y * ny), pmax = std::max(pmax, v.x * nx + v.y * ny);
      for (const PointF& v : q) qmin = std::min(qmin, v.x * nx + v.y * ny), qmax = std::max(qmax, v.x * nx + v.y * ny);
      if (pmax <= qmin + 1e-6 || qmax <= pmin + 1e-6) return false;
    }
  }
  return true;
}

// A label context that ignores obstacles: the placement as it was without them.
class NoObstacles final : public LabelContext {
 public:
  void AddObstacle(const RectF&) override {}
};

struct placed_t {
  std::u16string text;
  std::vector<std::vector<PointF>> boxes;
  bool point = false;
  PointF anchor{};
};

class DemoViewTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new storage_test::temp_dir_t();
    const std::string tools = std::filesystem::path(MAPRENDER_PATH).parent_path().string();
    const auto made = testsupport::run_tool(shell_quoted(std::string(TRELMOSS_SOURCE_DIR) + "/scripts/make-demo") +
                                                " " + shell_quoted(tools) + " " + shell_quoted(TRELMOSS_DATA_DIR) +
                                                " " + shell_quoted(dir_->file("demo")) + " 706x700",
                                            dir_->file("err.txt"));
    made_ = made.status == 0;
    if (!made_) std::fprintf(stderr, "make-demo: %s\n", made.err.c_str());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(made_); }

  static std::string doc() { return dir_->file("demo/demo.map"); }

  // The map window's picture (mapshot, the headless window) at 706 x 700 after the events
  // ("" for none): the map drawn in tiles, each on its own canvas, as the viewer draws it.
  static void Shot(const std::string& name, const std::string& events, Bitmap* picture) {
    std::string command = shell_quoted(MAPSHOT_PATH) + " " + shell_quoted(doc()) + " --size 706x700 --out " +
                          shell_quoted(dir_->file(name));
    if (!events.empty()) {
      std::FILE* f = std::fopen(dir_->file(name + ".events").c_str(), "w");
      if (f != nullptr) {
        std::fputs(events.c_str(), f);
        std::fclose(f);
      }
      command += " --events " + shell_quoted(dir_->file(name + ".events"));
    }
    const auto shot = testsupport::run_tool(command, dir_->file("err.txt"));
    EXPECT_EQ(shot.status, 0) << shot.err;
    if (const char* keep = std::getenv("TRELMOSS_DRAW_PNG"); keep != nullptr && *keep != 0) {
      std::error_code ignored;
      std::filesystem::copy_file(dir_->file(name), std::string(keep) + "/demo_view_" + name,
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    }
    const std::vector<uint8_t> png = storage_test::read_bytes(dir_->file(name));
    EXPECT_TRUE(decode_png(png.data(), png.size(), picture)) << name;
  }

  // The columns and rows inside the imagery's rows y0..y1 (every column of the window shows
  // imagery there) of which at least half the pixels are the map's background colour: the
  // imagery has none (its sea is darker blue), so such a line is a seam between tiles
  // (labels and the overlay buttons may cover the rest of it).
  static std::vector<std::string> Seams(const Bitmap& p, int y0, int y1) {
    const size_t stride = p.Stride(), step = p.format == kBitmap24 ? 3 : 4;
    auto background = [&](int x, int y) {
      const uint8_t* q = p.pixels + stride * static_cast<size_t>(p.height - 1 - y) + step * static_cast<size_t>(x);
      // bottom-up, blue first
      return q[2] == kBackground[0] && q[1] == kBackground[1] && q[0] == kBackground[2];
    };
    std::vector<std::string> seams;
    for (int x = 0; x < p.width; ++x) {
      int n = 0;
      for (int y = y0; y <= y1; ++y) n += background(x, y) ? 1 : 0;
      if (2 * n >= y1 - y0 + 1) seams.push_back("column " + std::to_string(x));
    }
    for (int y = y0; y <= y1; ++y) {
      int n = 0;
      for (int x = 0; x < p.width; ++x) n += background(x, y) ? 1 : 0;
      if (2 * n >= p.width) seams.push_back("row " + std::to_string(y));
    }
    return seams;
  }

  // The document's first map drawn in process over the extent (the full map when empty) at
  // w x h; the labels placed through `labels` (the map's own context when null), with
  // the obstacles the engine held.
  struct drawing_t {
    std::vector<placed_t> placed;
    std::vector<RectF> obstacles;
    size_t labels = 0;
  };
  static drawing_t Draw(int w, int h, const sunvex::bbox_t* extent, LabelContext* labels) {
    drawing_t out;
    Workspace* ws = nullptr;
    std::vector<std::unique_ptr<MapObject>> maps;
    struct Closer {
      Workspace*& ws;
      std::vector<std::unique_ptr<MapObject>>& maps;
      ~Closer() {
        maps.clear();
        if (ws != nullptr) ws->Close();
      }
    } closer{ws, maps};
    EXPECT_EQ(load_map_project(maps, str_t(dir_->wfile("demo/demo.map").c_str()), &ws, 1, nullptr, 0),
              MapLoadOutcome::Opened);
    if (maps.empty()) return out;
    MapObject& map = *maps.front();
    const RectF device{0, 0, static_cast<float>(w), static_cast<float>(h)};
    DisplayTransform t(device, map.GetMapUnits(), 96.0, 1.0);
    t.spatial_reference = map.GetSpatialReference();
    t.FitExtent(extent != nullptr ? *extent : map.GetFullExtent());
    BitmapCanvas canvas(static_cast<float>(w), static_cast<float>(h), false);
    DrawContext ctx{&canvas, &t};
    LabelContext& context = labels != nullptr ? *labels : map.Labels();
    if (labels != nullptr) {
      // The layers hand their labels and obstacles to the given context.
      labels->Reset();
      for (int32_t i = 0; i < map.GetLayers().Count(); ++i) {
        if (auto* binding = query_type<LabelBinding>(map.GetLayers().At(i), map_type_ids::kLabelBinding))
          binding->BindLabelContext(labels, i);
      }
      labels->Bind(&ctx);
      // The shapes (kDrawLabelReset shares its bit with the layers' label pass), then each
      // layer's label pass into the given context.
      map.Draw(kDrawAll & ~(kDrawLabels | kDrawLabelReset), ctx, nullptr);
      for (int32_t i = 0; i < map.GetLayers().Count(); ++i) map.GetLayers().At(i)->Draw(kDrawPassLabels, &ctx, nullptr);
    } else {
      map.Draw(kDrawAll & ~kDrawLabels, ctx, nullptr);
    }
    LabelEngine& engine = context.Engine();
    engine.DrawLabels(&ctx, nullptr);
    out.labels = engine.Labels().size();
    for (size_t i = 0; i < engine.ObstacleCount(); ++i) out.obstacles.push_back(engine.ObstacleBox(i));
    for (const auto& label : engine.Labels()) {
      if (!label->placed) continue;
      placed_t p;
      p.text.assign(label->text.c_str(), static_cast<size_t>(label->text.length()));
      for (const GlyphBox& b : label->candidate->boxes) p.boxes.push_back(corners(b));
      if (label->geometry->Kind() == kLabelPoint) {
        const auto& point = static_cast<const LabelPoint&>(*label->geometry);
        p.point = true;
        p.anchor = {static_cast<float>(point.x), static_cast<float>(point.y)};
      }
      out.placed.push_back(std::move(p));
    }
    context.Reset();
    return out;
  }

  static storage_test::temp_dir_t* dir_;
  static bool made_;
};

storage_test::temp_dir_t* DemoViewTest::dir_ = nullptr;
bool DemoViewTest::made_ = false;

TEST_F(DemoViewTest, ImageryHasNoSeamsWhereItsTilesMeet) {
  // The whole world in the default window's map area: 360 degrees over 706 pixels, so the
  // imagery fills rows 174 to 526; the edges of its tiles at 90 degrees west and east fall
  // on half pixels (x = 176.5 and 529.5).
  Bitmap world, notch;
  Shot("world.png", "", &world);
  EXPECT_EQ(Seams(world, 180, 520), std::vector<std::string>{});
  // One wheel notch in about the pointer at (640, 240): the imagery fills rows 157 to 598.
  Shot("notch.png", "move 640 240\nwheel 640 240 1\n", &notch);
  EXPECT_EQ(Seams(notch, 165, 590), std::vector<std::string>{});
}

TEST_F(DemoViewTest, NoLabelCoversACityDot) {
  // The whole world in a 1366 x 768 window.
  const drawing_t with = Draw(1366, 768, nullptr, nullptr);
  NoObstacles plain;
  const drawing_t without = Draw(1366, 768, nullptr, &plain);
  // Every city in the view is an obstacle: the data holds 243 of them.
  EXPECT_GE(with.obstacles.size(), 200u);
  EXPECT_TRUE(without.obstacles.empty());
  auto covered = [&](const drawing_t& d) {
    int n = 0;
    for (const RectF& o : d.obstacles.empty() ? with.obstacles : d.obstacles) {
      const std::vector<PointF> dot = corners(o);
      for (const placed_t& p : d.placed) {
        // A city's own label may touch its own dot.
        if (p.point && p.anchor.x >= o.x0 && p.anchor.x <= o.x1 && p.anchor.y >= o.y0 && p.anchor.y <= o.y1) continue;
        bool hit = false;
        for (const auto& box : p.boxes) hit = hit || overlap(box, dot);
        if (hit) {
          ++n;
          break;
        }
      }
    }
    return n;
  };
  EXPECT_EQ(covered(with), 0);
  EXPECT_GT(covered(without), 10);  // the fault this mends: dozens of dots under labels
  // The rule costs few labels: at most a tenth fewer than without it.
  std::printf("labels placed: %zu with city dots as obstacles, %zu without\n", with.placed.size(),
              without.placed.size());
  EXPECT_GE(with.placed.size() * 10, without.placed.size() * 9);
}

TEST_F(DemoViewTest, ACountyOfSeveralPartsIsNamedOnItsLargestPart) {
  // North Carolina as the demo's README shows it.
  sunvex::bbox_t nc;
  nc.kind = sunvex::kBoxFinite;
  nc.xmin = -84.7, nc.ymin = 32.5, nc.xmax = -75.1, nc.ymax = 37.9;
  const drawing_t d = Draw(1366, 768, &nc, nullptr);
  size_t counties = 0;
  bool dare = false;
  for (const placed_t& p : d.placed) {
    dare = dare || p.text == u"Dare";
    counties += p.point ? 0 : 1;
  }
  EXPECT_TRUE(dare);
  EXPECT_GT(counties, 60u);
}

}  // namespace
