// `BandRasterizer`: the raster canvas's anti-aliased scanline rasteriser. It gives exactly the
// scanlines of AGG's `rasterizer_scanline_aa<rasterizer_sl_clip_dbl>` (the same clipper, the
// same 24.8 fixed-point walk of each line through its cells, the same coverage and fill
// rule) without AGG's list of cells to sort.
//
// AGG appends one cell per run of a line through a pixel, sorts the cells of every scanline
// by x and sums the cells of one x as it sweeps. This rasteriser keeps the clipped lines and,
// band by band (as many rows of the shape's width as 128 KB of cells hold, 64 at most),
// adds each line's cover and area straight into a dense row of cells, marking each touched
// cell in a bitset per row. The sweep walks the set bits in order: the sum of a cell is the
// sum AGG's sweep forms, and a touched cell that sums to nothing splits a run into two of
// the same coverage, which every scanline joins again. A band's cells are cleared as they
// are swept, so the buffer is reused from shape to shape without clearing.
//
// Shapes it does not take on (wider than the buffer allows, too tall, lines long enough for
// AGG to split, more cells than AGG keeps, a gamma that does not keep zero coverage at zero)
// go through AGG's own cell list, replayed from the same lines.
#pragma once

#include <agg_rasterizer_cells_aa.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_rasterizer_sl_clip.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

class BandRasterizer {
 public:
  BandRasterizer();
  BandRasterizer(const BandRasterizer&) = delete;
  BandRasterizer& operator=(const BandRasterizer&) = delete;

  // AGG's rasterizer interface, as far as the canvas uses it.
  void reset();
  void reset_clipping();
  void clip_box(double x1, double y1, double x2, double y2);
  void filling_rule(agg::filling_rule_e rule) {
    even_odd_ = rule == agg::fill_even_odd;
    plain_ = gamma_plain_ && !even_odd_;
  }
  template <class GammaF>
  void gamma(const GammaF& gamma_function) {
    for (int i = 0; i < kAaScale; ++i) gamma_[i] = static_cast<int>(agg::uround(gamma_function(double(i) / kAaMask) * kAaMask));
    gamma_changed();
  }
  void move_to_d(double x, double y) {
    if (rewound_) reset();
    close_polygon();
    clipper_.move_to(start_x_ = x, start_y_ = y);
    clipper_synced_ = true;
    last_x_ = x;
    last_y_ = y;
    last_rounded_ = false;
    if (clipping_) last_inside_ = inside(x, y);
  }
  void line_to_d(double x, double y) {
    line_from_last(x, y);
    open_ = true;
  }
  void close_polygon() {
    if (open_) {
      line_from_last(start_x_, start_y_);
      open_ = false;
    }
  }
  void add_vertex(double x, double y, unsigned cmd) {
    if (agg::is_move_to(cmd))
      move_to_d(x, y);
    else if (agg::is_vertex(cmd))
      line_to_d(x, y);
    else if (agg::is_close(cmd))
      close_polygon();
  }
  template <class VertexSource>
  void add_path(VertexSource& vs, unsigned path_id = 0) {
    double x, y;
    unsigned cmd;
    vs.rewind(path_id);
    if (rewound_) reset();
    while (!agg::is_stop(cmd = vs.vertex(&x, &y))) add_vertex(x, y, cmd);
  }

  bool rewind_scanlines();
  int min_x() const { return min_x_; }
  int max_x() const { return max_x_; }
  int min_y() const { return min_y_; }
  int max_y() const { return max_y_; }

  template <class Scanline>
  bool sweep_scanline(Scanline& sl);

  // Sweeps every scanline into `ren` (an `agg::renderer_base`) in one colour: the calls
  // AGG's `render_scanlines_aa_solid` makes from the packed scanline `sl`, in the same order
  // with the same arguments. Where the shape went through the band, the runs go from the
  // cells to the renderer directly, without the scanline in between.
  template <class Scanline, class Renderer>
  void render_solid(Scanline& sl, Renderer& ren, const typename Renderer::color_type& colour);

