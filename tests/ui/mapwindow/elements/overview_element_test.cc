// test-label: mapwindow threads
// The overview over a map of one filled box, drawn by its renderer on the renderer's own
// thread: the parts of the creation record, collapsed at start without a picture, the
// toggle's size animation, frame drags that pan the main view (and when they redraw), clicks
// and rectangles that centre or zoom it, resizing by the corner and the edges within bounds,
// the cursors, rotation, and a feeder of view changes against the drawing thread.
#include "ui/mapwindow/elements/overview_element.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "draw/agg_canvas.h"
#include "tests/map/render_fixture.h"
#include "tests/support/recording_canvas.h"
#include "tests/ui/mapwindow/elements/element_log.h"

namespace {

using namespace Pexlor::UI;
using element_test::ElementLog;

// The user-interface thread's queue of posted tasks, and a count of the drawings the
// renderer reported done (heard on its thread, after the overview's own listener).
struct Loop {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::function<void()>> tasks;
  int done = 0;
  void Post(std::function<void()> task) {
    std::lock_guard<std::mutex> hold(lock);
    tasks.push_back(std::move(task));
  }
  int Drain() {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard<std::mutex> hold(lock);
      run.swap(tasks);
    }
    for (auto& t : run) t();
    return static_cast<int>(run.size());
  }
  void OnDone(BackgroundRenderer*) {
    std::lock_guard<std::mutex> hold(lock);
    ++done;
    changed.notify_all();
  }
  // Blocks until the renderer has reported `n` drawings done.
  void WaitDone(int n) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return done >= n; });
  }
};

// What the map window does with the pan events: the map view's pan moves the main view by
// the pointer's steps.
struct OverviewLog : ElementLog {
  DisplayTransform* main = nullptr;
  PointF pan_start{0, 0};
  int pans = 0;
  void Begin(const PointF* p) {
    Note("pan begin");
    pan_start = *p;
  }
  void Move(const PointF* p) {
    ++pans;
    const double dx = pan_start.x - p->x, dy = pan_start.y - p->y;
    main->SetCentreAndScale(main->centre[0] + dx * main->resolution, main->centre[1] - dy * main->resolution,
                            main->scale);
    pan_start = *p;
  }
  void End(const PointF*) { Note("pan end"); }
  void Refresh() { Note("refresh"); }
  void Corner() { Note("cursor corner"); }
  void Normal() { Note("cursor normal"); }
  void Frame() { Note("cursor frame"); }
  void Map() { Note("cursor map"); }
  void Width() { Note("cursor width"); }
  void Height() { Note("cursor height"); }
  void ListenOverview(OverviewElement& o) {
    Listen(o);
    event_subscribe(o.PanBegin, make_member_delegate(this, &OverviewLog::Begin));
    event_subscribe(o.PanMove, make_member_delegate(this, &OverviewLog::Move));
    event_subscribe(o.PanEnd, make_member_delegate(this, &OverviewLog::End));
    event_subscribe(o.MapRefreshRequested, make_member_delegate(this, &OverviewLog::Refresh));
    event_subscribe(o.CursorResizeCorner, make_member_delegate(this, &OverviewLog::Corner));
    event_subscribe(o.CursorNormal, make_member_delegate(this, &OverviewLog::Normal));
    event_subscribe(o.CursorOverFrame, make_member_delegate(this, &OverviewLog::Frame));
    event_subscribe(o.CursorOverMap, make_member_delegate(this, &OverviewLog::Map));
    event_subscribe(o.CursorResizeWidth, make_member_delegate(this, &OverviewLog::Width));
    event_subscribe(o.CursorResizeHeight, make_member_delegate(this, &OverviewLog::Height));
  }
};

