// test-label: query
// Stored views through a connection: views read from the "$SYS_VIEWS$" relation of a
// database written by the table-level writer (texts stored as UTF-8 with a terminating
// zero), executed like prepared queries; views created through the test-only writable
// back end and read back from a database rebuilt with the stored row; and the answers of
// a read-only database and of one without the relation.
#include "db/query/views.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/catalog/connection.h"
#include "db/query/catalog_schema.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/memory_table_writer.h"
#include "tests/support/open_database.h"
#include "tests/support/record_set_text.h"
#include "tests/support/record_set_text.h"

namespace {

using namespace qzd;
using testsupport::blob_value_t;

// The zero is part of the stored bytes, so an empty text still makes a blob of one byte.
blob_value_t utf8_blob(const std::string& text) {
  blob_value_t b;
  b.bytes.assign(text.begin(), text.end());
  b.bytes.push_back(0);
  return b;
}

// Without with_views the relation is absent altogether, which is a different case from an empty
// one. The three view rows matter to the creation test, which expects its new row to get id 4.
testsupport::database_spec_t spec(bool with_views) {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t roads{u"ROADS", u"", {{u"NAME", 7, u""}, {u"CLASS", 1, u""}}, {}};
  roads.rows.push_back({std::u16string(u"High Street"), int64_t{1}});
  roads.rows.push_back({std::u16string(u"Mill Lane"), int64_t{2}});
  spec.tables = {roads};
  if (with_views) {
    testsupport::table_spec_t views{u"$SYS_VIEWS$", u"", {{u"NAME", 7, u""}, {u"TEXT", 9, u""}, {u"META", 9, u""}}, {}};
    views.rows.push_back({std::u16string(u"ALL_ROADS"), utf8_blob("ROADS {NAME, CLASS}"), utf8_blob("kind=roads;")});
    views.rows.push_back({std::u16string(u"DOUBLE"), utf8_blob("tuple {A [INTEGER:x] * 2}"), utf8_blob("")});
    views.rows.push_back({std::u16string(u"Grüße"), utf8_blob("tuple {G 'Grüße €'}"), utf8_blob("ä=1;")});
    spec.tables.push_back(views);
  }
  return spec;
}

std::string narrow(const str_t& s) { return s.narrow(); }

std::vector<std::string> rows_of(IRecordSet& rs) { return testsupport::record_set_rows(rs, 100, "|"); }

// Holds one open database at a time. A test may close and open again within its body; the last
// database is closed by TearDown, after the body's local holders are gone.
class ViewTest : public testing::Test {
 protected:
  void open(const testsupport::database_spec_t& s) {
    // Comes before the open so that the query language is in place when the connection is first
    // used.
    install_query_language();
    // A failed ASSERT leaves only this helper, not the calling test, and connection then stays
    // null.
    ASSERT_TRUE(database.open(s, "views.db"));
    connection = database.connection;
  }
  void close() {
    // The pointer is borrowed from database, so it is cleared before its owner closes.
    connection = nullptr;
    EXPECT_TRUE(database.close()) << "the file changed";
  }
  void TearDown() override { close(); }

  // The holder stays empty when the name is unknown, which is what the EXPECT_FALSE checks on it
  // rely on.
  ref_holder<IView> view(const char16_t* name) {
    ref_holder<IView> v;
    connection->get_view(v.out(), name);
    return v;
  }