  // Whether the last `rewind_scanlines` went through AGG's cell list (for tests).
  bool used_cell_list() const { return cell_list_; }

  // The clipper hands each clipped line here (24.8 fixed point).
  [[gnu::always_inline]] void line(int x1, int y1, int x2, int y2) {
    constexpr int kShift = agg::poly_subpixel_shift;
    const long long dx = static_cast<long long>(x2) - x1;
    if (dx >= kDxLimit || dx <= -kDxLimit) splits_ = true;
    const int ex1 = x1 >> kShift, ex2 = x2 >> kShift, ey1 = y1 >> kShift, ey2 = y2 >> kShift;
    min_x_ = std::min({min_x_, ex1, ex2});
    max_x_ = std::max({max_x_, ex1, ex2});
    min_y_ = std::min({min_y_, ey1, ey2});
    max_y_ = std::max({max_y_, ey1, ey2});
    // The cells a line passes through: a path of steps of one cell across and down.
    cell_bound_ += std::llabs(static_cast<long long>(ex2) - ex1) + std::llabs(static_cast<long long>(ey2) - ey1) + 1;
    lines_.push_back({x1, y1, x2, y2});
  }

 private:
  static constexpr int kAaShift = 8, kAaScale = 1 << kAaShift, kAaMask = kAaScale - 1;
  // AGG cuts a line this wide or wider in two (and then draws it whole as well).
  static constexpr long long kDxLimit = 16384LL << agg::poly_subpixel_shift;
  struct Line {
    int x1, y1, x2, y2;
  };
  // One cell of a band: sums that wrap as AGG's ints do.
  struct Cell {
    uint32_t cover;
    uint32_t area;
  };

  void gamma_changed();
  // Whether AGG's clipper gives a point no clipping flag (NaN included, as its comparisons do).
  bool inside(double x, double y) const {
    return !(x > clip_x2_) && !(y > clip_y2_) && !(x < clip_x1_) && !(y < clip_y1_);
  }
  // A line from the clipper's current point to (x, y). A line with both ends inside the
  // clip box (or with no clipping) goes to `line` straight, taken to 1/256 pixel as the
  // clipper takes it; the others go through the clipper, brought up to the current point
  // first. `last_inside_` follows the clipper's flags of its current point as it keeps them.
  void line_from_last(double x, double y) {
    const bool in = !clipping_ || inside(x, y);
    if (!clipping_ || (in && last_inside_)) {
      constexpr double kScale = agg::poly_subpixel_scale;
      if (!last_rounded_) {
        last_ix_ = agg::iround(last_x_ * kScale);
        last_iy_ = agg::iround(last_y_ * kScale);
      }
      const int ix = agg::iround(x * kScale), iy = agg::iround(y * kScale);
      line(last_ix_, last_iy_, ix, iy);
      last_ix_ = ix;
      last_iy_ = iy;
      last_rounded_ = true;
      clipper_synced_ = false;
    } else {
      sync_clipper();
      clipper_.line_to(*this, x, y);
      last_rounded_ = false;
    }
    last_x_ = x;
    last_y_ = y;
    if (clipping_) last_inside_ = in;
  }
  // Puts the clipper's current point where the lines drawn past it left it.
  void sync_clipper() {
    if (clipper_synced_) return;
    clipper_.move_to(last_x_, last_y_);
    clipper_synced_ = true;
  }
  unsigned alpha(int area) const {
    int cover = area >> (agg::poly_subpixel_shift * 2 + 1 - kAaShift);
    if (cover < 0) cover = -cover;
    if (even_odd_) {
      cover &= 2 * kAaScale - 1;
      if (cover > kAaScale) cover = 2 * kAaScale - cover;
    }
    if (cover > kAaMask) cover = kAaMask;
    return static_cast<unsigned>(gamma_[cover]);
  }
  // `alpha` for the non-zero rule without gamma (`kPlain`), or `alpha`.
  template <bool kPlain>
  unsigned coverage(int area) const {
    if constexpr (kPlain) {
      int cover = area >> (agg::poly_subpixel_shift * 2 + 1 - kAaShift);
      if (cover < 0) cover = -cover;
      return static_cast<unsigned>(cover > kAaMask ? kAaMask : cover);
    } else {
      return alpha(area);
    }
  }
  // One row of the band; cells are indexed from the shape's leftmost cell.
  struct Row {
    Cell* cells;
    uint64_t* bits;
  };
  Row row_at(int ey) {
    const size_t r = static_cast<size_t>(ey - band_y0_);
    return {cells_.data() + r * width_, bits_.data() + r * words_};
  }
  [[gnu::always_inline]] static void add(Row row, int x, int cover, int area) {
    Cell& c = row.cells[x];
    c.cover += static_cast<uint32_t>(cover);
    c.area += static_cast<uint32_t>(area);
    row.bits[x >> 6] |= uint64_t{1} << (x & 63);
  }
  void render_hline(Row row, int x1, int y1, int x2, int y2);
  void walk(const Line& l, int lo, int hi);
  void fill_band();
  void clear_band();
  // Walks the touched cells of one band row in x order, clearing them: `on_span(x0, x1, a)`
  // for a stretch x0..x1-1 between cells that the running cover gives coverage `a`, then
  // `on_cell(x, a)` for a cell whose own area gives `a` (x in band columns; zero coverages
  // are skipped).
  template <bool kPlain, class OnSpan, class OnCell>
  void walk_row(int row, OnSpan&& on_span, OnCell&& on_cell);
  template <bool kPlain, class Scanline>
  void sweep_row(int row, Scanline& sl);
  template <class Scanline>
  bool sweep_cell_list(Scanline& sl);
  template <bool kPlain, class Renderer>
  void render_row(int row, Renderer& ren, const typename Renderer::color_type& colour);
  // Writes a gathered run of `render_row`: `len` > 0 cells of the coverages `covers`, `len` < 0
  // a stretch of -len pixels at `cover`, 0 nothing.
  template <class Renderer>
  static void flush_run(Renderer& ren, const typename Renderer::color_type& colour, int x, int y, int len,
                        unsigned cover, const uint8_t* covers) {
    if (len > 0)
      ren.blend_solid_hspan(x, y, len, colour, covers);
    else if (len < 0)
      ren.blend_hline(x, y, x - len - 1, colour, static_cast<agg::int8u>(cover));
  }

