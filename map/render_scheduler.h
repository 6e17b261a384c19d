// The threads that draw the map view's tiles (map/tile_grid.h), so that the user interface
// thread never draws map content itself:
// - `RenderWorker`, the dispatcher thread: it keeps the tiles still to draw, nearest to a
//   reference point (the view centre) first, and hands them to idle tile threads;
// - `TileRedrawWorker`, one tile thread: it draws the tile it is given with its own map copy
//   (drawing holds a map's lock and label context for the whole drawing);
// - `RenderScheduler`, which owns them all: a pool of tile threads (map copies 0 to n - 3),
//   one dedicated thread for single-tile redraws (copy n - 2, the view's label tile) and the
//   dispatcher. Copy n - 1 stays with the user interface thread.
//
// The dispatcher runs command codes from a FIFO:
//   1 start a pass, keeping the tiles already pending      (`RenderWorker::Request`)
//   3 give the nearest pending tile to an idle thread, or   (a tile thread finished)
//     finish the pass
//   4 give pending tiles to all idle threads                (`RequeueTiles`, after a scroll)
//   5 report the finished tiles to the owner                (a tile thread finished)
//   6 as 4                                                  (the owner, after re-enabling tiles)
// Any other code is ignored.
//
// Usage by the map view (a `RenderOwner`, map/render_owner.h):
//   RenderScheduler scheduler(view);                 // starts the dispatcher thread
//   scheduler.SetMaps(copies);                       // six copies: four pool threads
//   grid.SetRenderWorker(&scheduler.Worker());       // scrolls re-queue through it
//   grid.Layout(&transform, w, h, true);             // every tile needs rendering
//   scheduler.StartRender(grid, &label_tile, {w * 0.5f, h * 0.5f});  // queue the pass
//   scheduler.Worker().PostCommand(RenderWorker::kResume);           // hand tiles out
//   scheduler.RedrawTile(&label_tile);               // labels on the dedicated thread
//   ... OnTileDone / OnRenderPass / OnBackgroundDone arrive on the render threads ...
//   grid.CancelAll(); scheduler.Worker().Cancel();   // stop before the next layout
//
// Threads wait on auto-reset events without time-out, stop through quit flags and are joined
// without time-out when destroyed. Lock order: a tile thread's lock (held while it draws and
// while it reports back) before the notification lock, the scheduler's lock and the command
// lock; the dispatcher's state lock before the scheduler's lock and a tile thread's lock; the
// command lock innermost. An error raised while a tile draws is caught on its thread: the
// tile is cancelled and the owner told (`RenderOwner::RenderFailed`).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/point_rect.h"
#include "core/worker_thread.h"
#include "platform/auto_reset_event.h"
#include "platform/sync.h"

class MapObject;
class MapTile;
class RenderOwner;
class TileGrid;
class TileRedrawWorker;

// What a tile thread reports to: the dispatcher for pool threads, the scheduler for the
// dedicated thread. Called on the tile thread with its lock held.
class TileDoneSink {
 public:
  virtual ~TileDoneSink() = default;
  // `tile` is null when the thread woke without a request (one dropped by a stop).
  virtual void OnTileDone(TileRedrawWorker* worker, MapTile* tile) = 0;
  // Drawing `tile` raised an error; the tile is already cancelled.
  virtual void OnTileFailed(TileRedrawWorker* worker, MapTile* tile, const std::string& message) = 0;
};

class TileRedrawWorker {
 public:
  // Starts the thread; `map` is the copy it draws with (not owned).
  TileRedrawWorker(TileDoneSink* owner, MapObject* map);
  // Quits and joins the thread.
  ~TileRedrawWorker();
  TileRedrawWorker(const TileRedrawWorker&) = delete;
  TileRedrawWorker& operator=(const TileRedrawWorker&) = delete;

  // Drops an earlier request and asks the thread to draw `tile`.
  void Request(MapTile* tile);
  // Under the thread's lock (so it waits for a drawing in progress): forgets the request.
  void DropRequest();
  // Drops the request and draws with `map` from now on.
  void SetMap(MapObject* map);
  // Drops the request, sets quit and wakes the thread; `Join` then waits for it.
  void Quit();
  void Join();

  bool pending();
  MapObject* map();

 private:
  void Run();

  TileDoneSink* owner_;
  platform::CriticalSection lock_;
  platform::AutoResetEvent wake_;
  bool quit_ = false;
  bool pending_ = false;
  MapTile* tile_ = nullptr;
  MapObject* map_;
  std::unique_ptr<WorkerThread> thread_;  // last: started once the rest exists
};

class RenderScheduler;

class RenderWorker final : public TileDoneSink {
 public:
  static constexpr int32_t kStartPass = 1;
  static constexpr int32_t kNextTile = 3;
  static constexpr int32_t kRequeue = 4;
  static constexpr int32_t kNotify = 5;
  static constexpr int32_t kResume = 6;

  // Starts the dispatcher thread.
  RenderWorker(RenderOwner* owner, RenderScheduler* scheduler);
  // Quits and joins the dispatcher thread.
  ~RenderWorker() override;
  RenderWorker(const RenderWorker&) = delete;
  RenderWorker& operator=(const RenderWorker&) = delete;

