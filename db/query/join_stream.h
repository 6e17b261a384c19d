// Join streams: the natural join of two relations (`join_cstream_t`) and the spatial join
// of JOINX with the type "simple-spatial-intersect" (`joinx_sspx_cursor_t`).
//
// Natural join. The join columns are the columns that both operands name alike (the two
// row-id columns of two stored streams excepted: the ids of different tables say nothing
// about each other). Integer types 1 to 4 match one another; any other pair of types must
// be equal. Output columns: the join columns (from the left operand), then the left
// operand's other columns, then the right operand's, each in order. Every pair of rows with
// equal join values is delivered; a null join value matches nothing.
//
// Access paths, by whether each operand can be positioned by row id (kind bit 0):
//   mode 1, both:    both operands are read into key lists sorted by (join values, row id)
//                    and merged; the pairs of each group of equal keys are delivered left
//                    row by left row, the right varying fastest, and both operands are
//                    positioned on the pair's rows;
//   mode 2, one:     the seekable operand becomes the right one (the output keeps its
//                    column order); the right operand is read into a sorted key list, and
//                    every key of the left operand is looked up in it;
//   mode 3, neither: as mode 2 over a copy stream of the right operand.
// Keys compare part by part: integers as 64-bit numbers, doubles as numbers, texts by code
// units; a join column of another type does not distinguish rows.
//
// Spatial join. Two seekable streams with a shape column each (the first one is enabled;
// the flags of the others stay as the sources' operators set them). `open` reads both, keeps
// each row's bounding box by row id (the first row of an id wins; a row without a shape
// takes no part), lays a grid of 1,000,000 cells per axis over the union of both sides'
// extents widened by 1% on every side, and places every box, grown on every side by the sum
// of its width and height and clipped to the grid, on it. The side with fewer boxes drives
// (the first on a tie) in the order of its grid keys; each of its boxes is paired with the
// boxes of the other side whose grid rectangles overlap it. The rows are the two row ids
// (OID_LEFT of the first source, OID_RIGHT of the second); no exact geometry test is made.
//
// Both joins hold their lists in memory from `open` to `close` under a byte budget
// (copy_stream.h) and rebuild them on every `open`; the natural join keeps the room of its
// lists from one `open` to the next, until it is destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "db/query/copy_stream.h"
#include "db/query/cstream.h"
#include "db/index/grid_index.h"
#include "db/tree/grid_rect.h"

namespace qzd {

// One join value of a key: unset (a type that does not distinguish rows), a 64-bit
// integer, a double or a text.
struct join_value_t {
  enum : uint8_t { kUnset, kInteger, kReal, kText };
  uint8_t kind = kUnset;
  int64_t integer = 0;
  double real = 0;
  std::u16string text;
};

struct join_entry_t {
  int64_t lead = 0;    // the key's value when every key of the list is one integer
  int64_t row_id = 0;
  size_t at = 0;       // the key's first value in the list's values
};

// An operand's keys with their row ids, in a few allocations however many rows it holds.
// When every key is one integer, the entries carry it (`lead`) and there are no values;
// otherwise the join values of all keys lie in one list, `width` a key.
struct join_list_t {
  size_t width = 0;
  bool integer_keys = false;
  std::vector<join_value_t> values;
  std::vector<join_entry_t> entries;

  size_t size() const { return entries.size(); }
  // Key i: its values, or for integer keys one value made in `scratch`.
  std::span<const join_value_t> key(size_t i, join_value_t& scratch) const {
    if (!integer_keys) return {values.data() + entries[i].at, width};
    scratch.kind = join_value_t::kInteger;
    scratch.integer = entries[i].lead;
    return {&scratch, 1};
  }
  // Empties the list. Its room stays for the next open: a statement run again reads lists of
  // the same length, and fresh room costs a first touch of every page (the stream's end
  // gives the room back).
  void clear();
};

// Negative, 0 or positive as a's join values sort below, equal to or above b's.
int compare_join_keys(std::span<const join_value_t> a, std::span<const join_value_t> b);

class join_cstream_t final : public cstream_t {
 public:
  static constexpr int kMerge = 1;
  static constexpr int kLookup = 2;
  static constexpr int kLookupOverCopy = 3;

  join_cstream_t(cstream_t& left, cstream_t& right, size_t budget = kDefaultTempBudget);
  ~join_cstream_t() override;

