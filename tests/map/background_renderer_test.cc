// test-label: map threads
// The background renderer: drawings on its own thread at half the view's DPI, requests that
// coalesce, the progress timer, aspect-fit painting and destruction during a drawing.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "draw/agg_canvas.h"
#include "map/background_renderer.h"
#include "platform/tick.h"
#include "platform/timer_service.h"
#include "tests/map/render_fixture.h"

namespace {

using namespace render_test;

// Counts the renderer's events; `WaitDone` blocks until `n` drawings were reported done.
struct Listener {
  void OnDone(BackgroundRenderer*) {
    std::lock_guard<std::mutex> hold(lock);
    done.fetch_add(1);
    changed.notify_all();
  }
  void OnProgress(BackgroundRenderer*) { progress.fetch_add(1); }
  void Listen(BackgroundRenderer& r) {
    event_subscribe(r.done, make_member_delegate(this, &Listener::OnDone));
    event_subscribe(r.progress, make_member_delegate(this, &Listener::OnProgress));
  }
  bool WaitDone(int n) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return done.load() >= n; });
    return true;
  }
  std::mutex lock;
  std::condition_variable changed;
  std::atomic<int> done{0};
  std::atomic<int> progress{0};
};

// The world's left half in red, seen by a 900 x 600 view at one map unit per pixel; the
// renderer's 90 x 60 picture at ten map units per pixel (its DPI is half the view's, so its
// scale is five times the view's for ten times the resolution).
struct Overview {
  Overview() : map(fill_map(sunvex::finite_bbox(0, 0, 450, 600), 0xFF0000FF, &layer)), view(view_of(world(), 900, 600)) {}
  void Request(BackgroundRenderer& r) { r.Request(view->scale * 5, 450, 300); }
  FillLayer* layer = nullptr;
  std::unique_ptr<MapObject> map;
  std::unique_ptr<DisplayTransform> view;
};

TEST(BackgroundRenderer, DrawsTheRequestAtHalfTheViewsDpiAndPaintsIt) {
  Overview o;
  BackgroundRenderer renderer(o.map.get(), *o.view, RectF{0, 0, 90, 60});
  Listener listener;
  listener.Listen(renderer);
  EXPECT_EQ(renderer.drawings(), 0);
  o.Request(renderer);
  ASSERT_TRUE(listener.WaitDone(1));
  EXPECT_EQ(listener.done.load(), 1);  // nothing was drawn before the first request
  renderer.ReadTransform([&](const DisplayTransform& t) {
    EXPECT_EQ(t.dpi, 48);
    EXPECT_NEAR(t.resolution, 10, 1e-9);
    EXPECT_EQ(t.centre[0], 450);
  });
  // Same size: copied as it is.
  BitmapCanvas same(90, 60, false);
  renderer.Paint(same, RectF{0, 0, 90, 60});
  EXPECT_EQ(same.GetPixel(10, 30), 0xFF0000FFu);
  EXPECT_EQ(same.GetPixel(80, 30), 0xFFFFFFFFu);
  EXPECT_EQ(same.GetPixel(10, 2), 0xFF0000FFu);
}

// Into a rectangle twice as wide and as high as the picture: the full height, centred
// horizontally, nothing drawn beside it.
TEST(BackgroundRenderer, PaintKeepsTheAspectRatioCentred) {
  Overview o;
  BackgroundRenderer renderer(o.map.get(), *o.view, RectF{0, 0, 90, 60});
  Listener listener;
  listener.Listen(renderer);
  o.Request(renderer);
  ASSERT_TRUE(listener.WaitDone(1));
  struct Case {
    RectF rect;
    int picture_x0, picture_x1, picture_y0, picture_y1;
  };
  const Case cases[] = {
      {{0, 0, 180, 60}, 45, 135, 0, 60},     // wider: full height, centred across
      {{10, 20, 100, 220}, 10, 100, 90, 150},  // taller: full width, centred down
  };
  for (const Case& c : cases) {
    BitmapCanvas target(300, 300, false);
    target.Clear(0xFF00FF00, nullptr);
    renderer.Paint(target, c.rect);
    // Left half of the picture red, right half white; green where nothing was drawn.
    const float mid_y = static_cast<float>(c.picture_y0 + c.picture_y1) / 2;
    const float quarter = static_cast<float>(c.picture_x1 - c.picture_x0) / 4;
    EXPECT_EQ(target.GetPixel(static_cast<float>(c.picture_x0) + quarter, mid_y), 0xFF0000FFu);
    EXPECT_EQ(target.GetPixel(static_cast<float>(c.picture_x1) - quarter, mid_y), 0xFFFFFFFFu);
    EXPECT_EQ(target.GetPixel(static_cast<float>(c.picture_x0) - 2, mid_y), 0xFF00FF00u);
    EXPECT_EQ(target.GetPixel(static_cast<float>(c.picture_x1) + 1, mid_y), 0xFF00FF00u);
    if (c.picture_y0 >= 2) {
      EXPECT_EQ(target.GetPixel(static_cast<float>(c.picture_x0) + quarter, static_cast<float>(c.picture_y0) - 2),
                0xFF00FF00u);
      EXPECT_EQ(target.GetPixel(static_cast<float>(c.picture_x0) + quarter, static_cast<float>(c.picture_y1) + 1),
                0xFF00FF00u);
    }
  }
}

