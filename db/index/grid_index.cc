#include "db/index/grid_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/engine_error.h"
#include "db/index/query_services.h"

namespace qzd {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kMaxCells = 4294967295.0;

void check_axis(double& min, double& max, double& cell, const char* invalid) {
  if (!(cell >= kEpsilon)) {
    if (!(std::fabs(max - min) <= kEpsilon)) raise_error(invalid);
    max = min;
    cell = 1;
  } else if (!(min + cell < max)) {
    raise_error(invalid);
  }
}

// One axis of `grid_rect_from_extent`: the cells of [lo, hi] on n cells over [fmin, fmax].
void axis_cells(double lo, double hi, double fmin, double fmax, int32_t n, const char* min_error,
                const char* max_error, uint32_t& c0, uint32_t& c1) {
  const double span = fmax - fmin;
  const bool flat = !(std::fabs(span) >= kEpsilon);
  const double a = flat ? n * (lo - fmin) + 0.5 : n * (lo - fmin) / span + 0.5;
  const double b = flat ? n * (hi - fmin) + 0.5 : n * (hi - fmin) / span + 0.5;
  // Beyond n + 1 (or not a number) no cell index is meant; the checks come before the
  // conversion so that no huge double is turned into an integer.
  if (!(a >= -2.0) || !(a < n + 2.0)) raise_error(min_error);
  if (!(b >= -2.0) || !(b < n + 2.0)) raise_error(max_error);
  int64_t i0 = static_cast<int64_t>(std::trunc(a));
  int64_t i1 = static_cast<int64_t>(std::trunc(b));
  if (i0 == -1) i0 = 0;
  if (i0 < -1) raise_error(min_error);
  if (i1 < n) {
    i1 += 1;
  } else if (i1 == n || i1 == n + 1) {
    i1 = n;
  } else {
    raise_error(max_error);
  }
  if (i1 < 0) raise_error(max_error);
  c0 = static_cast<uint32_t>(i0);
  c1 = static_cast<uint32_t>(i1);
}

// Bits of key word `word` at and above bit `bit` (0..31).
constexpr uint32_t bits_from(int bit) { return bit >= 31 ? 0x80000000u : ~((1u << bit) - 1); }

}  // namespace

void grid_spec_t::validate() {
  check_axis(full.xmin, full.xmax, cell_x, "given fullExtent is invalid (X)");
  check_axis(full.ymin, full.ymax, cell_y, "given fullExtent is invalid (Y)");
  if (!(full.xmax - full.xmin <= cell_x * kMaxCells)) raise_error("gridSizeX is too small");
  if (!(full.ymax - full.ymin <= cell_y * kMaxCells)) raise_error("gridSizeY is too small");
}

grid_extent_t grid_spec_t::grid_to_extent(const grid_rect_t& r) const {
  return {r.x0 * cell_x + full.xmin, r.y0 * cell_y + full.ymin, r.x1 * cell_x + full.xmin,
          r.y1 * cell_y + full.ymin};
}

grid_rect_t grid_rect_from_extent(const grid_extent_t& e, const grid_extent_t& f, int32_t n) {
  uint32_t x0, x1, y0, y1;
  axis_cells(e.xmin, e.xmax, f.xmin, f.xmax, n, "Illegal extent (minX)", "Illegal extent (maxX)", x0, x1);
  axis_cells(e.ymin, e.ymax, f.ymin, f.ymax, n, "Illegal extent (minY)", "Illegal extent (maxY)", y0, y1);
  grid_rect_t r;
  r.set(x0, x1, y0, y1);
  return r;
}

// ---- the index --------------------------------------------------------------------------

BTree2dRectSpatial::BTree2dRectSpatial(server_trx* trx, storage* store, const char16_t* section, double cell_x,
                                       double cell_y, const grid_extent_t& full, int32_t cells) {
  grid_.full = full;
  grid_.cell_x = cell_x;
  grid_.cell_y = cell_y;
  grid_.cells = cells;
  grid_.validate();
  tree_ = open_section_tree(*store, trx, section, 2, kGridIndexCodes, 2);
}

