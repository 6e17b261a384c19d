#include "draw/band_rasterizer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>

#include "draw/agg_cell_sort.h"

namespace {

constexpr int kShift = agg::poly_subpixel_shift;
constexpr int kScale = agg::poly_subpixel_scale;
constexpr int kMask = agg::poly_subpixel_mask;
// The cells one band holds (8 bytes each), and its rows at most.
constexpr int64_t kBandCells = 16384;
constexpr int kMaxBandRows = 64;
// Wider or taller shapes, and shapes of more cells, go through AGG's cell list. AGG keeps at
// most 1024 blocks of 4096 cells and drops the rest.
constexpr int64_t kMaxWidth = 16384;
constexpr int64_t kMaxRows = 65536;
constexpr unsigned kCellBlocks = 1024;
constexpr unsigned kAggCells = kCellBlocks * 4096;
constexpr int64_t kMaxCells = kAggCells - 1;
// The lines kept between shapes at most (16 bytes each).
constexpr size_t kKeptLines = size_t{1} << 18;

}  // namespace

BandRasterizer::BandRasterizer() {
  for (int i = 0; i < kAaScale; ++i) gamma_[i] = i;
  reset();
}

void BandRasterizer::reset() {
  clear_band();
  if (outline_full_) {
    outline_.reset();
    outline_full_ = false;
  }
  lines_.clear();
  if (lines_.capacity() > kKeptLines) {
    // One very large shape does not keep its buffers for every shape after it.
    std::vector<Line>().swap(lines_);
    std::vector<uint32_t>().swap(order_);
  }
  open_ = false;
  rewound_ = false;
  cell_list_ = false;
  min_x_ = min_y_ = std::numeric_limits<int>::max();
  max_x_ = max_y_ = std::numeric_limits<int>::min();
  cell_bound_ = 0;
  splits_ = false;
}

void BandRasterizer::reset_clipping() {
  reset();
  sync_clipper();
  clipper_.reset_clipping();
  clipping_ = false;
}

void BandRasterizer::clip_box(double x1, double y1, double x2, double y2) {
  reset();
  sync_clipper();
  clipper_.clip_box(x1, y1, x2, y2);
  // As the clipper normalises its box.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  clip_x1_ = x1;
  clip_y1_ = y1;
  clip_x2_ = x2;
  clip_y2_ = y2;
  clipping_ = true;
}

void BandRasterizer::gamma_changed() {
  // A gamma that lifts zero coverage would colour the stretch before a touched cell that
  // sums to nothing, where AGG, holding no such cell, leaves it alone.
  gamma_zero_ = gamma_[0] == 0;
  gamma_plain_ = true;
  for (int i = 0; i < kAaScale; ++i) gamma_plain_ = gamma_plain_ && gamma_[i] == i;
  plain_ = gamma_plain_ && !even_odd_;
}

bool BandRasterizer::rewind_scanlines() {
  close_polygon();
  clear_band();
  rewound_ = true;
  cell_list_ = false;
  if (lines_.empty()) return false;
  const int64_t width = int64_t{max_x_} - min_x_ + 1, rows = int64_t{max_y_} - min_y_ + 1;
  if (splits_ || !gamma_zero_ || width > kMaxWidth || rows > kMaxRows || cell_bound_ > kMaxCells) {
    cell_list_ = true;
    if (!outline_ || outline_full_) outline_ = std::make_unique<agg::rasterizer_cells_aa<agg::cell_aa>>(kCellBlocks);
    outline_->reset();
    for (const Line& l : lines_) outline_->line(l.x1, l.y1, l.x2, l.y2);
    outline_->sort_cells();
    outline_full_ = outline_->total_cells() >= kAggCells;
    if (outline_->total_cells() == 0) return false;
    min_x_ = outline_->min_x();
    max_x_ = outline_->max_x();
    scan_y_ = outline_->min_y();
    return true;
  }
  width_ = static_cast<int>(width);
  words_ = static_cast<int>((width + 63) / 64);
  band_rows_ = static_cast<int>(std::clamp<int64_t>(kBandCells / width, 1, kMaxBandRows));
  band_rows_ = static_cast<int>(std::min<int64_t>(band_rows_, rows));
  const size_t cells = static_cast<size_t>(width_) * band_rows_;
  if (cells_.size() < cells) cells_.resize(cells, Cell{0, 0});
  const size_t words = static_cast<size_t>(words_) * band_rows_;
  if (bits_.size() < words) bits_.resize(words, 0);
  // The lines in order of the band of their top row (a counting sort). A row's band is the
  // row (below 2^16) divided by the band's rows (64 at most), taken as a multiplication by
  // ceil(2^32 / band_rows_) and a shift: exact while row * (band_rows_ - 1) < 2^32.
  const int bands = static_cast<int>((rows + band_rows_ - 1) / band_rows_);
  const uint64_t per_band = ((uint64_t{1} << 32) + static_cast<uint64_t>(band_rows_) - 1) / static_cast<uint64_t>(band_rows_);
  const auto band_of = [&](const Line& l) {
    const auto row = static_cast<uint64_t>((std::min(l.y1, l.y2) >> kShift) - min_y_);
    return static_cast<size_t>((row * per_band) >> 32);
  };
  band_start_.assign(static_cast<size_t>(bands) + 1, 0);
  for (const Line& l : lines_) ++band_start_[band_of(l) + 1];
  for (int b = 0; b < bands; ++b) band_start_[b + 1] += band_start_[b];
  order_.resize(lines_.size());
  {
    std::vector<uint32_t>& fill = active_;  // the next free place of each band, borrowed
    fill.assign(band_start_.begin(), band_start_.end() - 1);
    for (uint32_t i = 0; i < lines_.size(); ++i) order_[fill[band_of(lines_[i])]++] = i;
  }
  active_.clear();
  next_band_ = 0;
  band_y0_ = band_y1_ = min_y_;
  scan_y_ = min_y_;
  return true;
}

