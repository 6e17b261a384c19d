// test-label: ui threads
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/headless_window.h"
#include "platform/window.h"

namespace {

using platform::DcRect;
using platform::EventKind;
using platform::WindowEvent;
using platform::WindowId;
using platform::WindowSystem;

struct PaintCounter : platform::WindowHandler {
  std::vector<DcRect> painted;
  bool on_event(WindowSystem&, WindowId, WindowEvent& e) override {
    if (e.kind == EventKind::kPaint) painted.push_back(e.dirty);
    return false;
  }
};

// A render thread reaches the window only through `invalidate` and `post`: both queue the
// request for the loop, and the window is painted there, on the loop's thread.
TEST(WindowThreadTest, InvalidateFromAnotherThreadReachesTheLoop) {
  platform::HeadlessWindowSystem sys;
  PaintCounter h;
  platform::WindowOptions o;
  o.rect = {0, 0, 64, 64};
  const WindowId w = sys.create_window(o, &h);
  sys.show(w, true);
  sys.pump();
  h.painted.clear();

  std::atomic<bool> ran_on_loop{false};
  const auto loop_thread = std::this_thread::get_id();
  std::thread render([&] {
    for (int i = 0; i < 8; ++i) {
      const DcRect tile{i * 8, 0, i * 8 + 8, 8};
      sys.invalidate(w, &tile);
    }
    sys.post([&] { ran_on_loop = std::this_thread::get_id() == loop_thread; });
  });
  render.join();
  EXPECT_TRUE(h.painted.empty());  // nothing happens before the loop turns
  EXPECT_TRUE(sys.wait_for_post(5000));
  ASSERT_EQ(h.painted.size(), 1u);
  EXPECT_EQ(h.painted[0], (DcRect{0, 0, 64, 8}));
  EXPECT_TRUE(ran_on_loop);

  // Many threads at once; every request arrives.
  std::vector<std::thread> threads;
  std::atomic<int> tasks{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        const DcRect px{t, i % 64, t + 1, i % 64 + 1};
        sys.invalidate(w, &px);
        sys.post([&] { ++tasks; });
      }
    });
  for (auto& t : threads) t.join();
  sys.pump();
  EXPECT_EQ(tasks.load(), 400);
  ASSERT_EQ(h.painted.size(), 2u);
  EXPECT_EQ(h.painted[1], (DcRect{0, 0, 4, 64}));
}

}  // namespace
