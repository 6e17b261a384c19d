// test-label: catalog
// A table definition's indexes of every kind, on a database written at the table level
// with full-text and routing sub-tables: a road table with names, classes and polylines,
// a grid index, a key index over the classes, a full-text index over the names and a
// routing index over the shapes. Each opens through the table definition and answers a
// search; a table without the kind opens nothing; the index maker reaches the key tree
// through the table and reports its refused rows; the file stays byte-identical.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/schema.h"
#include "db/codecs/coder_factory.h"
#include "db/index/fulltext_index.h"
#include "db/index/grid_index.h"
#include "db/index/index_maker.h"
#include "db/index/route_search.h"
#include "db/index/routing_index.h"
#include "db/tree/record_layout.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/fulltext_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/roads_database.h"
#include "tests/support/routing_index_writer.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;
using test_hex::engine_error_of;
using testsupport::cell_value_t;

// `routing`: the routing definition's parameter text, empty for no routing index. The key
// index is written without its tree (the index maker's test below).
testsupport::database_spec_t roads_spec(const std::u16string& routing) {
  return testsupport::roads_database({routing, true});
}

class TableIndexesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { install_column_coders(); }

  // Writes the database and opens it; the file's bytes are kept for the final check.
  void open(const std::u16string& routing) {
    const std::string name = "roads" + std::to_string(files_++) + ".db";
    path_ = dir_.file(name);
    storage_test::write_bytes(path_, testsupport::build_database(roads_spec(routing)));
    before_ = storage_test::read_bytes(path_);
    db_.open(dir_.wfile(name).c_str(), nullptr, 0, 0, 0, 0);
    ASSERT_TRUE(db_.is_open());
  }

  void TearDown() override {
    if (!db_.is_open()) return;
    EXPECT_TRUE(db_.close());
    EXPECT_EQ(storage_test::read_bytes(path_), before_) << "the file changed";
  }

  Schema& schema() { return *db_.schema(); }
  TableDef& roads() {
    const TableDef* t = schema().find_table(u"ROADS");
    EXPECT_NE(t, nullptr);
    return const_cast<TableDef&>(*t);
  }

  storage_test::temp_dir_t dir_;
  std::string path_;
  storage_test::bytes_t before_;
  int files_ = 0;
  db_handle_t db_;
};

std::vector<int64_t> found_ids(fulltext_index_t& index, const std::u16string& text) {
  ft_search_t s(index, ft_column_mask_t{});
  std::vector<int64_t> ids;
  for (bool more = index.first(s, text); more && ids.size() < 10; more = index.next(s)) ids.push_back(s.last().oid);
  return ids;
}

std::vector<int64_t> route_ids(routing_index_t& index, sunvex::xy_t from, sunvex::xy_t to) {
  route_state_t state(&index, nullptr);
  state.set_points(from, to);
  std::vector<int64_t> ids;
  const aggr_t& l = route_result_layout();
  for (bool more = index.find_route(state); more && ids.size() < 10; more = index.next_route_row(state))
    ids.push_back(*state.result.slot<int64_t>(l.slot_offset(1)));
  return ids;
}

