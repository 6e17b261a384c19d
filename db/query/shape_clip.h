// Clipping of shapes to a rectangle for queries ("clip_shape"): lines are cut into the
// pieces inside the rectangle, multipoints lose the points outside, and area rings are cut
// along a slightly enlarged rectangle and led around its corners, so that filling the
// result still gives the right picture inside the rectangle. Area rings are thinned: a
// vertex closer than the precision to the last kept one is dropped.
//
// Region codes: line_outcode (inside and edges count as inside) 1 x < xmin, 2 x > xmax,
// 8 y < ymin, 4 y > ymax; ring_outcode (half-open) 1 x < xmin, else 2 x >= xmax; 4 y < ymin,
// else 8 y >= ymax.
//
// Area clipping lines, with dx, dy = 0.0001 of the rectangle's width and height: west
// x = xmin - dx, east x = xmax, south y = ymin - dy, north y = ymax. Corner points lie
// outside them, at xmin - 2dx or xmax + 2dx and ymin - 2dy or ymax + 2dy.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/shape.h"
#include "db/tree/value_handle.h"
#include "db/query/vm.h"

namespace qzd {

struct clip_rect_t {
  double xmin, ymin, xmax, ymax;
};

struct clip_point_t {
  double x, y;
  bool operator==(const clip_point_t& o) const { return x == o.x && y == o.y; }
};

int line_outcode(const clip_rect_t& r, clip_point_t p);
int ring_outcode(const clip_rect_t& r, double x, double y);

// Clips segment a-b to the rectangle in place: 4 when it lies wholly outside, else bit 1
// when a was moved and bit 2 when b was moved.
int clip_segment(const clip_rect_t& r, clip_point_t& a, clip_point_t& b);

// Points and part starts of a clipped shape under construction.
struct clipped_shape_t {
  std::vector<clip_point_t> points;
  std::vector<int32_t> part_starts;
};

// Clips one part of a line and appends its inside pieces as parts.
void clip_line_part(const clip_rect_t& r, const clip_point_t* points, size_t count, clipped_shape_t& out);

class ring_clipper_t {
 public:
  explicit ring_clipper_t(double precision) : precision_(precision) {}
  void set_rect(const clip_rect_t& r);
  void begin_ring();
  void add_vertex(clip_point_t p);
  // Clips a whole ring of `count` x, y pairs at `xy` and appends it as `finish_ring` does.
  // A ring whose extent lies in one region of the clipping lines is answered from its
  // extent: wholly inside, its thinned vertices are kept as they are; wholly outside, it
  // becomes its corner or nothing. Only the other rings are walked vertex by vertex.
  void clip_ring(const uint8_t* xy, int32_t count, clipped_shape_t& out);
  // Appends the ring as a part (padded to 3 points when it holds 1 or 2). A ring of corner
  // points only that runs along the sides of the corners' square and winds around it zero
  // times is left out: it lies wholly outside the rectangle and covers nothing (a ring
  // wholly in a corner region, or one that passes around part of the rectangle outside it).
  void finish_ring(clipped_shape_t& out) const;
  const std::vector<clip_point_t>& ring() const { return ring_; }

 private:
  // By coordinates: a point handed over in two registers and read back as one 16-byte
  // value stalls the processor (the load cannot take the two stores' values).
  void add_point(double x, double y);
  void add_point(clip_point_t p) { add_point(p.x, p.y); }
  void add_corner(int code);
  // The corner's place counterclockwise from the south-west (0 to 3), or -1 for a point
  // that is not a corner point.
  int corner_index(const clip_point_t& p) const;
  bool covers_nothing() const;
  void add_corners(int a, int b);
  // True when `p` is `q` or within the precision of it (such a vertex is dropped).
  bool too_close(clip_point_t p, clip_point_t q) const {
    return p == q || (std::fabs(p.x - q.x) + std::fabs(p.y - q.y)) * 0.5 < precision_;
  }
  // A vertex in the outside region `code` of the vertex before: the walk would only lead the
  // ring to that region's corner again (an edge region adds nothing).
  void step_within_region(clip_point_t p, int code);
  double corner_x(int code) const { return (code & 1) ? wide_.xmin - dx_ : wide_.xmax + dx_; }
  double corner_y(int code) const { return (code & 4) ? wide_.ymin - dy_ : wide_.ymax + dy_; }
  bool on_clipping_line_x(double x) const { return x == wide_.xmin || x == wide_.xmax - dx_; }
  bool on_clipping_line_y(double y) const { return y == wide_.ymin || y == wide_.ymax - dy_; }

  std::vector<clip_point_t> ring_;
  clip_rect_t wide_{}, orig_{};
  double dx_ = 0, dy_ = 0;
  double precision_;
  clip_point_t prev_{};
  int prev_code_ = 0;
};

// The shape clipped by its stored type: lines (3, 10, 13, 23), areas (5, 15, 19, 25) and
// multipoints (8, 18, 20, 28); every other shape comes back unchanged. Only x and y are
// carried; a result without points is the null shape.
sunvex::shp_t clip_shape(const sunvex::shp_t& shape, const clip_rect_t& r, double precision);

// Whether the shape meets the rectangle (edges included): points by containment, lines by
// their segments, areas by their segments or by containing the rectangle's centre.
bool shape_overlaps_rect(const sunvex::shp_t& shape, const clip_rect_t& r);

// The shape's quantised coordinates as a compact bit stream ("pack_shape"): vluint7 shape
// type, kept point count, part count, with several parts each part's first kept index; then
// the X values and the Y values as packed integer arrays (one value: vluint7; more: vluint7
// minimum, vluint7 bit width w, each value less the minimum in w bits). Coordinates are
// divided by the precision (1 when 0) and truncated; a point equal to the last kept one is
// dropped unless it starts a part.
std::vector<uint8_t> pack_shape(const sunvex::shp_t& shape, double precision);

// The stored shape of a row clipped as above. A compressed area is clipped while it is
// decoded, 16 points at a time and part by part, without building the input shape; a
// stored value that cannot be opened for that gives the null shape, and one that cannot be
// loaded is clipped as the null shape.
sunvex::shp_t clip_stored_shape(const shape_handle_t& stored, const clip_rect_t& r, double precision);

// A shape value of the virtual machine (type class 4): the stored shape of the current row
// (owned by the row's stream) or a shape of its own.
struct shape_value_t : vm_object_t {
  const shape_handle_t* stored = nullptr;
  sunvex::shp_t shape;
};

}  // namespace qzd
