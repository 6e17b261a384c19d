// test-label: query
// Clipping shapes to the drawn rectangle: lines, areas led around the corners, multipoints,
// and the clip_shape built-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "db/query/builtin_registry.h"
#include "db/query/shape_clip.h"

namespace qzd {
namespace {

using sunvex::shp_t;
using ring_t = std::vector<std::pair<double, double>>;

shp_t make_shape(int32_t type, const std::vector<ring_t>& parts) {
  std::vector<double> xy;
  std::vector<int32_t> starts;
  for (const ring_t& r : parts) {
    starts.push_back(static_cast<int32_t>(xy.size() / 2));
    for (auto [x, y] : r) {
      xy.push_back(x);
      xy.push_back(y);
    }
  }
  const bool multipoint = type == 8;
  shp_t s;
  EXPECT_TRUE(s.create(type, static_cast<int32_t>(xy.size() / 2), multipoint ? 0 : static_cast<int32_t>(starts.size()), 0, 0));
  s.set_points(xy.data());
  if (!multipoint) std::memcpy(s.writable_data() + (s.parts() - s.data()), starts.data(), 4 * starts.size());
  s.refresh();
  return s;
}

std::vector<ring_t> parts_of(const shp_t& s) {
  std::vector<ring_t> out;
  if (s.type() == 8) {
    out.emplace_back();
    for (int32_t i = 0; i < s.num_points(); ++i) out.back().push_back({s.point(i).x, s.point(i).y});
    return out;
  }
  for (int32_t p = 0; p < s.num_parts(); ++p) {
    out.emplace_back();
    for (int32_t i = 0; i < s.part_size(p); ++i) {
      const auto q = s.point(s.part_start(p) + i);
      out.back().push_back({q.x, q.y});
    }
  }
  return out;
}

const clip_rect_t kRect{0, 0, 10, 10};

TEST(ClipSegment, CodesAndMoves) {
  EXPECT_EQ(line_outcode(kRect, {-1, 5}), 1);
  EXPECT_EQ(line_outcode(kRect, {11, 11}), 2 | 4);
  EXPECT_EQ(line_outcode(kRect, {5, -1}), 8);
  EXPECT_EQ(line_outcode(kRect, {10, 0}), 0);
  EXPECT_EQ(ring_outcode(kRect, 10, 0), 2);
  EXPECT_EQ(ring_outcode(kRect, -1, 10), 1 | 8);
  EXPECT_EQ(ring_outcode(kRect, 5, -1), 4);

  clip_point_t a{-5, 5}, b{5, 5};
  EXPECT_EQ(clip_segment(kRect, a, b), 1);
  EXPECT_EQ(a, (clip_point_t{0, 5}));
  a = {2, 2}, b = {20, 20};
  EXPECT_EQ(clip_segment(kRect, a, b), 2);
  EXPECT_EQ(b, (clip_point_t{10, 10}));
  a = {-5, -5}, b = {-1, 20};
  EXPECT_EQ(clip_segment(kRect, a, b), 4);
  a = {-5, 5}, b = {15, 5};
  EXPECT_EQ(clip_segment(kRect, a, b), 3);
  EXPECT_EQ(a, (clip_point_t{0, 5}));
  EXPECT_EQ(b, (clip_point_t{10, 5}));
  // An inside end on the edge keeps its place; the outside end comes onto the edge.
  a = {10, 5}, b = {15, 5};
  EXPECT_EQ(clip_segment(kRect, a, b), 2);
  EXPECT_EQ(a, (clip_point_t{10, 5}));
  EXPECT_EQ(b, (clip_point_t{10, 5}));
}

TEST(ClipShape, Lines) {
  // Leaves and re-enters: two parts.
  const shp_t line = make_shape(3, {{{2, 5}, {15, 5}, {15, 8}, {5, 8}}});
  EXPECT_EQ(parts_of(clip_shape(line, kRect, 0)),
            (std::vector<ring_t>{{{2, 5}, {10, 5}}, {{10, 8}, {5, 8}}}));
  // Wholly inside: unchanged; wholly outside: the null shape.
  const shp_t inside = make_shape(3, {{{1, 1}, {2, 2}, {3, 1}}});
  EXPECT_EQ(parts_of(clip_shape(inside, kRect, 0)), (std::vector<ring_t>{{{1, 1}, {2, 2}, {3, 1}}}));
  EXPECT_EQ(clip_shape(make_shape(3, {{{20, 20}, {30, 30}}}), kRect, 0).type(), 0);
  // Ends on the edge: the piece runs to the edge point, not to the outside point.
  EXPECT_EQ(parts_of(clip_shape(make_shape(3, {{{5, 5}, {10, 5}, {15, 5}}}), kRect, 0)),
            (std::vector<ring_t>{{{5, 5}, {10, 5}, {10, 5}}}));
}

TEST(ClipShape, MultipointsAndOtherShapes) {
  const shp_t mp = make_shape(8, {{{1, 1}, {20, 1}, {10, 10}}});
  EXPECT_EQ(parts_of(clip_shape(mp, kRect, 0)), (std::vector<ring_t>{{{1, 1}, {10, 10}}}));
  EXPECT_EQ(clip_shape(make_shape(8, {{{20, 1}, {-1, 1}}}), kRect, 0).type(), 0);
  shp_t point;
  ASSERT_TRUE(point.create(1, 1, 0, 0, 0));
  const double xy[2] = {50, 50};
  point.set_points(xy);
  point.refresh();
  EXPECT_TRUE(clip_shape(point, kRect, 0) == point);
}

TEST(ClipShape, Areas) {
  const double dx = 10 * 0.0001;  // 0.0001 of the rectangle's size, as the clipper computes it
  // Inside: the same vertices.
  const ring_t inner{{1, 1}, {1, 9}, {9, 9}, {9, 1}, {1, 1}};
  EXPECT_EQ(parts_of(clip_shape(make_shape(5, {inner}), kRect, 0)), (std::vector<ring_t>{inner}));
  // Thinning: a vertex closer than the precision to the last kept one is dropped.
  const ring_t dense{{1, 1}, {1, 1.05}, {1, 9}, {9, 9}, {9, 1}, {1, 1}};
  EXPECT_EQ(parts_of(clip_shape(make_shape(5, {dense}), kRect, 0.1)), (std::vector<ring_t>{inner}));
  // Enclosing the rectangle: a ring through the four corner points.
  const ring_t outer{{-5, -5}, {-5, 15}, {15, 15}, {15, -5}, {-5, -5}};
  const auto enclosed = parts_of(clip_shape(make_shape(5, {outer}), kRect, 0));
  ASSERT_EQ(enclosed.size(), 1u);
  const double lo = (0 - dx) - dx, hi = (10 + dx) + dx;
  EXPECT_EQ(enclosed[0], (ring_t{{lo, lo}, {lo, hi}, {hi, hi}, {hi, lo}, {lo, lo}}));
  // Touching in one point: padded to three points.
  const ring_t touch{{10, 5}, {15, 0}, {15, 10}, {10, 5}};
  const auto touched = parts_of(clip_shape(make_shape(5, {touch}), kRect, 0));
  ASSERT_EQ(touched.size(), 1u);
  EXPECT_EQ(touched[0].size(), 3u);
  // Wholly outside beside the rectangle: nothing crosses it.
  const ring_t away{{20, 20}, {20, 30}, {30, 30}, {20, 20}};
  const shp_t gone = clip_shape(make_shape(5, {away}), kRect, 0);
  for (const ring_t& r : parts_of(gone))
    for (auto [x, y] : r) EXPECT_FALSE(x > 0 && x < 10 && y > 0 && y < 10);
  // Half in: the cut runs along the east line x = 10.
  const ring_t half{{5, 2}, {5, 8}, {15, 8}, {15, 2}, {5, 2}};
  EXPECT_EQ(parts_of(clip_shape(make_shape(5, {half}), kRect, 0)),
            (std::vector<ring_t>{{{5, 2}, {5, 8}, {10, 8}, {10, 2}, {5, 2}}}));
}

// clip_shape answers rings wholly inside or wholly in one outside region from their extent;
// every answer must be the bytes the vertex-by-vertex walk gives. Rings of random vertices
// on a coarse grid (so that many repeat, lie on the clipping lines or the tile's edges, or
// stay in one region), and near-copies shrunk into each region, against several tiles and
// precisions.
TEST(ClipShape, AreasFromTheExtentMatchTheVertexWalk) {
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&seed](int n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((seed >> 33) % static_cast<uint64_t>(n));
  };
  const clip_rect_t rects[] = {{0, 0, 10, 10}, {-3, 2, 4, 9}, {2.5, 2.5, 7.5, 7.5}, {0, 0, 0, 10}};
  for (const clip_rect_t& r : rects) {
    const double dx = (r.xmax - r.xmin) * 0.0001, dy = (r.ymax - r.ymin) * 0.0001;
    // Coordinates on and beside every clipping line and edge, and well inside and outside.
    const double xs[] = {r.xmin - 2 * dx - dx, r.xmin - 2 * dx, r.xmin - dx, r.xmin, (r.xmin + r.xmax) / 2, r.xmax,
                         r.xmax + dx - dx, r.xmax + dx, r.xmax + 5};
    const double ys[] = {r.ymin - 2 * dy - dy, r.ymin - 2 * dy, r.ymin - dy, r.ymin, (r.ymin + r.ymax) / 2, r.ymax,
                         r.ymax + dy - dy, r.ymax + dy, r.ymax + 5};
    for (double precision : {0.0, 0.5, 3.0}) {
      for (int trial = 0; trial < 300; ++trial) {
        std::vector<ring_t> rings;
        const int ring_count = 1 + next(3);
        for (int k = 0; k < ring_count; ++k) {
          ring_t ring;
          // Some rings keep to a band of the grid, so that they stay in one region.
          const int band_x = next(3), band_y = next(3);
          const bool banded = next(2) == 0;
          const int n = 1 + next(7);
          for (int i = 0; i < n; ++i) {
            const int ix = banded ? std::min(8, band_x * 3 + next(3)) : next(9);
            const int iy = banded ? std::min(8, band_y * 3 + next(3)) : next(9);
            ring.push_back({xs[ix], ys[iy]});
          }
          if (next(2) == 0) ring.push_back(ring.front());
          rings.push_back(ring);
        }
        clipped_shape_t walked;
        ring_clipper_t clipper(precision);
        clipper.set_rect(r);
        for (const ring_t& ring : rings) {
          clipper.begin_ring();
          for (auto [x, y] : ring) clipper.add_vertex({x, y});
          clipper.finish_ring(walked);
        }
        const shp_t clipped = clip_shape(make_shape(5, rings), r, precision);
        ASSERT_EQ(clipped.num_points(), static_cast<int32_t>(walked.points.size())) << trial;
        if (walked.points.empty()) {
          EXPECT_EQ(clipped.type(), 0);
          continue;
        }
        ASSERT_EQ(clipped.num_parts(), static_cast<int32_t>(walked.part_starts.size())) << trial;
        for (size_t p = 0; p < walked.part_starts.size(); ++p)
          EXPECT_EQ(clipped.part_start(static_cast<int32_t>(p)), walked.part_starts[p]) << trial;
        EXPECT_EQ(std::memcmp(clipped.points(), walked.points.data(), 16 * walked.points.size()), 0) << trial;
      }
    }
  }
}

// Winding number of the rings around a point (rays to the right, half-open in y).
int winding(const std::vector<ring_t>& rings, double x, double y) {
  int w = 0;
  for (const ring_t& r : rings)
    for (size_t i = 0; i < r.size(); ++i) {
      const auto [ax, ay] = r[i];
      const auto [bx, by] = r[(i + 1) % r.size()];
      const double side = (bx - ax) * (y - ay) - (x - ax) * (by - ay);
      if (ay <= y && by > y && side > 0) ++w;
      if (by <= y && ay > y && side < 0) --w;
    }
  return w;
}

TEST(ClipShape, RingsOutsideTheRectangleThatCoverNothingAreLeftOut) {
  const double dx = 10 * 0.0001, lo = (0 - dx) - dx, hi = (10 + dx) + dx;  // the corner points
  struct case_t {
    const char* what;
    std::vector<ring_t> rings;
    std::vector<ring_t> clipped;
  };
  const ring_t inner{{1, 1}, {1, 9}, {9, 9}, {9, 1}, {1, 1}};
  const case_t cases[] = {
      {"an island in the north-east corner region", {{{20, 20}, {20, 30}, {30, 30}, {20, 20}}}, {}},
      {"beside an inside ring", {{{20, 20}, {20, 30}, {30, 30}, {20, 20}}, inner}, {inner}},
      {"from the north-west round the north to the north-east and back",
       {{{-5, 12}, {5, 20}, {15, 12}, {15, 30}, {-5, 30}, {-5, 12}}},
       {}},
      {"round three sides and back", {{{-5, 12}, {15, 12}, {15, -5}, {-5, -5}, {-6, -6}, {16, -6}, {16, 13}, {-5, 12}}}, {}},
      {"around the whole rectangle", {{{-5, -5}, {15, -5}, {15, 15}, {-5, 15}, {-5, -5}}},
       {{{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}, {lo, lo}}}},
      {"around it twice", {{{-5, -5}, {15, -5}, {15, 15}, {-5, 15}, {-5, -5}, {15, -5}, {15, 15}, {-5, 15}, {-5, -5}}},
       {{{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}, {lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}, {lo, lo}}}},
      {"into the rectangle from a corner region",
       {{{-5, 5}, {-5, -5}, {5, -5}, {5, 5}, {-5, 5}}},
       {{{lo, lo}, {5, 0 - dx}, {5, 5}, {0 - dx, 5}}}},
  };
  for (const case_t& c : cases)
    EXPECT_EQ(parts_of(clip_shape(make_shape(5, c.rings), kRect, 0)), c.clipped) << c.what;
  EXPECT_EQ(clip_shape(make_shape(5, cases[0].rings), kRect, 0).type(), 0);

  // Random rings around the rectangle: against every ring the clipper walks (its points
  // before they are output), the rings left out are corner points only, and every point
  // of the plane keeps its winding number.
  uint64_t seed = 0x2545f4914f6cdd1dull;
  auto next = [&seed](int n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((seed >> 33) % static_cast<uint64_t>(n));
  };
  const double coords[] = {-7, -3, -0.5, 2, 5, 8, 10.5, 13, 17};
  int left_out = 0, kept = 0;
  for (int trial = 0; trial < 600; ++trial) {
    ring_t ring;
    const int n = 3 + next(8);
    for (int i = 0; i < n; ++i) {
      // Mostly outside: the middle coordinates only now and then.
      const int ix = next(4) == 0 ? next(9) : std::vector<int>{0, 1, 7, 8}[static_cast<size_t>(next(4))];
      const int iy = next(4) == 0 ? next(9) : std::vector<int>{0, 1, 7, 8}[static_cast<size_t>(next(4))];
      ring.push_back({coords[ix], coords[iy]});
    }
    ring.push_back(ring.front());
    ring_clipper_t clipper(0);
    clipper.set_rect(kRect);
    for (auto [x, y] : ring) clipper.add_vertex({x, y});
    ring_t walked;
    for (const clip_point_t& p : clipper.ring()) walked.push_back({p.x, p.y});
    while (!walked.empty() && walked.size() < 3) walked.push_back(walked.front());
    const std::vector<ring_t> clipped = parts_of(clip_shape(make_shape(5, {ring}), kRect, 0));
    if (walked.empty()) {
      EXPECT_TRUE(clipped.empty());
      continue;
    }
    if (clipped.empty()) {
      ++left_out;
      for (auto [x, y] : walked) EXPECT_TRUE((x == lo || x == hi) && (y == lo || y == hi)) << trial;
    } else {
      ++kept;
      EXPECT_EQ(clipped, std::vector<ring_t>{walked}) << trial;
    }
    for (double x = -1.0; x <= 11.0; x += 0.5)
      for (double y = -1.0; y <= 11.0; y += 0.5)
        ASSERT_EQ(winding(clipped, x, y), winding({walked}, x, y)) << trial << " at " << x << "," << y;
  }
  EXPECT_GT(left_out, 30);
  EXPECT_GT(kept, 30);
}

TEST(ClipShape, Builtin) {
  const builtin_entry_t* e = builtin_lookup(u"CLIP_SHAPE");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->arity, 6);
  EXPECT_EQ(e->result_type, 8);
  auto* in = new shape_value_t();
  in->shape = make_shape(3, {{{2, 5}, {15, 5}}});
  vm_cell_t args[6];
  args[0].set_ptr(in);
  const double bounds[5] = {0, 0, 10, 10, 0};
  for (int i = 0; i < 5; ++i) args[i + 1].set_real(bounds[i]);
  vm_t vm;
  vm_cell_t r;
  e->handler(&r, vm, args);
  EXPECT_EQ(r.null, 0);
  auto* out = dynamic_cast<shape_value_t*>(r.ptr<vm_object_t>());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(parts_of(out->shape), (std::vector<ring_t>{{{2, 5}, {10, 5}}}));
  free_cell_value(r, kClassShape);
  // A null shape argument: a result that holds no shape, never a null result.
  args[0].null = 1;
  e->handler(&r, vm, args);
  EXPECT_EQ(r.null, 0);
  EXPECT_EQ(dynamic_cast<shape_value_t*>(r.ptr<vm_object_t>())->shape.type(), 0);
  free_cell_value(r, kClassShape);
  args[0].null = 0;
  free_cell_value(args[0], kClassShape);
}

}  // namespace
}  // namespace qzd

