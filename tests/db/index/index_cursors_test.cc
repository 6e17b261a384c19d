// test-label: index
// Index cursors and the in-memory index objects: id sets, union and intersection, key
// comparisons of every kind over a key index, row-id comparisons over dense and sparse
// ids, the spatial predicate over a grid index, key and spatial join indexes, and the
// result columns of the full-text and routing cursors; the server cursor base.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "db/codecs/coder_factory.h"
#include "db/file/storage.h"
#include "db/index/index_cursors.h"
#include "db/tree/cursor.h"
#include "db/tree/server_trx.h"
#include "tests/support/container_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/index_writer.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;
using test_hex::engine_error_of;
using testsupport::ContainerWriter;

// A cursor over a fixed ascending list.
class list_cursor_t final : public idx_cursor_t {
 public:
  explicit list_cursor_t(std::vector<int64_t> ids) : ids_(std::move(ids)) {}
  // Rewinds to the first id, so one cursor can be opened and read again.
  bool open(operand_machine_t&) override {
    at_ = 0;
    return true;
  }
  // At the end of the list it returns false and leaves *id as it was.
  bool next(operand_machine_t&, int64_t* id) override {
    if (at_ >= ids_.size()) return false;
    *id = ids_[at_++];
    return true;
  }
  bool close(operand_machine_t&) override { return true; }

 private:
  std::vector<int64_t> ids_;
  size_t at_ = 0;
};

// Opens, reads to the end and closes, so callers compare the whole result at once. The cap of 1000
// ids keeps a cursor that never ends from hanging the test.
std::vector<int64_t> drain(idx_cursor_t& c, operand_machine_t& vm) {
  std::vector<int64_t> out;
  // A refused open gives {-999} and skips close, so it can't be mistaken for a cursor that opened
  // and found nothing, which gives {}.
  if (!c.open(vm)) return {-999};
  int64_t id = 0;
  while (c.next(vm, &id) && out.size() < 1000) out.push_back(id);
  EXPECT_TRUE(c.close(vm));
  return out;
}

std::unique_ptr<idx_cursor_t> list(std::vector<int64_t> ids) { return std::make_unique<list_cursor_t>(std::move(ids)); }

// Builds a union or intersection cursor, chosen by C, over one list cursor per input list and
// hands it ownership of them. The input lists must ascend, since list_cursor_t returns them as
// they stand.
template <class C>
std::unique_ptr<C> merge(std::vector<std::vector<int64_t>> lists) {
  std::vector<std::unique_ptr<idx_cursor_t>> subs;
  for (auto& l : lists) subs.push_back(list(l));
  return std::make_unique<C>(std::move(subs));
}

// The kind and the member that holds the value are set together. A cell left at its defaults,
// written {} in the tests below, serves as the null operand.
operand_cell_t int_cell(int64_t v) {
  operand_cell_t c;
  c.kind = operand_cell_t::kind_t::kInt;
  c.i = v;
  return c;
}
operand_cell_t double_cell(double v) {
  operand_cell_t c;
  c.kind = operand_cell_t::kind_t::kDouble;
  c.d = v;
  return c;
}

// The pairs, as the key comparison cases below show, are equal (19) and not equal (20), greater
// (21) and at most (24), less (22) and at least (23). Negation has to work in both directions.
TEST(IndexCursorAlgebra, NegationPairs) {
  const std::pair<int32_t, int32_t> pairs[] = {{19, 20}, {21, 24}, {22, 23}};
  for (auto [a, b] : pairs) {
    EXPECT_EQ(negate_comparison(a), b);
    EXPECT_EQ(negate_comparison(b), a);
  }
}

TEST(IndexCursorAlgebra, UnionAndIntersection) {
  operand_machine_t vm;
  struct case_t {
    bool intersect;
    std::vector<std::vector<int64_t>> lists;
    std::vector<int64_t> expected;
  } cases[] = {
      {false, {{1, 3, 5}, {3, 4}}, {1, 3, 4, 5}},
      {true, {{1, 3, 5}, {3, 4, 5}}, {3, 5}},
      {true, {{1, 3, 5}, {}}, {}},
      {false, {{}, {}}, {}},
      {false, {{-5, 2}, {-7, 2, 9}, {2}}, {-7, -5, 2, 9}},
      {true, {{-5, 2, 8, 9}, {-7, 2, 9}, {2, 9, 10}}, {2, 9}},
  };
  // An id found in several inputs comes out once: {-5, 2}, {-7, 2, 9} and {2} unite to -7, -5, 2,
  // 9. An intersection needs the id in every input, so one empty list empties the result.
  for (auto& c : cases) {
    std::unique_ptr<idx_cursor_t> cursor;
    if (c.intersect)
      cursor = merge<ander_idx_cursor_t>(c.lists);
    else
      cursor = merge<orer_idx_cursor_t>(c.lists);
    EXPECT_EQ(drain(*cursor, vm), c.expected);
  }
}

