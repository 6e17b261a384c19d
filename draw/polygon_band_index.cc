/*
 * Answers point-in-polygon queries by even-odd parity over ring edges sorted into horizontal bands
 * of x-cells. Build collects the edges and a padded box, then ComputeBandCount sets the band grid,
 * BuildBands fills the cells and SetGapStates settles the gaps, in that order because each step
 * reads what the one before wrote. Contains finds the band by division and the cell by binary
 * search, and tests edges just when the point falls in an edge cell. Cells refer to edges by
 * position, so edges_ must not be reordered while bands_ is in use.
 */
#include "draw/polygon_band_index.h"

#include <algorithm>
#include <cmath>

namespace {

// The most bands an index makes: at most one per unit of height (plus one) and never more
// than this, so that rings with many tiny edges cannot ask for an unbounded band array.
constexpr double kMaxBands = 1 << 20;

struct Interval {
  double lo, hi;
};

// The x-range of an edge within the band [a, b].
Interval edge_interval(const BandEdge& e, double a, double b) {
  const double xmin = std::min(e.x0, e.x1), xmax = std::max(e.x0, e.x1);
  if (e.dxdy == 0) return {xmin, xmax};
  double lo = std::clamp(e.XAt(a), xmin, xmax), hi = std::clamp(e.XAt(b), xmin, xmax);
  if (hi < lo) std::swap(lo, hi);
  return {lo, hi};
}

}  // namespace

void PolygonBandIndex::Build(int32_t parts, const double* points, const int32_t* counts) {
  Clear();
  size_t total = 0;
  for (int32_t p = 0; p < parts; ++p) total += counts[p] > 0 ? static_cast<size_t>(counts[p]) : 0;
  edges_.reserve(static_cast<size_t>(std::max(parts, 0)) + 2 * total);
  box_ = sunvex::bbox_t();
  box_.kind = sunvex::kBoxFinite;
  if (total > 0) {
    box_.xmin = box_.xmax = points[0];
    box_.ymin = box_.ymax = points[1];
  }
  size_t base = 0;
  for (int32_t p = 0; p < parts; ++p) {
    const size_t n = counts[p] > 0 ? static_cast<size_t>(counts[p]) : 0;
    for (size_t i = 0; i < n; ++i) {
      const double* s = points + 2 * (base + i);
      const double* t = points + 2 * (base + (i + 1 < n ? i + 1 : 0));
      // Drops zero-length edges, including the one a single-point ring would close with itself.
      if (s[0] == t[0] && s[1] == t[1]) continue;
      box_.xmin = std::min(box_.xmin, s[0]);
      box_.xmax = std::max(box_.xmax, s[0]);
      box_.ymin = std::min(box_.ymin, s[1]);
      box_.ymax = std::max(box_.ymax, s[1]);
      BandEdge e{s[0], s[1], t[0], t[1], 0, 0};
      // The crossing tests rely on y0 <= y1; parity does not depend on direction, so the swap
      // loses nothing.
      if (e.y0 > e.y1) {
        std::swap(e.x0, e.x1);
        std::swap(e.y0, e.y1);
      }
      e.dxdy = e.y1 == e.y0 ? 0 : (e.x1 - e.x0) / (e.y1 - e.y0);
      e.c = e.y0 * e.dxdy;
      edges_.push_back(e);
    }
    base += n;
  }
  box_.xmin -= 0.2;
  box_.ymin -= 0.2;
  box_.xmax += 0.2;
  box_.ymax += 0.2;
  ComputeBandCount();
  BuildBands();
  SetGapStates();
  built_ = 1;
}

void PolygonBandIndex::ComputeBandCount() {
  const int64_t n = static_cast<int64_t>(edges_.size());
  int64_t k = std::max<int64_t>(n / 10, 1);
  // With few edges the trimming would leave none to average: for n = 2, k falls from 1 to 0 and
  // both edges count.
  if (n - 2 * k <= 0) k = 0;
  double count = 0;
  if (n - 2 * k > 0) {
    double sum = 0;
    for (int64_t i = k; i < n - k; ++i) sum += std::hypot(edges_[i].x1 - edges_[i].x0, edges_[i].y1 - edges_[i].y0);
    const double mean = sum / static_cast<double>(n - 2 * k);
    count = (box_.ymax - box_.ymin + 1) / mean;
  }
  // A 100 x 100 square has a padded height of 100.4, so the count is 101.4 / 100 = 1.014 under a
  // cap of 101; the floor of 5 then applies and bands are 20.28 high.
  const double cap = std::min(kMaxBands, std::max(5.0, std::trunc(box_.ymax - box_.ymin + 1)));
  if (!(count <= cap)) count = cap;  // also NaN and infinity
  band_count_ = std::max(5, static_cast<int32_t>(count));
  band_height_ = (box_.ymax - box_.ymin + 1) / band_count_;
}

