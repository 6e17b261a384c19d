// test-label: query
// Restrictions answered through the indexes of a stored database, end to end through a
// connection: key comparisons narrowed by the key index (AND, OR, NOT, mirrored operands),
// window searches through the grid index with the rows' shapes clipped in a CHEW, full-text
// searches over a table, over the index object and through a choice of its fields, and
// routes in route order; a prepared statement run again, in the same and in new
// transactions. The database is the road fixture (tests/support/roads_database.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/variant.h"
#include "db/catalog/connection.h"
#include "db/catalog/db_handle.h"
#include "db/query/catalog_schema.h"
#include "db/query/ttm_record_set.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/record_set_text.h"
#include "tests/support/roads_database.h"
#include "tests/support/storage_file_fixtures.h"

namespace {

using namespace qzd;

using rows_t = std::vector<std::string>;

class RestrictIndexTest : public testing::Test {
 protected:
  void open(const testsupport::roads_options_t& options) {
    install_query_language();
    const std::string name = "roads" + std::to_string(files_++) + ".db";
    path_ = dir_.file(name);
    storage_test::write_bytes(path_, testsupport::build_database(testsupport::roads_database(options)));
    before_ = storage_test::read_bytes(path_);
    wpath_ = dir_.wfile(name);
    db_.open(wpath_.c_str(), nullptr, 0, 0, 0, 0);
    ASSERT_TRUE(db_.is_open());
    new_connection(&connection_);
    ASSERT_TRUE(connection_->connect(wpath_.c_str()));
  }
  void SetUp() override {
    open({testsupport::road_routing_params(), false});
  }
  void TearDown() override { close(); }
  void close() {
    if (!connection_) return;
    connection_->disconnect();
    connection_->release();
    connection_ = nullptr;
    db_.close();
    EXPECT_EQ(storage_test::read_bytes(path_), before_) << "the file changed";
  }

  // The rows of the statement, or its error text as the only row ("error: ...").
  rows_t run(const std::string& text) {
    try {
      IHQuery* query = nullptr;
      connection_->prepare_utf8(&query, text.c_str(), false);
      ref_holder<ExtTTMQuery> q(static_cast<ExtTTMQuery*>(query));
      if (!q) return {"error: no query"};
      ref_holder<IRecordSet> rs(q->execute(nullptr));
      return testsupport::record_set_rows(*rs.get());
    } catch (const char* message) {
      return {std::string("error: ") + message};
    }
  }

