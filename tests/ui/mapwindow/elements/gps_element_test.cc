// test-label: gps app mapwindow threads
// The GPS marker over a recording canvas: nothing before the first position, the placement
// at integer halves (odd and even pictures), panning without a new position, two positions
// before one paint, a position in a projected view, and positions arriving on another
// thread while the user-interface thread paints.
#include "ui/mapwindow/elements/gps_element.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "geodata/spatial_reference.h"
#include "tests/support/recording_canvas.h"
#include "tests/ui/mapwindow/elements/element_log.h"

namespace {

using namespace Pexlor::UI;

std::string rect_text(const RectF& r) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "[%g,%g,%g,%g]", r.x0, r.y0, r.x1, r.y1);
  return buf;
}

class GpsElementTest : public ::testing::Test {
 protected:
  void SetUp() override { dc.canvas = &canvas; }
  // A marker over a degree map: 1000 x 600 device pixels, 10 pixels a degree around (0, 0).
  std::unique_ptr<GpsElement> Make(int32_t w, int32_t h, GpsElement::PostFunction post = {}) {
    auto picture = std::make_unique<Bitmap>(element_test::grey_picture(w, h, 80));
    auto e = std::make_unique<GpsElement>(std::move(picture), &transform, std::move(post));
    log.Listen(*e);
    return e;
  }
  std::vector<std::string> Paint(GpsElement& e) {
    canvas.calls.clear();
    e.Paint(&dc, 0);
    return canvas.calls;
  }

  DisplayTransform transform{RectF{0, 0, 1000, 600}, 0, 96, 1};
  RecordingCanvas canvas{1000, 600};
  DrawContext dc;
  element_test::ElementLog log;
};

// The device point of map point (x, y).
PointF device(DisplayTransform& t, double x, double y) {
  const double xy[2] = {x, y};
  PointF p{0, 0};
  t.MapToDevice(xy, 1, &p);
  return p;
}

TEST_F(GpsElementTest, NothingIsDrawnBeforeTheFirstPosition) {
  auto e = Make(21, 21);
  EXPECT_FALSE(e->NeedsRepaint());
  EXPECT_TRUE(e->GetRect().IsEmpty());
  EXPECT_TRUE(Paint(*e).empty());
  double x = 0, y = 0;
  EXPECT_FALSE(e->GetMapPosition(&x, &y));
}

TEST_F(GpsElementTest, ThePictureIsPlacedAtIntegerHalves) {
  for (int32_t w : {21, 20}) {
    SCOPED_TRACE(w);
    auto e = Make(w, 15);
    e->visible = 0;
    e->SetPosition(3, 4);
    EXPECT_EQ(e->visible, 1);
    const PointF p = device(transform, 3, 4);
    const RectF want{p.x - static_cast<float>((w - (w % 2)) / 2), p.y - 7, p.x - static_cast<float>((w - (w % 2)) / 2) + w,
                     p.y + 8};
    // An odd width puts the left edge at x - (w - 1) / 2.
    if (w == 21) {
      EXPECT_FLOAT_EQ(want.x0, p.x - 10);
    }
    EXPECT_EQ(rect_text(e->GetRect()), rect_text(want));
    EXPECT_EQ(rect_text(log.last_invalidated), rect_text(want));
    const std::vector<std::string> calls = Paint(*e);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "Clear 00ffffff " + rect_text(want));
    EXPECT_NE(calls[1].find("DrawBitmap " + std::to_string(w) + "x15 " + rect_text(want)), std::string::npos)
        << calls[1];
  }
}

