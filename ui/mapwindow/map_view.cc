#include "ui/mapwindow/map_view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "draw/agg_canvas.h"
#include "platform/surface.h"

namespace Pexlor::UI {

namespace {

constexpr Colour kWhite = 0xFFFFFFFFu;

RectF view_rect(int32_t w, int32_t h) { return RectF{0, 0, static_cast<float>(w), static_cast<float>(h)}; }

}  // namespace

MapView::MapView()
    : ui_thread_(std::this_thread::get_id()),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      dpi_(static_cast<double>(platform::screen_dpi())),
      grid_(std::make_unique<TileGrid>(this, nullptr)),
      scheduler_(std::make_unique<RenderScheduler>(this)) {
  grid_->SetRenderWorker(&scheduler_->Worker());
  progress_timer_.interval_ms = kProgressIntervalMs;
  event_subscribe(progress_timer_.tick, make_member_delegate(this, &MapView::OnProgressTimer));
}

MapView::~MapView() {
  alive_->store(false);
  progress_timer_.Stop();
  event_unsubscribe(progress_timer_.tick, make_member_delegate(this, &MapView::OnProgressTimer));
  if (label_) label_->progress.keep_going = 0;
  grid_->CancelAll();
  scheduler_->Worker().Cancel();
  DropLabelRequest();
  // The members go in reverse order: the scheduler joins its threads before anything they
  // draw with is freed.
}

void MapView::SubscribeChanged(ChangedListener listener) {
  std::lock_guard<std::mutex> hold(listeners_lock_);
  changed_.push_back(std::move(listener));
}

void MapView::SubscribeFinished(FinishedListener listener) {
  std::lock_guard<std::mutex> hold(listeners_lock_);
  finished_.push_back(std::move(listener));
}

void MapView::SetPoster(Poster poster) { poster_ = std::move(poster); }

void MapView::RaiseChanged(const RectF* rect, bool interactive) {
  std::vector<ChangedListener> listeners;
  {
    std::lock_guard<std::mutex> hold(listeners_lock_);
    listeners = changed_;
  }
  for (auto& l : listeners) l(rect, interactive);
}

void MapView::RaiseFinished(bool stopped) {
  std::vector<FinishedListener> listeners;
  {
    std::lock_guard<std::mutex> hold(listeners_lock_);
    listeners = finished_;
  }
  for (auto& l : listeners) l(stopped);
}

void MapView::OnUiThread(std::function<void()> task) {
  if (std::this_thread::get_id() == ui_thread_) {
    task();
    return;
  }
  if (!poster_) {
    std::lock_guard<std::mutex> hold(deferred_lock_);
    deferred_.push_back(std::move(task));
    return;
  }
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  poster_([alive, task = std::move(task)] {
    if (alive->load()) task();
  });
}

void MapView::RunDeferred() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> hold(deferred_lock_);
    tasks.swap(deferred_);
  }
  for (auto& task : tasks) task();
}

void MapView::EnsureProgressTimer() {
  OnUiThread([this] {
    if (!progress_timer_.running()) progress_timer_.Start();
  });
}

void MapView::DropLabelRequest() {
  if (TileRedrawWorker* dedicated = scheduler_->Dedicated()) dedicated->DropRequest();
  scheduler_->SetRedrawPending(false);
}

// --- the document ---

bool MapView::OpenDocument(const sunvex::str_t& path, const uint8_t* digest, uint32_t length,
                           MapLoadOutcome* outcome, std::string* reason) {
  std::vector<std::unique_ptr<MapObject>> copies;
  // Without a password, the program may have started this load at its start already.
  MapLoadOutcome result = MapLoadOutcome::NoDatabase;
  std::string why;
  if (length == 16 || !take_preloaded_document(path, kMapCopies, copies, &result, &why))
    result = load_map_project(copies, path, nullptr, kMapCopies, length == 16 ? digest : nullptr, length == 16 ? 16 : 0,
                              &why);
  if (reason) *reason = why;
  if (outcome) *outcome = result;
  if (result != MapLoadOutcome::Opened || copies.size() < 3) return false;

  // Nothing may draw with the old copies or into the old tiles any more.
  StopRendering();
  grid_->Clear();
  {
    // The old map's picture goes with its tiles: the new map's first layout starts from white.
    platform::CriticalSectionLock hold(lock_);
    label_.reset();
    back_.reset();
  }
  render_.reset();
  auto list = std::make_unique<MapList>(std::move(copies));
  std::vector<MapObject*> pointers;
  for (int32_t i = 0; i < list->Count(); ++i) pointers.push_back(list->GetMap(i));
  scheduler_->SetMaps(pointers);  // stops the threads and gives them the new copies
  grid_->SetMap(pointers.front());
  maps_ = std::move(list);  // the old copies go only now, no thread holds them
  Refresh(nullptr, false);
  return true;
}

