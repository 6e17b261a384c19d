#include "map/tile_grid.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "draw/agg_canvas.h"
#include "map/map_object.h"
#include "map/render_owner.h"
#include "map/render_scheduler.h"
#include "platform/surface.h"
#include "platform/tick.h"

namespace {

// Holds a canvas's lock for a scope.
class CanvasLock {
 public:
  explicit CanvasLock(Canvas* canvas) : canvas_(canvas) { canvas_->Lock(); }
  ~CanvasLock() { canvas_->Unlock(); }
  CanvasLock(const CanvasLock&) = delete;
  CanvasLock& operator=(const CanvasLock&) = delete;

 private:
  Canvas* canvas_;
};

bool overlaps_with_area(const RectF& a, const RectF& b) {
  return std::min(a.x1, b.x1) > std::max(a.x0, b.x0) && std::min(a.y1, b.y1) > std::max(a.y0, b.y0);
}

bool contains_rect(const RectF& outer, const RectF& inner) {
  return !outer.IsEmpty() && inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 &&
         inner.y1 <= outer.y1;
}

}  // namespace

// ---- MapTile

MapTile::MapTile(TileGrid* grid, const RectF& rect, MapObject* map, DisplayTransform* shared, uint32_t draw_flags,
                 double dpi)
    : grid_(grid), shared_(shared), map_(map), rect_(rect), draw_flags_(draw_flags), dpi_(dpi),
      start_tick_(platform::tick_count()) {
  const float w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
  // Unfilled: the thread that draws the tile clears it first (and gets its pages then).
  const bool label = draw_flags == kLabelTileFlags;
  canvas_.reset(create_canvas(false, w, h, label, false));
  if (canvas_ == nullptr) canvas_ = std::make_unique<Dib32Canvas>(w, h, false, false);
  blank_.store(!label);
}

MapTile::~MapTile() = default;

RectF MapTile::ViewRect() const {
  const float x = static_cast<float>(offset_x()), y = static_cast<float>(offset_y());
  return {x + rect_.x0, y + rect_.y0, x + rect_.x1, y + rect_.y1};
}

PointF MapTile::Centre() const {
  const RectF r = ViewRect();
  return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
}

void MapTile::SetPatternOrigin(double x, double y) {
  platform::CriticalSectionLock hold(lock_);
  pattern_origin_[0] = x;
  pattern_origin_[1] = y;
  has_pattern_origin_ = true;
}

DisplayTransform* MapTile::transform() {
  platform::CriticalSectionLock hold(lock_);
  if (shared_ != nullptr) return shared_;
  if (own_ == nullptr && map_ != nullptr) {
    // The tile's rectangle at the screen's DPI, showing the map's full extent until placed.
    own_ = std::make_unique<DisplayTransform>(rect_, map_->GetMapUnits(), dpi_, 1.0);
    own_->spatial_reference = map_->GetSpatialReference();
    own_->FitExtent(map_->GetFullExtent());
    event_raise(own_->reference_changed, own_.get());
  }
  return own_.get();
}

DisplayTransform* MapTile::TransformLike(const DisplayTransform& view) {
  platform::CriticalSectionLock hold(lock_);
  if (shared_ != nullptr) return shared_;
  if (own_ == nullptr) {
    own_ = std::make_unique<DisplayTransform>(rect_, view.units, dpi_, 1.0);
    own_->spatial_reference = view.spatial_reference;
    event_raise(own_->reference_changed, own_.get());
  }
  return own_.get();
}

