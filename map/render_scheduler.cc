#include "map/render_scheduler.h"

#include <algorithm>
#include <exception>

#include "map/map_object.h"
#include "map/render_owner.h"
#include "map/tile_grid.h"
#include "platform/heap_room.h"

namespace {

// The tile's progress callback, when its interval has passed; a callback that fails
// cancels the tile (the tile's render already reported the error of its own poll).
void poll_progress(MapTile* tile) {
  try {
    tile->progress.Poll();
  } catch (...) {
    tile->progress.keep_going = 0;
    tile->SetState(MapTile::kCancelled);
  }
}

// Commands that queue or hand out tiles make the dispatcher busy.
bool starts_work(int32_t code) {
  return code == RenderWorker::kStartPass || code == RenderWorker::kRequeue || code == RenderWorker::kResume;
}

}  // namespace

// ---- TileRedrawWorker

TileRedrawWorker::TileRedrawWorker(TileDoneSink* owner, MapObject* map) : owner_(owner), map_(map) {
  thread_ = std::make_unique<WorkerThread>(make_member_delegate(this, &TileRedrawWorker::Run));
}

TileRedrawWorker::~TileRedrawWorker() {
  Quit();
  Join();
}

void TileRedrawWorker::Request(MapTile* tile) {
  DropRequest();
  {
    platform::CriticalSectionLock hold(lock_);
    tile_ = tile;
    pending_ = true;
  }
  wake_.Set();
}

void TileRedrawWorker::DropRequest() {
  platform::CriticalSectionLock hold(lock_);
  tile_ = nullptr;
  pending_ = false;
}

void TileRedrawWorker::SetMap(MapObject* map) {
  platform::CriticalSectionLock hold(lock_);
  tile_ = nullptr;
  pending_ = false;
  map_ = map;
}

void TileRedrawWorker::Quit() {
  {
    platform::CriticalSectionLock hold(lock_);
    tile_ = nullptr;
    pending_ = false;
    quit_ = true;
  }
  wake_.Set();
}

void TileRedrawWorker::Join() {
  if (thread_ != nullptr) thread_join(*thread_);
}

bool TileRedrawWorker::pending() {
  platform::CriticalSectionLock hold(lock_);
  return pending_;
}

MapObject* TileRedrawWorker::map() {
  platform::CriticalSectionLock hold(lock_);
  return map_;
}

// Each wake-up takes the request under the thread's lock and keeps the lock while the tile
// is drawn (a grid tile on a canvas cleared to opaque white; the label tile as it is) and
// while the owner is told, also when there was no request. An error of the drawing
// cancels the tile and is reported; the thread goes on.
void TileRedrawWorker::Run() {
  // A tile's drawing makes its blocks (decoded pages, rows, pictures) on this thread's heap.
  platform::reserve_heap_room(size_t{4} << 20);
  for (;;) {
    wake_.Wait();
    platform::CriticalSectionLock hold(lock_);
    if (quit_) return;
    MapTile* tile = tile_;
    tile_ = nullptr;
    if (map_ != nullptr && tile != nullptr) {
      std::string error;
      bool failed = false;
      try {
        tile->Render(*map_);
      } catch (const std::exception& e) {
        failed = true;
        error = e.what();
      } catch (...) {
        failed = true;
        error = "unknown error";
      }
      if (failed) {
        tile->progress.keep_going = 0;
        tile->SetState(MapTile::kCancelled);
        owner_->OnTileFailed(this, tile, error);
      }
      pending_ = false;
    }
    owner_->OnTileDone(this, tile);
  }
}

// ---- RenderWorker

RenderWorker::RenderWorker(RenderOwner* owner, RenderScheduler* scheduler) : owner_(owner), scheduler_(scheduler) {
  thread_ = std::make_unique<WorkerThread>(make_member_delegate(this, &RenderWorker::Run));
}

RenderWorker::~RenderWorker() {
  SetQuit();
  JoinThread();
}

void RenderWorker::JoinThread() {
  if (thread_ != nullptr) thread_join(*thread_);
}

void RenderWorker::SetQuit() {
  {
    platform::CriticalSectionLock hold(state_lock_);
    quit_ = true;
  }
  wake_.Set();
}

