// test-label: query
// Query-language statements end to end over databases written by the table-level test
// writer: prepare replies through a connection, result sets arriving in batches of 64,
// statement handles checked on the server, and transactions ended inside statements.
#include "db/query/catalog_schema.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/catalog/request.h"
#include "db/catalog/schema.h"
#include "db/query/ttm_record_set.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/record_set_text.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;
using testsupport::cell_value_t;

// Builds two tables. ROADS has four rows: CLASS is i % 3, giving 0, 1, 2, 0, and LEN is 10.5 * i,
// giving 0, 10.5, 21 and 31.5. NUMBERS holds 10, 20 up to 1300 in 130 rows, enough for two full
// batches of 64 and a rest of 2. The expected texts and counts in the tests depend on these
// values.
testsupport::database_spec_t roads_spec() {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t roads{u"ROADS", u"", {{u"NAME", 7, u""}, {u"CLASS", 1, u""}, {u"LEN", 6, u""}}, {}};
  const char16_t* names[] = {u"High Street", u"Mill Lane", u"", u"Quay"};
  for (int i = 0; i < 4; ++i) roads.rows.push_back({std::u16string(names[i]), int64_t{i % 3}, 10.5 * i});
  // The empty name at index 2 is only a placeholder; std::monostate replaces it, and the row then
  // reads back as "null" rather than as empty text.
  roads.rows[2][0] = std::monostate{};
  testsupport::table_spec_t numbers{u"NUMBERS", u"", {{u"N", 2, u""}}, {}};
  for (int i = 1; i <= 130; ++i) numbers.rows.push_back({int64_t{i * 10}});
  spec.tables = {roads, numbers};
  return spec;
}

// Each test gets its own database file, an open handle on it and a connection to the same path.
// Tests reach the server side through db and the client side through connection, which lets them
// compare the two views of a transaction.
class CatalogQueryTest : public testing::Test {
 protected:
  void SetUp() override {
    install_query_language();
    path = dir.file("roads.db");
    storage_test::write_bytes(path, testsupport::build_database(roads_spec()));
    // Taken before the database is opened, so TearDown can tell whether a test altered the file on
    // disk.
    before = storage_test::read_bytes(path);
    wpath = dir.wfile("roads.db");
    db.open(wpath.c_str(), nullptr, 0, 0, 0, 0);
    new_connection(&connection);
    ASSERT_TRUE(connection->connect(wpath.c_str()));
  }
  // The connection goes first and the database second. The file is compared only after close, so a
  // write made while closing would be noticed too.
  void TearDown() override {
    connection->disconnect();
    connection->release();
    db.close();
    EXPECT_EQ(storage_test::read_bytes(path), before) << "the file changed";
  }

  // The caller must put the result in a ref_holder, which releases it. The cast to ExtTTMQuery is
  // unchecked. A statement that fails to compile leaves through a thrown const char*, so nothing
  // is returned in that case.
  ExtTTMQuery* prepare(const char* text) {
    IHQuery* query = nullptr;
    connection->prepare_utf8(&query, text, false);
    return static_cast<ExtTTMQuery*>(query);
  }

  // Writes parameters, then columns, as name:type lists with numeric types. Two parameters and
  // three columns give "(c:2,t:7) (A:2,B:7,C:2)"; a statement with neither gives "() ()".
  static std::string describe(ExtTTMQuery& q) {
    std::string out = "(";
    for (int32_t i = 0; i < q.param_count(); ++i)
      out += std::string(i ? "," : "") + q.param_name(i).narrow() + ":" + std::to_string(q.param_type(i));
    out += ") (";
    for (int32_t i = 0; i < q.column_count(); ++i) {
      field_desc_t f;
      EXPECT_TRUE(q.column_desc(i, f));
      out += std::string(i ? "," : "") + f.name.narrow() + ":" + std::to_string(f.type);
    }
    return out + ")";
  }

  // Callers pass a record set without calling execute on it first, and may pass the same one again
  // to run the statement once more.
  static std::vector<std::string> rows_of(IRecordSet& rs) { return testsupport::record_set_rows(rs); }

  storage_test::temp_dir_t dir;
  std::string path;
  std::u16string wpath;
  storage_test::bytes_t before;
  db_handle_t db;
  Connection* connection = nullptr;
};

