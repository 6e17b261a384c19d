/*
 * Turns a list of column type codes into a table of slot offsets and function pointers, and runs
 * the row operations through that table. The constructor maps each code to a stored code and a
 * slot kind; setting, copying, clearing and comparing then add the column's offset to the row's
 * buffer and call that kind's function. The row's filled count limits which slots are touched. A
 * row needs a buffer from init_row or copy_row before values are set, and must pass through
 * clear_row before the buffer is freed, because freeing it does not release what the slots own.
 */
#include "db/tree/record_layout.h"

#include "db/file/storage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/engine_error.h"
#include "db/base/arena.h"
#include "db/base/engine_heap.h"
#include "db/base/engine_text.h"

namespace qzd {

// --- bytes_value_t ---------------------------------------------------------------------

namespace {

// A zero-terminated copy of n bytes from the heap or the arena.
uint8_t* copy_text(const uint8_t* bytes, int32_t n, arena_t* arena) {
  // A negative length counts as zero. The result is then a single zero byte and not null, so empty
  // text stays distinct from the null value.
  const size_t size = n > 0 ? static_cast<size_t>(n) : 0;
  auto* p = static_cast<uint8_t*>(arena ? arena->alloc(size + 1) : engine_alloc(size + 1));
  if (!p) raise_error("out of memory");
  if (size && bytes) std::memcpy(p, bytes, size);
  p[size] = 0;
  return p;
}

}  // namespace

// Only a set owned flag lets the block be freed; shared bytes are just forgotten. All fields are
// cleared, so a second call does nothing.
void bytes_value_t::release() {
  if (owned) engine_free(const_cast<uint8_t*>(data));
  data = nullptr;
  length = 0;
  owned = 0;
}

void bytes_value_t::assign(const bytes_value_t& other, bool copy) {
  // Self-assignment must stop here, since release() below would drop the very bytes being
  // assigned.
  if (this == &other) return;
  // The copy is made before the old data goes: the other value may share it.
  const uint8_t* p = other.data;
  if (copy && other.data) p = copy_text(other.data, other.length, nullptr);
  const int32_t n = other.length;
  release();
  data = p;
  length = n;
  // Null data gives an unowned null value even when a copy was asked for. With copy false the
  // value only borrows, so the source's bytes must outlive it.
  owned = copy && p ? 1 : 0;
}

void bytes_value_t::assign_in_arena(const bytes_value_t& other, arena_t* arena) {
  if (this == &other) return;
  const uint8_t* p = other.data ? copy_text(other.data, other.length, arena) : nullptr;
  const int32_t n = other.length;
  release();
  data = p;
  length = n;
  // Arena memory goes with the arena, so the value owns its bytes only when a null arena made
  // copy_text use the heap.
  owned = p && !arena ? 1 : 0;
}

bytes_value_t bytes_value_t::from_wstr(const char16_t* text) {
  bytes_value_t v;
  if (!text) return v;
  size_t units = 0;
  while (text[units]) ++units;
  const size_t size = utf8_size_of_wstr(text);
  // The bound keeps both the length and size + 1 within int32_t: 0x7FFFFFFE + 1 is 0x7FFFFFFF, the
  // largest value it holds.
  if (size > 0x7FFFFFFE) raise_error("text too long");
  auto* p = static_cast<char*>(engine_alloc(size + 1));
  if (!p) raise_error("out of memory");
  const char16_t* source = text;
  // The capacity counts the terminator's byte too: a multi-byte sequence must end before
  // the last byte.
  const size_t written = utf16_to_utf8(p, &source, units, size + 1);
  p[written] = 0;
  v.data = reinterpret_cast<const uint8_t*>(p);
  v.length = static_cast<int32_t>(written);
  v.owned = 1;
  return v;
}

// Null sorts before any non-null value, the empty one included. For "ab" against "abc" the two
// common bytes match and the result is -99, the negated 'c'; with the arguments swapped it is 99.
// Only the sign carries the order.
int compare_bytes(const bytes_value_t& a, const bytes_value_t& b) {
  if (a.data == b.data) return 0;
  if (!a.data) return -1;
  if (!b.data) return 1;
  // Bytes as unsigned numbers up to and including a's terminator. A terminator is never
  // read from memory: shared data need not carry one.
  const int32_t la = std::max(a.length, 0), lb = std::max(b.length, 0);
  const int32_t common = std::min(la, lb);
  for (int32_t k = 0; k < common; ++k) {
    if (a.data[k] != b.data[k]) return static_cast<int>(a.data[k]) - static_cast<int>(b.data[k]);
  }
  if (la == lb) return 0;
  if (la < lb) return -static_cast<int>(b.data[common]);  // a's terminator against b's byte
  // b ended first: a's byte against b's terminator; an embedded zero in a still makes it
  // the longer value.
  return a.data[common] != 0 ? static_cast<int>(a.data[common]) : 1;
}

// --- rows ------------------------------------------------------------------------------

row_t::row_t(const aggr_t& layout, arena_t* arena) {
  // The count must be set before init_row, which initialises only the slots below it. The cast
  // loses nothing, because a layout has at most 255 columns.
  count = static_cast<uint8_t>(layout.column_count());
  flags = 0;
  layout.init_row(*this, arena);
}

void row_t::free_data() {
  // An arena buffer is only forgotten, as its memory belongs to the arena. The size is left as it
  // was; the null buffer is what makes provide_buffer allocate again.
  if (buffer && (flags & kHeapBuffer)) engine_free(buffer);
  buffer = nullptr;
}

void row_t::reset() {
  free_data();
  size = 0;
  flags = kHeapBuffer;
}

// --- slot functions ----------------------------------------------------------------------

namespace {

// Plain slots are copied byte for byte with nothing to release first, so the copy flag and the
// arena play no part. The unnamed parameters are there to fit the function pointer types of the
// table.
template <size_t N>
void copy_slot(void* slot, const void* value, bool) {
  std::memcpy(slot, value, N);
}
template <size_t N>
void copy_slot_arena(void* slot, const void* source, arena_t*) {
  std::memcpy(slot, source, N);
}
template <size_t N>
void copy_slot_arena_flag(void* slot, const void* value, arena_t*, bool) {
  std::memcpy(slot, value, N);
}
// These functions fill the table where a slot kind has nothing to do, so callers can call through
// a column's pointers without a null test.
void no_init(void*) {}
void no_destroy(void*) {}
void no_assign(void*, const void*, bool) {}
void no_arena_copy(void*, const void*, arena_t*) {}
void no_assign_arena(void*, const void*, arena_t*, bool) {}
// Zero means that the column never decides an order: two rows that differ only in a blob compare
// as equal.
int compare_none(const void*, const void*) { return 0; }

int compare_int(const void* l, const void* r) {
  int64_t a, b;
  std::memcpy(&a, l, 8);
  std::memcpy(&b, r, 8);
  // Two comparisons are used because a subtraction could overflow: the smallest int64_t against 1
  // gives 0 - 1 = -1 here.
  return (a > b) - (a < b);
}
// The two work words take no part in the order. If either side is NaN, both tests are false and
// the result is 0.
int compare_double(const void* l, const void* r) {
  const double a = static_cast<const double_value_t*>(l)->value;
  const double b = static_cast<const double_value_t*>(r)->value;
  return (a > b) - (a < b);
}
int compare_rect(const void* l, const void* r) {
  return compare_grid_keys(*static_cast<const grid_rect_t*>(l), *static_cast<const grid_rect_t*>(r));
}

// Strings.
void string_init(void* slot) { new (slot) bytes_value_t(); }
void string_destroy(void* slot) { static_cast<bytes_value_t*>(slot)->release(); }
// assign() frees what the slot owned before, so the slot must already be initialised or zeroed;
// leftover bytes would be taken for a pointer to free.
void string_assign(void* slot, const void* value, bool copy) {
  static_cast<bytes_value_t*>(slot)->assign(*static_cast<const bytes_value_t*>(value), copy);
}
void string_arena_copy(void* slot, const void* source, arena_t*) {
  static_cast<bytes_value_t*>(slot)->assign(*static_cast<const bytes_value_t*>(source), true);
}
// With an arena a shared value is copied into it, so that the row does not point into
// memory that its source (a page buffer, a coder's scratch area) reuses.
void string_assign_arena(void* slot, const void* value, arena_t* arena, bool copy) {
  auto* s = static_cast<bytes_value_t*>(slot);
  const auto& v = *static_cast<const bytes_value_t*>(value);
  // With copy set the string goes to the heap even when there is an arena. The slot then owns it,
  // and the row must be cleared before its memory is given up.
  if (!copy && arena)
    s->assign_in_arena(v, arena);
  else
    s->assign(v, copy);
}

// Value handles.
template <class H>
void handle_init(void* slot) {
  // Placement new builds the handle inside the row's buffer. Its end is handle_destroy, which
  // calls release() and runs no destructor.
  new (slot) H();
}
template <class H>
void handle_destroy(void* slot) {
  static_cast<H*>(slot)->release();
}
template <class H>
void handle_assign(void* slot, const void* value, bool copy) {
  static_cast<H*>(slot)->copy_from(*static_cast<const H*>(value), nullptr, copy);
}
template <class H>
void handle_arena_copy(void* slot, const void* source, arena_t* arena) {
  static_cast<H*>(slot)->copy_into_arena(*static_cast<const H*>(source), arena);
}
template <class H>
void handle_assign_arena(void* slot, const void* value, arena_t* arena, bool copy) {
  static_cast<H*>(slot)->copy_from(*static_cast<const H*>(value), arena, copy);
}

// The size decides where the next column begins. The pointers are copied into each column, so row
// operations need no lookup by code.
struct slot_kind_t {
  uint32_t size;
  aggr_t::init_fn init;
  aggr_t::destroy_fn destroy;
  aggr_t::assign_fn assign;
  aggr_t::arena_copy_fn arena_copy;
  aggr_t::assign_arena_fn assign_arena;
  aggr_t::compare_fn compare;
};

template <class T, aggr_t::compare_fn Compare>
constexpr slot_kind_t plain_slot() {
  return {sizeof(T), no_init, no_destroy, copy_slot<sizeof(T)>, copy_slot_arena<sizeof(T)>,
          copy_slot_arena_flag<sizeof(T)>, Compare};
}
template <class H>
constexpr slot_kind_t handle_slot() {
  return {sizeof(H),         handle_init<H>,         handle_destroy<H>, handle_assign<H>,
          handle_arena_copy<H>, handle_assign_arena<H>, compare_none};
}

// Size 0 gives the following column the same offset, which works because none of these functions
// touches the slot.
constexpr slot_kind_t kNoSlot = {0, no_init, no_destroy, no_assign, no_arena_copy, no_assign_arena, compare_none};
constexpr slot_kind_t kIntSlot = plain_slot<int64_t, compare_int>();
constexpr slot_kind_t kDoubleSlot = plain_slot<double_value_t, compare_double>();
constexpr slot_kind_t kRectSlot = plain_slot<grid_rect_t, compare_rect>();
int compare_string(const void* l, const void* r) {
  return compare_bytes(*static_cast<const bytes_value_t*>(l), *static_cast<const bytes_value_t*>(r));
}

constexpr slot_kind_t kStringSlot = {sizeof(bytes_value_t), string_init,         string_destroy, string_assign,
                                     string_arena_copy,     string_assign_arena, compare_string};
constexpr slot_kind_t kShapeSlot = handle_slot<shape_handle_t>();
constexpr slot_kind_t kBlobSlot = handle_slot<blob_handle_t>();
constexpr slot_kind_t kRasterSlot = handle_slot<raster_handle_t>();

// Slots are used in place through casts, and an offset is the plain sum of the sizes before it, so
// one slot of uneven size would misalign those after it.
static_assert(sizeof(bytes_value_t) % 8 == 0 && sizeof(double_value_t) == 24 && sizeof(shape_handle_t) % 8 == 0 &&
                  sizeof(blob_handle_t) % 8 == 0 && sizeof(raster_handle_t) % 8 == 0,
              "slots stay 8-byte aligned back to back");

// Stored code of a given code, and its slot.
int32_t normalise(int32_t code) {
  // Codes that share a value type fold into one: 2 becomes 3 and 5 becomes 6. Codes 9 and 12 share
  // a slot kind but keep their values, so has_columns still tells them apart.
  if (code >= 1 && code <= 4) return 3;
  if (code == 5 || code == 6) return 6;
  return code;
}

slot_kind_t slot_of(int32_t stored) {
  switch (stored) {
    case 3: return kIntSlot;
    case 6: return kDoubleSlot;
    case 7: return kStringSlot;
    case 8: return kShapeSlot;
    case 9:
    case 12: return kBlobSlot;
    case 10: return kRasterSlot;
    case 11: return kRectSlot;
    default: return kNoSlot;
  }
}

}  // namespace

// --- aggr_t ------------------------------------------------------------------------------

aggr_t::aggr_t(int32_t count, const int32_t* codes) {
  if (count < 0 || count > kMaxColumns) raise_error("too many columns");
  count_ = count;
  columns_ = std::make_unique<column_t[]>(static_cast<size_t>(count) + 1);
  for (int32_t i = 0; i < count; ++i) {
    column_t& c = columns_[i];
    c.code = normalise(codes[i]);
    const slot_kind_t s = slot_of(c.code);
    // The running row size is the column's offset. Codes 2, 5, 7 give offsets 0, 8 and 32, as an
    // integer slot takes 8 bytes and a double slot 24.
    c.offset = static_cast<uint32_t>(row_size_);
    c.init = s.init;
    c.destroy = s.destroy;
    c.assign = s.assign;
    c.arena_copy = s.arena_copy;
    c.assign_arena = s.assign_arena;
    c.compare = s.compare;
    row_size_ += static_cast<int32_t>(s.size);
  }
}

// The given codes are normalised first, so codes 1, 5 match a layout built from 4, 6.
bool aggr_t::has_columns(int32_t count, const int32_t* codes) const {
  if (count != count_) return false;
  for (int32_t i = 0; i < count; ++i)
    if (columns_[i].code != normalise(codes[i])) return false;
  return true;
}

// Only strings tell mode 3 from mode 2; the other column types at most set mode 1 apart, and blobs
// and rasters ignore the mode. In mode 2 an integer column gets kind 3, a double kind 2 and a
// string kind 1.
column_coders_t aggr_t::make_compressors(coder_context_t* context) const {
  column_coders_t coders(count_ + 1);
  const int32_t mode = storage_mode_;
  // The child-page column: in storage mode 1 a base-and-width coder (kind 1 for a layout
  // without columns, else kind 2), otherwise number-length kind 4.
  const int32_t child_kind = mode == 1 ? (count_ > 0 ? 2 : 1) : 4;
  coders.child().create(coder_family::kInt, child_kind, context, count_);
  for (int32_t i = 0; i < count_; ++i) {
    coder_family family;
    int32_t kind;
    switch (columns_[i].code) {
      case 3: family = coder_family::kInt64, kind = mode == 1 ? 2 : 3; break;
      case 6: family = coder_family::kDouble, kind = mode == 1 ? 1 : 2; break;
      case 7: family = coder_family::kString, kind = mode == 3 ? 3 : 1; break;
      case 8: family = coder_family::kShape, kind = mode == 1 ? 1 : 2; break;
      case 9:
      case 12: family = coder_family::kBlob, kind = 1; break;
      case 10: family = coder_family::kBlob, kind = 3; break;
      case 11: family = coder_family::kRect, kind = mode == 1 ? 1 : 2; break;
      // This continues the loop, not the switch: the entry stays without a coder, and later coders
      // keep the index of their column.
      default: continue;  // a column of unknown type has no coder
    }
    coders[i].create(family, kind, context, i);
  }
  return coders;
}

// --- values ------------------------------------------------------------------------------

bool aggr_t::assign_value(row_t& row, int32_t i, const void* value, bool copy) const {
  // Both limits are needed, because set_count can put the filled count above or below the layout's
  // column count. To fill a further column, raise the count first.
  if (i < 0 || i >= row.count || i >= count_) return false;
  const column_t& c = columns_[i];
  c.assign(row.buffer + c.offset, value, copy);
  return true;
}

bool aggr_t::set_int(row_t& row, int32_t i, int64_t value) const {
  // column_type gives 0 for an index outside the layout, so this test rejects a bad index as well
  // as a wrong type.
  if (column_type(i) != 3) return false;
  return assign_value(row, i, &value, false);
}

bool aggr_t::set_double(row_t& row, int32_t i, double value) const {
  if (column_type(i) != 6) return false;
  // The work words start at zero, so the slot does not keep those of the number it held before.
  const double_value_t v{value, 0, 0};
  return assign_value(row, i, &v, false);
}

bool aggr_t::set_bytes(row_t& row, int32_t i, const bytes_value_t& value) const {
  if (column_type(i) != 7) return false;
  return assign_value(row, i, &value, false);
}

bool aggr_t::set_wstr(row_t& row, int32_t i, const char16_t* text) const {
  if (column_type(i) != 7 || i >= row.count) return false;
  // The conversion makes a temporary that owns its bytes, the slot takes its own copy, and the
  // temporary is then released here. Null text stores the null value.
  bytes_value_t v = bytes_value_t::from_wstr(text);
  assign_value(row, i, &v, true);
  v.release();
  return true;
}

bool aggr_t::set_text(row_t& row, int32_t i, const char* text, arena_t* arena) const {
  if (column_type(i) != 7 || i >= row.count) return false;
  bytes_value_t v;
  v.data = reinterpret_cast<const uint8_t*>(text);
  v.length = text ? static_cast<int32_t>(std::strlen(text)) : 0;
  const column_t& c = columns_[i];
  // An arena together with copy false is what selects the arena copy in string_assign_arena.
  c.assign_arena(row.buffer + c.offset, &v, arena, false);
  return true;
}

// No type is checked here: the slot function reads the value as its own type, whatever the pointer
// refers to.
bool aggr_t::set_value(row_t& row, int32_t i, const void* value) const { return assign_value(row, i, value, false); }

bool aggr_t::set_rect(row_t& row, int32_t i, const grid_rect_t& key) const {
  if (column_type(i) != 11) return false;
  return assign_value(row, i, &key, false);
}

// --- rows --------------------------------------------------------------------------------

namespace {

// Gives the row a zeroed buffer of at least `size` bytes (a smaller one is replaced).
void provide_buffer(row_t& row, int32_t size, arena_t* arena) {
  // free_data does not look at the slots, so values they own must be cleared before a larger
  // buffer is asked for.
  if (row.buffer && row.size < size) row.free_data();
  // At least one byte is requested, so a layout without columns also gets a buffer and null can
  // only mean failure.
  const size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
  if (!row.buffer) {
    if (arena) {
      row.buffer = static_cast<uint8_t*>(arena->alloc(bytes));
      // The flag must follow the buffer's origin, since free_data uses it to decide whether to
      // give the block back to the heap.
      row.flags &= static_cast<uint8_t>(~row_t::kHeapBuffer);
    } else {
      row.buffer = static_cast<uint8_t*>(engine_alloc(bytes));
      row.flags |= row_t::kHeapBuffer;
    }
    if (!row.buffer) raise_error("out of memory");
  } else {
    std::memset(row.buffer, 0, static_cast<size_t>(size));
  }
  row.size = static_cast<uint16_t>(size);
}

}  // namespace

void aggr_t::init_row(row_t& row, arena_t* arena) const {
  // A reused buffer is zeroed, which overwrites pointers its slots still hold, so clear the row
  // first. As clear_row sets the count to 0, set the count again before this call, or no slot is
  // initialised.
  provide_buffer(row, row_size_, arena);
  const int32_t n = std::min<int32_t>(row.count, count_);
  for (int32_t i = 0; i < n; ++i) columns_[i].init(row.buffer + columns_[i].offset);
}

void aggr_t::clear_row(row_t& row) const {
  if (row.buffer) {
    const int32_t n = std::min<int32_t>(row.count, count_);
    for (int32_t i = 0; i < n; ++i) columns_[i].destroy(row.buffer + columns_[i].offset);
  }
  // With the count at 0 a second call destroys nothing. The buffer stays for copy_row to reuse.
  row.count = 0;
}

void aggr_t::copy_row(row_t& destination, const row_t& source, arena_t* arena, bool copy) const {
  // Without this test, clearing the destination would destroy the source.
  if (&destination == &source) return;
  clear_row(destination);
  if (!destination.buffer || destination.size < row_size_) provide_buffer(destination, row_size_, arena);
  destination.count = source.count;
  const int32_t n = std::min<int32_t>(source.count, count_);
  for (int32_t i = 0; i < n; ++i) {
    const column_t& c = columns_[i];
    // Without an arena and with copy false, string slots of both rows share the same bytes, so the
    // source's data must outlive the destination's use of it.
    if (arena)
      c.assign_arena(destination.buffer + c.offset, source.buffer + c.offset, arena, copy);
    else
      c.assign(destination.buffer + c.offset, source.buffer + c.offset, copy);
  }
}

// --- comparison --------------------------------------------------------------------------

int aggr_t::compare_prefix(const row_t& a, const row_t& b) const {
  // The smallest of the three counts applies: rows with 3 and 1 filled columns are compared on
  // column 0 alone.
  const int32_t n = std::min({static_cast<int32_t>(a.count), static_cast<int32_t>(b.count), count_});
  for (int32_t i = 0; i < n; ++i) {
    const column_t& c = columns_[i];
    const int r = c.compare(a.buffer + c.offset, b.buffer + c.offset);
    if (r != 0) return r;
  }
  return 0;
}

// The filled counts are ignored here: (5) against (5, 7) gives 0, while rows_equal is false and
// row_less is true.
int aggr_t::compare_rows(const row_t& a, const row_t& b) const { return compare_prefix(a, b); }

bool aggr_t::rows_equal(const row_t& a, const row_t& b) const {
  return compare_prefix(a, b) == 0 && a.count == b.count;
}

bool aggr_t::row_less(const row_t& a, const row_t& b) const {
  const int r = compare_prefix(a, b);
  // The counts only break a tie: (5, 7) is less than (6) although it has more columns.
  return r != 0 ? r < 0 : a.count < b.count;
}

bool aggr_t::row_less_equal(const row_t& a, const row_t& b) const {
  const int r = compare_prefix(a, b);
  return r != 0 ? r < 0 : a.count <= b.count;
}

bool aggr_t::row_greater_equal(const row_t& a, const row_t& b) const {
  const int r = compare_prefix(a, b);
  return r != 0 ? r > 0 : a.count >= b.count;
}

bool aggr_t::row_greater(const row_t& a, const row_t& b) const {
  const int r = compare_prefix(a, b);
  return r != 0 ? r > 0 : a.count > b.count;
}

void register_layout(storage& store, uint32_t root, std::unique_ptr<aggr_t> layout) {
  store.register_aggr(root, layout.get(), [](aggr_t* owned) { delete owned; });
  // Ownership is given up only after register_aggr has returned, so if it throws, the unique_ptr
  // still deletes the layout.
  layout.release();
}

std::unique_ptr<aggr_t> unregister_layout(storage& store, uint32_t root, const aggr_t* layout) {
  return std::unique_ptr<aggr_t>(store.unregister_aggr(root, layout));
}

}  // namespace qzd