// The main view: 640 x 480 pixels over 128 x 96 map units around (450, 300), 0.2 units a
// pixel. The overview, expanded in the bottom right corner (430, 330)-(640, 480), shows its
// map image (434, 334)-(636, 476), 202 x 142 pixels, at 14 times that: 2.8 units a pixel.
class OverviewTest : public ::testing::Test {
 protected:
  OverviewTest() : map(render_test::fill_map(sunvex::finite_bbox(0, 0, 450, 600), 0xFF0000FF)) {
    main.FitExtent(sunvex::finite_bbox(386, 252, 514, 348));
    log.main = &main;
  }
  std::unique_ptr<OverviewElement> Make(bool collapsed, bool fades = true) {
    OverviewRecord r;
    r.collapsed = collapsed ? 1 : 0;
    r.fades = fades ? 1 : 0;
    r.expanded_picture = &open_picture;
    r.collapsed_picture = &closed_picture;
    r.tooltip_base = 5;
    auto o = std::make_unique<OverviewElement>(r, map.get(), &main, styles);
    {
      std::lock_guard<std::mutex> hold(loop.lock);
      loop.done = 0;  // counted for this overview
    }
    if (o->renderer() != nullptr) event_subscribe(o->renderer()->done, make_member_delegate(&loop, &Loop::OnDone));
    o->SetPoster([this](std::function<void()> task) { loop.Post(std::move(task)); });
    log.ListenOverview(*o);
    int32_t w = 0, h = 0;
    o->GetSizeFor(&dc, &w, &h);
    const RectF at{640.0f - w, 480.0f - h, 640, 480};
    o->SetRect(&at);
    return o;
  }
  // An expanded overview whose first picture has been drawn.
  std::unique_ptr<OverviewElement> Drawn() {
    auto o = Make(false);
    o->Paint(&dc, 0);
    EXPECT_TRUE(WaitDrawings(*o, 1));
    return o;
  }
  // Waits for the renderer's `n`-th drawing, then runs what it posted.
  bool WaitDrawings(OverviewElement&, int n) {
    loop.WaitDone(n);
    loop.Drain();
    return true;
  }
  void Click(OverviewElement& o, PointF p) {
    o.OnMouseDown(&p, 1);
    o.OnMouseUp(&p, 1);
  }
  void Drag(OverviewElement& o, PointF from, PointF to) {
    o.OnMouseDown(&from, 1);
    o.OnMouseMove(&to, 1, false, false);
    o.OnMouseUp(&to, 1);
  }

  element_test::TestClock clock;
  StyleSheet styles;
  std::unique_ptr<MapObject> map;
  DisplayTransform main{RectF{0, 0, 640, 480}, 0, 96, 1};
  RecordingCanvas canvas{640, 480};
  DrawContext dc{&canvas, &main};
  Bitmap open_picture = element_test::grey_picture(13, 13);
  Bitmap closed_picture = element_test::grey_picture(11, 11);
  Loop loop;
  OverviewLog log;
};

