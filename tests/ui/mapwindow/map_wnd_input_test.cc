// test-label: mapwindow threads
// The map window's input on the headless back end over the North Carolina document: how
// presses, releases, moves, double clicks, the wheel and leaving reach the overlay elements
// and the map; panning; zoom boxes in and out with their limits; the context menu; wheel
// zoom about the pointer; the hold zoom on the manual clock; Escape while boxing. The
// expected scales and centres are computed here from the zoom equations.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/golden_picture.h"
#include "tests/ui/mapwindow/map_window_fixture.h"
#include "tests/ui/mapwindow/render_gate.h"
#include "ui/mapwindow/hold_zoom_rate_source.h"
#include "ui/mapwindow/elements/element_registry.h"
#include "ui/mapwindow/map_wnd.h"

namespace {

using namespace Pexlor::UI;
using mapwindow_test::MapWindowTest;
using mapwindow_test::nc_document;
using sunvex::str_t;

std::string golden(const char* name) {
  return std::string(TRELMOSS_SOURCE_DIR) + "/tests/ui/mapwindow/golden/" + name + ".png";
}

// An element that records what reaches it and answers as it is told.
class Recorder : public PrintableElement {
 public:
  Recorder(std::string tag, std::vector<std::string>* log, RectF rect = RectF{0, 0, -1, -1})
      : tag_(std::move(tag)), log_(log), rect_(rect) {}
  RectF GetRect() override { return rect_; }
  bool OnMouseDown(const PointF* p, uint32_t b) override { return Note("down", p, b, takes_down); }
  bool OnMouseUp(const PointF* p, uint32_t b) override { return Note("up", p, b, takes_up); }
  bool OnDoubleClick(const PointF* p, uint32_t b) override { return Note("dbl", p, b, takes_double); }
  bool OnMouseMove(const PointF* p, uint32_t b, bool, bool) override { return Note("move", p, b, false); }
  bool OnMouseWheel(const PointF* p, int32_t delta, uint32_t b, bool, bool) override {
    return Note("wheel" + std::to_string(delta), p, b, true);
  }
  bool OnMouseLeave() override {
    log_->push_back(tag_ + " leave");
    return false;
  }
  void Capture() { RaiseCapture(); }
  void Release() { RaiseRelease(); }

  bool takes_down = false, takes_up = false, takes_double = false;

 private:
  bool Note(const std::string& what, const PointF* p, uint32_t b, bool answer) {
    log_->push_back(tag_ + " " + what + " " + std::to_string(static_cast<int>(p->x)) + "," +
                    std::to_string(static_cast<int>(p->y)) + " b" + std::to_string(b));
    return answer;
  }
  std::string tag_;
  std::vector<std::string>* log_;
  RectF rect_;
};

// Answers one more type id (a measure element, a button panel, an info panel).
class TypedRecorder : public Recorder {
 public:
  TypedRecorder(int32_t id, std::string tag, std::vector<std::string>* log, RectF rect = RectF{0, 0, -1, -1})
      : Recorder(std::move(tag), log, rect), id_(id) {}
  void* QueryType(int32_t id) override { return id == id_ ? this : PrintableElement::QueryType(id); }
  int32_t TypeId() const override { return id_; }

 private:
  int32_t id_;
};

// The slide bar as the window sees it while a zoom button is held.
class SlideBarStandIn : public PrintableElement, public HoldZoomRateSource {
 public:
  explicit SlideBarStandIn(double rate) : rate_(rate) {}
  void* QueryType(int32_t id) override { return id == 7006 ? this : PrintableElement::QueryType(id); }
  double HoldZoomRate() const override { return rate_; }

