/*
 * Takes map shapes one at a time, turns them into device points through the context's transform,
 * and draws them at once or packs them into a byte buffer for a later flush. Draw first refreshes
 * stale pixel sizes through SetupDraw, then either calls the subclass's DrawDevice or appends a
 * record. Flush replays those records under the canvas lock, empties the batch and draws the
 * decorations last. The free functions at the end supply sizes, default colours and geometry.
 */
#include "draw/symbol.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "core/archive.h"
#include "draw/display_transform.h"
#include "draw/symbol_archive.h"
#include "draw/symbol_list.h"

void* Symbol::QueryType(int32_t id) { return id == type_ids::kSymbol ? this : nullptr; }

void Symbol::Write(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_write(1, archive);
  archive_write_bool(archive, ScaleDependent);
  archive_write_bool(archive, Batched);
  end_chunk_write(chunk);
}

// The fields must be read in the order Write stores them. The prepared state came from the old
// flags, so it is marked stale.
void Symbol::Read(Archive& archive) {
  const ChunkMarker chunk = begin_chunk_read(archive);
  ScaleDependent = archive_read_bool(archive);
  Batched = archive_read_bool(archive);
  end_chunk_read(chunk);
  dirty_ = true;
}

bool Symbol::CanDraw(const sunvex::shp_t& shape) { return shape.num_points() > 0; }

void Symbol::PrepareDecorations(const sunvex::shp_t& shape) {
  if (LineDecoration* decorations = GetDecorations()) decorations->PlaceMarkers(shape);
}

// The cached values are updated only after Prepare returns, so a Prepare that throws is tried
// again on the next call. A change of scale alone does not prepare a symbol whose ScaleDependent
// is false.
void Symbol::SetupDraw(DrawContext& ctx) {
  const DisplayTransform* t = ctx.transformation;
  const double dpi = t != nullptr ? t->dpi : 0;
  const double scale = t != nullptr ? t->scale : 0;
  const double rotation = t != nullptr ? t->rotation : 0;
  const bool current = !dirty_ && near_equal_1e5(cached_dpi_, dpi) &&
                       (!ScaleDependent || near_equal_1e5(cached_scale_, scale)) &&
                       near_equal_1e5(cached_rotation_, rotation);
  if (!current) {
    Prepare(ctx);
    dirty_ = false;
    cached_dpi_ = dpi;
    cached_scale_ = scale;
    cached_rotation_ = rotation;
  }
  // Only the pointer is kept, so the context must outlive any use made of it through BoundContext
  // or Context.
  context_ = &ctx;
}

namespace {

// Hands the transform's scratch level back however the drawing ends.
class ShapeBuffersLease {
 public:
  explicit ShapeBuffersLease(DisplayTransform* t) : t_(t) {}
  ~ShapeBuffersLease() { t_->ReleaseShapeBuffers(); }
  ShapeBuffersLease(const ShapeBuffersLease&) = delete;
  ShapeBuffersLease& operator=(const ShapeBuffersLease&) = delete;

 private:
  DisplayTransform* t_;
};

}  // namespace

// SetupDraw comes first, so the context is bound even when the shape is then turned away.
void Symbol::Draw(DrawContext& ctx, const sunvex::shp_t& shape) {
  SetupDraw(ctx);
  if (!CanDraw(shape) || ctx.transformation == nullptr) return;
  PointF* points = nullptr;
  int32_t* counts = nullptr;
  int32_t parts = 0;
  ctx.transformation->ShapeToDevice(shape, &points, &counts, &parts);
  // Taken right after the conversion so that every later exit, including a throw, gives the
  // buffers back. The points and counts must not be used after that, which is why AppendBatch
  // copies them.
  ShapeBuffersLease lease(ctx.transformation);
  if (parts <= 0) return;
  // Map coordinates too large for the device (or not numbers) give points no canvas can use.
  int64_t total = 0;
  for (int32_t i = 0; i < parts; ++i) total += counts[i];
  // One unusable point drops the whole shape. This runs before PrepareDecorations, so a dropped
  // shape gets no markers either.
  for (int64_t i = 0; i < total; ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return;
  }
  PrepareDecorations(shape);
  if (Batched) {
    AppendBatch(points, counts, parts);
  } else {
    // The pointer refers to the caller's shape, so it is cleared on the normal path and on a
    // throw; otherwise CurrentShape could return a dangling pointer.
    current_shape_ = &shape;
    try {
      DrawDevice(ctx, points, counts, parts);
    } catch (...) {
      current_shape_ = nullptr;
      throw;
    }
    current_shape_ = nullptr;
  }
}