TEST(IndexObjects, IdSetSortsAndResets) {
  oid_set_t set;
  for (int64_t id : {5, 3, 9, -1}) EXPECT_EQ(set.add(id), 0);
  // The second round adds nothing and still expects all four ids, so sort() must also put the
  // reading position back to the start.
  for (int round = 0; round < 2; ++round) {
    set.sort();
    std::vector<int64_t> out;
    int64_t id;
    while (set.next(&id)) out.push_back(id);
    EXPECT_EQ(out, (std::vector<int64_t>{-1, 3, 5, 9}));
  }
  // Unlike sort(), reset() drops the ids themselves, so even the first read after it fails.
  set.reset();
  set.sort();
  int64_t id;
  EXPECT_FALSE(set.next(&id));
}

TEST(IndexObjects, IdSetSaysWhenFull) {
  oid_set_t set;
  for (int32_t i = 0; i < kIndexRowLimit; ++i) ASSERT_EQ(set.add(i), 0);
  // A set filled exactly to the limit has not overflowed; it takes one more add, which is refused
  // with -1 and leaves the size unchanged.
  EXPECT_FALSE(set.overflowed());
  EXPECT_EQ(set.add(1), -1);
  EXPECT_TRUE(set.overflowed());
  EXPECT_EQ(set.size(), static_cast<size_t>(kIndexRowLimit));
}

TEST(IndexObjects, KeyAndPseudoIndexes) {
  const int32_t types[] = {2, 7};  // int widened to 64-bit, string
  search_index_t index(2, types);
  EXPECT_EQ(index.layout().column_type(0), 3);
  // Only two types were given, yet the layout has a column 2: the index appends a 64-bit column
  // for the row id.
  EXPECT_EQ(index.layout().column_type(2), 3);
  for (int i = 0; i < 4; ++i) {
    row_t row(index.layout(), nullptr);
    index.layout().set_int(row, 0, i % 2);
    index.layout().set_wstr(row, 1, i == 0 ? u"b" : i == 1 ? u"a" : i == 2 ? u"c" : u"a");
    index.layout().set_int(row, 2, 100 + i);
    EXPECT_EQ(index.add(row), 0);
    // The caller's row is cleared right after add(), while the sort and lookups below still need
    // its string, so the index must not depend on that row staying filled.
    index.layout().clear_row(row);
  }
  // Sorted: (0,b,100) (0,c,102) (1,a,101) (1,a,103).
  ASSERT_TRUE(index.rewind());
  std::vector<int64_t> ids;
  const row_t* r = nullptr;
  while (index.next(&r)) {
    void* p = nullptr;
    index.layout().value_ptr(*r, 2, &p);
    // The id column has type 3, stored as 64 bits, which is why the untyped pointer is read as
    // int64_t.
    ids.push_back(*static_cast<int64_t*>(p));
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{100, 102, 101, 103}));

  row_t probe(index.layout(), nullptr);
  index.layout().set_int(probe, 0, 1);
  index.layout().set_wstr(probe, 1, u"a");
  // Limits the probe to the two key columns, so the unset id column takes no part in the match.
  // The key (1, a) then fits both rows 101 and 103.
  probe.set_count(2);
  EXPECT_TRUE(index.lookup(probe, &r));
  index.layout().set_wstr(probe, 1, u"z");
  EXPECT_FALSE(index.lookup(probe, &r));
  index.layout().clear_row(probe);

  // The pseudo index is given no rows: it answers a lookup with a row built from the probed id
  // itself.
  oid_pseudo_index_t pseudo;
  const int32_t one[] = {3};
  aggr_t layout(1, one);
  row_t id(layout, nullptr);
  layout.set_int(id, 0, 42);
  ASSERT_TRUE(pseudo.lookup(id, &r));
  // The answer row holds (42, 42).
  int64_t words[2];
  std::memcpy(words, r->buffer, sizeof words);
  EXPECT_EQ(words[0], 42);
  EXPECT_EQ(words[1], 42);
}