  agg::rasterizer_sl_clip_dbl clipper_;
  // The clipper's state as far as the straight way needs it: its box (normalised), whether it
  // clips, its current point and whether that point had no flags; `clipper_synced_` false
  // when lines went past the clipper since its current point was last set.
  double clip_x1_ = 0, clip_y1_ = 0, clip_x2_ = 0, clip_y2_ = 0;
  bool clipping_ = false;
  double last_x_ = 0, last_y_ = 0;
  bool last_inside_ = true;
  // The current point in 1/256 pixel, once a straight line has ended there.
  int last_ix_ = 0, last_iy_ = 0;
  bool last_rounded_ = false;
  bool clipper_synced_ = true;
  std::vector<Line> lines_;
  int gamma_[kAaScale];
  bool gamma_zero_ = true;  // coverage zero stays zero
  bool gamma_plain_ = true;  // no gamma
  bool plain_ = true;        // the non-zero rule, no gamma
  bool even_odd_ = false;
  double start_x_ = 0, start_y_ = 0;
  bool open_ = false;  // a line was drawn since the last move
  bool rewound_ = false;
  int min_x_ = 0, max_x_ = 0, min_y_ = 0, max_y_ = 0;
  int64_t cell_bound_ = 0;  // at least the number of cells AGG would keep
  bool splits_ = false;     // a line AGG would cut in two
  int scan_y_ = 0;

  // The fallback: AGG's own cells. A cell list that reached AGG's limit takes no cell ever
  // again (its blocks are counted, not reused, against the limit): it is let go.
  bool cell_list_ = false;
  std::unique_ptr<agg::rasterizer_cells_aa<agg::cell_aa>> outline_;
  bool outline_full_ = false;