namespace qzd {
namespace {

TEST(ShapeOverlapsRect, PointsLinesAndAreas) {
  struct {
    int32_t type;
    std::vector<ring_t> parts;
    bool overlaps;
  } cases[] = {
      {8, {{{20, 20}, {10, 10}}}, true},
      {8, {{{20, 20}, {-1, 5}}}, false},
      {3, {{{10, 5}, {20, 5}}}, true},    // end point on the edge
      {3, {{{20, 5}, {10, 5}}}, true},
      {3, {{{9, 1}, {100, -1}}}, true},  // starts inside and leaves below
      {3, {{{-100, 1}, {5, -1}}}, false},
      {3, {{{-5, 5}, {15, 5}}}, true},   // crosses without an end inside
      {3, {{{-5, -5}, {-5, 15}}}, false},
      {3, {{{5, 14}, {-15, -6}}}, true},   // cuts the upper left corner, ends above and below left
      {3, {{{14, 5}, {-6, -15}}}, true},   // cuts the lower right corner
      {3, {{{5, 16}, {-15, -4}}}, false},  // passes the upper left corner outside
      {3, {{{-10, 0.5}, {0.5, -100}}}, false},  // ends below the rectangle, passes left of it
      {5, {{{-5, -5}, {-5, 15}, {15, 15}, {15, -5}, {-5, -5}}}, true},  // encloses the rectangle
      {5, {{{-5, -5}, {-5, 15}, {15, 15}, {15, -5}, {-5, -5}}, {{-1, -1}, {11, -1}, {11, 11}, {-1, 11}, {-1, -1}}},
       false},  // the rectangle inside a hole
      {5, {{{20, 20}, {20, 30}, {30, 30}, {20, 20}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(shape_overlaps_rect(make_shape(c.type, c.parts), kRect), c.overlaps);
}

std::string hex(const std::vector<uint8_t>& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02x", x);
    s += buf;
  }
  return s;
}

TEST(PackShape, Bytes) {
  // A two-point line whose points quantise to the same integers keeps one point: type 3,
  // 1 point, 1 part, X 1, Y 2.
  EXPECT_EQ(hex(pack_shape(make_shape(3, {{{1.2, 2.7}, {1.9, 2.1}}}), 0)), "03010101" "02");
  // Three points, precision 0.5: X 2 4 6 -> min 2, width 3 (range 4), 0 2 4; Y 0 0 0 -> min
  // 0, width 0. Bits after the header fill bytes from the low end.
  const auto bytes = pack_shape(make_shape(3, {{{1, 0}, {2, 0}, {3, 0}}}), 0.5);
  EXPECT_EQ(hex(bytes), "030301" "02" "03" "10" "01" "00" "00");
  // Two parts: the first kept index of each part.
  EXPECT_EQ(hex(pack_shape(make_shape(3, {{{0, 0}, {0, 0}, {1, 1}}, {{1, 1}, {2, 2}}}), 0)).substr(0, 10),
            "0304020002");
}

}  // namespace
}  // namespace qzd

namespace qzd {
namespace {

// A compressed area served through coder hooks, point by point from a table.
struct served_t {
  std::vector<double> xy;
  std::vector<int32_t> starts;
  int max_batch = 0;
};
served_t g_served;

const shape_value_hooks_t* serving_hooks() {
  static shape_value_hooks_t hooks = [] {
    shape_value_hooks_t h;
    h.grid = 1;
    h.open_reader = [](const shape_handle_t&, huff_shape_state_t& state) {
      state.next_point = 0;
      state.part_starts = reinterpret_cast<const uint8_t*>(g_served.starts.data());
      return true;
    };
    h.read_points = [](const shape_handle_t&, huff_shape_state_t& state, void* out, int32_t count) {
      g_served.max_batch = std::max(g_served.max_batch, count);
      int32_t n = 0;
      auto* xy = static_cast<double*>(out);
      while (n < count && state.next_point < state.point_count) {
        xy[2 * n] = g_served.xy[2 * static_cast<size_t>(state.next_point)];
        xy[2 * n + 1] = g_served.xy[2 * static_cast<size_t>(state.next_point) + 1];
        ++n;
        ++state.next_point;
      }
      return n;
    };
    return h;
  }();
  return &hooks;
}

TEST(ClipShape, CompressedAreasClipPartByPartAsTheyAreDecoded) {
  // A 20-point ring around the rectangle's corner (more than one batch) and a 5-point ring
  // inside: the streamed result equals the clip of the whole shape.
  ring_t big, small{{2, 2}, {2, 3}, {3, 3}, {3, 2}, {2, 2}};
  for (int i = 0; i < 19; ++i) {
    const double a = 2 * 3.14159265358979 * i / 19;
    big.push_back({10 + 6 * std::cos(a), 10 + 6 * std::sin(a)});
  }
  big.push_back(big.front());
  const shp_t whole = make_shape(5, {big, small});
  g_served = {};
  for (const ring_t& r : {big, small}) {
    g_served.starts.push_back(static_cast<int32_t>(g_served.xy.size() / 2));
    for (auto [x, y] : r) {
      g_served.xy.push_back(x);
      g_served.xy.push_back(y);
    }
  }
  shape_handle_t h;
  h.coder = serving_hooks();
  h.in_pages = 1;
  h.shape_type = 5;
  h.point_count = static_cast<int32_t>(g_served.xy.size() / 2);
  h.part_count = 2;
  ASSERT_TRUE(h.is_compressed());
  const shp_t streamed = clip_stored_shape(h, kRect, 0);
  EXPECT_EQ(parts_of(streamed), parts_of(clip_shape(whole, kRect, 0)));
  EXPECT_EQ(streamed.num_parts(), 2);
  EXPECT_EQ(g_served.max_batch, 16);
  // A value that cannot be opened gives the null shape.
  static shape_value_hooks_t closed = *serving_hooks();
  closed.open_reader = [](const shape_handle_t&, huff_shape_state_t&) { return false; };
  h.coder = &closed;
  EXPECT_EQ(clip_stored_shape(h, kRect, 0).type(), 0);
}

}  // namespace
}  // namespace qzd