 private:
  double rate_;
};

struct ViewState {
  double scale = 0, cx = 0, cy = 0;
};

class MapInputTest : public MapWindowTest {
 protected:
  // The input is watched through recording elements: of the window's own elements only
  // the upper panel is made (the window registers the makers when it is made).
  void SetUp() override {
    MapWindowTest::SetUp();
    for (const char16_t* name : {u"GPSELEMENT", u"NORTHARROW", u"SCALEBAR", u"COORDSELEMENT", u"MEASUREELEMENT",
                                 u"GPSBUTTON", u"MEASUREBUTTON", u"BOOKMARKBUTTON", u"INFOPANEL", u"OVERVIEW",
                                 u"SLIDEBAR", u"GOTOXY_BUTTON", u"LOCATEME_BUTTON"})
      Pexlor::UI::element_registry().Unregister(sunvex::str_t(name));
  }
  void OpenMap() {
    ASSERT_TRUE(Open(nc_document()));
    ASSERT_TRUE(WaitRendered());
    ASSERT_TRUE(WaitLabelled());
  }
  // Waits until the view's picture is complete: the render threads idle and the label tile
  // blended over the image by a paint.
  bool WaitLabelled() {
    MapView& view = wnd_->view();
    return harness_->WaitUntil([&] {
      return !view.busy() && !view.scheduler().redraw_pending() && view.label_tile() &&
             view.label_tile()->state() == MapTile::kPainted;
    });
  }
  DisplayTransform& View() { return *wnd_->view().view_transform(); }
  ViewState State() { return ViewState{View().scale, View().centre[0], View().centre[1]}; }
  // The scale at which the whole map fits: S x max(Fw / Ew, Fh / Eh).
  double FullScale() {
    DisplayTransform& t = View();
    t.UpdateVisibleExtent();
    const sunvex::bbox_t f = wnd_->GetMap()->GetFullExtent();
    const sunvex::bbox_t& e = t.visible_extent;
    return t.scale * std::max((f.xmax - f.xmin) / (e.xmax - e.xmin), (f.ymax - f.ymin) / (e.ymax - e.ymin));
  }
  PointF ToDevice(double x, double y) {
    const double xy[2] = {x, y};
    PointF p;
    View().MapToDevice(xy, 1, &p);
    return p;
  }
  // The device point of a map point, in doubles (finer than the float points).
  void DeviceOf(double x, double y, double* u, double* v) {
    const DisplayTransform& t = View();
    *u = t.forward[0] * (x - t.centre[0]) + t.forward[1] * (y - t.centre[1]) + t.device_centre[0];
    *v = t.forward[2] * (x - t.centre[0]) + t.forward[3] * (y - t.centre[1]) + t.device_centre[1];
  }
  // Waits until the render threads are idle.
  void Settle() {
    harness_->WaitUntil([&] { return !wnd_->view().busy() && !wnd_->view().scheduler().redraw_pending(); });
    harness_->system().pump();
  }
  void MapAt(PointF p, double* x, double* y) {
    double xy[2];
    View().DeviceToMap(1, xy, &p);
    *x = xy[0];
    *y = xy[1];
  }
  std::string Run(const std::string& script) { return harness_->Replay(script); }
  void AddElement(std::unique_ptr<MapElement> e, const char16_t* name = u"", uint32_t z = 0) {
    e->name = str_t(name);
    e->z_class = z;
    wnd_->AddElement(std::move(e));
  }
  std::vector<std::string> log_;
};

// --- zoom boxes and the context menu ---

// The box from a to b fitted to the view's aspect ratio, as the zoom equations give it.
struct Box {
  double x0, y0, x1, y1;
};
Box fitted(double ax, double ay, double bx, double by, double vw, double vh) {
  Box b{std::min(ax, bx), std::min(ay, by), std::max(ax, bx), std::max(ay, by)};
  const double w = b.x1 - b.x0, h = b.y1 - b.y0;
  if (h < w) {
    b.y0 = (b.y0 + b.y1) / 2 - w * vh / vw / 2;
    b.y1 = b.y0 + w * vh / vw;
  } else {
    b.x0 = (b.x0 + b.x1) / 2 - h * vw / vh / 2;
    b.x1 = b.x0 + h * vw / vh;
  }
  return b;
}

TEST_F(MapInputTest, RightDragsZoomToTheBoxOrOutOfItAndClicksOpenTheContextMenu) {
  OpenMap();
  enum Outcome { kIn, kOut, kMenu };
  const struct {
    int ax, ay, bx, by;
    Outcome outcome;
  } cases[] = {
      {100, 80, 180, 120, kIn},   // to the lower right
      {180, 150, 120, 100, kOut},  // to the upper left: both coordinates smaller
      {100, 150, 190, 90, kIn},   // up and to the right
      {150, 100, 150, 100, kMenu},  // a click without moving
      {150, 100, 210, 100, kMenu},  // ends on the press point's y
      {150, 100, 150, 160, kMenu},  // ends on the press point's x
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ax) + "," + std::to_string(c.ay) + " to " + std::to_string(c.bx) + "," +
                 std::to_string(c.by));
    Settle();
    const ViewState before = State();
    const double vw = kWidth, vh = kHeight;
    const Box box = fitted(c.ax, c.ay, c.bx, c.by, vw, vh);
    const double bw = box.x1 - box.x0, bh = box.y1 - box.y0;
    const double bcx = (box.x0 + box.x1) / 2, bcy = (box.y0 + box.y1) / 2;
    double want_x = 0, want_y = 0, want_scale = before.scale;
    if (c.outcome == kIn) {
      want_scale = before.scale / vw * bw;
      MapAt(PointF{static_cast<float>(bcx), static_cast<float>(bcy)}, &want_x, &want_y);
    } else if (c.outcome == kOut) {
      const double k = std::max(vw / bw, vh / bh);
      want_scale = before.scale * k;
      MapAt(PointF{static_cast<float>(vw / 2 + k * (vw / 2 - bcx)), static_cast<float>(vh / 2 + k * (vh / 2 - bcy))},
            &want_x, &want_y);
    }
    const uint32_t menus = harness_->system().menus_tracked();
    const std::string script = "press " + std::to_string(c.ax) + " " + std::to_string(c.ay) + " right\nmove " +
                               std::to_string((c.ax + c.bx) / 2) + " " + std::to_string((c.ay + c.by) / 2) +
                               "\nmove " + std::to_string(c.bx) + " " + std::to_string(c.by) + "\nrelease " +
                               std::to_string(c.bx) + " " + std::to_string(c.by) + " right";
    ASSERT_EQ(Run(script), "");
    EXPECT_FALSE(wnd_->boxing());
    EXPECT_EQ(harness_->system().captured(), 0u);
    if (c.outcome == kMenu) {
      EXPECT_EQ(harness_->system().menus_tracked(), menus + 1);
      ASSERT_TRUE(harness_->system().last_menu().has_value());
      EXPECT_EQ(harness_->system().last_menu()->point.x, c.ax);
      EXPECT_EQ(harness_->system().last_menu()->point.y, c.ay);
      EXPECT_EQ(harness_->system().last_menu()->items.at(0).id, MapWnd::kAddPushpinCommand);
      EXPECT_EQ(View().scale, before.scale);
      EXPECT_EQ(View().centre[0], before.cx);
      continue;
    }
    EXPECT_EQ(harness_->system().menus_tracked(), menus);
    EXPECT_NEAR(View().scale / want_scale, 1.0, 1e-5);
    EXPECT_NEAR(View().centre[0], want_x, 1e-6 * std::fabs(before.scale) * 1e-3 + 1e-9);
    EXPECT_NEAR(View().centre[1], want_y, 1e-6 * std::fabs(before.scale) * 1e-3 + 1e-9);
    if (c.outcome == kOut) {
      // The view shown before now lies in the box: its centre at the box's centre.
      const PointF old_centre = ToDevice(before.cx, before.cy);
      EXPECT_NEAR(old_centre.x, bcx, 0.01);
      EXPECT_NEAR(old_centre.y, bcy, 0.01);
    }
  }
}

