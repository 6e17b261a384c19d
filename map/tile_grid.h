// The map view's tiles: `MapTile`, one off-screen canvas with a display transformation of
// its own that a render thread draws a map copy into, and `TileGrid`, which lays the tiles
// out over the view, scrolls them while panning and paints them.
//
// Tiles are a third of the view's width and height (integer division), aligned to whole tile
// sizes in map units so that a tile always shows the same piece of the map at a given scale
// and can be reused while panning. The grid is aligned in the unrotated frame: with x0 and y0
// the pixel offsets of the first tile (each in (-tile size, 0]), there are 3 columns, or 4
// when x0 is not 0, and likewise 3 or 4 rows; columns + rows + 1 spare tiles wait for
// scrolls (made by the first scroll that places tiles, then kept).
// Grid tiles draw without labels (draw flags 105: shapes, highlight, background, frame); the
// labels of the whole view are drawn by a separate label tile (draw flags 6) on a transparent
// canvas that uses the view's own transformation, so that no label is cut at a tile edge.
//
// Tile states (bits): 1 needs rendering, 2 rendering, 4 finished, 8 painted (cleared whenever
// the tile is queued again), 16 cancelled. A tile goes 1 -> queued -> 1|2 -> 4 -> 8, or to 16
// when its keep going flag is clear at the end of its render or when it leaves the view.
//
// Locks: the grid's lock guards the tile lists and offsets against the user interface
// thread (layout, scroll, paint) and the render threads. A tile's lock is held for its whole
// render, and by the grid whenever it changes what a render reads (transform, brush origin,
// canvas contents outside a paint); the order is grid lock, then tile lock. `Paint` copies a
// tile that is being drawn under the canvas lock, which the feature layer's drawing loop lets
// go every 100 features.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/canvas.h"
#include "core/draw_progress.h"
#include "core/point_rect.h"
#include "draw/display_transform.h"
#include "platform/sync.h"

class MapObject;
class RenderOwner;
class RenderWorker;
class TileGrid;

// Draw flags of grid tiles (shapes 1, highlight 8, background 0x20, frame 0x40) and of the
// label tile (label reset 2, labels 4).
inline constexpr uint32_t kGridTileFlags = 105;
inline constexpr uint32_t kLabelTileFlags = 6;
// The colour a blank grid tile shows (see `MapTile::blank`): opaque white.
inline constexpr Colour kBlankTileColour = 0xFFFFFFFFu;

class MapTile {
 public:
  static constexpr int32_t kNeedsRendering = 1;
  static constexpr int32_t kRendering = 2;
  static constexpr int32_t kFinished = 4;
  static constexpr int32_t kPainted = 8;
  static constexpr int32_t kCancelled = 16;

  // A tile of `rect`'s size (origin 0, 0). Its canvas comes from `create_canvas`, with an
  // alpha channel when the draw flags are 6. With `shared` the tile draws through that
  // transformation (the owner's, not owned); otherwise through its own, made on first use
  // from `map` (or the map it first renders) at `dpi`. Throws std::bad_alloc when no canvas
  // can be made.
  MapTile(TileGrid* grid, const RectF& rect, MapObject* map, DisplayTransform* shared, uint32_t draw_flags, double dpi);
  ~MapTile();
  MapTile(const MapTile&) = delete;
  MapTile& operator=(const MapTile&) = delete;

  // Clears the canvas (white; the label tile transparent) and draws `map` into it with the
  // tile's draw flags and progress, under the tile's lock (see the .cc). An error of the drawing propagates after the rendering bit is
  // cleared and the canvas's drawing ended.
  void Render(MapObject& map);

  Canvas* canvas() const { return canvas_.get(); }
  // A grid tile's canvas is made without filling it (its drawing clears it first): until
  // something writes the whole canvas (that clear, `TileGrid::FillTilesFrom`,
  // `TileGrid::InvalidateAll`) the tile is blank, and shows as opaque white wherever it is
  // copied. The label tile is never blank (it is shown only once drawn).
  bool blank() const { return blank_.load(); }
  void SetWritten() { blank_.store(false); }
  // The shared transformation, else the own one (made now from the tile's map when there is
  // none yet; null when neither exists).
  DisplayTransform* transform();
  // The shared transformation, else the own one (made now, when there is none yet, with
  // `view`'s units and reference, without reading the tile's map).
  DisplayTransform* TransformLike(const DisplayTransform& view);
  RectF rect() const { return rect_; }
  uint32_t draw_flags() const { return draw_flags_; }
  int32_t offset_x() const { return offset_x_.load(); }
  int32_t offset_y() const { return offset_y_.load(); }
  void SetOffset(int32_t x, int32_t y) {
    offset_x_.store(x);
    offset_y_.store(y);
  }
  // The tile's device rectangle in the view: offset to offset + size.
  RectF ViewRect() const;
  // The centre of `ViewRect`.
  PointF Centre() const;
  int32_t state() const { return state_.load(); }
  void SetState(int32_t state) { state_.store(state); }
  void AddState(int32_t bits) { state_.fetch_or(bits); }
  void RemoveState(int32_t bits) { state_.fetch_and(~bits); }
  uint32_t start_tick() const { return start_tick_.load(); }
  // The map point that fill patterns are aligned to (the grid's origin), taken under the
  // tile's lock.
  void SetPatternOrigin(double x, double y);
  platform::CriticalSection& Lock() { return lock_; }
  TileGrid* grid() const { return grid_; }

