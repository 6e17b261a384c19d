// The outline of an open polyline under a solid pen, made as AGG's stroke generator
// (`agg::conv_stroke`) makes it, vertex for vertex and command for command, but handed
// straight to a sink (`add_vertex(x, y, cmd)`, a rasterizer) instead of being stored per
// join and pulled back through two layers of generator state: the caps and joins come from
// the same `agg::math_stroke` arithmetic over the same vertex sequence, in the same order.
#pragma once

#include <agg_basics.h>
#include <agg_math_stroke.h>
#include <agg_vertex_sequence.h>

template <class Sink>
class PolylineStroke {
 public:
  // Takes the stroke settings (width, caps, joins, limits) of an `agg::conv_stroke`.
  template <class Stroke>
  void Configure(const Stroke& stroke) {
    math_.width(stroke.width());
    math_.line_cap(stroke.line_cap());
    math_.line_join(stroke.line_join());
    math_.inner_join(stroke.inner_join());
    math_.miter_limit(stroke.miter_limit());
    math_.inner_miter_limit(stroke.inner_miter_limit());
    math_.approximation_scale(stroke.approximation_scale());
  }

  // Strokes the vertices of `source` (one open path: a move-to, then line-tos; a second
  // sub-path is not read) into `sink`.
  template <class Source>
  void Stroke(Source& source, Sink& sink) {
    // The vertices as the generator keeps them: the first one replaces any pending one,
    // coincident neighbours collapse, and each keeps the distance to the next.
    src_.remove_all();
    double x, y;
    unsigned cmd;
    source.rewind(0);
    bool started = false;
    while (!agg::is_stop(cmd = source.vertex(&x, &y))) {
      if (!agg::is_vertex(cmd)) continue;  // an open path has no end-of-polygon marks
      if (!started || agg::is_move_to(cmd)) {
        if (started) break;  // a second sub-path: not a single polyline
        src_.modify_last(agg::vertex_dist(x, y));
        started = true;
      } else {
        src_.add(agg::vertex_dist(x, y));
      }
    }
    src_.close(false);
    const unsigned n = src_.size();
    if (n < 2) return;
    Emitter out{&sink, agg::path_cmd_move_to};
    math_.calc_cap(out, src_[0], src_[1], src_[0].dist);
    // Out along one side: the first cap, the joins, the last cap; back along the other side.
    for (unsigned i = 1; i + 1 < n; ++i)
      math_.calc_join(out, src_[i - 1], src_[i], src_[i + 1], src_[i - 1].dist, src_[i].dist);
    math_.calc_cap(out, src_[n - 1], src_[n - 2], src_[n - 2].dist);
    for (unsigned i = n - 2; i >= 1; --i)
      math_.calc_join(out, src_[i + 1], src_[i], src_[i - 1], src_[i].dist, src_[i - 1].dist);
    sink.add_vertex(0, 0,
                    unsigned(agg::path_cmd_end_poly) | unsigned(agg::path_flags_close) | unsigned(agg::path_flags_cw));
  }

 private:
  // What `agg::math_stroke` writes a cap or join into: each point goes on to the sink (the
  // first of the outline as its move-to), none is kept.
  struct Emitter {
    using value_type = agg::point_d;
    Sink* sink;
    unsigned cmd;
    void remove_all() {}
    void add(const agg::point_d& p) {
      sink->add_vertex(p.x, p.y, cmd);
      cmd = agg::path_cmd_line_to;
    }
  };

  agg::math_stroke<Emitter> math_;
  agg::vertex_sequence<agg::vertex_dist, 6> src_;  // kept for its capacity
};