void BandRasterizer::fill_band() {
  band_y0_ = min_y_ + next_band_ * band_rows_;
  band_y1_ = std::min(band_y0_ + band_rows_, max_y_ + 1);
  for (uint32_t k = band_start_[next_band_]; k < band_start_[next_band_ + 1]; ++k) active_.push_back(order_[k]);
  ++next_band_;
  band_dirty_ = true;
  const int last = band_y1_ - 1;
  size_t kept = 0;
  for (size_t k = 0; k < active_.size(); ++k) {
    const Line& l = lines_[active_[k]];
    walk(l, band_y0_, last);
    if ((std::max(l.y1, l.y2) >> kShift) > last) active_[kept++] = active_[k];
  }
  active_.resize(kept);
}

void BandRasterizer::clear_band() {
  if (!band_dirty_) return;
  band_dirty_ = false;
  const int rows = band_y1_ - band_y0_;
  for (int r = 0; r < rows; ++r) {
    Cell* const cells = cells_.data() + static_cast<size_t>(r) * width_;
    uint64_t* const bits = bits_.data() + static_cast<size_t>(r) * words_;
    for (int w = 0; w < words_; ++w) {
      for (uint64_t word = bits[w]; word; word &= word - 1) cells[w * 64 + __builtin_ctzll(word)] = Cell{0, 0};
      bits[w] = 0;
    }
  }
}

// p / d rounded down and the remainder that goes with it (0 <= r < d), for d > 0: AGG's
// quotient with its correction for a negative remainder, made without a branch (the sign of
// the remainder follows the line's direction and the cells it starts in, which a processor
// guesses badly).
struct FloorDiv {
  int q, r;
};
[[gnu::always_inline]] inline FloorDiv floor_div(int p, int d) {
  const int q = p / d, r = p % d;
  const int neg = r >> 31;  // all ones when r < 0
  return {q + neg, r + (d & neg)};
}

// One line's run through a row from (x1, y1) to (x2, y2), y within the row: AGG's
// arithmetic, adding to the row's cells instead of to AGG's current cell.
__attribute__((always_inline)) inline void BandRasterizer::render_hline(Row row, int x1, int y1, int x2, int y2) {
  if (y1 == y2) return;
  int ex1 = (x1 >> kShift) - min_x_;
  const int ex2 = (x2 >> kShift) - min_x_;
  const int fx1 = x1 & kMask, fx2 = x2 & kMask;
  if (ex1 == ex2) {
    const int delta = y2 - y1;
    add(row, ex1, delta, (fx1 + fx2) * delta);
    return;
  }
  // Rightwards: first = kScale, incr = 1, p = (kScale - fx1) dy; leftwards: 0, -1, fx1 dy.
  int dx = x2 - x1;  // within the band's width, so in int
  const int left = dx >> 31;  // all ones leftwards
  const int first = ~left & kScale, incr = left | 1;
  dx = (dx ^ left) - left;
  const FloorDiv d = floor_div((((first - fx1) ^ left) - left) * (y2 - y1), dx);
  int delta = d.q;
  int mod = d.r;
  add(row, ex1, delta, (fx1 + first) * delta);
  ex1 += incr;
  y1 += delta;
  if (ex1 != ex2) {
    const FloorDiv l = floor_div(kScale * (y2 - y1 + delta), dx);
    const int lift = l.q, rem = l.r;
    mod -= dx;
    while (ex1 != ex2) {
      mod += rem;
      const int carry = ~mod >> 31;  // all ones when mod >= 0
      mod -= dx & carry;
      delta = lift - carry;
      add(row, ex1, delta, kScale * delta);
      y1 += delta;
      ex1 += incr;
    }
  }
  delta = y2 - y1;
  add(row, ex1, delta, (fx2 + kScale - first) * delta);
}