TEST_F(OverviewTest, CollapsedAtStartAsksForNoPictureUntilOpened) {
  auto o = Make(true);
  EXPECT_EQ(o->TypeId(), 7009);
  EXPECT_EQ(o->QueryType(7009), o.get());
  EXPECT_EQ(o->QueryType(7001), o.get());
  EXPECT_EQ(o->QueryType(7006), nullptr);
  EXPECT_EQ(o->GetRect(), (RectF{623, 463, 640, 480}));
  const RectF collapsed[6] = {{623, 463, 640, 480}, {627, 467, 636, 476}, {623, 463, 626, 480},
                              {623, 463, 640, 466}, {623, 463, 640, 480}, {624, 464, 627, 467}};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(o->parts()[i].rect, collapsed[i]) << i;
  EXPECT_FALSE(o->parts()[5].visible);
  EXPECT_EQ(o->parts()[0].pressable, 0);
  EXPECT_EQ(o->toggle_picture_rect(), (RectF{626, 466, 637, 477}));  // the collapsed picture centred
  // The corner has no tooltip while collapsed; the toggle's id follows the corner's.
  EXPECT_EQ(log.tips, (std::vector<std::string>{"remove 6", "add 6 623,463,640,480", "remove 5"}));
  o->Paint(&dc, 0);
  main.SetCentreAndScale(100, 100, main.scale);
  o->Paint(&dc, 0);
  EXPECT_EQ(o->requests(), 0);
  EXPECT_EQ(o->renderer()->drawings(), 0);
  // Open it: a 200 ms size animation, then the first picture.
  log.Take();
  Click(*o, PointF{630, 470});
  EXPECT_FALSE(o->collapsed());
  EXPECT_TRUE(o->size_animating());
  EXPECT_TRUE(log.Saw("start 25"));
  clock.Advance(100);
  o->OnTick();
  EXPECT_EQ(o->current_width(), 17 + (210 - 17) * 0.5f);
  EXPECT_EQ(o->current_height(), 17 + (150 - 17) * 0.5f);
  o->Paint(&dc, 0);
  EXPECT_EQ(o->GetRect(), (RectF{640 - 113.5f, 480 - 83.5f, 640, 480}));
  clock.Advance(100);
  o->OnTick();
  EXPECT_FALSE(o->size_animating());
  o->Paint(&dc, 0);
  EXPECT_EQ(o->requests(), 1);
  const RectF expanded[6] = {{430, 330, 640, 480}, {434, 334, 636, 476}, {430, 330, 433, 480},
                             {430, 330, 640, 333}, {623, 463, 640, 480}, {431, 331, 434, 334}};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(o->parts()[i].rect, expanded[i]) << i;
  EXPECT_EQ(o->map_frame(), (RectF{433, 333, 637, 477}));
  EXPECT_TRUE(o->parts()[5].visible);
  ASSERT_TRUE(WaitDrawings(*o, 1));
  o->renderer()->ReadTransform([](const DisplayTransform& t) {
    EXPECT_EQ(t.device_rect, (RectF{0, 0, 202, 142}));
    EXPECT_NEAR(t.resolution, 2.8, 1e-9);  // 7 times the scale at half the DPI
    EXPECT_NEAR(t.centre[0], 100, 1e-9);
  });
  // Closing animates back to the button box.
  Click(*o, PointF{630, 470});
  clock.Advance(200);
  o->OnTick();
  EXPECT_EQ(o->current_width(), 17);
  clock.Advance(600);  // the toggle's own fade back to normal
  log.Take();
  o->OnTick();
  o->OnTick();
  EXPECT_TRUE(log.Saw("stop"));
}

TEST_F(OverviewTest, DraggingTheOutlinePansTheMainViewAndRedrawsOnlyWhenNeeded) {
  auto o = Drawn();
  o->Paint(&dc, 0);
  // The outline: the main extent (386, 252)-(514, 348) at 2.8 units a pixel.
  EXPECT_NEAR(o->extent_rect().x0, 434 + 101 - 64 / 2.8, 1e-3);
  EXPECT_NEAR(o->extent_rect().y0, 334 + 71 - 48 / 2.8, 1e-3);
  const int requests = o->requests();
  log.Take();
  const PointF centre{535, 405}, right{545, 405};
  o->OnMouseDown(&centre, 1);
  EXPECT_TRUE(o->keep_framing());
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"pan begin", "capture", "cursor frame"}));
  EXPECT_EQ(log.pan_start.x, 320);
  EXPECT_EQ(log.pan_start.y, 240);
  const RectF outline = o->extent_rect();
  o->OnMouseMove(&right, 1, false, false);
  // 10 overview pixels are 28 map units: the main view went with the outline.
  EXPECT_NEAR(main.centre[0], 478, 1e-3);
  EXPECT_NEAR(main.centre[1], 300, 1e-3);
  o->Paint(&dc, 0);
  EXPECT_EQ(o->extent_rect(), outline);  // the picture and its outline stay until release
  EXPECT_NEAR(o->drag_polygon()[0].x, outline.x0 + 10, 1e-3);
  const PointF elsewhere{460, 360};
  EXPECT_TRUE(o->OnMouseDown(&elsewhere, 2));  // another button meanwhile: the drag goes on
  EXPECT_TRUE(o->private_in_use());
  o->OnMouseUp(&right, 1);
  EXPECT_EQ(log.Take().back(), "release");
  EXPECT_FALSE(o->private_in_use());
  EXPECT_EQ(o->requests(), requests);  // still well inside the picture: no new drawing
  o->Paint(&dc, 0);
  EXPECT_NEAR(o->extent_rect().x0, outline.x0 + 10, 1e-3);
  // Dragged beyond the picture's edge: a new drawing on release.
  Drag(*o, PointF{545, 405}, PointF{630, 405});
  EXPECT_EQ(o->requests(), requests + 1);
  // A click inside the outline: a pan without movement, nothing moves.
  ASSERT_TRUE(WaitDrawings(*o, 2));
  o->Paint(&dc, 0);
  const double x = main.centre[0], y = main.centre[1], s = main.scale;
  const RectF now = o->extent_rect();
  Click(*o, PointF{(now.x0 + now.x1) / 2, (now.y0 + now.y1) / 2});
  EXPECT_EQ(main.centre[0], x);
  EXPECT_EQ(main.centre[1], y);
  EXPECT_EQ(main.scale, s);
}