// Writes at batch_pos_, which equals batch_size_ while shapes are being collected. After
// RewindBatch the two agree again only when every record has been replayed or ClearBatch has run.
void Symbol::AppendBatch(const PointF* points, const int32_t* counts, int32_t parts) {
  int64_t total = 0;
  for (int32_t i = 0; i < parts; ++i) total += counts[i];
  // One part of 3 points takes 4 * (1 + 1 + 6) = 32 bytes.
  const int64_t record = 4 * (1 + int64_t{parts} + 2 * total);
  const int64_t needed = int64_t{batch_size_} + record;
  if (needed > INT32_MAX) return;  // a batch this large could not be replayed by offset
  // Growing may move the buffer, so the write address is taken afterwards, and pointers handed out
  // earlier by NextBatchRecord become invalid.
  if (batch_buffer_.size() < static_cast<size_t>(needed)) batch_buffer_.resize(static_cast<size_t>(needed));
  uint8_t* at = batch_buffer_.data() + batch_pos_;
  std::memcpy(at, &parts, 4);
  std::memcpy(at + 4, counts, 4 * static_cast<size_t>(parts));
  std::memcpy(at + 4 + 4 * static_cast<size_t>(parts), points, 8 * static_cast<size_t>(total));
  batch_size_ += static_cast<int32_t>(record);
  batch_pos_ += static_cast<int32_t>(record);
  ++batch_count_;
}

void Symbol::RewindBatch() {
  batch_pos_ = 0;
  batch_replayed_ = 0;
}

// The returned pointers lead into the batch buffer and are not copies. With parts of 3 and 4
// points, the points start at byte 4 + 4 * 2 = 12 and the record is 4 * (1 + 2 + 14) = 68 bytes
// long.
bool Symbol::NextBatchRecord(const PointF** points, const int32_t** counts, int32_t* parts) {
  if (batch_replayed_ >= batch_count_) return false;
  const uint8_t* at = batch_buffer_.data() + batch_pos_;
  int32_t n;
  std::memcpy(&n, at, 4);
  *parts = n;
  *counts = reinterpret_cast<const int32_t*>(at + 4);
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += (*counts)[i];
  *points = reinterpret_cast<const PointF*>(at + 4 + 4 * static_cast<size_t>(n));
  batch_pos_ += static_cast<int32_t>(4 * (1 + int64_t{n} + 2 * total));
  ++batch_replayed_;
  return true;
}

void Symbol::ClearBatch() {
  batch_count_ = 0;
  batch_pos_ = 0;
  batch_size_ = 0;
  batch_replayed_ = 0;
}

// Uses the sizes from the last SetupDraw, as nothing is prepared here. The batch is emptied after
// a full replay, a stop by the progress object or a throw, so no shape is drawn twice.
void Symbol::Flush(DrawContext& ctx, DrawProgress* progress) {
  if (batch_count_ > 0) {
    Canvas* canvas = ctx.canvas;
    canvas->Lock();
    RewindBatch();
    const PointF* points = nullptr;
    const int32_t* counts = nullptr;
    int32_t parts = 0;
    try {
      for (int32_t k = 0; batch_replayed_ < batch_count_; ++k) {
        // Polled before records 0, 10, 20 and so on, so a stop at the first poll draws no batched
        // shape. The code after the loop still runs.
        if (progress != nullptr && k % 10 == 0 && !progress->Poll()) break;
        NextBatchRecord(&points, &counts, &parts);
        DrawDevice(ctx, points, counts, parts);
        if (k % 100 == 0) {
          canvas->Unlock();
          canvas->Lock();
        }
      }
    } catch (...) {
      canvas->Unlock();
      ClearBatch();
      throw;
    }
    canvas->Unlock();
    ClearBatch();
  }
  // Reached with the lock released, and also when the batch is empty, since unbatched symbols
  // place markers too.
  if (LineDecoration* decorations = GetDecorations()) decorations->DrawMarkers(ctx);
}