TEST_F(MapInputTest, BoxZoomStopsAtOneToHundredAndAtSevenTimesTheFullMap) {
  OpenMap();
  DisplayTransform& t = View();
  // Close to the near limit: a 40 px box would ask for 1:50.
  t.SetCentreAndScale(t.centre[0], t.centre[1], 400);
  ASSERT_EQ(Run("press 140 100 right\nmove 180 130\nrelease 180 130 right"), "");
  EXPECT_NEAR(t.scale, 100.0, 1e-6);
  // The far limit: shrinking a view of 3 x the full map into a box a quarter of its width.
  Settle();
  const double m = FullScale();
  t.SetCentreAndScale(t.centre[0], t.centre[1], 3 * m);
  const double m_now = FullScale();
  ASSERT_EQ(Run("press 200 150 right\nmove 160 120\nmove 120 90\nrelease 120 90 right"), "");
  EXPECT_NEAR(t.scale / (7 * m_now), 1.0, 1e-5);
}

TEST_F(MapInputTest, EscapeEndsABoxAndDoesNothingWithoutOne) {
  OpenMap();
  auto& sys = harness_->system();
  ASSERT_EQ(Run("press 100 100 right\nmove 160 150"), "");
  ASSERT_TRUE(wnd_->boxing());
  EXPECT_EQ(sys.captured(), harness_->window());
  // The box shows on the box canvas in the zoom-in colours (alpha 0x7D).
  EXPECT_EQ(wnd_->box_canvas()->GetPixel(130, 125) >> 24, 0x7Du);
  const ViewState before = State();
  ASSERT_EQ(Run("key 27"), "");
  EXPECT_FALSE(wnd_->boxing());
  EXPECT_EQ(wnd_->box_canvas()->GetPixel(130, 125), kTransparentWhite);
  EXPECT_EQ(sys.captured(), 0u);
  // The right release that follows is a plain click: the menu, no zoom.
  ASSERT_EQ(Run("release 160 150 right"), "");
  EXPECT_EQ(View().scale, before.scale);
  // Without a box, Escape changes nothing.
  const uint32_t menus = sys.menus_tracked();
  ASSERT_EQ(Run("key 27"), "");
  EXPECT_FALSE(wnd_->boxing());
  EXPECT_EQ(View().scale, before.scale);
  EXPECT_EQ(sys.menus_tracked(), menus);
}

// --- the wheel ---

