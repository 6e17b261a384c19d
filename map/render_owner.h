// `RenderOwner`: what the tile grid and the render scheduler call back in the object that
// shows the map (the map view). The owner keeps the grid, the scheduler and the label tile,
// and implements:
//
//   class MapView : public RenderOwner {
//     void OnTileDone(MapTile* tile) override;  // copy the tile to the back image, repaint
//     void OnRenderPass() override;             // every grid tile of the pass is drawn
//     void OnBackgroundDone() override;         // the label tile is drawn
//   };
//
// Threads: `OnTileDone`, `OnRenderPass` and `OnRenderIdle` run on the scheduler's dispatcher thread,
// `OnBackgroundDone` on its dedicated redraw thread (holding that thread's lock),
// `OnRenderError` on the thread that drew the tile, `StartProgressTimer` on the thread that
// scrolls the grid (the user interface thread, with the grid's lock held). The owner guards
// its own state with a lock of its own. From these callbacks it must not call the
// scheduler's `SetMaps`, `RedrawTile`, `StopThreads` or destructor, nor
// `RenderWorker::Cancel`: they wait for the threads that are calling. For the same reason it
// must not hold its own lock while it calls them from the user interface thread, when its
// callbacks take that lock.
#pragma once

#include <string>

class MapTile;

class RenderOwner {
 public:
  virtual ~RenderOwner() = default;

  // A grid tile finished drawing with its keep going flag still set (its state is then 4,
  // finished). Tiles are reported in the order they finished; a cancelled tile never is.
  virtual void OnTileDone(MapTile* tile) = 0;
  // The pass has no tile left to draw and every pool thread is idle; reported once per
  // pass, after the pass's last `OnTileDone`.
  virtual void OnRenderPass() = 0;
  // The dispatcher ran every command it was given without a pass to end (a resume or a
  // re-queue that found nothing to draw): it is idle again, and no `OnRenderPass` follows.
  // On the dispatcher thread.
  virtual void OnRenderIdle() {}
  // The tile given to `RenderScheduler::RedrawTile` finished without being cancelled.
  virtual void OnBackgroundDone() = 0;
  // Drawing `tile` raised an error (`message`); the tile is cancelled (state 16) and not
  // reported as done. The render threads go on.
  virtual void OnRenderError(MapTile* tile, const std::string& message) {
    (void)tile;
    (void)message;
  }
  // The grid placed new tiles after a scroll: the owner starts its repaint timer when it is
  // not running, so that the new tiles show as they arrive.
  virtual void StartProgressTimer() {}
};