void RenderWorker::Run() {
  for (;;) {
    wake_.Wait();
    {
      platform::CriticalSectionLock hold(state_lock_);
      if (quit_) return;
    }
    bool went_idle = false;
    for (;;) {
      int32_t code = 0;
      {
        platform::CriticalSectionLock hold(command_lock_);
        if (commands_.empty()) {
          const bool was_busy = busy_.load();
          busy_.store(pass_active_.load());
          went_idle = was_busy && !busy_.load();
          break;
        }
        code = commands_.front();
        commands_.pop_front();
      }
      RunCommand(code);
    }
    // Busy without a pass to end: whoever waited for the worker hears that it is idle.
    if (went_idle && owner_ != nullptr) owner_->OnRenderIdle();
    platform::CriticalSectionLock hold(state_lock_);
    if (quit_) return;
  }
}

void RenderWorker::RunCommand(int32_t code) {
  switch (code) {
    case kStartPass:
      StartPass();
      break;
    case kNextTile:
      NextTile();
      break;
    case kRequeue:
    case kResume:
      GiveTilesToIdleThreads();
      break;
    case kNotify:
      Notify();
      break;
    default:
      break;
  }
}

void RenderWorker::PostCommand(int32_t code) {
  {
    platform::CriticalSectionLock hold(command_lock_);
    commands_.push_back(code);
    if (starts_work(code)) busy_.store(true);
  }
  wake_.Set();
}

void RenderWorker::Insert(MapTile* tile) {
  const PointF c = tile->Centre();
  const float dx = c.x - reference_.x, dy = c.y - reference_.y;
  pending_.emplace(dx * dx + dy * dy, tile);
}

MapTile* RenderWorker::TakeNearest() {
  if (pending_.empty()) return nullptr;
  MapTile* tile = pending_.begin()->second;
  pending_.erase(pending_.begin());
  return tile;
}

void RenderWorker::Request(const std::vector<MapTile*>& tiles, PointF reference) {
  {
    platform::CriticalSectionLock hold(state_lock_);
    if (&tiles != &tiles_) tiles_ = tiles;
    requested_reference_ = reference;
  }
  PostCommand(kStartPass);
}

void RenderWorker::StartPass() {
  platform::CriticalSectionLock hold(state_lock_);
  reference_ = requested_reference_;
  for (MapTile* tile : tiles_) {
    if ((tile->state() & MapTile::kNeedsRendering) == 0) continue;
    tile->RemoveState(MapTile::kPainted);
    Insert(tile);
  }
}

void RenderWorker::GiveTilesToIdleThreads() {
  platform::CriticalSectionLock hold(state_lock_);
  for (;;) {
    TileRedrawWorker* worker = scheduler_->AcquireIdleThread();
    if (worker == nullptr) return;
    MapTile* tile = TakeNearest();
    if (tile == nullptr) {
      scheduler_->ReleaseThread(worker);
      return;
    }
    pass_active_.store(true);
    worker->Request(tile);
  }
}

void RenderWorker::NextTile() {
  bool pass_ended = false;
  {
    platform::CriticalSectionLock hold(state_lock_);
    if (!pass_active_.load()) return;
    if (!pending_.empty()) {
      TileRedrawWorker* worker = scheduler_->AcquireIdleThread();
      if (worker == nullptr) return;
      for (;;) {
        MapTile* tile = TakeNearest();
        if (tile == nullptr) break;
        if (tile->state() & MapTile::kNeedsRendering) {
          worker->Request(tile);
          return;
        }
        if (pending_.empty()) break;
      }
      // Only finished tiles were left: the pass ends once the other threads are idle too
      // (their own next-tile commands end it otherwise), so that every finished tile is
      // reported before the pass.
      scheduler_->ReleaseThread(worker);
      pass_ended = scheduler_->AllThreadsIdle();
    } else {
      pass_ended = scheduler_->AllThreadsIdle();
    }
    if (pass_ended) pass_active_.store(false);
  }
  // The owner hears of the pass outside the state lock: it may paint under the grid's lock,
  // which a scroll holds while it re-queues tiles here.
  if (pass_ended) {
    {
      platform::CriticalSectionLock hold(command_lock_);
      if (std::none_of(commands_.begin(), commands_.end(), starts_work)) busy_.store(false);
    }
    Notify();
    if (owner_ != nullptr) owner_->OnRenderPass();
  }
}

