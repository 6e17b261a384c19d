// `Symbol`: the base of every map symbol (lines, fills, markers, texts, composites).
//
// Renderers, legends, labels and printing hand a symbol one shape at a time with a
// `DrawContext`; the symbol turns its millimetre sizes into pixels (`Prepare`) once per change
// of resolution, rotation or (for scale-dependent symbols) scale, converts the shape to device
// points and draws them (`DrawDevice`). A `Batched` symbol instead appends the device points to
// its batch buffer and draws them all at `Flush`, so that a composite can draw layer by layer
// over a whole layer's features.
//
// Batch buffer, one record per batched shape, 4-byte words in the machine's byte order:
//   i32 n                  part count
//   n x i32                point count of each part
//   f32 x, f32 y pairs     the points of all parts, part after part
//
// Sizes are millimetres; `symbol_size_to_device` turns them into pixels.
//
// A symbol belongs to one drawing thread at a time; it takes no lock of its own. Batch replay
// holds the canvas lock and lets go of it every 100 shapes so a painting thread gets a turn.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/buffer_allocator.h"
#include "core/canvas.h"
#include "core/draw_progress.h"
#include "core/point_rect.h"
#include "core/shape.h"
#include "core/typed_object.h"

class Archive;
class DisplayTransform;
class LineDecoration;

namespace type_ids {
inline constexpr int32_t kSymbol = 4000;
inline constexpr int32_t kLineSymbol = 4001;
inline constexpr int32_t kStrokeLineSymbol = 4002;
inline constexpr int32_t kSimpleLineSymbol = 4003;
inline constexpr int32_t kCartographicLineSymbol = 4004;
inline constexpr int32_t kFillSymbol = 4005;
inline constexpr int32_t kSimpleFillSymbol = 4006;
inline constexpr int32_t kMultiLayerSymbol = 4007;
inline constexpr int32_t kMarkerSymbol = 4008;
inline constexpr int32_t kSimpleMarkerSymbol = 4009;
inline constexpr int32_t kTextSymbol = 4010;
inline constexpr int32_t kPictureMarkerSymbol = 4011;
inline constexpr int32_t kCharacterMarkerSymbol = 4012;
inline constexpr int32_t kPictureFillSymbol = 4013;
inline constexpr int32_t kTickLineSymbol = 4014;
inline constexpr int32_t kMarkerStepLineSymbol = 4015;
inline constexpr int32_t kSymbolList = 4016;
inline constexpr int32_t kLineDecoration = 4017;
inline constexpr int32_t kArrowheadMarkerSymbol = 4018;
inline constexpr int32_t kBitmapLineSymbol = 4019;
inline constexpr int32_t kLineFillSymbol = 4020;
inline constexpr int32_t kTextPatternFillSymbol = 4021;
}  // namespace type_ids

class Symbol : public Pexlor::System::StreamSerialize {
 public:
  Symbol(const Symbol&) = delete;
  Symbol& operator=(const Symbol&) = delete;
  ~Symbol() override = default;

  // Answers 4000 (every symbol); kinds add their own ids.
  void* QueryType(int32_t id) override;
  int32_t TypeId() const override { return type_ids::kSymbol; }
  // The base chunk: bool `ScaleDependent`, bool `Batched`.
  void Write(Archive& archive) override;
  void Read(Archive& archive) override;

  // Device sizes, pens, brushes and pictures from the fields.
  virtual void Prepare(DrawContext& ctx) = 0;
  // Base: the shape has at least one point.
  virtual bool CanDraw(const sunvex::shp_t& shape);
  // Draws device points: `counts[i]` points in part i, the parts one after another.
  virtual void DrawDevice(DrawContext& ctx, const PointF* points, const int32_t* counts, int32_t parts) = 0;
  // Replays the batch, then draws the placed decorations.
  virtual void Flush(DrawContext& ctx, DrawProgress* progress);
  // Grows `bounds` by the pixels the symbol would cover at those points.
  virtual void GetDeviceBounds(const PointF* points, const int32_t* counts, int32_t parts, DrawContext& ctx,
                               RectF& bounds) = 0;
  // Lets the decorations (when there are any) place their markers on the shape.
  virtual void PrepareDecorations(const sunvex::shp_t& shape);
  virtual LineDecoration* GetDecorations() { return nullptr; }