// Under the tile's lock: the draw context is the canvas and the shared transformation (else
// the own one, made from `map` on first use); the rendering bit is set while `map` draws
// with the tile's draw flags and progress; the brush origin is the grid's origin point on the
// tile, so that hatches and picture fills continue across tile edges. At the end the
// progress callback runs when its interval has passed, and a tile whose keep going flag was
// cleared becomes cancelled.
void MapTile::Render(MapObject& map) {
  platform::CriticalSectionLock hold(lock_);
  if (map_ == nullptr) map_ = &map;
  DisplayTransform* t = transform();
  if (t == nullptr) return;
  ctx_.canvas = canvas_.get();
  ctx_.transformation = t;
  // Every drawing starts from a clear tile (and a blank tile gets its pages here, on the
  // drawing thread): grid tiles white, the label tile transparent (it is blended over the
  // map). A map whose background sets every pixel to one opaque colour draws it first
  // instead: clearing the tile as well would write every pixel twice.
  bool covered = false;
  if (draw_flags_ & kDrawBackground) {
    {
      CanvasLock canvas(canvas_.get());
      canvas_->BeginDraw();
      // A blank tile's pages in one call, as its clear would have got them.
      if (auto* device = query_type<DeviceSurface>(canvas_.get(), type_ids::kDeviceSurface))
        if (device->surface != nullptr) device->surface->Populate();
    }
    covered = map.DrawCoveringBackground(ctx_);
  }
  {
    CanvasLock canvas(canvas_.get());
    if (!covered) canvas_->Clear(draw_flags_ == kLabelTileFlags ? kTransparentWhite : kBlankTileColour, nullptr);
    SetWritten();
    canvas_->BeginDraw();
    if (has_pattern_origin_) {
      PointF origin;
      t->MapToDevice(pattern_origin_, 1, &origin);
      canvas_->SetBrushOrg(origin);
    }
  }
  start_tick_.store(platform::tick_count());
  AddState(kRendering);
  const auto end_drawing = [this] {
    RemoveState(kRendering);
    CanvasLock canvas(canvas_.get());
    canvas_->EndDraw();
    ctx_.canvas = nullptr;
  };
  try {
    map.Draw(covered ? draw_flags_ & ~kDrawBackground : draw_flags_, ctx_, &progress);
  } catch (...) {
    end_drawing();
    throw;
  }
  end_drawing();
  if (!progress.Poll()) SetState(kCancelled);
}

// ---- TileGrid

TileGrid::TileGrid(RenderOwner* owner, MapObject* map)
    : owner_(owner), map_(map), dpi_(static_cast<double>(platform::screen_dpi())) {}

TileGrid::~TileGrid() { Clear(); }

std::unique_ptr<MapTile> TileGrid::NewTile() {
  const RectF rect{0, 0, static_cast<float>(tile_w_), static_cast<float>(tile_h_)};
  return std::make_unique<MapTile>(this, rect, map_, nullptr, kGridTileFlags, dpi_);
}

