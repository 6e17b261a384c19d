// `BackgroundRenderer`: draws a whole map into one off-screen canvas on a thread of its own
// whenever it is asked for a new centre and scale, and lets its owner show the picture, also
// while it is still being drawn. The overview element of the map window shows the overview
// map with it, drawing a map copy of its own.
//
// The picture is drawn at half the view's DPI (symbols and text at half size) with draw
// flags 103 (shapes, label reset, labels, background, frame; no highlight). Requests that
// arrive during a drawing stop it at its next poll and coalesce into one more drawing with
// the latest centre and scale; a size change takes effect at the next drawing. While a
// drawing runs, a 200 ms timer raises `progress` so that the owner can show the part drawn
// so far; `done` is raised on the renderer's thread after each drawing.
//
// Threads: construction, `Request`, `SetSize`, `SetRotation`, `Paint`, the timer and
// destruction belong to the user interface thread. The requested centre, scale, size and
// rotation are kept under the renderer's lock; the thread replaces its canvas under the same
// lock, and `Paint` copies under it (and under the canvas's lock), so a paint never reads a
// canvas the thread has just freed. Subscribe to `done` before the first request.
// Destruction stops a drawing at its next poll and joins the thread before freeing anything.
#pragma once

#include <atomic>
#include <memory>

#include "core/canvas.h"
#include "core/delegate.h"
#include "core/draw_progress.h"
#include "core/event.h"
#include "core/point_rect.h"
#include "core/timer_object.h"
#include "core/worker_thread.h"
#include "draw/display_transform.h"
#include "platform/auto_reset_event.h"
#include "platform/sync.h"

class MapObject;

// The overview's draw flags: shapes 1, label reset 2, labels 4, background 0x20, frame 0x40.
inline constexpr uint32_t kBackgroundDrawFlags = 103;

class BackgroundRenderer {
 public:
  using changed_event = event_t<Pexlor::delegate1_t<BackgroundRenderer*>>;

  // Draws `map` (not owned) into a canvas of `device`'s size, through a transformation with
  // the view's units, half its DPI, scale 1, the view's reference and rotation. Nothing is
  // drawn before the first request.
  BackgroundRenderer(MapObject* map, const DisplayTransform& view, const RectF& device);
  ~BackgroundRenderer();
  BackgroundRenderer(const BackgroundRenderer&) = delete;
  BackgroundRenderer& operator=(const BackgroundRenderer&) = delete;

  // Draws the map at `scale` centred on (x, y): starts the thread on the first call, stops a
  // drawing in progress and starts the progress timer.
  void Request(double scale, double x, double y);
  // A new size for the next drawing (origin 0, 0); a drawing in progress stops.
  void SetSize(const RectF& rect);
  // The rotation the next drawing is made with.
  void SetRotation(double degrees);
  // Shows the picture in `rect` of `target`: copied when the sizes agree, otherwise scaled
  // to the largest rectangle of the picture's aspect ratio that fits, centred.
  void Paint(Canvas& target, const RectF& rect);

  bool busy() const { return busy_.load() != 0; }
  // How many drawings ended and were reported by `done` (stopped ones included).
  int32_t drawings() const { return drawings_.load(); }
  // The picture's size.
  RectF size();
  // Reads of the transformation (centre, scale, extent) of the last drawing, under the lock.
  template <class F>
  void ReadTransform(F&& read) {
    platform::CriticalSectionLock hold(lock_);
    read(static_cast<const DisplayTransform&>(*transform_));
  }

  changed_event progress;  // user interface thread, every 200 ms while drawing
  changed_event done;      // the renderer's thread, after each drawing

 private:
  void Run();
  void OnTimer(TimerObject* timer);

  MapObject* map_;
  std::unique_ptr<DisplayTransform> transform_;
  std::unique_ptr<Canvas> canvas_;
  DrawProgress progress_;
  TimerObject timer_;
  RectF size_;        // requested, under the lock
  RectF drawn_size_;  // the canvas's, on the thread
  platform::AutoResetEvent wake_;
  std::atomic<bool> quit_{false};
  std::atomic<int32_t> busy_{0};
  std::atomic<int32_t> drawings_{0};
  platform::CriticalSection lock_;
  double scale_ = 1;
  double centre_[2] = {0, 0};
  double rotation_ = 0;
  std::unique_ptr<WorkerThread> thread_;
};