TEST_F(CatalogQueryTest, PrepareRepliesListParametersInFirstUseOrderAndResultColumns) {
  // For statements that compile, lists is the whole text expected from describe; for the errors it
  // is a fragment that the message must contain.
  struct case_t {
    const char* text;
    const char* lists;
  };
  const case_t cases[] = {
      {"select ROADS;", "() ($OBJECTID$:4,NAME:7,CLASS:1,LEN:6)"},
      {"select ROADS {NAME, CLASS};", "() (NAME:7,CLASS:1)"},
      {"select tuple {A [INTEGER:c], B [char:t], C [integer:c] + 1};", "(c:2,t:7) (A:2,B:7,C:2)"},
      {";", "() ()"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    ref_holder<ExtTTMQuery> q(prepare(c.text));
    ASSERT_TRUE(q);
    EXPECT_EQ(describe(*q.get()), c.lists);
    EXPECT_EQ(q->kind(), IQuery::kScript);
    EXPECT_NE(q->statement_handle(), 0u);
  }
  // Compile and syntax errors reach the caller as the server's text; no query is made.
  const case_t errors[] = {
      {"select nowhere;", "select from inexistent object"},
      {"call nosuch();", "Unresolved symbol:'nosuch'"},
      {"select ROADS {NOPE};", "illegal column in project"},
      {"", "syntax error, unexpected $end"},
  };
  for (const case_t& c : errors) {
    SCOPED_TRACE(c.text);
    // Stays empty if prepare throws nothing. The fragments are not empty, so the search then fails
    // and the test reports the missing error.
    std::string error;
    try {
      ref_holder<ExtTTMQuery> q(prepare(c.text));
    } catch (const char* message) {
      error = message;
    }
    EXPECT_NE(error.find(c.lists), std::string::npos) << error;
  }
}

TEST_F(CatalogQueryTest, RowsAndParametersComeThroughTheRecordSet) {
  ref_holder<ExtTTMQuery> q(prepare("select ROADS {NAME, CLASS, LEN};"));
  ASSERT_TRUE(q);
  ref_holder<IRecordSet> rs(q->execute(nullptr));
  EXPECT_EQ(rows_of(*rs.get()), (std::vector<std::string>{"High Street\t0\t0.000000", "Mill Lane\t1\t10.500000",
                                                           "null\t2\t21.000000", "Quay\t0\t31.500000"}));
  EXPECT_EQ(rs->param_count(), 0);

  ref_holder<ExtTTMQuery> p(prepare("select tuple {A [INTEGER:x] * 2, B [char:s] + '!', C [INTEGER:y]};"));
  ASSERT_TRUE(p);
  ref_holder<IRecordSet> prs(p->execute(nullptr));
  EXPECT_EQ(prs->param_count(), 0) << "the query counts the parameters";
  ASSERT_EQ(p->param_count(), 3);
  // Cells are numbered as the query lists its parameters: x is 0, s is 1 and y is 2. With x = 21
  // the first column becomes 21 * 2 = 42.
  prs->param_cell(0)->set_int32(21);
  prs->param_cell(1)->set_string(sunvex::str_t(u"hi"));
  // y stays empty: it travels as null.
  EXPECT_EQ(rows_of(*prs.get()), (std::vector<std::string>{"42\thi!\tnull"}));
  // Columns and parameters both number three here, so index 3 is the first one out of range.
  EXPECT_THROW(prs->value_cell(3), const char*);
  EXPECT_THROW(p->param_type(3), const char*);
}

// A shape parameter used twice and the statement run twice: each use gets its own value,
// and the parameter keeps its own.
TEST_F(CatalogQueryTest, ShapeParametersAreCopiedWhereTheyAreUsed) {
  ref_holder<ExtTTMQuery> q(prepare("select tuple {A [shape:s], B [shape:s]};"));
  ASSERT_TRUE(q);
  ref_holder<IRecordSet> rs(q->execute(nullptr));
  // Set once for both runs. If a run moved the shape out of the parameter instead of copying it,
  // the second use or the second run would come back without it.
  rs->param_cell(0)->set_shape(testsupport::polyline_shape({0, 0, 3, 4}));
  for (int run = 0; run < 2; ++run)
    EXPECT_EQ(rows_of(*rs.get()), (std::vector<std::string>{"shape:2@0,0,3,4\tshape:2@0,0,3,4"})) << run;
}

TEST_F(CatalogQueryTest, ServerPagesArePreparedInPageMode) {
  IHQuery* raw = nullptr;
  // Calls the connection directly because the prepare helper passes false for the page mode flag.
  connection->prepare_utf8(&raw, "x<?ttm call http_puts('y'); ?>z", true);
  ref_holder<IHQuery> page(raw);
  ASSERT_TRUE(page);
  field_desc_t f;
  ASSERT_EQ(page->column_count(), 1);
  ASSERT_TRUE(page->column_desc(0, f));
  EXPECT_EQ(std::string(f.name.narrow()), "TEXT");
  ref_holder<IRecordSet> rs(page->execute(nullptr));
  // The literal x, the output of http_puts and the literal z are joined into one row, not returned
  // as three.
  EXPECT_EQ(rows_of(*rs.get()), (std::vector<std::string>{"xyz"}));
}

TEST_F(CatalogQueryTest, A130RowResultArrivesIn64And64And2) {
  ref_holder<ExtTTMQuery> q(prepare("select NUMBERS {N};"));
  ASSERT_TRUE(q);
  ref_holder<IRecordSet> rs(q->execute(nullptr));
  // The request counter is read through the concrete type, hence the cast.
  auto* ttm = static_cast<ExtTTMRecordSet*>(rs.get());
  // A successful execute already stands on row 1, which is why its value is read before the first
  // next and the loop starts at row 2.
  ASSERT_TRUE(rs->execute(false));
  EXPECT_EQ(ttm->requests(), 1);
  EXPECT_EQ(rs->value_cell(0)->Get<int32_t>(), 10);
  for (int row = 2; row <= 130; ++row) {
    ASSERT_TRUE(rs->next()) << row;
    EXPECT_EQ(rs->value_cell(0)->Get<int32_t>(), row * 10);
    // Requests only when the ring runs dry: at rows 65 and 129.
    EXPECT_EQ(ttm->requests(), row < 65 ? 1 : row < 129 ? 2 : 3) << row;
  }
  EXPECT_FALSE(rs->next());
  EXPECT_EQ(ttm->requests(), 4) << "one more request that brings only the end";
}

// Rows that carry large byte buffers end a batch early (the client holds a whole batch):
// 130 rows with a 100 KiB buffer each come three rows to a request, each row intact.
TEST_F(CatalogQueryTest, RowsCarryingLargeBuffersComeInSmallerBatches) {
  ref_holder<ExtTTMQuery> q(prepare(
      "var i integer; i := 0; while i < 130; { i := i + 1; select tuple {N i * 10, B [blob:b]}; }; end while;"));
  ASSERT_TRUE(q);
  ref_holder<IRecordSet> rs(q->execute(nullptr));
  auto* ttm = static_cast<ExtTTMRecordSet*>(rs.get());
  std::vector<uint8_t> bytes(100 << 10);
  // The pattern repeats every 256 bytes and neighbouring bytes differ, so a buffer shifted by a
  // few bytes or filled with one value fails the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  rs->param_cell(0)->set_blob(sunvex::blob_t(bytes.data(), bytes.size()));
  ASSERT_TRUE(rs->execute(false));
  for (int row = 1; row <= 130; ++row) {
    if (row > 1) ASSERT_TRUE(rs->next()) << row;
    EXPECT_EQ(rs->value_cell(0)->Get<int64_t>(), row * 10);
    const sunvex::blob_t& b = rs->value_cell(1)->Get<sunvex::blob_t>();
    ASSERT_EQ(b.size(), bytes.size()) << row;
    EXPECT_EQ(std::memcmp(b.data(), bytes.data(), bytes.size()), 0) << row;
    // Rounds up to whole batches of three: rows 1 to 3 need one request, row 4 makes it two, and
    // row 130 gives 132 / 3 = 44.
    EXPECT_EQ(ttm->requests(), (row + 2) / 3) << row;
  }
  EXPECT_FALSE(rs->next());
}

TEST_F(CatalogQueryTest, StatementHandlesStayValidWhileTheQueryLivesAndAreCheckedOnTheServer) {
  ref_holder<ExtTTMQuery> q(prepare("select ROADS {NAME};"));
  ASSERT_TRUE(q);
  // Copied now because the query is released before the handle is tried again.
  const uint32_t handle = q->statement_handle();
  {
    ref_holder<IRecordSet> first(q->execute(nullptr));
    EXPECT_EQ(rows_of(*first.get()).size(), 4u);
  }
  // Releasing a record set leaves its query's statement in place.
  ref_holder<IRecordSet> second(q->execute(nullptr));
  EXPECT_EQ(rows_of(*second.get()).size(), 4u);
  second.reset();
  q.reset();
  // The query's release closed the statement: its handle finds nothing now, and neither does a
  // handle that was never given out.
  for (uint32_t h : {handle, handle + 1000}) {
    arena_t arena;
    // Starts as true so that the false expected below can only have been set by send.
    bool performed = true;
    request_holder_t r = connection->send(arena, request_kind::execute_cursor, 0,
                                          {arena.box_int(static_cast<int32_t>(h)), 0, 0}, &performed);
    EXPECT_FALSE(performed) << h;
  }
}

TEST_F(CatalogQueryTest, TransactionsEndedInsideAStatementSwitchTheConnection) {
  Schema& schema = *db.schema();
  // old_ends tells whether the transaction begun by the test is gone from the server afterwards.
  // Commit and abort end it; start opens another and leaves it alive.
  struct case_t {
    const char* text;
    bool old_ends;
  };
  const case_t cases[] = {
      {"commit transaction; select ROADS {NAME};", true},
      {"abort transaction; select ROADS {NAME};", true},
      {"start transaction; select ROADS {NAME};", false},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.text);
    ref_holder<Trx> trx;
    connection->begin(trx.out());
    ASSERT_TRUE(trx);
    const uint32_t old = trx->handle();
    ASSERT_EQ(connection->current_transaction(), old);
    ref_holder<ExtTTMQuery> q(prepare(c.text));
    ASSERT_TRUE(q);
    ref_holder<IRecordSet> rs(q->execute(trx.get()));
    // The statement outlives the transaction it was executed in: every row arrives.
    EXPECT_EQ(rows_of(*rs.get()).size(), 4u);
    // Read after all rows have been fetched, since the connection learns of a switch from the
    // replies.
    const uint32_t now = connection->current_transaction();
    EXPECT_NE(now, old);
    EXPECT_NE(schema.transaction(now), nullptr);
    EXPECT_EQ(schema.transaction(old) == nullptr, c.old_ends);
    // The record set and query go before the transactions. trx still names the old handle, so the
    // one the statement switched to has to be rolled back through the schema, using a copy because
    // rollback takes a pointer and now is const.
    rs.reset();
    q.reset();
    connection->rollback(trx.get());
    uint32_t left = now;
    schema.rollback(&left);
    // Clears the current transaction so the next case, and the check without a transaction at the
    // end, start from 0.
    connection->set_transaction(0);
  }
  // Without a transaction there is nothing to commit: the rows come as they are.
  ref_holder<ExtTTMQuery> q(prepare("commit transaction; select ROADS {NAME};"));
  ref_holder<IRecordSet> rs(q->execute(nullptr));
  EXPECT_EQ(rows_of(*rs.get()).size(), 4u);
  EXPECT_EQ(connection->current_transaction(), 0u);
}