  // Keep going (cleared by any thread to stop the render at its next poll), the owner's
  // callback and its interval.
  DrawProgress progress;

 private:
  TileGrid* grid_;
  std::unique_ptr<Canvas> canvas_;
  std::unique_ptr<DisplayTransform> own_;
  DisplayTransform* shared_;
  MapObject* map_;
  RectF rect_;
  DrawContext ctx_;
  uint32_t draw_flags_;
  double dpi_;
  std::atomic<uint32_t> start_tick_;
  std::atomic<bool> blank_{false};
  std::atomic<int32_t> offset_x_{0};
  std::atomic<int32_t> offset_y_{0};
  std::atomic<int32_t> state_{0};
  double pattern_origin_[2] = {0, 0};
  bool has_pattern_origin_ = false;
  platform::CriticalSection lock_;
};

class TileGrid {
 public:
  // `map` is the copy the tile transformations are made from (not owned); the owner is
  // told when a scroll placed new tiles. The DPI is the screen's.
  TileGrid(RenderOwner* owner, MapObject* map);
  // Deletes every tile: stop the render threads first (or destroy the scheduler).
  ~TileGrid();
  TileGrid(const TileGrid&) = delete;
  TileGrid& operator=(const TileGrid&) = delete;

  // The render worker that re-queues the tiles a scroll places (null: none).
  void SetRenderWorker(RenderWorker* worker) { worker_ = worker; }
  void SetMap(MapObject* map) { map_ = map; }

  // Lays the grid out over a view of w x h pixels shown through `view`; returns the number of
  // active tiles, 1 when `create` is false and the layout is possible, 0 when it is not (no
  // transformation or map, or a view under 3 pixels either way). The view's rotation is
  // kept. Tiles are kept while their pixel size stays; every tile is marked needing
  // rendering with keep going set. Call it while no tile renders (after stopping).
  int32_t Layout(DisplayTransform* view, int32_t w, int32_t h, bool create);
  // Draws the tiles onto `target` at their offsets less the pan offset: with `all`, every
  // tile that has content (painted or rendering); otherwise finished tiles (then marked
  // painted) and tiles rendering for more than 1000 ms, as they are.
  void Paint(Canvas& target, bool all);
  // Every tile that meets `target`'s area, without the grid's lock (printing, overview).
  void DrawToCanvas(Canvas& target);
  // Copies `source` (a picture of the view) into every active tile it meets, at the tile's
  // place, so that the tiles show it until they are drawn again.
  void FillTilesFrom(Canvas& source);
  // One tile, under the grid's lock.
  void DrawTile(Canvas& target, MapTile* tile);
  // Marks every tile as needing rendering, sets keep going and clears its canvas.
  void InvalidateAll(Colour colour);
  // Clears every tile's keep going flag, so renders in progress stop at their next poll.
  void CancelAll();
  // Pans by whole pixels (see the .cc).
  void Scroll(DisplayTransform* view, int32_t dx, int32_t dy);
  // Places `tile` at its offset: its transformation shows what `view` shows there; marks it
  // needing rendering, appends it to the active tiles and to the newly placed ones.
  void SetTileRect(MapTile* tile, DisplayTransform* view);
  // Moves every tile by the pan offset and resets it; returns the view rectangle in tile
  // coordinates before the move.
  RectF CommitOffset();
  // Deletes every tile.
  void Clear();

  // Snapshots, under the grid's lock.
  std::vector<MapTile*> ActiveTiles();
  std::vector<MapTile*> SpareTiles();
  std::vector<MapTile*> PlacedTiles();
  int32_t columns() const { return columns_; }
  int32_t rows() const { return rows_; }
  int32_t tile_width() const { return tile_w_; }
  int32_t tile_height() const { return tile_h_; }
  int32_t origin_x() const { return x0_; }
  int32_t origin_y() const { return y0_; }
  PointF pan_offset() const { return {static_cast<float>(pan_x_), static_cast<float>(pan_y_)}; }
  RectF bounds() const { return bounds_; }
  double dpi() const { return dpi_; }
  platform::CriticalSection& Lock() { return lock_; }

 private:
  std::unique_ptr<MapTile> NewTile();
  // Shows in `tile` the map that `view` shows at the tile's offset, at the view's scale.
  void AimTile(MapTile* tile, DisplayTransform& view, bool fit);
  void RecomputeBounds();
  MapTile* TakeSpare();
  void CopyTile(Canvas& target, MapTile* tile);
  RectF ViewInTiles() const;

  RenderOwner* owner_;
  RenderWorker* worker_ = nullptr;
  MapObject* map_;
  double dpi_;
  std::vector<std::unique_ptr<MapTile>> active_;
  std::vector<std::unique_ptr<MapTile>> spare_;
  size_t spare_count_ = 0;  // spares the layout asks for: columns + rows + 1
  std::vector<MapTile*> placed_;
  int32_t view_w_ = 0, view_h_ = 0;
  int32_t columns_ = 0, rows_ = 0;
  int32_t pan_x_ = 0, pan_y_ = 0;
  double tile_map_w_ = 0, tile_map_h_ = 0;
  int32_t tile_w_ = 0, tile_h_ = 0;
  int32_t x0_ = 0, y0_ = 0;
  double origin_map_[2] = {0, 0};
  RectF bounds_ = RectF::EmptyValue();
  double pattern_origin_[2] = {0, 0};
  platform::CriticalSection lock_;
};
