// test-label: mapwindow threads
// The map window with all its elements over the North Carolina document, 640 x 480 on the
// headless back end: the whole window after rendering, the world button and the overview's
// drag through the window's handlers, a measured line with the info panel, keys and double
// clicks while measuring, the window buttons with a frame, Escape outside a zoom box.
#include <gtest/gtest.h>

#include <atomic>

#include <memory>
#include <string>

#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "ui/mapwindow/frame_host.h"
#include "ui/mapwindow/elements/info_panel_element.h"
#include "ui/mapwindow/map_wnd.h"
#include "ui/mapwindow/elements/measure_element.h"
#include "ui/mapwindow/elements/overview_element.h"
#include "ui/mapwindow/elements/upper_panel_element.h"

namespace {

using namespace Pexlor::UI;
using sunvex::str_t;

std::string golden(const char* name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/" + name + ".png";
}

class FakeFrame : public FrameHost, public LeftPanel {
 public:
  void BeginDragMove() override { ++drags; }
  void ToggleMaximize() override { maximized = !maximized; ++toggles; }
  void Minimize() override { ++minimized; }
  LeftPanel* GetLeftPanel() override { return this; }
  bool IsMaximized() override { return maximized; }
  int32_t GetWidth() override { return 0; }
  void SetCollapsed(bool c) override { collapsed = c; ++collapses; }
  bool maximized = false, collapsed = false;
  int drags = 0, toggles = 0, minimized = 0, collapses = 0;
};

// Counts the overview renderer's drawings as its thread reports them and wakes the window
// loop for each.
struct DrawingsSeen {
  explicit DrawingsSeen(testsupport::WindowHarness* h) : harness(h) {}
  testsupport::WindowHarness* harness;
  std::atomic<int> done{0};
  void On(BackgroundRenderer*) {
    done.fetch_add(1);
    harness->system().post([] {});
  }
};

class WiredWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static storage_test::temp_dir_t config;  // removed when the program ends
    setenv("XDG_CONFIG_HOME", config.file("").c_str(), 1);
    setenv("XDG_DATA_HOME", config.file("data").c_str(), 1);  // the pushpin tables
    harness_ = std::make_unique<testsupport::WindowHarness>(640, 480);
    load_skin("/nonexistent/trelmoss/skin.xml");
    reset_app_settings();
    wnd_ = std::make_unique<MapWnd>();
    wnd_->SetFrameHost(&frame_);
    ASSERT_NE(harness_->Open(*wnd_), 0u);
  }
  void TearDown() override {
    wnd_.reset();
    harness_.reset();
  }
  bool Settled() {
    MapView& view = wnd_->view();
    const bool done = harness_->WaitUntil([&] {
      return wnd_->render_finished_count() > 0 && !view.busy() && !view.scheduler().redraw_pending() &&
             view.label_tile() && view.label_tile()->state() == MapTile::kPainted;
    });
    harness_->system().pump();
    return done;
  }
  void OpenMap() {
    wnd_->SetDocumentPath(str_t(platform::utf8_to_utf16(mapwindow_test::nc_document())));
    ASSERT_TRUE(wnd_->OpenDocument(str_t(u"")));
    ASSERT_TRUE(Settled());
  }
  std::string Run(const std::string& script) { return harness_->Replay(script); }
  UpperPanelElement* Panel() {
    return query_type<UpperPanelElement>(wnd_->FindElement(str_t(u"UPPERPANEL")), element_ids::kUpperPanelElement);
  }
  bool Shown(const char* name) {
    for (const UpperPanelButton& r : Panel()->records())
      if (std::string(r.name.narrow()) == name) return r.shown != 0;
    ADD_FAILURE() << name;
    return false;
  }
  MeasureElement* Line() { return as_measure_element(wnd_->FindElement(str_t(u"MEASUREELEMENT"))); }
  InfoPanelElement* Info() {
    return query_type<InfoPanelElement>(wnd_->FindElement(str_t(u"INFOPANEL")), element_ids::kInfoPanelElement);
  }

  FakeFrame frame_;
  std::unique_ptr<DrawingsSeen> drawings_;  // destroyed after the window joined its threads
  std::unique_ptr<testsupport::WindowHarness> harness_;
  std::unique_ptr<MapWnd> wnd_;
};