BTree2dRectSpatial::BTree2dRectSpatial(ABTreeEntry* tree, const grid_spec_t& grid) : tree_(tree), grid_(grid) {
  grid_.validate();
}

uint32_t BTree2dRectSpatial::cell_x(double x) const {
  const double c = std::trunc((x - grid_.full.xmin) / grid_.cell_x + 0.5);
  return c < 0 ? 0 : c > kMaxCells ? 0xFFFFFFFFu : static_cast<uint32_t>(c);
}

uint32_t BTree2dRectSpatial::cell_y(double y) const {
  const double c = std::trunc((y - grid_.full.ymin) / grid_.cell_y + 0.5);
  return c < 0 ? 0 : c > kMaxCells ? 0xFFFFFFFFu : static_cast<uint32_t>(c);
}

void BTree2dRectSpatial::end_search(spatial_search_t& s) {
  s.ranges_.clear();
  if (s.path_ != nullptr) tree_->release_path(s.trx_, &s.path_);
  s.entry_ = nullptr;
  s.rect_ = nullptr;
  s.walking_ = false;
}

void BTree2dRectSpatial::move_first(spatial_search_t& s) {
  grid_extent_t q = s.query_;
  if (!(q.xmin <= q.xmax)) raise_error("moveFirst: invalid extent (X)");
  if (!(q.ymin <= q.ymax)) raise_error("moveFirst: invalid extent (Y)");
  const grid_extent_t& f = grid_.full;
  auto clamp = [](double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; };
  q.xmin = clamp(q.xmin, f.xmin, f.xmax);
  q.xmax = clamp(q.xmax, f.xmin, f.xmax);
  q.ymin = clamp(q.ymin, f.ymin, f.ymax);
  q.ymax = clamp(q.ymax, f.ymin, f.ymax);
  // The largest right and top edges stored. A flat axis has one cell whose stored far edge
  // is 1 while its extent ends at cell 0: without the floor of 1 no row would match there.
  const uint32_t X = std::max<uint32_t>(cell_x(f.xmax), 1), Y = std::max<uint32_t>(cell_y(f.ymax), 1);
  spatial_search_t::range_t r;
  switch (s.mode_) {
    case 1:
      r.lo.set(0, X, 0, Y);
      r.hi.set(cell_x(q.xmin), cell_x(q.xmax), cell_y(q.ymin), cell_y(q.ymax));
      break;
    case 2:
      r.lo.set(cell_x(q.xmin), cell_x(q.xmax), cell_y(q.ymin), cell_y(q.ymax));
      r.hi.set(X, 0, Y, 0);
      break;
    default:  // 0 and 3
      r.lo.set(0, X, 0, Y);
      r.hi.set(cell_x(q.xmax), cell_x(q.xmin), cell_y(q.ymax), cell_y(q.ymin));
      break;
  }
  r.level = 127;
  s.ranges_.clear();
  s.ranges_.reserve(130);
  s.ranges_.push_back(r);
  s.popped_ = false;
  s.walking_ = true;
}

bool BTree2dRectSpatial::accept(const spatial_search_t& s) const {
  const grid_rect_t& r = *s.rect_;
  if (s.mode_ == 3) return shape_rect_test()(s.shape_, grid_.grid_to_extent(r));
  // The corners of the box, which splitting never changes: those of the bottom range.
  const spatial_search_t::range_t& box = s.ranges_.front();
  const grid_rect_t &lo = box.lo, &hi = box.hi;
  return lo.x0 <= r.x0 && r.x0 <= hi.x0 && hi.x1 <= r.x1 && r.x1 <= lo.x1 && lo.y0 <= r.y0 && r.y0 <= hi.y0 &&
         hi.y1 <= r.y1 && r.y1 <= lo.y1;
}

void BTree2dRectSpatial::take_entry(spatial_search_t& s) {
  // Every decoded entry has a rectangle (the rect coders fill it on every coded row); the
  // row id may be absent.
  const aggr_t& layout = tree_->layout();
  s.rect_ = s.entry_->slot<grid_rect_t>(layout.slot_offset(0));
  s.result = s.entry_->has_column(1) ? *s.entry_->slot<int64_t>(layout.slot_offset(1)) : 0;
}