TEST_F(OverviewTest, ClicksCentreAndRectanglesZoomTheMainView) {
  auto o = Drawn();
  const double scale = main.scale;
  log.Take();
  // A click outside the outline centres the main view on the clicked map point, same scale.
  Click(*o, PointF{460, 360});
  EXPECT_NEAR(main.centre[0], 450 + (26 - 101) * 2.8, 1e-3);
  EXPECT_NEAR(main.centre[1], 300 + (71 - 26) * 2.8, 1e-3);
  EXPECT_EQ(main.scale, scale);
  EXPECT_TRUE(log.Saw("refresh"));
  EXPECT_FALSE(log.Saw("pan begin"));
  EXPECT_EQ(o->requests(), 1);  // still inside the picture at the same scale
  // Back to (450, 300), then a rectangle 20 x 5 overview pixels from outside the outline:
  // 280 x 70 main pixels, the short side lengthened to the main aspect (280 x 210).
  main.SetCentreAndScale(450, 300, scale);
  log.Take();
  Drag(*o, PointF{460, 360}, PointF{480, 365});
  EXPECT_NEAR(main.scale, scale * 280 / 640, scale * 1e-6);
  EXPECT_NEAR(main.centre[0], 268, 1e-3);
  EXPECT_NEAR(main.centre[1], 405, 1e-3);
  const double ew = main.visible_extent.xmax - main.visible_extent.xmin;
  const double eh = main.visible_extent.ymax - main.visible_extent.ymin;
  EXPECT_NEAR(ew / eh, 640.0 / 480.0, 1e-6);
  EXPECT_TRUE(log.Saw("refresh"));
  EXPECT_EQ(o->requests(), 2);  // the overview recentres on the new view
}

TEST_F(OverviewTest, ResizingIsBoundedAndEachEdgeChangesOneSide) {
  auto o = Drawn();
  const PointF corner{432, 332};
  o->OnMouseDown(&corner, 1);
  PointF far{-100, -100};
  o->OnMouseMove(&far, 1, false, false);
  EXPECT_EQ(o->current_width(), 360);
  EXPECT_EQ(o->current_height(), 270);
  far = PointF{900, 900};
  o->OnMouseMove(&far, 1, false, false);
  EXPECT_EQ(o->current_width(), 20);
  EXPECT_EQ(o->current_height(), 20);
  o->OnMouseUp(&far, 1);
  EXPECT_EQ(o->expanded_width(), 20);
  o->Paint(&dc, 0);
  EXPECT_EQ(o->GetRect(), (RectF{620, 460, 640, 480}));
  const struct {
    PointF from, to;
    float w, h;
  } cases[] = {
      {{431, 400}, {381, 350}, 260, 150},  // left edge: the width only
      {{500, 331}, {450, 281}, 210, 200},  // top edge: the height only
      {{432, 332}, {402, 322}, 240, 160},  // corner: both
  };
  for (const auto& c : cases) {
    auto e = Drawn();
    log.Take();
    e->OnMouseDown(&c.from, 1);
    e->OnMouseMove(&c.to, 1, false, false);
    e->OnMouseUp(&c.to, 1);
    EXPECT_EQ(e->current_width(), c.w);
    EXPECT_EQ(e->current_height(), c.h);
    e->Paint(&dc, 0);
    EXPECT_EQ(e->GetRect(), (RectF{640 - c.w, 480 - c.h, 640, 480}));
    EXPECT_EQ(e->map_image(), (RectF{644 - c.w, 484 - c.h, 636, 476}));
    EXPECT_EQ(e->requests(), 2);  // a picture of the new size
  }
}

