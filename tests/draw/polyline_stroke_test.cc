// test-label: draw
// The direct polyline stroke against AGG's stroke generator: the same vertices, bit for bit,
// and the same commands, for every cap and join, widths thin and wide, and polylines with
// the awkward vertices (coincident, collinear, reversing, nearly coincident).
#include "draw/polyline_stroke.h"

#include <gtest/gtest.h>

#include <agg_conv_stroke.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "draw/agg_canvas.h"

namespace {

struct Command {
  double x, y;
  unsigned cmd;
  bool operator==(const Command& o) const {
    return std::memcmp(&x, &o.x, sizeof x) == 0 && std::memcmp(&y, &o.y, sizeof y) == 0 && cmd == o.cmd;
  }
};

struct Recorder {
  std::vector<Command> out;
  void add_vertex(double x, double y, unsigned cmd) {
    // End-of-polygon commands carry no point: AGG's generators leave it unset.
    if (agg::is_end_poly(cmd)) x = y = 0;
    out.push_back({x, y, cmd});
  }
};

std::vector<Command> through_agg(agg::conv_stroke<ShapePathSource>& stroke) {
  Recorder r;
  double x, y;
  unsigned cmd;
  stroke.rewind(0);
  while (!agg::is_stop(cmd = stroke.vertex(&x, &y))) r.add_vertex(x, y, cmd);
  return r.out;
}

TEST(PolylineStroke, SameOutlineAsAggStrokeGenerator) {
  uint32_t seed = 2024;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFF;
  };
  // Hand-made polylines with the vertices that take the generator's special paths, then
  // random ones with repeated and snapped points.
  std::vector<std::vector<PointF>> lines = {
      {{10, 10}, {20, 10}},                                   // one segment
      {{10, 10}, {10, 10}},                                   // a point
      {{10, 10}},                                             // one vertex: nothing
      {{10, 10}, {20, 10}, {30, 10}},                         // collinear
      {{10, 10}, {20, 10}, {10, 10}},                         // reversing
      {{10, 10}, {20, 10}, {20, 10}, {20, 20}},               // a repeated vertex
      {{10, 10}, {20, 10}, {20.0000001f, 10}, {20, 20}},      // nearly repeated
      {{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}},     // a closed ring drawn open
      {{0, 0}, {100, 1}, {0, 2}},                             // a sharp turn (miter limit)
      {{5, 5}, {5, 5}, {5, 5}, {6, 5}},                       // repeats at the start
      {{5, 5}, {6, 5}, {6, 5}, {6, 5}},                       // repeats at the end
  };
  for (int k = 0; k < 200; ++k) {
    std::vector<PointF> line;
    const unsigned n = 2 + next() % 40;
    for (unsigned i = 0; i < n; ++i) {
      const bool repeat = !line.empty() && next() % 7 == 0;
      const float scale = k % 3 == 0 ? 0.01f : (k % 3 == 1 ? 1.0f : 37.0f);
      const PointF fresh{static_cast<float>(next() % 200) * scale, static_cast<float>(next() % 200) * scale};
      line.push_back(repeat ? line.back() : fresh);
    }
    lines.push_back(line);
  }
  const float widths[] = {1.0f, 0.5f, 1.0f / (96 * 0.03937f), 3.0f, 12.5f};
  const agg::line_cap_e caps[] = {agg::butt_cap, agg::round_cap, agg::square_cap};
  const agg::line_join_e joins[] = {agg::miter_join, agg::round_join, agg::bevel_join};
  ShapePathSource source;
  source.SetOrigin({3, -2});
  agg::conv_stroke<ShapePathSource> stroke(source);
  PolylineStroke<Recorder> direct;
  for (const std::vector<PointF>& line : lines)
    for (float width : widths)
      for (agg::line_cap_e cap : caps)
        for (agg::line_join_e join : joins) {
          const int32_t count = static_cast<int32_t>(line.size());
          source.Set(line.data(), &count, 1, false);
          stroke.width(width);
          stroke.line_cap(cap);
          stroke.line_join(join);
          const std::vector<Command> want = through_agg(stroke);
          Recorder got;
          direct.Configure(stroke);
          direct.Stroke(source, got);
          ASSERT_EQ(got.out.size(), want.size()) << line.size() << " points, width " << width << " cap " << cap
                                                 << " join " << join;
          for (size_t i = 0; i < want.size(); ++i)
            ASSERT_TRUE(got.out[i] == want[i]) << "vertex " << i << " of " << want.size() << ": " << got.out[i].x << ","
                                               << got.out[i].y << " cmd " << got.out[i].cmd << " want " << want[i].x
                                               << "," << want[i].y << " cmd " << want[i].cmd;
        }
}

}  // namespace