  // The dense band.
  int width_ = 0, words_ = 0, band_rows_ = 0;
  int band_y0_ = 0, band_y1_ = 0;  // rows filled, [y0, y1)
  bool band_dirty_ = false;
  std::vector<Cell> cells_;
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> order_;      // lines by the band of their top row
  std::vector<uint32_t> band_start_; // where each band's lines begin in `order_`
  std::vector<uint32_t> active_;
  int next_band_ = 0;
  std::vector<uint8_t> covers_;  // the coverages of one run of cells (`render_solid`)
};

template <bool kPlain, class OnSpan, class OnCell>
void BandRasterizer::walk_row(int row, OnSpan&& on_span, OnCell&& on_cell) {
  Cell* const cells = cells_.data() + static_cast<size_t>(row) * width_;
  uint64_t* const bits = bits_.data() + static_cast<size_t>(row) * words_;
  uint32_t cover = 0;
  bool any = false;
  int next = 0;  // the first x after the last cell not yet covered by a cell or a stretch
  for (int w = 0; w < words_; ++w) {
    uint64_t word = bits[w];
    if (!word) continue;
    bits[w] = 0;
    do {
      const int x = w * 64 + __builtin_ctzll(word);
      word &= word - 1;
      if (any && x > next) {
        const unsigned a = coverage<kPlain>(static_cast<int>(cover << (agg::poly_subpixel_shift + 1)));
        if (a) on_span(next, x, a);
      }
      Cell& c = cells[x];
      cover += c.cover;
      const uint32_t area = c.area;
      c.cover = 0;
      c.area = 0;
      next = x;
      if (area) {
        const unsigned a = coverage<kPlain>(static_cast<int>((cover << (agg::poly_subpixel_shift + 1)) - area));
        if (a) on_cell(x, a);
        next = x + 1;
      }
      any = true;
    } while (word);
  }
}

template <bool kPlain, class Scanline>
void BandRasterizer::sweep_row(int row, Scanline& sl) {
  walk_row<kPlain>(
      row, [&](int x0, int x1, unsigned a) { sl.add_span(x0 + min_x_, x1 - x0, a); },
      [&](int x, unsigned a) { sl.add_cell(x + min_x_, a); });
}

template <class Scanline>
bool BandRasterizer::sweep_cell_list(Scanline& sl) {
  for (;;) {
    if (scan_y_ > outline_->max_y()) return false;
    sl.reset_spans();
    unsigned num_cells = outline_->scanline_num_cells(scan_y_);
    const agg::cell_aa* const* cells = outline_->scanline_cells(scan_y_);
    uint32_t cover = 0;
    while (num_cells) {
      const agg::cell_aa* cur = *cells;
      int x = cur->x;
      uint32_t area = static_cast<uint32_t>(cur->area);
      cover += static_cast<uint32_t>(cur->cover);
      while (--num_cells) {
        cur = *++cells;
        if (cur->x != x) break;
        area += static_cast<uint32_t>(cur->area);
        cover += static_cast<uint32_t>(cur->cover);
      }
      if (area) {
        const unsigned a = alpha(static_cast<int>((cover << (agg::poly_subpixel_shift + 1)) - area));
        if (a) sl.add_cell(x, a);
        ++x;
      }
      if (num_cells && cur->x > x) {
        const unsigned a = alpha(static_cast<int>(cover << (agg::poly_subpixel_shift + 1)));
        if (a) sl.add_span(x, cur->x - x, a);
      }
    }
    if (sl.num_spans()) break;
    ++scan_y_;
  }
  sl.finalize(scan_y_);
  ++scan_y_;
  return true;
}

template <class Scanline>
bool BandRasterizer::sweep_scanline(Scanline& sl) {
  if (cell_list_) return sweep_cell_list(sl);
  for (;;) {
    if (scan_y_ > max_y_) return false;
    if (scan_y_ >= band_y1_) fill_band();
    sl.reset_spans();
    if (plain_)
      sweep_row<true>(scan_y_ - band_y0_, sl);
    else
      sweep_row<false>(scan_y_ - band_y0_, sl);
    if (scan_y_ + 1 == band_y1_) band_dirty_ = false;
    if (sl.num_spans()) break;
    ++scan_y_;
  }
  sl.finalize(scan_y_);
  ++scan_y_;
  return true;
}