TEST(IndexObjects, SpatialJoinIndexKeepsItsRows) {
  spx_index_t index({0, 0, 100, 100});
  const grid_extent_t boxes[] = {{1, 1, 2, 2}, {50, 50, 60, 60}, {10, 10, 55, 55}};
  for (int i = 0; i < 3; ++i) {
    row_t row(index.layout(), nullptr);
    index.layout().set_rect(row, 0, index.rect_of(boxes[i]));
    index.layout().set_int(row, 1, 0);
    index.layout().set_int(row, 2, 7 + i);
    ASSERT_EQ(index.add(row), 0);
    index.layout().clear_row(row);
  }
  row_t probe(index.layout(), nullptr);
  // The box from 52 to 53 lies inside the second box (50 to 60) and the third (10 to 55) but not
  // the first, which leaves ids 7 + 1 and 7 + 2.
  index.layout().set_rect(probe, 0, index.rect_of({52, 52, 53, 53}));
  std::set<int64_t> found;
  int64_t id = 0;
  // The last argument is true to start a search and false to continue it. Hits go into a set
  // because their order is not part of the check.
  for (bool more = index.search(probe, &id, true); more; more = index.search(probe, &id, false)) found.insert(id);
  EXPECT_EQ(found, (std::set<int64_t>{8, 9}));
  index.layout().clear_row(probe);
}

TEST(IndexObjects, ServerCursorsKeepTheirTransactionAndLeaveTheSchemaList) {
  schema_base_t schema;
  server_trx trx;
  {
    cursor_t a(&schema, &trx);
    EXPECT_EQ(a.transaction(), &trx);
    EXPECT_EQ(a.client_word, 0u);
    auto b = std::make_unique<cursor_t>(&schema, &trx);
    cursor_t c(&schema, &trx);
    EXPECT_EQ(schema.cursor_count(), 3u);
    EXPECT_EQ(schema.first_cursor(), &c);  // most recent first
    b.reset();                             // from the middle of the list
    EXPECT_EQ(schema.cursor_count(), 2u);
    // The list ran c, b, a; removing b must join its neighbours, so c now leads straight to a.
    EXPECT_EQ(c.next_cursor(), &a);
  }
  EXPECT_EQ(schema.cursor_count(), 0u);
  EXPECT_EQ(schema.first_cursor(), nullptr);
  cursor_t alone(nullptr, &trx);  // no schema: no list
  EXPECT_EQ(alone.next_cursor(), nullptr);
}

TEST(IndexObjects, ResultColumnsOfTextAndRouteCursors) {
  EXPECT_EQ(std::u16string(ft_column_name(0)), u"TABID");
  EXPECT_EQ(std::u16string(ft_column_name(2)), u"SCORE");
  EXPECT_EQ(ft_column_type(1), 3);
  // Text cursors have columns 0 to 2 and routing cursors 0 to 4. A number outside the range gives
  // a null name and type 0 instead of an error.
  EXPECT_EQ(ft_column_name(3), nullptr);
  EXPECT_EQ(ft_column_type(3), 0);
  EXPECT_EQ(ft_column_name(-1), nullptr);
  EXPECT_EQ(std::u16string(rx_column_name(3)), u"PERCENT_TO");
  EXPECT_EQ(rx_column_type(2), 6);
  EXPECT_EQ(rx_column_name(5), nullptr);
  EXPECT_EQ(rx_column_type(5), 0);
}

// A table of one key-indexed column (0), one shape column with a grid index (1) and its
// existing ids, over a database written by the test-side index writers.
class test_relation_t final : public relation_t {
 public:
  int32_t column_number(const std::u16string& name) const override {
    return name == u"K" ? 0 : name == u"S" ? 1 : -1;
  }
  int32_t value_kind(int32_t column) const override { return column == 0 ? 2 : 8; }
  // A null tree, like a null grid in spatial_index, tells a cursor that the column has no such
  // index; its open then raises an engine error.
  ABTreeEntry* key_tree(int32_t column) override { return column == 0 ? keys : nullptr; }
  BTree2dRectSpatial* spatial_index(int32_t column) override { return column == 1 ? grid.get() : nullptr; }
  server_trx* transaction() override { return nullptr; }
  // The search includes `from` itself, so a caller going on past an id has to ask from the id
  // after it. Gaps are skipped: with ids 2, 5, 9, asking from 6 gives 9.
  bool next_existing_id(int64_t from, int64_t* id) override {
    const auto it = ids.lower_bound(from);
    if (it == ids.end()) return false;
    *id = *it;
    return true;
  }

  ABTreeEntry* keys = nullptr;
  std::unique_ptr<BTree2dRectSpatial> grid;
  std::set<int64_t> ids;
};

class IndexCursorTest : public ::testing::Test {
 protected:
  // The coders are installed once, before any test writes or opens an index.
  static void SetUpTestSuite() { install_column_coders(); }

