// test-label: mapwindow threads
// Opening a map draws only what its first frame shows: the view of the loading step (one
// pixel, not laid out yet) starts no drawing however often it is refreshed, and the first
// layout at the window's size draws the grid tiles and the label tile once each. The
// drawings are counted at gates in every map copy (and the label tile's hand-overs through
// the view's own count); the test waits for the view's finished notice.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/canvas.h"
#include "draw/agg_canvas.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "tests/ui/mapwindow/render_gate.h"

namespace {

using namespace Pexlor::UI;
using mapwindow_test::Gate;
using mapwindow_test::MapWindowTest;
using mapwindow_test::nc_document;

class StartupTest : public MapWindowTest {
 protected:
  // A drawing that reaches a gate wakes the loop that waits for it.
  void WakeOnArrival(Gate& tiles, Gate& labels) {
    for (Gate* gate : {&tiles, &labels}) gate->SetArrivalNotice([this] { harness_->system().post([] {}); });
  }
};

sunvex::str_t document_path() { return sunvex::str_t(platform::utf8_to_utf16(nc_document())); }

TEST_F(StartupTest, PlaceholderViewDrawsNothingAndTheFirstLayoutDrawsLabelsOnce) {
  MapView view;
  view.SetPoster([this](std::function<void()> task) { harness_->system().post(std::move(task)); });
  uint32_t finished = 0;
  view.SubscribeFinished([&finished](bool stopped) {
    if (!stopped) ++finished;
  });

  view.Resize(1, 1);
  ASSERT_TRUE(view.OpenDocument(document_path(), nullptr, 0));
  // The transforms are there (the window fits and restores the extent with them); nothing else.
  ASSERT_NE(view.view_transform(), nullptr);
  ASSERT_NE(view.render_transform(), nullptr);
  EXPECT_EQ(view.label_requests(), 0u);
  EXPECT_EQ(view.label_tile(), nullptr);
  EXPECT_EQ(view.back_image(), nullptr);
  EXPECT_TRUE(view.grid().ActiveTiles().empty());
  EXPECT_FALSE(view.busy());

  Gate tiles, labels;
  WakeOnArrival(tiles, labels);
  mapwindow_test::add_gate_layers(*view.maps(), &tiles, &labels);
  // A second refresh of the loading step (settings, pushpins) draws nothing either.
  view.Refresh(nullptr, false);
  EXPECT_EQ(view.label_requests(), 0u);
  EXPECT_FALSE(view.busy());

  view.Resize(kWidth, kHeight);
  view.Refresh(nullptr, false);
  ASSERT_TRUE(harness_->WaitUntil([&] { return finished > 0 && !view.busy() && !view.scheduler().redraw_pending(); }));
  EXPECT_EQ(finished, 1u);
  EXPECT_EQ(view.label_requests(), 1u);
  EXPECT_EQ(labels.arrived(), 1);
  const size_t active = view.grid().ActiveTiles().size();
  EXPECT_GE(active, 9u);
  EXPECT_EQ(static_cast<size_t>(tiles.arrived()), active);

  // The picture is the map's, not white: the counties lie in the middle of the view.
  std::unique_ptr<Canvas> out(create_canvas(false, kWidth, kHeight, false));
  view.Paint(out.get());
  const Bitmap* bits = out->GetBitmap();
  ASSERT_NE(bits, nullptr);
  const uint32_t* row = reinterpret_cast<const uint32_t*>(bits->pixels);
  size_t coloured = 0;
  for (int32_t i = 0; i < bits->width * bits->height; ++i)
    if ((row[i] & 0xFFFFFFu) != 0xFFFFFFu) ++coloured;
  EXPECT_GT(coloured, static_cast<size_t>(kWidth * kHeight / 20));
}

// The window opens its document through the placeholder view: by its first finished frame
// the label tile was handed over once, and a later refresh hands it over once more.
TEST_F(StartupTest, WindowOpeningDrawsTheLabelTileOnce) {
  ASSERT_TRUE(Open(nc_document()));
  ASSERT_TRUE(WaitRendered());
  MapView& view = wnd_->view();
  EXPECT_EQ(view.label_requests(), 1u);
  EXPECT_GT(view.width(), 1);
  EXPECT_GT(view.height(), 1);

  const uint32_t seen = wnd_->render_finished_count();
  wnd_->RefreshMap();
  ASSERT_TRUE(WaitRendered(seen));
  EXPECT_EQ(view.label_requests(), 2u);
}

// The map's first picture reaches the window whole: with its labels held, the finished
// tiles and the end of their pass paint nothing on the window; the labels' end paints it all.
TEST_F(StartupTest, TheFirstPictureIsPaintedWholeNotTileByTile) {
  auto& system = harness_->system();
  const platform::WindowId window = wnd_->window();
  // Opened on a window of no size, the view stays the placeholder: nothing is drawn yet.
  system.move(window, platform::DcRect{0, 0, 0, 0}, false);
  system.pump();
  ASSERT_TRUE(Open(nc_document()));
  MapView& view = wnd_->view();
  ASSERT_FALSE(view.busy());
  Gate tiles, labels;
  WakeOnArrival(tiles, labels);
  mapwindow_test::add_gate_layers(*view.maps(), &tiles, &labels);
  tiles.Close();
  labels.Close();
  system.move(window, platform::DcRect{0, 0, kWidth, kHeight}, true);
  system.pump();
  ASSERT_TRUE(harness_->WaitUntil([&] { return tiles.arrived() > 0 && labels.arrived() > 0; }));
  system.pump();
  ASSERT_NE(harness_->Screen(), nullptr);
  // The screen's pixels, row by row from the top.
  const auto pixels_of = [](const platform::MemorySurface& s) {
    std::vector<uint8_t> out(static_cast<size_t>(s.width()) * 4 * static_cast<size_t>(s.height()));
    for (int32_t y = 0; y < s.height(); ++y)
      std::memcpy(out.data() + static_cast<size_t>(y) * s.width() * 4, s.display_row(y), static_cast<size_t>(s.width()) * 4);
    return out;
  };
  const std::vector<uint8_t> before = pixels_of(*harness_->Screen());

  tiles.Open();
  const size_t active = view.grid().ActiveTiles().size();
  ASSERT_TRUE(harness_->WaitUntil(
      [&] { return static_cast<size_t>(tiles.arrived()) >= active && !view.scheduler().Worker().busy(); }));
  system.pump();
  EXPECT_EQ(wnd_->render_finished_count(), 0u);
  // Nothing of the map reached the window meanwhile.
  EXPECT_TRUE(pixels_of(*harness_->Screen()) == before);

  labels.Open();
  ASSERT_TRUE(WaitRendered());
  const std::vector<uint8_t> shown = pixels_of(*harness_->Screen());
  ASSERT_EQ(shown.size(), before.size());
  size_t changed = 0;
  for (size_t i = 0; i < shown.size(); i += 4) changed += std::memcmp(&shown[i], &before[i], 3) != 0;
  EXPECT_GT(changed, static_cast<size_t>(kWidth * kHeight / 20));
}

size_t coloured_pixels(const Canvas& canvas) {
  const Bitmap* bits = const_cast<Canvas&>(canvas).GetBitmap();
  if (bits == nullptr || bits->pixels == nullptr) return 0;
  const uint32_t* pixel = reinterpret_cast<const uint32_t*>(bits->pixels);
  size_t coloured = 0;
  for (int32_t i = 0; i < bits->width * bits->height; ++i)
    if ((pixel[i] & 0xFFFFFFu) != 0xFFFFFFu) ++coloured;
  return coloured;
}

// An opening that fails leaves the map shown: while the view draws it again (its tiles held
// at the gates here), its image is the last frame, not white.
TEST_F(StartupTest, FailedOpeningKeepsTheLastFrameWhileDrawingAgain) {
  ASSERT_TRUE(Open(nc_document()));
  ASSERT_TRUE(WaitRendered());
  MapView& view = wnd_->view();
  Gate tiles, labels;
  WakeOnArrival(tiles, labels);
  mapwindow_test::add_gate_layers(*view.maps(), &tiles, &labels);
  tiles.Close();
  labels.Close();
  const uint32_t seen = wnd_->render_finished_count();
  const int arrived = tiles.arrived();
  EXPECT_FALSE(Open("/nonexistent/trelmoss/missing.map"));
  ASSERT_TRUE(harness_->WaitUntil([&] { return tiles.arrived() > arrived; }));
  {
    platform::CriticalSectionLock hold(view.Lock());
    ASSERT_NE(view.back_image(), nullptr);
    EXPECT_GT(coloured_pixels(*view.back_image()), static_cast<size_t>(kWidth * kHeight / 20));
  }
  tiles.Open();
  labels.Open();
  ASSERT_TRUE(WaitRendered(seen));
}

}  // namespace
