// test-label: app threads
// The program's start as a person sees it, frame by frame: every picture the headless back
// end presents of the frame is recorded. With fresh settings, from the start-up picture
// (the frame painted before the map opens) until the map's first picture is finished,
// every frame shows the start-up picture where the map window lies, never a white or
// half-drawn map; the finish shows the whole picture at once. The render threads are held
// at gates (a layer added to every map copy the project gives), so that the loop turns, the
// progress timer fires and the tiles finish while the labels are still held.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/frame_wnd.h"
#include "map/map_document.h"
#include "map/xml_project.h"
#include "tests/app/app_fixture.h"
#include "tests/support/window_harness.h"
#include "tests/ui/mapwindow/render_gate.h"

namespace {

using Pexlor::App::HostFrameWnd;
using mapwindow_test::Gate;
using mapwindow_test::GateLayer;

Gate g_tiles;
Gate g_labels;

// The document's project read as the program reads it, with a gate layer on top of every
// map copy.
bool gated_reader(std::span<const uint8_t> text, Pexlor::GeoDatabase::Workspace* workspace, int32_t count,
                  std::vector<std::unique_ptr<MapObject>>& maps) {
  if (!read_xml_project(text, workspace, count, maps)) return false;
  for (auto& map : maps) map->GetLayers().Add(std::make_unique<GateLayer>(&g_tiles, &g_labels));
  return true;
}

// One presented frame of the frame window: its pixels (blue, green, red, unused; display
// rows from the top) and whether the map's first picture was finished when it was shown.
struct shown_t {
  std::vector<uint8_t> pixels;
  bool finished = false;
};

std::vector<uint8_t> pixels_of(const platform::MemorySurface& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.width()) * 4 * static_cast<size_t>(s.height()));
  for (int32_t y = 0; y < s.height(); ++y)
    std::memcpy(out.data() + static_cast<size_t>(y) * s.width() * 4, s.display_row(y), static_cast<size_t>(s.width()) * 4);
  return out;
}

class StartupPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_ = std::make_unique<testsupport::WindowHarness>(kWidth, kHeight);
    Pexlor::UI::load_skin("/nonexistent/trelmoss/skin.xml");
    Pexlor::UI::reset_app_settings();  // fresh settings: the harness's store is empty
    set_xml_project_reader(gated_reader);
  }
  void TearDown() override {
    set_xml_project_reader(nullptr);
    for (Gate* gate : {&g_tiles, &g_labels}) {
      gate->SetArrivalNotice(nullptr);
      gate->Open();
    }
  }
  // The pixels of `frame` inside `r` (frame client coordinates) that differ from `base`.
  static size_t differing(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& base, const platform::DcRect& r) {
    size_t n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) {
        const size_t at = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4;
        n += std::memcmp(&frame[at], &base[at], 3) != 0;
      }
    return n;
  }

  static constexpr int32_t kWidth = 640;
  static constexpr int32_t kHeight = 480;
  std::unique_ptr<testsupport::WindowHarness> harness_;
};

TEST_F(StartupPictureTest, TheStartUpPictureStaysUntilTheFirstPictureIsWhole) {
  const std::string& doc = app_test::guid_document(false);
  platform::HeadlessWindowSystem& system = harness_->system();
  g_tiles.Close();
  g_labels.Close();
  for (Gate* gate : {&g_tiles, &g_labels}) gate->SetArrivalNotice([&system] { system.post([] {}); });

  HostFrameWnd frame;
  frame.main().map().SetDocumentPath(sunvex::str_t(platform::utf8_to_utf16(doc)));
  Pexlor::UI::MapWnd& map = frame.main().map();
  std::vector<shown_t> shown;
  platform::WindowId window = 0;
  system.set_present_hook([&](platform::WindowId id, const platform::MemorySurface& screen) {
    if (id != window || screen.width() != kWidth || screen.height() != kHeight) return;
    shown.push_back(shown_t{pixels_of(screen), map.render_finished_count() > 0});
  });
  // The hook is taken away before the frame and the records it writes to go.
  struct hook_reset_t {
    platform::HeadlessWindowSystem& system;
    ~hook_reset_t() { system.set_present_hook(nullptr); }
  } hook_reset{system};
  window = frame.Create(system, {0, 0, kWidth, kHeight});
  ASSERT_NE(window, 0u);
  system.show(window, true);
  system.set_focus(window);
  // The first turn paints the frame, the map not open yet: the start-up picture.
  system.pump();
  ASSERT_EQ(map.GetMap(), nullptr);
  ASSERT_FALSE(shown.empty());
  const std::vector<uint8_t> startup = shown.back().pixels;
  const size_t before_open = shown.size();

  // The start-up step opens the map; its tiles and labels are drawn up to the gates.
  ASSERT_TRUE(harness_->WaitUntil([&] { return map.GetMap() != nullptr && g_tiles.arrived() > 0; }));
  // Time passes with the tiles held: the progress timer's repaints come and go.
  for (int i = 0; i < 3; ++i) system.advance(1100);
  // The tiles finish with the labels held, and more time passes.
  g_tiles.Open();
  const size_t active = map.view().grid().ActiveTiles().size();
  ASSERT_TRUE(harness_->WaitUntil([&] {
    return static_cast<size_t>(g_tiles.arrived()) >= active && g_labels.arrived() > 0 &&
           !map.view().scheduler().Worker().busy();
  }));
  for (int i = 0; i < 3; ++i) system.advance(1100);
  EXPECT_EQ(map.render_finished_count(), 0u);
  // The labels finish: the first picture is whole.
  g_labels.Open();
  ASSERT_TRUE(harness_->WaitUntil([&] {
    return map.render_finished_count() > 0 && !map.view().busy() && !map.view().scheduler().redraw_pending();
  }));
  system.pump();
  const std::vector<uint8_t> whole = pixels_of(*system.screen_picture(window));

  // Where the map window lies in the frame.
  const platform::DcPoint origin = system.to_screen(frame.main().map_window(), platform::DcPoint{0, 0});
  const platform::DcPoint frame_origin = system.to_screen(window, platform::DcPoint{0, 0});
  const platform::DcRect client = system.client_rect(frame.main().map_window());
  const platform::DcRect area{origin.x - frame_origin.x, origin.y - frame_origin.y,
                              origin.x - frame_origin.x + client.right, origin.y - frame_origin.y + client.bottom};
  ASSERT_GT(area.right - area.left, 200);
  ASSERT_GT(area.bottom - area.top, 200);
  ASSERT_LE(area.right, kWidth);
  ASSERT_LE(area.bottom, kHeight);

  // Every frame shown before the finish is the start-up picture where the map lies.
  size_t first_finished = shown.size();
  for (size_t i = before_open; i < shown.size(); ++i) {
    if (shown[i].finished) {
      first_finished = i;
      break;
    }
    EXPECT_EQ(differing(shown[i].pixels, startup, area), 0u) << "frame " << i << " of " << shown.size();
  }
  ASSERT_LT(first_finished, shown.size()) << "no frame was shown after the finish";
  // The first frame after it shows the whole picture: the map, as it stays.
  const size_t pixels = static_cast<size_t>(area.right - area.left) * static_cast<size_t>(area.bottom - area.top);
  EXPECT_GT(differing(shown[first_finished].pixels, startup, area), pixels / 20);
  EXPECT_EQ(differing(shown[first_finished].pixels, whole, area), 0u);
}

}  // namespace