  // Takes `tiles` as the current grid's tiles and `reference` as the point pending tiles are
  // ordered around, then starts a pass (code 1): every tile that needs rendering is queued.
  void Request(const std::vector<MapTile*>& tiles, PointF reference);
  // Drops the queued commands and the pending tiles, ends the pass, stops the tile threads
  // (waiting for tiles being drawn) and forgets the grid's tiles and the finished tiles not
  // yet reported.
  void Cancel();
  // After a scroll: the reference point becomes half of `view`'s size; pending tiles that no
  // longer meet `view` (tile coordinates) are dropped and `tiles` queued (code 4).
  void RequeueTiles(const RectF& view, const std::vector<MapTile*>& tiles);
  // Appends a command code and wakes the dispatcher; codes 1, 4 and 6 make it busy.
  void PostCommand(int32_t code);
  // True from a posted 1, 4 or 6 until the pass ends (already during `OnRenderPass`), or
  // until the dispatcher ran every command without starting one; false after `Cancel`. The
  // owner's repaint timer stops when the worker is not busy.
  bool busy() const { return busy_.load(); }

  void OnTileDone(TileRedrawWorker* worker, MapTile* tile) override;
  void OnTileFailed(TileRedrawWorker* worker, MapTile* tile, const std::string& message) override;

  bool pass_active();
  size_t pending_count();
  PointF reference();

 private:
  void Run();
  void RunCommand(int32_t code);
  void StartPass();
  void GiveTilesToIdleThreads();
  void NextTile();
  void Notify();
  // Takes the nearest pending tile out of the set; null when none is pending.
  MapTile* TakeNearest();
  void Insert(MapTile* tile);
  void SetQuit();
  void JoinThread();

  RenderOwner* owner_;
  RenderScheduler* scheduler_;
  platform::CriticalSection state_lock_;
  platform::CriticalSection command_lock_;
  platform::CriticalSection notify_lock_;
  platform::AutoResetEvent wake_;
  bool quit_ = false;  // under the state lock
  std::atomic<bool> pass_active_{false};
  std::atomic<bool> busy_{false};
  std::deque<int32_t> commands_;
  PointF reference_{0, 0};
  PointF requested_reference_{0, 0};
  // Squared distance (as float) of a tile's centre from the reference point, taken when the
  // tile is queued; equal distances keep the order they were queued in.
  std::multimap<float, MapTile*> pending_;
  std::vector<MapTile*> tiles_;
  std::vector<MapTile*> notify_;
  std::unique_ptr<WorkerThread> thread_;
  friend class RenderScheduler;
};

class RenderScheduler final : public TileDoneSink {
 public:
  // Starts the dispatcher; the owner (not owned) is called back from the render threads.
  explicit RenderScheduler(RenderOwner* owner);
  // Stops and joins every thread.
  ~RenderScheduler() override;
  RenderScheduler(const RenderScheduler&) = delete;
  RenderScheduler& operator=(const RenderScheduler&) = delete;

  // Gives the threads their map copies (not owned): n - 2 pool threads draw copies 0 to
  // n - 3, the dedicated thread copy n - 2; the last copy is not used here. Stops rendering
  // first. False (nothing changed) for fewer than three copies or a null copy.
  bool SetMaps(const std::vector<MapObject*>& maps);
  // Starts a pass over `grid`'s active tiles around `reference` and records `main_tile` as
  // the redraw tile.
  void StartRender(TileGrid& grid, MapTile* main_tile, PointF reference);
  // Draws `tile` on the dedicated thread; a previous redraw tile still drawing is cancelled
  // first. The tile's keep going flag is set and it is marked needing rendering.
  void RedrawTile(MapTile* tile);

  // The back of the idle queue, or null.
  TileRedrawWorker* AcquireIdleThread();
  // Puts a pool thread back at the back of the idle queue (a thread already there is not
  // queued twice).
  void ReleaseThread(TileRedrawWorker* worker);
  bool AllThreadsIdle();
  // Every tile thread forgets its request (waiting for a drawing in progress), and every
  // pool thread is idle again.
  void StopThreads();

  void OnTileDone(TileRedrawWorker* worker, MapTile* tile) override;
  void OnTileFailed(TileRedrawWorker* worker, MapTile* tile, const std::string& message) override;

  RenderWorker& Worker() { return *worker_; }
  // The dedicated thread (null before `SetMaps`), the registered redraw tile and the flag
  // that a redraw is under way, for an owner that stops and restarts the label tile itself.
  TileRedrawWorker* Dedicated() { return dedicated_.get(); }
  MapTile* redraw_tile();
  void SetRedrawPending(bool pending) { redraw_pending_.store(pending); }
  size_t pool_size();
  bool redraw_pending() const { return redraw_pending_.load(); }
  // The copy the dedicated thread draws with, and that of pool thread `i` (null outside).
  MapObject* dedicated_map();
  MapObject* pool_map(size_t i);

 private:
  RenderOwner* owner_;
  platform::CriticalSection lock_;
  std::vector<std::unique_ptr<TileRedrawWorker>> pool_;
  std::unique_ptr<TileRedrawWorker> dedicated_;
  std::deque<TileRedrawWorker*> idle_;
  MapTile* redraw_tile_ = nullptr;
  std::atomic<bool> redraw_pending_{false};
  std::unique_ptr<RenderWorker> worker_;
};
