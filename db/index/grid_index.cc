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

// One axis of a grid: true for a cell of at least epsilon whose first cell ends before the
// extent does, and for a flat extent (which `settle_axis` gives cell size 1 and max = min).
bool axis_fits(double min, double max, double cell) {
  if (!(cell >= kEpsilon)) return std::fabs(max - min) <= kEpsilon;
  return min + cell < max;
}

void settle_axis(double& min, double& max, double& cell) {
  if (!(cell >= kEpsilon)) {
    max = min;
    cell = 1;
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

// Writes a key into the rect slot of a seek row (rect columns compare by key alone).
void set_key(row_t& row, uint32_t offset, grid_key_t key) {
  grid_rect_t* r = row.slot<grid_rect_t>(offset);
  for (int w = 0; w < 4; ++w) r->key[w] = static_cast<uint32_t>(key >> (32 * w));
}

}  // namespace

const char* grid_spec_t::fault() const {
  grid_spec_t settled = *this;
  if (!axis_fits(full.xmin, full.xmax, cell_x)) return "given fullExtent is invalid (X)";
  if (!axis_fits(full.ymin, full.ymax, cell_y)) return "given fullExtent is invalid (Y)";
  settle_axis(settled.full.xmin, settled.full.xmax, settled.cell_x);
  settle_axis(settled.full.ymin, settled.full.ymax, settled.cell_y);
  const grid_extent_t& f = settled.full;
  if (!(f.xmax - f.xmin <= settled.cell_x * kMaxCells)) return "gridSizeX is too small";
  if (!(f.ymax - f.ymin <= settled.cell_y * kMaxCells)) return "gridSizeY is too small";
  return nullptr;
}

void grid_spec_t::validate() {
  if (const char* message = fault()) raise_error(message);
  settle_axis(full.xmin, full.xmax, cell_x);
  settle_axis(full.ymin, full.ymax, cell_y);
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

// ---- boxes ------------------------------------------------------------------------------

grid_box_t::grid_box_t(const grid_rect_t& lo, const grid_rect_t& hi) {
  const uint32_t mins[4] = {lo.x0, hi.x1, lo.y0, hi.y1}, maxs[4] = {hi.x0, lo.x1, hi.y0, lo.y1};
  empty_ = false;
  for (int i = 0; i < 4; ++i) {
    if (mins[i] > maxs[i]) empty_ = true;
    min_[i] = mins[i];
    span_[i] = maxs[i] - mins[i];
  }
  low_ = grid_key_of(flat_rect_t::of(lo));
  high_ = grid_key_of(flat_rect_t::of(hi));
}

namespace {

// Key bits of the dimension of bit b below it.
grid_key_t dimension_below(int b) {
  const uint64_t nibbles = 0x8888888888888888ull >> (3 - (b % 4));
  return (grid_key_t{nibbles} << 64 | nibbles) & ((grid_key_t{1} << b) - 1);
}

int highest_bit(grid_key_t v) {
  const auto top = static_cast<uint64_t>(v >> 64);
  return top != 0 ? 127 - __builtin_clzll(top) : 63 - __builtin_clzll(static_cast<uint64_t>(v));
}

}  // namespace

// Walks the key's bits from the top, narrowing [low, high] to the half that holds the key
// at each bit where the box splits (Tropf and Herzog's BIGMIN). Where the key falls in the
// lower half, the upper half's first key is the best answer so far.
bool grid_box_t::next_key(grid_key_t key, grid_key_t* out) const {
  if (empty_) return false;
  grid_key_t low = low_, high = high_;
  bool found = false;
  grid_key_t best = 0;
  grid_key_t rest = ~grid_key_t{0};  // the bits still to decide
  for (;;) {
    const grid_key_t differ = ((key ^ low) | (key ^ high)) & rest;
    if (differ == 0) break;  // the key itself is the only key left
    const int b = highest_bit(differ);
    const grid_key_t bit = grid_key_t{1} << b;
    const grid_key_t below = dimension_below(b);
    const bool k = (key & bit) != 0, l = (low & bit) != 0, h = (high & bit) != 0;
    if (!k && !l && h) {
      best = (low | bit) & ~below;  // the upper half's first key
      found = true;
      high = (high & ~bit) | below;
    } else if (!k && l) {
      *out = low;  // every key left lies above the key
      return true;
    } else if (k && !h) {
      break;  // every key left lies below the key
    } else {  // k, !l, h
      low = (low | bit) & ~below;
    }
    rest = bit - 1;
  }
  if (found) *out = best;
  return found;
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
  grid_rect_t lo, hi;
  switch (s.mode_) {
    case 1:
      lo.set(0, X, 0, Y);
      hi.set(cell_x(q.xmin), cell_x(q.xmax), cell_y(q.ymin), cell_y(q.ymax));
      break;
    case 2:
      lo.set(cell_x(q.xmin), cell_x(q.xmax), cell_y(q.ymin), cell_y(q.ymax));
      hi.set(X, 0, Y, 0);
      break;
    default:  // 0 and 3
      lo.set(0, X, 0, Y);
      hi.set(cell_x(q.xmax), cell_x(q.xmin), cell_y(q.ymax), cell_y(q.ymin));
      break;
  }
  // A stored rectangle r lies in the box when lo.x0 <= r.x0 <= hi.x0, hi.x1 <= r.x1 <=
  // lo.x1, lo.y0 <= r.y0 <= hi.y0 and hi.y1 <= r.y1 <= lo.y1.
  s.box_ = grid_box_t(lo, hi);
  s.ranges_.clear();
  s.ranges_.reserve(130);
  s.ranges_.push_back({grid_key_of(flat_rect_t::of(lo)), grid_key_of(flat_rect_t::of(hi)), 127});
  s.top_hi_ = flat_rect_t::of(hi);
  s.popped_ = false;
  s.walking_ = true;
}

bool BTree2dRectSpatial::accept(const spatial_search_t& s, const flat_rect_t& r) const {
  if (s.mode_ == 3) {
    grid_rect_t cells;
    cells.x0 = r.x0;
    cells.x1 = r.x1;
    cells.y0 = r.y0;
    cells.y1 = r.y1;
    return shape_rect_test()(s.shape_, grid_.grid_to_extent(cells));
  }
  return s.box_.holds(r);
}

void spatial_search_t::push(const range_t& range) {
  ranges_.push_back(range);
  top_hi_ = flat_of_key(range.hi);
}

void spatial_search_t::pop() {
  ranges_.pop_back();
  popped_ = true;
  if (!ranges_.empty()) top_hi_ = flat_of_key(ranges_.back().hi);
}

void BTree2dRectSpatial::split_top(spatial_search_t& s) {
  spatial_search_t::range_t& top = s.ranges_.back();
  // The bits above the level agree in both keys (every split leaves them so): the range
  // splits at its highest differing bit.
  const grid_key_t differ = top.lo ^ top.hi;
  if (differ == 0 || top.level < 0) {  // a single key: nothing to split
    top.level = -1;
    return;
  }
  const int m = std::min(highest_bit(differ), top.level);
  const grid_key_t bit = grid_key_t{1} << m;
  const grid_key_t dimension = dimension_below(m);
  spatial_search_t::range_t lower = top;
  lower.hi = (lower.hi & ~bit) | dimension;
  top.lo = (top.lo | bit) & ~dimension;
  top.level = m - 1;
  lower.level = m - 1;
  s.push(lower);
}

bool BTree2dRectSpatial::next_page_may_match(const spatial_search_t& s) const {
  const tree_path_t* p = s.path_;
  for (int32_t level = 1; level < p->depth; ++level) {
    const tree_path_t::level_t& l = p->levels[level];
    if (l.page == nullptr) return false;
    if (l.position < l.page->count() - 1) {
      if (const rect_entry_t* keys = l.page->rect_keys()) return !keys[l.position + 1].key_above(s.top_hi_);
      grid_rect_t* r = nullptr;
      if (!tree_->layout().value_ptr_rect(*l.page->entry(l.position + 1), 0, &r)) return true;
      return !flat_rect_t::of(*r).key_above(s.top_hi_);
    }
  }
  return false;
}

namespace {

int64_t page_id(const tree_page_t& page, int32_t i, const aggr_t& layout) {
  const page_row_t& e = *page.entry(i);
  return e.has_column(1) ? *e.slot<int64_t>(layout.slot_offset(1)) : 0;
}

flat_rect_t page_rect(const tree_page_t& page, int32_t i, uint32_t offset) {
  if (const rect_entry_t* keys = page.rect_keys()) return keys[i];
  return flat_rect_t::of(*page.entry(i)->slot<grid_rect_t>(offset));
}

// Consecutive entries that miss the box before the scan jumps to the next key in the box.
constexpr int32_t kMissesBeforeSkip = 16;

// The first position from `pos` whose key lies above `hi` or whose rectangle the search
// takes (n when none); *taken tells which. Modes 0 to 2 jump over runs of entries that
// miss the box to the next key that can lie in it; *exhausted tells that no key above the
// last one read lies in the box.
int32_t scan_box(const tree_page_t& page, const rect_entry_t* keys, int32_t pos, int32_t n, const flat_rect_t& hi, const grid_box_t& box,
                 bool* taken, bool* exhausted) {
  int32_t misses = 0;
  for (; pos < n; ++pos) {
    const flat_rect_t& k = keys[pos];
    if (k.key_above(hi)) break;
    if (box.holds(k)) {
      *taken = true;
      return pos;
    }
    if (++misses < kMissesBeforeSkip) continue;
    misses = 0;
    grid_key_t next = 0;
    if (!box.next_key(grid_key_of(k), &next)) {
      *exhausted = true;
      break;
    }
    pos = page.rect_lower_bound_near(pos + 1, flat_of_key(next)) - 1;
  }
  *taken = false;
  return pos;
}

// The same for any mode, entry by entry.
template <class Keys>
int32_t scan_page(const Keys& keys, int32_t pos, int32_t n, const flat_rect_t& hi, bool* taken,
                  const BTree2dRectSpatial& index, const spatial_search_t& s) {
  for (; pos < n; ++pos) {
    const flat_rect_t& k = keys(pos);
    if (k.key_above(hi)) break;
    if (index.accept(s, k)) {
      *taken = true;
      return pos;
    }
  }
  *taken = false;
  return pos;
}

}  // namespace

// Scans from the current entry while it lies within the top range; true at a match.
// Entries of the pinned leaf are read in place, through the page's side-by-side rects; the
// tree moves the path only from one leaf to the next.
bool BTree2dRectSpatial::scan(spatial_search_t& s) {
  const flat_rect_t hi = s.top_hi_;
  const uint32_t rect_offset = tree_->layout().slot_offset(0);
  for (;;) {
    tree_path_t::level_t& leaf = s.path_->levels[0];
    const tree_page_t& page = *leaf.page;
    const int32_t n = page.count();
    bool taken = false, exhausted = false;
    int32_t pos;
    const rect_entry_t* keys = page.rect_keys();
    if (keys != nullptr && s.mode_ != 3) {
      pos = scan_box(page, keys, leaf.position, n, hi, s.box_, &taken, &exhausted);
      if (exhausted) {
        end_search(s);
        return false;
      }
    } else if (keys != nullptr) {
      pos = scan_page([keys](int32_t i) -> const flat_rect_t& { return keys[i]; }, leaf.position, n, hi, &taken,
                      *this, s);
    } else {
      pos = scan_page([&page, rect_offset](int32_t i) { return page_rect(page, i, rect_offset); }, leaf.position, n,
                      hi, &taken, *this, s);
    }
    if (pos < n) {
      // The entry row itself is not read: the walk goes on from the path's position.
      leaf.position = pos;
      if (taken) s.result = keys != nullptr ? keys[pos].next : page_id(page, pos, tree_->layout());
      return taken;
    }
    leaf.position = n - 1;
    if (!next_page_may_match(s)) return false;
    if (!tree_->next(s.trx_, &s.entry_, &s.path_, false)) {
      end_search(s);
      return false;
    }
  }
}

bool BTree2dRectSpatial::seek_in_leaf(spatial_search_t& s) const {
  if (s.path_ == nullptr || s.path_->depth <= 0) return false;
  tree_path_t::level_t& leaf = s.path_->levels[0];
  if (leaf.page == nullptr) return false;
  const rect_entry_t* keys = leaf.page->rect_keys();
  const int32_t n = leaf.page->count();
  if (keys == nullptr || n == 0) return false;
  const flat_rect_t target = flat_of_key(s.ranges_.back().lo);
  // Entries of the target's key may end the leaf before: the first entry must lie below it.
  if (!keys[0].key_below(target) || keys[n - 1].key_below(target)) return false;
  const int32_t from = leaf.position >= 0 && leaf.position < n && keys[leaf.position].key_below(target) ? leaf.position : 0;
  leaf.position = leaf.page->rect_lower_bound_near(from, target);
  return true;
}

bool BTree2dRectSpatial::match(spatial_search_t& s) {
  const aggr_t& layout = tree_->layout();
  const uint32_t rect_offset = layout.slot_offset(0);
  while (!s.ranges_.empty()) {
    // 1. Seek the top range's low key, bounded by its high key: within the leaf at hand
    // when it holds keys on both sides of it, else through the tree.
    if (!seek_in_leaf(s)) {
      set_key(s.seek_, rect_offset, s.ranges_.back().lo);
      set_key(s.bound_, rect_offset, s.ranges_.back().hi);
      s.entry_ = &s.seek_;
      if (!tree_->next_until(s.trx_, &s.entry_, &s.path_, true, &s.bound_)) {
        end_search(s);
        return false;
      }
      // 2. The walk passed the bound: nothing in this range.
      if (s.entry_ == nullptr) {
        s.pop();
        continue;
      }
    }
    // 3. Nothing at or above the low key: the tree has nothing more.
    const tree_path_t::level_t& leaf = s.path_->levels[0];
    const grid_key_t entry = grid_key_of(page_rect(*leaf.page, leaf.position, rect_offset));
    const grid_key_t last = grid_key_of(page_rect(*leaf.page, leaf.page->count() - 1, rect_offset));
    if (last < s.ranges_.back().lo) {
      end_search(s);
      return false;
    }
    // 4. Drop the ranges that end below the entry.
    bool reseek = false;
    while (entry > s.ranges_.back().hi) {
      s.pop();
      if (s.ranges_.empty()) {
        end_search(s);
        return false;
      }
      if (entry < s.ranges_.back().lo) {
        reseek = true;
        break;
      }
    }
    if (reseek) continue;
    // 5. Split while the top range ends beyond the leaf page at hand.
    while (s.ranges_.back().level >= 0 && last < s.ranges_.back().hi) split_top(s);
    // 6. Scan.
    if (scan(s)) {
      s.popped_ = false;
      return true;
    }
    if (!s.walking_) return false;
    // 7.
    s.pop();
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
    s.pop();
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