TEST_F(WiredWindowTest, TheWholeWindowShowsItsElementsWithTheOverviewExpanded) {
  OpenMap();
  for (const char16_t* name : {u"UPPERPANEL", u"SLIDEBAR", u"SCALEBAR", u"COORDSELEMENT", u"NORTHARROW", u"OVERVIEW",
                               u"MEASUREBUTTON", u"BOOKMARKBUTTON", u"INFOPANEL", u"MEASUREELEMENT"})
    EXPECT_NE(wnd_->FindElement(str_t(name)), nullptr) << str_t(name).narrow();
  auto* overview = query_type<OverviewElement>(wnd_->FindElement(str_t(u"OVERVIEW")), element_ids::kOverviewElement);
  ASSERT_NE(overview, nullptr);
  BackgroundRenderer* renderer = overview->renderer();
  ASSERT_NE(renderer, nullptr);
  // A drawing that ends is counted here after the overview's own listener has posted its
  // repaint, and wakes the loop. Subscribed before the overview's first request starts the
  // renderer's thread, and never taken off: the count outlives the window.
  drawings_ = std::make_unique<DrawingsSeen>(harness_.get());
  event_subscribe(renderer->done, make_member_delegate(drawings_.get(), &DrawingsSeen::On));
  // The collapsed overview is its button in the lower right corner: a click expands it.
  ASSERT_EQ(Run("click 631 471"), "");
  // The size animation runs on the window's clock.
  for (int i = 0; i < 30 && (overview->GetRect().x1 - overview->GetRect().x0 < 200 || wnd_->animation_running()); ++i)
    ASSERT_EQ(Run("wait 100"), "");
  EXPECT_GE(overview->GetRect().x1 - overview->GetRect().x0, 200) << "the overview did not expand";
  // Its own map draws on its renderer's thread (real time, however loaded the machine);
  // then the main view has settled again.
  ASSERT_EQ(Run("wait 1500"), "");
  ASSERT_TRUE(harness_->WaitUntil(
      [&] { return (renderer->drawings() > 0 || drawings_->done.load() > 0) && !renderer->busy(); }));
  ASSERT_EQ(Run("wait 100"), "");
  ASSERT_TRUE(Settled());
  const GoldenResult g = check_window_golden(*harness_->Screen(), golden("map_window_all_elements"));
  EXPECT_TRUE(g.ok) << g.message;
}

TEST_F(WiredWindowTest, TheWorldButtonFitsTheMapAndTheOverviewDragPansTheView) {
  OpenMap();
  DisplayTransform& t = *wnd_->GetDisplayTransform();
  const double full = wnd_->FullMapScale();
  t.SetCentreAndScale(t.centre[0], t.centre[1], full / 8);
  const uint32_t refreshes = wnd_->refresh_count();
  wnd_->ZoomFullExtent();
  EXPECT_EQ(wnd_->refresh_count(), refreshes + 1);
  EXPECT_NEAR(wnd_->FullMapScale() / t.scale, 1.0, 1e-6);
  ASSERT_TRUE(Settled());

  // The overview's drag handlers pan the main view: the map point that was under the
  // drag's start lies under its end afterwards.
  const PointF from{300, 200}, to{340, 220};
  double xy[2] = {0, 0};
  t.DeviceToMap(1, xy, &from);
  wnd_->OverviewPanBegin(&from);
  wnd_->OverviewPanMove(&to);
  wnd_->OverviewPanEnd(&to);
  PointF now{0, 0};
  t.MapToDevice(xy, 1, &now);
  EXPECT_NEAR(now.x, to.x, 1.5);
  EXPECT_NEAR(now.y, to.y, 1.5);
  ASSERT_TRUE(Settled());
}

