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
  sys.set_direct_draw_hook([&](platform::WindowId, const platform::MemorySurface& s, const platform::DcRect&) {
    frames.push_back(copy_of(s));
    centre.push_back(testsupport::surface_pixel(s, px, py));
    corner.push_back(testsupport::surface_pixel(s, 2, s.height() - 2));
  });
  const uint32_t start = platform::tick_count();
  EXPECT_TRUE(Pexlor::UI::flash_feature(sys, harness_->window(), wake.layer, view, wake.feature_id));
  sys.set_direct_draw_hook({});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(centre[0] & 0xFFFFFFu, ~at_centre & 0xFFFFFFu);  // inverted between the passes
  EXPECT_EQ(corner[0], far_corner);                          // outside the county: untouched
  EXPECT_EQ(frames[1], before);
  EXPECT_EQ(copy_of(*store), before);
  EXPECT_EQ(platform::tick_count() - start, 2 * Pexlor::UI::kFlashPauseMs);
  // No such feature: nothing drawn.
  EXPECT_FALSE(Pexlor::UI::flash_feature(sys, harness_->window(), wake.layer, view, 100000));
}

}  // namespace