MapObject* MapView::GetMap() const {
  if (!maps_ || maps_->Count() == 0) return nullptr;
  return maps_->GetMap(maps_->Count() - 1);
}

// --- size and surfaces ---

std::unique_ptr<DisplayTransform> MapView::MakeTransform(MapObject& map) const {
  const RectF device = view_rect(width_, height_);
  auto t = std::make_unique<DisplayTransform>(device, map.GetMapUnits(), dpi_, 1.0);
  {
    platform::CriticalSectionLock hold(map.Lock());
    t->spatial_reference = map.GetSpatialReference();
  }
  t->FitExtent(map.GetFullExtent());
  t->units = map.GetMapUnits();
  event_raise(t->reference_changed, t.get());
  t->SetFrameRect(device);
  return t;
}

void MapView::Resize(int32_t w, int32_t h) {
  if (h == 0 || (w == width_ && h == height_)) return;
  StopRendering();
  NewGeneration();
  width_ = w;
  height_ = h;
  const RectF device = view_rect(w, h);
  if (render_ && view_) {
    for (DisplayTransform* t : {render_.get(), view_.get()}) {
      t->SetDeviceRect(device, 1);
      t->SetFrameRect(device);
    }
  } else if (maps_ && maps_->GetMap(0)) {
    render_ = MakeTransform(*maps_->GetMap(0));
    view_ = MakeTransform(*maps_->GetMap(0));
  }
}

void MapView::CreateSurfaces() {
  if (!maps_ || maps_->Count() == 0) return;
  MapObject* first = maps_->GetMap(0);
  const int32_t w = width_, h = height_;
  {
    platform::CriticalSectionLock hold(lock_);
    back_.reset(create_canvas(false, static_cast<float>(w), static_cast<float>(h), false, false));
    if (back_) back_->Clear(kWhite, nullptr);  // its one fill
  }
  MakeTransforms();
  grid_->Layout(render_.get(), w, h, true);
  auto label = std::make_unique<MapTile>(grid_.get(), view_rect(w, h), first, render_.get(), kLabelTileFlags, dpi_);
  // Under the view lock: the end of a pass still being reported composes with the label tile.
  platform::CriticalSectionLock hold(lock_);
  label_ = std::move(label);
}

void MapView::MakeTransforms() {
  if (render_ || !maps_ || maps_->Count() == 0) return;
  platform::CriticalSectionLock hold(lock_);
  render_ = MakeTransform(*maps_->GetMap(0));
  view_ = MakeTransform(*maps_->GetMap(0));
}

