// test-label: query
// INSERT, UPDATE and DELETE statements of the query language through a connection, against
// the test-only writable back end: each changed row's id comes back as a row, values reach
// the table writer by column type, conditions pick the rows, and a database without a
// writer refuses every write (its file unchanged).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/table_writer.h"
#include "db/query/catalog_schema.h"
#include "db/query/ttm_record_set.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/memory_table_writer.h"
#include "tests/support/open_database.h"

namespace {

using namespace qzd;

testsupport::database_spec_t roads_spec() {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t roads{u"ROADS", u"", {{u"NAME", 7, u""}, {u"CLASS", 1, u""}, {u"LEN", 6, u""}}, {}};
  const char16_t* names[] = {u"High Street", u"Mill Lane", u"Dock Road", u"Quay"};
  for (int i = 0; i < 4; ++i) roads.rows.push_back({std::u16string(names[i]), int64_t{i % 3}, 10.5 * i});
  spec.tables = {roads};
  return spec;
}

std::string text_of(const qzd_variant_t& v) {
  switch (v.type()) {
    case variant_type::kEmpty: return "null";
    case variant_type::kInt16: return std::to_string(v.Get<int16_t>());
    case variant_type::kInt32: return std::to_string(v.Get<int32_t>());
    case variant_type::kInt64: return std::to_string(v.Get<int64_t>());
    case variant_type::kDouble: return std::to_string(v.Get<double>());
    case variant_type::kString: return v.Get<sunvex::str_t>().narrow();
    default: return "?";
  }
}

class WriteStatementTest : public testing::Test {
 protected:
  void SetUp() override {
    install_query_language();
    ASSERT_TRUE(database.open(spec, "roads.db"));
    connection = database.connection;
  }
  void TearDown() override { EXPECT_TRUE(database.close()) << "the file changed"; }

