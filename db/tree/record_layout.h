// Row layouts and rows.
//
// A row is one buffer in which every column of a layout has a slot at a fixed offset;
// slots follow each other back to back in column order. A layout (`aggr_t`) is built from
// column type codes (core/field_types.h), which it normalises:
//
//   given code     stored  slot                                      compare
//   1, 2, 3, 4     3       int64_t                                   signed 64-bit
//   5, 6           6       double_value_t (value + 2 coder words)    sign of left - right
//   7              7       bytes_value_t                             bytes, see compare_bytes
//   8              8       shape_handle_t                            always 0
//   9, 12          9, 12   blob_handle_t                             always 0
//   10             10      raster_handle_t                           always 0
//   11             11      grid_rect_t                               128-bit key
//
// A code outside 1..12 keeps its value and gets an empty slot whose functions do nothing
// (compare 0); a page that stores such a column cannot be read.
//
// A row holds its leading `count` columns ("filled count"): a row whose filled columns are
// a prefix of another's sorts first. Rows therefore hold at most 255 columns, and a layout
// of more columns is refused.
#pragma once

#include <cstdint>
#include <memory>

#include "db/tree/column_coder.h"
#include "db/tree/grid_rect.h"
#include "db/tree/value_handle.h"

namespace qzd {

class arena_t;

// Byte string of a string slot (and a text argument). Owned data is an engine-heap block
// with a terminating zero; shared data may lack one.
struct bytes_value_t {
  const uint8_t* data = nullptr;
  int32_t length = 0;  // bytes without a terminator
  uint8_t owned = 0;

  // Frees own data; takes the length; with `copy` an owned zero-terminated copy, else the
  // other's data shared.
  void assign(const bytes_value_t& other, bool copy);
  // A zero-terminated copy in the arena (not owned); the arena's null gives a heap copy.
  void assign_in_arena(const bytes_value_t& other, arena_t* arena);
  // Frees own data; data null, length 0.
  void release();
  // An owned value holding the UTF-8 form of the wide text (null text: the null value).
  static bytes_value_t from_wstr(const char16_t* text);
};

// Double slot: the value and two work words of the double coders, copied along with it.
struct double_value_t {
  double value = 0;
  int64_t grid_index = 0;
  int64_t grid_correction = 0;
};

// Bytewise unsigned compare of two string slots (see record_layout.cc).
int compare_bytes(const bytes_value_t& a, const bytes_value_t& b);

// One row: a buffer of a layout's row size, from an arena or the engine heap.
struct row_t {
  static constexpr uint8_t kHeapBuffer = 1;

  uint8_t* buffer = nullptr;
  uint16_t size = 0;
  uint8_t count = 0;  // filled columns
  uint8_t flags = kHeapBuffer;

  row_t() = default;
  // Filled count = the layout's column count; a zeroed buffer with initialised slots.
  row_t(const class aggr_t& layout, arena_t* arena);
  ~row_t() { free_data(); }
  row_t(const row_t&) = delete;
  row_t& operator=(const row_t&) = delete;

  // Frees a heap buffer and forgets the buffer (slot values are the caller's to clear).
  void free_data();
  // free_data, then size 0 and no buffer.
  void reset();
  void set_count(int32_t n) { count = static_cast<uint8_t>(n); }
  bool has_column(int32_t i) const { return i < count; }
  // Present: raise the filled count to i + 1; absent: lower it to i.
  void adjust_count(int32_t i, bool present) {
    if (present) {
      if (count < i + 1) count = static_cast<uint8_t>(i + 1);
    } else if (count > i) {
      count = static_cast<uint8_t>(i);
    }
  }

  template <class T>
  T* slot(uint32_t offset) const { return reinterpret_cast<T*>(buffer + offset); }
};

// An entry of a tree page: a row and, on internal pages, its child page.
struct page_row_t : row_t {
  int32_t child = 0;

  page_row_t() = default;
  page_row_t(const aggr_t& layout, arena_t* arena) : row_t(layout, arena) {}
};

class aggr_t {
 public:
  static constexpr int32_t kMaxColumns = 255;

  using init_fn = void (*)(void* slot);
  using destroy_fn = void (*)(void* slot);
  using assign_fn = void (*)(void* slot, const void* value, bool copy);
  using arena_copy_fn = void (*)(void* slot, const void* source_slot, arena_t* arena);
  using assign_arena_fn = void (*)(void* slot, const void* value, arena_t* arena, bool copy);
  using compare_fn = int (*)(const void* left, const void* right);

  // Builds the layout; raises "too many columns" above 255 columns. Storage mode 2.
  aggr_t(int32_t count, const int32_t* codes);
  ~aggr_t() = default;
  aggr_t(const aggr_t&) = delete;
  aggr_t& operator=(const aggr_t&) = delete;

