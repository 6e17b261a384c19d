// test-label: mapwindow threads
// The map view's finished notice in every order its two halves can end: the grid tiles'
// pass and the label tile are held at gates the test opens, so the test itself chooses
// which ends first, and what happens while the other still runs (nothing, a pan, a restore
// from 0 x 0, a wheel notch). Whatever the order, each generation of the view gets exactly
// one `RenderFinished(false)`, after both halves ended, and never one that a newer
// generation replaced; the picture and the zoom snapshot then belong to that generation.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "tests/ui/mapwindow/render_gate.h"

namespace {

using namespace Pexlor::UI;
using mapwindow_test::Gate;
using mapwindow_test::MapWindowTest;
using mapwindow_test::nc_document;

enum class First { kTiles, kLabels };
enum class During { kNothing, kPan, kRestore, kWheel };

struct Notice {
  uint64_t generation;
  bool stopped;
};

std::string golden(const char* name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/" + name + ".png";
}

class GenerationTest : public MapWindowTest, public ::testing::WithParamInterface<std::tuple<First, During>> {
 protected:
  void SetUp() override {
    MapWindowTest::SetUp();
    ASSERT_TRUE(Open(nc_document()));
    ASSERT_TRUE(WaitRendered());
    MapView& view = wnd_->view();
    view.StopRendering();
    for (Gate* gate : {&tiles_, &labels_}) gate->SetArrivalNotice([this] { harness_->system().post([] {}); });
    mapwindow_test::add_gate_layers(*view.maps(), &tiles_, &labels_);
    // Raised on the user-interface thread, where the generation is read.
    view.SubscribeFinished([this](bool stopped) { notices_.push_back({wnd_->view().generation(), stopped}); });
  }
  void TearDown() override {
    tiles_.Open();
    labels_.Open();
    MapWindowTest::TearDown();
  }

  MapView& View() { return wnd_->view(); }
  std::vector<Notice> Finished() const {
    std::vector<Notice> out;
    for (const Notice& n : notices_)
      if (!n.stopped) out.push_back(n);
    return out;
  }
  // Both halves held: the drawing of a new generation reaches both gates.
  void StartHeld() {
    tiles_.Close();
    labels_.Close();
    const int tiles = tiles_.arrived(), labels = labels_.arrived();
    View().Refresh(nullptr, false);
    ASSERT_TRUE(harness_->WaitUntil([&] { return tiles_.arrived() > tiles && labels_.arrived() > labels; }));
  }
  // Opens one half and waits until it has ended.
  void End(First half) {
    MapView& view = View();
    if (half == First::kTiles) {
      tiles_.Open();
      ASSERT_TRUE(harness_->WaitUntil([&] { return !view.busy(); }));
    } else {
      labels_.Open();
      ASSERT_TRUE(harness_->WaitUntil([&] {
        return !view.scheduler().redraw_pending() &&
               (view.label_tile()->state() & (MapTile::kFinished | MapTile::kPainted)) != 0;
      }));
    }
    harness_->system().pump();
  }
  bool WaitIdleAndLabelled() {
    MapView& view = View();
    const bool done = harness_->WaitUntil([&] {
      return !Finished().empty() && !view.busy() && !view.scheduler().redraw_pending() &&
             view.label_tile()->state() == MapTile::kPainted;
    });
    harness_->system().pump();
    return done;
  }

  Gate tiles_, labels_;
  std::vector<Notice> notices_;
};

TEST_P(GenerationTest, EachGenerationIsFinishedOnceAfterBothHalvesEnded) {
  const auto [first, during] = GetParam();
  const First second = first == First::kTiles ? First::kLabels : First::kTiles;
  MapView& view = View();
  const uint32_t window_count = wnd_->render_finished_count();
  ASSERT_NO_FATAL_FAILURE(StartHeld());
  const uint64_t started = view.generation();

  ASSERT_NO_FATAL_FAILURE(End(first));
  EXPECT_TRUE(Finished().empty()) << "finished with one half still drawing";

  auto& sys = harness_->system();
  switch (during) {
    case During::kNothing: break;
    case During::kPan:
      view.BeginPan(PointF{100, 100});
      view.PanMove(PointF{140, 110});
      view.EndPan();
      break;
    case During::kRestore:
      sys.move(harness_->window(), {0, 0, 0, 0}, true);
      sys.pump();
      sys.move(harness_->window(), {0, 0, kWidth, kHeight}, true);
      sys.pump();
      break;
    case During::kWheel:
      ASSERT_EQ(harness_->Replay("move 100 80\nwheel 100 80 1"), "");
      // The snapshot the preview stretched is the wheel's, and stays so while the new view draws.
      EXPECT_EQ(wnd_->snapshot_owner(), 2);
      break;
  }
  sys.pump();
  EXPECT_TRUE(Finished().empty()) << "finished with one half still held";
  if (during != During::kNothing) EXPECT_GT(view.generation(), started);
  if (during == During::kWheel) EXPECT_EQ(wnd_->snapshot_owner(), 2);

  ASSERT_NO_FATAL_FAILURE(End(second));
  ASSERT_TRUE(WaitIdleAndLabelled());
  const std::vector<Notice> finished = Finished();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].generation, view.generation());
  EXPECT_EQ(view.finished_generation(), view.generation());
  EXPECT_EQ(wnd_->render_finished_count(), window_count + 1);
  EXPECT_FALSE(view.layout_pending());
  EXPECT_EQ(view.grid().pan_offset().x, 0);

  if (during == During::kWheel) {
    // The finished view replaces the snapshot at the next zoom.
    EXPECT_TRUE(wnd_->snapshot_stale());
    EXPECT_EQ(wnd_->snapshot_owner(), 0);
  }
  if (during == During::kNothing || during == During::kRestore) {
    // The same view as before: the whole picture with its labels, each drawn once.
    const GoldenResult g = check_window_golden(*harness_->Screen(), golden("map_window_nc"));
    EXPECT_TRUE(g.ok) << g.message;
  }
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<First, During>>& info) {
  const char* first = std::get<0>(info.param) == First::kTiles ? "TilesFirst" : "LabelsFirst";
  static const char* const during[] = {"", "PanDuring", "RestoreDuring", "WheelDuring"};
  return std::string(first) + during[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Orders, GenerationTest,
                         ::testing::Combine(::testing::Values(First::kTiles, First::kLabels),
                                            ::testing::Values(During::kNothing, During::kPan, During::kRestore,
                                                              During::kWheel)),
                         case_name);

// A refresh while the old generation is half done: the old one never finishes, the new one
// once.
class GenerationRefreshTest : public GenerationTest {};

TEST_F(GenerationRefreshTest, ARefreshReplacesAHalfDoneGenerationWhichIsNeverFinished) {
  MapView& view = View();
  for (First first : {First::kTiles, First::kLabels}) {
    notices_.clear();
    ASSERT_NO_FATAL_FAILURE(StartHeld());
    const uint64_t old = view.generation();
    ASSERT_NO_FATAL_FAILURE(End(first));
    ASSERT_NO_FATAL_FAILURE(StartHeld());
    EXPECT_GT(view.generation(), old);
    ASSERT_NO_FATAL_FAILURE(End(First::kTiles));
    ASSERT_NO_FATAL_FAILURE(End(First::kLabels));
    ASSERT_TRUE(WaitIdleAndLabelled());
    const std::vector<Notice> finished = Finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].generation, view.generation());
  }
}

}  // namespace