  storage_test::temp_dir_t dir_;
  std::string path_;
  std::u16string wpath_;
  storage_test::bytes_t before_;
  db_handle_t db_;
  Connection* connection_ = nullptr;
  int files_ = 0;
};

struct case_t {
  const char* where;
  rows_t names;
};

TEST_F(RestrictIndexTest, KeyComparisonsGiveTheRowsOfTheCondition) {
  const case_t cases[] = {
      {"CLASS = 20", {"Mill Lane"}},
      {"CLASS > 10", {"Mill Lane", "Harbour Hill"}},
      {"10 < CLASS", {"Mill Lane", "Harbour Hill"}},
      {"30 <= CLASS", {"Harbour Hill"}},
      {"CLASS <> 20", {"Harbour Road", "Harbour Hill"}},
      {"NOT CLASS = 20", {"Harbour Road", "Harbour Hill"}},
      {"NOT (NOT CLASS = 20)", {"Mill Lane"}},
      {"NOT (CLASS < 20 OR CLASS > 20)", {"Mill Lane"}},
      {"CLASS = 10 OR CLASS = 30", {"Harbour Road", "Harbour Hill"}},
      {"CLASS >= 20 AND CLASS <= 20", {"Mill Lane"}},
      {"CLASS = 10 OR NAME = 'Mill Lane'", {"Harbour Road", "Mill Lane"}},
      {"(CLASS = 10 AND NOT CLASS = 10) OR CLASS = 30", {"Harbour Hill"}},
      {"CLASS = 25", {}},
      {"\"$OBJECTID$\" >= 2 AND CLASS < 30", {"Mill Lane"}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(run(std::string("select ROADS where ") + c.where + " {NAME};"), c.names);
  }
}

// The key index is what the comparisons read: without its tree, a condition it answers
// fails, and one it cannot answer (a disjunct without an index) scans the rows instead.
TEST_F(RestrictIndexTest, ConditionsTheKeyIndexAnswersReadIt) {
  close();
  open({u"", true});
  EXPECT_EQ(run("select ROADS where CLASS = 10 OR NAME = 'Mill Lane' {NAME};"),
            (rows_t{"Harbour Road", "Mill Lane"}));
  const rows_t indexed = run("select ROADS where CLASS = 20 {NAME};");
  ASSERT_EQ(indexed.size(), 1u);
  EXPECT_EQ(indexed[0].rfind("error: ", 0), 0u) << indexed[0];
}

TEST_F(RestrictIndexTest, WindowsGiveTheRowsWhoseShapesMeetThem) {
  const case_t cases[] = {
      {"sp_overlap(\"SHAPE\", 900, -10, 1100, 10)", {"Harbour Road", "Mill Lane"}},
      {"sp_overlap(\"SHAPE\", 1500, 900, 1600, 1100)", {"Harbour Hill"}},
      {"sp_overlap(\"SHAPE\", 1500, 100, 1600, 200)", {}},
      {"sp_overlap(\"SHAPE\", -100, -100, 3000, 2000)", {"Harbour Road", "Mill Lane", "Harbour Hill"}},
      {"sp_overlap(\"SHAPE\", 900, -10, 1100, 10) AND CLASS = 20", {"Mill Lane"}},
      {"sp_overlap(\"SHAPE\", 900, -10, 1100, 10) OR CLASS = 30", {"Harbour Road", "Mill Lane", "Harbour Hill"}},
      {"sp_overlap(\"SHAPE\", 1500, 900, 1600, 1100) AND NOT CLASS = 30", {}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(run(std::string("select ROADS where ") + c.where + " {NAME};"), c.names);
  }
}

TEST_F(RestrictIndexTest, TheDrawQueryClipsEachShapeToTheWindow) {
  EXPECT_EQ(run("select \"ROADS\"  where sp_overlap(\"SHAPE\",500,-10,1500,500)"
                "chew { \"NAME\":=\"NAME\",\"SHAPE\":=clip_shape(\"SHAPE\",500,-10,1500,500,0) }; "),
            (rows_t{"Harbour Road\tshape:2@500,0,1000,0", "Mill Lane\tshape:2@1000,0,1000,500"}));
  // Without clipping the shapes come whole.
  EXPECT_EQ(run("select \"ROADS\"  where sp_overlap(\"SHAPE\",500,-10,1500,500)"
                "chew { \"NAME\":=\"NAME\",\"SHAPE\":=\"SHAPE\" }; "),
            (rows_t{"Harbour Road\tshape:2@0,0,1000,0", "Mill Lane\tshape:2@1000,0,1000,1000"}));
}

TEST_F(RestrictIndexTest, FullTextSearchesTheTableTheObjectAndAChoiceOfItsFields) {
  EXPECT_EQ(run("select ROADS where ft_contains(NAME, 'harbour') {NAME};"), (rows_t{"Harbour Road", "Harbour Hill"}));
  EXPECT_EQ(run("select ROADS where ft_contains('lane') {NAME};"), (rows_t{"Mill Lane"}));
  EXPECT_EQ(run("select ROADS where ft_contains('harbour') AND CLASS > 10 {NAME};"), (rows_t{"Harbour Hill"}));
  // Over the index object: (table, row id, score) rows.
  EXPECT_EQ(run("select NAMES where ft_contains('harbour');"), (rows_t{"0\t1\t100", "0\t3\t100"}));
  // "Hill" is like "mill" (one letter of four differs).
  EXPECT_EQ(run("select NAMES [ROADS {NAME}] where ft_contains('mill');"), (rows_t{"0\t2\t100", "0\t3\t67"}));
  EXPECT_EQ(run("select NAMES [ROADS] where ft_contains('mill');"), (rows_t{"0\t2\t100", "0\t3\t67"}));
  // A choice of a table the index does not cover matches nothing.
  EXPECT_EQ(run("select NAMES [LAKES] where ft_contains('mill');"), rows_t{});
  EXPECT_EQ(run("select NAMES [ROADS {CLASS}] where ft_contains('mill');"),
            (rows_t{"error: unknown choice column name"}));
  EXPECT_EQ(run("select ROADS [ROADS] where ft_contains('mill');"), (rows_t{"error: choice of no full-text index"}));
}

TEST_F(RestrictIndexTest, TheFreeTextSearchTextTakesItsTextAsAParameter) {
  rows_t rows;
  try {
    IHQuery* query = nullptr;
    connection_->prepare_utf8(&query, "select \"NAMES\"  where ft_contains([char:par1]);", false);
    ref_holder<ExtTTMQuery> q(static_cast<ExtTTMQuery*>(query));
    ASSERT_TRUE(q);
    ref_holder<IRecordSet> rs(q->execute(nullptr));
    rs->param_cell(0)->set_string(sunvex::str_t(u"harbor"));
    rows = testsupport::record_set_rows(*rs.get());
  } catch (const char* message) {
    FAIL() << message;
  }
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 4), "0\t1\t");
  EXPECT_EQ(rows[1].substr(0, 4), "0\t3\t");
}

// A prepared statement run again (with the same or another parameter value) gives the rows
// a statement compiled afresh gives for that value: over a key restriction, a full-text
// restriction (the free-text locator's statement, over the index object and over a table)
// and a plain scan. The runs share one record set, and the last but one stops after its
// first row, so that the last begins on rows left unread; then each runs on a record set of
// its own in a transaction of its own, which ends after it (the statement outlives it).
TEST_F(RestrictIndexTest, APreparedStatementRunAgainGivesTheRowsOfAFreshOne) {
  struct param_t {
    bool text;
    const char* value;
  };
  struct rerun_case_t {
    const char* statement;
    std::vector<param_t> runs;
  };
  const auto fill = [](qzd_variant_t& cell, const param_t& p) {
    const std::string value = p.value;
    if (p.text) cell.set_string(sunvex::str_t(std::u16string(value.begin(), value.end())));
    else cell.set_int32(std::stoi(value));
  };
  // The statement with the parameter written into its text.
  const auto fresh_text = [](std::string text, const param_t& p) {
    const size_t at = text.rfind('[', text.find(":par1]"));
    text.replace(at, text.find(']', at) + 1 - at, p.text ? "'" + std::string(p.value) + "'" : std::string(p.value));
    return text;
  };
  const rerun_case_t cases[] = {
      {"select \"NAMES\"  where ft_contains([char:par1]);",
       {{true, "harbour"}, {true, "mill"}, {true, "mill"}, {true, "harbour"}}},
      {"select \"NAMES\" [ROADS {NAME}] where ft_contains([char:par1]);",
       {{true, "mill"}, {true, "mill"}, {true, "lane"}}},
      {"select ROADS where ft_contains(NAME, [char:par1]) {NAME, CLASS};",
       {{true, "harbour"}, {true, "lane"}, {true, "lane"}}},
      {"select ROADS where CLASS > [integer:par1] {NAME, CLASS};",
       {{false, "10"}, {false, "10"}, {false, "25"}, {false, "0"}}},
      {"select ROADS where CLASS = [integer:par1] {NAME};", {{false, "20"}, {false, "30"}, {false, "30"}}},
      {"select ROADS where [integer:par1] < 100 {NAME, CLASS};",
       {{false, "1"}, {false, "1"}, {false, "500"}, {false, "2"}}},
      {"select ROADS where CLASS + [integer:par1] > 25 {NAME, CLASS};", {{false, "7"}, {false, "7"}, {false, "15"}}},
  };
  for (const rerun_case_t& c : cases) {
    SCOPED_TRACE(c.statement);
    try {
      IHQuery* query = nullptr;
      connection_->prepare_utf8(&query, c.statement, false);
      ref_holder<ExtTTMQuery> q(static_cast<ExtTTMQuery*>(query));
      ASSERT_TRUE(q);
      ref_holder<IRecordSet> rs(q->execute(nullptr));
      for (size_t run_index = 0; run_index < c.runs.size(); ++run_index) {
        const param_t& p = c.runs[run_index];
        SCOPED_TRACE("run " + std::to_string(run_index + 1) + " with " + p.value);
        const rows_t fresh = run(fresh_text(c.statement, p));
        ASSERT_TRUE(fresh.empty() || fresh[0].rfind("error: ", 0) != 0) << fresh[0];
        fill(*rs->param_cell(0), p);
        // The second-to-last run stops after one row: the next run begins on rows left unread.
        const size_t limit = run_index + 2 == c.runs.size() ? 1 : 1000;
        const rows_t rows = testsupport::record_set_rows(*rs.get(), limit);
        if (limit == 1) {
          EXPECT_EQ(rows, rows_t(fresh.begin(), fresh.begin() + std::min<size_t>(1, fresh.size())));
        } else {
          EXPECT_EQ(rows, fresh);
        }
      }
      // A record set of its own for each run, under a transaction of its own, as a locator
      // keeping its query runs it.
      for (size_t run_index = 0; run_index < c.runs.size(); ++run_index) {
        const param_t& p = c.runs[run_index];
        SCOPED_TRACE("own record set, run " + std::to_string(run_index + 1) + " with " + p.value);
        const rows_t fresh = run(fresh_text(c.statement, p));
        trx_ref_t transaction;
        connection_->begin(transaction.out());
        recordset_ref_t again(q->execute(transaction.get()));
        fill(*again->param_cell(0), p);
        EXPECT_EQ(testsupport::record_set_rows(*again.get()), fresh);
      }
    } catch (const char* message) {
      ADD_FAILURE() << message;
    }
  }
}

// A transaction that ends while its statement still has rows to send (more than one batch)
// ends that run: the record set reads the rows it holds, then says the transaction has
// ended (never an end of rows, nor anything else), and the statement runs whole in the next
// transaction.
TEST_F(RestrictIndexTest, AStatementWhoseTransactionEndsMidRunRunsWholeInTheNext) {
  // 81 rows: every road with every road with every road, and a class above the parameter
  // (a join on a column of ones).
  const char* text =
      "select (((ROADS chew {\"K\":=1, \"A\":=\"NAME\"}) join (ROADS chew {\"K\":=1, \"B\":=\"NAME\"})) join "
      "(ROADS chew {\"K\":=1, \"C\":=\"NAME\"})) join (ROADS chew {\"K\":=1, \"D\":=\"CLASS\"}) "
      "where \"D\" > [integer:par1];";
  std::string fresh_text = text;
  fresh_text.replace(fresh_text.find("[integer:par1]"), 14, "0");
  const rows_t fresh = run(fresh_text);
  ASSERT_EQ(fresh.size(), 81u) << (fresh.empty() ? "" : fresh[0]);
  try {
    IHQuery* query = nullptr;
    connection_->prepare_utf8(&query, text, false);
    ref_holder<ExtTTMQuery> q(static_cast<ExtTTMQuery*>(query));
    ASSERT_TRUE(q);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE("round " + std::to_string(round + 1));
      trx_ref_t transaction;
      connection_->begin(transaction.out());
      recordset_ref_t cut(q->execute(transaction.get()));
      cut->param_cell(0)->set_int32(0);
      ASSERT_TRUE(cut->execute(false));
      EXPECT_TRUE(connection_->rollback(transaction.get()));
      size_t rows = 1;
      const std::string error = test_hex::engine_error_of([&] {
        while (cut->next() && rows < 1000) ++rows;
      });
      EXPECT_EQ(error, kRecordSetTransactionEnded);
      EXPECT_EQ(rows, static_cast<size_t>(ExtTTMRecordSet::kRingRows));
    }
    trx_ref_t transaction;
    connection_->begin(transaction.out());
    recordset_ref_t whole(q->execute(transaction.get()));
    whole->param_cell(0)->set_int32(0);
    EXPECT_EQ(testsupport::record_set_rows(*whole.get()), fresh);
    whole->param_cell(0)->set_int32(25);
    EXPECT_EQ(testsupport::record_set_rows(*whole.get()).size(), 27u);
  } catch (const char* message) {
    FAIL() << message;
  }
}

