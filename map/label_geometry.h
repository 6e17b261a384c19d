// The label engine's small objects and the figures it places labels on.
//
// - `RefCounted` and `Ref<T>`: the engine's objects carry plain (not atomic) reference
//   counts, since they never leave the thread that draws their map copy, and come from one
//   process-wide `ChildBufferAllocator` (the C heap, safe from every render thread).
// - `LabelGeometry`: a feature's shape reduced to one figure in whole device units inside
//   the view: a point (kind 0), one line (kind 1) or polygon rings (kind 2).
// - `clip_segment`: Cohen-Sutherland clipping of one segment to the view rectangle.
// - `LabelCollisionGrid`: one byte per 5 x 5 device cell of the view, 1 where placed label
//   text covers it.
//
// A glyph box {x, y, w, h, a} is the rectangle whose bottom-left corner is (x, y) and that
// extends w units along the baseline (cos a, sin a) and h units along the up direction
// (sin a, -cos a); a is in whole degrees, positive turning clockwise on the screen (y down).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/canvas.h"
#include "core/point_rect.h"
#include "core/shape.h"

class BufferAllocator;

// The allocator every label-engine object comes from.
BufferAllocator* label_allocator();

class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;
  virtual ~RefCounted() = default;

  // count + 1; the new count.
  virtual int32_t AddRef() { return ++refs_; }
  // count - 1; at 0 the object is destroyed. The new count.
  virtual int32_t Release();
  int32_t RefCount() const { return refs_; }

  static void* operator new(size_t size);
  static void operator delete(void* p);

 private:
  int32_t refs_ = 0;  // a new object starts at 0; its creator takes the first reference
};

// A counted reference to an engine object.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(T* p) : p_(p) {  // NOLINT: implicit from a new object
    if (p_ != nullptr) p_->AddRef();
  }
  Ref(const Ref& other) : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
  Ref(const Ref<U>& other) : Ref(other.get()) {}
  ~Ref() { reset(); }
  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

template <class T, class... Args>
Ref<T> make_ref(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// A point in whole device units.
struct LabelXY {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const LabelXY&, const LabelXY&) = default;
};

class PointVisitor {
 public:
  virtual void Visit(LabelXY& point) = 0;

 protected:
  ~PointVisitor() = default;
};

enum LabelGeometryKind : int32_t { kLabelPoint = 0, kLabelLine = 1, kLabelPolygon = 2 };

class LabelGeometry : public RefCounted {
 public:
  virtual int32_t Kind() const = 0;
  // A new geometry of the same kind with copies of all points.
  virtual Ref<LabelGeometry> Clone() const = 0;
  // Calls the visitor once for every point, ring by ring for polygons.
  virtual void ForEachPoint(PointVisitor& visitor) = 0;
};

class LabelPoint final : public LabelGeometry {
 public:
  LabelPoint(int32_t x_, int32_t y_) : x(x_), y(y_) {}
  int32_t Kind() const override { return kLabelPoint; }
  Ref<LabelGeometry> Clone() const override;
  void ForEachPoint(PointVisitor& visitor) override;
  int32_t x;
  int32_t y;
};

class LabelLine final : public LabelGeometry {
 public:
  LabelLine() = default;
  explicit LabelLine(std::vector<LabelXY> p) : points(std::move(p)) {}
  int32_t Kind() const override { return kLabelLine; }
  Ref<LabelGeometry> Clone() const override;
  void ForEachPoint(PointVisitor& visitor) override;
  std::vector<LabelXY> points;
};

class LabelPolygon final : public LabelGeometry {
 public:
  LabelPolygon() = default;
  explicit LabelPolygon(std::vector<std::vector<LabelXY>> r) : rings(std::move(r)) {}
  int32_t Kind() const override { return kLabelPolygon; }
  Ref<LabelGeometry> Clone() const override;
  void ForEachPoint(PointVisitor& visitor) override;
  std::vector<std::vector<LabelXY>> rings;
};

// The anchor of a geometry: the point, the line's first point, the first ring's first point.
// False when the geometry has no point.
bool label_geometry_anchor(const LabelGeometry& geometry, LabelXY* anchor);

// Outcode bits of `clip_segment`.
enum ClipOutcode : int32_t { kClipRight = 1, kClipBelow = 2, kClipLeft = 4, kClipAbove = 8 };

// Clips segment a-b to the closed rectangle r in place. 0: both ends inside, unchanged;
// 1: only a moved; 2: only b moved; 3: both moved; 4: nothing of the segment is inside
// (it misses r, or touches it in one point only).
int32_t clip_segment(const RectF& r, PointF& a, PointF& b);

// The label geometry of a shape in the view (`ctx.transformation`'s device rectangle), or
// none: a point inside the view, the longest visible run of the polyline's main part, or
// the polygon's rings clipped to the view and closed, ordered by the area each encloses,
// largest first (a polygon whose rings enclose nothing keeps the last ring met). A shape
// whose device points are not all finite has none.
Ref<LabelGeometry> label_geometry_from_shape(DrawContext& ctx, const sunvex::shp_t& shape);

struct GlyphBox {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t angle = 0;
  friend bool operator==(const GlyphBox&, const GlyphBox&) = default;
};

// Which cells of the view placed label text covers. A cell is 5 x 5 device units; cell
// (c, r) covers the area from (5c, 5r). A glyph box is sampled one cell at a time along its
// baseline and up directions, through the integer sine table, so no floating point is used.
class LabelCollisionGrid {
 public:
  static constexpr int32_t kCell = 5;

  // columns := width / 5 + 1, rows := height / 5 + 1, every cell free. Sides below 0 count
  // as 0.
  void Resize(int32_t width, int32_t height);
  // No cells.
  void Clear();
  int32_t Columns() const { return columns_; }
  int32_t Rows() const { return rows_; }
  // True when every sampled cell of every box lies in the grid and is free, and every
  // corner of every box lies inside the view (0, 0)-(width, height).
  bool IsFree(const std::vector<GlyphBox>& boxes) const;
  // Covers the sampled cells of every box; a box stops at its first sample outside the grid.
  void Mark(const std::vector<GlyphBox>& boxes);
  // The cell's state (0 free, 1 covered); out-of-grid cells read 1.
  uint8_t Cell(int32_t column, int32_t row) const;

  // Calls `f(column, row)` for the samples of one box in order until it returns false.
  template <class F>
  static void ForEachSample(const GlyphBox& box, F&& f);

 private:
  int32_t columns_ = 0;
  int32_t rows_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> cells_;
};

// 10000 x sin and cos of a whole angle in degrees, from the integer sine table.
int32_t grid_sine(int32_t angle);
int32_t grid_cosine(int32_t angle);

template <class F>
void LabelCollisionGrid::ForEachSample(const GlyphBox& box, F&& f) {
  const int64_t c = grid_cosine(box.angle);
  const int64_t s = grid_sine(box.angle);
  const int64_t imax = (int64_t{box.width} + 4) / kCell + 1;
  const int64_t jmax = (int64_t{box.height} + 4) / kCell + 1;
  const int64_t col0 = box.x / kCell;
  const int64_t row0 = box.y / kCell;
  for (int64_t i = 0; i <= imax; ++i) {
    for (int64_t j = 0; j <= jmax; ++j) {
      if (!f(col0 + (i * c + j * s) / 10000, row0 + (i * s - j * c) / 10000)) return;
    }
  }
}