TEST_F(WiredWindowTest, AThreePointLineIsMeasuredWithTheInfoPanelAndKeysAndDoubleClicksEditIt) {
  OpenMap();
  ASSERT_NE(Line(), nullptr);
  ASSERT_NE(Info(), nullptr);
  EXPECT_FALSE(Info()->shown());
  wnd_->ToggleMeasure();
  EXPECT_TRUE(wnd_->measure_mode());
  EXPECT_TRUE(Info()->shown());
  ASSERT_EQ(Run("click 200 260\nclick 320 200\nclick 430 300\nmove 430 300"), "");
  EXPECT_EQ(wnd_->map_clicks(), 3u);
  // Three clicked points and the moving one at the pointer.
  EXPECT_GE(Line()->point_count(), 3u);
  EXPECT_NE(Info()->text().narrow(), "");
  ASSERT_TRUE(Settled());
  const GoldenResult g = check_window_golden(*harness_->Screen(), golden("map_window_measure"));
  EXPECT_TRUE(g.ok) << g.message;

  // Backspace drops one point on the key-down; its key-up drops nothing.
  const size_t points = Line()->point_count();
  ASSERT_EQ(Run("keydown 8"), "");
  EXPECT_EQ(Line()->point_count(), points - 1);
  ASSERT_EQ(Run("keyup 8"), "");
  EXPECT_EQ(Line()->point_count(), points - 1);
  // A double click on the map clears the line and ends measuring.
  ASSERT_EQ(Run("dblclick 300 350"), "");
  EXPECT_FALSE(wnd_->measure_mode());
  EXPECT_FALSE(Info()->shown());
  EXPECT_EQ(Line()->point_count(), 0u);
}

TEST_F(WiredWindowTest, MaximiseThenRestoreSwapTheirButtonsAndAskTheFrame) {
  OpenMap();
  EXPECT_TRUE(Shown("MAXIMIZE_BUTTON"));
  EXPECT_FALSE(Shown("RESTORE_BUTTON"));
  wnd_->OnElementClick(Panel(), str_t(u"MAXIMIZE_BUTTON"));
  EXPECT_EQ(frame_.toggles, 1);
  EXPECT_FALSE(Shown("MAXIMIZE_BUTTON"));
  EXPECT_TRUE(Shown("RESTORE_BUTTON"));
  wnd_->OnElementClick(Panel(), str_t(u"RESTORE_BUTTON"));
  EXPECT_EQ(frame_.toggles, 2);
  EXPECT_TRUE(Shown("MAXIMIZE_BUTTON"));
  EXPECT_FALSE(Shown("RESTORE_BUTTON"));
  // A double click on the bar toggles too, the buttons following the frame's state.
  wnd_->OnFrameStateChanged(Panel());
  EXPECT_TRUE(frame_.maximized);
  EXPECT_TRUE(Shown("RESTORE_BUTTON"));
  EXPECT_FALSE(Shown("MAXIMIZE_BUTTON"));
  wnd_->OnElementClick(Panel(), str_t(u"MINIMIZE_BUTTON"));
  EXPECT_EQ(frame_.minimized, 1);
  wnd_->BeginFrameDrag(Panel());
  EXPECT_EQ(frame_.drags, 1);
  // With a map the panel buttons fold the left panel away and back.
  wnd_->OnElementClick(Panel(), str_t(u"PANEL_HIDE_BUTTON"));
  EXPECT_TRUE(frame_.collapsed);
  EXPECT_TRUE(Shown("PANEL_SHOW_BUTTON"));
  EXPECT_FALSE(Shown("PANEL_HIDE_BUTTON"));
  wnd_->OnElementClick(Panel(), str_t(u"PANEL_SHOW_BUTTON"));
  EXPECT_FALSE(frame_.collapsed);
  EXPECT_TRUE(Shown("PANEL_HIDE_BUTTON"));
}

TEST_F(WiredWindowTest, PanelHideBeforeAMapAndEscapeOutsideABoxChangeNothing) {
  ASSERT_NE(Panel(), nullptr);
  wnd_->OnElementClick(Panel(), str_t(u"PANEL_HIDE_BUTTON"));
  EXPECT_EQ(frame_.collapses, 0);
  EXPECT_TRUE(Shown("PANEL_HIDE_BUTTON"));
  EXPECT_FALSE(Shown("PANEL_SHOW_BUTTON"));
  // Maximising needs no map.
  wnd_->OnElementClick(Panel(), str_t(u"MAXIMIZE_BUTTON"));
  EXPECT_EQ(frame_.toggles, 1);

  OpenMap();
  EXPECT_EQ(wnd_->OnKey(27, kWmKeyDown), 0);
  EXPECT_FALSE(wnd_->boxing());
  // Inside a box Escape ends it.
  ASSERT_EQ(Run("press 100 100 right\nmove 200 180"), "");
  EXPECT_TRUE(wnd_->boxing());
  EXPECT_EQ(wnd_->OnKey(27, kWmKeyDown), 0);
  EXPECT_FALSE(wnd_->boxing());
  ASSERT_EQ(Run("release 200 180 right"), "");
}

}  // namespace