void MapView::Refresh(Canvas* preview, bool keep_image) {
  if (!maps_ || maps_->Count() == 0) return;
  RunDeferred();
  StopRendering();
  NewGeneration();
  if (width_ <= 1 || height_ <= 1) {
    // Not laid out yet (the one-pixel placeholder of the loading step): the transforms are
    // made, so that the window can fit and restore the extent, but nothing is drawn, least
    // of all the label tile, which would place the labels of the whole map for one pixel.
    // The window's first layout refreshes the view at its size.
    MakeTransforms();
    return;
  }
  const Bitmap* bits = back_ ? back_->GetBitmap() : nullptr;
  const bool remake = grid_->ActiveTiles().empty() || !render_ || !back_ || !label_ || !bits ||
                      bits->width != width_ || bits->height != height_;
  if (remake) CreateSurfaces();
  if (!render_ || !label_) return;
  SyncRenderTransform();
  label_->SetState(MapTile::kNeedsRendering);
  label_->progress.keep_going = 1;
  grid_->Layout(render_.get(), width_, height_, true);
  scheduler_->StartRender(*grid_, label_.get(), PointF{width_ * 0.5f, height_ * 0.5f});
  if (preview) {
    {
      platform::CriticalSectionLock hold(lock_);
      back_->DrawCanvas(preview, PointF{0, 0}, view_rect(width_, height_), false);
    }
    grid_->FillTilesFrom(*preview);
  } else if (remake) {
    // The surfaces were made just now: the back image is white already, and the label tile
    // is cleared by the thread that draws it; only the tiles are made ready for the pass.
    grid_->InvalidateAll(kWhite);
  } else {
    ClearBackground(!keep_image);
  }
  StartRendering();
}

void MapView::SyncRenderTransform() {
  if (!render_ || !view_) return;
  render_->SetCentreAndScale(view_->centre[0], view_->centre[1], view_->scale);
  if (render_->rotation != view_->rotation) {
    render_->SetRotation(view_->rotation);  // rebuilds the matrices and raises the event
  } else {
    event_raise(render_->rotation_changed, render_.get());
  }
}

// --- rendering ---

void MapView::StartRendering() {
  for (MapTile* tile : grid_->ActiveTiles()) tile->progress.keep_going = 1;
  if (label_ && !panning()) label_->progress.keep_going = 1;
  scheduler_->Worker().PostCommand(RenderWorker::kResume);
  MapTile* redraw = scheduler_->redraw_tile();
  if (redraw && (redraw->state() & MapTile::kNeedsRendering) && !panning()) {
    scheduler_->RedrawTile(redraw);
    if (redraw == label_.get()) {
      label_generation_ = generation_;
      label_requests_.fetch_add(1);
    }
  }
  if (!progress_timer_.running()) progress_timer_.Start();
  stopped_ = 0;
}

void MapView::StopRendering() {
  stopped_ = 1;
  progress_timer_.Stop();
  grid_->CancelAll();
  if (label_) label_->progress.keep_going = 0;
  scheduler_->Worker().Cancel();
  DropLabelRequest();
}

void MapView::OnProgressTimer(TimerObject* timer) {
  if (grid_->ActiveTiles().empty() || (!scheduler_->Worker().busy() && !scheduler_->redraw_pending())) timer->Stop();
  RaiseChanged(nullptr, false);
}

void MapView::StartProgressTimer() { EnsureProgressTimer(); }

void MapView::OnTileDone(MapTile* tile) {
  // The dispatcher calls this under its notification lock, which the tile threads take while
  // they hold their own: the tile is composed by the next paint or the pass's end, under the
  // view lock and then the grid's, never here (the grid's lock is held by a scroll while it
  // re-queues tiles with the dispatcher). Here the window only learns what to repaint.
  if (panning()) {
    RaiseChanged(nullptr, false);
    return;
  }
  const RectF rect = tile->ViewRect();
  RaiseChanged(&rect, false);
}

// The pass's end and the worker's going idle without a pass are handled alike: a pan that
// ended while the worker was busy is completed here whichever of the two comes.
void MapView::OnRenderPass() { SettleTiles(true); }

void MapView::OnRenderIdle() { SettleTiles(false); }

void MapView::SettleTiles(bool pass_ended) {
  bool restart_labels = false;
  {
    platform::CriticalSectionLock hold(lock_);
    if (!back_) return;
    grid_->Paint(*back_, false);  // the pass's last finished tiles
    if (layout_pending()) {
      grid_->Layout(render_.get(), width_, height_, false);
      grid_->Paint(*back_, true);
      layout_pending_ = 0;
      restart_labels = true;
    }
    TakeLabelsOff();
  }
  RaiseChanged(nullptr, false);
  // The label tile is restarted, and whether the view is finished decided, on the
  // user-interface thread: handing the label tile to the dedicated thread waits for that
  // thread, which must not happen on a render thread.
  OnUiThread([this, restart_labels, pass_ended] {
    if (restart_labels) RestartLabelTile();
    // A pass that ended while the labels were stopped (a pan, a stop) is reported as
    // stopped; it finishes no generation.
    if (pass_ended && label_ && !scheduler_->redraw_pending() && label_->progress.keep_going.load() == 0) {
      label_->progress.Poll();
      RaiseFinished(true);
    }
    CheckFinished();
  });
}