  void SetUp() override {
    ContainerWriter w;
    // Keys 1, 2, 2, 3 with ids 10, 20, 21, 30 (written out of order).
    testsupport::write_key_index(w, u"keys", {{2, 21}, {1, 10}, {3, 30}, {2, 20}});
    testsupport::grid_index_spec_t spec;
    spec.full = {0, 0, 100, 100};
    spec.cells = 1000;
    // The fixed seed gives the same boxes on every run. Corners reach at most 94 and sides at most
    // 4, so each box stays inside the 0 to 100 extent; a side may be 0. The ids are the even
    // numbers from 0 to 798.
    std::mt19937 rng(5);
    for (int i = 0; i < 400; ++i) {
      const double x = rng() % 95, y = rng() % 95;
      rows_.push_back({{x, y, x + rng() % 5, y + rng() % 5}, i * 2});
    }
    testsupport::write_grid_index(w, spec, rows_);
    w.finish();
    storage_test::bytes_t file = w.plain_file();
    path_ = dir_.file("t.db");
    storage_test::write_bytes(path_, file);
    storage_params_t params;
    params.path = sunvex::str_t(storage_test::wide(path_).c_str());
    store_ = std::make_unique<storage>(nullptr, params);
    const int32_t codes[] = {3, 3};
    rel_.keys = open_section_tree(*store_, nullptr, u"keys", 2, codes, 0);
    // The step of 0.1 is the extent of 100 divided by the 1000 cells in the spec; the two must
    // agree for the stored rectangles to be read correctly.
    rel_.grid = std::make_unique<BTree2dRectSpatial>(nullptr, store_.get(), u"spx", 0.1, 0.1, spec.full, 1000);
    // Entry i is the box of rows_[i] in whole grid units, which lets the spatial test work out its
    // expected hits without the index.
    rects_ = testsupport::grid_index_rects(spec, rows_);
  }

  // Members are destroyed in reverse order, so the storage goes before the folder object that its
  // file path came from.
  storage_test::temp_dir_t dir_;
  std::string path_;
  std::unique_ptr<storage> store_;
  test_relation_t rel_;
  std::vector<testsupport::grid_index_row_t> rows_;
  std::vector<grid_rect_t> rects_;
  operand_machine_t vm_;
};

TEST_F(IndexCursorTest, KeyComparisonsOfEveryKind) {
  struct case_t {
    int32_t kind;
    int64_t value;
    std::vector<int64_t> ids;
  } cases[] = {
      {19, 2, {20, 21}}, {20, 2, {10, 30}},     {21, 2, {30}},     {22, 2, {10}},
      {23, 2, {20, 21, 30}}, {24, 2, {10, 20, 21}}, {19, 5, {}},  {21, 3, {}},
      {22, 1, {}},       {24, 0, {}},           {20, 7, {10, 20, 21, 30}}, {23, -9, {10, 20, 21, 30}},
  };
  // Value 2 sits on a duplicate key, so both of its ids must be taken or left out together: kind
  // 21 gives only 30, kind 23 gives 20, 21, 30. Values 5, 7 and -9 lie outside the stored keys.
  for (const auto& c : cases) {
    reg_idx_cursor_t cursor(operand_constant(int_cell(c.value)), &rel_, 0, c.kind);
    EXPECT_EQ(drain(cursor, vm_), c.ids) << "kind " << c.kind << " value " << c.value;
  }
  // A null operand matches nothing, even under not equal. The cursor still opens, or drain would
  // return -999.
  reg_idx_cursor_t null_value(operand_constant({}), &rel_, 0, 20);
  EXPECT_EQ(drain(null_value, vm_), std::vector<int64_t>{});
  reg_idx_cursor_t no_index(operand_constant(int_cell(1)), &rel_, 1, 19);
  EXPECT_EQ(engine_error_of([&] { no_index.open(vm_); }), "illegal colname in restrict");
  // Checked after the failed open as well: neither a finished cursor nor one that raised an error
  // may leave operands on the machine's stack.
  EXPECT_EQ(vm_.height(), 0u);
}