void PolygonBandIndex::BuildBands() {
  bands_.assign(static_cast<size_t>(band_count_), {});
  const size_t reserve_edges = edges_.size() / static_cast<size_t>(band_count_) + 10;
  std::vector<std::pair<Interval, uint32_t>> hits;
  std::vector<Interval> merged;
  hits.reserve(2 * edges_.size() / static_cast<size_t>(band_count_) + 20);
  for (int32_t k = 0; k < band_count_; ++k) {
    const double a = box_.ymin + k * band_height_, b = box_.ymin + (k + 1) * band_height_;
    hits.clear();
    for (uint32_t i = 0; i < edges_.size(); ++i) {
      const BandEdge& e = edges_[i];
      // Closed at both ends, so an edge touching a boundary is listed in both bands and rounding
      // of y there cannot miss it.
      if (b >= e.y0 && a <= e.y1) hits.push_back({edge_interval(e, a, b), i});
    }
    // The merged ranges: connected pieces of the union of the edges' closed ranges.
    merged.clear();
    std::vector<Interval> sorted;
    sorted.reserve(hits.size());
    for (const auto& h : hits) sorted.push_back(h.first);
    // Merging compares with the last range alone, which needs ascending lo: [0, 2], [2, 5], [7, 8]
    // become [0, 5], [7, 8].
    std::sort(sorted.begin(), sorted.end(), [](const Interval& l, const Interval& r) { return l.lo < r.lo; });
    for (const Interval& iv : sorted) {
      if (!merged.empty() && iv.lo <= merged.back().hi)
        merged.back().hi = std::max(merged.back().hi, iv.hi);
      else
        merged.push_back(iv);
    }
    // A band without edges becomes one full-width edge cell with an empty list, which SetGapStates
    // recognises and marks as outside.
    if (merged.empty()) merged.push_back({box_.xmin, box_.xmax});

    std::vector<BandCell>& cells = bands_[static_cast<size_t>(k)];
    cells.reserve(2 * merged.size() + 1);
    double x = box_.xmin;
    for (const Interval& iv : merged) {
      cells.push_back({x, iv.lo, 0, {}});
      cells.push_back({iv.lo, iv.hi, 0, {}});
      x = iv.hi;
    }
    cells.push_back({x, box_.xmax, 0, {}});
    // Each edge belongs to the edge cell whose range holds its own range; edge order is kept.
    for (const auto& [iv, index] : hits) {
      auto it = std::upper_bound(merged.begin(), merged.end(), iv.lo,
                                 [](double v, const Interval& m) { return v < m.lo; });
      // Even cells are gaps and odd ones edge cells, hence 2 * m + 1.
      const size_t m = static_cast<size_t>(it - merged.begin()) - 1;
      std::vector<uint32_t>& list = cells[2 * m + 1].edges;
      if (list.empty()) list.reserve(reserve_edges);
      list.push_back(index);
    }
  }
}

void PolygonBandIndex::SetGapStates() {
  for (int32_t k = 0; k < band_count_; ++k) {
    std::vector<BandCell>& cells = bands_[static_cast<size_t>(k)];
    const size_t n = cells.size();
    cells.front().inside = 0;
    cells.back().inside = 0;
    if (n == 3 && cells[1].edges.empty()) {
      cells[1].inside = 0;
      continue;
    }
    // No edge enters a gap within its band, so one sample at mid-height settles the whole gap; an
    // odd number of crossings in the edge cell to its left flips the previous gap's state.
    const double m = box_.ymin + (k + 0.5) * band_height_;
    for (size_t j = 2; j + 1 < n; j += 2) {
      const double t = (cells[j].x_from + cells[j].x_to) / 2;
      int crossings = 0;
      for (uint32_t e : cells[j - 1].edges) {
        const BandEdge& edge = edges_[e];
        if (edge.y0 <= m && m < edge.y1 && edge.XAt(m) <= t) ++crossings;
      }
      cells[j].inside = (crossings & 1) ? !cells[j - 2].inside : cells[j - 2].inside;
    }
  }
}

bool PolygonBandIndex::Contains(double x, double y) const {
  if (!built_) return true;
  if (edges_.empty()) return false;
  // Written as a negated conjunction so that NaN coordinates also return false.
  if (!(x >= box_.xmin && x <= box_.xmax && y >= box_.ymin && y <= box_.ymax)) return false;
  const int32_t k = std::clamp(static_cast<int32_t>((y - box_.ymin) / band_height_), 0, band_count_ - 1);
  const std::vector<BandCell>& cells = bands_[static_cast<size_t>(k)];
  // The last cell starting at or before x; cells are contiguous, so it is the one holding x
  // unless x is at or beyond the last cell's end.
  auto it = std::upper_bound(cells.begin(), cells.end(), x, [](double v, const BandCell& c) { return v < c.x_from; });
  if (it == cells.begin()) return false;
  const size_t j = static_cast<size_t>(it - cells.begin()) - 1;
  const BandCell& cell = cells[j];
  if (!(x < cell.x_to)) return false;
  if (cell.edges.empty()) return cell.inside != 0;
  int crossings = 0;
  for (uint32_t e : cell.edges) {
    const BandEdge& edge = edges_[e];
    // The half-open y test counts a vertex shared by two stacked edges once and skips horizontal
    // edges.
    if (edge.y0 <= y && y < edge.y1 && edge.XAt(y) <= x) ++crossings;
  }
  const bool before = j > 0 && cells[j - 1].inside != 0;
  return (crossings & 1) ? !before : before;
}

// The box and band count keep their old values; Contains returns on empty edges_ before it would
// index the emptied bands_.
void PolygonBandIndex::Clear() {
  edges_.clear();
  edges_.shrink_to_fit();
  bands_.clear();
  bands_.shrink_to_fit();
}