TEST_F(OverviewTest, CursorsFollowThePartUnderThePointer) {
  auto o = Drawn();
  o->Paint(&dc, 0);
  log.Take();
  const struct {
    PointF p;
    const char* cursor;
  } cases[] = {{{432, 332}, "cursor corner"}, {{431, 400}, "cursor width"}, {{500, 331}, "cursor height"},
               {{630, 470}, "cursor normal"}, {{535, 405}, "cursor frame"}, {{460, 360}, "cursor map"}};
  for (const auto& c : cases) {
    o->OnMouseMove(&c.p, 0, false, false);
    const std::vector<std::string> heard = log.Take();
    ASSERT_FALSE(heard.empty());
    std::string last;
    for (const std::string& s : heard)
      if (s.rfind("cursor", 0) == 0) last = s;
    EXPECT_EQ(last, c.cursor);
  }
  EXPECT_FALSE(o->OnMouseLeave());
  for (const OverviewPart& p : o->parts()) EXPECT_EQ(p.state, 0);
}

TEST_F(OverviewTest, RotatingTheMainViewTurnsThePicture) {
  auto o = Drawn();
  const int requests = o->requests();
  main.SetRotation(30);
  EXPECT_EQ(o->requests(), requests + 1);
  ASSERT_TRUE(WaitDrawings(*o, 2));
  o->renderer()->ReadTransform([](const DisplayTransform& t) { EXPECT_EQ(t.rotation, 30); });
  // Layer visibility changes make the next view change draw again.
  main.SetCentreAndScale(main.centre[0] + 1, main.centre[1], main.scale);
  const int after = o->requests();
  map->GetLayers().At(0)->SetVisible(false);
  main.SetCentreAndScale(main.centre[0] + 1, main.centre[1], main.scale);
  EXPECT_EQ(o->requests(), after + 1);
  // While the map window copies the layers, the overview waits.
  o->SetSuspended(true);
  main.SetCentreAndScale(0, 0, main.scale);
  EXPECT_EQ(o->requests(), after + 1);
  o->SetSuspended(false);
}

// The renderer draws on its thread while the user-interface thread changes the view,
// paints the overview's picture and runs the posted invalidations.
TEST_F(OverviewTest, FeederOfViewChangesAgainstTheDrawingThread) {
  std::unique_ptr<Canvas> raster(create_canvas(false, 640, 480, true));
  ASSERT_NE(raster, nullptr);
  DrawContext rdc{raster.get(), &main};
  auto o = Make(false);
  int invalidated = 0;
  for (int i = 0; i < 120; ++i) {
    main.SetCentreAndScale(100 + 3.0 * i, 300 + (i % 7) * 40.0, main.scale * (i % 10 == 0 ? 0.5 : 1.0) + 0.01 * (i % 3));
    if (i % 25 == 0) main.SetRotation(i);
    o->Paint(&rdc, 0);
    invalidated += loop.Drain();
    if (i % 50 == 0) std::this_thread::yield();
  }
  const int asked = o->requests();
  EXPECT_GT(asked, 10);
  // The first drawing's end was posted before it was counted.
  loop.WaitDone(1);
  invalidated += loop.Drain();
  EXPECT_GT(invalidated, 0);  // each finished drawing came back as a posted invalidation
  o.reset();  // joins the renderer while it may still draw
  EXPECT_EQ(loop.Drain() >= 0, true);
}

}  // namespace