TEST_F(RestrictIndexTest, RoutesComeInRouteOrder) {
  EXPECT_EQ(run("select ROADS where rx_is_route(\"SHAPE\", 100, 0, 1900, 1000) {NAME};"),
            (rows_t{"Harbour Road", "Mill Lane", "Harbour Hill"}));
  // Backwards the route order is not the row order.
  EXPECT_EQ(run("select ROADS where rx_is_route(\"SHAPE\", 1000, 900, 100, 0) {NAME};"),
            (rows_t{"Mill Lane", "Harbour Road"}));
  EXPECT_EQ(run("select ROADS where rx_is_route(1000, 900, 100, 0) {NAME};"), (rows_t{"Mill Lane", "Harbour Road"}));
  EXPECT_EQ(run("select ROADS where rx_is_exact_route(\"SHAPE\", 1, 0.5, 3, 0.5) {NAME};"),
            (rows_t{"Harbour Road", "Mill Lane", "Harbour Hill"}));
}

TEST_F(RestrictIndexTest, LookupErrorsStopTheCompilation) {
  const case_t cases[] = {
      {"NOT sp_overlap(\"SHAPE\", 0, 0, 1, 1)", {"error: index predicate can not be negated"}},
      {"sp_overlap(1, 0, 0, 1, 1)", {"error: first arg in spatial predicat should be spatial column name"}},
      {"sp_overlap(NOPE, 0, 0, 1, 1)", {"error: illegal colname in spatial lookup"}},
      {"ft_contains(NOPE, 'x')", {"error: illegal colname in freetext lookup"}},
      {"NOPE = 1", {"error: illegal colname in restrict"}},
      {"rx_is_route(\"SHAPE\", 1, 2)", {"error: illegal args in routing lookup"}},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.where);
    const rows_t rows = run(std::string("select ROADS where ") + c.where + ";");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find(c.names[0]), std::string::npos) << rows[0];
  }
  EXPECT_EQ(run("select LAKES where ft_contains('x');"), (rows_t{"error: table doesn't have any freetext index"}));
}

}  // namespace