void MapView::OnBackgroundDone() {
  // On the dedicated thread, under its lock: the view lock must not be taken here. A layout
  // a pan left pending is not this notice's: it may be handled after the pan stopped the
  // label tile, and only the pass's end lays the grid out and draws the labels again.
  OnUiThread([this] {
    RaiseChanged(nullptr, false);
    CheckFinished();
  });
}

void MapView::TakeLabelsOff() {
  // The back image changed under them: a label tile already shown comes back by the next
  // paint that finds the worker idle.
  if (label_ && label_->state() == MapTile::kPainted) label_->SetState(MapTile::kFinished);
}

void MapView::NewGeneration() { ++generation_; }

// Decides, on the user-interface thread, whether the current generation is finished: no
// pan, no pending layout, not stopped, the worker idle, no grid tile queued or drawing, and
// the label tile started for this generation and ended without being stopped. Every event
// that can complete a generation (the pass's end, the worker going idle, the label tile's
// end) runs this after its own state changed, so the last of them raises the notice, and a
// generation gets it once. The tiles that finished since the last composition are composed
// first, so that the picture the listeners see is the finished one.
void MapView::CheckFinished() {
  if (!label_ || !back_ || notified_generation_ == generation_ || label_generation_ != generation_) return;
  if (panning() || layout_pending() || stopped() || scheduler_->Worker().busy() || scheduler_->redraw_pending()) return;
  if ((label_->state() & (MapTile::kFinished | MapTile::kPainted)) == 0 || label_->progress.keep_going.load() == 0)
    return;
  {
    platform::CriticalSectionLock hold(lock_);
    for (MapTile* tile : grid_->ActiveTiles())
      if (tile->state() & (MapTile::kNeedsRendering | MapTile::kRendering)) return;
    grid_->Paint(*back_, false);
    TakeLabelsOff();
  }
  notified_generation_ = generation_;
  label_->progress.Poll();
  RaiseChanged(nullptr, false);
  RaiseFinished(false);
}

void MapView::RestartLabelTile() {
  if (!label_) return;
  NewGeneration();
  if (scheduler_->redraw_tile()) {
    label_->progress.keep_going = 0;
    DropLabelRequest();
  }
  label_->SetState(MapTile::kNeedsRendering);
  label_->progress.keep_going = 1;
  scheduler_->RedrawTile(label_.get());  // the dedicated thread clears the tile as it starts
  label_generation_ = generation_;
  label_requests_.fetch_add(1);
  EnsureProgressTimer();
}

// --- painting ---

void MapView::Paint(Canvas* target, const PointF* offset, const RectF* source) {
  if (!target) return;
  PaintLocked(target, offset, source);
  if (!poster_) RunDeferred();
}

void MapView::PaintLocked(Canvas* target, const PointF* offset, const RectF* source) {
  platform::CriticalSectionLock hold(lock_);
  if (!back_) {
    target->Clear(kWhite, nullptr);
    return;
  }
  const int32_t w = width_, h = height_;
  const RectF whole = view_rect(w, h);
  if (panning() || layout_pending()) {
    {
      platform::CriticalSectionLock grid_hold(grid_->Lock());
      back_->Clear(kWhite, nullptr);
      grid_->Paint(*back_, true);
    }
    target->DrawCanvas(back_.get(), PointF{0, 0}, whole, false);
    return;
  }
  if (scheduler_->Worker().busy()) {
    grid_->Paint(*back_, false);
    TakeLabelsOff();
  } else if (label_ && (label_->state() & MapTile::kFinished) && label_->progress.keep_going.load() != 0) {
    // A label tile joins the image only when it finished without being stopped.
    label_->SetState(MapTile::kPainted);
  }
  // The image is the back image with the painted label tile over it, composed here for the
  // area painted rather than kept in a view-sized image of its own.
  const RectF from = source ? *source : whole;
  const PointF at = offset ? *offset : PointF{0, 0};
  const RectF to{at.x, at.y, at.x + (from.x1 - from.x0), at.y + (from.y1 - from.y0)};
  target->DrawCanvas(back_.get(), PointF{from.x0, from.y0}, to, false);
  if (label_ && label_->state() == MapTile::kPainted) {
    label_->canvas()->Lock();
    target->DrawCanvas(label_->canvas(), PointF{from.x0, from.y0}, to, true);
    label_->canvas()->Unlock();
  }
}