TEST_F(GpsElementTest, PanningMovesTheMarkerWithTheMap) {
  auto e = Make(21, 21);
  e->SetPosition(3, 4);
  Paint(*e);
  const RectF before = e->GetRect();
  const int invalidations = log.invalidations;
  transform.SetCentreAndScale(transform.centre[0] + 5, transform.centre[1], 0);  // 5 degrees east
  EXPECT_TRUE(e->NeedsRepaint());
  EXPECT_EQ(log.invalidations, invalidations + 1);
  EXPECT_EQ(rect_text(log.last_invalidated), rect_text(before));
  const std::vector<std::string> calls = Paint(*e);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "Clear 00ffffff " + rect_text(before));
  const RectF after = e->GetRect();
  EXPECT_FLOAT_EQ(after.x0, before.x0 - (device(transform, 0, 0).x - device(transform, -5, 0).x));
  EXPECT_FLOAT_EQ(after.y0, before.y0);
  EXPECT_NE(calls[1].find("DrawBitmap 21x21 " + rect_text(after)), std::string::npos) << calls[1];
  double x = 0, y = 0;
  ASSERT_TRUE(e->GetMapPosition(&x, &y));
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
}

TEST_F(GpsElementTest, TwoPositionsBeforeOnePaintClearAllThreeAreasAndDrawTheLatest) {
  auto e = Make(21, 21);
  e->SetPosition(0, 0);
  Paint(*e);
  const RectF old = e->GetRect();
  e->SetPosition(10, 0);
  e->SetPosition(20, 5);
  RectF all = old;
  RectF::Union(all, e->MarkerRectAtPosition());
  const PointF first = device(transform, 10, 0);
  RectF::Union(all, RectF{first.x - 10, first.y - 10, first.x + 11, first.y + 11});
  EXPECT_EQ(rect_text(e->GetRect()), rect_text(all));
  const std::vector<std::string> calls = Paint(*e);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "Clear 00ffffff " + rect_text(all));
  const RectF latest = e->GetRect();
  EXPECT_NE(calls[1].find(rect_text(latest)), std::string::npos);
  EXPECT_EQ(rect_text(latest), rect_text(e->MarkerRectAtPosition()));
}

TEST_F(GpsElementTest, ThePositionIsKeptInTheViewsCoordinates) {
  // A view in metres (Web Mercator): the degrees are reprojected once, when they arrive.
  auto* merc = Pexlor::GeoDatabase::SpatialReferenceCache::Instance().Get(
      sunvex::str_t(u"+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +no_defs"));
  ASSERT_NE(merc, nullptr);
  transform.spatial_reference = merc;
  auto e = Make(21, 21);
  e->SetPosition(1, 0);
  double x = 0, y = 0;
  ASSERT_TRUE(e->GetMapPosition(&x, &y));
  EXPECT_NEAR(x, 111319.49, 0.01);
  EXPECT_NEAR(y, 0, 1e-6);
  transform.spatial_reference = nullptr;
}

TEST_F(GpsElementTest, PositionsFromAReaderThreadArePostedToTheUserInterfaceThread) {
  std::mutex m;
  std::deque<std::function<void()>> queue;
  auto post = [&](std::function<void()> task) {
    std::lock_guard<std::mutex> g(m);
    queue.push_back(std::move(task));
  };
  const auto run_queue = [&] {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> g(m);
      tasks.swap(queue);
    }
    for (auto& t : tasks) t();
    return tasks.size();
  };
  auto e = Make(21, 21, post);
  e->visible = 0;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i) e->SetPosition(i % 40, (i * 7) % 30);
    done = true;
  });
  // The user-interface thread paints and runs its queue meanwhile.
  size_t ran = 0;
  while (!done.load()) {
    ran += run_queue();
    Paint(*e);
  }
  reader.join();
  ran += run_queue();
  EXPECT_EQ(ran, 200u);
  EXPECT_EQ(e->visible, 1);
  double x = 0, y = 0;
  ASSERT_TRUE(e->GetMapPosition(&x, &y));
  EXPECT_EQ(x, 199 % 40);
  EXPECT_EQ(y, (199 * 7) % 30);
  // A position posted after the marker is gone does nothing.
  e->SetPosition(1, 1);
  e.reset();
  EXPECT_EQ(run_queue(), 1u);
}

}  // namespace