// Requests during a drawing stop it and coalesce into one more drawing with the latest
// centre; the 200 ms timer raises progress only while a drawing runs.
TEST(BackgroundRenderer, RequestsDuringADrawingCoalesce) {
  platform::ManualTickSource clock(1000);
  platform::ManualTimerService timers(clock);
  Overview o;
  Gate gate;
  o.layer->gate = &gate;
  auto renderer = std::make_unique<BackgroundRenderer>(o.map.get(), *o.view, RectF{0, 0, 90, 60});
  Listener listener;
  listener.Listen(*renderer);
  renderer->Request(o.view->scale * 5, 100, 100);
  ASSERT_TRUE(gate.WaitEntered(1));
  EXPECT_TRUE(renderer->busy());
  timers.advance(200);
  EXPECT_EQ(listener.progress.load(), 1);
  renderer->Request(o.view->scale * 5, 200, 200);
  renderer->Request(o.view->scale * 5, 450, 300);
  ASSERT_TRUE(gate.WaitEntered(2));  // the first drawing stopped, the second waits
  gate.Open();
  ASSERT_TRUE(listener.WaitDone(2));
  renderer->ReadTransform([](const DisplayTransform& t) { EXPECT_EQ(t.centre[0], 450); });
  // The second drawing was the last: reported done, the renderer is idle and its timer
  // raises nothing more.
  EXPECT_FALSE(renderer->busy());
  timers.advance(200);
  EXPECT_EQ(listener.progress.load(), 1);
  // Once its thread has ended, no third drawing ever started.
  renderer.reset();
  EXPECT_EQ(listener.done.load(), 2);
  EXPECT_EQ(o.layer->draws.load(), 2);
}

TEST(BackgroundRenderer, NewSizeTakesEffectAtTheNextDrawing) {
  Overview o;
  BackgroundRenderer renderer(o.map.get(), *o.view, RectF{0, 0, 90, 60});
  Listener listener;
  listener.Listen(renderer);
  renderer.SetSize(RectF{0, 0, 90, 60});  // unchanged: nothing
  renderer.SetSize(RectF{5, 5, 185, 125});
  EXPECT_EQ(renderer.size(), (RectF{0, 0, 180, 120}));
  o.Request(renderer);
  ASSERT_TRUE(listener.WaitDone(1));
  BitmapCanvas target(180, 120, false);
  renderer.Paint(target, RectF{0, 0, 180, 120});
  // The same resolution over a larger picture: the red half from pixel 45 to 90.
  EXPECT_EQ(target.GetPixel(40, 60), 0xFFFFFFFFu);
  EXPECT_EQ(target.GetPixel(60, 60), 0xFF0000FFu);
  EXPECT_EQ(target.GetPixel(100, 60), 0xFFFFFFFFu);
  renderer.ReadTransform([](const DisplayTransform& t) { EXPECT_EQ(t.device_rect.x1, 180); });
}

TEST(BackgroundRenderer, DestroyingItWhileItDrawsStopsTheDrawingFirst) {
  Overview o;
  Gate gate;
  o.layer->gate = &gate;
  auto renderer = std::make_unique<BackgroundRenderer>(o.map.get(), *o.view, RectF{0, 0, 90, 60});
  o.Request(*renderer);
  ASSERT_TRUE(gate.WaitEntered(1));
  renderer.reset();  // returns once the drawing gave up at the gate
  EXPECT_EQ(o.layer->draws.load(), 1);
  // A renderer that never drew is destroyed without a thread.
  BackgroundRenderer idle(o.map.get(), *o.view, RectF{0, 0, 10, 10});
}

}  // namespace
