// `index_maker_t`: the bulk builder of an index tree. It collects index rows in memory,
// sorts them in batches of at most `batch_limit` rows (4,000,000), spills full batches into
// run trees held in temporary storage files, and at the end inserts every row in order
// into the target tree (a named section of the storage).
//
// Trees are read only in this system: every insert is refused. The maker still runs its
// procedure, counts the refused rows, and `finish` reports failure when any row was
// refused, so an index is never reported as built when nothing was stored.
//
// Run files are temporary storages created exclusively (never over an existing file) in
// the temporary folder ($TMPDIR, else /tmp), named "trelmoss-run-<process id>.tmp%04d" (a name already taken is skipped),
// and deleted when the maker finishes; nothing is ever created beside the database. Run
// trees are opened, filled and read with no transaction: only the target tree is reached
// through the caller's, so no page or root record of a run is ever in a transaction's lists.
//
// Row columns are widened as `widen_index_code` says (shapes become rectangles unless
// the maker keeps them).
//
// Target tree: without a table definition (or with an empty index name) the storage's
// section tree of the index name; with one, the tree the table definition opens for its
// index of the index definition name. The name may be composed from the table name, the
// given name and the columns' type names: "<table>$$<name>$$<type 1>$$<type 2>...".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/base/arena.h"
#include "db/file/storage.h"
#include "db/tree/record_layout.h"

namespace qzd {

class ABTreeEntry;
class server_trx;

// What the maker needs of the indexed table's definition (the catalogue's table
// definitions implement it).
class index_table_def_t {
 public:
  virtual ~index_table_def_t() = default;
  virtual std::u16string table_name() const = 0;
  // The tree of the table's index of that definition name, opened for the transaction (a
  // key tree, or the section tree of a grid index); null when the table has no such index.
  virtual ABTreeEntry* open_index_tree(const std::u16string& index_name, server_trx* trx) = 0;
};

class index_maker_t {
 public:
  // An index that is a named section of the storage.
  index_maker_t(storage* store, server_trx* trx, std::u16string index_name, int32_t column_count,
                const int32_t* column_types, bool keep_shapes, int32_t batch_limit = 4000000);
  // An index of a table: `table` (not owned; may be null) opens the target tree under the
  // index definition name. With `compose_name` the index name is composed as above.
  index_maker_t(storage* store, server_trx* trx, index_table_def_t* table, std::u16string index_name,
                int32_t column_count, const int32_t* column_types, std::u16string index_def_name, bool compose_name,
                bool keep_shapes, int32_t batch_limit = 4000000);
  virtual ~index_maker_t();
  index_maker_t(const index_maker_t&) = delete;
  index_maker_t& operator=(const index_maker_t&) = delete;

  // Copies the row; a full batch is spilled into a run tree. Returns 0.
  int32_t add(const row_t& row);
  // Merges everything into the target tree (once). True only when every row was stored
  // and every run file deleted; true without opening a tree when no row was added.
  bool finish();
  static constexpr int32_t batches_per_run() { return 20; }

  const aggr_t& layout() const { return *layout_; }
  const std::u16string& name() const { return name_; }
  const std::u16string& table_name() const { return table_name_; }
  int64_t refused() const { return refused_; }
  int64_t total() const { return total_; }
  bool spatial_key() const { return spatial_key_; }
  // Run files created so far (all deleted by `finish`).
  const std::vector<std::string>& run_files() const { return run_files_; }

 private:
  struct run_t {
    std::string path;
    storage* store = nullptr;
    std::unique_ptr<root_desc_t> root;
    ABTreeEntry* tree = nullptr;
    int32_t batches = 0;
  };
  void flush_batch();
  void sort_batch();
  std::string next_run_name();
  bool close_run(run_t& run);

  storage* store_;
  server_trx* trx_;
  index_table_def_t* table_ = nullptr;
  std::u16string name_;
  std::u16string table_name_;
  std::u16string index_def_name_;
  std::unique_ptr<aggr_t> layout_;
  arena_t arena_;
  std::vector<row_t*> batch_;
  std::vector<run_t> runs_;
  std::vector<std::string> run_files_;
  int32_t batch_limit_;
  int32_t run_counter_ = 0;
  int64_t refused_ = 0;
  int64_t total_ = 0;
  bool spatial_key_ = false;
  bool finished_ = false;
  bool result_ = true;
};

}  // namespace qzd