// The tile's transformation takes the view's units, DPI, reference, scale and resolution (so
// that tile pixels fall exactly on view pixels) and shows, at the view's rotation, the map
// point the view shows at the tile's centre. With `fit` (an unrotated view) it is fitted
// to the map rectangle the view shows in the tile instead.
void TileGrid::AimTile(MapTile* tile, DisplayTransform& view, bool fit) {
  // Made from the view, not from the map: the grid's map copy is one a render thread may be
  // drawing with, under its lock, and a scroll on the user-interface thread must not wait for
  // that drawing.
  DisplayTransform* t = tile->TransformLike(view);
  if (t == nullptr) return;
  platform::CriticalSectionLock hold(tile->Lock());
  const RectF r = tile->ViewRect();
  t->units = view.units;
  t->dpi = view.dpi;
  t->spatial_reference = view.spatial_reference;
  t->rotation = 0;
  if (fit) {
    const PointF corners[2] = {{r.x0, r.y0}, {r.x1, r.y1}};
    double xy[4];
    view.DeviceToMap(2, xy, corners);
    t->UpdateMatrices();
    t->FitExtent(sunvex::finite_bbox(std::min(xy[0], xy[2]), std::min(xy[1], xy[3]), std::max(xy[0], xy[2]),
                                     std::max(xy[1], xy[3])));
  } else {
    const PointF centre{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
    double xy[2];
    view.DeviceToMap(1, xy, &centre);
    t->scale = view.scale;
    t->resolution = view.resolution;
    t->centre[0] = xy[0];
    t->centre[1] = xy[1];
    t->rotation = view.rotation;
    t->UpdateMatrices();
  }
}

void TileGrid::RecomputeBounds() {
  bounds_ = RectF::EmptyValue();
  for (const auto& tile : active_) {
    const RectF r = tile->ViewRect();
    RectF::Union(bounds_, r);
  }
}

RectF TileGrid::ViewInTiles() const {
  return {static_cast<float>(pan_x_), static_cast<float>(pan_y_), static_cast<float>(pan_x_ + view_w_),
          static_cast<float>(pan_y_ + view_h_)};
}

MapTile* TileGrid::TakeSpare() {
  std::unique_ptr<MapTile> tile;
  if (spare_.empty()) {
    tile = NewTile();
  } else {
    tile = std::move(spare_.front());
    spare_.erase(spare_.begin());
  }
  active_.push_back(std::move(tile));
  return active_.back().get();
}

// The grid is aligned in the unrotated frame: with the view's visible extent E at rotation 0
// and the tile's map size (mw, mh), the first tile starts at the whole tile boundary left of
// and above E, x0 = floor((floor(E.xmin / mw) mw - E.xmin) / resolution) and
// y0 = -ceil((ceil(E.ymax / mh) mh - E.ymax) / resolution) pixels from the view's corner.
int32_t TileGrid::Layout(DisplayTransform* view, int32_t w, int32_t h, bool create) {
  if (view == nullptr || map_ == nullptr) return 0;
  platform::CriticalSectionLock hold(lock_);
  const double rotation = view->rotation;
  const auto restore = [&] {
    if (view->rotation != rotation) {
      view->rotation = rotation;
      view->UpdateMatrices();
    }
  };
  if (rotation != 0) {
    view->rotation = 0;
    view->UpdateMatrices();
  }
  const int32_t tw = w / 3, th = h / 3;
  if (tw <= 0 || th <= 0) {
    restore();
    return 0;
  }
  const double res = view->resolution;
  const double mw = tw * res, mh = th * res;
  const sunvex::bbox_t& e = view->visible_extent;
  const double left = std::floor(e.xmin / mw) * mw;
  const double top = std::ceil(e.ymax / mh) * mh;
  const int32_t x0 = static_cast<int32_t>(std::floor((left - e.xmin) / res));
  const int32_t y0 = -static_cast<int32_t>(std::ceil((top - e.ymax) / res));
  const double origin_x = e.xmin + x0 * res, origin_y = e.ymax - y0 * res;
  const int32_t columns = x0 != 0 ? 4 : 3;
  const int32_t rows = y0 != 0 ? 4 : 3;
  restore();
  if (!create) return 1;

  const size_t active_count = static_cast<size_t>(columns * rows);
  const size_t spare_count = static_cast<size_t>(columns + rows + 1);
  // A new tile size makes every tile anew; otherwise the tiles are kept and the counts fixed.
  if (tw != tile_w_ || th != tile_h_) {
    active_.clear();
    spare_.clear();
  }
  tile_w_ = tw;
  tile_h_ = th;
  tile_map_w_ = mw;
  tile_map_h_ = mh;
  while (active_.size() < active_count) active_.push_back(NewTile());
  active_.resize(active_count);
  // The spare tiles are made by the first scroll that places tiles and kept after: a view
  // that is never panned never pays for their pictures.
  spare_count_ = spare_count;
  if (spare_.size() > spare_count) spare_.resize(spare_count);
  placed_.clear();

  view_w_ = w;
  view_h_ = h;
  columns_ = columns;
  rows_ = rows;
  x0_ = x0;
  y0_ = y0;
  pan_x_ = 0;
  pan_y_ = 0;
  origin_map_[0] = origin_x;
  origin_map_[1] = origin_y;
  for (size_t k = 0; k < active_.size(); ++k) {
    MapTile* tile = active_[k].get();
    const int32_t i = static_cast<int32_t>(k);
    tile->SetOffset((i % columns) * tw + x0, (i / columns) * th + y0);
    AimTile(tile, *view, false);
    tile->SetState(MapTile::kNeedsRendering);
    tile->progress.keep_going = 1;
  }
  RecomputeBounds();
  const PointF corner{bounds_.x0 - static_cast<float>(tw), bounds_.y0 - static_cast<float>(th)};
  view->DeviceToMap(1, pattern_origin_, &corner);
  for (const auto& tile : active_) tile->SetPatternOrigin(pattern_origin_[0], pattern_origin_[1]);
  for (const auto& tile : spare_) tile->SetPatternOrigin(pattern_origin_[0], pattern_origin_[1]);
  return static_cast<int32_t>(active_count);
}

void TileGrid::SetTileRect(MapTile* tile, DisplayTransform* view) {
  platform::CriticalSectionLock hold(lock_);
  if (view != nullptr) AimTile(tile, *view, view->rotation == 0);
  tile->SetState(MapTile::kNeedsRendering);
  tile->progress.keep_going = 1;
  bool listed = false;
  for (const auto& t : active_) listed = listed || t.get() == tile;
  if (!listed) {
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
      if (it->get() != tile) continue;
      active_.push_back(std::move(*it));
      spare_.erase(it);
      break;
    }
  }
  placed_.push_back(tile);
}

