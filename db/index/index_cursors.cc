/*
 * Turns index lookups into streams of 64-bit row ids, with one cursor type for each kind of
 * predicate. Key and spatial cursors do their whole search in open, collecting ids into a set that
 * is sorted once and then drained by next. Row-id, full-text and routing cursors fetch one result
 * per call instead, so their position lives in the cursor between calls. Union and intersection
 * hold one pending id per sub-cursor and rely on those ids ascending. Operands are evaluated in
 * open, which therefore has to come before next. The lookup functions at the end describe the
 * full-text and routing result columns.
 */
#include "db/index/index_cursors.h"

#include <limits>

#include "core/engine_error.h"
#include "db/tree/btree.h"

namespace qzd {

// The pairs are symmetric, so negating twice gives the kind back: not (a > 5), kind 21, becomes a
// <= 5, kind 24. A kind outside 19 to 24 comes back unchanged.
int32_t negate_comparison(int32_t kind) {
  switch (kind) {
    case 19: return 20;
    case 20: return 19;
    case 21: return 24;
    case 24: return 21;
    case 22: return 23;
    case 23: return 22;
    default: return kind;
  }
}

namespace {

// The set is created with the first id, so a null set means no match; callers test the pointer
// before they sort or read it.
void add_id(std::unique_ptr<oid_set_t>& set, int64_t id) {
  if (!set) set = std::make_unique<oid_set_t>();
  if (set->add(id) != 0) raise_error("index result too large");
}

// The probe's key column from the expression's value, as the column's kind takes it.
void set_probe(const aggr_t& layout, row_t& probe, int32_t value_kind, const operand_cell_t& v) {
  // Shorter kinds share a setter with wider ones: a float column is probed with a double, and a
  // short one, through the default case, with a 32-bit integer.
  switch (value_kind) {
    case 3:
    case 4: layout.set_int(probe, 0, v.as_int()); break;
    case 5:
    case 6: layout.set_double(probe, 0, v.as_double()); break;
    case 7: layout.set_wstr(probe, 0, v.text.c_str()); break;
    default: layout.set_int(probe, 0, static_cast<int32_t>(v.as_int())); break;
  }
}

}  // namespace

// ---- key comparisons ----------------------------------------------------------------------

bool reg_idx_cursor_t::open(operand_machine_t& vm) {
  const operand_cell_t value = vm.run(value_);
  result_.reset();
  ABTreeEntry* tree = relation_->key_tree(column_);
  if (tree == nullptr) raise_error("illegal colname in restrict");
  // A comparison with null holds for no row.
  if (value.null()) return true;
  const aggr_t& layout = tree->layout();
  server_trx* trx = relation_->transaction();
  row_t probe(layout, nullptr);
  set_probe(layout, probe, relation_->value_kind(column_), value);
  // With the count at 1 the probe carries a key but no row id, so it compares equal to each entry
  // of that key, whatever row the entry belongs to.
  probe.set_count(1);
  tree_path_t* path = nullptr;
  const row_t* entry = nullptr;
  try {
    bool more;
    // Equal, greater and greater-or-equal can start at the first entry not below the probe; the
    // other kinds need the entries before it and start at the front of the tree. With keys 3, 5,
    // 5, 8 and operand 5, kind 23 starts on the first 5, while kind 21 then steps over both 5s and
    // starts on 8.
    if (kind_ == 19 || kind_ == 21 || kind_ == 23) {
      entry = &probe;
      more = tree->next(trx, &entry, &path, true);
      if (kind_ == 21)
        while (more && layout.compare_rows(probe, *entry) == 0) more = tree->next(trx, &entry, &path, false);
    } else {
      more = tree->first(trx, &entry, &path);
    }
    for (; more; more = tree->next(trx, &entry, &path, false)) {
      // c is negative once the entry's key is above the probe. Because the tree is in key order,
      // the first entry past the bound ends the walk. With keys 3, 5, 8 and operand 5, kind 22
      // takes 3 and stops at 5 (c is 0), kind 24 takes 3 and 5 and stops at 8, and kind 20 passes
      // over 5 but goes on to 8.
      const int c = layout.compare_rows(probe, *entry);
      bool take = true;
      switch (kind_) {
        case 19:
          if (c != 0) more = false;
          break;
        case 20:
          take = c != 0;
          break;
        case 22:
          if (c <= 0) more = false;
          break;
        case 24:
          if (c < 0) more = false;
          break;
        default:
          break;
      }
      if (!more) break;
      if (!take) continue;
      void* id = nullptr;
      if (layout.value_ptr(*entry, 1, &id)) add_id(result_, *static_cast<int64_t*>(id));
    }
  } catch (...) {
    // Adding an id can raise in the middle of the walk, so the path and the probe are given up
    // here as well before the error goes on.
    tree->release_path(trx, &path);
    layout.clear_row(probe);
    throw;
  }
  tree->release_path(trx, &path);
  layout.clear_row(probe);
  // Entries arrive by key, not by row id: key 3 with id 9 comes before key 5 with id 2. The sort
  // gives the ascending ids that the merging cursors need.
  if (result_) result_->sort();
  return true;
}

bool reg_idx_cursor_t::next(operand_machine_t&, int64_t* id) { return result_ && result_->next(id); }

bool reg_idx_cursor_t::close(operand_machine_t&) {
  result_.reset();
  return true;
}

// ---- row-id comparisons -------------------------------------------------------------------

bool oid_idx_cursor_t::open(operand_machine_t& vm) {
  const operand_cell_t value = vm.run(value_);
  if (value.null()) return false;
  bound_ = value.as_int();
  done_ = false;
  // Picks the smallest id that can qualify. Greater than 41 starts at 42; when the bound is the
  // largest 64-bit value nothing can be greater, and adding 1 would overflow, so the walk is
  // marked done. Not equal, less, and less or equal start at the smallest id.
  switch (kind_) {
    case 19:
    case 23: current_ = bound_; break;
    case 21:
      done_ = bound_ == std::numeric_limits<int64_t>::max();
      current_ = done_ ? bound_ : bound_ + 1;
      break;
    default: current_ = std::numeric_limits<int64_t>::min(); break;
  }
  return true;
}

bool oid_idx_cursor_t::next(operand_machine_t&, int64_t* id) {
  if (kind_ < 19 || kind_ > 24) return false;
  while (!done_) {
    int64_t found = 0;
    // An id below the requested start is treated as the end too; going on from it would move the
    // walk backwards and could repeat ids.
    if (!relation_->next_existing_id(current_, &found) || found < current_) {
      done_ = true;
      return false;
    }
    // The next start is set before the kind is tested, so that the continue for kind 20 makes
    // progress. After the largest id there is no next start, and the walk ends without
    // overflowing.
    if (found == std::numeric_limits<int64_t>::max()) {
      done_ = true;
    } else {
      current_ = found + 1;
    }
    switch (kind_) {
      // Equality needs one probe: the lookup returns the first existing id at or above the bound,
      // so any other id means that the row does not exist.
      case 19:
        done_ = true;
        if (found != bound_) return false;
        break;
      case 20:
        if (found == bound_) continue;
        break;
      case 22:
        if (found >= bound_) {
          done_ = true;
          return false;
        }
        break;
      case 24:
        if (found > bound_) {
          done_ = true;
          return false;
        }
        break;
      default:
        break;
    }
    *id = found;
    return true;
  }
  return false;
}

// ---- spatial predicate --------------------------------------------------------------------

bool sp_idx_cursor_t::open(operand_machine_t& vm) {
  BTree2dRectSpatial* index = relation_->spatial_index(column_);
  if (index == nullptr) raise_error("illegal colname in spatial lookup");
  server_trx* trx = relation_->transaction();
  std::unique_ptr<spatial_search_t> search;
  if (extent_form_) {
    if (operands_.size() != 4) raise_error("illegal args in spatial lookup");
    double v[4];
    for (int i = 0; i < 4; ++i) v[i] = vm.run(operands_[i]).as_double();
    // The extent form uses mode 0, overlap on grid cells; the shape form below goes through mode
    // 3, which also tests each candidate against the shape.
    search = std::make_unique<spatial_search_t>(index, grid_extent_t{v[0], v[1], v[2], v[3]}, 0, trx);
  } else {
    const operand_cell_t shape = vm.run(operands_[0]);
    search = spatial_search_t::for_shape(index, shape.shape, trx);
  }
  result_.reset();
  // Matches come in the order of the rectangle keys, hence the sort afterwards. Running until
  // false also lets the index drop the search's ranges and release its path.
  for (bool more = index->first(*search); more; more = index->next(*search)) add_id(result_, search->result);
  if (result_) result_->sort();
  return true;
}

bool sp_idx_cursor_t::next(operand_machine_t&, int64_t* id) { return result_ && result_->next(id); }

bool sp_idx_cursor_t::close(operand_machine_t&) {
  result_.reset();
  return true;
}

// ---- union and intersection ---------------------------------------------------------------

bool merge_idx_cursor_t::open(operand_machine_t& vm) {
  for (auto& sub : subs_)
    if (!sub->open(vm)) return false;
  // Nothing is fetched yet: the flag leaves the first fetch to start, on the first call of next.
  current_.assign(subs_.size(), -1);
  live_.assign(subs_.size(), false);
  first_ = true;
  return true;
}

bool merge_idx_cursor_t::close(operand_machine_t& vm) {
  for (auto& sub : subs_)
    if (!sub->close(vm)) return false;
  current_.clear();
  live_.clear();
  return true;
}

// The live flag, not the -1, tells whether a sub-cursor still has an id; the merges check it
// before they trust the pending value.
void merge_idx_cursor_t::advance(operand_machine_t& vm, size_t i) {
  int64_t id = -1;
  live_[i] = subs_[i]->next(vm, &id);
  current_[i] = live_[i] ? id : -1;
}

void merge_idx_cursor_t::start(operand_machine_t& vm) {
  if (!first_) return;
  first_ = false;
  for (size_t i = 0; i < subs_.size(); ++i) advance(vm, i);
}

// Returns the least pending id and moves on each sub-cursor that holds it, so an id found by
// several comes out once: 2, 5 and 2, 7 give 2, 5, 7. Exhausted sub-cursors are passed over, and
// the union ends when none is live.
bool orer_idx_cursor_t::next(operand_machine_t& vm, int64_t* id) {
  start(vm);
  bool any = false;
  int64_t least = 0;
  for (size_t i = 0; i < subs_.size(); ++i) {
    if (live_[i] && (!any || current_[i] < least)) {
      least = current_[i];
      any = true;
    }
  }
  if (!any) return false;
  for (size_t i = 0; i < subs_.size(); ++i)
    if (live_[i] && current_[i] == least) advance(vm, i);
  *id = least;
  return true;
}

// Moves the sub-cursors holding the least id forward until they agree. For 1, 4 and 4, 9 the first
// round has least 1 and advances the first one to 4; the second finds 4 in both and returns it.
// One exhausted sub-cursor ends the intersection. Without the check for an empty list, zero
// matches would equal zero sub-cursors and id 0 would be returned forever.
bool ander_idx_cursor_t::next(operand_machine_t& vm, int64_t* id) {
  start(vm);
  if (subs_.empty()) return false;
  for (;;) {
    int64_t least = 0;
    for (size_t i = 0; i < subs_.size(); ++i) {
      if (!live_[i]) return false;
      if (i == 0 || current_[i] < least) least = current_[i];
    }
    size_t equal = 0;
    for (size_t i = 0; i < subs_.size(); ++i) {
      if (current_[i] == least) {
        ++equal;
        advance(vm, i);
      }
    }
    if (equal == subs_.size()) {
      *id = least;
      return true;
    }
  }
}

// ---- full-text predicate -----------------------------------------------------------------

bool ft_idx_cursor_t::open(operand_machine_t& vm) {
  const operand_cell_t text = vm.run(text_);
  query_ = text.kind == operand_cell_t::kind_t::kText ? text.text : std::u16string();
  // The search is built over the index object, so it is dropped before the index is replaced;
  // close keeps the same order.
  search_.reset();
  index_ = relation_->open_fulltext_index(column_);
  if (!index_) raise_error("table doesn't have any freetext index");
  search_ = std::make_unique<ft_search_t>(*index_, mask_);
  returned_ = ft_result_t{};
  first_ = true;
  return true;
}

bool ft_idx_cursor_t::advance() {
  if (!search_) return false;
  const bool more = first_ ? index_->first(*search_, query_) : index_->next(*search_);
  first_ = false;
  return more;
}

bool ft_idx_cursor_t::next(operand_machine_t&, int64_t* id) {
  if (!advance()) return false;
  *id = search_->last().oid;
  return true;
}

bool ft_idx_cursor_t::next_row(operand_machine_t&, ft_result_t* row) {
  // Read before advance clears the flag: on the first fetch there is no earlier result, and
  // comparing with the blank one could drop a real row.
  const bool started = !first_;
  for (;;) {
    if (!advance()) return false;
    if (!started || !(search_->last() == returned_)) break;
  }
  returned_ = search_->last();
  *row = returned_;
  return true;
}

bool ft_idx_cursor_t::close(operand_machine_t&) {
  search_.reset();
  index_.reset();
  return true;
}

// ---- routing ---------------------------------------------------------------------------------

namespace {

// An edge row id from an operand: a double that names no 64-bit id gives -1 (no edge).
int64_t edge_id_of(const operand_cell_t& cell) {
  if (cell.kind != operand_cell_t::kind_t::kDouble) return cell.i;
  // Written so that a NaN fails the test as well. The limits lie just inside the 64-bit range,
  // about 9.223e18, beyond which the cast would be undefined.
  if (!(cell.d >= -9.2e18 && cell.d <= 9.2e18)) return -1;
  return static_cast<int64_t>(cell.d);
}

}  // namespace

bool rx_idx_cursor_t::open(operand_machine_t& vm) {
  std::array<operand_cell_t, 4> values;
  for (size_t i = 0; i < values.size(); ++i) values[i] = vm.run(operands_[i]);
  // The state holds a pointer to the index, so it goes first, before the assignment below destroys
  // the old index.
  state_.reset();
  index_ = relation_->open_routing_index(column_, locator_);
  if (!index_) raise_error("table doesn't have any routing index");
  state_ = std::make_unique<route_state_t>(index_.get(), &vm);
  state_->trx = relation_->transaction();
  if (exact_) {
    state_->set_edges(edge_id_of(values[0]), values[1].as_double(), edge_id_of(values[2]), values[3].as_double());
  } else {
    state_->set_points({values[0].as_double(), values[1].as_double()}, {values[2].as_double(), values[3].as_double()});
  }
  first_ = true;
  return true;
}

bool rx_idx_cursor_t::advance() {
  if (!state_) return false;
  // The first fetch computes the route and yields its first row; later ones step along that route.
  const bool more = first_ ? index_->find_route(*state_) : index_->next_route_row(*state_);
  first_ = false;
  return more;
}

bool rx_idx_cursor_t::next(operand_machine_t&, int64_t* id) {
  if (!advance()) return false;
  *id = state_->current_edge;
  return true;
}

bool rx_idx_cursor_t::next_row(operand_machine_t&, const row_t** row) {
  if (!advance()) return false;
  *row = &state_->result;
  return true;
}

bool rx_idx_cursor_t::close(operand_machine_t&) {
  state_.reset();
  index_.reset();
  return true;
}

// ---- result columns -----------------------------------------------------------------------

namespace {

struct result_column_t {
  const char16_t* name;
  int32_t type;
};
// A column's number is its position here, starting at 0: number 1 is OID in both tables.
constexpr result_column_t kFtColumns[] = {{u"TABID", 2}, {u"OID", 3}, {u"SCORE", 2}};
constexpr result_column_t kRxColumns[] = {
    {u"TABID", 2}, {u"OID", 3}, {u"PERCENT_FROM", 6}, {u"PERCENT_TO", 6}, {u"REVERT", 2}};

template <size_t N>
const result_column_t* column_at(const result_column_t (&table)[N], int32_t i) {
  return i >= 0 && static_cast<size_t>(i) < N ? &table[i] : nullptr;
}

}  // namespace

const char16_t* ft_column_name(int32_t i) {
  const auto* c = column_at(kFtColumns, i);
  return c ? c->name : nullptr;
}
int32_t ft_column_type(int32_t i) {
  const auto* c = column_at(kFtColumns, i);
  return c ? c->type : 0;
}
const char16_t* rx_column_name(int32_t i) {
  const auto* c = column_at(kRxColumns, i);
  return c ? c->name : nullptr;
}
int32_t rx_column_type(int32_t i) {
  const auto* c = column_at(kRxColumns, i);
  return c ? c->type : 0;
}

}  // namespace qzd