TEST_F(IndexCursorTest, RowIdComparisonsDenseAndSparse) {
  struct case_t {
    std::set<int64_t> ids;
    int32_t kind;
    int64_t value;
    std::vector<int64_t> expected;
  } cases[] = {
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 19, 7, {7}},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 22, 3, {0, 1, 2}},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 21, 7, {8, 9}},
      // Sparse ids: no missing id ends a walk or hides the ids beyond it.
      {{2, 5, 9, 100}, 21, 4, {5, 9, 100}},
      {{2, 5, 9, 100}, 23, 5, {5, 9, 100}},
      {{2, 5, 9, 100}, 20, 5, {2, 9, 100}},
      {{2, 5, 9, 100}, 22, 10, {2, 5, 9}},
      {{2, 5, 9, 100}, 24, 9, {2, 5, 9}},
      {{2, 5, 9, 100}, 19, 6, {}},
      {{-4, 5}, 22, 0, {-4}},
      {{1, INT64_MAX}, 21, INT64_MAX - 1, {INT64_MAX}},
      {{1, INT64_MAX}, 21, INT64_MAX, {}},
      {{1, 2}, 25, 1, {}},
  };
  // With INT64_MAX as the value, greater-than must find nothing, though the id after it can't be
  // represented. Kind 25 is no comparison: the cursor opens and yields no ids.
  for (const auto& c : cases) {
    rel_.ids = c.ids;
    oid_idx_cursor_t cursor(operand_constant(int_cell(c.value)), &rel_, c.kind);
    EXPECT_EQ(drain(cursor, vm_), c.expected) << "kind " << c.kind << " value " << c.value;
  }
  // Here a null operand makes open itself return false, whereas the key cursor above opens and
  // comes out empty.
  oid_idx_cursor_t null_value(operand_constant({}), &rel_, 19);
  EXPECT_FALSE(null_value.open(vm_));
}

TEST_F(IndexCursorTest, SpatialPredicateAndCombinations) {
  std::mt19937 rng(8);
  for (int k = 0; k < 30; ++k) {
    const double x = rng() % 90, y = rng() % 90, w = 1 + rng() % 20, h = 1 + rng() % 20;
    // The last operand is an integer cell, so the predicate is tried with mixed operand kinds. y
    // and h are whole numbers, so the cast loses nothing.
    std::vector<operand_code_t> extent = {operand_constant(double_cell(x)), operand_constant(double_cell(y)),
                                     operand_constant(double_cell(x + w)), operand_constant(int_cell(static_cast<int64_t>(y + h)))};
    const double yh = static_cast<double>(static_cast<int64_t>(y + h));
    // Converts a coordinate to grid units of 0.1, rounding to the nearest: 12 becomes trunc(120.5)
    // = 120.
    auto c = [](double v) { return static_cast<uint32_t>(std::trunc(v * 10 + 0.5)); };
    std::vector<int64_t> expected;
    for (size_t i = 0; i < rows_.size(); ++i) {
      const grid_rect_t& r = rects_[i];
      // Bounds are inclusive, so a box that only touches the window's edge, with r.x1 equal to
      // c(x), counts as a hit.
      if (r.x0 <= c(x + w) && r.x1 >= c(x) && r.y0 <= c(yh) && r.y1 >= c(y)) expected.push_back(rows_[i].id);
    }
    std::sort(expected.begin(), expected.end());
    sp_idx_cursor_t cursor(extent, &rel_, 1);
    ASSERT_EQ(drain(cursor, vm_), expected) << k;

    // Intersected with the even ids below 400, the result keeps those.
    std::vector<std::unique_ptr<idx_cursor_t>> subs;
    subs.push_back(std::make_unique<sp_idx_cursor_t>(extent, &rel_, 1));
    subs.push_back(list({0, 2, 4, 6, 8, 10, 200, 398}));
    ander_idx_cursor_t both(std::move(subs));
    std::vector<int64_t> kept;
    // Every row id is even, so this filter picks out exactly the ids in the list above: 0 to 10,
    // 200 and 398.
    for (int64_t id : expected)
      if (id <= 10 || id == 200 || id == 398) kept.push_back(id);
    EXPECT_EQ(drain(both, vm_), kept);
  }
  sp_idx_cursor_t no_index({operand_constant(int_cell(0)), operand_constant(int_cell(0)), operand_constant(int_cell(1)),
                            operand_constant(int_cell(1))},
                           &rel_, 0);
  EXPECT_EQ(engine_error_of([&] { no_index.open(vm_); }), "illegal colname in spatial lookup");
}

TEST_F(IndexCursorTest, ReadingIndexesLeavesTheFileUnchanged) {
  const auto before = storage_test::read_bytes(path_);
  reg_idx_cursor_t cursor(operand_constant(int_cell(2)), &rel_, 0, 23);
  drain(cursor, vm_);
  row_t row(rel_.keys->layout(), nullptr);
  // The tree refuses the insert with -1, so the attempt must leave no trace in the file either.
  EXPECT_EQ(rel_.keys->insert(nullptr, row, nullptr), -1);
  rel_.keys->layout().clear_row(row);
  // The storage is closed before the comparison, so anything written on closing would show up too.
  store_.reset();
  EXPECT_EQ(storage_test::read_bytes(path_), before);
}

}  // namespace