TEST_F(MapInputTest, OneWheelNotchZoomsAboutThePointer) {
  OpenMap();
  const struct {
    int x, y, notches;
    double factor;
  } cases[] = {{80, 60, 1, 0.8}, {250, 200, -1, 1.2}, {160, 120, 1, 0.8}, {3, 230, -1, 1.2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    const ViewState before = State();
    double mx = 0, my = 0;
    MapAt(PointF{static_cast<float>(c.x), static_cast<float>(c.y)}, &mx, &my);
    ASSERT_EQ(Run("move " + std::to_string(c.x) + " " + std::to_string(c.y) + "\nwheel " + std::to_string(c.x) + " " +
                  std::to_string(c.y) + " " + std::to_string(c.notches)),
              "");
    EXPECT_NEAR(View().scale / (before.scale * c.factor), 1.0, 1e-12);
    double u = 0, v = 0;
    DeviceOf(mx, my, &u, &v);
    EXPECT_NEAR(u, c.x, 1e-6);
    EXPECT_NEAR(v, c.y, 1e-6);
  }
}

TEST_F(MapInputTest, TheWheelStopsAtItsLimitsAndOutsideTheViewDoesNothing) {
  OpenMap();
  DisplayTransform& t = View();
  t.SetCentreAndScale(t.centre[0], t.centre[1], 110);
  ASSERT_EQ(Run("move 100 100\nwheel 100 100 1"), "");
  EXPECT_DOUBLE_EQ(t.scale, 100.0);  // 88 is below the limit
  const double cx = t.centre[0];
  ASSERT_EQ(Run("wheel 100 100 1"), "");
  EXPECT_DOUBLE_EQ(t.scale, 100.0);
  EXPECT_DOUBLE_EQ(t.centre[0], cx);  // at the limit: nothing moves

  // Zooming out far past the full map stops at 7 x M.
  const double m = FullScale();
  t.SetCentreAndScale(t.centre[0], t.centre[1], m);
  for (int i = 0; i < 14; ++i) ASSERT_EQ(Run("wheel 100 100 -1"), "");  // 1.2^14 > 7
  EXPECT_NEAR(t.scale / (7 * m), 1.0, 1e-9);

  // The pointer outside the view: nothing happens (the message comes as the window would
  // get it with the pointer elsewhere).
  const ViewState before = State();
  harness_->system().move_mouse(platform::DcPoint{kWidth + 40, kHeight + 40});
  intptr_t result = 0;
  ASSERT_TRUE(wnd_->ProcessWindowMessage(kWmMouseWheel, static_cast<uintptr_t>(120) << 16,
                                         pack_point(kWidth + 40, kHeight + 40), result));
  EXPECT_EQ(View().scale, before.scale);
  EXPECT_EQ(View().centre[0], before.cx);
}

TEST_F(MapInputTest, AWheelOverAButtonPanelGoesToItInsteadOfTheMap) {
  OpenMap();
  AddElement(std::make_unique<TypedRecorder>(7007, "panel", &log_, RectF{10, 10, 110, 60}));
  AddElement(std::make_unique<Recorder>("plain", &log_, RectF{0, 0, 320, 240}));
  const ViewState before = State();
  ASSERT_EQ(Run("move 50 30\nwheel 50 30 1"), "");
  EXPECT_EQ(View().scale, before.scale);
  ASSERT_FALSE(log_.empty());
  EXPECT_EQ(log_.back(), "panel wheel120 50,30 b4");
  log_.clear();
  ASSERT_EQ(Run("move 110 30\nwheel 110 30 1"), "");  // x1 is outside the panel
  EXPECT_NEAR(View().scale / (before.scale * 0.8), 1.0, 1e-12);
  for (const std::string& s : log_) EXPECT_EQ(s.find("wheel"), std::string::npos) << s;
}

// --- panning ---

TEST_F(MapInputTest, ALeftDragPansAndMidDragShowsTheScrolledTiles) {
  OpenMap();
  double mx = 0, my = 0;
  MapAt(PointF{100, 120}, &mx, &my);
  ASSERT_EQ(Run("move 100 120\npress 100 120\nmove 120 120\nmove 140 120"), "");
  EXPECT_TRUE(wnd_->panning());
  EXPECT_EQ(harness_->system().captured(), harness_->window());
  harness_->system().pump();
  const GoldenResult g = check_window_golden(Screen(), golden("map_window_pan_mid"));
  EXPECT_TRUE(g.ok) << g.message;
  ASSERT_EQ(Run("release 140 120"), "");
  EXPECT_FALSE(wnd_->panning());
  EXPECT_EQ(harness_->system().captured(), 0u);
  const PointF now = ToDevice(mx, my);
  EXPECT_NEAR(now.x, 140, 1e-3);
  EXPECT_NEAR(now.y, 120, 1e-3);
  EXPECT_EQ(wnd_->map_clicks(), 0u);  // a drag is no click
  ASSERT_TRUE(WaitRendered(wnd_->render_finished_count()));
}

// A move with the left button held that reaches the map without the map's own press (the
// press was another window's, on a layer that gave the map the moves) is a plain move: no
// pan, the elements hear no button held, and the release is no click.
TEST_F(MapInputTest, TheButtonHeldSinceAPressElsewhereNeitherPansNorClicks) {
  OpenMap();
  AddElement(std::make_unique<Recorder>("el", &log_));
  ASSERT_EQ(Run("click 30 40"), "");  // the map's last press lies elsewhere
  const ViewState before = State();
  const uint32_t clicks = wnd_->map_clicks();
  log_.clear();
  struct Step {
    platform::EventKind kind;
    int32_t x, y;
    uint32_t keys;
  } const steps[] = {{platform::EventKind::kMouseMove, 60, 60, platform::kKeyLeftButton},
                     {platform::EventKind::kMouseMove, 90, 90, platform::kKeyLeftButton},
                     {platform::EventKind::kButtonUp, 90, 90, 0}};
  for (const Step& step : steps) {
    platform::WindowEvent e;
    e.kind = step.kind;
    e.point = {step.x, step.y};
    e.keys = step.keys;
    e.button = step.kind == platform::EventKind::kButtonUp ? platform::MouseButton::kLeft : platform::MouseButton::kNone;
    wnd_->on_event(harness_->system(), harness_->window(), e);
    EXPECT_FALSE(wnd_->panning());
  }
  EXPECT_EQ(log_, (std::vector<std::string>{"el move 60,60 b0", "el move 90,90 b0"}));
  EXPECT_EQ(View().centre[0], before.cx);
  EXPECT_EQ(View().centre[1], before.cy);
  EXPECT_EQ(wnd_->map_clicks(), clicks);
  EXPECT_EQ(harness_->system().captured(), 0u);
}

// --- routing to the elements ---

TEST_F(MapInputTest, PressesGoFrontToBackReleasesToEveryElementAndUntakenClicksReachTheMap) {
  OpenMap();
  auto front = std::make_unique<Recorder>("front", &log_);
  auto back = std::make_unique<Recorder>("back", &log_);
  Recorder* f = front.get();
  Recorder* b = back.get();
  AddElement(std::move(front));
  AddElement(std::move(back));

  // Nobody takes anything: every element hears the press and the release, the click
  // reaches the map.
  ASSERT_EQ(Run("click 30 40"), "");
  EXPECT_EQ(log_, (std::vector<std::string>{"front down 30,40 b1", "back down 30,40 b1", "front up 30,40 b1",
                                            "back up 30,40 b1"}));
  EXPECT_EQ(wnd_->map_clicks(), 1u);

  // The front element takes the press: the back one does not hear it, the release still
  // reaches both, and the click does not reach the map.
  log_.clear();
  f->takes_down = true;
  ASSERT_EQ(Run("click 30 40"), "");
  EXPECT_EQ(log_, (std::vector<std::string>{"front down 30,40 b1", "front up 30,40 b1", "back up 30,40 b1"}));
  EXPECT_EQ(wnd_->map_clicks(), 1u);
  EXPECT_TRUE(wnd_->press_taken_by_element());

  // A release taken by the front element still reaches the back one; the map gets nothing.
  log_.clear();
  f->takes_down = false;
  f->takes_up = true;
  ASSERT_EQ(Run("click 30 40"), "");
  EXPECT_EQ(log_.back(), "back up 30,40 b1");
  EXPECT_EQ(wnd_->map_clicks(), 1u);

  // A press taken by an element never starts a pan.
  log_.clear();
  f->takes_up = false;
  f->takes_down = true;
  const ViewState before = State();
  ASSERT_EQ(Run("press 50 50\nmove 90 90\nrelease 90 90"), "");
  EXPECT_FALSE(wnd_->panning());
  EXPECT_EQ(View().centre[0], before.cx);

  // With the capture, everything goes to the capturing element only.
  log_.clear();
  f->takes_down = false;
  b->Capture();
  EXPECT_EQ(wnd_->capturing_element(), b);
  ASSERT_EQ(Run("press 60 70\nmove 65 75\nrelease 65 75"), "");
  EXPECT_EQ(log_, (std::vector<std::string>{"back down 60,70 b1", "back move 65,75 b1", "back up 65,75 b1"}));
  b->Release();
  EXPECT_EQ(wnd_->capturing_element(), nullptr);
  EXPECT_EQ(wnd_->map_clicks(), 1u);

  // Leaving the window: every element hears it.
  log_.clear();
  ASSERT_EQ(Run("move 100 100"), "");
  harness_->system().mouse_out();
  EXPECT_EQ(log_, (std::vector<std::string>{"front move 100,100 b0", "back move 100,100 b0", "front leave",
                                            "back leave"}));
}

TEST_F(MapInputTest, MovesSkipTheMeasureElementOutsideMeasureModeAndDoubleClicksEndMeasuring) {
  OpenMap();
  AddElement(std::make_unique<TypedRecorder>(7015, "measure", &log_));
  auto info = std::make_unique<TypedRecorder>(7014, "info", &log_);
  TypedRecorder* panel = info.get();
  AddElement(std::move(info));
  ASSERT_EQ(Run("move 20 20"), "");
  EXPECT_EQ(log_, (std::vector<std::string>{"info move 20,20 b0"}));
  log_.clear();
  wnd_->ToggleMeasure();
  ASSERT_EQ(Run("move 25 25"), "");
  EXPECT_EQ(log_, (std::vector<std::string>{"measure move 25,25 b0", "info move 25,25 b0"}));

  // A click in measure mode reaches the map (a measure point).
  const uint32_t clicks = wnd_->map_clicks();
  ASSERT_EQ(Run("click 40 40"), "");
  EXPECT_EQ(wnd_->map_clicks(), clicks + 1);

  // A double click taken by the info panel keeps measuring.
  panel->takes_double = true;
  ASSERT_EQ(Run("dblclick 40 40"), "");
  EXPECT_TRUE(wnd_->measure_mode());
  // Any other double click ends it, and the release that follows does nothing.
  panel->takes_double = false;
  log_.clear();
  const uint32_t before = wnd_->map_clicks();
  ASSERT_EQ(Run("dblclick 40 40"), "");
  EXPECT_FALSE(wnd_->measure_mode());
  EXPECT_FALSE(wnd_->swallow_next_release());
  // press, release (a click on the map), double click, swallowed release
  EXPECT_EQ(wnd_->map_clicks(), before + 1);
  EXPECT_EQ(log_.back(), "info dbl 40,40 b1");
}

TEST_F(MapInputTest, APressTakenAboveZClassOneBringsTheElementForward) {
  OpenMap();
  auto a = std::make_unique<Recorder>("a", &log_);
  auto b = std::make_unique<Recorder>("b", &log_);
  auto c = std::make_unique<Recorder>("c", &log_);
  Recorder* taker = c.get();
  AddElement(std::move(a), u"A", 1);
  AddElement(std::move(b), u"B", 9);
  AddElement(std::move(c), u"C", 10);
  taker->takes_down = true;
  // Below the upper panel, which would take a press on its bar.
  ASSERT_EQ(Run("click 5 60"), "");
  std::vector<std::string> order;
  for (const auto& e : wnd_->elements()) order.push_back(e->name.narrow());
  EXPECT_EQ(order, (std::vector<std::string>{"UPPERPANEL", "A", "C", "B"}));
}

TEST_F(MapInputTest, WithoutAMapClicksStillReachTheElementsButNothingElseHappens) {
  AddElement(std::make_unique<Recorder>("only", &log_));
  ASSERT_EQ(Run("click 30 40\npress 50 50\nmove 90 90\nrelease 90 90\nwheel 90 90 1"), "");
  EXPECT_EQ(log_.front(), "only down 30,40 b1");
  EXPECT_EQ(wnd_->map_clicks(), 0u);
  EXPECT_FALSE(wnd_->panning());
}

// --- hold zoom ---

TEST_F(MapInputTest, HoldingPlusShrinksTheScaleEveryTickAndTheReleaseAppliesItOnce) {
  OpenMap();
  AddElement(std::make_unique<SlideBarStandIn>(-0.5), u"SLIDEBAR");
  const double s0 = View().scale;
  auto& sys = harness_->system();
  wnd_->BeginHoldZoom();
  EXPECT_TRUE(wnd_->hold_zooming());
  EXPECT_FALSE(wnd_->painting_enabled());
  EXPECT_NEAR(View().scale / (s0 * 0.95), 1.0, 1e-12);  // the first step comes with the press
  const int k = 6;
  for (int i = 1; i < k; ++i) sys.advance(25);
  EXPECT_NEAR(View().scale / (s0 * std::pow(0.95, k)), 1.0, 1e-12);
  // The last preview's rectangles: the centred part of the snapshot, one source pixel more
  // in the destination.
  const double w = kWidth * std::pow(0.95, k), h = kHeight * std::pow(0.95, k);
  const RectF& src = wnd_->hold_zoom_source();
  EXPECT_NEAR(src.x0, (kWidth - w) / 2, 1e-3);
  EXPECT_NEAR(src.y1, (kHeight - h) / 2 + h + 1, 1e-3);
  EXPECT_NEAR(wnd_->hold_zoom_dest().x1, kWidth + kWidth / w, 1e-3);
  const uint32_t count = wnd_->render_finished_count();
  wnd_->EndHoldZoom();
  EXPECT_FALSE(wnd_->hold_zooming());
  EXPECT_TRUE(wnd_->painting_enabled());
  EXPECT_NEAR(View().scale / (s0 * std::pow(0.95, k)), 1.0, 1e-12);
  sys.advance(100);  // the timer is gone: nothing more changes
  EXPECT_NEAR(View().scale / (s0 * std::pow(0.95, k)), 1.0, 1e-12);
  EXPECT_TRUE(WaitRendered(count));
}

TEST_F(MapInputTest, WithUnknownUnitsTheHoldZoomStopsAtTheFullMap) {
  OpenMap();
  AddElement(std::make_unique<SlideBarStandIn>(0.5), u"SLIDEBAR");
  DisplayTransform& t = View();
  t.units = 0;
  t.UpdateResolution();
  const double m = FullScale();
  t.SetCentreAndScale(t.centre[0], t.centre[1], m / 1.12);  // a little more than two steps in
  const double s0 = t.scale;
  wnd_->BeginHoldZoom();
  EXPECT_NEAR(t.scale / (s0 * 1.05), 1.0, 1e-12);
  harness_->system().advance(25);
  EXPECT_NEAR(t.scale / (s0 * 1.05 * 1.05), 1.0, 1e-12);
  for (int i = 0; i < 5; ++i) harness_->system().advance(25);  // each step past M is ignored
  EXPECT_NEAR(t.scale / (s0 * 1.05 * 1.05), 1.0, 1e-12);
  wnd_->EndHoldZoom();  // the reached size is beyond M: not applied
  EXPECT_NEAR(t.scale / (s0 * 1.05 * 1.05), 1.0, 1e-12);
  EXPECT_LE(t.scale, m);
}

// --- previews and the north arrow ---

// Copies every frame drawn outside painting.
struct FrameRecorder {
  std::vector<std::unique_ptr<platform::MemorySurface>> frames;
  void Attach(platform::WindowSystem& sys) {
    sys.set_direct_draw_hook([this](platform::WindowId, const platform::MemorySurface& s, const platform::DcRect&) {
      auto copy = std::make_unique<platform::MemorySurface>(s.width(), s.height(), s.layout());
      platform::blit_surface(*copy, 0, 0, s.width(), s.height(), s, 0, 0);
      frames.push_back(std::move(copy));
    });
  }
};

std::unique_ptr<platform::MemorySurface> copy_of(const platform::MemorySurface& s) {
  auto copy = std::make_unique<platform::MemorySurface>(s.width(), s.height(), s.layout());
  platform::blit_surface(*copy, 0, 0, s.width(), s.height(), s, 0, 0);
  return copy;
}

// Pixels whose colour differs by more than `tolerance` in a channel, outside `skip`; with
// `half_turn`, `b` is read turned by 180 degrees.
int differing(const platform::MemorySurface& a, const platform::MemorySurface& b, int tolerance,
              const platform::DcRect& skip = {0, 0, 0, 0}, bool half_turn = false) {
  int n = 0;
  for (int32_t y = 0; y < a.height(); ++y)
    for (int32_t x = 0; x < a.width(); ++x) {
      if (x >= skip.left && x < skip.right && y >= skip.top && y < skip.bottom) continue;
      const uint32_t p = testsupport::surface_pixel(a, x, y);
      const uint32_t q = half_turn ? testsupport::surface_pixel(b, b.width() - 1 - x, b.height() - 1 - y)
                                   : testsupport::surface_pixel(b, x, y);
      for (int c = 0; c < 24; c += 8)
        if (std::abs(static_cast<int>((p >> c) & 0xFF) - static_cast<int>((q >> c) & 0xFF)) > tolerance) {
          ++n;
          break;
        }
    }
  return n;
}

// Of the pixels of `rendered` that show a county's fill (0xRRGGBB), the share that shows
// the same fill in `preview` (read turned by 180 degrees with `half_turn`).
double fills_kept(const platform::MemorySurface& rendered, const platform::MemorySurface& preview, bool half_turn) {
  int fills = 0, kept = 0;
  for (int32_t y = 0; y < rendered.height(); ++y)
    for (int32_t x = 0; x < rendered.width(); ++x) {
      const uint32_t p = testsupport::surface_pixel(rendered, x, y) & 0xFFFFFF;
      if (p != 0xFEE8C8 && p != 0xFDBB84 && p != 0xE34A33) continue;
      ++fills;
      const uint32_t q = (half_turn ? testsupport::surface_pixel(preview, preview.width() - 1 - x,
                                                                 preview.height() - 1 - y)
                                    : testsupport::surface_pixel(preview, x, y)) &
                         0xFFFFFF;
      if (q == p) ++kept;
    }
  return fills ? static_cast<double>(kept) / fills : 0;
}

TEST_F(MapInputTest, ZoomPreviewsShowTheStretchedSnapshotAtOnce) {
  OpenMap();
  // The labels wait at a gate, so that the wheel's view cannot finish (and make the
  // snapshot stale) before the test has looked at the preview.
  static mapwindow_test::Gate tiles, labels;  // outlive the window, whose layers point at them
  wnd_->view().StopRendering();
  mapwindow_test::add_gate_layers(*wnd_->view().maps(), &tiles, &labels);
  wnd_->view().Refresh(nullptr, true);
  ASSERT_TRUE(WaitRendered(wnd_->render_finished_count()));
  ASSERT_TRUE(WaitLabelled());
  FrameRecorder rec;
  rec.Attach(harness_->system());
  labels.Close();
  // A wheel notch in: the snapshot's part around the pointer, enlarged.
  ASSERT_EQ(Run("move 100 80\nwheel 100 80 1"), "");
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(wnd_->snapshot_owner(), 2);
  GoldenResult g = check_window_golden(*rec.frames[0], golden("map_window_wheel_preview"));
  EXPECT_TRUE(g.ok) << g.message;
  const uint32_t count = wnd_->render_finished_count();
  labels.Open();
  ASSERT_TRUE(WaitRendered(count));
  ASSERT_TRUE(WaitLabelled());
  // A box out: the whole view shrunk into the box.
  ASSERT_EQ(Run("press 240 180 right\nmove 200 150\nmove 160 120\nrelease 160 120 right"), "");
  ASSERT_EQ(rec.frames.size(), 2u);
  g = check_window_golden(*rec.frames[1], golden("map_window_box_out_preview"));
  EXPECT_TRUE(g.ok) << g.message;
  ASSERT_TRUE(WaitRendered(wnd_->render_finished_count()));
}

struct RotationCounter {
  int heard = 0;
  void On(DisplayTransform*) { ++heard; }
};

TEST_F(MapInputTest, TheNorthArrowDragTurnsTheSnapshotAndTheReleaseRendersTheTurnedMap) {
  OpenMap();
  auto& sys = harness_->system();
  const auto map_only = copy_of(Screen());
  FrameRecorder rec;
  rec.Attach(sys);
  RotationCounter counter;
  event_subscribe(View().rotation_changed, make_member_delegate(&counter, &RotationCounter::On));

  wnd_->ShowRotationPicture();
  sys.pump();
  EXPECT_TRUE(wnd_->rotation_drawn_last_paint());
  wnd_->OnNorthArrowPress();
  EXPECT_FALSE(wnd_->painting_enabled());
  EXPECT_TRUE(wnd_->view().stopped());

  // Back at the press angle: the snapshot as it was, with the rotation picture in the middle.
  wnd_->OnNorthArrowRotate(0);
  EXPECT_EQ(counter.heard, 1);  // raised although the angle did not change
  ASSERT_EQ(rec.frames.size(), 1u);
  const Bitmap& arrows = wnd_->rotation_picture();
  const int32_t ax = (kWidth - arrows.width) / 2, ay = (kHeight - arrows.height) / 2;
  EXPECT_EQ(differing(*rec.frames[0], *map_only, 2, {ax, ay, ax + arrows.width, ay + arrows.height}), 0);
  EXPECT_GT(differing(*rec.frames[0], *map_only, 2), 0);  // the picture is there

  wnd_->OnNorthArrowRotate(90);
  EXPECT_EQ(counter.heard, 2);
  EXPECT_EQ(View().rotation, 90.0);
  ASSERT_EQ(rec.frames.size(), 2u);
  const GoldenResult g = check_window_golden(*rec.frames[1], golden("map_window_rotate_90"));
  EXPECT_TRUE(g.ok) << g.message;

  // Painting stays off during the drag: a paint leaves the frame on the screen.
  sys.invalidate(harness_->window());
  sys.pump();
  EXPECT_EQ(differing(Screen(), *rec.frames[1], 0), 0);

  const uint32_t count = wnd_->render_finished_count();
  wnd_->OnNorthArrowRelease(90);
  EXPECT_EQ(counter.heard, 3);
  EXPECT_TRUE(wnd_->painting_enabled());
  EXPECT_EQ(View().rotation, 90.0);
  ASSERT_TRUE(WaitRendered(count));
  // The rendered map lies where the turned preview showed it: labels (placed again for
  // the turned view) and edges aside, far closer than the preview turned the other way.
  const double kept = fills_kept(Screen(), *rec.frames[1], false);
  const double kept_other_way = fills_kept(Screen(), *rec.frames[1], true);
  EXPECT_GT(kept, 3 * kept_other_way) << kept << " against " << kept_other_way;
}

TEST_F(MapInputTest, ANorthArrowPressKeepsAFreshSnapshotWhenItsCanvasChangesSize) {
  OpenMap();
  // A right click takes a snapshot on the window's canvases (larger than the view).
  ASSERT_EQ(Run("click 10 10\npress 50 50 right\nrelease 50 50 right"), "");
  ASSERT_FALSE(wnd_->snapshot_stale());
  const uint32_t probe = wnd_->snapshot_canvas()->GetPixel(160, 120);
  wnd_->snapshot_canvas()->Clear(0xFF0000FFu, nullptr);  // mark it: it must survive the press
  wnd_->OnNorthArrowPress();
  const Bitmap* b = wnd_->snapshot_canvas()->GetBitmap();
  EXPECT_EQ(b->width, kWidth);
  EXPECT_EQ(b->height, kHeight);
  EXPECT_EQ(wnd_->snapshot_canvas()->GetPixel(160, 120), 0xFF0000FFu);
  EXPECT_NE(probe, 0xFF0000FFu);
  wnd_->OnNorthArrowRelease(0);
  ASSERT_TRUE(WaitRendered(wnd_->render_finished_count()));
}

}  // namespace