  // The rows a statement answers, each its values joined by '|'.
  std::vector<std::string> run(const char* text) {
    IHQuery* raw = nullptr;
    connection->prepare_utf8(&raw, text, false);
    ref_holder<IHQuery> q(raw);
    EXPECT_TRUE(q) << text;
    if (!q) return {};
    ref_holder<IRecordSet> rs(q->execute(nullptr));
    std::vector<std::string> rows;
    for (bool more = rs->execute(false); more && rows.size() < 100; more = rs->next()) {
      std::string row;
      for (int32_t c = 0; c < rs->column_count(); ++c) row += (c ? "|" : "") + text_of(*rs->value_cell(c));
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::string> stored(testsupport::memory_table_writer_t& store) {
    std::vector<std::string> out;
    for (const auto& r : store.tables[u"ROADS"]) {
      std::string row = std::to_string(r.id);
      for (const qzd_variant_t& v : r.values) row += "|" + text_of(v);
      out.push_back(row);
    }
    return out;
  }

  testsupport::database_spec_t spec = roads_spec();
  testsupport::open_database_t database;
  Connection* connection = nullptr;
};

TEST_F(WriteStatementTest, InsertUpdateAndDeleteAnswerTheIdsOfTheirRows) {
  testsupport::memory_table_writer_t store(&spec);

  // INSERT: one row per source row, each with a new id; a column the source lacks is null.
  EXPECT_EQ(run("insert ROADS tuple {NAME 'Ring Road', CLASS 7, LEN 2.5};"), (std::vector<std::string>{"5"}));
  EXPECT_EQ(run("insert ROADS tuple {NAME [char:n]};").size(), 1u);
  EXPECT_EQ(run("insert ROADS tuple {CLASS 9};"), (std::vector<std::string>{"7"}));
  // UPDATE: the rows that pass the condition, assigned columns from expressions over the
  // row, the others kept.
  EXPECT_EQ(run("update ROADS where CLASS = 1 set (LEN := LEN * 2, NAME := 'Changed');"),
            (std::vector<std::string>{"2"}));
  // DELETE: every row passing the condition. Statements read the rows the file holds
  // (the back end keeps its writes in memory), so row 2 is still 10.5 long there.
  EXPECT_EQ(run("delete ROADS where LEN > 20.0;"), (std::vector<std::string>{"3", "4"}));
  EXPECT_EQ(stored(store), (std::vector<std::string>{"1|High Street|0|0.000000", "2|Changed|1|21.000000",
                                                     "5|Ring Road|7|2.500000", "6|null|null|null", "7|null|9|null"}));
  // Without a condition every row of the file goes; those already deleted are not
  // reported again.
  EXPECT_EQ(run("delete ROADS;"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(store.tables[u"ROADS"].size(), 3u);
  EXPECT_EQ(store.log.size(), 3u + 1u + 2u + 2u);
}

TEST_F(WriteStatementTest, CompileErrorsOfWriteStatements) {
  struct case_t {
    const char* text;
    const char* error;
  };
  const case_t cases[] = {
      {"insert NOWHERE tuple {A 1};", "insert into inexistent table"},
      {"delete NOWHERE;", "delete from inexistent table"},
      {"update NOWHERE set (A := 1);", "update of inexistent table"},
      {"update ROADS set (NOPE := 1);", "inexistent column in update"},
      {"insert ROADS tuple {NOPE 1};", "inexistent column"},
      {"insert ROADS tuple {NAME 1};", "type mismatch in insert"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(test_hex::engine_error_of([&] {
                IHQuery* raw = nullptr;
                connection->prepare_utf8(&raw, c.text, false);
                if (raw) raw->release();
              }),
              c.error);
  }
}

TEST_F(WriteStatementTest, WithoutAWriterEveryWriteIsRefused) {
  ASSERT_EQ(installed_table_writer(), nullptr);
  for (const char* text : {"insert ROADS tuple {CLASS 9};", "delete ROADS;", "update ROADS set (CLASS := 1);"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(test_hex::engine_error_of([&] { run(text); }), "this file is read only");
  }
}

}  // namespace

namespace {

TEST_F(WriteStatementTest, RelationVariablesMakeTablesWithTheirKeys) {
  testsupport::memory_table_writer_t store(&spec);
  EXPECT_TRUE(run("var T real relation {A integer, B char, C rational} key {A} key {B, C};").empty());
  ASSERT_EQ(store.created.size(), 1u);
  const auto& made = store.created[0];
  EXPECT_EQ(made.name, u"T");
  EXPECT_EQ(made.columns, (std::vector<std::pair<std::u16string, int>>{{u"A", 3}, {u"B", 7}, {u"C", 6}}));
  EXPECT_EQ(made.keys, (std::vector<std::vector<std::u16string>>{{u"A"}, {u"B", u"C"}}));
  // The definition of the views relation.
  EXPECT_TRUE(run("var \"$SYS_VIEWS$\" real relation {\"NAME\" CHARACTER,  \"TEXT\" BLOB,  \"META\" BLOB}  KEY {\"NAME\"};")
                  .empty());
  ASSERT_EQ(store.created.size(), 2u);
  EXPECT_EQ(store.created[1].name, u"$SYS_VIEWS$");
  EXPECT_EQ(store.created[1].columns,
            (std::vector<std::pair<std::u16string, int>>{{u"NAME", 7}, {u"TEXT", 9}, {u"META", 9}}));
  // A key over a column the table lacks makes nothing.
  EXPECT_EQ(test_hex::engine_error_of([&] { run("var U real relation {A integer} key {A, Z};"); }),
            "unknown col in index def");
  EXPECT_EQ(store.created.size(), 2u);
}

TEST_F(WriteStatementTest, WithoutAWriterNoTableIsMade) {
  EXPECT_EQ(test_hex::engine_error_of([&] { run("var T real relation {A integer} key {A};"); }),
            "this file is read only");
}

}  // namespace

namespace {

TEST_F(WriteStatementTest, CreateIndexHandsEveryRowOfItsTablesToTheIndex) {
  testsupport::memory_table_writer_t store(&spec);
  EXPECT_TRUE(run("create index NAMES of ROADS (NAME, CLASS) with 'type=key;';").empty());
  ASSERT_EQ(store.indexes.size(), 1u);
  const auto& names = store.indexes[0];
  EXPECT_EQ(names.name, u"NAMES");
  EXPECT_EQ(names.options, u"type=key;");
  ASSERT_EQ(names.tables.size(), 1u);
  EXPECT_EQ(names.tables[0].table, u"ROADS");
  EXPECT_EQ(names.tables[0].columns, (std::vector<std::u16string>{u"NAME", u"CLASS"}));
  std::vector<std::string> rows;
  for (const index_row_t& r : names.rows)
    rows.push_back(std::to_string(r.table) + ":" + std::to_string(r.row_id) + ":" + text_of(r.values[0]) + ":" +
                   text_of(r.values[1]));
  EXPECT_EQ(rows, (std::vector<std::string>{"0:1:High Street:0", "0:2:Mill Lane:1", "0:3:Dock Road:2", "0:4:Quay:0"}));

  // A routing index: the row hook sets the class, length and direction of each row; a row
  // whose hook sets none gets 0, 0 and 3, not what the hook gave the row before.
  EXPECT_TRUE(run("create index ROUTES of ROADS (NAME) hook row { if CLASS > 0 then \"$CLASS$\" := CLASS; "
                  "\"$LENGTH$\" := LEN; \"$DIRECTION$\" := 1; end if; } with 'type=routing;';")
                  .empty());
  ASSERT_EQ(store.indexes.size(), 2u);
  rows.clear();
  for (const index_row_t& r : store.indexes[1].rows)
    rows.push_back(std::to_string(r.row_id) + ":" + std::to_string(r.route_class) + ":" + std::to_string(r.length) +
                   ":" + std::to_string(r.direction));
  EXPECT_EQ(rows, (std::vector<std::string>{"1:0:0.000000:3", "2:1:10.500000:1", "3:2:21.000000:1", "4:0:0.000000:3"}));

  struct case_t {
    const char* text;
    const char* error;
  };
  const case_t errors[] = {
      {"create index X of NOWHERE (A);", "attempt to make index for an inexistent table"},
      {"create index X of ROADS (NOPE);", "attempt to make index for an inexistent column"},
  };
  for (const case_t& c : errors) EXPECT_EQ(test_hex::engine_error_of([&] { run(c.text); }), c.error) << c.text;
  EXPECT_EQ(store.indexes.size(), 2u);
}

TEST_F(WriteStatementTest, WithoutAWriterNoIndexIsMade) {
  EXPECT_EQ(test_hex::engine_error_of([&] { run("create index X of ROADS (NAME);"); }), "this file is read only");
}

}  // namespace