// A pan keeps the tiles that still meet the view. Tiles that left it are cancelled and wait
// in the spare list; the rows and then the columns missing on the side the view moved to are
// filled from the front of the spare list, each placed as `SetTileRect` places it. When no
// tile meets the view any more, the whole grid is placed again at the pan offset. The render
// worker re-queues the placed tiles around the view, and the owner starts its repaint timer.
void TileGrid::Scroll(DisplayTransform* view, int32_t dx, int32_t dy) {
  platform::CriticalSectionLock hold(lock_);
  pan_x_ += dx;
  pan_y_ += dy;
  const RectF v = ViewInTiles();
  if (contains_rect(bounds_, v) || tile_w_ <= 0 || tile_h_ <= 0) return;
  while (spare_.size() < spare_count_) spare_.push_back(NewTile());
  std::vector<std::unique_ptr<MapTile>> kept;
  for (auto& tile : active_) {
    if (overlaps_with_area(tile->ViewRect(), v)) {
      kept.push_back(std::move(tile));
    } else {
      tile->progress.keep_going = 0;
      tile->SetState(MapTile::kCancelled);
      spare_.push_back(std::move(tile));
    }
  }
  active_ = std::move(kept);
  RecomputeBounds();
  placed_.clear();
  const auto place = [&](int32_t x, int32_t y) {
    MapTile* tile = TakeSpare();
    tile->SetOffset(x, y);
    tile->SetPatternOrigin(pattern_origin_[0], pattern_origin_[1]);
    SetTileRect(tile, view);
  };
  if (bounds_.IsEmpty()) {
    for (int32_t i = 0; i < columns_ * rows_; ++i)
      place((i % columns_) * tile_w_ + x0_ + pan_x_, (i / columns_) * tile_h_ + y0_ + pan_y_);
  } else {
    // Rows first, along the tiles' width; then columns, along the new height. On the side the
    // view moved to, the grid gets back to its row (column) count; on any side the view has
    // passed, at least as many as cover it.
    const auto needed = [](float gap, int32_t size) {
      return gap > 0 ? static_cast<int32_t>(std::ceil(gap / static_cast<float>(size))) : 0;
    };
    if (v.y0 < bounds_.y0 || v.y1 > bounds_.y1) {
      const RectF b = bounds_;
      const int32_t missing = rows_ - static_cast<int32_t>(std::lround((b.y1 - b.y0) / tile_h_));
      const int32_t above = std::max(needed(b.y0 - v.y0, tile_h_), dy < 0 ? missing : 0);
      const int32_t below = std::max(needed(v.y1 - b.y1, tile_h_), dy < 0 ? 0 : missing);
      for (int32_t x = static_cast<int32_t>(b.x0); x < static_cast<int32_t>(b.x1); x += tile_w_) {
        for (int32_t r = 0; r < above; ++r) place(x, static_cast<int32_t>(b.y0) - (r + 1) * tile_h_);
        for (int32_t r = 0; r < below; ++r) place(x, static_cast<int32_t>(b.y1) + r * tile_h_);
      }
      RecomputeBounds();
    }
    if (v.x0 < bounds_.x0 || v.x1 > bounds_.x1) {
      const RectF b = bounds_;
      const int32_t missing = columns_ - static_cast<int32_t>(std::lround((b.x1 - b.x0) / tile_w_));
      const int32_t left = std::max(needed(b.x0 - v.x0, tile_w_), dx < 0 ? missing : 0);
      const int32_t right = std::max(needed(v.x1 - b.x1, tile_w_), dx < 0 ? 0 : missing);
      for (int32_t y = static_cast<int32_t>(b.y0); y < static_cast<int32_t>(b.y1); y += tile_h_) {
        for (int32_t c = 0; c < left; ++c) place(static_cast<int32_t>(b.x0) - (c + 1) * tile_w_, y);
        for (int32_t c = 0; c < right; ++c) place(static_cast<int32_t>(b.x1) + c * tile_w_, y);
      }
    }
  }
  RecomputeBounds();
  if (worker_ != nullptr) worker_->RequeueTiles(v, placed_);
  if (owner_ != nullptr) owner_->StartProgressTimer();
}