// At 96 DPI a size of 10 mm gives 96 * 0.03937 * 10 = 37.8 pixels; a scale-dependent one with
// reference scale 10000 and scale 5000 has factor 2 and gives 75.6.
float symbol_size_to_device(bool scale_dependent, double size_mm, const DisplayTransform* t) {
  double pixels;
  if (t == nullptr || size_mm == 0) {
    pixels = std::floor(size_mm + 0.5);
  } else {
    double factor = 1;
    if (scale_dependent && t->scale != 0 && t->HasReferenceScale()) factor = t->reference_scale / t->scale;
    pixels = factor * t->dpi * 0.03937 * size_mm;
  }
  // No symbol needs more than 100,000 pixels; larger sizes are drawn at that size.
  if (!(pixels == pixels)) return 0;
  // The test for NaN has to come first, because clamp would pass NaN through; infinities end at
  // the limits.
  return static_cast<float>(std::clamp(pixels, -kMaxSymbolPixels, kMaxSymbolPixels));
}

int32_t symbol_rand() {
  // Each thread draws its own sequence from the generator's fixed start.
  thread_local std::minstd_rand generator;
  return static_cast<int32_t>(generator() % 32768);
}

Colour random_symbol_colour(uint8_t c0, uint8_t c1, uint8_t c2) {
  const uint8_t c[3] = {c0, c1, c2};
  const int p = symbol_rand() % 3;
  int q = symbol_rand() % 3;
  while (q == p) q = symbol_rand() % 3;
  // The indices 0, 1 and 2 add up to 3, so 3 - p - q is the one left over: p = 2 and q = 0 leave
  // 1.
  const uint8_t red = c[p], green = c[q], blue = c[3 - p - q];
  return Colour(red) | Colour(green) << 8 | Colour(blue) << 16 | Colour(0xff) << 24;
}

Colour random_line_colour() {
  const auto a = static_cast<uint8_t>(symbol_rand() & 0x7f);
  return random_symbol_colour(128, static_cast<uint8_t>(128 - a), a);
}

// k runs from 0 to 79, so neither sum nor difference leaves the byte range: k = 30 gives 225 and
// 205.
Colour random_fill_colour() {
  const auto k = static_cast<uint8_t>(symbol_rand() % 80);
  return random_symbol_colour(255, static_cast<uint8_t>(255 - k), static_cast<uint8_t>(175 + k));
}

// With centre (10, 10) and 90 degrees, (12, 10) moves to (10, 12), which is downwards on the
// screen.
void rotate_points_about(double angle_deg, int32_t n, PointF* points, const PointF& centre) {
  const double a = angle_deg * 0.017453292519943295;
  const double c = std::cos(a), s = std::sin(a);
  for (int32_t i = 0; i < n; ++i) {
    const double x = points[i].x - centre.x, y = points[i].y - centre.y;
    points[i] = {static_cast<float>(centre.x + x * c - y * s), static_cast<float>(centre.y + x * s + y * c)};
  }
}

// Results run from -pi/2 to just under 3 pi/2, not from -pi to pi. From (0, 0) to (-1, -1), m is
// pi/4 and the answer 5 pi/4. Two equal points count as vertical and give pi/2.
double segment_direction(double ax, double ay, double bx, double by) {
  double t = ax == bx ? 1.5707963267948966 : std::atan((by - ay) / (bx - ax));
  const double m = std::fabs(t);
  if (ay > by && ax <= bx) {
    t = -m;
  } else if (ay <= by && ax > bx) {
    t = 3.141592653589793 - m;
  } else if (ay > by && ax > bx) {
    t = m + 3.141592653589793;
  } else {
    t = m;
  }
  return t;
}

// One pointer walks through the parts without a reset, since their points lie end to end; a part
// with count 0 adds nothing.
void extend_rect_by_points(RectF& bounds, const PointF* points, const int32_t* counts, int32_t parts) {
  const PointF* p = points;
  for (int32_t i = 0; i < parts; ++i) {
    for (int32_t j = 0; j < counts[i]; ++j, ++p) ExtendRectByPoint(bounds, p->x, p->y);
  }
}
