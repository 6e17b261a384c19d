/*
 * Pairs rows of two streams, by equal values of like-named columns or by overlapping bounding
 * boxes, and delivers the pairs as a stream of its own. The constructors check the operands and
 * fix which columns or sides take part; open then reads rows through the operands' next into
 * sorted lists that hold row ids, not whole rows. next walks those lists and keeps its place in
 * member cursors, so it relies on the order open sorted them into. The natural join seeks its
 * operands to the matching rows and get reads through them, while the spatial join only hands out
 * the two row ids.
 */
#include "db/query/join_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/engine_error.h"
#include "core/shape.h"
#include "core/str.h"
#include "db/query/shape_clip.h"

namespace qzd {

using sunvex::str_t;

namespace {

// Types that pair with one another in the constructor; read_key widens them all to 64 bits, so an
// i32 column and an i64 column compare by value.
bool is_integer_type(int type) { return type >= 1 && type <= 4; }

// Doubles in a total order: NaN above every number and equal to itself.
int compare_reals(double a, double b) {
  // With NaN equal only to NaN the order is consistent, which std::sort and the binary searches
  // need; a plain < would make NaN look equal to every number. It also means that two NaN keys
  // join.
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The bytes a key counts against the join's budget: an entry of its own with its own list of
// values, as the budget has always reckoned it.
size_t key_footprint(const std::vector<join_value_t>& key) {
  // Text counts 2 bytes per UTF-16 unit: a key of one 10-unit text adds 20 bytes to the fixed
  // part. An integer key is charged the same fixed part, although its list stores only an entry
  // for it.
  size_t bytes = sizeof(std::vector<join_value_t>) + sizeof(int64_t) + key.size() * sizeof(join_value_t);
  for (const join_value_t& v : key) bytes += 2 * v.text.size();
  return bytes;
}

// Entry i of list a against entry j of list b, by join values.
int compare_entries(const join_list_t& a, size_t i, const join_list_t& b, size_t j) {
  // Lists of single integers compare by the leads alone, without building a value for either side.
  if (a.integer_keys && b.integer_keys) {
    const int64_t x = a.entries[i].lead, y = b.entries[j].lead;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Two scratch values, because key() may return a span over its scratch and both spans are in use
  // at once.
  join_value_t x, y;
  return compare_join_keys(a.key(i, x), b.key(j, y));
}

}  // namespace

// The first part that differs decides: (1, "a") against (1, "b") gives -1 from the second part.
// Both the sorting and the matching use this order, so a change here changes which rows join as
// well as how they are sorted.
int compare_join_keys(std::span<const join_value_t> a, std::span<const join_value_t> b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const join_value_t& x = a[i];
    const join_value_t& y = b[i];
    // Different kinds are ordered by their enum value, so the fields of a kind that is not set are
    // never compared.
    if (x.kind != y.kind) return x.kind < y.kind ? -1 : 1;
    int c = 0;
    switch (x.kind) {
      case join_value_t::kInteger:
        c = x.integer < y.integer ? -1 : (x.integer > y.integer ? 1 : 0);
        break;
      case join_value_t::kReal:
        c = compare_reals(x.real, y.real);
        break;
      case join_value_t::kText:
        c = x.text.compare(y.text);
        c = c < 0 ? -1 : (c > 0 ? 1 : 0);
        break;
      // Two unset parts count as equal and leave the decision to the parts after them.
      default:
        break;
    }
    if (c != 0) return c;
  }
  // When the shared parts are equal the shorter key sorts first; two empty keys are equal.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// --- natural join -----------------------------------------------------------------------

join_cstream_t::join_cstream_t(cstream_t& left, cstream_t& right, size_t budget)
    : first_(&left), second_(&right), left_(&left), right_(&right), budget_(budget) {
  const int left_count = left.column_count();
  const int right_count = right.column_count();
  std::vector<bool> left_paired(static_cast<size_t>(left_count)), right_paired(static_cast<size_t>(right_count));
  for (int i = 0; i < left_count; ++i) {
    const std::u16string_view name = left.column_name(i);
    // The search goes on after a match: if the right operand has the name twice, the left column
    // is paired with both, so both must equal it, and it stands twice in left_join_ and in the
    // output.
    for (int j = 0; j < right_count; ++j) {
      if (right.column_name(j) != name) continue;
      const int lt = left.column_type(i);
      const int rt = right.column_type(j);
      // Two row ids of their own streams are no common attribute.
      if (lt == kTypeObjectId && rt == kTypeObjectId && name == kRowIdName) continue;
      // Types 1 and 3 may pair, types 4 and 5 may not. Raising here keeps keys of different kinds,
      // which could never be equal, from turning into a silently empty join.
      if (lt != rt && !(is_integer_type(lt) && is_integer_type(rt))) raise_error("join column types mismatch");
      left_join_.push_back(i);
      right_join_.push_back(j);
      left_paired[static_cast<size_t>(i)] = true;
      right_paired[static_cast<size_t>(j)] = true;
      // read_key fetches these columns for every row, whether or not the consumer asks for them.
      left.enable_column(i, true);
      right.enable_column(j, true);
    }
  }
  // Without a common column the join is refused; it does not fall back to pairing every row with
  // every row.
  if (left_join_.empty()) raise_error("there are no join columns");

  // The output is laid out before the operands are exchanged or copied, so its order depends only
  // on how they were written. Left (a, b) and right (b, c) give b, a, c.
  for (int i : left_join_) output_.push_back({&left, i});
  for (int i = 0; i < left_count; ++i)
    if (!left_paired[static_cast<size_t>(i)]) output_.push_back({&left, i});
  for (int j = 0; j < right_count; ++j)
    if (!right_paired[static_cast<size_t>(j)]) output_.push_back({&right, j});

  const bool left_seeks = (left.kind() & 1) != 0;
  const bool right_seeks = (right.kind() & 1) != 0;
  if (left_seeks && right_seeks) {
    mode_ = kMerge;
  } else if (!left_seeks && !right_seeks) {
    mode_ = kLookupOverCopy;
    // The copy takes the place of the right operand everywhere: in the output entries, in second_
    // and in right_. An entry still pointing at the original would read a stream that next does
    // not position.
    copy_ = std::make_unique<copy_cstream_t>(right, budget);
    for (int j : right_join_) copy_->enable_column(j, true);
    for (output_t& o : output_)
      if (o.stream == &right) o.stream = copy_.get();
    second_ = copy_.get();
    right_ = copy_.get();
  } else {
    mode_ = kLookup;
    if (left_seeks) {
      // The join column lists move with their streams, so position k of both lists still names one
      // pair. first_, second_ and output_ are not exchanged, which keeps name lookup, close order
      // and column order as written.
      std::swap(left_, right_);
      std::swap(left_join_, right_join_);
    }
  }
}

join_cstream_t::~join_cstream_t() = default;

const join_cstream_t::output_t& join_cstream_t::output(int column) {
  // The check comes before the cast, which would turn a negative column into a huge index.
  check_column(column);
  return output_[static_cast<size_t>(column)];
}

int join_cstream_t::column_type(int column) {
  const output_t& o = output(column);
  return o.stream->column_type(o.column);
}

std::u16string_view join_cstream_t::column_name(int column) {
  const output_t& o = output(column);
  return o.stream->column_name(o.column);
}

int join_cstream_t::find_column(std::u16string_view name) {
  const int in_first = first_->find_column(name);
  const int in_second = second_->find_column(name);
  // The scan follows output order, so a name that both operands carry outside the join, such as
  // the row id, resolves to the left one. A join column is found through the left operand, the
  // only one whose column is in the output.
  for (size_t i = 0; i < output_.size(); ++i) {
    const output_t& o = output_[i];
    if ((o.stream == first_ && o.column == in_first) || (o.stream == second_ && o.column == in_second))
      return static_cast<int>(i);
  }
  return -1;
}

bool join_cstream_t::enable_column(int column, bool on) {
  const output_t& o = output(column);
  return o.stream->enable_column(o.column, on);
}

bool join_cstream_t::is_enabled(int column) {
  const output_t& o = output(column);
  return o.stream->is_enabled(o.column);
}

bool join_cstream_t::get(vm_t& vm, int column, vm_cell_t& out) {
  const output_t& o = output(column);
  // Reads from the row the owning operand stands on, so it depends on the positions that the last
  // next left behind.
  return o.stream->get(vm, o.column, out);
}

// Moves the stream one row on and leaves it there, so the caller can take row_id() or read further
// columns of the same row.
bool join_cstream_t::read_key(vm_t& vm, cstream_t& stream, const std::vector<int>& columns,
                              std::vector<join_value_t>& key, bool& has_null) {
  if (!stream.next(vm)) return false;
  key.resize(columns.size());
  has_null = false;
  for (size_t k = 0; k < columns.size(); ++k) {
    join_value_t& v = key[k];
    // The key buffer is reused from row to row; without this reset a value of another type or a
    // null would keep the previous row's kind and text.
    v = join_value_t{};
    const int type = stream.column_type(columns[k]);
    vm_cell_t cell;
    stream.get(vm, columns[k], cell);
    if (cell.null) {
      // A null does not end the loop: the remaining cells are still fetched and freed, and the
      // caller drops the whole key.
      has_null = true;
    } else if (type == 1 || type == 2) {
      v.kind = join_value_t::kInteger;
      v.integer = cell.i32();
    } else if (type == 3 || type == 4) {
      v.kind = join_value_t::kInteger;
      v.integer = cell.i64();
    } else if (type == 5 || type == 6) {
      v.kind = join_value_t::kReal;
      v.real = cell.real();
    } else if (type == 7) {
      v.kind = join_value_t::kText;
      // The text is copied into the key, since the cell is freed below. A cell without a string
      // object gives an empty text, not a null.
      if (const auto* text = cell.ptr<str_t>()) v.text = text->view();
    }
    free_typed_cell(cell, type);
  }
  return true;
}

void join_list_t::clear() {
  values.clear();
  entries.clear();
}

void join_cstream_t::read_sorted(vm_t& vm, cstream_t& stream, const std::vector<int>& columns, join_list_t& list) {
  list.clear();
  list.width = columns.size();
  // A single-column list starts out in the compact integer form and leaves it at the first key
  // that is not an integer. A list that stays empty therefore keeps this flag set.
  list.integer_keys = list.width == 1;
  bool has_null = false;
  while (read_key(vm, stream, columns, key_, has_null)) {
    if (has_null) continue;
    // The row is charged before it is stored; rows dropped for a null cost nothing.
    budget_.take(key_footprint(key_));
    join_entry_t entry;
    entry.row_id = stream.row_id();
    if (list.integer_keys) {
      if (key_[0].kind == join_value_t::kInteger) {
        entry.lead = key_[0].integer;
        list.entries.push_back(entry);
        continue;
      }
      // The first key that is not one integer: the keys so far become values.
      list.values.reserve(list.entries.size() + 1);
      // After leads 5 and 7, the values become [5, 7] with offsets 0 and 1, and the key at hand
      // follows at offset 2. The offset must be taken before the value is appended.
      for (join_entry_t& e : list.entries) {
        e.at = list.values.size();
        list.values.emplace_back().kind = join_value_t::kInteger;
        list.values.back().integer = e.lead;
      }
      list.integer_keys = false;
    }
    // An offset and not a pointer, because values may move as it grows. With two join columns the
    // third key starts at 4.
    entry.at = list.values.size();
    // The moved-from parts in key_ are harmless to the next row, as read_key resets each one
    // before filling it.
    for (join_value_t& v : key_) list.values.push_back(std::move(v));
    list.entries.push_back(entry);
  }
  sort_entries(list);
}

void join_cstream_t::sort_entries(join_list_t& list) {
  std::vector<join_entry_t>& entries = list.entries;
  // Entries equal in key and row id are equal in every part: their order among themselves
  // does not matter.
  if (list.integer_keys) {
    // The row id as second criterion makes rows of equal keys come out in row id order, whatever
    // order the operand delivered them in.
    std::sort(entries.begin(), entries.end(), [](const join_entry_t& a, const join_entry_t& b) {
      return a.lead != b.lead ? a.lead < b.lead : a.row_id < b.row_id;
    });
    return;
  }
  // Only the entries move during the sort; the values stay in place, so this pointer and the
  // offsets hold throughout.
  const join_value_t* values = list.values.data();
  const size_t width = list.width;
  std::sort(entries.begin(), entries.end(), [values, width](const join_entry_t& a, const join_entry_t& b) {
    const int c = compare_join_keys({values + a.at, width}, {values + b.at, width});
    return c != 0 ? c < 0 : a.row_id < b.row_id;
  });
}

// The group bounds are left alone, since next reads them only while group_pending_ is set.
// Resetting left_placed_ matters: after a reopen the first pair must seek the left operand again,
// even if it is entry 0.
void join_cstream_t::clear() {
  left_entries_.clear();
  right_entries_.clear();
  key_.clear();
  probe_.clear();
  left_at_ = right_at_ = 0;
  left_placed_ = false;
  group_pending_ = false;
  match_at_ = match_end_ = 0;
  budget_.reset();
}

// Starts from a clean state even when no close came before. Apart from the copy, the operands are
// not opened here; their rows are simply drawn through next. In the lookup modes the left operand
// is not touched until next.
bool join_cstream_t::open(vm_t& vm) {
  clear();
  opened_ = true;
  if (mode_ == kMerge) {
    read_sorted(vm, *left_, left_join_, left_entries_);
    read_sorted(vm, *right_, right_join_, right_entries_);
    return true;
  }
  if (mode_ == kLookupOverCopy) copy_->open(vm);
  // Whatever index the right operand's join column has, the lookup goes through a sorted
  // list of its rows: it holds exactly the rows the operand delivers, each with its own id.
  read_sorted(vm, *right_, right_join_, right_entries_);
  return true;
}

bool join_cstream_t::next(vm_t& vm) {
  if (!opened_) return false;
  if (mode_ != kMerge) {
    for (;;) {
      // Matches of the current left row are used up before another is read. The left operand stays
      // on that row meanwhile, so only the right one is moved.
      if (match_at_ < match_end_) {
        right_->seek(right_entries_.entries[match_at_++].row_id);
        return true;
      }
      bool has_null = false;
      if (!read_key(vm, *left_, left_join_, probe_, has_null)) return false;
      if (has_null) continue;
      // The probe against an entry: negative, 0 or positive as the entry's key sorts below,
      // equal to or above it.
      const join_list_t& list = right_entries_;
      // Comparing leads is possible only if the list and the probe are both single integers;
      // otherwise the full comparison is used.
      const bool by_lead = list.integer_keys && probe_.size() == 1 && probe_[0].kind == join_value_t::kInteger;
      const int64_t lead = by_lead ? probe_[0].integer : 0;
      const std::span<const join_value_t> probe(probe_);
      const join_entry_t* base = list.entries.data();
      join_value_t scratch;
      // The address of the entry gives its index, as the searches pass references into the list
      // itself. One scratch is enough because each result is used up before the next call.
      const auto against = [&](const join_entry_t& e) {
        if (by_lead) return e.lead < lead ? -1 : (e.lead > lead ? 1 : 0);
        return compare_join_keys(list.key(static_cast<size_t>(&e - base), scratch), probe);
      };
      // Two binary searches bound the matches. For leads 3, 5, 5, 8 and probe 5, first is index 1
      // and last is index 3, so entries 1 and 2 match.
      const auto first = std::partition_point(list.entries.begin(), list.entries.end(),
                                              [&](const join_entry_t& e) { return against(e) < 0; });
      const auto last =
          std::partition_point(first, list.entries.end(), [&](const join_entry_t& e) { return against(e) <= 0; });
      // Without a match both ends are equal, and the loop goes straight on to the next left row;
      // an empty right list does this for every row.
      match_at_ = static_cast<size_t>(first - list.entries.begin());
      match_end_ = static_cast<size_t>(last - list.entries.begin());
    }
  }
  for (;;) {
    if (group_pending_) {
      // For 2 left and 3 right rows of one key this delivers 6 pairs with 6 seeks on the right but
      // only 2 on the left.
      if (right_pair_ < right_group_[1]) {
        // The left row stays while the right one varies: it is positioned once per row.
        if (!left_placed_ || left_placed_at_ != left_pair_) left_->seek(left_entries_.entries[left_pair_].row_id);
        left_placed_ = true;
        left_placed_at_ = left_pair_;
        right_->seek(right_entries_.entries[right_pair_].row_id);
        ++right_pair_;
        return true;
      }
      // The right side is used up for this left row: it starts again at the group's beginning for
      // the next one. After the last left row both lists continue behind the group.
      right_pair_ = right_group_[0];
      if (++left_pair_ < left_group_[1]) continue;
      group_pending_ = false;
      left_at_ = left_group_[1];
      right_at_ = right_group_[1];
      continue;
    }
    // Once either list is used up no further key can be equal, so the rest of the other is not
    // looked at.
    if (left_at_ >= left_entries_.size() || right_at_ >= right_entries_.size()) return false;
    const int c = compare_entries(left_entries_, left_at_, right_entries_, right_at_);
    // The smaller key has no partner, because the other list is sorted and already stands above
    // it.
    if (c < 0) {
      ++left_at_;
    } else if (c > 0) {
      ++right_at_;
    } else {
      // Equal keys lie next to each other, so the group ends at the first different one. Left 2,
      // 4, 4 and right 4, 4, 9: the 2 is skipped, then le is 3 and re is 2, which makes four
      // pairs.
      size_t le = left_at_ + 1;
      while (le < left_entries_.size() && compare_entries(left_entries_, le, left_entries_, left_at_) == 0) ++le;
      size_t re = right_at_ + 1;
      while (re < right_entries_.size() && compare_entries(right_entries_, re, right_entries_, right_at_) == 0) ++re;
      left_group_[0] = left_pair_ = left_at_;
      left_group_[1] = le;
      right_group_[0] = right_pair_ = right_at_;
      right_group_[1] = re;
      group_pending_ = true;
    }
  }
}

bool join_cstream_t::close(vm_t& vm) {
  clear();
  opened_ = false;
  // The later operand first: a tuple operand's values lie on the value stack above those of
  // a tuple written before it.
  const bool second_closed = second_->close(vm);
  // Both results are stored before they are combined; with the calls inside the &&, a false from
  // one operand would leave the other unclosed.
  const bool first_closed = first_->close(vm);
  return first_closed && second_closed;
}

// --- spatial join -----------------------------------------------------------------------

joinx_sspx_cursor_t::joinx_sspx_cursor_t(cstream_t& first, cstream_t& second, size_t budget) : budget_(budget) {
  cstream_t* sources[2] = {&first, &second};
  for (int s = 0; s < 2; ++s) {
    cstream_t& stream = *sources[s];
    // Only row ids come out of this join, so a source must be able to find a row again by its id.
    if (!(stream.kind() & 1)) raise_error("only seekable by OID streams may be used in SSPX join");
    side_t& side = sides_[s];
    side.stream = &stream;
    const int n = stream.column_count();
    for (int c = 0; c < n && side.shape_column < 0; ++c)
      if (stream.column_type(c) == 8) side.shape_column = c;
    if (side.shape_column < 0) raise_error("stream in SSPX join must have a shape column");
    // The other columns keep their flags: a restriction below reads the columns it enabled.
    stream.enable_column(side.shape_column, true);
  }
}

std::u16string_view joinx_sspx_cursor_t::column_name(int column) {
  if (column == 0) return u"OID_LEFT";
  if (column == 1) return u"OID_RIGHT";
  return {};
}

int joinx_sspx_cursor_t::find_column(std::u16string_view name) {
  if (name == u"OID_LEFT") return 0;
  if (name == u"OID_RIGHT") return 1;
  return -1;
}

// Unlike the natural join, this one asks for the lists' memory to be given back each time, on open
// as well as on close.
void joinx_sspx_cursor_t::clear() {
  for (side_t& side : sides_) {
    side.boxes.clear();
    side.boxes.shrink_to_fit();
    side.placed.clear();
    side.placed.shrink_to_fit();
    side.current = 0;
  }
  drive_at_ = probe_at_ = 0;
  budget_.reset();
}

bool joinx_sspx_cursor_t::open(vm_t& vm) {
  clear();
  transaction_ = vm.transaction;
  // Starts inside out, so that the first box replaces all four bounds.
  grid_extent_t all{1e60, 1e60, -1e60, -1e60};
  for (side_t& side : sides_) {
    while (side.stream->next(vm)) {
      vm_cell_t cell;
      side.stream->get(vm, side.shape_column, cell);
      // A null cell or an object that is not a shape gives a null pointer here and so an empty
      // shape, which is left out below. The same happens when a stored shape cannot be copied.
      const auto* value = cell.null ? nullptr : dynamic_cast<const shape_value_t*>(cell.ptr<vm_object_t>());
      sunvex::shp_t shape;
      if (value) {
        shape = value->shape;
        if (value->stored && !value->stored->copy_shape_to(shape)) shape = sunvex::shp_t();
      }
      const int64_t id = side.stream->row_id();
      if (shape.num_points() > 0) {
        const sunvex::bbox_t b = shape.extent();
        const grid_extent_t box{b.xmin, b.ymin, b.xmax, b.ymax};
        // One infinite or NaN bound would spoil the common extent, and with it the cells of every
        // other box.
        if (std::isfinite(box.xmin) && std::isfinite(box.ymin) && std::isfinite(box.xmax) &&
            std::isfinite(box.ymax) && box.xmin <= box.xmax && box.ymin <= box.ymax) {
          // Pays for the box and for its later placement together, so filling placed below takes
          // nothing more from the budget. Boxes dropped as duplicates have been charged too.
          budget_.take(sizeof(std::pair<int64_t, grid_extent_t>) + sizeof(placed_t));
          side.boxes.emplace_back(id, box);
        }
      }
      free_typed_cell(cell, 8);
    }
    // One box per row id, the first delivered.
    std::stable_sort(side.boxes.begin(), side.boxes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    side.boxes.erase(std::unique(side.boxes.begin(), side.boxes.end(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; }),
                     side.boxes.end());
    for (const auto& [id, box] : side.boxes) {
      all.xmin = std::min(all.xmin, box.xmin);
      all.ymin = std::min(all.ymin, box.ymin);
      all.xmax = std::max(all.xmax, box.xmax);
      all.ymax = std::max(all.ymax, box.ymax);
    }
  }
  // With one side empty nothing is placed on either side, so next ends at once.
  if (sides_[0].boxes.empty() || sides_[1].boxes.empty()) return true;
  // Bounds of 0 to 200 give a margin of 2 and a grid from -2 to 202.
  const double dx = (all.xmax - all.xmin) * 0.01;
  const double dy = (all.ymax - all.ymin) * 0.01;
  all.xmin -= dx;
  all.xmax += dx;
  all.ymin -= dy;
  all.ymax += dy;
  for (side_t& side : sides_) {
    side.placed.reserve(side.boxes.size());
    for (const auto& entry : side.boxes) {
      const grid_extent_t& box = entry.second;
      // A box 3 wide and 2 high grows by 5 on each side, so x from 10 to 13 becomes 5 to 18 before
      // clipping. A single point does not grow.
      const double grow = (box.xmax - box.xmin) + (box.ymax - box.ymin);
      // Grown boxes reach beyond the grid near its edges: they are clipped to it.
      const grid_extent_t grown{std::max(all.xmin, box.xmin - grow), std::max(all.ymin, box.ymin - grow),
                                std::min(all.xmax, box.xmax + grow), std::min(all.ymax, box.ymax + grow)};
      side.placed.push_back({grid_rect_from_extent(grown, all, kGridCells), entry.first});
    }
  }
  driving_ = sides_[1].placed.size() < sides_[0].placed.size() ? 1 : 0;
  // The driving side runs in grid-key order; the probing side is ordered by its left cell,
  // so that a search stops at the first box that starts right of the driving one.
  std::sort(sides_[driving_].placed.begin(), sides_[driving_].placed.end(), [](const placed_t& a, const placed_t& b) {
    const int c = compare_grid_keys(a.cells, b.cells);
    return c != 0 ? c < 0 : a.row_id < b.row_id;
  });
  std::sort(sides_[1 - driving_].placed.begin(), sides_[1 - driving_].placed.end(),
            [](const placed_t& a, const placed_t& b) {
              return a.cells.x0 != b.cells.x0 ? a.cells.x0 < b.cells.x0 : a.row_id < b.row_id;
            });
  return true;
}

bool joinx_sspx_cursor_t::next(vm_t&) {
  side_t& drive = sides_[driving_];
  side_t& probe = sides_[1 - driving_];
  for (;;) {
    // While a driving box is at hand, the search resumes where the last pair left it.
    if (drive_at_ > 0) {
      const grid_rect_t& d = drive.placed[drive_at_ - 1].cells;
      while (probe_at_ < probe.placed.size()) {
        const placed_t& p = probe.placed[probe_at_++];
        // The probing side is sorted by x0, so every later box starts right of the driving one
        // too, and the scan can end here.
        if (p.cells.x0 > d.x1) {
          probe_at_ = probe.placed.size();
          break;
        }
        // The bounds are inclusive: cells 3 to 5 and 5 to 9 overlap in cell 5.
        if (p.cells.x0 <= d.x1 && d.x0 <= p.cells.x1 && p.cells.y0 <= d.y1 && d.y0 <= p.cells.y1) {
          probe.current = p.row_id;
          return true;
        }
      }
    }
    if (drive_at_ >= drive.placed.size()) return false;
    drive.current = drive.placed[drive_at_++].row_id;
    // Each driving box searches from the beginning, since a box that starts far to the left may
    // still reach it.
    probe_at_ = 0;
  }
}

bool joinx_sspx_cursor_t::close(vm_t& vm) {
  clear();
  // The second source is closed before the first, as in the natural join.
  sides_[1].stream->close(vm);
  sides_[0].stream->close(vm);
  return false;
}

bool joinx_sspx_cursor_t::get(vm_t&, int column, vm_cell_t& out) {
  if (column < 0 || column > 1) return false;
  out = vm_cell_t{};
  // Indexed by source and not by role, so column 0 is the first source's id even when the second
  // one drives.
  out.set_i64(sides_[column].current);
  return true;
}

}  // namespace qzd