RectF TileGrid::CommitOffset() {
  platform::CriticalSectionLock hold(lock_);
  const RectF v = ViewInTiles();
  for (const auto& tile : active_) tile->SetOffset(tile->offset_x() - pan_x_, tile->offset_y() - pan_y_);
  pan_x_ = 0;
  pan_y_ = 0;
  RecomputeBounds();
  return v;
}

void TileGrid::CopyTile(Canvas& target, MapTile* tile) {
  const RectF r = tile->ViewRect();
  const float px = static_cast<float>(pan_x_), py = static_cast<float>(pan_y_);
  const RectF at{r.x0 - px, r.y0 - py, r.x1 - px, r.y1 - py};
  CanvasLock canvas(tile->canvas());
  if (tile->blank()) {
    target.Clear(kBlankTileColour, &at);
    return;
  }
  target.DrawCanvas(tile->canvas(), PointF{0, 0}, at, false);
}

void TileGrid::Paint(Canvas& target, bool all) {
  platform::CriticalSectionLock hold(lock_);
  const uint32_t now = platform::tick_count();
  for (const auto& owned : active_) {
    MapTile* tile = owned.get();
    const int32_t state = tile->state();
    if (all) {
      if (state & (MapTile::kPainted | MapTile::kRendering)) CopyTile(target, tile);
      continue;
    }
    if ((state & MapTile::kRendering) && static_cast<int32_t>(now - tile->start_tick()) > 1000) {
      tile->progress.keep_going = 1;
      CopyTile(target, tile);
    } else if (state & MapTile::kFinished) {
      tile->SetState(MapTile::kPainted);
      CopyTile(target, tile);
    }
  }
}

void TileGrid::DrawTile(Canvas& target, MapTile* tile) {
  platform::CriticalSectionLock hold(lock_);
  if (tile != nullptr) CopyTile(target, tile);
}

void TileGrid::DrawToCanvas(Canvas& target) {
  Bitmap* bitmap = target.GetBitmap();
  RectF area = target.GetClipRect();
  if (bitmap != nullptr) area = {0, 0, static_cast<float>(bitmap->width), static_cast<float>(std::abs(bitmap->height))};
  for (const auto& tile : active_) {
    if (overlaps_with_area(tile->ViewRect(), area)) CopyTile(target, tile.get());
  }
}

void TileGrid::InvalidateAll(Colour colour) {
  platform::CriticalSectionLock hold(lock_);
  for (auto* list : {&active_, &spare_}) {
    for (const auto& tile : *list) {
      platform::CriticalSectionLock tile_hold(tile->Lock());
      tile->SetState(MapTile::kNeedsRendering);
      tile->progress.keep_going = 1;
      // A blank tile already shows as white.
      if (tile->blank() && colour == kBlankTileColour) continue;
      CanvasLock canvas(tile->canvas());
      tile->canvas()->Clear(colour, nullptr);
      tile->SetWritten();
    }
  }
}

void TileGrid::CancelAll() {
  platform::CriticalSectionLock hold(lock_);
  for (auto* list : {&active_, &spare_})
    for (const auto& tile : *list) tile->progress.keep_going = 0;
}

void TileGrid::Clear() {
  platform::CriticalSectionLock hold(lock_);
  active_.clear();
  spare_.clear();
  placed_.clear();
  bounds_ = RectF::EmptyValue();
  tile_w_ = tile_h_ = 0;
}

std::vector<MapTile*> TileGrid::ActiveTiles() {
  platform::CriticalSectionLock hold(lock_);
  std::vector<MapTile*> out;
  for (const auto& t : active_) out.push_back(t.get());
  return out;
}

std::vector<MapTile*> TileGrid::SpareTiles() {
  platform::CriticalSectionLock hold(lock_);
  std::vector<MapTile*> out;
  for (const auto& t : spare_) out.push_back(t.get());
  return out;
}

std::vector<MapTile*> TileGrid::PlacedTiles() {
  platform::CriticalSectionLock hold(lock_);
  return placed_;
}

void TileGrid::FillTilesFrom(Canvas& source) {
  platform::CriticalSectionLock hold(lock_);
  const float px = static_cast<float>(pan_x_), py = static_cast<float>(pan_y_);
  for (const auto& tile : active_) {
    platform::CriticalSectionLock tile_hold(tile->Lock());
    const RectF r = tile->ViewRect();
    CanvasLock canvas(tile->canvas());
    tile->canvas()->DrawCanvas(&source, PointF{r.x0 - px, r.y0 - py}, tile->rect(), false);
    tile->SetWritten();
  }
}
