/*
 * Turns a feature's shape into one point, line or polygon figure in whole device units inside the
 * view, and tracks which parts of the view are already covered by label text. A shape passes from
 * part selection through the display transform and a finiteness check into clipping, and only then
 * is it truncated to integers and wrapped in a counted object. That order matters, because
 * clipping and the integer casts rely on finite floats. The grid works separately on glyph boxes:
 * it must be sized first, then a label's boxes are tested with IsFree and recorded with Mark, both
 * through the same sampling routine so that they agree on the cells.
 */
#include "map/label_geometry.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/buffer_allocator.h"
#include "draw/display_transform.h"
#include "draw/line_geometry.h"
#include "draw/text_layout.h"

// The function-local static is set up once on first use, even when several threads arrive
// together.
BufferAllocator* label_allocator() {
  // Never destroyed: objects may still be released while the process exits.
  static ChildBufferAllocator* allocator = new ChildBufferAllocator();
  return allocator;
}

int32_t RefCounted::Release() {
  // The count is copied to a local because refs_ no longer exists once the object has deleted
  // itself.
  const int32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

// Supplies only the object's own block; the vectors inside lines and polygons use the standard
// allocator. Both failures throw because a new expression would otherwise run the constructor on a
// null result.
void* RefCounted::operator new(size_t size) {
  // The allocator takes a 32-bit size, so without this test the cast below would wrap and return a
  // block that is too small.
  if (size > UINT32_MAX) throw std::bad_alloc();
  void* p = label_allocator()->alloc(static_cast<uint32_t>(size));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Reached through the virtual destructor, so a derived object deleted by Release goes back to the
// allocator it came from.
void RefCounted::operator delete(void* p) { label_allocator()->free(p); }

// The new object starts at count 0 and the returned Ref raises it to 1, so the caller holds the
// sole reference.
Ref<LabelGeometry> LabelPoint::Clone() const { return Ref<LabelGeometry>(new LabelPoint(x, y)); }

void LabelPoint::ForEachPoint(PointVisitor& visitor) {
  // The visitor takes a LabelXY by reference and may change it, but a point stores two plain
  // integers; hence the temporary and the copy back.
  LabelXY p{x, y};
  visitor.Visit(p);
  x = p.x;
  y = p.y;
}

Ref<LabelGeometry> LabelLine::Clone() const { return Ref<LabelGeometry>(new LabelLine(points)); }

void LabelLine::ForEachPoint(PointVisitor& visitor) {
  // Visits by reference, so a visitor can move the stored points in place.
  for (LabelXY& p : points) visitor.Visit(p);
}

Ref<LabelGeometry> LabelPolygon::Clone() const { return Ref<LabelGeometry>(new LabelPolygon(rings)); }

void LabelPolygon::ForEachPoint(PointVisitor& visitor) {
  for (auto& ring : rings) {
    for (LabelXY& p : ring) visitor.Visit(p);
  }
}

// On false, *anchor is left as it was. For a polygon made by polygon_geometry the first ring is
// the one with the largest area, so the anchor lies on that ring.
bool label_geometry_anchor(const LabelGeometry& geometry, LabelXY* anchor) {
  switch (geometry.Kind()) {
    case kLabelPoint: {
      const auto& p = static_cast<const LabelPoint&>(geometry);
      *anchor = {p.x, p.y};
      return true;
    }
    case kLabelLine: {
      const auto& line = static_cast<const LabelLine&>(geometry);
      if (line.points.empty()) return false;
      *anchor = line.points.front();
      return true;
    }
    case kLabelPolygon: {
      const auto& polygon = static_cast<const LabelPolygon&>(geometry);
      if (polygon.rings.empty() || polygon.rings.front().empty()) return false;
      *anchor = polygon.rings.front().front();
      return true;
    }
    default: return false;
  }
}

// Clip segments

namespace {

// Bits add up at corners: left of and above the rectangle gives 4 + 8 = 12. Points exactly on the
// border get 0, since the rectangle is closed. A NaN coordinate also gives 0 because its
// comparisons are all false, so callers must reject non-finite points first.
int32_t outcode(const RectF& r, PointF p) {
  int32_t code = 0;
  if (p.x > r.x1) code |= kClipRight;
  if (p.y > r.y1) code |= kClipBelow;
  if (p.x < r.x0) code |= kClipLeft;
  if (p.y < r.y0) code |= kClipAbove;
  return code;
}

// Moves `p` (outcode `code`) onto the border along the segment a-b (the segment's given
// ends). False for a move along a segment parallel to the border it must reach, and for a
// moved point that still lies outside the rectangle (the segment passes by a corner).
bool move_to_border(const RectF& r, int32_t code, PointF a, PointF b, PointF* p) {
  // Doubles keep the interpolation from losing precision on large device coordinates.
  const double ax = a.x, ay = a.y, bx = b.x, by = b.y;
  double x = p->x, y = p->y;
  if (code & (kClipRight | kClipLeft)) {
    if (bx == ax) return false;
    x = (code & kClipRight) ? r.x1 : r.x0;
    y = ay + (x - ax) * (by - ay) / (bx - ax);
  }
  // Tests the y just computed, not the outcode, since moving to a side border may already have
  // brought the point in. With r = (0,0)-(100,100), a = (-10,-30), b = (40,70): x = 0 gives y =
  // -10, still above, so y = 0 and x = 5.
  if (y < r.y0 || y > r.y1) {
    if (by == ay) return false;
    y = y < r.y0 ? r.y0 : r.y1;
    x = ax + (y - ay) * (bx - ax) / (by - ay);
  }
  // Cohen-Sutherland would go on clipping; a point still outside means nothing of the
  // segment reaches the rectangle.
  constexpr double kTolerance = 0.001;
  if (x < r.x0 - kTolerance || x > r.x1 + kTolerance || y < r.y0 - kTolerance || y > r.y1 + kTolerance) return false;
  *p = {static_cast<float>(x), static_cast<float>(y)};
  return true;
}

}  // namespace

int32_t clip_segment(const RectF& r, PointF& a, PointF& b) {
  const int32_t ca = outcode(r, a);
  const int32_t cb = outcode(r, b);
  if (ca == 0 && cb == 0) return 0;
  // A shared bit means both ends lie beyond the same side, so the segment cannot reach the
  // rectangle.
  if (ca & cb) return 4;
  // Both moves interpolate along the original ends; using an already moved end would carry its
  // rounding into the second one.
  const PointF a0 = a, b0 = b;
  if (ca != 0) {
    // If the moved end lands on the other end, only a single point touches the rectangle, which
    // counts as a miss. For example (-50,50)-(0,50) against a left border at 0 returns 4.
    if (!move_to_border(r, ca, a0, b0, &a) || a == b) return 4;
  }
  if (cb != 0) {
    if (!move_to_border(r, cb, a0, b0, &b) || b == a) return 4;
  }
  if (ca != 0 && cb != 0) return 3;
  return ca != 0 ? 1 : 2;
}

// Label geometry

namespace {

// Below the int32 maximum, so the cast in to_unit cannot overflow for finite input.
constexpr float kDeviceLimit = 1.0e9f;

// A finite device coordinate clamped into int32 range and truncated.
int32_t to_unit(float v) { return static_cast<int32_t>(std::clamp(v, -kDeviceLimit, kDeviceLimit)); }

bool all_finite(const std::vector<PointF>& points) {
  for (const PointF& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
  return true;
}

// The device points of part `[start, start + size)` of the shape.
std::vector<PointF> part_to_device(const DisplayTransform& t, const sunvex::shp_t& shape, int32_t start,
                                   int32_t size, int32_t type) {
  std::vector<double> xy(2 * static_cast<size_t>(size));
  for (int32_t i = 0; i < size; ++i) {
    const sunvex::xy_t p = shape.point(start + i);
    xy[2 * static_cast<size_t>(i)] = p.x;
    xy[2 * static_cast<size_t>(i) + 1] = p.y;
  }
  // The buffer has room for at least four points even when the part has fewer, and is then cut to
  // the count the transform reports, which need not equal `size`.
  std::vector<PointF> out(static_cast<size_t>(std::max(size, 4)));
  out.resize(static_cast<size_t>(t.ShapePointsToDevice(xy.data(), size, out.data(), type)));
  return out;
}

// Drops only consecutive repeats, which are common once nearby floats truncate to the same unit; a
// later return to an earlier point is kept.
void append_unique(std::vector<LabelXY>& run, LabelXY p) {
  if (run.empty() || !(run.back() == p)) run.push_back(p);
}

// Joins clipped segments into runs and keeps the longest. A segment with nothing inside the view
// closes the current run.
Ref<LabelGeometry> line_geometry(const RectF& r, const std::vector<PointF>& points) {
  if (points.size() < 2) return {};
  std::vector<LabelXY> best, run;
  uint64_t best_length = 0, run_length = 0;
  bool have_best = false;
  auto end_run = [&] {
    if (run.empty()) return;
    // have_best lets a first run of length 0 win, such as a line shorter than one unit that
    // collapsed to a single point. The strict comparison keeps the earlier of two equally long
    // runs.
    if (!have_best || run_length > best_length) {
      best = run;
      best_length = run_length;
      have_best = true;
    }
    run.clear();
    run_length = 0;
  };
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    PointF a = points[i], b = points[i + 1];
    if (clip_segment(r, a, b) == 4) {
      end_run();
      continue;
    }
    append_unique(run, {to_unit(a.x), to_unit(a.y)});
    append_unique(run, {to_unit(b.x), to_unit(b.y)});
    // Each difference is at most 1e9 in size, so the sum of squares stays within 2e18 and fits in
    // int64.
    const int64_t dx = to_unit(b.x - a.x), dy = to_unit(b.y - a.y);
    run_length += isqrt64(static_cast<uint64_t>(dx * dx + dy * dy));
  }
  // The last run has no missing segment after it to close it.
  end_run();
  if (!have_best) return {};
  return Ref<LabelGeometry>(new LabelLine(std::move(best)));
}

// Sutherland-Hodgman clipping of a ring to the closed rectangle, one edge at a time: the
// outline of the ring's area inside r, running along r's border where the ring is outside.
enum class Edge { kLeft, kRight, kTop, kBottom };

bool inside_edge(const RectF& r, Edge e, const PointF& p) {
  switch (e) {
    case Edge::kLeft: return p.x >= r.x0;
    case Edge::kRight: return p.x <= r.x1;
    case Edge::kTop: return p.y >= r.y0;
    case Edge::kBottom: return p.y <= r.y1;
  }
  return false;
}

// Called only when a and b lie on different sides of edge e, so the divisor along that axis is not
// zero.
PointF edge_crossing(const RectF& r, Edge e, PointF a, PointF b) {
  const double ax = a.x, ay = a.y, bx = b.x, by = b.y;
  if (e == Edge::kLeft || e == Edge::kRight) {
    const double x = e == Edge::kLeft ? r.x0 : r.x1;
    const double y = ay + (x - ax) * (by - ay) / (bx - ax);
    return {static_cast<float>(x), static_cast<float>(y)};
  }
  const double y = e == Edge::kTop ? r.y0 : r.y1;
  const double x = ax + (y - ay) * (bx - ax) / (by - ay);
  return {static_cast<float>(x), static_cast<float>(y)};
}

std::vector<PointF> clip_ring(const RectF& r, std::vector<PointF> ring) {
  for (Edge e : {Edge::kLeft, Edge::kRight, Edge::kTop, Edge::kBottom}) {
    if (ring.empty()) break;
    std::vector<PointF> out;
    out.reserve(ring.size() + 4);
    // Starting from the last point treats the ring as closed, whether or not its first point is
    // repeated at the end.
    PointF prev = ring.back();
    bool prev_in = inside_edge(r, e, prev);
    for (const PointF& p : ring) {
      const bool in = inside_edge(r, e, p);
      // The crossing goes in before p, so an entering edge yields crossing then p, and a leaving
      // edge yields the crossing alone. This keeps the outline in ring order.
      if (in != prev_in) out.push_back(edge_crossing(r, e, prev, p));
      if (in) out.push_back(p);
      prev = p;
      prev_in = in;
    }
    ring = std::move(out);
  }
  return ring;
}

// Even-odd rule; a point on an edge counts as inside.
bool ring_contains(const std::vector<PointF>& ring, double x, double y) {
  bool inside = false;
  const size_t n = ring.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const double xi = ring[i].x, yi = ring[i].y, xj = ring[j].x, yj = ring[j].y;
    // On the edge: collinear and within its box.
    const double cross = (xj - xi) * (y - yi) - (yj - yi) * (x - xi);
    if (std::fabs(cross) <= 1e-9 * (std::fabs(xj - xi) + std::fabs(yj - yi) + 1) && x >= std::min(xi, xj) &&
        x <= std::max(xi, xj) && y >= std::min(yi, yj) && y <= std::max(yi, yj)) {
      return true;
    }
    // One end counts as above and the other as not, so a ray through a vertex is not counted twice
    // and yj - yi cannot be 0.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

// Checking vertices alone is not enough: an edge from (-50,50) to (150,50) crosses a 100 x 100
// view with both ends outside.
bool ring_meets_view(const RectF& r, const std::vector<PointF>& ring) {
  for (const PointF& p : ring) {
    if (r.Contains(p)) return true;
  }
  for (size_t i = 0; i < ring.size(); ++i) {
    PointF a = ring[i], b = ring[(i + 1) % ring.size()];
    if (clip_segment(r, a, b) != 4) return true;
  }
  return false;
}

// Twice the area the closed ring encloses (shoelace), as a magnitude.
double ring_area2(const std::vector<LabelXY>& ring) {
  double sum = 0;
  // The modulo closes the ring; for an already closed one the extra term is 0. A 10 x 10 square
  // gives 200. Taking the magnitude makes the winding direction irrelevant.
  for (size_t i = 0; i < ring.size(); ++i) {
    const LabelXY a = ring[i], b = ring[(i + 1) % ring.size()];
    sum += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  return std::fabs(sum);
}

Ref<LabelGeometry> polygon_geometry(const RectF& r, const std::vector<std::vector<PointF>>& rings) {
  std::vector<std::pair<double, std::vector<LabelXY>>> kept;  // (twice the area, ring)
  std::vector<LabelXY> last_kept;
  for (const auto& ring : rings) {
    if (ring.empty()) continue;
    std::vector<LabelXY> clipped;
    if (ring_meets_view(r, ring)) {
      for (const PointF& p : clip_ring(r, ring)) append_unique(clipped, {to_unit(p.x), to_unit(p.y)});
    } else if (ring_contains(ring, r.x1, r.y1)) {
      const int32_t x0 = to_unit(r.x0), y0 = to_unit(r.y0), x1 = to_unit(r.x1), y1 = to_unit(r.y1);
      clipped = {{x1, y1}, {x1, y0}, {x0, y0}, {x0, y1}, {x1, y1}};
    }
    if (clipped.empty()) continue;
    if (!(clipped.back() == clipped.front())) clipped.push_back(clipped.front());
    const double area = ring_area2(clipped);
    // Copied rather than moved, because the same ring is moved into last_kept on the next line.
    if (area > 0) kept.emplace_back(area, clipped);
    last_kept = std::move(clipped);
  }
  // The rings with an area, largest first (a stable order among equal ones); else the last
  // ring seen, such as a ring flattened to a line inside the view.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::vector<LabelXY>> out;
  out.reserve(kept.size());
  for (auto& [area, ring] : kept) out.push_back(std::move(ring));
  if (out.empty()) {
    if (last_kept.empty()) return {};
    out.push_back(std::move(last_kept));
  }
  return Ref<LabelGeometry>(new LabelPolygon(std::move(out)));
}

}  // namespace

Ref<LabelGeometry> label_geometry_from_shape(DrawContext& ctx, const sunvex::shp_t& shape) {
  const DisplayTransform* t = ctx.transformation;
  // An empty Ref is the answer for everything that cannot be labelled: no transform, no points, an
  // unsupported type, or nothing visible.
  if (t == nullptr) return {};
  const int32_t type = shape.general_type();
  const int32_t n = shape.num_points();
  if (n <= 0 || type < sunvex::kShapePolyline || type > sunvex::kShapeMultipoint) return {};
  const RectF& r = t->device_rect;
  if (type == sunvex::kShapePoint || type == sunvex::kShapeMultipoint) {
    // Only the first point is used, so a multipoint whose first point is outside the view gets no
    // figure even if others are inside.
    const std::vector<PointF> p = part_to_device(*t, shape, 0, 1, type);
    if (p.empty() || !all_finite(p) || !r.Contains(p[0])) return {};
    return Ref<LabelGeometry>(new LabelPoint(to_unit(p[0].x), to_unit(p[0].y)));
  }
  // Part starts from the bytes are kept inside the point array.
  const int32_t parts = std::max(shape.num_parts(), 1);
  // A part ends where the next begins, and the last ends at n. With n = 10 and starts 0 and 6 the
  // parts are (0, 6) and (6, 4). Starts that run backwards, such as 6 then 2, give size 0 instead
  // of a negative one.
  auto part_range = [&](int32_t i, int32_t* start, int32_t* size) {
    if (shape.num_parts() <= 0) {
      *start = 0;
      *size = n;
      return;
    }
    *start = std::clamp(shape.part_start(i), 0, n);
    const int32_t next = i + 1 < parts ? std::clamp(shape.part_start(i + 1), 0, n) : n;
    *size = std::max(next - *start, 0);
  };
  if (type == sunvex::kShapePolyline) {
    // The main part is the one with the most points, not the longest on screen; the first wins a
    // tie. Starting at -1 means even an empty first part is accepted, and the size test after the
    // loop then rejects it.
    int32_t main_start = 0, main_size = -1;
    for (int32_t i = 0; i < parts; ++i) {
      int32_t start = 0, size = 0;
      part_range(i, &start, &size);
      if (size > main_size) {
        main_start = start;
        main_size = size;
      }
    }
    if (main_size < 2) return {};
    const std::vector<PointF> points = part_to_device(*t, shape, main_start, main_size, type);
    if (!all_finite(points)) return {};
    return line_geometry(r, points);
  }
  std::vector<std::vector<PointF>> rings;
  // The part count comes from the shape's data and may be far larger than the point count, so the
  // reservation is capped at n.
  rings.reserve(static_cast<size_t>(std::min(parts, n)));
  for (int32_t i = 0; i < parts; ++i) {
    int32_t start = 0, size = 0;
    part_range(i, &start, &size);
    if (size <= 0) continue;
    rings.push_back(part_to_device(*t, shape, start, size, type));
    // One non-finite point in any ring discards the whole polygon, not just that ring.
    if (!all_finite(rings.back())) return {};
  }
  return polygon_geometry(r, rings);
}

// Collision grid

int32_t grid_sine(int32_t angle) {
  // The remainder is taken before adding, so large angles do not overflow, and negative ones land
  // in 0..359: -90 becomes 270.
  const int32_t a = ((angle % 360) + 360) % 360;
  return sine_table()[a];
}

int32_t grid_cosine(int32_t angle) {
  // 450 is 360 + 90, which uses cos(a) = sin(a + 90): angle 0 reads entry 90, and -90 reads entry
  // 0.
  const int32_t a = ((angle % 360) + 450) % 360;
  return sine_table()[a];
}

void LabelCollisionGrid::Resize(int32_t width, int32_t height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  // The extra column holds the coordinate equal to the width: at width 100, x = 100 falls in
  // column 20, the last of 21.
  columns_ = width_ / kCell + 1;
  rows_ = height_ / kCell + 1;
  // Refills the whole grid, so earlier marks are lost even when the size is unchanged.
  cells_.assign(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), 0);
}

void LabelCollisionGrid::Clear() {
  columns_ = rows_ = width_ = height_ = 0;
  cells_.clear();
  // clear() alone keeps the capacity; this asks for the memory to be given back.
  cells_.shrink_to_fit();
}

uint8_t LabelCollisionGrid::Cell(int32_t column, int32_t row) const {
  if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return 1;
  return cells_[static_cast<size_t>(row) * static_cast<size_t>(columns_) + static_cast<size_t>(column)];
}

namespace {

// Every corner of the box lies inside (0, 0)-(width, height). The grid's truncating
// divisions would let a box start up to 4 units left of or above the view, or end up to 4
// units below it; this keeps such a label from being cut at the view's edge.
bool box_inside(const GlyphBox& b, int32_t width, int32_t height) {
  const double c = grid_cosine(b.angle) / 10000.0, s = grid_sine(b.angle) / 10000.0;
  // Corners in the order origin, baseline end, top of the origin side, opposite corner. A box at
  // (10,20), 30 wide and 10 high at angle 0, has corners (10,20), (40,20), (10,10) and (40,10).
  const double xs[4] = {0, b.width * c, b.height * s, b.width * c + b.height * s};
  const double ys[4] = {0, b.width * s, -b.height * c, b.width * s - b.height * c};
  for (int i = 0; i < 4; ++i) {
    const double x = b.x + xs[i], y = b.y + ys[i];
    if (x < -0.5 || y < -0.5 || x > width + 0.5 || y > height + 0.5) return false;
  }
  return true;
}

}  // namespace

// An empty list is free. Boxes are compared with the grid only, not with each other, so a label's
// own glyphs may overlap.
bool LabelCollisionGrid::IsFree(const std::vector<GlyphBox>& boxes) const {
  for (const GlyphBox& box : boxes) {
    if (!box_inside(box, width_, height_)) return false;
    bool free = true;
    // Samples run past the box and so leave a margin. A 12 x 10 box at (20,30), angle 0, reads
    // columns 4 to 8 and rows 6 up to 3.
    ForEachSample(box, [&](int64_t column, int64_t row) {
      // The bounds must be tested before the index is formed, as a negative column would otherwise
      // read a neighbouring row or memory outside the array.
      if (column < 0 || row < 0 || column >= columns_ || row >= rows_ ||
          cells_[static_cast<size_t>(row * columns_ + column)] != 0) {
        free = false;
      }
      return free;
    });
    if (!free) return false;
  }
  return true;
}

// Does not check for cells that are already covered; marking them again changes nothing. Call it
// after IsFree has accepted the same boxes, which also ensures that no sample falls outside the
// grid and cuts a box short.
void LabelCollisionGrid::Mark(const std::vector<GlyphBox>& boxes) {
  for (const GlyphBox& box : boxes) {
    ForEachSample(box, [&](int64_t column, int64_t row) {
      if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return false;
      cells_[static_cast<size_t>(row * columns_ + column)] = 1;
      return true;
    });
  }
}
