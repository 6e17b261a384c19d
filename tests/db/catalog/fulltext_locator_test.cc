// test-label: index catalog
// Full-text locators of the catalogue: a database written with two tables, a "freetext"
// definition over their name columns and the index's sub-tables; the locator found by
// name and by table, its index opened over the main storage with "MAXID" from the
// definition, a search limited to one table by its mask, and the file left unchanged.
#include "db/catalog/fulltext_locator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine_error.h"
#include "db/catalog/db_handle.h"
#include "tests/support/catalog_writer.h"
#include "tests/support/fulltext_writer.h"
#include "tests/support/hex_bytes.h"
#include "tests/support/storage_file_fixtures.h"
#include "tests/support/writable_database.h"

namespace {

using namespace qzd;
using test_hex::engine_error_of;
using testsupport::cell_value_t;

// Describes the database used by both tests: two tables, a freetext definition over their text
// columns and a plain key index. The rows appear twice, once in the tables and once in the index
// texts, and the two must agree.
testsupport::database_spec_t places_spec() {
  testsupport::database_spec_t spec;
  testsupport::table_spec_t towns{u"TOWNS", u"", {{u"NAME", 7, u""}, {u"NOTE", 7, u""}}, {}};
  // The second town gives no value for NOTE, so only its name is indexed.
  towns.rows = {{std::u16string(u"Kingston"), std::u16string(u"port")}, {std::u16string(u"Kingsbridge")}};
  testsupport::table_spec_t rivers{u"RIVERS", u"", {{u"NAME", 7, u""}}, {}};
  rivers.rows = {{std::u16string(u"Kingston Creek")}};
  spec.tables = {towns, rivers};
  // The order of the tables matters: TOWNS becomes table 0 and RIVERS table 1 in the index
  // entries, the masks and the hits.
  spec.indexes.push_back({u"PLACES", 261, 4, u"MAXID=4;", {7}, {{u"TOWNS", u"", {u"NAME", u"NOTE"}}, {u"RIVERS", u"", {u"NAME"}}}});
  // There so that a lookup by an existing name can still fail: this index is not a freetext one.
  spec.indexes.push_back({u"TOWNS$$NAME", 260, 1, u"", {7}, {{u"TOWNS", u"", {u"NAME"}}}});
  spec.more = [](testsupport::ContainerWriter& w) {
    testsupport::fulltext_index_spec_t ft;
    ft.name = u"PLACES";
    // An entry is table, column, row and text: {0, 1, 1, "port"} is the NOTE of the first town.
    testsupport::write_fulltext_index(w, ft, {{0, 0, 1, u"Kingston"}, {0, 1, 1, u"port"}, {0, 0, 2, u"Kingsbridge"},
                                              {1, 0, 1, u"Kingston Creek"}});
  };
  return spec;
}

// Runs a search to its end and writes each hit as (table,row,score). With the default mask no
// table is left out.
std::string show(fulltext_index_t& index, const std::u16string& text, ft_column_mask_t mask = {}) {
  ft_search_t s(index, std::move(mask));
  std::string out;
  // first() starts the search and next() continues it; s.last() is valid only after one of them
  // returned true.
  for (bool more = index.first(s, text); more; more = index.next(s))
    out += "(" + std::to_string(s.last().tabid) + "," + std::to_string(s.last().oid) + "," + std::to_string(s.last().score) + ")";
  return out;
}

TEST(FulltextLocator, FoundOpenedAndMasked) {
  storage_test::temp_dir_t dir;
  const std::string path = dir.file("places.db");
  storage_test::write_bytes(path, testsupport::build_database(places_spec()));
  // Taken before the database is opened, for the comparison at the end.
  const storage_test::bytes_t before = storage_test::read_bytes(path);
  {
    db_handle_t db;
    db.open(dir.wfile("places.db").c_str(), nullptr, 0, 0, 0, 0);
    ASSERT_TRUE(db.is_open());
    Schema& schema = *db.schema();

    const MultiIndexDef* places = find_fulltext_locator(schema, u"PLACES");
    ASSERT_NE(places, nullptr);
    EXPECT_EQ(find_fulltext_locator(schema, u"TOWNS$$NAME"), nullptr);  // a key index
    EXPECT_EQ(find_fulltext_locator(schema, u"NONE"), nullptr);
    EXPECT_EQ(fulltext_locator_of_table(schema, u"RIVERS"), places);
    EXPECT_EQ(fulltext_locator_of_table(schema, u"LAKES"), nullptr);

    // Two tables: TOWNS.NAME bit 0, RIVERS.NAME bit 1, TOWNS.NOTE bit 2.
    EXPECT_EQ(fulltext_table_mask(*places, u"TOWNS").bits, std::vector<uint8_t>{0x05});
    EXPECT_EQ(fulltext_table_mask(*places, u"RIVERS").bits, std::vector<uint8_t>{0x02});
    // A table outside the index gets a mask of the full length with no bit set.
    EXPECT_EQ(fulltext_table_mask(*places, u"LAKES").bits, std::vector<uint8_t>{0x00});
    // The mask keeps the table count of the whole index, even though it selects only one table.
    EXPECT_EQ(fulltext_table_mask(*places, u"TOWNS").tables, 2);

    auto index = open_fulltext_index(schema, nullptr, u"PLACES");
    EXPECT_EQ(index->max_id(), 4);
    // KINGSBRIDGE shares " KI", "KIN", "ING", "NGS" with KINGSTON: 100 - 100 x 6 / 11 = 46.
    EXPECT_EQ(show(*index, u"kingston"), "(0,1,100)(0,2,46)(1,1,100)");
    EXPECT_EQ(show(*index, u"kingston", fulltext_table_mask(*places, u"RIVERS")), "(1,1,100)");
    // "port" occurs only in NOTE, so this hit depends on bit 2 of the mask.
    EXPECT_EQ(show(*index, u"port", fulltext_table_mask(*places, u"TOWNS")), "(0,1,100)");
    EXPECT_EQ(engine_error_of([&] { open_fulltext_index(schema, nullptr, u"TOWNS$$NAME"); }), "no such freetext index");
    // The index reads from the database's storage, so it is let go before the close.
    index.reset();
    EXPECT_TRUE(db.close());
  }
  // Compared after the inner block, when the database is closed and nothing could still be
  // written.
  EXPECT_EQ(storage_test::read_bytes(path), before) << "the file changed";
}

TEST(FulltextLocator, OpenedOnceOnADatabaseOpenedForReading) {
  storage_test::temp_dir_t dir;
  const std::string path = dir.file("places.db");
  storage_test::write_bytes(path, testsupport::build_database(places_spec()));
  // Opened for reading: the first opening's trees serve every later one, with the same
  // answers; a second database keeps its own.
  db_handle_t db, other;
  db.open(dir.wfile("places.db").c_str(), nullptr, 0, 0, 0, 0);
  ASSERT_TRUE(db.is_open());
  Schema& schema = *db.schema();
  const MultiIndexDef* places = find_fulltext_locator(schema, u"PLACES");
  ASSERT_NE(places, nullptr);
  // Finding the definition opens nothing; the trees are kept only from the first
  // open_fulltext_index on.
  EXPECT_EQ(schema.opened_fulltext(places), nullptr);
  auto first = open_fulltext_index(schema, nullptr, u"PLACES");
  ASSERT_NE(schema.opened_fulltext(places), nullptr);
  auto second = open_fulltext_index(schema, nullptr, u"PLACES");
  for (const fulltext_table_t t :
       {fulltext_table_t::data, fulltext_table_t::dict, fulltext_table_t::stat, fulltext_table_t::triples})
    EXPECT_EQ(&second->tree(t), &first->tree(t));
  EXPECT_EQ(second->max_id(), 4);
  EXPECT_EQ(second->name(), u"PLACES");
  EXPECT_EQ(show(*second, u"kingston"), show(*first, u"kingston"));
  EXPECT_EQ(show(*second, u"kingston"), "(0,1,100)(0,2,46)(1,1,100)");
  // The copy has the same bytes, so a different tree below can only come from the other database
  // keeping its own.
  const std::string copy = dir.file("copy.db");
  storage_test::write_bytes(copy, storage_test::read_bytes(path));
  other.open(dir.wfile("copy.db").c_str(), nullptr, 0, 0, 0, 0);
  ASSERT_TRUE(other.is_open());
  const MultiIndexDef* other_places = find_fulltext_locator(*other.schema(), u"PLACES");
  EXPECT_EQ(other.schema()->opened_fulltext(other_places), nullptr);
  auto third = open_fulltext_index(*other.schema(), nullptr, u"PLACES");
  EXPECT_NE(&third->tree(fulltext_table_t::data), &first->tree(fulltext_table_t::data));
  EXPECT_EQ(show(*third, u"port"), "(0,1,100)");
  // The three indexes go before the databases whose trees they use.
  first.reset();
  second.reset();
  third.reset();
  EXPECT_TRUE(other.close());
  EXPECT_TRUE(db.close());

  // Opened for writing, the index may change under a later search: nothing is kept.
  testsupport::writable_database_t writable;
  ASSERT_TRUE(writable.open(dir.wfile("places.db")));
  const MultiIndexDef* written = find_fulltext_locator(*writable.schema(), u"PLACES");
  ASSERT_NE(written, nullptr);
  // The opened index is a temporary that lives until show() has returned, so the search can use it
  // safely to the end.
  EXPECT_EQ(show(*open_fulltext_index(*writable.schema(), nullptr, u"PLACES"), u"port"), "(0,1,100)");
  // Null even after a search, while the database opened for reading had its trees kept at this
  // point.
  EXPECT_EQ(writable.schema()->opened_fulltext(written), nullptr);
}

}  // namespace
