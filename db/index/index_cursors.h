// Index cursors: the row ids that an index answers for one part of a restriction.
//
// Each cursor yields 64-bit row ids through open, next until false, and close. Key,
// spatial, union and intersection cursors yield ascending ids; the row-id cursor yields
// the table's existing ids in ascending order.
//
// Comparison kinds: 19 equal, 20 not equal, 21 greater, 22 less, 23 greater or equal,
// 24 less or equal; `negate_comparison` gives the kind of the negated condition.
//
// Operands are compiled expressions run on the statement's machine (db/index/
// query_services.h). Result sets hold at most 4,000,000 ids: a cursor whose result would
// hold more raises "index result too large" instead of answering with part of it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/index/fulltext_index.h"
#include "db/index/grid_index.h"
#include "db/index/index_objects.h"
#include "db/index/query_services.h"
#include "db/index/routing_index.h"

namespace qzd {

class ABTreeEntry;
class server_trx;

int32_t negate_comparison(int32_t kind);

// The table stream an index cursor restricts.
class relation_t {
 public:
  virtual ~relation_t() = default;
  // Column number of a name, -1 when absent.
  virtual int32_t column_number(const std::u16string& name) const = 0;
  // Value kind of a column: 1 short, 2 int, 3 or 4 64-bit, 5 float, 6 double, 7 string.
  virtual int32_t value_kind(int32_t column) const = 0;
  // The column's key tree (rows: key, 64-bit row id), or null.
  virtual ABTreeEntry* key_tree(int32_t column) = 0;
  // The column's grid spatial index, or null.
  virtual BTree2dRectSpatial* spatial_index(int32_t column) = 0;
  virtual server_trx* transaction() = 0;
  // The smallest row id of the table not below `from`; false when there is none.
  virtual bool next_existing_id(int64_t from, int64_t* id) = 0;
  // A full-text index opened for the caller: the column's (kind 4), or with column -1 the
  // index of the whole table; null when there is none.
  virtual std::unique_ptr<fulltext_index_t> open_fulltext_index(int32_t /*column*/) { return nullptr; }
  // A routing index opened for the caller: the column's (kind 5), or with column -1 the one
  // the named locator describes; null when there is none.
  virtual std::unique_ptr<routing_index_t> open_routing_index(int32_t /*column*/, const std::u16string& /*locator*/) {
    return nullptr;
  }
  // The parts of the column's full-text index (column -1: the table's first) with their
  // fields; false when there is none.
  virtual bool fulltext_parts(int32_t /*column*/, std::vector<fulltext_part_t>& /*parts*/) { return false; }
};

class idx_cursor_t {
 public:
  virtual ~idx_cursor_t() = default;
  virtual bool open(operand_machine_t& vm) = 0;
  virtual bool next(operand_machine_t& vm, int64_t* id) = 0;
  virtual bool close(operand_machine_t& vm) = 0;
};

// A comparison between a key-indexed column and an expression.
class reg_idx_cursor_t final : public idx_cursor_t {
 public:
  reg_idx_cursor_t(operand_code_t value, relation_t* relation, int32_t column, int32_t kind)
      : value_(std::move(value)), relation_(relation), column_(column), kind_(kind) {}
  bool open(operand_machine_t& vm) override;
  bool next(operand_machine_t& vm, int64_t* id) override;
  bool close(operand_machine_t& vm) override;

 private:
  operand_code_t value_;
  relation_t* relation_;
  int32_t column_;
  int32_t kind_;
  std::unique_ptr<oid_set_t> result_;
};

// A comparison on the row id itself: walks the table's existing ids, so sparse ids are
// neither missed nor end the walk early.
class oid_idx_cursor_t final : public idx_cursor_t {
 public:
  oid_idx_cursor_t(operand_code_t value, relation_t* relation, int32_t kind)
      : value_(std::move(value)), relation_(relation), kind_(kind) {}
  bool open(operand_machine_t& vm) override;
  bool next(operand_machine_t& vm, int64_t* id) override;
  bool close(operand_machine_t&) override { return true; }

 private:
  operand_code_t value_;
  relation_t* relation_;
  int32_t kind_;
  int64_t current_ = 0;
  int64_t bound_ = 0;
  bool done_ = false;
};

// The grid spatial predicate: an overlap with four numbers, or with a shape.
class sp_idx_cursor_t final : public idx_cursor_t {
 public:
  // Extent form: xmin, ymin, xmax, ymax.
  sp_idx_cursor_t(std::vector<operand_code_t> extent, relation_t* relation, int32_t column)
      : extent_form_(true), operands_(std::move(extent)), relation_(relation), column_(column) {}
  // Shape form.
  sp_idx_cursor_t(operand_code_t shape, relation_t* relation, int32_t column)
      : extent_form_(false), operands_{std::move(shape)}, relation_(relation), column_(column) {}
  bool open(operand_machine_t& vm) override;
  bool next(operand_machine_t& vm, int64_t* id) override;
  bool close(operand_machine_t& vm) override;

