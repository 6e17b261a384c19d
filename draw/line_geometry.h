// Small float geometry on device points shared by the symbols and the raster canvases:
// tolerant comparisons, segment and circle intersections, the parallel (offset) polyline,
// the layout that places the characters of a text one by one along a polyline, and two
// integer square roots.
//
// Tolerances: 0.0001 for the comparisons, 0.001 for the parallel test of segment
// intersection, the double epsilon for the parallel test of the offset polyline. Degenerate
// input (equal points, zero-length segments, parallel lines) gives empty results.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/point_rect.h"

// b > a, or |a - b| < 0.0001.
bool le_tol(float a, float b);
// c lies between a and b (either order), ends included, with `le_tol` on both sides.
bool between_tol(float a, float b, float c);
// P lies in the box spanned by A and B (tolerant).
bool in_segment_box(PointF a, PointF p, PointF b);

// The crossing X of segments AB and CD through their slope-intercept forms; false for
// parallel lines (slopes closer than 0.001), vertical segments, or a crossing outside either
// segment.
bool segment_intersection(PointF a, PointF b, PointF c, PointF d, PointF* x);

// The points of segment AB at distance r from O: 0, 1 or 2. With one point it is in p1.
int circle_segment_intersection(PointF o, PointF a, PointF b, float r, PointF* p1, PointF* p2);

// Replaces the points by the polyline moved d pixels to the left of its direction as seen on
// the screen (y down), part by part, with mitred corners whose spikes are limited. The new
// points go into the calling thread's scratch buffer 1000, which `points` then names; each
// part's new point count replaces its count. Parts of fewer than two distinct points give
// no points; parts < 1 gives nothing.
void offset_polyline(float d, PointF*& points, int32_t* counts, int32_t parts);

// One placed character run of `AlongLineLayout`: its anchor, its angle in degrees and the
// units it covers.
struct AlongLinePiece {
  float x;
  float y;
  double angle;
  int32_t first;
  int32_t count;
};

// Places the characters of a text one by one along a polyline (a surrogate pair is one
// character, one piece of two units). Each character's chord (start and end
// on the line at the unit's width apart) gives its angle; when the upright edges of two
// neighbouring units would cross (a sharp bend), the chord grows by a tenth of the width
// until they no longer do. Units that do not fit before the line ends are not placed.
class AlongLineLayout {
 public:
  // Width and height of one unit as drawn.
  using Measure = std::function<void(const char16_t* unit, int32_t count, float* width, float* height)>;

  AlongLineLayout(const char16_t* text, int32_t count, const Measure& measure, const PointF* points,
                  int32_t point_count);

  // The next piece; false after the last.
  bool Next(AlongLinePiece* piece);
  const std::vector<AlongLinePiece>& pieces() const { return pieces_; }

 private:
  bool Advance(float length, int32_t* moved);
  bool Place(int32_t unit, int32_t units, float width, float height);

  const PointF* points_;
  int32_t point_count_;
  int32_t segment_ = 0;
  PointF position_{0, 0};
  std::vector<PointF> chord_;
  PointF prev_foot_{0, 0};
  PointF prev_top_{0, 0};
  bool placed_ = false;
  std::vector<AlongLinePiece> pieces_;
  size_t cursor_ = 0;
};

// Reads the pieces of a layout in order; false after the last.
bool along_line_next(AlongLineLayout& layout, float* x, float* y, double* angle, int32_t* first, int32_t* count);

// floor(sqrt(a)) by the bit-pair method from bit 28: exact for 0 <= a < 2^30; 0 for a < 0.
int32_t isqrt32(int32_t a);
// floor(sqrt(a)) for any 64-bit value.
uint64_t isqrt64(uint64_t a);