TEST_F(CatalogQueryTest, ATransactionSwitchInALaterBatchReachesTheConnectionWithThatBatch) {
  ref_holder<Trx> trx;
  connection->begin(trx.out());
  ASSERT_TRUE(trx);
  const uint32_t old = trx->handle();
  // The commit happens at i = 70, inside the second batch, which covers rows 65 to 100.
  ref_holder<ExtTTMQuery> q(prepare(
      "var i integer; i := 0; while i < 100; { i := i + 1; select tuple {A i}; "
      "if i = 70 then commit transaction; end if; }; end while;"));
  ASSERT_TRUE(q);
  ref_holder<IRecordSet> rs(q->execute(trx.get()));
  ASSERT_TRUE(rs->execute(false));
  // Execute gave row 1, so these 63 steps end on row 64, the last of the first batch, with the old
  // transaction still current.
  for (int row = 2; row <= 64; ++row) ASSERT_TRUE(rs->next());
  EXPECT_EQ(connection->current_transaction(), old);
  // Row 65 brings in the second batch. The switch shows at once, five rows before the reader
  // reaches row 70, because the server has already run the commit while filling the batch.
  ASSERT_TRUE(rs->next());
  EXPECT_EQ(rs->value_cell(0)->Get<int64_t>(), 65);
  EXPECT_NE(connection->current_transaction(), old);
  // Row 65 has been read already, so the loop adds the remaining 35.
  int rows = 65;
  while (rs->next()) ++rows;
  EXPECT_EQ(rows, 100);
  EXPECT_EQ(db.schema()->transaction(old), nullptr);
}

}  // namespace
