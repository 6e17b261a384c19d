// test-label: app mapwindow threads
// The feature flash: two exclusive-or drawings on the map window, each shown at once; the
// pixels inside the county are inverted between them, and the picture afterwards is the one
// before, byte for byte.
#include "ui/mapwindow/flash_feature.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/search_results.h"
#include "draw/display_transform.h"
#include "draw/line_symbols.h"
#include "draw/marker_symbols.h"
#include "draw/multi_layer_symbol.h"
#include "map/feature_layer.h"
#include "map/renderer.h"
#include "map/symbol_assigner.h"
#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/map_window_fixture.h"

namespace {

std::vector<uint8_t> copy_of(const platform::MemorySurface& s) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < s.height(); ++y) {
    const uint8_t* row = s.display_row(y);
    out.insert(out.end(), row, row + 4 * s.width());
  }
  return out;
}

class FlashTest : public mapwindow_test::MapWindowTest {};

TEST_F(FlashTest, TwoDrawingsInvertTheCountyAndThenRestoreEveryPixel) {
  ASSERT_TRUE(Open(mapwindow_test::nc_document()));
  ASSERT_TRUE(WaitRendered());
  auto& sys = harness_->system();
  sys.update(harness_->window());
  Pexlor::App::SearchResults results;
  Pexlor::App::fill_search_results(wnd_.get(), sunvex::str_t(u"Wake"), sunvex::str_t(), false, results);
  ASSERT_EQ(results.Count(), 1u);
  const IdentifyHit& wake = results.At(0);
  DisplayTransform* view = wnd_->GetDisplayTransform();
  // Wake's middle, about 78.65 W 35.79 N, on the screen.
  const double xy[2] = {-78.65, 35.79};
  PointF p;
  view->MapToDevice(xy, 1, &p);
  const int32_t px = static_cast<int32_t>(p.x), py = static_cast<int32_t>(p.y);
  platform::MemorySurface* store = sys.back_store(harness_->window());
  ASSERT_NE(store, nullptr);
  const std::vector<uint8_t> before = copy_of(*store);
  const uint32_t at_centre = testsupport::surface_pixel(*store, px, py);
  const uint32_t far_corner = testsupport::surface_pixel(*store, 2, store->height() - 2);

  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint32_t> centre, corner;
  GoldenResult mid;
  sys.set_direct_draw_hook([&](platform::WindowId, const platform::MemorySurface& s, const platform::DcRect&) {
    // The frame between the two drawings: the county inverted, nothing else changed.
    if (frames.empty())
      mid = check_window_golden(s, std::string(TRELMOSS_SOURCE_DIR) + "/tests/app/golden/flash_mid_wake.png");
    frames.push_back(copy_of(s));
    centre.push_back(testsupport::surface_pixel(s, px, py));
    corner.push_back(testsupport::surface_pixel(s, 2, s.height() - 2));
  });
  const uint32_t start = platform::tick_count();
  EXPECT_TRUE(Pexlor::UI::flash_feature(sys, harness_->window(), wake.layer, view, wake.feature_id));
  sys.set_direct_draw_hook({});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(mid.ok) << mid.message;
  EXPECT_EQ(centre[0] & 0xFFFFFFu, ~at_centre & 0xFFFFFFu);  // inverted between the passes
  EXPECT_EQ(corner[0], far_corner);                          // outside the county: untouched
  EXPECT_EQ(frames[1], before);
  EXPECT_EQ(copy_of(*store), before);
  EXPECT_EQ(platform::tick_count() - start, 2 * Pexlor::UI::kFlashPauseMs);
  // No such feature: nothing drawn.
  EXPECT_FALSE(Pexlor::UI::flash_feature(sys, harness_->window(), wake.layer, view, 100000));
}

// The flash takes its circle and pen from the feature's own symbol: the largest marker of a
// stack, the widest line rounded down plus 2, and 10 pixels where the symbol has neither.
TEST_F(FlashTest, TheCircleAndPenFollowTheFeaturesSymbol) {
  using Pexlor::UI::flash_sizes;
  ASSERT_TRUE(Open(mapwindow_test::nc_document()));
  ASSERT_TRUE(WaitRendered());
  Pexlor::App::SearchResults results;
  Pexlor::App::fill_search_results(wnd_.get(), sunvex::str_t(u"Wake"), sunvex::str_t(), false, results);
  ASSERT_EQ(results.Count(), 1u);
  const IdentifyHit& wake = results.At(0);
  DisplayTransform& view = *wnd_->GetDisplayTransform();
  // The counties' own fills have no marker and no line.
  Pexlor::UI::FlashSizes sizes = flash_sizes(*wake.layer, view, wake.feature_id);
  EXPECT_EQ(sizes.marker, 10.0f);
  EXPECT_EQ(sizes.line, 10.0f);

  ShapeRenderer* renderer = nullptr;
  for (int32_t i = 0; i < wake.layer->RendererCount() && renderer == nullptr; ++i)
    renderer = query_type<ShapeRenderer>(wake.layer->RendererAt(i), map_type_ids::kShapeRenderer);
  ASSERT_NE(renderer, nullptr);
  const auto use = [&](SymbolPtr symbol) {
    auto assigner = std::make_unique<SimpleSymbolAssigner>();
    assigner->SetSymbol(std::move(symbol));
    renderer->SetAssigner(std::move(assigner));
    return flash_sizes(*wake.layer, view, wake.feature_id);
  };
  const float small = symbol_size_to_device(false, 1.5, &view), large = symbol_size_to_device(false, 4.0, &view);
  auto stack = std::make_unique<MultiLayerSymbol>();
  for (double mm : {1.5, 4.0}) {
    auto marker = std::make_unique<SimpleMarkerSymbol>();
    marker->Size = mm;
    stack->Add(std::move(marker));
  }
  sizes = use(std::move(stack));
  EXPECT_FLOAT_EQ(sizes.marker, large);
  EXPECT_EQ(sizes.line, 10.0f);
  EXPECT_GT(large, small);

  auto line = std::make_unique<SimpleLineSymbol>();
  line->Width = 0.7;
  const float width = symbol_size_to_device(false, 0.7, &view);
  sizes = use(std::move(line));
  EXPECT_FLOAT_EQ(sizes.line, std::trunc(width) + 2);
  EXPECT_EQ(sizes.marker, 10.0f);
}

}  // namespace