  std::u16string_view name() override { return u"JOIN"; }
  int column_count() override { return static_cast<int>(output_.size()); }
  int kind() override { return 0; }
  int64_t row_id() override { return -1; }
  int column_type(int column) override;
  std::u16string_view column_name(int column) override;
  int find_column(std::u16string_view name) override;
  bool enable_column(int column, bool on) override;
  bool is_enabled(int column) override;
  int index_kind(int) override { return 0; }
  void* open_index(int, int) override { return nullptr; }
  void* transaction() override { return nullptr; }
  bool open(vm_t& vm) override;
  bool seek(int64_t) override { return false; }
  bool next(vm_t& vm) override;
  bool close(vm_t& vm) override;
  bool get(vm_t& vm, int column, vm_cell_t& out) override;
  void take_index_cursor(void*) override {}

  int mode() const { return mode_; }
  int join_count() const { return static_cast<int>(left_join_.size()); }
  size_t bytes_held() const { return budget_.used(); }

 private:
  struct output_t {
    cstream_t* stream;
    int column;
  };
  // Reads the operand's next row as a key; false at its end. `has_null` tells whether a
  // join value was null (such a key matches nothing).
  bool read_key(vm_t& vm, cstream_t& stream, const std::vector<int>& columns, std::vector<join_value_t>& key,
                bool& has_null);
  // Every row of the operand as a key with its row id, sorted, into `list`; rows with a null
  // join value are left out.
  void read_sorted(vm_t& vm, cstream_t& stream, const std::vector<int>& columns, join_list_t& list);
  // Sorts by (join values, row id).
  static void sort_entries(join_list_t& list);
  void clear();
  const output_t& output(int column);

  cstream_t* first_;   // the operands as written, for name lookups
  cstream_t* second_;
  cstream_t* left_;    // the operands as read (exchanged in mode 2 when only the left seeks)
  cstream_t* right_;
  std::vector<int> left_join_;
  std::vector<int> right_join_;
  std::vector<output_t> output_;
  int mode_ = kMerge;
  std::unique_ptr<copy_cstream_t> copy_;
  temp_budget_t budget_;

  // Run-time state.
  bool opened_ = false;
  join_list_t left_entries_;   // mode 1
  join_list_t right_entries_;  // modes 1 to 3
  std::vector<join_value_t> key_;            // the key being read into a list
  size_t left_at_ = 0, right_at_ = 0;        // mode 1: the next entries to compare
  bool group_pending_ = false;
  size_t left_group_[2] = {0, 0}, right_group_[2] = {0, 0};  // mode 1: [begin, end)
  size_t left_pair_ = 0, right_pair_ = 0;
  bool left_placed_ = false;  // mode 1: the left operand stands on entry left_placed_at_
  size_t left_placed_at_ = 0;
  std::vector<join_value_t> probe_;          // modes 2 and 3: the left row's key
  size_t match_at_ = 0, match_end_ = 0;      // modes 2 and 3: matches of the probe
};

class joinx_sspx_cursor_t final : public cstream_t {
 public:
  static constexpr int32_t kGridCells = 1000000;

  // Raises "only seekable by OID streams may be used in SSPX join" and "stream in SSPX join
  // must have a shape column".
  joinx_sspx_cursor_t(cstream_t& first, cstream_t& second, size_t budget = kDefaultTempBudget);

  std::u16string_view name() override { return u"SSPX"; }
  int column_count() override { return 2; }
  int kind() override { return 0; }
  int64_t row_id() override { return -1; }
  int column_type(int) override { return kTypeObjectId; }
  std::u16string_view column_name(int column) override;
  int find_column(std::u16string_view name) override;
  bool enable_column(int, bool) override { return true; }
  bool is_enabled(int) override { return true; }
  int index_kind(int) override { return 0; }
  void* open_index(int, int) override { return nullptr; }
  void* transaction() override { return transaction_; }
  bool open(vm_t& vm) override;
  bool seek(int64_t) override { return false; }
  bool next(vm_t& vm) override;
  // Closes both sources; answers false.
  bool close(vm_t& vm) override;
  bool get(vm_t& vm, int column, vm_cell_t& out) override;
  void take_index_cursor(void*) override {}

  size_t bytes_held() const { return budget_.used(); }

 private:
  struct placed_t {
    grid_rect_t cells;
    int64_t row_id;
  };
  struct side_t {
    cstream_t* stream = nullptr;
    int shape_column = -1;
    std::vector<std::pair<int64_t, grid_extent_t>> boxes;  // by row id
    std::vector<placed_t> placed;
    int64_t current = 0;
  };
  void clear();

  side_t sides_[2];
  int driving_ = 0;
  size_t drive_at_ = 0;   // the driving entry at hand + 1 (0 before the first)
  size_t probe_at_ = 0;   // the next probing entry to test
  void* transaction_ = nullptr;
  temp_budget_t budget_;
};

}  // namespace qzd
