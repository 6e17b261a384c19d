/*
 * Builds an index tree from rows handed over one at a time. Rows are copied into an arena-backed
 * batch; when it reaches its limit it is sorted and inserted into a run, a tree in a temporary
 * storage of its own. The finishing step opens the target tree and feeds it from the batch
 * directly if no run was started, otherwise from the runs, whose files it then deletes. Refused
 * inserts are counted along the way and decide the final result. The destructor finishes the work
 * if the caller has not.
 */
#include "db/index/index_maker.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <new>

#include "core/engine_error.h"
#include "core/field_types.h"
#include "db/file/storage.h"
#include "db/index/index_objects.h"
#include "db/tree/btree.h"

namespace qzd {

namespace {

// The flag is set when a widened code is 8 or 11 and is never cleared here, so the caller has to
// pass it in as false.
std::unique_ptr<aggr_t> maker_layout(int32_t n, const int32_t* types, bool keep_shapes, bool* spatial) {
  std::vector<int32_t> codes;
  for (int32_t i = 0; i < n; ++i) {
    codes.push_back(widen_index_code(types[i], keep_shapes));
    if (codes.back() == 8 || codes.back() == 11) *spatial = true;
  }
  return std::make_unique<aggr_t>(n, codes.data());
}

// A TMPDIR that is set but empty counts as not set.
std::string temp_folder() {
  const char* tmp = getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::vector<int32_t> layout_codes(const aggr_t& layout) {
  std::vector<int32_t> codes;
  for (int32_t i = 0; i < layout.column_count(); ++i) codes.push_back(layout.column_type(i));
  return codes;
}

}  // namespace

index_maker_t::index_maker_t(storage* store, server_trx* trx, std::u16string index_name, int32_t column_count,
                             const int32_t* column_types, bool keep_shapes, int32_t batch_limit)
    : index_maker_t(store, trx, nullptr, std::move(index_name), column_count, column_types, u"", false, keep_shapes,
                    batch_limit) {}

index_maker_t::index_maker_t(storage* store, server_trx* trx, index_table_def_t* table, std::u16string index_name,
                             int32_t column_count, const int32_t* column_types, std::u16string index_def_name,
                             bool compose_name, bool keep_shapes, int32_t batch_limit)
    : store_(store), trx_(trx), table_(table), name_(std::move(index_name)),
      index_def_name_(std::move(index_def_name)), batch_limit_(batch_limit > 0 ? batch_limit : 1) {
  if (table_ != nullptr) table_name_ = table_->table_name();
  // Joins table name, index name and column type names with $$: table roads, index pos and a type
  // named T give roads$$pos$$T. A type without a name leaves an empty part, so the number of parts
  // still follows the column count.
  if (compose_name) {
    std::u16string composed = table_name_ + u"$$" + name_;
    for (int32_t i = 0; i < column_count; ++i) {
      const char16_t* type = type_name(column_types[i]);
      composed += u"$$";
      composed += type != nullptr ? type : u"";
    }
    name_ = std::move(composed);
  }
  bool spatial = false;
  layout_ = maker_layout(column_count, column_types, keep_shapes, &spatial);
  spatial_key_ = spatial;
  // Taken last: if an earlier step throws, no destructor runs that could give the reference back.
  store_->add_ref();
}

// An earlier call of finish makes this one return its stored result. Errors raised as text are
// dropped here, since a destructor must not throw. Runs that are still open are closed before the
// target storage is released.
index_maker_t::~index_maker_t() {
  try {
    finish();
  } catch (const char*) {
  }
  for (row_t* r : batch_) {
    layout_->clear_row(*r);
    r->~row_t();
  }
  for (run_t& run : runs_) close_run(run);
  store_->release();
}

// The row object is built in arena memory, so it is never deleted; its destructor is called by
// hand before the arena is cleared. Reaching the limit flushes at once, so with a limit of 1 each
// row is flushed as it arrives.
int32_t index_maker_t::add(const row_t& row) {
  void* memory = arena_.alloc(sizeof(row_t));
  if (memory == nullptr) raise_error("out of memory");
  row_t* copy = new (memory) row_t();
  layout_->copy_row(*copy, row, &arena_, true);
  batch_.push_back(copy);
  ++total_;
  if (static_cast<int32_t>(batch_.size()) >= batch_limit_) flush_batch();
  return 0;
}

// Sorted rows reach the tree in key order, and the stable sort keeps equal rows in the order they
// were added.
void index_maker_t::sort_batch() {
  std::stable_sort(batch_.begin(), batch_.end(), [&](const row_t* a, const row_t* b) { return layout_->row_less(*a, *b); });
}

// The counter moves on with each call, so a name found taken is not tried again. Process 4711 with
// the counter at 3 gives trelmoss-run-4711.tmp0003; the process id keeps concurrent processes
// apart.
std::string index_maker_t::next_run_name() {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp%04d", run_counter_++);
  return temp_folder() + "/trelmoss-run-" + std::to_string(getpid()) + suffix;
}

void index_maker_t::flush_batch() {
  // A run takes several batches; a new one is started when there is none yet or the last has had
  // its full number.
  if (runs_.empty() || runs_.back().batches >= batches_per_run()) {
    run_t run;
    // The storage is created exclusively: a name already taken is skipped, never deleted.
    for (int attempt = 0; attempt < 100 && run.store == nullptr; ++attempt) {
      run.path = next_run_name();
      if (std::filesystem::exists(run.path)) continue;
      storage_params_t params;
      params.path = sunvex::str_t(std::u16string(run.path.begin(), run.path.end()).c_str());
      params.create = true;
      params.buffer_count = 64;
      try {
        run.store = new storage(nullptr, params);
      } catch (const char*) {
        run.store = nullptr;
      }
    }
    if (run.store == nullptr) raise_error("Can't create storage");
    run_files_.push_back(run.path);
    // The root record lives on the heap so that its address, which the tree is opened with, stays
    // the same when the list of runs grows and moves its elements. The run joins the list before
    // its tree is opened, so that the destructor closes it if the opening raises.
    run.root = std::make_unique<root_desc_t>();
    runs_.push_back(std::move(run));
    run_t& r = runs_.back();
    const std::vector<int32_t> codes = layout_codes(*layout_);
    // A run belongs to the maker alone: its tree is opened and filled with no transaction,
    // so none of its pages or its root record joins the caller's transaction, whose end
    // would otherwise reach them after the run's storage has gone.
    r.tree = open_tree(*r.store, nullptr, r.root.get(), static_cast<int32_t>(codes.size()), codes.data(), 0);
  }
  run_t& run = runs_.back();
  sort_batch();
  for (row_t* row : batch_) {
    if (run.tree->insert(nullptr, *row, nullptr) != 0) ++refused_;
    layout_->clear_row(*row);
    row->~row_t();
  }
  ++run.batches;
  batch_.clear();
  // The row objects live in the arena, so they must have been cleared and destroyed by the loop
  // above before its memory is given back.
  arena_.clear();
}

// A run already closed has a null store and counts as success, so the destructor can call this
// again after finish. The storage is closed and released before its file is removed; a file that
// is missing or cannot be removed gives false.
bool index_maker_t::close_run(run_t& run) {
  if (run.store == nullptr) return true;
  run.store->close();
  run.store->release();
  run.store = nullptr;
  std::error_code error;
  return std::filesystem::remove(run.path, error) && !error;
}

bool index_maker_t::finish() {
  if (finished_) return result_;
  // Set before any work, so that a finish that raised is not repeated by the destructor. With no
  // rows added, the result is true and no target tree is opened.
  finished_ = true;
  if (total_ == 0) return result_ = true;
  const std::vector<int32_t> codes = layout_codes(*layout_);
  ABTreeEntry* target = nullptr;
  // Without a table, or with an empty name, the target is a section of the storage; otherwise the
  // table supplies the tree of its index definition.
  if (table_ == nullptr || name_.empty()) {
    target = open_section_tree(*store_, trx_, name_.c_str(), static_cast<int32_t>(codes.size()), codes.data(), 0);
  } else {
    target = table_->open_index_tree(index_def_name_, trx_);
    if (target == nullptr) raise_error("NO SECT");
  }
  bool files_deleted = true;
  if (runs_.empty()) {
    sort_batch();
    for (row_t* row : batch_) {
      if (target->insert(trx_, *row, nullptr) != 0) ++refused_;
      layout_->clear_row(*row);
      row->~row_t();
    }
    batch_.clear();
    arena_.clear();
  } else {
    flush_batch();
    // The runs hold nothing (their inserts were refused): the merge finds no rows.
    for (run_t& run : runs_) {
      const row_t* entry = nullptr;
      tree_path_t* path = nullptr;
      for (bool more = run.tree->first(nullptr, &entry, &path); more;
           more = run.tree->next(nullptr, &entry, &path, false))
        if (target->insert(trx_, *entry, nullptr) != 0) ++refused_;
      // Each path is released while its run's storage is still open; the next loop closes the
      // storages.
      run.tree->release_path(nullptr, &path);
    }
    // close_run stands first in the condition so that it is called for each run even after one has
    // failed.
    for (run_t& run : runs_) files_deleted = close_run(run) && files_deleted;
  }
  // False can also mean that a temporary file was left behind, even if no insert was refused.
  return result_ = files_deleted && refused_ == 0;
}

}  // namespace qzd