  testsupport::open_database_t database;
  Connection* connection = nullptr;
};

TEST_F(ViewTest, StoredViewsAreLookedUpAndRunLikePreparedQueries) {
  open(spec(true));
  ref_holder<IView> all = view(u"ALL_ROADS");
  ASSERT_TRUE(all);
  EXPECT_EQ(narrow(all->name()), "ALL_ROADS");
  EXPECT_EQ(narrow(all->meta()), "kind=roads;");
  // static_cast makes no run-time check; it relies on the connection's views being ExtViewDef
  // objects.
  EXPECT_EQ(narrow(static_cast<ExtViewDef*>(all.get())->text()), "ROADS {NAME, CLASS}");
  EXPECT_EQ(all->kind(), IQuery::kView);
  EXPECT_NE(all->statement_handle(), 0u);
  ASSERT_EQ(all->column_count(), 2);
  field_desc_t d;
  // Columns are numbered from 0, so 1 is CLASS.
  ASSERT_TRUE(all->column_desc(1, d));
  EXPECT_EQ(narrow(d.name), "CLASS");
  EXPECT_EQ(d.type, 1);
  EXPECT_TRUE(all->column_by_name(u"NAME", d));
  // Column names match by exact case, as view names do at the end of this test.
  EXPECT_FALSE(all->column_by_name(u"name", d));
  const char16_t* listed[] = {u"NAME"};
  EXPECT_FALSE(all->set_columns(1, listed));
  EXPECT_FALSE(all->unused_slot17(nullptr));
  {
    ref_holder<IConnection> c(all->connection());
    EXPECT_EQ(c.get(), connection);
  }
  ref_holder<IRecordSet> rows(all->execute(nullptr));
  EXPECT_EQ(rows_of(*rows.get()), (std::vector<std::string>{"High Street|1", "Mill Lane|2"}));

  // Parameters of the view's text.
  ref_holder<IView> twice = view(u"DOUBLE");
  ASSERT_TRUE(twice);
  ASSERT_EQ(twice->param_count(), 1);
  EXPECT_EQ(narrow(twice->param_name(0)), "x");
  EXPECT_EQ(twice->param_type(0), 2);
  ref_holder<IRecordSet> doubled(twice->execute(nullptr));
  // The parameter is set after execute(nullptr) has returned the record set and still counts,
  // since the rows are produced later: 21 * 2 gives 42.
  doubled->param_cell(0)->set_int32(21);
  EXPECT_EQ(rows_of(*doubled.get()), (std::vector<std::string>{"42"}));

  // Names and texts beyond ASCII are read as UTF-8.
  ref_holder<IView> greeting = view(u"Grüße");
  ASSERT_TRUE(greeting);
  EXPECT_EQ(greeting->meta().view(), u"ä=1;");
  ref_holder<IRecordSet> g(greeting->execute(nullptr));
  // Here the record set is run by hand, which has to happen before its value cell is read.
  ASSERT_TRUE(g->execute(false));
  EXPECT_EQ(g->value_cell(0)->Get<str_t>().view(), u"Grüße €");

  // An unknown name gives no view.
  EXPECT_FALSE(view(u"NOPE"));
  EXPECT_FALSE(view(u"all_roads"));
}

TEST_F(ViewTest, CreatedViewsAreStoredAsUtf8AndReadBack) {
  testsupport::database_spec_t s = spec(true);
  // The writer is set up before the database opens; with none, create_view is refused as read only
  // in the last test.
  testsupport::memory_table_writer_t store(&s);
  open(s);
  EXPECT_TRUE(connection->create_view(u"Straße", u"ROADS {CLASS}", u"note=ö;"));
  const auto& rows = store.tables[u"$SYS_VIEWS$"];
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.back().id, 4);
  EXPECT_EQ(rows.back().values[0].Get<str_t>().view(), u"Straße");
  const sunvex::blob_t& text = rows.back().values[1].Get<sunvex::blob_t>();
  // The explicit length 14 is 13 characters plus the zero; without it the string would end before
  // that zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), text.size()), std::string("ROADS {CLASS}\0", 14));
  const sunvex::blob_t& meta = rows.back().values[2].Get<sunvex::blob_t>();
  // Nine bytes: five for note=, two for ö in UTF-8, one for the semicolon and the final zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(meta.data()), meta.size()), std::string("note=\xC3\xB6;\0", 9));

  struct case_t {
    const char16_t* name;
    const char16_t* text;
    const char* error;
  };
  const case_t refused[] = {
      {u"ALL_ROADS", u"ROADS", "Such a View already exists"},
      {u"NEW", u"NOWHERE {A}", "select from inexistent object"},
  };
  for (const case_t& c : refused)
    EXPECT_EQ(test_hex::engine_error_of([&] { connection->create_view(c.name, c.text, u""); }), c.error);
  // Neither refused call left a row behind, so the name and the text are both checked before
  // anything is stored.
  EXPECT_EQ(store.tables[u"$SYS_VIEWS$"].size(), 4u);

  // The stored row, in a database built anew, is a view.
  close();
  // The new row lives in the writer until apply copies it into the spec, so this belongs between
  // the close, which expects an unchanged file, and the next open.
  store.apply(s);
  open(s);
  ref_holder<IView> made = view(u"Straße");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->meta().view(), u"note=ö;");
  ref_holder<IRecordSet> classes(made->execute(nullptr));
  EXPECT_EQ(rows_of(*classes.get()), (std::vector<std::string>{"1", "2"}));
}

TEST_F(ViewTest, ReadOnlyDatabasesAndDatabasesWithoutViews) {
  open(spec(true));
  EXPECT_EQ(test_hex::engine_error_of([&] { connection->create_view(u"NEW", u"ROADS", u""); }),
            "this file is read only");
  close();
  open(spec(false));
  EXPECT_FALSE(view(u"ALL_ROADS"));
  // No writer exists here either, yet the answer is false and not the read only error: the missing
  // relation decides first.
  EXPECT_FALSE(connection->create_view(u"NEW", u"ROADS", u""));
}

}  // namespace