void BTree2dRectSpatial::split_top(spatial_search_t& s) {
  spatial_search_t::range_t& top = s.ranges_.back();
  int m = top.level;
  while (m >= 0) {
    const int word = m / 32;
    const uint32_t mask = bits_from(m % 32);
    if (((top.lo.key[word] ^ top.hi.key[word]) & mask) != 0) break;
    --m;
  }
  if (m < 0) {  // a single key: nothing to split
    top.level = -1;
    return;
  }
  const int word = m / 32, bit = m % 32;
  const uint32_t dim_mask = 0x88888888u >> (3 - (m % 4));
  const uint32_t below = bit == 0 ? 0 : (1u << bit) - 1;
  spatial_search_t::range_t lower = top;
  lower.hi.key[word] &= ~(1u << bit);
  lower.hi.key[word] |= dim_mask & below;
  for (int w = 0; w < word; ++w) lower.hi.key[w] |= dim_mask;
  top.lo.key[word] |= 1u << bit;
  top.lo.key[word] &= ~(dim_mask & below);
  for (int w = 0; w < word; ++w) top.lo.key[w] &= ~dim_mask;
  top.level = m - 1;
  lower.level = m - 1;
  s.ranges_.push_back(lower);
}

bool BTree2dRectSpatial::next_page_may_match(const spatial_search_t& s) const {
  const tree_path_t* p = s.path_;
  for (int32_t level = 1; level < p->depth; ++level) {
    const tree_path_t::level_t& l = p->levels[level];
    if (l.page == nullptr) return false;
    if (l.position < l.page->count() - 1) {
      grid_rect_t* r = nullptr;
      if (!tree_->layout().value_ptr_rect(*l.page->entry(l.position + 1), 0, &r)) return true;
      return compare_grid_keys(*r, s.ranges_.back().hi) <= 0;
    }
  }
  return false;
}

namespace {

const grid_rect_t& last_leaf_rect(const tree_path_t& p, const aggr_t& layout) {
  const tree_page_t* leaf = p.levels[0].page;
  grid_rect_t* r = nullptr;
  layout.value_ptr_rect(*leaf->entry(leaf->count() - 1), 0, &r);
  return *r;
}

bool on_last_leaf_entry(const tree_path_t& p) {
  return p.levels[0].page == nullptr || p.levels[0].position >= p.levels[0].page->count() - 1;
}

}  // namespace

// Scans from the current entry while it lies within the top range; true at a match.
// Entries of the pinned leaf are read in place; the tree moves the path only from one leaf
// to the next.
bool BTree2dRectSpatial::scan(spatial_search_t& s) {
  const grid_rect_t& hi = s.ranges_.back().hi;
  const uint32_t rect_offset = tree_->layout().slot_offset(0);
  for (;;) {
    tree_path_t::level_t& leaf = s.path_->levels[0];
    const int32_t n = leaf.page->count();
    for (int32_t pos = leaf.position; pos < n; ++pos) {
      const page_row_t* e = leaf.page->entry(pos);
      const grid_rect_t* r = e->slot<grid_rect_t>(rect_offset);
      if (compare_grid_keys(*r, hi) > 0) {
        leaf.position = pos;
        s.entry_ = e;
        take_entry(s);
        return false;
      }
      s.rect_ = r;
      if (accept(s)) {
        leaf.position = pos;
        s.entry_ = e;
        take_entry(s);
        return true;
      }
    }
    leaf.position = n - 1;
    s.entry_ = leaf.page->entry(n - 1);
    if (!next_page_may_match(s)) {
      take_entry(s);
      return false;
    }
    if (!tree_->next(s.trx_, &s.entry_, &s.path_, false)) {
      end_search(s);
      return false;
    }
    take_entry(s);
  }
}

