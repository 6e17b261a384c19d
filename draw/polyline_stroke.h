// The outline of an open polyline under a solid pen, made as AGG's stroke generator
// (`agg::conv_stroke`) makes it, vertex for vertex and command for command, but handed
// straight to a sink (`add_vertex(x, y, cmd)`, a rasterizer) instead of being stored per
// join and pulled back through two layers of generator state: the caps and joins come from
// the same `agg::math_stroke` arithmetic over the same vertex sequence, in the same order.
#pragma once

#include <agg_basics.h>
#include <agg_math_stroke.h>
#include <agg_vertex_sequence.h>

#include <cmath>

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
    // The half width as `agg::math_stroke::width` keeps it, and what its miter joins read.
    half_ = stroke.width() * 0.5;
    half_abs_ = half_ < 0 ? -half_ : half_;
    sign_ = half_ < 0 ? -1 : 1;
    miter_limit_ = stroke.miter_limit();
    inner_miter_limit_ = stroke.inner_miter_limit();
    miter_joins_ = stroke.line_join() == agg::miter_join && stroke.inner_join() == agg::inner_miter;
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
    if (miter_joins_) {
      // A segment's offset is the second of one join and the first of the next: each is
      // worked out once per side.
      Offset o1 = offset(src_[0], src_[1], src_[0].dist);
      for (unsigned i = 1; i + 1 < n; ++i) {
        const Offset o2 = offset(src_[i], src_[i + 1], src_[i].dist);
        miter_join(out, src_[i - 1], src_[i], src_[i + 1], src_[i - 1].dist, src_[i].dist, o1, o2);
        o1 = o2;
      }
    } else {
      for (unsigned i = 1; i + 1 < n; ++i)
        math_.calc_join(out, src_[i - 1], src_[i], src_[i + 1], src_[i - 1].dist, src_[i].dist);
    }
    math_.calc_cap(out, src_[n - 1], src_[n - 2], src_[n - 2].dist);
    if (miter_joins_) {
      Offset o1 = offset(src_[n - 1], src_[n - 2], src_[n - 2].dist);
      for (unsigned i = n - 2; i >= 1; --i) {
        const Offset o2 = offset(src_[i], src_[i - 1], src_[i - 1].dist);
        miter_join(out, src_[i + 1], src_[i], src_[i - 1], src_[i].dist, src_[i - 1].dist, o1, o2);
        o1 = o2;
      }
    } else {
      for (unsigned i = n - 2; i >= 1; --i)
        math_.calc_join(out, src_[i + 1], src_[i], src_[i - 1], src_[i].dist, src_[i - 1].dist);
    }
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

  // The offset of the side of segment a -> b, as `agg::math_stroke::calc_join` takes it.
  struct Offset {
    double dx, dy;
  };
  Offset offset(const agg::vertex_dist& a, const agg::vertex_dist& b, double len) const {
    return {half_ * (b.y - a.y) / len, half_ * (b.x - a.x) / len};
  }

  // `agg::math_stroke::calc_join` for miter joins with inner miters, the same arithmetic in
  // the same order, given the offsets of both segments; the length of the bevel is worked
  // out only where a miter over its limit needs it.
  void miter_join(Emitter& out, const agg::vertex_dist& v0, const agg::vertex_dist& v1, const agg::vertex_dist& v2,
                  double len1, double len2, Offset o1, Offset o2) {
    const double cp = agg::cross_product(v0.x, v0.y, v1.x, v1.y, v2.x, v2.y);
    if (cp != 0 && (cp > 0) == (half_ > 0)) {
      double limit = ((len1 < len2) ? len1 : len2) / half_abs_;
      if (limit < inner_miter_limit_) limit = inner_miter_limit_;
      miter(out, v0, v1, v2, o1, o2, true, limit);
    } else {
      miter(out, v0, v1, v2, o1, o2, false, miter_limit_);
    }
  }

  // `agg::math_stroke::calc_miter` for `miter_join_revert` (`revert`) and `miter_join`.
  void miter(Emitter& out, const agg::vertex_dist& v0, const agg::vertex_dist& v1, const agg::vertex_dist& v2,
             Offset o1, Offset o2, bool revert, double mlimit) {
    const double dx1 = o1.dx, dy1 = o1.dy, dx2 = o2.dx, dy2 = o2.dy;
    double xi = v1.x;
    double yi = v1.y;
    double di = 1;
    const double lim = half_abs_ * mlimit;
    bool miter_limit_exceeded = true;
    bool intersection_failed = true;
    if (agg::calc_intersection(v0.x + dx1, v0.y - dy1, v1.x + dx1, v1.y - dy1, v1.x + dx2, v1.y - dy2, v2.x + dx2,
                               v2.y - dy2, &xi, &yi)) {
      di = agg::calc_distance(v1.x, v1.y, xi, yi);
      if (di <= lim) {
        out.add(agg::point_d(xi, yi));
        miter_limit_exceeded = false;
      }
      intersection_failed = false;
    } else {
      const double x2 = v1.x + dx1;
      const double y2 = v1.y - dy1;
      if ((agg::cross_product(v0.x, v0.y, v1.x, v1.y, x2, y2) < 0.0) ==
          (agg::cross_product(v1.x, v1.y, v2.x, v2.y, x2, y2) < 0.0)) {
        out.add(agg::point_d(v1.x + dx1, v1.y - dy1));
        miter_limit_exceeded = false;
      }
    }
    if (!miter_limit_exceeded) return;
    if (revert) {
      out.add(agg::point_d(v1.x + dx1, v1.y - dy1));
      out.add(agg::point_d(v1.x + dx2, v1.y - dy2));
    } else if (intersection_failed) {
      mlimit *= sign_;
      out.add(agg::point_d(v1.x + dx1 + dy1 * mlimit, v1.y - dy1 + dx1 * mlimit));
      out.add(agg::point_d(v1.x + dx2 - dy2 * mlimit, v1.y - dy2 - dx2 * mlimit));
    } else {
      const double dx = (dx1 + dx2) / 2;
      const double dy = (dy1 + dy2) / 2;
      const double dbevel = std::sqrt(dx * dx + dy * dy);
      const double x1 = v1.x + dx1;
      const double y1 = v1.y - dy1;
      const double x2 = v1.x + dx2;
      const double y2 = v1.y - dy2;
      di = (lim - dbevel) / (di - dbevel);
      out.add(agg::point_d(x1 + (xi - x1) * di, y1 + (yi - y1) * di));
      out.add(agg::point_d(x2 + (xi - x2) * di, y2 + (yi - y2) * di));
    }
  }

  agg::math_stroke<Emitter> math_;
  double half_ = 0.5, half_abs_ = 0.5, miter_limit_ = 4.0, inner_miter_limit_ = 1.01;
  int sign_ = 1;
  bool miter_joins_ = false;
  agg::vertex_sequence<agg::vertex_dist, 6> src_;  // kept for its capacity
};