void RenderWorker::Notify() {
  platform::CriticalSectionLock hold(notify_lock_);
  for (MapTile* tile : notify_)
    if (owner_ != nullptr) owner_->OnTileDone(tile);
  notify_.clear();
}

// On the pool thread, which holds its lock. A tile that kept going is finished and waits
// for the dispatcher to report it; the thread is idle again and the dispatcher hands out the
// next tile. A wake-up without a tile (a request dropped by a stop, which already made the
// thread idle) changes nothing.
void RenderWorker::OnTileDone(TileRedrawWorker* worker, MapTile* tile) {
  if (tile == nullptr) return;
  {
    platform::CriticalSectionLock hold(notify_lock_);
    poll_progress(tile);
    if (tile->progress.keep_going.load() != 0) {
      tile->SetState(MapTile::kFinished);
      notify_.push_back(tile);
      PostCommand(kNotify);
    }
    scheduler_->ReleaseThread(worker);
  }
  PostCommand(kNextTile);
}

void RenderWorker::OnTileFailed(TileRedrawWorker*, MapTile* tile, const std::string& message) {
  if (owner_ != nullptr) owner_->OnRenderError(tile, message);
}

void RenderWorker::RequeueTiles(const RectF& view, const std::vector<MapTile*>& tiles) {
  {
    platform::CriticalSectionLock hold(state_lock_);
    reference_ = PointF{(view.x1 - view.x0) / 2, (view.y1 - view.y0) / 2};
    for (auto it = pending_.begin(); it != pending_.end();) {
      const RectF r = it->second->ViewRect();
      const bool meets = std::min(r.x1, view.x1) > std::max(r.x0, view.x0) &&
                         std::min(r.y1, view.y1) > std::max(r.y0, view.y0);
      it = meets ? std::next(it) : pending_.erase(it);
    }
    for (MapTile* tile : tiles) {
      tile->RemoveState(MapTile::kPainted);
      Insert(tile);
    }
  }
  PostCommand(kRequeue);
}

void RenderWorker::Cancel() {
  {
    platform::CriticalSectionLock hold(state_lock_);
    {
      platform::CriticalSectionLock commands(command_lock_);
      commands_.clear();
    }
    pending_.clear();
    pass_active_.store(false);
    scheduler_->StopThreads();
    pending_.clear();
    tiles_.clear();
  }
  {
    platform::CriticalSectionLock hold(notify_lock_);
    notify_.clear();
  }
  busy_.store(false);
}

bool RenderWorker::pass_active() { return pass_active_.load(); }

size_t RenderWorker::pending_count() {
  platform::CriticalSectionLock hold(state_lock_);
  return pending_.size();
}

PointF RenderWorker::reference() {
  platform::CriticalSectionLock hold(state_lock_);
  return reference_;
}

// ---- RenderScheduler

RenderScheduler::RenderScheduler(RenderOwner* owner) : owner_(owner) {
  worker_ = std::make_unique<RenderWorker>(owner, this);
}

// The dispatcher stops first, so that it hands no tile to a thread being destroyed; then the
// pool threads and the dedicated thread are joined, and only then is anything freed.
RenderScheduler::~RenderScheduler() {
  worker_->SetQuit();
  worker_->Cancel();
  worker_->JoinThread();
  redraw_pending_.store(false);
  for (auto& worker : pool_) worker->Quit();
  if (dedicated_ != nullptr) dedicated_->Quit();
  for (auto& worker : pool_) worker->Join();
  if (dedicated_ != nullptr) dedicated_->Join();
  {
    platform::CriticalSectionLock hold(lock_);
    idle_.clear();
  }
  pool_.clear();
  dedicated_.reset();
  worker_.reset();
}

