// `MapView`: turns the tiles the render threads draw into the picture of the map window.
//
// It owns the open document's six map copies (a `MapList`): copies 0 to 3 belong to the
// four pool threads, copy 4 to the dedicated thread that draws the label tile, copy 5 is the
// user-interface thread's (`GetMap`); copy 0 also serves the grid's layout and the making of
// the transforms and of the label tile. It owns two display transforms (the render
// transform the tiles are laid out and drawn with, and the view transform the user sees
// and changes), one view-sized image (the back image, where finished grid tiles are
// copied; painting copies it out with the label tile blended over it once that tile is
// shown), one view-sized label tile (drawn with the draw flags 6 on a transparent
// canvas by the dedicated thread, so that labels are placed once for the whole view and
// never cut at tile edges) and the tile grid with its render scheduler.
//
// Events: `ViewChanged` (the changed rectangle, null for the whole view; interactive: true
// only for the steps of a pan), raised from the user-interface thread and from render
// threads (listeners must only post work or invalidate, never block, never call back into
// the view); and `RenderFinished` (stopped: true when a pass ended while the rendering was
// stopped), raised on the user-interface thread only. Each refresh, resize, pan's end and
// label-tile restart starts a new generation of the view; `RenderFinished(false)` is raised
// exactly once for a generation, when its tile pass and its label tile have both ended,
// whichever ends last, and never for a generation a newer one replaced.
//
// Threads: every public operation runs on the user-interface thread except the three
// render callbacks. The view lock guards the image and its composition; it is taken
// by painting, `ClearBackground` and `OnRenderPass` (around all of its work). Finished grid
// tiles are copied onto the back image by painting (while the worker is busy) and by the
// pass's end, under the view lock and then the grid's; `OnTileDone` only reports the tile's
// rectangle, because the dispatcher calls it under a lock of its own that the tile threads
// take while a scroll (holding the grid's lock) waits for the dispatcher. Nothing that waits for a render thread (stopping,
// handing the label tile to the dedicated thread) runs under the view lock or on a render
// thread: the label tile a pass must restart is restarted from the user-interface thread,
// and nothing that runs under the dedicated thread's lock takes the view lock: `OnBackgroundDone` posts its work (the check whether the generation is finished)
// to the user-interface thread through the poster the window installs, and the finished label
// tile joins the image at the next paint that finds the worker idle, under the view lock,
// only when it finished without being stopped, and leaves it whenever tiles reach the
// back image (to come back at the next such paint). The progress timer (1000 ms) is started
// and stopped on the user-interface thread only; render threads post its start.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/canvas.h"
#include "core/point_rect.h"
#include "core/str.h"
#include "core/timer_object.h"
#include "draw/display_transform.h"
#include "map/map_document.h"
#include "map/map_list.h"
#include "map/render_owner.h"
#include "map/render_scheduler.h"
#include "map/tile_grid.h"
#include "platform/sync.h"

namespace Pexlor::UI {

class MapView final : public RenderOwner {
 public:
  // The number of map copies the view asks the loader for.
  static constexpr int32_t kMapCopies = 6;
  static constexpr uint32_t kProgressIntervalMs = 1000;

  using ChangedListener = std::function<void(const RectF* rect, bool interactive)>;
  using FinishedListener = std::function<void(bool stopped)>;
  using Poster = std::function<void(std::function<void()>)>;

  MapView();
  ~MapView() override;
  MapView(const MapView&) = delete;
  MapView& operator=(const MapView&) = delete;

  // Listeners are added before rendering starts and called in the order added.
  void SubscribeChanged(ChangedListener listener);
  void SubscribeFinished(FinishedListener listener);
  // How work reaches the user-interface thread from the render threads (the window's
  // `post`). Without one, that work waits for the next `Paint` or `Refresh`.
  void SetPoster(Poster poster);

  // Opens the document stored in the file at `path` with the password digest (length 16)
  // or none (length 0). False, the view unchanged, when no map could be loaded; `outcome`
  // then tells why.
  bool OpenDocument(const sunvex::str_t& path, const uint8_t* digest, uint32_t length,
                    MapLoadOutcome* outcome = nullptr, std::string* reason = nullptr);
  // The user-interface thread's map (copy 5); null before a document is open.
  MapObject* GetMap() const;
  MapList* maps() const { return maps_.get(); }

  void Resize(int32_t width, int32_t height);
  void CreateSurfaces();
  // Re-renders the whole view. A preview (an image of the view's size) is shown until the
  // tiles arrive; `keep_image` keeps the old picture instead of clearing to white.
  void Refresh(Canvas* preview, bool keep_image);
  void StopRendering();
  void StartRendering();
  // Copies the view's image onto `target`: the part `source` (default the whole view) at
  // `offset` (default the origin). Without an image the target is cleared to white.
  void Paint(Canvas* target, const PointF* offset = nullptr, const RectF* source = nullptr);
  void ClearBackground(bool clear_back);