TEST_F(TableIndexesTest, FullTextOpensByPositionAndAsTheTablesFirst) {
  open(u"");
  storage& store = schema().main_storage();
  const int32_t position = roads().first_index_of_kind(kFullTextIndex);
  ASSERT_EQ(position, 2);
  for (int32_t t : {position, -1}) {
    std::unique_ptr<fulltext_index_t> index = roads().open_fulltext_index(store, nullptr, t);
    ASSERT_NE(index, nullptr) << t;
    EXPECT_EQ(index->name(), u"NAMES");
    EXPECT_EQ(index->max_id(), 3);
    EXPECT_EQ(found_ids(*index, u"harbour"), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(found_ids(*index, u"mill lane"), (std::vector<int64_t>{2}));
  }
  // Another kind at that position, a position out of range, a table without one: nothing.
  EXPECT_EQ(roads().open_fulltext_index(store, nullptr, 0), nullptr);
  EXPECT_EQ(roads().open_fulltext_index(store, nullptr, 9), nullptr);
  EXPECT_EQ(roads().open_fulltext_index(store, nullptr, -2), nullptr);
  const TableDef* lakes = schema().find_table(u"LAKES");
  ASSERT_NE(lakes, nullptr);
  EXPECT_EQ(lakes->open_fulltext_index(store, nullptr, -1), nullptr);
  // The column index path still answers nothing for the kind.
  EXPECT_FALSE(roads().open_column_index(store, nullptr, position, 0));
  // Without a routing definition there is no routing index.
  EXPECT_EQ(roads().open_routing_index(store, nullptr, nullptr, -1), nullptr);
}

TEST_F(TableIndexesTest, RoutingRunsOverTheTablesShapesAndGridIndex) {
  open(testsupport::road_routing_params());
  storage& store = schema().main_storage();
  const int32_t position = roads().first_index_of_kind(kRoutingIndex);
  ASSERT_EQ(position, 3);
  for (int32_t t : {position, -1}) {
    std::unique_ptr<routing_index_t> index = roads().open_routing_index(store, nullptr, nullptr, t);
    ASSERT_NE(index, nullptr) << t;
    EXPECT_EQ(route_ids(*index, {100, 0}, {1900, 1000}), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(route_ids(*index, {1000, 900}, {100, 0}), (std::vector<int64_t>{2, 1}));
  }
  EXPECT_EQ(roads().open_routing_index(store, nullptr, nullptr, 0), nullptr);
  const TableDef* lakes = schema().find_table(u"LAKES");
  ASSERT_NE(lakes, nullptr);
  EXPECT_EQ(lakes->open_routing_index(store, nullptr, nullptr, -1), nullptr);
}

// The routing definition's own errors come through the table definition.
TEST_F(TableIndexesTest, RoutingDefinitionErrorsPassOn) {
  struct case_t {
    const char16_t* params;
    const char* error;
  };
  const case_t cases[] = {
      {u"MAXID=5;", "Undefined unit in routing index maker"},
      {u"unit=furlong;MAXID=5;", "Unknown unit in routing index maker"},
      {u"unit=meter;MAXID=999999999999;", "Routing index is damaged (MAXID)"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.error));
    open(c.params);
    storage& store = schema().main_storage();
    EXPECT_EQ(engine_error_of([&] { roads().open_routing_index(store, nullptr, nullptr, -1); }), c.error);
    TearDown();
  }
}

TEST_F(TableIndexesTest, IndexMakerReachesTheTablesTreesAndReportsRefusal) {
  open(u"");
  TableDef& table = roads();
  EXPECT_EQ(table.table_name(), u"ROADS");
  EXPECT_NE(table.open_index_tree(u"ROADS$$SHAPE", nullptr), nullptr);
  EXPECT_EQ(table.open_index_tree(u"NAMES", nullptr), nullptr);  // full text: no single tree
  EXPECT_EQ(table.open_index_tree(u"MISSING", nullptr), nullptr);
  // The key index was written without rows: a read-only file cannot give it a root page.
  EXPECT_FALSE(engine_error_of([&] { table.open_index_tree(u"ROADS$$CLASS", nullptr); }).empty());

  // The grid index's tree takes the maker's rows {rectangle, row id}; each insert is
  // refused, and the maker says so.
  index_maker_t maker(&schema().main_storage(), nullptr, &table, u"SHAPE", 2, kGridIndexCodes, u"ROADS$$SHAPE",
                      false, false);
  EXPECT_EQ(maker.table_name(), u"ROADS");
  row_t row(maker.layout(), nullptr);
  for (int64_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(maker.layout().set_rect(row, 0, grid_rect_t{}));
    ASSERT_TRUE(maker.layout().set_int(row, 1, id));
    ASSERT_EQ(maker.add(row), 0);
  }
  maker.layout().clear_row(row);
  EXPECT_FALSE(maker.finish());
  EXPECT_EQ(maker.refused(), 3);

  // A definition the table lacks is an error, never success.
  const int32_t types[] = {2, 3};
  index_maker_t lost(&schema().main_storage(), nullptr, &table, u"X", 2, types, u"MISSING", false, false);
  row_t one(lost.layout(), nullptr);
  lost.layout().set_int(one, 0, 1);
  lost.layout().set_int(one, 1, 1);
  ASSERT_EQ(lost.add(one), 0);
  lost.layout().clear_row(one);
  EXPECT_EQ(engine_error_of([&] { lost.finish(); }), "NO SECT");
}

}  // namespace