bool RenderScheduler::SetMaps(const std::vector<MapObject*>& maps) {
  const size_t n = maps.size();
  if (n < 3 || std::find(maps.begin(), maps.end(), nullptr) != maps.end()) return false;
  worker_->Cancel();
  if (dedicated_ != nullptr) dedicated_->DropRequest();
  redraw_pending_.store(false);
  if (pool_.size() == n - 2) {
    for (size_t i = 0; i < pool_.size(); ++i) pool_[i]->SetMap(maps[i]);
    dedicated_->SetMap(maps[n - 2]);
    return true;
  }
  // A first call, or another number of copies: a new pool (the old threads are idle after
  // the cancel and are joined before the idle queue forgets them).
  pool_.clear();
  {
    platform::CriticalSectionLock hold(lock_);
    idle_.clear();
  }
  for (size_t i = 0; i + 2 < n; ++i) {
    pool_.push_back(std::make_unique<TileRedrawWorker>(worker_.get(), maps[i]));
    platform::CriticalSectionLock hold(lock_);
    idle_.push_back(pool_.back().get());
  }
  dedicated_ = std::make_unique<TileRedrawWorker>(this, maps[n - 2]);
  return true;
}

// The request goes to the dispatcher outside the scheduler's lock: the dispatcher takes its
// state lock before the scheduler's.
void RenderScheduler::StartRender(TileGrid& grid, MapTile* main_tile, PointF reference) {
  const std::vector<MapTile*> tiles = grid.ActiveTiles();
  {
    platform::CriticalSectionLock hold(lock_);
    redraw_tile_ = main_tile;
  }
  worker_->Request(tiles, reference);
}

// A previous redraw tile still drawing is told to stop and the dedicated thread's request
// dropped (which waits for the drawing to end) before the new tile is handed over, outside
// the scheduler's lock: the dedicated thread takes no lock of the scheduler's, but the wait
// must not hold up the pool threads that release themselves here.
void RenderScheduler::RedrawTile(MapTile* tile) {
  MapTile* previous = nullptr;
  {
    platform::CriticalSectionLock hold(lock_);
    previous = redraw_tile_;
    redraw_tile_ = tile;
  }
  if (dedicated_ == nullptr || tile == nullptr) return;
  if (previous != nullptr && (previous->state() & MapTile::kRendering)) {
    previous->progress.keep_going = 0;
    dedicated_->DropRequest();
  }
  tile->progress.keep_going = 1;
  tile->SetState(MapTile::kNeedsRendering);
  redraw_pending_.store(true);
  dedicated_->Request(tile);
}

MapTile* RenderScheduler::redraw_tile() {
  platform::CriticalSectionLock hold(lock_);
  return redraw_tile_;
}

TileRedrawWorker* RenderScheduler::AcquireIdleThread() {
  platform::CriticalSectionLock hold(lock_);
  if (idle_.empty()) return nullptr;
  TileRedrawWorker* worker = idle_.back();
  idle_.pop_back();
  return worker;
}

void RenderScheduler::ReleaseThread(TileRedrawWorker* worker) {
  platform::CriticalSectionLock hold(lock_);
  if (worker == nullptr || std::find(idle_.begin(), idle_.end(), worker) != idle_.end()) return;
  idle_.push_back(worker);
}

bool RenderScheduler::AllThreadsIdle() {
  platform::CriticalSectionLock hold(lock_);
  return idle_.size() == pool_.size();
}

void RenderScheduler::StopThreads() {
  for (auto& worker : pool_) worker->DropRequest();
  if (dedicated_ != nullptr) dedicated_->DropRequest();
  platform::CriticalSectionLock hold(lock_);
  idle_.clear();
  for (auto& worker : pool_) idle_.push_back(worker.get());
}

// On the dedicated thread, which holds its lock.
void RenderScheduler::OnTileDone(TileRedrawWorker*, MapTile* tile) {
  redraw_pending_.store(false);
  if (tile == nullptr) return;
  const bool kept_going = tile->progress.keep_going.load() != 0;
  tile->SetState(kept_going ? MapTile::kFinished : MapTile::kCancelled);
  poll_progress(tile);
  if (tile->progress.keep_going.load() != 0 && owner_ != nullptr) owner_->OnBackgroundDone();
}

void RenderScheduler::OnTileFailed(TileRedrawWorker*, MapTile* tile, const std::string& message) {
  if (owner_ != nullptr) owner_->OnRenderError(tile, message);
}

size_t RenderScheduler::pool_size() { return pool_.size(); }

MapObject* RenderScheduler::dedicated_map() { return dedicated_ != nullptr ? dedicated_->map() : nullptr; }

MapObject* RenderScheduler::pool_map(size_t i) { return i < pool_.size() ? pool_[i]->map() : nullptr; }
