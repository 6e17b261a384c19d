// A page of one coded column that a writer changes row by row, its large values going to
// a storage: rows appended (`saved`: the coder keeps a copy of its statistics first),
// inserted between rows and removed (`restore`: the last row, appended with `saved`,
// taken back to that copy), each counted by the column's coder as it happens. The
// derived test class makes the rows and checks the page.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db/file/storage.h"
#include "db/tree/column_coder.h"
#include "db/tree/record_layout.h"
#include "tests/support/page_composer.h"

namespace coder_round_trip {

class live_column_base_t {
 public:
  live_column_base_t(const qzd::aggr_t& layout, qzd::storage& store, qzd::coder_family family, int32_t kind)
      : layout_(layout), store_(store), rows_(layout) {
    context_.layout = &layout;
    context_.store = &store;
    context_.page_size = store.page_size();
    context_.arena = &rows_.arena();
    EXPECT_TRUE(coders_[0].create(family, kind, &context_, 0));
    sync();
  }
  virtual ~live_column_base_t() = default;
  live_column_base_t(const live_column_base_t&) = delete;
  live_column_base_t& operator=(const live_column_base_t&) = delete;

  size_t size() const { return entries_.size(); }
  qzd::page_row_t& row(size_t i) { return *entries_[i]; }
  qzd::coder_context_t& context() { return context_; }

  void append(bool saved) {
    qzd::page_row_t& r = new_row();
    entries_.push_back(&r);
    sync();
    saved ? column_coder().add_value_saved(r) : column_coder().add_value(r);
  }
  void insert(size_t at) {
    qzd::page_row_t& r = new_row();
    entries_.insert(entries_.begin() + static_cast<ptrdiff_t>(at), &r);
    sync();
    column_coder().add_value_inserted(r);
  }
  void remove(size_t at, bool restore) {
    qzd::page_row_t& r = *entries_[at];
    if (restore)
      column_coder().remove_value(r, true);
    else
      column_coder().remove_value_estimate(r);
    forget(r);
    entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(at));
    sync();
  }

 protected:
  qzd::stdACompressor& column_coder() const { return *coders_[0].get(); }
  // A new row of the page's row set, its value set (or none).
  virtual qzd::page_row_t& new_row() = 0;
  // The row leaves the page.
  virtual void forget(const qzd::page_row_t&) {}
  void sync() {
    context_.entries = entries_.data();
    context_.entry_count = static_cast<int32_t>(entries_.size());
  }

  const qzd::aggr_t& layout_;
  qzd::storage& store_;
  page_test::row_set_t rows_;
  std::vector<qzd::page_row_t*> entries_;
  qzd::coder_context_t context_;
  qzd::column_coders_t coders_{1};
};

}  // namespace coder_round_trip