template <bool kPlain, class Renderer>
void BandRasterizer::render_row(int row, Renderer& ren, const typename Renderer::color_type& colour) {
  // `walk_row` written out with the runs gathered in locals: the running cover, the run and
  // the cells all stay in registers, and a run leaves only when it is written.
  Cell* const cells = cells_.data() + static_cast<size_t>(row) * width_;
  uint64_t* const bits = bits_.data() + static_cast<size_t>(row) * words_;
  uint8_t* const covers = covers_.data();
  const int y = scan_y_, x0 = min_x_;
  // The run being gathered, joined as the packed scanline joins its spans: `len` > 0 cells
  // (their coverages in `covers`), `len` < 0 a stretch of one coverage `run_cover`, 0 none;
  // `last` is the last x the runs reached.
  int run_x = 0, len = 0, last = -2;
  unsigned run_cover = 0;
  uint32_t cover = 0;
  int next = -1;  // the first x after the last cell or stretch; -1 before the first cell
  for (int w = 0; w < words_; ++w) {
    uint64_t word = bits[w];
    if (!word) continue;
    bits[w] = 0;
    do {
      const int x = w * 64 + __builtin_ctzll(word);
      word &= word - 1;
      if (x > next && next >= 0) {
        // The stretch next..x-1 between cells, at the running cover.
        const unsigned a = coverage<kPlain>(static_cast<int>(cover << (agg::poly_subpixel_shift + 1)));
        if (a) {
          if (len < 0 && next == last + 1 && a == run_cover) {
            len -= x - next;
          } else {
            flush_run(ren, colour, run_x + x0, y, len, run_cover, covers);
            run_x = next;
            len = next - x;
            run_cover = a;
          }
          last = x - 1;
        }
      }
      Cell& c = cells[x];
      cover += c.cover;
      const uint32_t area = c.area;
      c = Cell{0, 0};
      next = x;
      if (area) {
        next = x + 1;
        const unsigned a = coverage<kPlain>(static_cast<int>((cover << (agg::poly_subpixel_shift + 1)) - area));
        if (a) {
          if (len > 0 && x == last + 1) {
            covers[len++] = static_cast<uint8_t>(a);
          } else {
            flush_run(ren, colour, run_x + x0, y, len, run_cover, covers);
            run_x = x;
            covers[0] = static_cast<uint8_t>(a);
            len = 1;
          }
          last = x;
        }
      }
    } while (word);
  }
  flush_run(ren, colour, run_x + x0, y, len, run_cover, covers);
}

template <class Scanline, class Renderer>
void BandRasterizer::render_solid(Scanline& sl, Renderer& ren, const typename Renderer::color_type& colour) {
  if (!rewind_scanlines()) return;
  // The packed scanline keeps x in 16 bits: shapes beyond that range take its own way.
  if (cell_list_ || min_x_ < -32768 || max_x_ > 32767) {
    sl.reset(min_x_, max_x_);
    while (sweep_scanline(sl)) {
      const int y = sl.y();
      auto span = sl.begin();
      for (unsigned n = sl.num_spans(); n; --n, ++span) {
        const int x = span->x;
        if (span->len > 0)
          ren.blend_solid_hspan(x, y, static_cast<unsigned>(span->len), colour, span->covers);
        else
          ren.blend_hline(x, y, static_cast<unsigned>(x - span->len - 1), colour, *(span->covers));
      }
    }
    return;
  }
  if (covers_.size() < static_cast<size_t>(width_)) covers_.resize(static_cast<size_t>(width_));
  for (; scan_y_ <= max_y_; ++scan_y_) {
    if (scan_y_ >= band_y1_) fill_band();
    if (plain_)
      render_row<true>(scan_y_ - band_y0_, ren, colour);
    else
      render_row<false>(scan_y_ - band_y0_, ren, colour);
    if (scan_y_ + 1 == band_y1_) band_dirty_ = false;
  }
}