bool BTree2dRectSpatial::match(spatial_search_t& s) {
  const aggr_t& layout = tree_->layout();
  while (!s.ranges_.empty()) {
    spatial_search_t::range_t& top = s.ranges_.back();
    // 1. Seek the top range's low key, bounded by its high key.
    layout.set_rect(s.seek_, 0, top.lo);
    layout.set_rect(s.bound_, 0, top.hi);
    s.entry_ = &s.seek_;
    if (!tree_->next_until(s.trx_, &s.entry_, &s.path_, true, &s.bound_)) {
      end_search(s);
      return false;
    }
    // 2. The walk passed the bound: nothing in this range.
    if (s.entry_ == nullptr) {
      s.ranges_.pop_back();
      s.popped_ = true;
      continue;
    }
    // 3.
    take_entry(s);
    if (compare_grid_keys(last_leaf_rect(*s.path_, layout), s.ranges_.back().lo) < 0) {
      end_search(s);
      return false;
    }
    // 4. Drop the ranges that end below the entry.
    bool reseek = false;
    while (compare_grid_keys(*s.rect_, s.ranges_.back().hi) > 0) {
      s.ranges_.pop_back();
      s.popped_ = true;
      if (s.ranges_.empty()) {
        end_search(s);
        return false;
      }
      if (compare_grid_keys(*s.rect_, s.ranges_.back().lo) < 0) {
        reseek = true;
        break;
      }
    }
    if (reseek) continue;
    // 5. Split while the top range ends beyond the leaf page at hand.
    while (s.ranges_.back().level >= 0 &&
           compare_grid_keys(last_leaf_rect(*s.path_, layout), s.ranges_.back().hi) < 0) {
      split_top(s);
    }
    // 6. Scan.
    if (!s.walking_) return false;
    if (scan(s)) {
      s.popped_ = false;
      return true;
    }
    if (!s.walking_) return false;
    // 7.
    s.ranges_.pop_back();
    s.popped_ = true;
  }
  end_search(s);
  return false;
}

bool BTree2dRectSpatial::first(spatial_search_t& s) {
  end_search(s);
  move_first(s);
  if (tree_->depth(s.trx_) == 0) {
    end_search(s);
    return false;
  }
  return match(s);
}

bool BTree2dRectSpatial::next(spatial_search_t& s) {
  if (!s.walking_ || s.ranges_.empty() || s.path_ == nullptr) return false;
  if (!s.popped_) {
    // Continue after the match within the top range.
    tree_path_t::level_t& leaf = s.path_->levels[0];
    bool more = true;
    if (leaf.position < leaf.page->count() - 1) {
      ++leaf.position;
    } else if (next_page_may_match(s)) {
      if (!tree_->next(s.trx_, &s.entry_, &s.path_, false)) {
        end_search(s);
        return false;
      }
    } else {
      more = false;
    }
    if (more) {
      if (scan(s)) return true;
      if (!s.walking_) return false;
    }
    s.ranges_.pop_back();
    s.popped_ = true;
  }
  return match(s);
}

// ---- searches ---------------------------------------------------------------------------

spatial_search_t::spatial_search_t(BTree2dRectSpatial* index, const grid_extent_t& query, int32_t mode,
                                   server_trx* trx)
    : index_(index), trx_(trx), mode_(mode), query_(query), seek_(index->tree().layout(), nullptr),
      bound_(index->tree().layout(), nullptr) {
  seek_.set_count(1);
  index->tree().layout().set_int(bound_, 1, std::numeric_limits<int64_t>::max());
}

std::unique_ptr<spatial_search_t> spatial_search_t::for_shape(BTree2dRectSpatial* index, const sunvex::shp_t& shape,
                                                              server_trx* trx) {
  sunvex::shp_t copy(shape);
  const sunvex::bbox_t box = copy.extent();
  auto s = std::make_unique<spatial_search_t>(index, grid_extent_t{box.xmin, box.ymin, box.xmax, box.ymax}, 3, trx);
  s->shape_ = copy;
  return s;
}

spatial_search_t::~spatial_search_t() {
  if (path_ != nullptr) index_->tree().release_path(trx_, &path_);
  index_->tree().layout().clear_row(seek_);
  index_->tree().layout().clear_row(bound_);
}

}  // namespace qzd