  void BeginPan(PointF p);
  void PanMove(PointF p);
  void EndPan();
  void ZoomToScreenRect(const RectF& rect);

  DisplayTransform* view_transform() const { return view_.get(); }
  DisplayTransform* render_transform() const { return render_.get(); }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool stopped() const { return stopped_.load() != 0; }
  bool panning() const { return panning_.load() != 0; }
  bool layout_pending() const { return layout_pending_.load() != 0; }
  bool busy() { return scheduler_->Worker().busy(); }
  // The current generation and the last one that finished (user-interface thread).
  uint64_t generation() const { return generation_; }
  uint64_t finished_generation() const { return notified_generation_; }
  // How many times the label tile was handed to its thread to be drawn.
  uint32_t label_requests() const { return label_requests_.load(); }
  // The parts, for tests and the window.
  MapTile* label_tile() const { return label_.get(); }
  TileGrid& grid() { return *grid_; }
  RenderScheduler& scheduler() { return *scheduler_; }
  Canvas* back_image() const { return back_.get(); }
  TimerObject& progress_timer() { return progress_timer_; }
  platform::CriticalSection& Lock() { return lock_; }

  // Render callbacks (RenderOwner).
  void OnTileDone(MapTile* tile) override;
  void OnRenderPass() override;
  void OnBackgroundDone() override;
  void OnRenderIdle() override;
  void StartProgressTimer() override;

 private:
  void RestartLabelTile();
  void SyncRenderTransform();
  void OnProgressTimer(TimerObject* timer);
  void RaiseChanged(const RectF* rect, bool interactive);
  void RaiseFinished(bool stopped);
  // The pass's end or the worker's going idle (dispatcher thread): composes the finished
  // tiles, completes a pan that ended while the worker was busy, then decides on the
  // user-interface thread.
  void SettleTiles(bool pass_ended);
  // Under the view lock, after tiles reached the back image: a shown label tile leaves the
  // image until the next idle paint shows it again.
  void TakeLabelsOff();
  void NewGeneration();
  // On the user-interface thread: raises the finished notice of the current generation
  // when it is complete and has not had it (see the .cc).
  void CheckFinished();
  // Runs the work that render threads left for the user-interface thread while no poster
  // was installed.
  void RunDeferred();
  void PaintLocked(Canvas* target, const PointF* offset, const RectF* source);
  std::unique_ptr<DisplayTransform> MakeTransform(MapObject& map) const;
  // Makes the render and view transforms for the map when there are none.
  void MakeTransforms();
  // The map extent under a device rectangle, through the render transform.
  sunvex::bbox_t ExtentUnder(const RectF& rect) const;
  // Runs `task` on the user-interface thread: at once there, else through the poster.
  void OnUiThread(std::function<void()> task);
  void EnsureProgressTimer();
  void DropLabelRequest();

  const std::thread::id ui_thread_;
  std::mutex listeners_lock_;
  std::vector<ChangedListener> changed_;
  std::vector<FinishedListener> finished_;
  Poster poster_;
  std::shared_ptr<std::atomic<bool>> alive_;

  std::atomic<int32_t> width_{0};
  std::atomic<int32_t> height_{0};
  double dpi_ = 96;
  std::atomic<uint8_t> panning_{0};
  std::atomic<uint8_t> layout_pending_{0};
  std::atomic<uint8_t> stopped_{0};
  // Generations, on the user-interface thread only: every refresh, resize, pan's end and
  // label-tile restart starts a new one; the label tile was last started for
  // `label_generation_`, and `notified_generation_` is the last one whose finished notice
  // was raised (each generation gets at most one, never after a newer one started).
  uint64_t generation_ = 0;
  uint64_t label_generation_ = 0;
  uint64_t notified_generation_ = 0;
  std::atomic<uint32_t> label_requests_{0};
  std::mutex deferred_lock_;
  std::vector<std::function<void()>> deferred_;
  PointF pan_start_{0, 0};
  TimerObject progress_timer_;

  // Destroyed in reverse: the scheduler first (it joins every render thread), then the
  // label tile and the grid, the image, the transforms and last the map copies the
  // threads drew with.
  std::unique_ptr<MapList> maps_;
  std::unique_ptr<DisplayTransform> render_;
  std::unique_ptr<DisplayTransform> view_;
  std::unique_ptr<Canvas> back_;
  std::unique_ptr<TileGrid> grid_;
  std::unique_ptr<MapTile> label_;
  platform::CriticalSection lock_;
  std::unique_ptr<RenderScheduler> scheduler_;
};

}  // namespace Pexlor::UI