  // Runs `Prepare` when a property changed or the transform's DPI, rotation or (for a
  // scale-dependent symbol) scale moved by 0.00001 or more since the last one; remembers ctx.
  void SetupDraw(DrawContext& ctx);
  // Draws one map shape, or appends it to the batch when `Batched` is set.
  void Draw(DrawContext& ctx, const sunvex::shp_t& shape);

  // Marks the prepared state stale; the next `SetupDraw` prepares again.
  void SetDirty() { dirty_ = true; }
  bool IsDirty() const { return dirty_; }
  int32_t BatchCount() const { return batch_count_; }
  // The context of the last `SetupDraw` (null before the first): an owner that must flush a
  // symbol outside its own flush (before replacing it in mid-pass) flushes through it.
  DrawContext* BoundContext() const { return context_; }

  // Persisted flags: sizes follow the map scale relative to the reference scale; `Draw`
  // collects shapes until `Flush`. Changing them needs `SetDirty`.
  bool ScaleDependent = false;
  bool Batched = false;

  // Batch replay for composites: `RewindBatch`, then `NextBatchRecord` until it answers false.
  void RewindBatch();
  bool NextBatchRecord(const PointF** points, const int32_t** counts, int32_t* parts);
  // Forgets every batched shape (the buffer keeps its capacity).
  void ClearBatch();

 protected:
  Symbol() = default;
  // The shape that `Draw` is drawing directly, else null (batch replay, direct calls).
  const sunvex::shp_t* CurrentShape() const { return current_shape_; }
  DrawContext* Context() const { return context_; }

 private:
  void AppendBatch(const PointF* points, const int32_t* counts, int32_t parts);

  double cached_scale_ = 0;
  double cached_dpi_ = 0;
  double cached_rotation_ = 0;
  DrawContext* context_ = nullptr;
  bool dirty_ = true;
  const sunvex::shp_t* current_shape_ = nullptr;
  int32_t batch_count_ = 0;
  int32_t batch_pos_ = 0;
  int32_t batch_size_ = 0;
  int32_t batch_replayed_ = 0;
  std::vector<uint8_t, core_allocator<uint8_t>> batch_buffer_;
};

using SymbolPtr = std::unique_ptr<Symbol>;

// `query_type` on a symbol that may be null.
template <class T>
T* symbol_as(Symbol* symbol, int32_t id) {
  return symbol == nullptr ? nullptr : static_cast<T*>(symbol->QueryType(id));
}

// Millimetres to pixels: floor(size + 0.5) without a transform or for 0; otherwise
// factor x DPI x 0.03937 x size, where factor is reference scale / scale for a scale-dependent
// size on a transform with a reference scale (and a scale that is not 0), else 1. 0.03937 is
// the inches-per-millimetre constant of every symbol size (not 1 / 25.4).
// The result is clamped to +-`kMaxSymbolPixels` (0 for a size that is
// not a number): 100,000, well inside the coordinates the raster canvases take (below 2^23).
float symbol_size_to_device(bool scale_dependent, double size_mm, const DisplayTransform* t);
inline constexpr double kMaxSymbolPixels = 1e5;

// Default colours of new symbols: a random permutation of the three components, alpha 255.
Colour random_symbol_colour(uint8_t c0, uint8_t c1, uint8_t c2);
// Lines (and the outline of simple markers): one component 128, two summing to 128.
Colour random_line_colour();
// Fills and markers: one component 255, two summing to 430.
Colour random_fill_colour();
// The calling thread's pseudo-random numbers, 0 to 32767; never seeded by symbols.
int32_t symbol_rand();

// Turns the points in place about the centre by `angle_deg` (clockwise on the screen, since
// y grows downwards), in double precision.
void rotate_points_about(double angle_deg, int32_t n, PointF* points, const PointF& centre);

// Device angle of the segment A -> B in radians, by the quadrant of B - A: pi/2 for a
// vertical segment, then -|t|, pi - |t|, |t| + pi or |t| with t = atan(dy / dx).
double segment_direction(double ax, double ay, double bx, double by);

// The bounding box of every point of every part, grown from `bounds`.
void extend_rect_by_points(RectF& bounds, const PointF* points, const int32_t* counts, int32_t parts);