// The part of a line within rows [lo, hi]: AGG's walk from row to row, started at the first
// row in the band. Row j of the line (counted from its first) ends at x0 + j * lift +
// floor((mod + j * rem) / dy), the sum AGG's walk reaches step by step.
void BandRasterizer::walk(const Line& l, int lo, int hi) {
  const int x1 = l.x1, y1 = l.y1, x2 = l.x2, y2 = l.y2;
  const long long dx = static_cast<long long>(x2) - x1;
  long long dy = static_cast<long long>(y2) - y1;
  const int ey1 = y1 >> kShift, ey2 = y2 >> kShift;
  const int fy1 = y1 & kMask, fy2 = y2 & kMask;
  if (ey1 == ey2) {
    if (ey1 >= lo && ey1 <= hi) render_hline(row_at(ey1), x1, fy1, x2, fy2);
    return;
  }
  // Downwards: incr = 1, first = kScale; upwards: -1, 0. Chosen by masks, not branches:
  // the direction changes from line to line.
  const int up = static_cast<int>(dy >> 63);  // all ones upwards
  const int incr = up | 1;
  const int first = ~up & kScale;
  const int n = (ey2 - ey1) * incr;
  const int jlo = std::max(0, ((ey1 - hi) & up) | ((lo - ey1) & ~up));
  const int jhi = std::min(n, ((ey1 - lo) & up) | ((hi - ey1) & ~up));
  if (jlo > jhi) return;
  if (dx == 0) {
    const int ex = x1 >> kShift;
    const int two_fx = (x1 - (ex << kShift)) << 1;
    for (int j = jlo; j <= jhi; ++j) {
      const int delta = j == 0 ? first - fy1 : j == n ? fy2 - kScale + first : first + first - kScale;
      add(row_at(ey1 + incr * j), ex - min_x_, delta, two_fx * delta);
    }
    return;
  }
  // The band takes no line as wide as 16384 pixels nor as tall as its row limit: the
  // products and quotients below fit in int, as AGG's do in long long.
  const int idx = static_cast<int>(dx);
  const int idy = (static_cast<int>(dy) ^ up) - up;
  const FloorDiv d = floor_div((((first - fy1) ^ up) - up) * idx, idy);
  const int mod = d.r;
  const int x0 = x1 + d.q;
  if (jlo == 0) render_hline(row_at(ey1), x1, fy1, x0, first);
  if (jhi == 0) return;
  int x_from = x0;
  const int js = std::max(jlo, 1);
  if (n > 1) {
    const FloorDiv l = floor_div(kScale * idx, idy);
    const int lift = l.q, rem = l.r;
    // Where row js - 1 ends, and the remainder there.
    int m = mod;
    if (js > 1) {
      const long long k = js - 1;
      const long long t = mod + k * rem;
      x_from = static_cast<int>(x0 + k * lift + t / idy);
      m = static_cast<int>(t % idy);
    }
    const int stop = std::min(jhi, n - 1);
    Row row = row_at(ey1 + incr * js);
    const ptrdiff_t cells_step = incr * static_cast<ptrdiff_t>(width_), bits_step = incr * static_cast<ptrdiff_t>(words_);
    for (int j = js; j <= stop; ++j) {
      m += rem;
      const int carry = -static_cast<int>(m >= idy);  // all ones when the row ends a step further
      m -= idy & carry;
      const int x_to = x_from + lift - carry;
      render_hline(row, x_from, kScale - first, x_to, first);
      x_from = x_to;
      row.cells += cells_step;
      row.bits += bits_step;
    }
  }
  if (jhi == n) render_hline(row_at(ey2), x_from, kScale - first, x2, fy2);
}