 private:
  bool extent_form_;
  std::vector<operand_code_t> operands_;
  relation_t* relation_;
  int32_t column_;
  std::unique_ptr<oid_set_t> result_;
};

// Union and intersection of ascending sub-cursors.
class merge_idx_cursor_t : public idx_cursor_t {
 public:
  explicit merge_idx_cursor_t(std::vector<std::unique_ptr<idx_cursor_t>> subs) : subs_(std::move(subs)) {}
  bool open(operand_machine_t& vm) override;
  bool close(operand_machine_t& vm) override;

 protected:
  // Fetches the first id of every sub-cursor on the first call.
  void start(operand_machine_t& vm);
  void advance(operand_machine_t& vm, size_t i);

  std::vector<std::unique_ptr<idx_cursor_t>> subs_;
  std::vector<int64_t> current_;
  std::vector<bool> live_;
  bool first_ = true;
};

class orer_idx_cursor_t final : public merge_idx_cursor_t {
 public:
  using merge_idx_cursor_t::merge_idx_cursor_t;
  bool next(operand_machine_t& vm, int64_t* id) override;
};

class ander_idx_cursor_t final : public merge_idx_cursor_t {
 public:
  using merge_idx_cursor_t::merge_idx_cursor_t;
  bool next(operand_machine_t& vm, int64_t* id) override;
};

// The full-text predicate: rows whose searchable columns hold words like the text's, in
// ascending (table number, row id) order. Raises "table doesn't have any freetext index"
// when the relation has no full-text index for the column.
class ft_idx_cursor_t final : public idx_cursor_t {
 public:
  // Column -1: the index of the whole table. The mask limits the searchable columns (no
  // bytes: every column).
  ft_idx_cursor_t(operand_code_t text, relation_t* relation, int32_t column, ft_column_mask_t mask = {})
      : text_(std::move(text)), relation_(relation), column_(column), mask_(std::move(mask)) {}
  bool open(operand_machine_t& vm) override;
  bool next(operand_machine_t& vm, int64_t* id) override;
  bool close(operand_machine_t& vm) override;
  // As next, giving the whole result (table number, row id, score); a result identical to
  // the one returned last is skipped.
  bool next_row(operand_machine_t& vm, ft_result_t* row);

 private:
  bool advance();

  operand_code_t text_;
  relation_t* relation_;
  int32_t column_;
  ft_column_mask_t mask_;
  std::u16string query_;
  std::unique_ptr<fulltext_index_t> index_;
  std::unique_ptr<ft_search_t> search_;
  ft_result_t returned_;
  bool first_ = true;
};

// The routing predicates: the edges of the cheapest route, in route order from start to
// target. "rx_is_route" gives start x, start y, target x and target y; "rx_is_exact_route"
// (exact) the start edge's row id, the start fraction along it (0 to 1), the target edge's
// row id and the target fraction. Raises "table doesn't have any routing index" when the
// relation has none for the column (or, with column -1, for the locator).
class rx_idx_cursor_t final : public idx_cursor_t {
 public:
  rx_idx_cursor_t(std::array<operand_code_t, 4> operands, relation_t* relation, int32_t column,
                  std::u16string locator, bool exact)
      : operands_(std::move(operands)), relation_(relation), column_(column), locator_(std::move(locator)),
        exact_(exact) {}
  bool open(operand_machine_t& vm) override;
  bool next(operand_machine_t& vm, int64_t* id) override;
  bool close(operand_machine_t& vm) override;
  // As next, giving the route row (TABID, OID, PERCENT_FROM, PERCENT_TO, REVERT) of
  // `route_result_layout`; the row stays valid until the next call.
  bool next_row(operand_machine_t& vm, const row_t** row);

 private:
  bool advance();

  std::array<operand_code_t, 4> operands_;
  relation_t* relation_;
  int32_t column_;
  std::u16string locator_;
  bool exact_;
  std::unique_ptr<routing_index_t> index_;
  std::unique_ptr<route_state_t> state_;
  bool first_ = true;
};

// Result columns of the full-text and routing cursors: name (null outside the table) and
// type code (0 outside the table).
const char16_t* ft_column_name(int32_t i);
int32_t ft_column_type(int32_t i);
const char16_t* rx_column_name(int32_t i);
int32_t rx_column_type(int32_t i);

}  // namespace qzd