void MapView::ClearBackground(bool clear_back) {
  platform::CriticalSectionLock hold(lock_);
  if (clear_back && back_) {
    back_->Clear(kWhite, nullptr);
    grid_->InvalidateAll(kWhite);
  }
}

// --- panning ---

sunvex::bbox_t MapView::ExtentUnder(const RectF& r) const {
  const PointF corners[4] = {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
  double xy[8];
  render_->DeviceToMap(4, xy, corners);
  sunvex::bbox_t box = sunvex::finite_bbox(xy[0], xy[1], xy[0], xy[1]);
  for (int i = 1; i < 4; ++i) {
    box.xmin = std::min(box.xmin, xy[2 * i]);
    box.xmax = std::max(box.xmax, xy[2 * i]);
    box.ymin = std::min(box.ymin, xy[2 * i + 1]);
    box.ymax = std::max(box.ymax, xy[2 * i + 1]);
  }
  return box;
}

void MapView::BeginPan(PointF p) {
  if (scheduler_->redraw_tile() && label_) {
    label_->progress.keep_going = 0;
    DropLabelRequest();
  }
  layout_pending_ = 0;
  panning_ = 1;
  pan_start_ = p;
}

void MapView::PanMove(PointF p) {
  if (!panning() || !render_ || !view_) return;
  const int32_t dx = static_cast<int32_t>(pan_start_.x - p.x);
  const int32_t dy = static_cast<int32_t>(pan_start_.y - p.y);
  grid_->Scroll(render_.get(), dx, dy);
  const PointF o = grid_->pan_offset();
  const sunvex::bbox_t extent =
      ExtentUnder(RectF{o.x, o.y, o.x + static_cast<float>(width_), o.y + static_cast<float>(height_)});
  if (render_->rotation == 0) {
    view_->FitExtent(extent);
  } else {
    view_->SetCentreAndScale((extent.xmin + extent.xmax) * 0.5, (extent.ymin + extent.ymax) * 0.5, render_->scale);
  }
  pan_start_ = p;
  layout_pending_ = 0;
  RaiseChanged(nullptr, true);
}

void MapView::EndPan() {
  panning_ = 0;
  NewGeneration();
  if (!render_ || !back_) return;
  {
    // Under the view lock, so that the pass's end (which takes it) sees the committed
    // offset, the moved transform and the pending layout together, or none of them.
    platform::CriticalSectionLock hold(lock_);
    if (scheduler_->Worker().busy()) {
      const RectF r = grid_->CommitOffset();
      ZoomToScreenRect(r);
      layout_pending_ = 1;  // the pass's end lays the grid out and restarts the label tile
      return;
    }
    grid_->Paint(*back_, true);
    const RectF r = grid_->CommitOffset();
    ZoomToScreenRect(r);
    grid_->Layout(render_.get(), width_, height_, false);
    TakeLabelsOff();
  }
  RestartLabelTile();  // outside the view lock: it waits for the dedicated thread
  layout_pending_ = 0;
  RaiseChanged(nullptr, false);
}

void MapView::ZoomToScreenRect(const RectF& rect) {
  if (!render_) return;
  const sunvex::bbox_t extent = ExtentUnder(rect);
  if (render_->rotation == 0) {
    render_->FitExtent(extent);
  } else {
    render_->SetCentreAndScale((extent.xmin + extent.xmax) * 0.5, (extent.ymin + extent.ymax) * 0.5, render_->scale);
  }
}

}  // namespace Pexlor::UI
