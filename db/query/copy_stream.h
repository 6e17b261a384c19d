// The copy stream: materialises a stream that cannot be positioned by row id, so that a
// join can seek it. `open` reads every row of the source once; afterwards the rows are
// numbered from 0 in the order the source gave them, and the row number stands where a
// stored stream has its row id (`row_id`, `seek`).
//
// The rows live in memory, one owned value cell per enabled column and row, under a byte
// budget (`temp_budget_t`): a source that needs more fails the open with
// kTempBudgetExceeded instead of growing without bound. Strings, blobs and shapes are held
// as copies of their own (a shape that borrows the source row's bytes is copied out);
// rasters are not kept and read back as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/query/cstream.h"

namespace qzd {

inline constexpr char kTempBudgetExceeded[] = "temporary storage budget exceeded";

// Bytes that the temporary structures of one stream may hold while it is open.
inline constexpr size_t kDefaultTempBudget = size_t{64} << 20;

// Counts the bytes a stream's temporary structures hold and refuses to go beyond a limit.
// What is held also counts against the byte budget of the statement running on the thread
// (vm.h), as the memory it really takes: twice the counted bytes (the lists grow by doubling)
// and one heap block header per addition.
class temp_budget_t {
 public:
  static constexpr size_t kBlockOverhead = 32;

  explicit temp_budget_t(size_t limit) : limit_(limit) {}
  ~temp_budget_t() { reset(); }
  temp_budget_t(const temp_budget_t&) = delete;
  temp_budget_t& operator=(const temp_budget_t&) = delete;
  // Adds bytes; raises kTempBudgetExceeded when the total would pass the limit, or the
  // statement's error when its budget would.
  void take(size_t bytes);
  void reset();
  size_t used() const { return used_; }
  size_t limit() const { return limit_; }

 private:
  size_t limit_;
  size_t used_ = 0;
  // What was charged to the statement budget, and which one.
  int64_t charged_ = 0;
  statement_budget_t* statement_ = nullptr;
};

// Bytes a value cell of the type holds, the cell included (an estimate for the budget).
size_t cell_footprint(const vm_cell_t& cell, int type);

// A value cell of its own with the value of `from` (copy_typed_value), a shape with bytes
// of its own that outlive the source's row.
void copy_owned_cell(const vm_cell_t& from, int type, vm_cell_t& out);

class copy_cstream_t final : public forwarding_cstream_t {
 public:
  // Sizes its columns from the source; a column starts enabled when the source's is.
  explicit copy_cstream_t(cstream_t& source, size_t budget = kDefaultTempBudget);
  ~copy_cstream_t() override;
  int index_kind(int) override { return 0; }
  void* open_index(int, int) override { return nullptr; }
  void* transaction() override { return nullptr; }
  int64_t row_id() override { return current_row_; }
  bool enable_column(int column, bool on) override;
  bool is_enabled(int column) override;
  // Reads the source to its end and keeps its rows; true, also for an empty source.
  bool open(vm_t& vm) override;
  // Positions on the first row whose number is not below `row`; false when none.
  bool seek(int64_t row) override;
  bool next(vm_t& vm) override;
  // Drops the kept rows, then answers what the source's close answers.
  bool close(vm_t& vm) override;
  bool get(vm_t& vm, int column, vm_cell_t& out) override;
  void take_index_cursor(void*) override {}

  // The number of rows kept by the last open.
  int64_t row_count() const { return static_cast<int64_t>(rows_); }
  size_t bytes_held() const { return budget_.used(); }

 private:
  struct column_t {
    int type = 0;
    bool enabled = false;
  };
  void clear();

  std::vector<column_t> columns_;
  std::vector<vm_cell_t> cells_;  // rows_ x columns_.size(), row after row
  size_t rows_ = 0;
  // The position: -1 before the first row; rows_ after the last.
  int64_t position_ = -1;
  int64_t current_row_ = 0;
  temp_budget_t budget_;
};

}  // namespace qzd