  int32_t column_count() const { return count_; }
  // Stored code of column i; 0 when i is not a column.
  int32_t column_type(int32_t i) const { return i >= 0 && i < count_ ? columns_[i].code : 0; }
  int32_t row_size() const { return row_size_; }
  // Whether a layout built from these codes would have the same columns.
  bool has_columns(int32_t count, const int32_t* codes) const;
  uint32_t slot_offset(int32_t i) const { return columns_[i].offset; }
  int32_t storage_mode() const { return storage_mode_; }
  // 1, 2 or 3; set by the layout's creator before coders are made.
  void set_storage_mode(int32_t mode) { storage_mode_ = mode; }

  // Coders for every column plus the child-page column (last), by stored code and
  // storage mode, created through the installed coder factory.
  column_coders_t make_compressors(coder_context_t* context) const;
  static void free_compressors(column_coders_t& coders) { coders.clear(); }

  // Values. Each returns false, changing nothing, when i is at or beyond the row's filled
  // count, and the typed setters also when the column holds another type. set_bytes
  // shares the caller's bytes (an owning value stays the caller's to free); set_wstr
  // stores an owned UTF-8 copy; set_text copies the zero-terminated text into the arena
  // (shares it without one).
  bool set_int(row_t& row, int32_t i, int64_t value) const;
  bool set_double(row_t& row, int32_t i, double value) const;
  bool set_bytes(row_t& row, int32_t i, const bytes_value_t& value) const;
  bool set_wstr(row_t& row, int32_t i, const char16_t* text) const;
  bool set_text(row_t& row, int32_t i, const char* text, arena_t* arena) const;
  // `value` points at a value of the column's own slot kind.
  bool set_value(row_t& row, int32_t i, const void* value) const;
  bool set_rect(row_t& row, int32_t i, const grid_rect_t& key) const;

  // The slot's address, or false for a column at or beyond the filled count.
  bool value_ptr(const row_t& row, int32_t i, void** out) const {
    if (i < 0 || i >= row.count || i >= count_) return false;
    *out = row.buffer + columns_[i].offset;
    return true;
  }
  bool value_ptr_double(const row_t& row, int32_t i, double_value_t** out) const { return ptr(row, i, out); }
  bool value_ptr_string(const row_t& row, int32_t i, bytes_value_t** out) const { return ptr(row, i, out); }
  bool value_ptr_blob(const row_t& row, int32_t i, blob_handle_t** out) const { return ptr(row, i, out); }
  bool value_ptr_raster(const row_t& row, int32_t i, raster_handle_t** out) const { return ptr(row, i, out); }
  bool value_ptr_shape(const row_t& row, int32_t i, shape_handle_t** out) const { return ptr(row, i, out); }
  bool value_ptr_rect(const row_t& row, int32_t i, grid_rect_t** out) const { return ptr(row, i, out); }

  // Rows.
  void init_row(row_t& row, arena_t* arena) const;
  void clear_row(row_t& row) const;
  void copy_row(row_t& destination, const row_t& source, arena_t* arena, bool copy) const;

  // Comparison over the leading columns both rows hold.
  int compare_rows(const row_t& a, const row_t& b) const;
  bool rows_equal(const row_t& a, const row_t& b) const;
  bool rows_differ(const row_t& a, const row_t& b) const { return !rows_equal(a, b); }
  bool row_less(const row_t& a, const row_t& b) const;
  bool row_less_equal(const row_t& a, const row_t& b) const;
  bool row_greater_equal(const row_t& a, const row_t& b) const;
  bool row_greater(const row_t& a, const row_t& b) const;

  // The per-column functions (for callers that loop over a column themselves).
  compare_fn compare_function(int32_t i) const { return columns_[i].compare; }

 private:
  struct column_t {
    int32_t code = 0;
    uint32_t offset = 0;
    init_fn init = nullptr;
    destroy_fn destroy = nullptr;
    assign_fn assign = nullptr;
    arena_copy_fn arena_copy = nullptr;
    assign_arena_fn assign_arena = nullptr;
    compare_fn compare = nullptr;
  };

  template <class T>
  bool ptr(const row_t& row, int32_t i, T** out) const {
    void* p = nullptr;
    const bool ok = value_ptr(row, i, &p);
    if (ok) *out = static_cast<T*>(p);
    return ok;
  }
  bool assign_value(row_t& row, int32_t i, const void* value, bool copy) const;
  // Compares the common leading columns: first non-zero result, else 0.
  int compare_prefix(const row_t& a, const row_t& b) const;

  int32_t count_ = 0;
  int32_t row_size_ = 0;
  int32_t storage_mode_ = 2;
  std::unique_ptr<column_t[]> columns_;
};

class storage;

// A storage keeps the layouts of its trees by root page and deletes them when it closes.
void register_layout(storage& store, uint32_t root, std::unique_ptr<aggr_t> layout);
// Takes a registered layout back from the storage; null when none is registered at root.
std::unique_ptr<aggr_t> unregister_layout(storage& store, uint32_t root, const aggr_t* layout);

}  // namespace qzd
